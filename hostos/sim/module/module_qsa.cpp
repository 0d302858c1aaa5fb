// QSA adapter simulator (see module_qsa.h).
#include "hostos/sim/module/module_qsa.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/sim/module/module_core.h"
#include "xcvr/sff8636_map.h"

// Simulates the adapter as a small paged memory plus a pass-through to a borrowed SFP simulator.
// Both bus callbacks end in one access routine, which picks the page, tries the injected faults
// once, then handles the span byte by byte: lower half, own upper pages, or a window that calls
// the SFP's callbacks. Bus accesses and test hooks share this state under its mutex; creation and
// freeing do not lock. A window access takes the SFP's mutex while holding the adapter's, so that
// lock order must be kept. The held SFP must outlive its stay here.
struct hostos_qsa_adapter {
  std::mutex mu;
  // The adapter's own memory: SFF-8636 shaped, upper pages 0-3 behind the page select.
  hostos_module_core::paged_memory mem{xcvr::sff8636::kPageSelect};
  hostos_sfp_module *sfp = nullptr;
  int direct_rd = 0, direct_wr = 0;
  uint64_t refresh_ms = 2;
  uint64_t refresh_done[2] = {0, 0};  // clock time at which 116 / 117 clear
  size_t refresh_count[2] = {0, 0};
  size_t select_writes = 0;
  hostos_module_core::access_faults faults;

  // Making pages 0-3 up front is what lets the rest of the code use page(0) to page(3) without a
  // null check; they must not be dropped later.
  hostos_qsa_adapter() {
    for (uint8_t p = 0; p < 4; ++p) mem.page(p, true);
  }
};

