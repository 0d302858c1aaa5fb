// Pluggable-module memory simulator (see module.h).
#include "hostos/sim/module/module.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/sim/module/module_core.h"
#include "xcvr/sff8636_map.h"

namespace {

constexpr uint32_t kPage = HOSTOS_MODULE_PAGE_SIZE;
constexpr uint32_t kLatchFirst = xcvr::sff8636::kLosFlags, kLatchLast = xcvr::sff8636::kFlagsLast;
constexpr uint32_t kSelect = xcvr::sff8636::kPageSelect;
constexpr size_t kLogCap = 4096;

// Where one byte of an access lives: the lower page (page ignored) or an upper page.
struct Loc {
  bool upper;
  uint8_t page;
  uint32_t off;  // 0-255
};

// Offsets are absolute within the 256-byte view, so an upper page starts at 128: all of page 2 is
// writable, page 3 from 223 and page 0x20 from 240. Any other upper page is read-only unless an
// override says otherwise.
bool default_writable(const Loc &l) {
  // The lower page is writable from the controls on (Tx disable first).
  if (!l.upper) return l.off >= xcvr::sff8636::kTxDisable;
  switch (l.page) {
    case 2: return true;
    case 3: return l.off >= 223;
    case 0x20: return l.off >= 240;
    default: return false;
  }
}

// Packs a location into one map key: bit 16 marks an upper page, bits 8-15 hold the page and the
// low byte the offset. Page 3 offset 228 gives 0x103E4. Lower bytes leave the page out, so they
// have one key whatever page the caller named.
uint32_t key_of(const Loc &l) { return l.upper ? (0x10000u | (uint32_t(l.page) << 8) | l.off) : l.off; }

}  // namespace

// The methods below do not take the mutex; the exported functions lock it once and then call them.
// The mutex is not recursive, so a method must not call back into an exported function.
struct hostos_module {
  std::mutex mu;
  hostos_module_core::paged_memory mem{kSelect};
  // Conditions present right now, indexed by the memory offset itself. The latched flags are kept
  // apart, in the lower page of mem.
  std::array<uint8_t, kLatchLast + 1> live{};
  hostos_module_core::clocked_bits scheduled;
  std::map<uint32_t, bool> writable;  // overrides of the defaults
  hostos_module_core::access_faults faults;
  hostos_module_core::access_log<hostos_module_access, kLogCap> log;
  std::map<uint32_t, size_t> writes;
  bool use_direct_rd = false, use_direct_wr = false;

  // Read from module memory on each use, so a load or poke that changes the status byte changes
  // the addressing at once.
  bool flat() const { return (mem.lower()[xcvr::sff8636::kStatus] & xcvr::sff8636::kStatusFlatMem) != 0; }
  uint8_t selected() const { return flat() ? 0 : mem.select(); }

  // Location of linear byte `a` of a direct access on `page` (a long read runs on through the next pages).
  std::optional<Loc> direct_loc(uint32_t a, uint8_t page) const {
    if (a < kPage) return Loc{false, 0, a};
    // With page 2, linear byte 300 gives idx (300 - 128) / 128 = 1, so it lands on page 3 at
    // offset 128 + 172 % 128 = 172.
    uint32_t idx = (a - kPage) / kPage;
    uint32_t p = uint32_t(page) + idx;
    // Running past page 255 ends the memory; the page number does not wrap to 0.
    if (p > 255) return std::nullopt;
    if (flat() && p != 0) return std::nullopt;
    return Loc{true, uint8_t(p), kPage + (a - kPage) % kPage};
  }
  // The bus sees 256 bytes, the upper half through the selected page. Unlike a direct access, one
  // that passes offset 255 does not continue on the next page but fails.
  std::optional<Loc> bus_loc(uint32_t a) const {
    if (a >= 2 * kPage) return std::nullopt;
    if (a < kPage) return Loc{false, 0, a};
    return Loc{true, selected(), a};
  }

  // May be null for a location without memory behind it, so accesses check the result before they
  // use it.
  uint8_t *cell(const Loc &l) {
    return l.upper ? mem.cell(l.page, l.off) : mem.cell(0, l.off);
  }

