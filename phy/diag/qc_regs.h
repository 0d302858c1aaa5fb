// The QC rule's registers, the firmware levels that move its fields and the command steps of the update and query
// members, shared by the QC engine (diag/qc.cpp) and each build's QC and LOS rule members in its own folder.
#pragma once

#include <stdint.h>

#include "core/internal.h"
#include "vega/vega_qc.h"

namespace VEGA_NS {

inline constexpr uint32_t qc_control = reg::qc_control;
inline constexpr uint32_t qc_counts = reg::qc_counts;       // below level 9: the line SNR threshold
inline constexpr uint32_t host_snr_old = reg::iram_crc_hi;  // below level 9 only
inline constexpr uint32_t param_a = 3;              // indirect registers shared with the firmware
inline constexpr uint32_t param_b = 7;
inline constexpr uint32_t side_line = VEGA_INTF_LRX;
inline constexpr uint32_t level_counts = 9;
inline constexpr uint32_t level_shared_flags = 14;
inline constexpr uint32_t level_full_snr = 19;
inline constexpr uint32_t level_qc_cmd = 9;
inline constexpr uint32_t level_los = 11;

inline int send_command(uint32_t die, uint32_t target, uint32_t side, uint32_t command) {
  return vega_mcu_msg_send_rx_qc_commands(die, target, side, &command, 1);
}

// The update members: the plain write (locking itself), then the command from its level under the lock.
template <typename Write>
inline int update_then_command(uint32_t die, uint32_t target, uint32_t side, uint32_t level_from, uint32_t command,
                        Write write) {
  int rc = write();
  DieLock lock(die);
  if (!lock.held()) return -1;
  if (fw_level(die) >= level_from) rc |= send_command(die, target, side, command);
  if (lock.release()) return -1;
  return rc;
}

// The query members: the command from its level under the lock, then the plain read (locking itself).
template <typename Read>
inline int command_then_read(uint32_t die, uint32_t target, uint32_t side, uint32_t level_from, uint32_t command, Read read) {
  int rc = 0;
  {
    DieLock lock(die);
    if (!lock.held()) return -1;
    if (fw_level(die) >= level_from) rc = send_command(die, target, side, command);
    if (lock.release()) return -1;
  }
  return rc | read();
}

}  // namespace VEGA_NS
