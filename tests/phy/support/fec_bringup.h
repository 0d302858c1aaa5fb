// One interface brought up on the simulated die with a chosen FEC on both receive sides, the lanes up at once
// (lane timing 0): the common start of the FEC/PCS tests, the traffic probe, the fuzz target and the benchmark.
#pragma once

#include <stdio.h>

#include <string>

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

// The FEC status dump of interface 0 brought up on channel 0 with RS544 (bring_up_fec(0, 1, VEGA_FEC_TYPE_RS544)),
// both lanes aligned and no codewords counted yet.
inline constexpr const char *rs544_interface_fec_status =
    "Interface FEC Status (die=0, hrx_channel=0)\n"
    "==============================================================================================\n"
    "  Ch# | Dir     | HMUX   | Mode   | Align | Codewords | Corrected | Uncorrected | Idle Monitor\n"
    "  ----+---------+--------+--------+-------+-----------+-----------+-------------+-------------\n"
    "    0 |  Egress | Master |  RS544 |   yes |         0 |         0 |           0 |  off    0\n"
    "    0 | Ingress | Master |  RS544 |   yes |         0 |         0 |           0 |  off    0\n\n";

// A FEC/PCS lane register of die 0: lane n of the ingress block is channel n, of the egress block channel n + 8.
inline uint32_t fec_lane_reg(bool ingress, uint32_t lane, uint32_t base) {
  return vega_reg_channel_addr(0, ingress ? lane : lane + 8, base);
}

// Sets a lane register, or a 32-bit counter (low word at lo), by a plain poke or stuck (a stuck one keeps its value
// through the snapshot strobes the dumps make).
enum class LaneSet { poke, stick };
inline void set_fec_lane(LaneSet how, bool ingress, uint32_t lane, uint32_t base, uint16_t v) {
  const uint32_t a = fec_lane_reg(ingress, lane, base);
  if (how == LaneSet::stick) {
    hostos_retimer_stick(0, a, v);
  } else {
    hostos_retimer_poke(0, a, v);
  }
}
inline void set_fec_lane32(LaneSet how, bool ingress, uint32_t lane, uint32_t lo, uint32_t v) {
  set_fec_lane(how, ingress, lane, lo, static_cast<uint16_t>(v & 0xffff));
  set_fec_lane(how, ingress, lane, lo + 1, static_cast<uint16_t>(v >> 16));
}

// The PCS BIP counter table of die 0 when only egress lane `lane` counted bip (both builds print it alike).
inline std::string bip_table(int lane, const uint16_t bip[5]) {
  const std::string sep = "-----+------+------+------+------+------+------+------+------+------+-------\n";
  std::string text = "\nPCS BIP Counters (die=0)\n Ch# | Ingress                          | Egress\n"
                     "     | BIP0 | BIP1 | BIP2 | BIP3 | BIP4 | BIP0 | BIP1 | BIP2 | BIP3 | BIP4\n" +
                     sep;
  for (int c = 0; c < 8; ++c) {
    char cell[16];
    snprintf(cell, sizeof cell, " %3d ", c);
    text += cell;
    for (int i = 0; i < 5; ++i) text += "|    0 ";
    for (int i = 0; i < 5; ++i) {
      snprintf(cell, sizeof cell, "| %4u ", c == lane ? bip[i] : 0u);
      text += cell;
    }
    text += "\n";
  }
  return text + sep;
}

}  // namespace vegatest
