// The AN and LT registers of one side's lane block, read by the shared requests and by each build's own status getters
// (current/kran_status.cpp, older/kran_status.cpp).
#pragma once

#include <stdint.h>

#include "core/internal.h"

namespace VEGA_NS {

// Registers of one side's lane block (line, host).
struct SideRegs {
  uint32_t an_status;
  uint32_t lt_status;
  uint32_t lt_state;
  uint32_t an_state;
  uint32_t rx_page;  // low word; middle +1, high +2
  uint32_t tx_page;
};
inline constexpr SideRegs line_regs{reg::line_an_status, reg::line_lt_status, reg::line_lt_state,
                                    reg::line_an_state,  reg::line_rx_page,   reg::line_tx_page};
inline constexpr SideRegs host_regs{reg::host_an_status, reg::host_lt_status, reg::host_lt_state,
                                    reg::host_an_state,  reg::host_rx_page,   reg::host_tx_page};

inline const SideRegs &regs_of(vega_intf_t intf) { return intf == VEGA_INTF_LRX ? line_regs : host_regs; }

// The status register `which` of the lane a status getter names by its second argument: the current build reads
// the AN master lane of the rules of interface `lane`, the older the channel `lane`'s own block (each build's
// kran_status.cpp).
uint16_t kran_status_read(uint32_t die, uint32_t lane, vega_intf_t intf, uint32_t SideRegs::*which);

}  // namespace VEGA_NS
