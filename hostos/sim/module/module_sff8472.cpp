// SFF-8472 module memory simulator (see module_sff8472.h).
#include "hostos/sim/module/module_sff8472.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/sim/module/module_core.h"
#include "xcvr/sff8472_map.h"

namespace {

// Simulates an SFP's two register spaces, A0h and A2h, and its PHY, and builds matching memory
// images. Bus callbacks lock the module, work out the target, check arguments and injected faults,
// move the bytes and log the outcome, failures included. Peek, poke and the PHY get and set hooks
// reach the stored state directly, past faults and log. The builder works on plain caller buffers:
// fill a descriptor, build the two images, then load them into a module. After editing a built A0h
// image, its check codes must be recomputed.
constexpr uint8_t kTables = 4;  // A2h upper tables 0-3 behind the table select

}  // namespace

// All state of one module, guarded by mu. Helpers that take a module pointer without locking
// expect the caller to hold it, and the mutex is not recursive, so locked code must not call the
// public functions on the same module.
struct hostos_sfp_module {
  std::mutex mu;
  uint8_t a0[256]{};
  // A2h: the diagnostics half always in view, the tables behind the table select.
  hostos_module_core::paged_memory a2{xcvr::sff8472::kTableSelect};
  int direct_rd = 0, direct_wr = 0;
  hostos_module_core::clocked_bits sched;
  hostos_module_core::access_faults faults;
  hostos_module_core::access_log<hostos_sfp_access> log;

  // All four tables exist from the start, so page(t) is never null for t below kTables.
  hostos_sfp_module() {
    for (uint8_t t = 0; t < kTables; ++t) a2.page(t, true);
  }
  // PHY
  int phy_mode = 0;
  // Two banks of 32 registers; bit 0 of register 22 picks the bank.
  uint16_t phy[2][32]{};
  uint8_t phy_bytes[256]{};
  bool half_pending = false;  // mode 2: MSB seen, LSB next
  uint8_t half_msb = 0;
  // Mode 0 keeps one waiting high byte per register, so writes to different registers may
  // interleave.
  uint8_t pair_msb[32]{};
  // Completed 16-bit register writes, oldest first. Unlike the access log it has no cap and grows
  // until hostos_sfp_log_clear.
  std::vector<std::pair<uint8_t, uint16_t>> phy_writes;
};

namespace {

// One fault check covers the whole span, so a multi-byte access uses up at most one count of a
// fault. A length of 0 is treated as one byte.
int fault_of(hostos_sfp_module *m, int dir, int dev, uint32_t off, uint32_t len) {
  return m->faults.take(dir, [&](int fdev, uint32_t offset) {
    return (fdev == -1 || fdev == dev) && off <= offset && offset < off + (len ? len : 1);
  });
}

void log_add(hostos_sfp_module *m, const hostos_sfp_access &a) { m->log.add(a); }

// In direct mode pages 2-5 name tables 0-3; any other nonzero page follows the select byte. A
// select value of 4 or more gives 0xFF, a table that does not exist, so the upper half fails while
// the lower half still answers.
uint8_t table_for(hostos_sfp_module *m, uint8_t page, bool direct) {
  if (direct && page >= 2 && page <= 5) return static_cast<uint8_t>(page - 2);
  const uint8_t sel = m->a2.select();
  return sel < kTables ? sel : 0xFF;
}

// For A0h the table is ignored and off must be below 256, which callers check. For A2h the result
// is null when off is in the upper half and the table is missing.
uint8_t *byte_at(hostos_sfp_module *m, bool a2, uint8_t table, uint32_t off) {
  if (!a2) return &m->a0[off];
  return m->a2.cell(table, off);
}

uint8_t status_view(hostos_sfp_module *m, uint32_t off, uint8_t v) { return m->sched.view(off, v); }

// Shared by the normal and the bb read, which differ only in the log entry's flag. Rejected and
// faulted reads are logged too, with their code.
int do_read(hostos_sfp_module *m, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf, bool bb) {
  std::lock_guard<std::mutex> g(m->mu);
  bool a2 = page != 0;
  uint8_t dev = a2 ? HOSTOS_SFP_DEV_A2 : HOSTOS_SFP_DEV_A0;
  uint8_t table = a2 ? table_for(m, page, m->direct_rd) : 0;
  hostos_sfp_access a{HOSTOS_SFP_READ, dev, page, static_cast<uint8_t>(bb), table, offset, len, 0, 0};
  int rc = 0;
  if (!buf || len == 0 || uint32_t{offset} + len > 256) rc = 5;
  if (!rc) rc = fault_of(m, HOSTOS_SFP_READ, dev, offset, len);
  if (!rc)
    for (uint32_t i = 0; i < len; ++i) {
      // A missing table shows up only at byte 128. With select 7, a 16-byte read at 120 fills
      // eight bytes of buf and then fails with 5.
      uint8_t *b = byte_at(m, a2, table, offset + i);
      if (!b) {
        rc = 5;
        break;
      }
      // Scheduled bits are laid over the stored byte for A2h bytes 0-127 only; the stored byte
      // itself does not change.
      buf[i] = a2 && offset + i < 128 ? status_view(m, offset + i, *b) : *b;
    }
  a.rc = rc;
  if (!rc) a.first = buf[0];
  log_add(m, a);
  return rc;
}

}  // namespace

