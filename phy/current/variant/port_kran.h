// The current build's autonegotiation fill of a port (current/port_rules.cpp), shared by the bring-up and the
// running port's updates.
#pragma once

#include "glue/port.h"

namespace VEGA_NS {

// One side's autonegotiation and link-training rules from its side block. 0, or -1 for an unknown an_type
// (reported in the device log).
int za115050_interface_kran_rules_fill(zerud_phy_port *port, uint32_t die, uint8_t is_line,
                                       const zerud_phy_side_cfg *side, vega_kran_side_rules_t *kran,
                                       uint32_t data_rate);

// The ability entry of an_type 0..9 (the caller checks the range).
using AnEntry = vega_kran_an_capability_t vega_kran_an_rules_t::*;
AnEntry an_entry(uint32_t an_type);

}  // namespace VEGA_NS
