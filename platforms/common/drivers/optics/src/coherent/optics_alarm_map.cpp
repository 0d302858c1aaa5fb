// Alarm-to-fault mapping: one table of rows (fault index, field, bit or lane, conditions) walked in order on every
// poll; a fault is declared only when its row's activity differs from its stored flag.
#include <stddef.h>
#include <string.h>

#include <array>

#include "optics_coh_records.h"
#include "optics_coherent.h"
#include "optics_faults.h"

namespace {

// How a row reads its source.
enum Kind : uint8_t {
  kNonZero32,  // a 32-bit word is non-zero
  kNonZero8,   // a byte is non-zero
  kBit8,       // bit `bit` of a byte
  kBit32,      // bit `bit` of a 32-bit word
  kBit64,      // bit `bit` of a 64-bit word
};

// Conditions a row needs besides its source.
enum Cond : uint8_t {
  kP = 1,  // the port condition: no DSP layer, or the PTAH admin state is 1
  kT = 2,  // lane `lane` not masked
  kA = 4,  // some lane in use not masked
};

// Blocks evaluated as a whole only while their gate holds.
enum Block : uint8_t { kMain, kMonitor, kPresence, kCoherent };

struct Row {
  uint16_t index;
  uint16_t offset;
  uint8_t kind;
  uint8_t bit;
  uint8_t lane;
  uint8_t cond;
  uint8_t block;
};

constexpr size_t kRows = 253;
using Table = std::array<Row, kRows>;

#define HWSA_OFF(f) (uint16_t) offsetof(optics_hw_status_alarms, f)

// The 17 per-lane flag arrays, in the order of their fault indexes (5 + 8 * group + lane).
constexpr uint16_t kLaneArrays[] = {
    HWSA_OFF(rx_los),             HWSA_OFF(tx_los),             HWSA_OFF(tx_fault),
    HWSA_OFF(rx_lol),             HWSA_OFF(tx_lol),             HWSA_OFF(tx_power_high_alarm),
    HWSA_OFF(tx_power_low_alarm), HWSA_OFF(tx_power_high_warn), HWSA_OFF(tx_power_low_warn),
    HWSA_OFF(rx_power_high_alarm), HWSA_OFF(rx_power_low_alarm), HWSA_OFF(rx_power_high_warn),
    HWSA_OFF(rx_power_low_warn),  HWSA_OFF(tx_bias_high_alarm), HWSA_OFF(tx_bias_low_alarm),
    HWSA_OFF(tx_bias_high_warn),  HWSA_OFF(tx_bias_low_warn),
};

struct Bits {
  uint16_t index;
  uint8_t bit;
};
constexpr Bits kAuxBits[] = {{239, 0}, {242, 1}, {241, 2}, {240, 3}, {243, 4}, {244, 5}};
constexpr Bits kModuleBits[] = {{246, 15}, {247, 14}, {248, 0},  {249, 1},
                                {250, 10}, {251, 11}, {252, 12}, {253, 13}};
constexpr Bits kOptBits[] = {{254, 0}, {255, 11}, {256, 12}, {257, 13}, {258, 14}, {259, 15}};
constexpr Bits kNtwkBits[] = {{264, 0}, {267, 3}, {268, 4}, {269, 5}, {270, 6}, {271, 7}, {272, 8}, {273, 9}};

constexpr Table make_table() {
  Table t{};
  size_t n = 0;
  for (uint8_t g = 0; g < 17; ++g)
    for (uint8_t k = 0; k < OPTICS_HW_LANES; ++k)
      t[n++] = Row{(uint16_t)(5 + 8 * g + k), (uint16_t)(kLaneArrays[g] + 4 * k), kNonZero32, 0, k, kP | kT, kMain};
  // Temperature (145..148) before supply voltage (141..144).
  for (uint8_t i = 0; i < 4; ++i)
    t[n++] = Row{(uint16_t)(145 + i), (uint16_t)(HWSA_OFF(temp_high_alarm) + 4 * i), kNonZero32, 0, 0, kP | kA, kMain};
  for (uint8_t i = 0; i < 4; ++i)
    t[n++] = Row{(uint16_t)(141 + i), (uint16_t)(HWSA_OFF(vcc_high_alarm) + 4 * i), kNonZero32, 0, 0, kP | kA, kMain};
  // Monitor flags: four bits per quantity and lane; bits 24..31 and 56.. are module-wide.
  for (uint8_t b = 0; b < 48; ++b) {
    const bool module_wide = b >= 24 && b < 32;
    t[n++] = Row{(uint16_t)(149 + b), HWSA_OFF(vdm_flags), kBit64, b, (uint8_t)((b / 4) % 2),
                 (uint8_t)(module_wide ? kA : kT), kMonitor};
  }
  for (uint8_t b = 56; b < 64; ++b)
    t[n++] = Row{(uint16_t)(197 + b - 56), HWSA_OFF(vdm_flags), kBit64, b, 0, kA, kMonitor};
  for (uint8_t b = 0; b < 24; ++b)
    t[n++] = Row{(uint16_t)(205 + b), (uint16_t)(HWSA_OFF(vdm_flags) + 8), kBit64, b, 0, kA, kMonitor};
  t[n++] = Row{277, HWSA_OFF(aux_alarm_flag), kNonZero8, 0, 0, kP | kA, kPresence};
  for (const Bits &b : kAuxBits) t[n++] = Row{b.index, HWSA_OFF(aux_alarm_bits), kBit8, b.bit, 0, kP, kCoherent};
  for (const Bits &b : kModuleBits) t[n++] = Row{b.index, HWSA_OFF(module_alarms), kBit32, b.bit, 0, kP, kCoherent};
  for (const Bits &b : kOptBits) t[n++] = Row{b.index, HWSA_OFF(opt_alarms), kBit32, b.bit, 0, kP, kCoherent};
  for (const Bits &b : kNtwkBits) t[n++] = Row{b.index, HWSA_OFF(ntwk_alarms), kBit32, b.bit, 0, kP, kCoherent};
  if (n != kRows) throw "the mapping has 253 rows";
  return t;
}
constexpr Table kTable = make_table();

template <class T>
T read_at(const uint8_t *base, uint16_t offset) {
  T v;
  memcpy(&v, base + offset, sizeof v);
  return v;
}

bool source_holds(const Row &r, const uint8_t *base) {
  switch (r.kind) {
    case kNonZero32: return read_at<uint32_t>(base, r.offset) != 0;
    case kNonZero8: return base[r.offset] != 0;
    case kBit8: return (base[r.offset] >> r.bit) & 1u;
    case kBit32: return (read_at<uint32_t>(base, r.offset) >> r.bit) & 1u;
    default: return (read_at<uint64_t>(base, r.offset) >> r.bit) & 1u;
  }
}

struct Conditions {
  bool p;
  bool a;
  const uint32_t *lane_mask;
};

bool conditions_hold(const Row &r, const Conditions &c) {
  if ((r.cond & kP) && !c.p) return false;
  if ((r.cond & kT) && c.lane_mask[r.lane] != 0) return false;
  if ((r.cond & kA) && !c.a) return false;
  return true;
}

bool port_condition(const optics_ctx &port) {
  if (port.dsp_present == 0) return true;
  return port.coh_cfg != nullptr && port.coh_cfg->optics_ptah_admin_state == 1;
}

bool flag_is_set(const optics_ctx &port, uint32_t index) {
  return __atomic_load_n(&port.alarm_flags[index].declared, __ATOMIC_RELAXED) != 0;
}

// Declares the edge between `active` and the stored flag, if any: the declaration's result, or 0.
int edge(uint32_t card, uint32_t ctrl, uint32_t port, const optics_ctx &rec, uint32_t index, bool active) {
  const bool set = flag_is_set(rec, index);
  if (active == set) return 0;
  const int rc = optics_pfm_declare_fault(card, ctrl, index, active ? "RAISE" : "CLEAR", active ? 1 : 0,
                                          (uint16_t)port);
  if (rc != 0) OPTICS_TRACE_ERROR("Optics Driver Update PFM Alarm failedfor port %u with rc 0x%x\n", port, rc);
  return rc;
}

}  // namespace