namespace {

// Matches when the fault's byte lies anywhere in the span: a fault at 130 hits a 4-byte access at
// 128, since 128 <= 130 < 132. It is asked once per access, so skip and count run in accesses, not
// bytes.
static int qsa_fault(hostos_qsa_adapter *a, int dir, int page, uint32_t off, uint32_t len) {
  return a->faults.take(dir, [&](int fpage, uint32_t offset) {
    return (fpage == -1 || fpage == page) && off <= offset && offset < off + len;
  });
}

// Bit 0 of byte 1 is worked out from the SFP pointer at each read, so the stored bit does not
// matter.
static uint8_t lower_view(hostos_qsa_adapter *a, uint32_t off) {
  if (off == 1) return static_cast<uint8_t>((a->mem.lower()[1] & ~1u) | (a->sfp ? 0 : 1));
  if (off == 116 || off == 117) {
    int i = off - 116;
    if (!a->mem.lower()[off]) return 0;
    // No timer runs: the first bus read at or after the deadline clears the stored byte.
    // UINT64_MAX also holds back a refresh that was requested earlier with a finite time.
    if (a->refresh_ms != UINT64_MAX && hostos_clock_mono_ms() >= a->refresh_done[i]) a->mem.lower()[off] = 0;
    return a->mem.lower()[off];
  }
  return a->mem.lower()[off];
}

// One byte through a window onto the SFP; 0 or a code.
static int window(hostos_qsa_adapter *a, int page, uint32_t off, uint8_t *b, bool write) {
  if (!a->sfp) return 5;
  uint8_t o = static_cast<uint8_t>(off - 128);
  if (page == 0xAC) {
    return write ? hostos_sfp_cb_phy_write(a->sfp, 0xAC, o, b) : hostos_sfp_cb_phy_read(a->sfp, 0xAC, o, b);
  }
  // SFP page 1 means A2h but lies outside the SFP's direct pages 2-5, so its table select decides
  // even in direct mode.
  uint8_t sfp_page = page <= 5 ? 0 : 1;
  // Byte 200 of page 4 becomes A0h byte 72 (200 - 128), while byte 200 of page 5 stays A0h byte
  // 200.
  uint8_t sfp_off = static_cast<uint8_t>(page == 5 || page == 7 ? off : o);
  return write ? hostos_sfp_cb_write(a->sfp, sfp_off, sfp_page, 1, b) : hostos_sfp_cb_read(a->sfp, sfp_off, sfp_page, 1, b);
}

static int qsa_access_sim(hostos_qsa_adapter *a, uint8_t offset, uint8_t page_arg, uint32_t len, uint8_t *buf, bool write) {
  std::lock_guard<std::mutex> g(a->mu);
  if (!buf || len == 0 || uint32_t{offset} + len > 256) return 5;
  // The page is fixed before the first byte moves. A two-byte write at 127 therefore changes the
  // select byte, but its second byte still lands on the page that was selected before.
  int page = (write ? a->direct_wr : a->direct_rd) ? page_arg : a->mem.select();
  int rc = qsa_fault(a, write ? HOSTOS_SFP_WRITE : HOSTOS_SFP_READ, offset < 128 ? 0xFF : page, offset, len);
  if (rc) return rc;
  for (uint32_t i = 0; i < len; ++i) {
    uint32_t off = offset + i;
    if (off < 128) {
      if (!write) {
        buf[i] = lower_view(a, off);
        continue;
      }
      if (off == 127) ++a->select_writes;
      // Only the value 1 starts a refresh; each such write counts and restarts the deadline.
      if ((off == 116 || off == 117) && buf[i] == 1) {
        int k = off - 116;
        ++a->refresh_count[k];
        // UINT64_MAX is kept apart because adding it to the clock would wrap round to a deadline
        // already past.
        a->refresh_done[k] = a->refresh_ms == UINT64_MAX ? UINT64_MAX : hostos_clock_mono_ms() + a->refresh_ms;
      }
      a->mem.lower()[off] = buf[i];
    } else if (page >= 0 && page <= 3) {
      if (write) {
        // Pages 0 and 1 refuse bus writes with 13; hostos_qsa_poke can still change them.
        if (page != 2 && page != 3) return 13;
        a->mem.page(page)[off - 128] = buf[i];
      } else {
        buf[i] = a->mem.page(page)[off - 128];
      }
    } else if ((page >= 4 && page <= 7) || page == 0xAC) {
      // Each byte is its own one-byte SFP access, with its own log entry and fault check there. If
      // one fails, the bytes before it stay transferred.
      if ((rc = window(a, page, off, &buf[i], write)) != 0) return rc;
    } else {
      return 5;
    }
  }
  return 0;
}

static void qsa_put_text(uint8_t *dst, const char *s, size_t w) { hostos_module_core::put_text(dst, w, s); }

}  // namespace