  bool is_writable(const Loc &l) const {
    auto it = writable.find(key_of(l));
    return it != writable.end() ? it->second : default_writable(l);
  }

  // Reads one byte with the module's side effects (latched flags, scheduled bits).
  uint8_t read_byte(const Loc &l, uint8_t *c) {
    // A flag byte reads as latched OR live, and the read then leaves just the live bits in memory.
    // With 0x01 latched and the condition gone, the first read gives 0x01 and the next 0x00; while
    // the condition lasts, each read gives 0x01.
    uint8_t v = *c;
    if (!l.upper && l.off >= kLatchFirst && l.off <= kLatchLast) {
      v = uint8_t(v | live[l.off]);
      *c = live[l.off];
    }
    // Scheduled bits change the value returned, not the stored byte, so a peek does not show them.
    if (!l.upper) v = scheduled.view(l.off, v);
    return v;
  }

  // An injected fault that hits this access, counted down; 0 when none.
  int fault_for(int dir, const std::vector<Loc> &locs) {
    // A fault hits when its offset matches any byte of the access. The page matters for upper
    // bytes alone, and a negative page matches each of them.
    return faults.take(dir, [&](int page, uint32_t offset) {
      for (const auto &l : locs)
        if (l.off == offset && (!l.upper || page < 0 || page == l.page)) return true;
      return false;
    });
  }

  void record(uint8_t dir, uint8_t page, bool bb, bool direct, uint32_t off, uint32_t len, int rc, uint8_t first) {
    log.add(hostos_module_access{dir, page, uint8_t(bb), uint8_t(direct), off, len, rc, first});
  }

  // Works in three passes: locate all bytes, ask for a fault, then read. Flags are cleared in the
  // last pass, so a read that fails leaves the latches as they were and the buffer untouched. A
  // null buffer with a nonzero length is refused before anything is logged.
  template <typename LocFn>
  int do_read(uint32_t offset, uint32_t len, uint8_t *buf, LocFn loc_of, uint8_t page_shown, bool bb, bool direct) {
    if (!buf && len) return EINVAL;
    std::vector<Loc> locs;
    locs.reserve(len);
    for (uint32_t i = 0; i < len; ++i) {
      auto l = loc_of(offset + i);
      if (!l || !cell(*l)) {
        record(HOSTOS_MODULE_READ, page_shown, bb, direct, offset, len, EIO, 0);
        return EIO;
      }
      locs.push_back(*l);
    }
    if (int rc = fault_for(HOSTOS_MODULE_READ, locs)) {
      record(HOSTOS_MODULE_READ, page_shown, bb, direct, offset, len, rc, 0);
      return rc;
    }
    for (uint32_t i = 0; i < len; ++i) buf[i] = read_byte(locs[i], cell(locs[i]));
    record(HOSTOS_MODULE_READ, page_shown, bb, direct, offset, len, 0, len ? buf[0] : 0);
    return 0;
  }

  // A write is stored whole or not at all. Locations are fixed before the first byte is stored, so
  // a write that covers the page select byte still puts its later bytes on the page selected when
  // it began.
  template <typename LocFn>
  int do_write(uint32_t offset, uint32_t len, const uint8_t *buf, LocFn loc_of, uint8_t page_shown, bool direct) {
    if (!buf && len) return EINVAL;
    std::vector<Loc> locs;
    locs.reserve(len);
    for (uint32_t i = 0; i < len; ++i) {
      auto l = loc_of(offset + i);
      if (!l || !cell(*l)) {
        record(HOSTOS_MODULE_WRITE, page_shown, false, direct, offset, len, EIO, len ? buf[0] : 0);
        return EIO;
      }
      locs.push_back(*l);
    }
    // Faults are asked for before the write permission is checked, so a write that would end in
    // EACCES can still use up a fault, and then returns the fault's code.
    int rc = fault_for(HOSTOS_MODULE_WRITE, locs);
    for (uint32_t i = 0; !rc && i < len; ++i)
      if (!is_writable(locs[i])) rc = EACCES;
    if (!rc)
      for (uint32_t i = 0; i < len; ++i) {
        *cell(locs[i]) = buf[i];
        // Counts bytes stored, not transactions: a four-byte write adds one to each of four
        // locations.
        ++writes[key_of(locs[i])];
      }
    record(HOSTOS_MODULE_WRITE, page_shown, false, direct, offset, len, rc, len ? buf[0] : 0);
    return rc;
  }