extern "C" {

int optics_pfm_alarm_update(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, const optics_hw_status_alarms *rec,
                            optics_ctx *port_rec) {
  if (rec == nullptr || port_rec == nullptr || port_rec->alarm_flags == nullptr) return CERR_POSIX_EINVAL;
  const uint8_t *base = reinterpret_cast<const uint8_t *>(rec);
  // The lane count is the module's word: never look past the eight lanes.
  const uint32_t lanes = rec->lane_count > OPTICS_HW_LANES ? OPTICS_HW_LANES : rec->lane_count;
  Conditions c{port_condition(*port_rec), false, rec->lane_mask};
  for (uint32_t k = 0; k < lanes && !c.a; ++k) c.a = rec->lane_mask[k] == 0;
  const bool monitor = rec->vdm_valid != 0;
  const bool presence = OPTICS_STATE_IS_PRESENT(port_rec->state);

  int result = 0;
  for (const Row &r : kTable) {
    if ((r.block == kMonitor && !monitor) || (r.block == kPresence && !presence)) continue;
    const bool active = source_holds(r, base) && conditions_hold(r, c);
    const int rc = edge(card_idx, ctrl_idx, port, *port_rec, r.index, active);
    if (r.block != kCoherent) result |= rc;
  }
  optics_pfm_host_alarm_update(card_idx, ctrl_idx, port, rec, port_rec);
  return result;
}

void optics_pfm_host_alarm_update(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port,
                                  const optics_hw_status_alarms *rec, optics_ctx *port_rec) {
  if (rec == nullptr || port_rec == nullptr || port_rec->alarm_flags == nullptr ||
      port_rec->is_host_pm_supported == 0)
    return;
  static const char *const kCounterText[3] = {
      "Optics Driver host alarm updatefor port %u lane: %d fdd_counter: %ld\n",
      "Optics Driver host alarm updatefor port %u lane: %d fed_counter: %ld\n",
      "Optics Driver host alarm updatefor port %u lane: %d lf_counter: %ld\n",
  };
  const bool p = port_condition(*port_rec);
  optics_hw_status *hs = port_rec->hw_status;
  for (uint32_t k = 0; k < OPTICS_PCS_CLIENTS; ++k) {
    for (uint32_t b = 0; b < 3; ++b) {
      const uint32_t index = 278 + 24 * k + b;
      const bool bit = (rec->pcs_alarm_bmap[k] >> b) & 1u;
      if (bit && !flag_is_set(*port_rec, index) && hs != nullptr) {
        uint64_t *counter = b == 0 ? &hs->fdd_counter[k] : b == 1 ? &hs->fed_counter[k] : &hs->lf_counter[k];
        const uint64_t v = __atomic_add_fetch(counter, 1, __ATOMIC_RELAXED);
        OPTICS_TRACE(kCounterText[b], port, (int)k, (long)v);
      }
      edge(card_idx, ctrl_idx, port, *port_rec, index, p && bit);
    }
  }
}

}  // extern "C"
