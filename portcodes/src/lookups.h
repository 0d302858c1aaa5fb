// Per-board lookups of the catalogue (SFP ports, sub-ports, delays) for boards the system definitions do not
// describe.
#ifndef PORTCODES_SRC_LOOKUPS_H
#define PORTCODES_SRC_LOOKUPS_H

#include <cstdint>

#include "catalogue.h"

namespace portcodes::lookups {

bool sfp_port(uint32_t type, uint16_t port, uint16_t bay, uint8_t speed, bool breakout);
// Sub-port index of an SFP port, VELKOR_FWDLIB_NO_SUBPORT when there is none.
uint32_t subport(uint32_t type, uint16_t port, uint16_t bay, uint8_t speed, bool breakout);
int32_t delay_value(const catalogue::delay_cell &c, uint16_t bay, uint16_t port, uint32_t media);

}  // namespace portcodes::lookups

#endif