extern "C" {

hostos_sfp_module *hostos_sfp_new(void) { return new hostos_sfp_module(); }
void hostos_sfp_free(hostos_sfp_module *m) { delete m; }

// Tables 1-3 keep their contents, as do schedules, faults and PHY state. The select byte is part
// of the lower half, so it comes from the image.
void hostos_sfp_load(hostos_sfp_module *m, const uint8_t a0[256], const uint8_t a2[256]) {
  std::lock_guard<std::mutex> g(m->mu);
  memcpy(m->a0, a0, 256);
  memcpy(m->a2.lower(), a2, 128);
  memcpy(m->a2.page(0), a2 + 128, 128);
}

int hostos_sfp_set_table(hostos_sfp_module *m, uint8_t t, const uint8_t data[128]) {
  if (t >= kTables || !data) return 22;
  std::lock_guard<std::mutex> g(m->mu);
  memcpy(m->a2.page(t), data, 128);
  return 0;
}

void hostos_sfp_set_direct(hostos_sfp_module *m, int rd, int wr) {
  std::lock_guard<std::mutex> g(m->mu);
  m->direct_rd = rd;
  m->direct_wr = wr;
}

int hostos_sfp_cb_read(void *o, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf) {
  return do_read(static_cast<hostos_sfp_module *>(o), offset, page, len, buf, false);
}

int hostos_sfp_cb_bb_read(void *o, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf) {
  return do_read(static_cast<hostos_sfp_module *>(o), offset, page, len, buf, true);
}

int hostos_sfp_cb_write(void *o, uint8_t offset, uint8_t page, uint32_t len, const uint8_t *buf) {
  auto *m = static_cast<hostos_sfp_module *>(o);
  std::lock_guard<std::mutex> g(m->mu);
  bool a2 = page != 0;
  uint8_t dev = a2 ? HOSTOS_SFP_DEV_A2 : HOSTOS_SFP_DEV_A0;
  uint8_t table = a2 ? table_for(m, page, m->direct_wr) : 0;
  // The first byte is recorded up front, so even a refused write shows what was sent; a read
  // records it only on success.
  hostos_sfp_access a{HOSTOS_SFP_WRITE, dev, page, 0, table, offset, len, 0, buf && len ? buf[0] : uint8_t{0}};
  int rc = 0;
  if (!buf || len == 0 || uint32_t{offset} + len > 256) rc = 5;
  // A0h is read-only.
  if (!rc && !a2) rc = 13;
  // Writes to A0h have already been refused with 13 here, so they never use up a fault's skip or
  // count.
  if (!rc) rc = fault_of(m, HOSTOS_SFP_WRITE, dev, offset, len);
  if (!rc)
    for (uint32_t i = 0; i < len; ++i) {
      // The table was chosen before the loop, so a write that changes the select byte takes effect
      // from the next access on.
      uint8_t *b = byte_at(m, a2, table, offset + i);
      if (!b) {
        rc = 5;
        break;
      }
      *b = buf[i];
    }
  a.rc = rc;
  log_add(m, a);
  return rc;
}

namespace {
// Bank 0's copy of register 22 is the one that decides.
static uint8_t phy_page(hostos_sfp_module *m) { return m->phy[0][22] & 1; }
// Register 22 goes to both banks so that it reads the same whichever is selected. Registers from
// 32 up are dropped without a record, and the bus write still returns 0.
static void phy_store(hostos_sfp_module *m, uint8_t reg, uint16_t v) {
  if (reg >= 32) return;
  if (reg == 22)
    m->phy[0][22] = m->phy[1][22] = v;
  else
    m->phy[phy_page(m)][reg] = v;
  m->phy_writes.emplace_back(reg, v);
}
static uint16_t phy_load(hostos_sfp_module *m, uint8_t reg) { return reg < 32 ? m->phy[phy_page(m)][reg] : 0; }
}  // namespace

// dev is only logged; faults are matched against the PHY device whatever its value. In mode 1,
// registers below 0x80 return two bytes, so value needs room for both.
int hostos_sfp_cb_phy_read(void *o, uint8_t dev, uint8_t reg, uint8_t *value) {
  auto *m = static_cast<hostos_sfp_module *>(o);
  std::lock_guard<std::mutex> g(m->mu);
  hostos_sfp_access a{HOSTOS_SFP_READ, dev, 0, 0, 0, reg, m->phy_mode == 1 ? 2u : 1u, 0, 0};
  int rc = value ? fault_of(m, HOSTOS_SFP_READ, HOSTOS_SFP_DEV_PHY, reg, 1) : 22;
  if (!rc) {
    // Registers from 0x80 up are single bytes in every mode and leave the half-word state alone.
    if (reg >= 0x80) {
      value[0] = m->phy_bytes[reg];
    } else if (m->phy_mode == 1) {
      uint16_t v = phy_load(m, reg);
      value[0] = static_cast<uint8_t>(v >> 8);
      value[1] = static_cast<uint8_t>(v);
    } else if (m->phy_mode == 0) {
      // Mode 0 maps two byte addresses to each register, high byte first: address 5 is the low
      // byte of register 2.
      uint16_t v = phy_load(m, reg / 2);
      value[0] = reg % 2 ? static_cast<uint8_t>(v) : static_cast<uint8_t>(v >> 8);
    } else {
      uint16_t v = phy_load(m, reg);
      value[0] = m->half_pending ? static_cast<uint8_t>(v) : static_cast<uint8_t>(v >> 8);
      // Reads and writes share this one flag, so a read between the two halves of a write shifts
      // the pairing. A faulted access does not reach this line, so a retry gets the same half.
      m->half_pending = !m->half_pending;
    }
    a.first = value[0];
  }
  a.rc = rc;
  log_add(m, a);
  return rc;
}

// A 16-bit register changes only when its low byte arrives, and that completed write is the one
// recorded in phy_writes.
int hostos_sfp_cb_phy_write(void *o, uint8_t dev, uint8_t reg, const uint8_t *value) {
  auto *m = static_cast<hostos_sfp_module *>(o);
  std::lock_guard<std::mutex> g(m->mu);
  hostos_sfp_access a{HOSTOS_SFP_WRITE, dev, 0, 0, 0, reg, m->phy_mode == 1 ? 2u : 1u, 0, value ? value[0] : uint8_t{0}};
  int rc = value ? fault_of(m, HOSTOS_SFP_WRITE, HOSTOS_SFP_DEV_PHY, reg, 1) : 22;
  if (!rc) {
    if (reg >= 0x80) {
      m->phy_bytes[reg] = value[0];
    } else if (m->phy_mode == 1) {
      phy_store(m, reg, static_cast<uint16_t>((value[0] << 8) | value[1]));
    } else if (m->phy_mode == 0) {
      // Writing 0x12 to address 4 and then 0x34 to address 5 stores 0x1234 in register 2. Until
      // the second write, reads show the old value. Addresses 64-127 give r of 32 or more and are
      // accepted without effect.
      uint8_t r = reg / 2;
      if (r < 32) {
        if (reg % 2 == 0)
          m->pair_msb[r] = value[0];
        else
          phy_store(m, r, static_cast<uint16_t>((m->pair_msb[r] << 8) | value[0]));
      }
    } else {
      if (!m->half_pending) {
        m->half_msb = value[0];
      } else {
        // The register comes from this second write; the one named with the high byte is not
        // remembered.
        phy_store(m, reg, static_cast<uint16_t>((m->half_msb << 8) | value[0]));
      }
      m->half_pending = !m->half_pending;
    }
  }
  a.rc = rc;
  log_add(m, a);
  return rc;
}

// Reads stored bytes without applying scheduled bits, the table select or faults, and without
// logging. Any dev other than A2 means A0h.
int hostos_sfp_peek(hostos_sfp_module *m, uint8_t dev, uint8_t table, uint32_t off, uint32_t len, uint8_t *out) {
  std::lock_guard<std::mutex> g(m->mu);
  // The table must be below 4 even for A0h; for A2h this check is what keeps byte_at from
  // returning null.
  if (!out || off + len > 256 || table >= 4) return 5;
  for (uint32_t i = 0; i < len; ++i) out[i] = *byte_at(m, dev == HOSTOS_SFP_DEV_A2, table, off + i);
  return 0;
}

// Can change A0h, which the bus cannot; the check codes are not updated.
int hostos_sfp_poke(hostos_sfp_module *m, uint8_t dev, uint8_t table, uint32_t off, uint32_t len, const uint8_t *in) {
  std::lock_guard<std::mutex> g(m->mu);
  if (!in || off + len > 256 || table >= 4) return 5;
  for (uint32_t i = 0; i < len; ++i) *byte_at(m, dev == HOSTOS_SFP_DEV_A2, table, off + i) = in[i];
  return 0;
}

uint8_t hostos_sfp_table_select(hostos_sfp_module *m) {
  std::lock_guard<std::mutex> g(m->mu);
  return m->a2.select();
}

void hostos_sfp_schedule_bits(hostos_sfp_module *m, uint32_t off, uint8_t mask, uint8_t before, uint8_t after,
                              uint64_t delay_ms) {
  std::lock_guard<std::mutex> g(m->mu);
  // Without replace, schedules for the same byte stack up and apply in the order made, so on
  // shared bits the latest one wins. Only offsets below 128 show up in reads.
  m->sched.schedule(off, mask, before, after, delay_ms, false);
}

int hostos_sfp_inject_fault(hostos_sfp_module *m, int dir, int dev, uint32_t off, int code, int skip, int count) {
  std::lock_guard<std::mutex> g(m->mu);
  return m->faults.inject(dir, dev, off, code, skip, count);
}

void hostos_sfp_clear_faults(hostos_sfp_module *m) {
  std::lock_guard<std::mutex> g(m->mu);
  m->faults.clear();
}

size_t hostos_sfp_log_size(hostos_sfp_module *m) {
  std::lock_guard<std::mutex> g(m->mu);
  return m->log.size();
}

// Index 0 is the oldest entry still held. Once the log is full, each new access shifts the indexes
// down by one.
int hostos_sfp_log_get(hostos_sfp_module *m, size_t i, hostos_sfp_access *out) {
  std::lock_guard<std::mutex> g(m->mu);
  return m->log.get(i, out) ? 0 : 22;
}

void hostos_sfp_log_clear(hostos_sfp_module *m) {
  std::lock_guard<std::mutex> g(m->mu);
  m->log.clear();
  m->phy_writes.clear();
}

void hostos_sfp_phy_mode(hostos_sfp_module *m, int mode) {
  std::lock_guard<std::mutex> g(m->mu);
  m->phy_mode = mode;
  // Drops a half-finished word so that the new mode starts on a high byte. The high bytes waiting
  // for mode 0 are kept.
  m->half_pending = false;
}

uint16_t hostos_sfp_phy_get(hostos_sfp_module *m, uint8_t page, uint8_t reg) {
  std::lock_guard<std::mutex> g(m->mu);
  return page < 2 && reg < 32 ? m->phy[page][reg] : 0;
}

// Writes one bank only and records nothing. To switch banks with this hook, set register 22 in
// page 0, since that copy is the one consulted.
void hostos_sfp_phy_set(hostos_sfp_module *m, uint8_t page, uint8_t reg, uint16_t v) {
  std::lock_guard<std::mutex> g(m->mu);
  if (page < 2 && reg < 32) m->phy[page][reg] = v;
}

// Copies at most max entries but returns the full count, so a call with max 0 gives the size
// needed. Either array may be null.
size_t hostos_sfp_phy_writes(hostos_sfp_module *m, uint8_t *regs, uint16_t *values, size_t max) {
  std::lock_guard<std::mutex> g(m->mu);
  size_t n = m->phy_writes.size() < max ? m->phy_writes.size() : max;
  for (size_t i = 0; i < n; ++i) {
    if (regs) regs[i] = m->phy_writes[i].first;
    if (values) values[i] = m->phy_writes[i].second;
  }
  return m->phy_writes.size();
}

// The bus stores bytes only from 0x80 up, so lower registers read 0 here.
uint8_t hostos_sfp_phy_byte(hostos_sfp_module *m, uint8_t reg) {
  std::lock_guard<std::mutex> g(m->mu);
  return m->phy_bytes[reg];
}

// ---- Builder ----
void hostos_sff8472_desc_default(hostos_sff8472_desc *d) {
  // Clearing first leaves every field not set below at zero, among them the multi-rate byte and
  // the vendor code.
  memset(d, 0, sizeof *d);
  d->identifier = 0x03;
  d->ext_identifier = 0x04;
  d->connector = 0x07;
  d->codes[3] = 0x01;  // byte 6: 1000BASE-SX
  d->encoding = 0x01;
  d->br_nominal = 0x0D;
  d->length[2] = 55;
  d->vendor_name = "OUTSIDE OPTICS";
  d->oui[0] = 0x00, d->oui[1] = 0x17, d->oui[2] = 0x6A;
  d->part_number = "OO-SX-85";
  d->revision = "A1";
  d->wavelength = 850;
  d->options[1] = 0x1A;
  d->serial = "SN00001";
  d->date_code = "26010100";
  d->diag_type = 0x68;  // DOM, internally calibrated, address change
  d->enh_options = 0xF0;
  d->pid = "TV-SFP-GE-SX";
  d->clei = "CLEI000001";
  d->vid = "V01";
}

namespace {
void s8472_put_text(uint8_t *dst, const char *s, size_t width) { hostos_module_core::put_text(dst, width, s); }
using hostos_module_core::put_be16;
namespace m8472 = xcvr::sff8472;

// The maker's own fields beside the published ones: a CRC-32 over the vendor bytes (least significant byte
// first), the multi-rate byte, and the identity in A0h (cables) or A2h table 0.
constexpr int kMakerCrcFirst = 96, kMakerCrcLen = 28, kMakerCrc = 124;
constexpr int kMakerMultiRate = 253;
// The last two are offsets into the 256-byte A2h image, where 128 is the first byte of table 0.
constexpr int kMakerPid = 192, kTableClei = 128, kTableVid = 148;
using hostos_module_core::kCleiLen, hostos_module_core::kPidLen, hostos_module_core::kVidLen;

// The usual reflected CRC-32: start from all ones, shift right bit by bit, invert at the end.
static uint32_t s8472_crc32(const uint8_t *d, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= d[i];
    // 0 - (c & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}
}  // namespace

// Run this after any change to a0. The CRC covers bytes 96-123 and is stored in 124-127, outside
// its own range.
void hostos_sff8472_fix_checks(uint8_t a0[256]) {
  a0[m8472::kCcBase] = hostos_module_core::sum8(a0 + m8472::kCcBaseFirst, m8472::kCcBaseLen);
  a0[m8472::kCcExt] = hostos_module_core::sum8(a0 + m8472::kCcExtFirst, m8472::kCcExtLen);
  uint32_t c = s8472_crc32(a0 + kMakerCrcFirst, kMakerCrcLen);
  // A CRC of 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) a0[kMakerCrc + i] = static_cast<uint8_t>(c >> (8 * i));
}

// Clears both images first, so bytes the descriptor does not cover are 0. Texts are padded with
// spaces or cut to their field width, without a terminator.
void hostos_sff8472_build(const hostos_sff8472_desc *d, uint8_t a0[256], uint8_t a2[256]) {
  memset(a0, 0, 256);
  memset(a2, 0, 256);
  a0[m8472::kIdentifier] = d->identifier;
  a0[m8472::kExtIdentifier] = d->ext_identifier;
  a0[m8472::kConnector] = d->connector;
  memcpy(a0 + m8472::kCompliance, d->codes, m8472::kComplianceLen);
  a0[m8472::kEncoding] = d->encoding;
  a0[m8472::kBrNominal] = d->br_nominal;
  memcpy(a0 + m8472::kLengthSmfKm, d->length, 5);
  a0[m8472::kLengthOm3] = d->om3;
  s8472_put_text(a0 + m8472::kVendorName, d->vendor_name, m8472::kVendorNameLen);
  a0[m8472::kExtCompliance] = d->ext_compliance;
  memcpy(a0 + m8472::kVendorOui, d->oui, 3);
  s8472_put_text(a0 + m8472::kVendorPn, d->part_number, m8472::kVendorPnLen);
  s8472_put_text(a0 + m8472::kVendorRev, d->revision, m8472::kVendorRevLen);
  put_be16(a0 + m8472::kWavelength, d->wavelength);
  a0[m8472::kFcSpeed2] = d->wl_fraction;
  a0[m8472::kOptions] = d->options[0];
  a0[m8472::kOptions + 1] = d->options[1];
  a0[m8472::kBrMax] = d->br_max;
  s8472_put_text(a0 + m8472::kVendorSn, d->serial, m8472::kVendorSnLen);
  s8472_put_text(a0 + m8472::kDateCode, d->date_code, m8472::kDateCodeLen);
  a0[m8472::kDiagMonitoring] = d->diag_type;
  a0[m8472::kEnhancedOptions] = d->enh_options;
  a0[m8472::kSff8472Compliance] = 0x08;  // revision 12.3
  a0[m8472::kVendorSpecific] = d->vendor_code[0];
  a0[m8472::kVendorSpecific + 1] = d->vendor_code[1];
  a0[kMakerMultiRate] = d->multi_rate;
  s8472_put_text(a0 + kMakerPid, d->pid, kPidLen);
  // Must come after the last A0h field is written, because the codes are taken over the finished
  // bytes.
  hostos_sff8472_fix_checks(a0);
  // A2h thresholds (high alarm, low alarm, high warning, low warning) and live values.
  const uint16_t th[5][4] = {{0x5500, 0xFB00, 0x5000, 0x0000},   // temp 85 / -5 / 80 / 0 C
                             {0x9088, 0x7148, 0x8CA0, 0x7530},   // vcc 3.7 / 2.9 / 3.6 / 3.0 V
                             {0x3A98, 0x0064, 0x3200, 0x00C8},   // bias
                             {0x1F07, 0x02C4, 0x18A6, 0x037B},   // tx power
                             {0x1F07, 0x0064, 0x18A6, 0x00C8}};  // rx power
  // The start of each threshold block, in the same order as the rows of th; the two must be kept
  // in step.
  const uint8_t th_at[5] = {m8472::kThTemperature, m8472::kThVcc, m8472::kThTxBias, m8472::kThTxPower,
                            m8472::kThRxPower};
  // Each block is four big-endian words. The vcc low alarm (q = 1, k = 1) lands at kThVcc + 2 as
  // 71 48, which is 29000 steps of 100 uV, or 2.9 V.
  for (int q = 0; q < 5; ++q)
    for (int k = 0; k < 4; ++k) put_be16(a2 + th_at[q] + 2 * k, th[q][k]);
  // Unit slopes: external calibration leaves the raw values as they are.
  for (uint8_t slope : {m8472::kCalTxBiasSlope, m8472::kCalTxPowerSlope, m8472::kCalTempSlope, m8472::kCalVccSlope})
    put_be16(a2 + slope, 0x0100);
  // The high byte is whole degrees and the low byte 1/256 degree: 0x19 is 25 and 0x80 is a half.
  put_be16(a2 + m8472::kTemperature, 0x1980);     // 25.5 C
  put_be16(a2 + m8472::kSupplyVoltage, 0x80E8);   // 3.3 V
  // 0x1770 is 6000 steps of 2 uA. The powers below count 0.1 uW, so 0x0FA0, or 4000, is 0.4 mW.
  put_be16(a2 + m8472::kTxBias, 0x1770);          // 12 mA
  put_be16(a2 + m8472::kTxPower, 0x0FA0);         // 0.4 mW
  put_be16(a2 + m8472::kRxPower, 0x0BB8);         // 0.3 mW
  // These three texts lie in the upper half of a2, which hostos_sfp_load copies into table 0.
  s8472_put_text(a2 + kTableClei, d->clei, kCleiLen);
  s8472_put_text(a2 + kTableVid, d->vid, kVidLen);
  s8472_put_text(a2 + kMakerPid, d->pid, kPidLen);
}

}  // extern "C"
