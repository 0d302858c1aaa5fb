// The LT status getters of both builds; each build's kran_status.cpp picks the lane they read.
#include "core/intf_arg.h"
#include "core/kran_regs.h"
#include "vega/vega_kran.h"

using namespace VEGA_NS;

extern "C" {

uint32_t vega_kran_get_lt_enable_status(uint32_t die, uint32_t lane, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, 0);
  return (kran_status_read(die, lane, intf, &SideRegs::lt_status) >> 15) & 1u;
}

uint32_t vega_kran_get_lt_status(uint32_t die, uint32_t lane, vega_intf_t intf) {
  VEGA_INTF_GUARD(intf, 0);
  return (kran_status_read(die, lane, intf, &SideRegs::lt_status) >> 13) & 3u;
}

}  // extern "C"
