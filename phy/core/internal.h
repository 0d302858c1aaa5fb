// Shared internals of the chip layer: the per-build namespace, register addresses the core shares, the die lock
// guard and the firmware level.
#pragma once

#include <stdint.h>

#include "core/ops.h"
#include "vega/vega.h"
#include "vega_regmap.h"

// The bring-ups' rules check, internal to the library (tests reach it through the white-box twin): 0 when the
// rules suit the chip: at 1.25 Gb/s revision B allows only BYPASS and PASSTHROUGH, others only BYPASS (two
// identity reads); any other rate passes untouched. -1 with a report otherwise.
extern "C" int vega_interface_check_rules(uint32_t die, const vega_rules *rules);

namespace VEGA_NS {

// Registers and fields by their names in the one register catalogue (vega_registers.catalogue).
namespace reg {
using namespace ::vega_regmap::reg;
}  // namespace reg
namespace reg_field = ::vega_regmap::field;

// MCU mode words.
inline constexpr uint32_t mode_application = 0xACC0;
inline constexpr uint32_t mode_boot_upgrade = 0xBCDD;
inline constexpr uint32_t mode_boot_eeprom = 0xBCEE;

// The firmware info block sits at this base plus the offset register; the indirect-register array pointer 16
// bytes in.
inline constexpr uint32_t fw_info_base = 0x5ff80000;
inline constexpr uint32_t fw_info_array_ptr = 0x5ff80010;

// The 1.25 Gb/s data rate (kHz): its own alignment registers and rules.
inline constexpr uint32_t rate_1g25 = 1250000;

// Bit n of a register value.
inline bool bit(uint32_t v, uint32_t n) { return (v >> n) & 1u; }

// Takes the die lock (the failure is reported by vega_lock) and releases it once, only if it was taken: a failed
// lock is never followed by an unlock.
class DieLock {
 public:
  explicit DieLock(uint32_t die) : die_(die), held_(vega_lock(die) == 0) {}
  DieLock(const DieLock &) = delete;
  DieLock &operator=(const DieLock &) = delete;
  ~DieLock() { release(); }
  bool held() const { return held_; }
  // Takes the lock again after a release (a failure is reported). True when held.
  bool retake() {
    if (!held_) held_ = vega_lock(die_) == 0;
    return held_;
  }
  // 0, or the unlock hook's non-zero result (reported).
  int release() {
    if (!held_) return 0;
    held_ = false;
    return vega_unlock(die_);
  }

 private:
  uint32_t die_;
  bool held_;
};

// Runs work under the die lock: -1 when the lock fails, else work's result, or -1 when the release fails.
template <typename Work>
int with_die_lock(uint32_t die, Work work) {
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = work();
  if (lock.release()) rc = -1;
  return rc;
}

// The firmware level, read afresh from the status word: bits 12-15 are level bits 0-3, bit 11 is level bit 4.
inline uint32_t fw_level_of(uint16_t status) {
  return reg_field::fw_status::level_low.get(status) | uint32_t{reg_field::fw_status::level_bit4.get(status)} << 4;
}
uint32_t fw_level(uint32_t die);

// This build's register dump list from the catalogue: ascending, non-overlapping inclusive ranges.
using DumpRange = ::vega_regmap::DumpRange;
inline constexpr const DumpRange *dump_ranges =
    per_build<const DumpRange *>(::vega_regmap::dump::current, ::vega_regmap::dump::older);
inline constexpr uint32_t dump_range_count =
    per_build(::vega_regmap::dump::current_count, ::vega_regmap::dump::older_count);

}  // namespace VEGA_NS

namespace VEGA_NS {
// MCU control bits.
namespace mcu_bit {
inline constexpr uint32_t stall = reg_field::mcu_control::stall.mask();
inline constexpr uint32_t ctl_bit1 = reg_field::mcu_control::ctl_bit1.mask();
inline constexpr uint32_t iram_erase = reg_field::mcu_control::iram_erase.mask();
inline constexpr uint32_t app_start = reg_field::mcu_control::app_start.mask();
inline constexpr uint32_t pc_sample = reg_field::mcu_control::pc_sample.mask();
}  // namespace mcu_bit
}  // namespace VEGA_NS
