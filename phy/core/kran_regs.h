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
inline constexpr SideRegs line_regs{0x1e4a16, 0x1e4a4a, 0x1e4a4b, 0x1e2213, 0x1e4a0d, 0x1e220a};
inline constexpr SideRegs host_regs{0x1e9a16, 0x1e9a4a, 0x1e9a4b, 0x1e3a13, 0x1e9a0d, 0x1e3a0a};

inline const SideRegs &regs_of(vega_intf_t intf) { return intf == VEGA_INTF_LRX ? line_regs : host_regs; }

}  // namespace VEGA_NS
