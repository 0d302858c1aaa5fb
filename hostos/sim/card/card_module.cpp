/*
 * Turns a module description into a live module simulator and routes register access to it.
 * CageModule::build picks the simulator by kind and fills it from the description's image or from
 * a builder given its identity words. The access methods then test sfp_ first, because mem_ serves
 * the plain, SFF-8636 and CMIS kinds alike. bus() hands out the simulator as an untyped pointer
 * beside its kind, and bus_access and bus_peek choose callbacks and casts by that kind alone, so
 * the two must stay matched.
 */
#include "hostos/sim/card/card_module.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "hostos/cerr/cerr.h"
#include "hostos/sim/module/module.h"
#include "hostos/sim/module/module_cmis.h"
#include "hostos/sim/module/module_sff8472.h"

namespace hostos_card {
namespace {

constexpr int kEio = CERR_POSIX_EIO;
constexpr int kEinval = CERR_POSIX_EINVAL;
constexpr uint32_t kSfpSpace = 256;  // each of A0h and A2h

// The identity words a description gives, over the builder's defaults (each builder names the fields its own way).
template <class D>
void put_identity(D &x, const ModuleDesc &d, const char *D::*vendor, const char *D::*part, const char *D::*serial,
                  const char *D::*rev) {
  // The descriptor gets pointers into d's strings, not copies, so d must stay alive and unchanged
  // until the image or simulator is built from x. An empty string keeps the builder's default.
  if (!d.vendor.empty()) x.*vendor = d.vendor.c_str();
  if (!d.pn.empty()) x.*part = d.pn.c_str();
  if (!d.sn.empty()) x.*serial = d.sn.c_str();
  if (!d.rev.empty()) x.*rev = d.rev.c_str();
}

void sff8636_image(const ModuleDesc &d, uint8_t image[HOSTOS_MODULE_IMAGE_SIZE]) {
  hostos_sff8636_desc x;
  hostos_sff8636_desc_default(&x);
  put_identity(x, d, &hostos_sff8636_desc::vendor_name, &hostos_sff8636_desc::part_number,
               &hostos_sff8636_desc::serial, &hostos_sff8636_desc::vendor_rev);
  // A separate flag marks the byte as given, so a compliance of 0 still sets the 0x80 bit and
  // stores 0.
  if (d.compliance_set) {
    x.eth_compliance |= 0x80;  // the extended compliance byte is in use
    x.ext_compliance = d.compliance;
  }
  hostos_sff8636_build(&x, image);
}

// The result still points into d's strings, so it must be used while d lives.
hostos_cmis_desc cmis_desc(const ModuleDesc &d) {
  hostos_cmis_desc x;
  hostos_cmis_desc_default(&x);
  put_identity(x, d, &hostos_cmis_desc::vendor_name, &hostos_cmis_desc::part_number, &hostos_cmis_desc::serial,
               &hostos_cmis_desc::vendor_rev);
  if (d.app_set) {
    // Clearing the whole table first drops the builder's default applications, leaving the
    // described one in entry 0 alone.
    memset(x.apps, 0, sizeof x.apps);
    memcpy(x.apps[0], d.app, sizeof d.app);
  }
  return x;
}

void sff8472_image(const ModuleDesc &d, uint8_t a0[kSfpSpace], uint8_t a2[kSfpSpace]) {
  hostos_sff8472_desc x;
  hostos_sff8472_desc_default(&x);
  put_identity(x, d, &hostos_sff8472_desc::vendor_name, &hostos_sff8472_desc::part_number,
               &hostos_sff8472_desc::serial, &hostos_sff8472_desc::revision);
  // Replaces the first code byte outright; the other codes keep the builder's defaults.
  if (d.compliance_set) x.codes[0] = d.compliance;
  hostos_sff8472_build(&x, a0, a2);
}

}  // namespace

// The result is also null when an image fails to load. Each early return destroys c, whose
// destructor frees a simulator already attached to it.
std::unique_ptr<CageModule> CageModule::build(const ModuleDesc &d) {
  std::unique_ptr<CageModule> c(new (std::nothrow) CageModule);
  if (!c) return nullptr;
  c->kind_ = d.kind;
  switch (d.kind) {
    case HOSTOS_CARD_KIND_SFF8472: {
      uint8_t a0[kSfpSpace], a2[kSfpSpace];
      // An image counts here only at exactly 512 bytes, A0h in the first 256 and A2h in the rest.
      // With another size, the builder's bytes are used instead.
      if (d.image.size() == 2 * kSfpSpace) {
        memcpy(a0, d.image.data(), kSfpSpace);
        memcpy(a2, d.image.data() + kSfpSpace, kSfpSpace);
      } else {
        sff8472_image(d, a0, a2);
      }
      c->sfp_ = hostos_sfp_new();
      if (c->sfp_ == nullptr) return nullptr;
      hostos_sfp_load(c->sfp_, a0, a2);
      hostos_sfp_set_direct(c->sfp_, 1, 1);
      return c;
    }
    case HOSTOS_CARD_KIND_CMIS:
    case HOSTOS_CARD_KIND_CMIS_COHERENT: {
      const hostos_cmis_desc x = cmis_desc(d);
      c->cmis_ = hostos_cmis_new(&x);
      if (c->cmis_ == nullptr) return nullptr;
      // Borrowed from cmis_, so that read, write and peek_id can treat a CMIS module like a plain
      // one.
      c->mem_ = hostos_cmis_memory(c->cmis_);
      // The descriptor has already shaped the module, and an image is loaded over that memory.
      if (!d.image.empty() && hostos_module_load(c->mem_, d.image.data(), d.image.size()) != 0) return nullptr;
      return c;
    }
    // Takes the plain and SFF-8636 kinds and whatever kind has no case above.
    default: {
      uint8_t image[HOSTOS_MODULE_IMAGE_SIZE];
      sff8636_image(d, image);
      c->mem_ = hostos_module_new();
      if (c->mem_ == nullptr) return nullptr;
      const uint8_t *src = d.image.empty() ? image : d.image.data();
      const size_t len = d.image.empty() ? sizeof image : d.image.size();
      if (hostos_module_load(c->mem_, src, len) != 0) return nullptr;
      return c;
    }
  }
}

CageModule::~CageModule() {
  // With a CMIS module, mem_ belongs to cmis_, so freeing it as well would release the same memory
  // twice.
  if (cmis_ != nullptr)
    hostos_cmis_free(cmis_);
  else
    hostos_module_free(mem_);
  hostos_sfp_free(sfp_);
}

int CageModule::read(uint32_t offset, uint32_t page, uint32_t count, uint8_t *buf) {
  if (sfp_ == nullptr) return hostos_module_direct_read(mem_, offset, static_cast<uint8_t>(page), count, buf);
  // Testing offset first keeps the subtraction from wrapping and the cast to 8 bits lossless. At
  // offset 250 a count of 6 passes and 7 gives kEio.
  if (offset >= kSfpSpace || count > kSfpSpace - offset) return kEio;
  return hostos_sfp_cb_read(sfp_, static_cast<uint8_t>(offset), static_cast<uint8_t>(page), count, buf);
}

int CageModule::write(uint32_t offset, uint32_t page, uint32_t count, const uint8_t *buf) {
  if (sfp_ == nullptr) return hostos_module_direct_write(mem_, offset, static_cast<uint8_t>(page), count, buf);
  if (offset >= kSfpSpace || count > kSfpSpace - offset) return kEio;
  return hostos_sfp_cb_write(sfp_, static_cast<uint8_t>(offset), static_cast<uint8_t>(page), count, buf);
}

int CageModule::peek_id(uint32_t n, uint8_t *out) {
  if (n > kSfpSpace) return kEinval;
  if (sfp_ != nullptr) return hostos_sfp_peek(sfp_, HOSTOS_SFP_DEV_A0, 0, 0, n, out);
  return hostos_module_peek(mem_, 0, 0, n, out);
}

hostos_card_module_bus CageModule::bus() const {
  hostos_card_module_bus b{};
  b.kind = kind_;
  // The order matters: a CMIS module has mem_ set too, but its bus callbacks expect the
  // hostos_cmis_module pointer.
  b.module = sfp_ != nullptr ? static_cast<void *>(sfp_) : cmis_ != nullptr ? static_cast<void *>(cmis_) : mem_;
  return b;
}

bool CageModule::cdb_progress(CdbProgress *out) const {
  // Other kinds have no CDB state; out is then left untouched.
  if (cmis_ == nullptr) return false;
  hostos_cmis_cdb_state cs{};
  hostos_cmis_cdb_get_state(cmis_, &cs);
  out->image_size = cs.image_size;
  out->header_len = cs.header_len;
  out->received = cs.received;
  out->commits = cs.commits;
  return true;
}

bool bus_access(const hostos_card_module_bus &bus, BusAccess *out) {
  if (bus.module == nullptr || out == nullptr) return false;
  *out = BusAccess{};
  // Slots a kind doesn't fill keep BusAccess's defaults, such as bb_read for SFF-8472. An unknown
  // kind returns false with opaque already set, so go by the result.
  out->opaque = bus.module;
  switch (bus.kind) {
    case HOSTOS_CARD_KIND_PLAIN:
    case HOSTOS_CARD_KIND_SFF8636:
      out->read = hostos_module_cb_read;
      out->write = hostos_module_cb_write;
      out->bb_read = hostos_module_cb_bb_read;
      return true;
    case HOSTOS_CARD_KIND_CMIS:
    case HOSTOS_CARD_KIND_CMIS_COHERENT:
      out->read = hostos_cmis_cb_read;
      out->write = hostos_cmis_cb_write;
      out->bb_read = hostos_cmis_cb_bb_read;
      return true;
    case HOSTOS_CARD_KIND_SFF8472:
      out->read = hostos_sfp_cb_read;
      out->write = hostos_sfp_cb_write;
      out->phy_read = hostos_sfp_cb_phy_read;
      out->phy_write = hostos_sfp_cb_phy_write;
      return true;
    default:
      return false;
  }
}

int bus_peek(const hostos_card_module_bus &bus, uint32_t page, uint32_t offset, uint32_t len, uint8_t *out) {
  if (bus.module == nullptr || out == nullptr) return kEinval;
  switch (bus.kind) {
    case HOSTOS_CARD_KIND_PLAIN:
    case HOSTOS_CARD_KIND_SFF8636:
      return hostos_module_peek(static_cast<hostos_module *>(bus.module), static_cast<uint8_t>(page), offset, len, out);
    case HOSTOS_CARD_KIND_CMIS:
    case HOSTOS_CARD_KIND_CMIS_COHERENT:
      // For CMIS kinds the bus carries the whole simulator, so its memory has to be fetched before
      // peeking.
      return hostos_module_peek(hostos_cmis_memory(static_cast<hostos_cmis_module *>(bus.module)),
                                static_cast<uint8_t>(page), offset, len, out);
    case HOSTOS_CARD_KIND_SFF8472:
      // The page just selects the device: 0 is A0h, and pages 1 and 5 both read the same A2h
      // bytes.
      return hostos_sfp_peek(static_cast<hostos_sfp_module *>(bus.module),
                             page == 0 ? HOSTOS_SFP_DEV_A0 : HOSTOS_SFP_DEV_A2, 0, offset, len, out);
    default:
      return kEinval;
  }
}

}  // namespace hostos_card
