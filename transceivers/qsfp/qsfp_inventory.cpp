// SFF-8636 inventory: the cached inventory block, generic product ids, the two check codes and the register
// decode text.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "qsfp/qsfp8636_decode.h"
#include "qsfp_priv.h"
#include "xcvr/sff8636_map.h"
#include "xcvr/xcvr_helpers.h"
#include "xcvr_check_codes.h"
#include "xcvr_fields.h"

using namespace qsfp;

namespace {

namespace m8636 = xcvr::sff8636;
// The maker's identity bytes no standard names: VID, PID and CLEI in the lower page of a flat-memory module, on
// page 02h of a paged one; the extended value in the last byte of upper page 00h.
constexpr uint32_t kFlatVid = 54, kFlatPid = 58, kFlatClei = 34;
// These are register addresses in the upper window, not positions in the image. They have to go
// through up(2, ...) first, unlike the flat-module offsets above, which index the image directly.
constexpr uint32_t kPage02Vid = 148, kPage02Pid = 192, kPage02Clei = 128;
// Used as an image index without conversion: upper page 00h is stored from byte 128 of the image,
// so register 255 is also byte 255.
constexpr uint32_t kExtValue = 255;

// Both ends of the range belong to the row; a single type has lo equal to hi.
struct PidRow {
  uint32_t lo, hi;
  const char *id;
};
// Searched from the top and the first hit wins, so the rows need no order but must not overlap.
// Type 353 falls in 352 to 354 and gives BASIC-4x10G-CU, while 360 lies between two ranges and has
// no row.
constexpr PidRow kGenericPid[] = {
    {1, 1, "BASIC-100G-AOC"},      {24, 24, "BASIC-100G-AOC"},    {2, 2, "BASIC-100G-SR4"},
    {3, 3, "BASIC-100G-LR4"},      {4, 4, "BASIC-100G-ER4"},      {6, 6, "BASIC-100G-CWDM4"},
    {9, 9, "BASIC-100G-CWDM4"},    {7, 7, "BASIC-100G-PSM4"},     {11, 11, "BASIC-100G-CU"},
    {13, 13, "BASIC-100G-CU"},     {18, 18, "BASIC-40G-PSM4"},    {25, 25, "BASIC-100G-AEC"},
    {26, 26, "BASIC-100GE-DWDM2"}, {40, 40, "BASIC-100G-ERL-S"},  {65, 65, "BASIC-40G-LR4"},
    {377, 377, "BASIC-40G-LR4"},   {66, 66, "BASIC-40G-SR4"},     {67, 67, "BASIC-40G-CR4"},
    {98, 98, "BASIC-40G-PLR4"},    {99, 99, "BASIC-40G-ESR4"},    {133, 133, "BASIC-100G-SM_SR"},
    {134, 134, "BASIC-100G-SR_BD"}, {238, 238, "BASIC-4x10G-LR4"}, {352, 354, "BASIC-4x10G-CU"},
    {371, 371, "BASIC-4x10G-CU"},  {355, 359, "BASIC-4x10G-ACU"}, {361, 365, "BASIC-40G-ACU"},
    {369, 369, "BASIC-40G-CSR4"},  {374, 374, "BASIC-40G-AOC"},   {375, 375, "BASIC-4x10G-AOC"},
    {376, 376, "BASIC-40G-ER4"},   {382, 382, "BASIC-40G-CSR-S"},
};

// An identity field as every entry point reads it (space-padded ASCII, at most N-1 characters kept).
template <size_t N>
void copy_field(char (&dst)[N], const uint8_t *src, size_t field_len) {
  xcvr::field::ascii(src, field_len, dst, N);
}

}  // namespace