  int bus_read(uint32_t off, uint32_t len, uint8_t *buf, bool bb) {
    return do_read(off, len, buf, [this](uint32_t a) { return bus_loc(a); }, selected(), bb, false);
  }
  int bus_write(uint32_t off, uint32_t len, const uint8_t *buf) {
    // selected() is evaluated before the write runs, so a write that changes the page select is
    // logged with the page that was selected before it.
    return do_write(off, len, buf, [this](uint32_t a) { return bus_loc(a); }, selected(), false);
  }
  int direct_read(uint32_t off, uint8_t page, uint32_t len, uint8_t *buf, bool bb) {
    // The log shows the page the caller asked for, even when the bytes lie in the lower page or
    // run on into later pages.
    return do_read(off, len, buf, [this, page](uint32_t a) { return direct_loc(a, page); }, page, bb, true);
  }
  int direct_write(uint32_t off, uint8_t page, uint32_t len, const uint8_t *buf) {
    return do_write(off, len, buf, [this, page](uint32_t a) { return direct_loc(a, page); }, page, true);
  }
};

using Lock = std::lock_guard<std::mutex>;

extern "C" {

hostos_module *hostos_module_new(void) {
  auto *m = new (std::nothrow) hostos_module;
  if (!m) return nullptr;
  // Upper pages 0 to 3 exist from the start, so they can be accessed before an image is loaded.
  for (uint8_t p = 0; p <= 3; ++p) m->mem.page(p, true);
  return m;
}

// No other call may still be using the module, because its mutex goes with it.
void hostos_module_free(hostos_module *m) { delete m; }

// Accepts the lower page plus upper page 0, or the full image. Faults, write overrides, scheduled
// bits, the log and the write counts all survive a load.
int hostos_module_load(hostos_module *m, const uint8_t *image, size_t len) {
  if (!m || !image || (len != 2 * kPage && len != HOSTOS_MODULE_IMAGE_SIZE)) return EINVAL;
  Lock g(m->mu);
  std::memcpy(m->mem.lower(), image, kPage);
  // A loaded module starts on page 0, whatever the image holds in its page select byte.
  m->mem.set_select(0);
  // Without this, pages from an earlier, larger image would still answer after a short one is
  // loaded.
  m->mem.drop_all();
  // The first 128 bytes are the lower page, so a 256-byte image gives 256 / 128 - 1 = 1 upper
  // page.
  size_t pages = len / kPage - 1;
  for (size_t p = 0; p < pages; ++p) std::memcpy(m->mem.page(uint8_t(p), true), image + kPage * (p + 1), kPage);
  m->live.fill(0);
  return 0;
}

// Creates the page if it is absent. The data goes straight to memory, past the write permissions,
// the faults and the log.
int hostos_module_set_page(hostos_module *m, uint8_t page, const uint8_t data[HOSTOS_MODULE_PAGE_SIZE]) {
  if (!m || !data) return EINVAL;
  Lock g(m->mu);
  std::memcpy(m->mem.page(page, true), data, kPage);
  return 0;
}

// Accesses that reach a dropped page fail with EIO until it is set or loaded again.
void hostos_module_drop_page(hostos_module *m, uint8_t page) {
  if (!m) return;
  Lock g(m->mu);
  m->mem.drop(page);
}

int hostos_module_bus_read(hostos_module *m, uint32_t offset, uint32_t len, uint8_t *buf) {
  if (!m) return EINVAL;
  Lock g(m->mu);
  return m->bus_read(offset, len, buf, false);
}

int hostos_module_bus_write(hostos_module *m, uint32_t offset, uint32_t len, const uint8_t *buf) {
  if (!m) return EINVAL;
  Lock g(m->mu);
  return m->bus_write(offset, len, buf);
}

int hostos_module_direct_read(hostos_module *m, uint32_t offset, uint8_t page, uint32_t len, uint8_t *buf) {
  if (!m) return EINVAL;
  Lock g(m->mu);
  return m->direct_read(offset, page, len, buf, false);
}

int hostos_module_direct_write(hostos_module *m, uint32_t offset, uint8_t page, uint32_t len, const uint8_t *buf) {
  if (!m) return EINVAL;
  Lock g(m->mu);
  return m->direct_write(offset, page, len, buf);
}

// In bus mode the page argument is ignored: the upper half comes from the page the module has
// selected, so the caller must have written the page select first. In direct mode the argument
// picks the page.
int hostos_module_cb_read(void *opaque, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf) {
  auto *m = static_cast<hostos_module *>(opaque);
  if (!m) return EINVAL;
  Lock g(m->mu);
  return m->use_direct_rd ? m->direct_read(offset, page, len, buf, false) : m->bus_read(offset, len, buf, false);
}

int hostos_module_cb_write(void *opaque, uint8_t offset, uint8_t page, uint32_t len, const uint8_t *buf) {
  auto *m = static_cast<hostos_module *>(opaque);
  if (!m) return EINVAL;
  Lock g(m->mu);
  // Writes have their own mode flag, so a module can take direct reads and bus writes at the same
  // time, or the reverse.
  return m->use_direct_wr ? m->direct_write(offset, page, len, buf) : m->bus_write(offset, len, buf);
}

// Each byte is an access of its own, with its own log entry and its own chance to meet a fault. A
// failure at byte i leaves the earlier bytes in the buffer, with their latched flags already
// cleared. The lock is held throughout, so no other access falls between the bytes.
int hostos_module_cb_bb_read(void *opaque, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf,
                             uint32_t /*flag*/) {
  auto *m = static_cast<hostos_module *>(opaque);
  if (!m || (!buf && len)) return EINVAL;
  Lock g(m->mu);
  // The slow path moves one byte per bus transaction.
  for (uint32_t i = 0; i < len; ++i) {
    // The sum is wider than the uint8_t offset and does not wrap: offset 250 plus 10 is 260, which
    // fails on the bus and runs on into the next page in direct mode.
    int rc = m->use_direct_rd ? m->direct_read(offset + i, page, 1, buf + i, true)
                                : m->bus_read(offset + i, 1, buf + i, true);
    if (rc) return rc;
  }
  return 0;
}

void hostos_module_set_direct(hostos_module *m, int direct_read, int direct_write) {
  if (!m) return;
  Lock g(m->mu);
  m->use_direct_rd = direct_read != 0;
  m->use_direct_wr = direct_write != 0;
}

// Looks at stored memory without side effects: latches stay, faults are not used up and nothing is
// logged. The page is the caller's, not the selected one, and has no effect below offset 128.
int hostos_module_peek(hostos_module *m, uint8_t page, uint32_t offset, uint32_t len, uint8_t *out) {
  if (!m || (!out && len)) return EINVAL;
  Lock g(m->mu);
  for (uint32_t i = 0; i < len; ++i) {
    uint32_t a = offset + i;
    if (a >= 2 * kPage) return EIO;
    Loc l{a >= kPage, page, a};
    uint8_t *c = m->cell(l);
    if (!c) return EIO;
    out[i] = *c;
  }
  return 0;
}

// Stores past the write permissions and does not count or log the bytes. It checks as it goes, so
// on EIO the bytes before the failing one have already changed.
int hostos_module_poke(hostos_module *m, uint8_t page, uint32_t offset, uint32_t len, const uint8_t *in) {
  if (!m || (!in && len)) return EINVAL;
  Lock g(m->mu);
  for (uint32_t i = 0; i < len; ++i) {
    uint32_t a = offset + i;
    if (a >= 2 * kPage) return EIO;
    Loc l{a >= kPage, page, a};
    uint8_t *c = m->cell(l);
    if (!c) return EIO;
    *c = in[i];
  }
  return 0;
}

uint8_t hostos_module_page_select(hostos_module *m) {
  if (!m) return 0;
  Lock g(m->mu);
  return m->mem.select();
}

void hostos_module_set_condition(hostos_module *m, uint32_t offset, uint8_t live) {
  if (!m || offset < kLatchFirst || offset > kLatchLast) return;
  Lock g(m->mu);
  m->live[offset] = live;
  // Latches the raised bits at once, so a condition set and withdrawn between two reads is still
  // reported by the next one. Withdrawing it does not clear the latch; a read does.
  m->mem.lower()[offset] |= live;
}

void hostos_module_schedule_bits(hostos_module *m, uint32_t offset, uint8_t mask, uint8_t before, uint8_t after,
                                 uint64_t delay_ms) {
  // Upper offsets are ignored because read_byte applies scheduled bits to the lower page alone.
  if (!m || offset >= kPage) return;
  Lock g(m->mu);
  m->scheduled.schedule(offset, mask, before, after, delay_ms, true);
}

// Overrides replace the defaults byte by byte and win in both directions. A range that passes
// offset 255 is cut there, and below 128 an override holds whatever page is given.
void hostos_module_set_writable(hostos_module *m, uint8_t page, uint32_t offset, uint32_t len, int on) {
  if (!m) return;
  Lock g(m->mu);
  for (uint32_t i = 0; i < len && offset + i < 2 * kPage; ++i) {
    uint32_t a = offset + i;
    m->writable[key_of(Loc{a >= kPage, page, a})] = on != 0;
  }
}

int hostos_module_inject_fault(hostos_module *m, int dir, int page, uint32_t offset, int code, int skip, int count) {
  // A refusal is -1 rather than an errno value, since the result otherwise serves as the id for
  // hostos_module_clear_fault.
  if (!m || count == 0) return -1;
  Lock g(m->mu);
  return m->faults.inject(dir, page, offset, code, skip, count);
}

void hostos_module_clear_fault(hostos_module *m, int id) {
  if (!m) return;
  Lock g(m->mu);
  m->faults.clear(id);
}

void hostos_module_clear_faults(hostos_module *m) {
  if (!m) return;
  Lock g(m->mu);
  m->faults.clear();
}

size_t hostos_module_log_size(hostos_module *m) {
  if (!m) return 0;
  Lock g(m->mu);
  return m->log.size();
}

int hostos_module_log_get(hostos_module *m, size_t i, hostos_module_access *out) {
  if (!m || !out) return EINVAL;
  Lock g(m->mu);
  return m->log.get(i, out) ? 0 : EINVAL;
}

void hostos_module_log_clear(hostos_module *m) {
  if (!m) return;
  Lock g(m->mu);
  m->log.clear();
  // The write counts go with the log, so hostos_module_writes_to counts from the last clear.
  m->writes.clear();
}

// Counts successful bus and direct writes of this one byte; pokes, loads and refused writes are
// not included.
size_t hostos_module_writes_to(hostos_module *m, uint8_t page, uint32_t offset) {
  if (!m || offset >= 2 * kPage) return 0;
  Lock g(m->mu);
  auto it = m->writes.find(key_of(Loc{offset >= kPage, page, offset}));
  return it == m->writes.end() ? 0 : it->second;
}

// ---- Fixture builder ----

namespace {

using hostos_module_core::put_be16;
using hostos_module_core::put_text;
using hostos_module_core::sum8;
namespace m8636 = xcvr::sff8636;

// The maker's own bytes that the qualified modules carry beside the published fields.
constexpr int kMakerDomFlag = 106;    // lower page
constexpr int kMakerExtValue = 255;   // upper page 00h
// Absolute byte numbers within the 256-byte view, as in the published map; the builder subtracts
// 128 to index into the page.
constexpr int kPage2Clei = 128, kPage2Vid = 148, kPage2Pid = 192;  // page 02h (user EEPROM)
constexpr int kFlatClei = 34, kFlatVid = 54, kFlatPid = 58;         // the same on a flat-memory module
using hostos_module_core::kCleiLen, hostos_module_core::kPidLen, hostos_module_core::kVidLen;
constexpr int kPage3CoolTime = 228, kPage3AdaptDelay = 229, kPage3Tec = 230;  // page 03h

}  // namespace

// Fills in a complete non-flat module, which a test can adjust before building. The strings are
// literals, so the descriptor owns no memory.
void hostos_sff8636_desc_default(hostos_sff8636_desc *d) {
  if (!d) return;
  *d = hostos_sff8636_desc{};
  d->identifier = 0x11;
  d->revision = 0x07;
  d->ext_identifier = 0xCC;  // power class 4, CDR in Tx and Rx
  d->connector = 0x07;       // LC
  d->eth_compliance = 0x80;  // extended compliance in byte 192
  d->length[0] = 10;
  d->dev_tech = 0x40;  // 1310 nm DFB, uncooled
  d->vendor_name = "ACME OPTICS";
  d->oui[0] = 0x00;
  d->oui[1] = 0x1B;
  d->oui[2] = 0x21;
  d->part_number = "AQ28-LR4-10";
  d->vendor_rev = "A1";
  // The field counts in steps of 0.05 nm, so 1310 nm is stored as 26200.
  d->wavelength = 1310 * 20;
  d->ext_compliance = 0x03;  // 100GBASE-LR4
  d->options[0] = 0x07;      // Tx EQ, Rx emphasis and amplitude programmable
  d->options[1] = 0xDE;
  d->options[2] = 0x1E;
  d->serial = "SN12345678";
  d->date_code = "260115  ";
  d->diag_type = 0x0C;
  d->enh_options = 0x10;
  d->temp = 0x1980;  // 25.5 C
  d->vcc = 33000;    // 3.3 V
  for (int i = 0; i < 4; ++i) {
    // Power is in units of 0.1 uW and bias in units of 2 uA: lane 0 receives 0.5 mW and is driven
    // at 40 mA. The lanes differ, so values read from the wrong lane can be told apart.
    d->rx_power[i] = uint16_t(5000 + 100 * i);
    d->tx_bias[i] = uint16_t(20000 + 10 * i);
    d->tx_power[i] = uint16_t(6000 + 100 * i);
  }
  d->dom_flag = 1;
  // Each set runs high alarm, low alarm, high warning, low warning. Temperatures are signed 1/256
  // degree steps, so -5 C becomes -1280, stored as 0xFB00.
  const uint16_t temp[4] = {uint16_t(75 << 8), uint16_t(-5 * 256), uint16_t(70 << 8), 0};
  const uint16_t vcc[4] = {36300, 29700, 34650, 31350};
  const uint16_t rxp[4] = {34673, 36, 27542, 91};
  const uint16_t bias[4] = {50000, 5000, 45000, 7500};
  const uint16_t txp[4] = {31623, 457, 25119, 1148};
  std::memcpy(d->th_temp, temp, sizeof temp);
  std::memcpy(d->th_vcc, vcc, sizeof vcc);
  std::memcpy(d->th_rx_power, rxp, sizeof rxp);
  std::memcpy(d->th_tx_bias, bias, sizeof bias);
  std::memcpy(d->th_tx_power, txp, sizeof txp);
}

// Run this again after editing bytes of upper page 00h in a built image, or the two checksums may
// no longer match.
void hostos_sff8636_fix_checksums(uint8_t image[HOSTOS_MODULE_IMAGE_SIZE]) {
  if (!image) return;
  image[m8636::kCcBase] = sum8(image + m8636::kCcBaseFirst, m8636::kCcBaseLen);
  image[m8636::kCcExt] = sum8(image + m8636::kCcExtFirst, m8636::kCcExtLen);
}

void hostos_sff8636_build(const hostos_sff8636_desc *d, uint8_t image[HOSTOS_MODULE_IMAGE_SIZE]) {
  if (!d || !image) return;
  std::memset(image, 0, HOSTOS_MODULE_IMAGE_SIZE);
  // Page p sits at 128 * (p + 1), the layout hostos_module_load expects, so page 2 starts at 384.
  // Page 1, at 256, is left zero.
  uint8_t *lo = image, *up0 = image + 128, *up2 = image + 384, *up3 = image + 512;
  lo[m8636::kIdentifier] = d->identifier;
  lo[m8636::kRevisionCompliance] = d->revision;
  lo[m8636::kStatus] = d->flat ? m8636::kStatusFlatMem : 0x00;
  put_be16(lo + m8636::kTemperature, d->temp);
  put_be16(lo + m8636::kSupplyVoltage, d->vcc);
  // Flat-memory modules (passive cables) have no channel monitors; the maker's id fields live there instead.
  for (int i = 0; i < 4 && !d->flat; ++i) {
    put_be16(lo + m8636::kRxPower + 2 * i, d->rx_power[i]);
    put_be16(lo + m8636::kTxBias + 2 * i, d->tx_bias[i]);
    put_be16(lo + m8636::kTxPower + 2 * i, d->tx_power[i]);
  }
  lo[kMakerDomFlag] = d->dom_flag;

  // Upper page 00h (the map's absolute byte numbers; up0 holds 128-255).
  auto U = [up0](int byte) -> uint8_t & { return up0[byte - m8636::kUpperFirst]; };
  U(m8636::kUpperIdentifier) = d->identifier;
  U(m8636::kExtIdentifier) = d->ext_identifier;
  U(m8636::kConnector) = d->connector;
  U(m8636::kSpecCompliance) = d->eth_compliance;
  U(m8636::kExtRateSelect) = d->ext_rate_compl;
  for (int i = 0; i < 5; ++i) U(m8636::kLengthSmf + i) = d->length[i];
  U(m8636::kDeviceTech) = d->dev_tech;
  put_text(&U(m8636::kVendorName), m8636::kVendorNameLen, d->vendor_name);
  for (int i = 0; i < 3; ++i) U(m8636::kVendorOui + i) = d->oui[i];
  put_text(&U(m8636::kVendorPn), m8636::kVendorPnLen, d->part_number);
  put_text(&U(m8636::kVendorRev), 2, d->vendor_rev);
  put_be16(&U(m8636::kWavelength), d->wavelength);
  U(m8636::kExtCompliance) = d->ext_compliance;
  for (int i = 0; i < 3; ++i) U(m8636::kOptions + i) = d->options[i];
  put_text(&U(m8636::kVendorSn), m8636::kVendorSnLen, d->serial);
  put_text(&U(m8636::kDateCode), m8636::kDateCodeLen, d->date_code);
  U(m8636::kDiagMonitoring) = d->diag_type;
  U(m8636::kEnhancedOptions) = d->enh_options;
  U(m8636::kVendorSpecific) = d->ext_trans_id;
  U(kMakerExtValue) = d->ext_value;
  // Must follow the page 00h fields, as the sums are taken over bytes written above. It stands
  // before the flat return so that both kinds of module get checksums.
  hostos_sff8636_fix_checksums(image);

  // On a flat module the id fields go into the lower page, and pages 02h and 03h stay zero; direct
  // accesses to those pages fail there anyway.
  if (d->flat) {
    if (d->clei) put_text(lo + kFlatClei, kCleiLen, d->clei);
    if (d->vid) put_text(lo + kFlatVid, kVidLen, d->vid);
    if (d->pid) put_text(lo + kFlatPid, kPidLen, d->pid);
    return;
  }
  // Upper page 02h: the maker's id fields.
  auto P = [](uint8_t *page, int byte) { return page + (byte - m8636::kUpperFirst); };
  // An id left null keeps the zero bytes from the initial fill.
  if (d->clei) put_text(P(up2, kPage2Clei), kCleiLen, d->clei);
  if (d->vid) put_text(P(up2, kPage2Vid), kVidLen, d->vid);
  if (d->pid) put_text(P(up2, kPage2Pid), kPidLen, d->pid);
  // Upper page 03h: thresholds and the maker's bring-up bytes.
  const uint16_t *th[5] = {d->th_temp, d->th_vcc, d->th_rx_power, d->th_tx_bias, d->th_tx_power};
  // Entry k is the place of th[k], so both arrays must keep the same order.
  const int base[5] = {m8636::kThTemperature, m8636::kThVcc, m8636::kThRxPower, m8636::kThTxBias,
                       m8636::kThTxPower};
  for (int k = 0; k < 5; ++k)
    for (int i = 0; i < m8636::kThWords; ++i) put_be16(P(up3, base[k]) + 2 * i, th[k][i]);
  *P(up3, kPage3CoolTime) = d->cool_time_s;
  *P(up3, kPage3AdaptDelay) = d->adp_delay;
  *P(up3, kPage3Tec) = d->tec ? 0x01 : 0x00;
}

}  // extern "C"
