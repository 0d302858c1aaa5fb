// Shared internals of the chip layer: the per-build namespace, register addresses the core shares, the die lock
// guard and the firmware level.
#pragma once

#include <stdint.h>

#include "core/ops.h"
#include "vega/vega.h"

// The bring-ups' rules check, internal to the library (tests reach it through the white-box twin): 0 when the
// rules suit the chip: at 1.25 Gb/s revision B allows only BYPASS and PASSTHROUGH, others only BYPASS (two
// identity reads); any other rate passes untouched. -1 with a report otherwise.
extern "C" int vega_interface_check_rules(uint32_t die, const vega_rules *rules);

namespace VEGA_NS {

// Registers of the MCU the core reads in several places.
namespace reg {
inline constexpr uint32_t top_control = 0x80000;
inline constexpr uint32_t chip_id_lo = 0x80002;
inline constexpr uint32_t chip_id_hi = 0x80003;
inline constexpr uint32_t package = 0x1e0004;
inline constexpr uint32_t mcu_control = 0x1ee001;  // bit 0: MCU stalled
inline constexpr uint32_t pif_burst = 0x1ee006;    // bit 0 held during a window write burst
inline constexpr uint32_t mbox_status = 0x1ee00b;
inline constexpr uint32_t pif_ctrl_a = 0x1ee033;
inline constexpr uint32_t pif_ctrl_b = 0x1ee034;
inline constexpr uint32_t pif_addr_lo = 0x1ee035;
inline constexpr uint32_t pif_addr_hi = 0x1ee036;
inline constexpr uint32_t pif_wdata = 0x1ee037;
inline constexpr uint32_t pif_rdata = 0x1ee039;
inline constexpr uint32_t pif_status = 0x1ee03b;  // bit 15: busy
inline constexpr uint32_t fw_build = 0x1ee052;
inline constexpr uint32_t fw_major_minor = 0x1ee053;
inline constexpr uint32_t boot_status = 0x1ee054;
inline constexpr uint32_t api_build = 0x1ee05e;
inline constexpr uint32_t api_major_minor = 0x1ee05f;
inline constexpr uint32_t boot_version = 0x1ee060;
inline constexpr uint32_t fw_mode = 0x1ee061;
inline constexpr uint32_t loop_counter = 0x1ee064;
inline constexpr uint32_t fw_info_offset = 0x1ee065;
inline constexpr uint32_t fw_status = 0x1ee068;  // bit 0 lock, bit 1 exception, bits 11-15 level
inline constexpr uint32_t mbox_send = 0x1ee400;
inline constexpr uint32_t mbox_recv = 0x1ee800;
}  // namespace reg

// MCU mode words.
inline constexpr uint32_t mode_application = 0xACC0;
inline constexpr uint32_t mode_boot_upgrade = 0xBCDD;
inline constexpr uint32_t mode_boot_eeprom = 0xBCEE;

// The firmware info block sits at this base plus the offset register; the indirect-register array pointer 16
// bytes in.
inline constexpr uint32_t fw_info_base = 0x5ff80000;
inline constexpr uint32_t fw_info_array_ptr = 0x5ff80010;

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

// The firmware level, read afresh from the status word: bits 12-15 are level bits 0-3, bit 11 is level bit 4.
inline uint32_t fw_level_of(uint16_t status) { return ((status >> 12) & 0xfu) | ((status >> 7) & 0x10u); }
uint32_t fw_level(uint32_t die);

// Register dump list: ascending, non-overlapping inclusive ranges.
struct DumpRange {
  uint32_t first;
  uint32_t last;
};
extern const DumpRange dump_ranges[];
extern const uint32_t dump_range_count;

}  // namespace VEGA_NS

namespace VEGA_NS {
// MCU control bits and the registers of the mode resets, the download and the IRAM checksum.
namespace reg {
inline constexpr uint32_t mcu_run = 0x1ee000;      // bit 0 set before the stall is released
inline constexpr uint32_t mcu_scratch_a = 0x1ee004;  // 0x8000 while the IRAM erase strobe runs
inline constexpr uint32_t mcu_scratch_b = 0x1ee005;
inline constexpr uint32_t boot_config = 0x1ee062;
inline constexpr uint32_t iram_crc_hi = 0x1ee09a;
inline constexpr uint32_t iram_crc_lo = 0x80007;
inline constexpr uint32_t pc_lo = 0x1ee0a2;
inline constexpr uint32_t pc_hi = 0x1ee0a3;
}  // namespace reg
namespace mcu_bit {
inline constexpr uint32_t stall = 0x0001;
inline constexpr uint32_t ctl_bit1 = 0x0002;
inline constexpr uint32_t iram_erase = 0x0004;
inline constexpr uint32_t app_start = 0x1000;
inline constexpr uint32_t pc_sample = 0x2000;
}  // namespace mcu_bit
}  // namespace VEGA_NS