extern "C" {

// The check codes are summed after the fields are filled in; a later poke into page 0 does not
// renew them.
hostos_qsa_adapter *hostos_qsa_new(uint8_t kind) {
  auto *a = new hostos_qsa_adapter();
  namespace m = xcvr::sff8636;
  a->mem.lower()[m::kIdentifier] = xcvr::sff8024::kIdQsfpPlus;
  uint8_t *u = a->mem.page(0);
  auto U = [u](int byte) { return u + (byte - m::kUpperFirst); };
  *U(m::kUpperIdentifier) = xcvr::sff8024::kIdQsfpPlus;
  qsa_put_text(U(m::kVendorName), "TARVO", m::kVendorNameLen);
  U(m::kVendorOui)[0] = 0x00, U(m::kVendorOui)[1] = 0x11, U(m::kVendorOui)[2] = 0x22;
  qsa_put_text(U(m::kVendorPn), "TV-QSA-ADPT", m::kVendorPnLen);
  qsa_put_text(U(m::kVendorRev), "A0", 2);
  qsa_put_text(U(m::kVendorSn), "QSA0000001", m::kVendorSnLen);
  *U(m::kEnhancedOptions) = kind;    // the adapter's kind
  *U(m::kBaudRateNominal) = 0xF2;    // the adapter's id
  *U(m::kCcBase) = hostos_module_core::sum8(U(m::kCcBaseFirst), m::kCcBaseLen);
  *U(m::kCcExt) = hostos_module_core::sum8(U(m::kCcExtFirst), m::kCcExtLen);
  // Offsets 20 and 64 are bytes 148 and 192 of the page. "V02" is padded to its four-byte width
  // with one space.
  qsa_put_text(a->mem.page(3) + 20, "V02", 4);            // VID
  qsa_put_text(a->mem.page(3) + 64, "TV-QSA-10G-A", 20);  // product id
  return a;
}

void hostos_qsa_free(hostos_qsa_adapter *a) { delete a; }

void hostos_qsa_insert(hostos_qsa_adapter *a, hostos_sfp_module *sfp) {
  std::lock_guard<std::mutex> g(a->mu);
  a->sfp = sfp;
}

int hostos_qsa_cb_read(void *o, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf) {
  return qsa_access_sim(static_cast<hostos_qsa_adapter *>(o), offset, page, len, buf, false);
}

int hostos_qsa_cb_write(void *o, uint8_t offset, uint8_t page, uint32_t len, const uint8_t *buf) {
  // The write path never changes the caller's bytes.
  std::vector<uint8_t> copy(buf ? buf : nullptr, buf ? buf + len : nullptr);
  // A null buffer is passed on as null so that the access fails with 5.
  return qsa_access_sim(static_cast<hostos_qsa_adapter *>(o), offset, page, len, buf ? copy.data() : nullptr, true);
}

void hostos_qsa_set_direct(hostos_qsa_adapter *a, int rd, int wr) {
  std::lock_guard<std::mutex> g(a->mu);
  a->direct_rd = rd;
  a->direct_wr = wr;
}

void hostos_qsa_set_refresh_ms(hostos_qsa_adapter *a, uint64_t ms) {
  std::lock_guard<std::mutex> g(a->mu);
  a->refresh_ms = ms;
}

size_t hostos_qsa_refresh_count(hostos_qsa_adapter *a, uint8_t byte) {
  std::lock_guard<std::mutex> g(a->mu);
  return byte == 116 ? a->refresh_count[0] : byte == 117 ? a->refresh_count[1] : 0;
}

// Returns stored bytes: a refresh byte can still show 1 after its deadline if no bus read has
// cleared it.
uint8_t hostos_qsa_peek(hostos_qsa_adapter *a, uint8_t page, uint8_t offset) {
  std::lock_guard<std::mutex> g(a->mu);
  if (page == 0xFF) return offset < 128 ? a->mem.lower()[offset] : 0;
  return page < 4 && offset >= 128 ? a->mem.page(page)[offset - 128] : 0;
}

// Skips the bus side effects: poking 127 changes the page without counting a select write, and
// poking 116 or 117 sets no deadline.
void hostos_qsa_poke(hostos_qsa_adapter *a, uint8_t page, uint8_t offset, uint8_t value) {
  std::lock_guard<std::mutex> g(a->mu);
  if (page == 0xFF && offset < 128) a->mem.lower()[offset] = value;
  if (page < 4 && offset >= 128) a->mem.page(page)[offset - 128] = value;
}

uint8_t hostos_qsa_page_select(hostos_qsa_adapter *a) {
  std::lock_guard<std::mutex> g(a->mu);
  return a->mem.select();
}

void hostos_qsa_image(hostos_qsa_adapter *a, uint8_t out[512]) {
  std::lock_guard<std::mutex> g(a->mu);
  memcpy(out, a->mem.lower(), 128);
  memcpy(out + 128, a->mem.page(0), 128);
  memset(out + 256, 0, 128);
  memcpy(out + 384, a->mem.page(3), 128);
}

int hostos_qsa_inject_fault(hostos_qsa_adapter *a, int dir, int page, uint32_t offset, int code, int skip, int count) {
  std::lock_guard<std::mutex> g(a->mu);
  return a->faults.inject(dir, page, offset, code, skip, count);
}

void hostos_qsa_clear_faults(hostos_qsa_adapter *a) {
  std::lock_guard<std::mutex> g(a->mu);
  a->faults.clear();
}

size_t hostos_qsa_select_writes(hostos_qsa_adapter *a) {
  std::lock_guard<std::mutex> g(a->mu);
  return a->select_writes;
}

}  // extern "C"