extern "C" {

// length counts the characters without the terminator, and the buffer needs one byte more, because
// text with no trailing blank gets its terminator at text[length].
void trim_trailing_spaces(char *text, int32_t length) {
  if (!text || length <= 0) return;
  int32_t i = length - 1;
  while (i >= 0 && std::isspace(static_cast<unsigned char>(text[i]))) --i;
  // For "AB" followed by two spaces and length 4, the loop stops at i = 1 and the terminator goes
  // to text[2]. Text made of blanks alone stops at -1 and becomes empty.
  text[i + 1] = '\0';
}

// stored and computed are optional and are filled on a mismatch too, so a caller can show both
// values. A null image reports a bad base code and leaves them untouched.
int qsfp_xcvr_check_compliance_base_chksum(const uint8_t *image, uint8_t *stored, uint8_t *computed) {
  if (!image) return xcvr::kCcBaseBad;
  uint8_t c = xcvr::sff8636_cc_base(image);
  if (stored) *stored = image[xcvr::sff8636::kCcBase];
  if (computed) *computed = c;
  return c == image[xcvr::sff8636::kCcBase] ? xcvr::kCcGood : xcvr::kCcBaseBad;
}

int qsfp_xcvr_check_compliance_ext_chksum(const uint8_t *image, uint8_t *stored, uint8_t *computed) {
  if (!image) return xcvr::kCcExtBad;
  uint8_t c = xcvr::sff8636_cc_ext(image);
  if (stored) *stored = image[xcvr::sff8636::kCcExt];
  if (computed) *computed = c;
  return c == image[xcvr::sff8636::kCcExt] ? xcvr::kCcGood : xcvr::kCcExtBad;
}

// The return value is 0 in all cases; the verdict is in *code. A missing image is reported there
// as 1.
int qsfp_xcvr_check_compliance(const uint8_t *image, int32_t *code) {
  if (!code) return 0;
  if (!image) {
    *code = 1;
    return 0;
  }
  *code = xcvr::sff8636_check_codes(image);
  return 0;
}

int qsfp_port_generic_pid(qsfp_port_ctx *, uint32_t type, char *id) {
  if (!id) return CERR_POSIX_EINVAL;
  const char *v = "BASIC-UNKNOWN";
  for (const auto &r : kGenericPid)
    if (type >= r.lo && type <= r.hi) {
      v = r.id;
      break;
    }
  // The limit is 20 characters and a terminator, so id must point to at least 21 bytes.
  std::snprintf(id, 21, "%s", v);
  return 0;
}

int qsfp_port_save_hw_info(qsfp_port_ctx *c, const uint8_t *img) {
  return hostos::c_entry([&]() -> int {
    if (!c || !img) return CERR_POSIX_EINVAL;
    QEVT(c, "Controller %d Port %d: Saving HW Info\n");
    uint32_t type = 0;
    int32_t q = 0, d = 0;
    // The type comes first because both the generic product id and the slow-read test below need
    // it. Text is not wanted, hence the null buffer. If this fails, hw_info has not been changed
    // yet.
    int rc = qsfp_port_get_type(c, &type, nullptr, 0, &q, &d);
    if (rc) {
      QERR(c, "Controller %d Port %d: errno: Qsfp HW Info qsfp type read failed. rc: 0x%x\n", unsigned(rc));
      return rc;
    }
    qsfp_trace(c->trc_evt, " is flat memory optics : %s \n", c->flat_mem ? "YES" : "NO");
    qsfp_port_hw_info_rec &h = c->hw_info;
    copy_field(h.vendor_name, img + m8636::kVendorName, m8636::kVendorNameLen);
    copy_field(h.serial_no, img + m8636::kVendorSn, m8636::kVendorSnLen);
    // Tests a prefix, so the longer vendor name checked further down passes as well.
    const bool tarvo = std::strncmp(h.vendor_name, "TARVO", 5) == 0;
    // Paged: the maker's id fields are in upper page 02h; flat: in the lower page.
    const uint8_t *vid = c->flat_mem ? img + kFlatVid : img + up(2, kPage02Vid);
    const uint8_t *pid = c->flat_mem ? img + kFlatPid : img + up(2, kPage02Pid);
    copy_field(h.vid, vid, 4);
    h.module_pid[0] = '\0';
    // A module with the expected vendor name supplies its own product id. For others pid is the
    // generic name for the type, and what the module holds in that field is kept apart in
    // module_pid.
    if (tarvo) {
      copy_field(h.pid, pid, 20);
    } else {
      rc = qsfp_port_generic_pid(c, type, h.pid);
      if (rc) {
        QERR(c, "Controller %d Port %d: errno: Qsfp hw infonon-tarvo pid failed. rc: 0x%x\n", unsigned(rc));
        return rc;
      }
      copy_field(h.module_pid, pid, 20);
    }
    h.clei[0] = '\0';
    // A flat module's CLEI field is copied unconditionally. A paged module has to announce it with
    // a bit in the extended identifier, and without that bit clei stays empty.
    if (c->flat_mem) copy_field(h.clei, img + kFlatClei, 10);
    else if (img[m8636::kExtIdentifier] & m8636::kExtIdClei) copy_field(h.clei, img + up(2, kPage02Clei), 10);
    copy_field(h.vendor_pn, img + m8636::kVendorPn, m8636::kVendorPnLen);
    copy_field(h.vendor_rev, img + m8636::kVendorRev, 2);
    std::memcpy(h.vendor_oui, img + m8636::kVendorOui, 3);
    // The first revision character becomes the low byte: "A" followed by a space, 0x41 and 0x20,
    // gives 0x2041.
    h.vendor_rev_num = uint32_t(img[m8636::kVendorRev]) | (uint32_t(img[m8636::kVendorRev + 1]) << 8);
    copy_field(h.date_code, img + m8636::kDateCode, m8636::kDateCodeLen);
    if (!c->flat_mem) {
      h.ext_pages = c->pages_20_21;
      h.spare = 0;
      if (c->pages_20_21) h.ext_value = img[kExtValue];
    }
    // Needs both the full 14-character vendor prefix and type 66. The flag is only set here and
    // not cleared for other modules.
    if (std::strncmp(h.vendor_name, "TARVO-LUMENTUM", 14) == 0 && type == 66) {
      c->byte_read_delay = 1;
      QEVT(c, "Controller %d Port %d: Byte by byte i2c reads with delay of %u between reads enabled for port %d\n",
           200000u, c->port);
    }
    int32_t code = 1;
    qsfp_xcvr_check_compliance(img, &code);
    h.compliance = uint32_t(code);
    if (c->flat_mem) {
      // A blank field counts as empty, as it reads after trimming.
      if (!h.pid[0]) std::snprintf(h.pid, sizeof h.pid, "%s", h.vendor_pn);
      if (!h.vid[0]) std::snprintf(h.vid, sizeof h.vid, "%s", h.vendor_rev);
    }
    // Set last, so an early return above does not mark a half-filled block as valid. From then on
    // qsfp_port_get_hw_info answers from the cache without reading the module.
    c->hw_info_valid = 1;
    return 0;
  });
}

int qsfp_port_get_hw_info(qsfp_port_ctx *c, qsfp_port_hw_info_rec *out) {
  return hostos::c_entry([&]() -> int {
    if (!c || !out) return CERR_POSIX_EINVAL;
    if (c->hw_info_valid) {
      *out = c->hw_info;
      return 0;
    }
    // Starts as zeros, so parts of the image that a branch below does not read hold 0 and not
    // stack contents.
    uint8_t img[kImageSize] = {};
    int rc = 0;
    if (c->flat_mem && c->is_direct_page_rd_support) {
      // One read of 256 bytes crosses the boundary at 128, which qsfp_access accepts only with
      // direct page support. The next branch reads the two halves separately for that reason.
      rc = qsfp_access(c, 0, 256, 0, img, 1);
      if (rc) QERR(c, "Controller %d Port %d: errno: qsfp flat mem all page read failed. rc: 0x%x\n", unsigned(rc));
    } else if (c->flat_mem) {
      rc = read_half(c, false, 0, img);
      if (rc) {
        QERR(c, "Controller %d Port %d: errno: qsfp flat mem lower page read failed. rc: 0x%x\n", unsigned(rc));
      } else if ((rc = read_half(c, true, 0, img + 128)) != 0) {
        QERR(c, "Controller %d Port %d: errno: qsfp flat mem upper page read failed. rc: 0x%x\n", unsigned(rc));
      }
    } else if (c->is_direct_page_rd_support) {
      // Only upper pages 00h and 02h are fetched and the lower half stays zero. Both reads run
      // even if one fails, and the codes are ORed, so 5 and 11 would be returned as 15.
      rc = read_half(c, true, 0, img + 128) | read_half(c, true, 2, img + up(2, 128));
      if (rc) QERR(c, "Controller %d Port %d: errno: qsfp paged mem all page read failed. rc: 0x%x\n", unsigned(rc));
    } else {
      rc = read_image(c, img);
    }
    if (rc) return rc;
    rc = qsfp_port_save_hw_info(c, img);
    if (rc) {
      QERR(c, "Controller %d Port %d: Error in saving HW info. rc 0x%x\n", unsigned(rc));
      return rc;
    }
    *out = c->hw_info;
    return 0;
  });
}

// buffer must have room for 9000 bytes, the size qsfp_port_phy_reg_decode allocates. The two
// unnamed parameters are not used; that caller fills in the text pointer and length itself.
int qsfp_phy_reg_decode(qsfp_port_ctx *c, char **, int32_t *, char *buffer) {
  if (!c || !buffer) return CERR_POSIX_EINVAL;
  uint8_t img[kImageSize] = {};
  int rc;
  if (c->flat_mem && c->is_direct_page_rd_support) {
    rc = qsfp_access(c, 0, 256, 0, img, 1);
    if (rc) QERR(c, "Controller %d Port %d: errno: qsfp flat mem all page read failed. rc: 0x%x\n", unsigned(rc));
  } else {
    bool direct = c->is_direct_page_rd_support;
    c->is_direct_page_rd_support = 0;  // paged modules are read page by page here
    rc = read_image(c, img);
    // Put back before the error check, so a failed read does not leave the port without its direct
    // reads.
    c->is_direct_page_rd_support = direct;
  }
  if (rc) return rc;
  // The decoded text; an overflow keeps the lines that fitted, which is still the answer.
  rc = qsfp_drv_qsfp8636_get_eeprom_str(c, buffer, 9000, img);
  // Only these two codes count as failures; other results, including text that was cut short, are
  // returned as 0.
  if (rc == CERR_POSIX_ENOMEM || rc == CERR_POSIX_EINVAL) return rc;
  return 0;
}

}  // extern "C"
