// One interface brought up on the simulated die with a chosen FEC on both receive sides, the lanes up at once
// (lane timing 0): the common start of the FEC/PCS tests, the traffic probe, the fuzz target and the benchmark.
#pragma once

#include "hostos/sim/retimer/retimer_ctl.h"
#include "vega/vega.h"

namespace vegatest {

// Channels of map on all four sides, interface hrx. The result of the bring-up.
inline int bring_up_fec(uint32_t hrx, uint8_t map, VEGA_FEC_TYPE type, VEGA_FEC_MODE mode = VEGA_FEC_MODE_DECODE,
                        vega_operational_mode op = VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER) {
  hostos_retimer_lane_timing(0, 0, 0, 0);
  vega_rules r;
  vega_interface_rules_set_default(0, op, &r);
  vega_interface_rules_set_channels(&r, map, map, map, map);
  r.lrx.fec.mode = r.hrx.fec.mode = mode;
  r.lrx.fec.type = r.hrx.fec.type = type;
  return vega_interface_enter_operational_state(0, hrx, &r);
}

}  // namespace vegatest
