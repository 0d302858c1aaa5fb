// The port routines the create, the delete and the property callback share.
#pragma once

#include <cstdint>

#include "portcodes/portcodes.h"

using cerrno = uint32_t;

// Removes the port's NPU object and, in 8-priority mode, its PFC watchdog.
void vee_dpa_port_delete(uint32_t ifh, uint8_t unit, uint16_t pp_port);
// Removes the port's PIDB record: 0, or the PIDB's code.
cerrno main_intf_pidb_delete(uint32_t ifh);
// The optics manager reported new properties of (unit, PP port): 0, or 2 when no interface is known for it.
int dpa_vee_port_properties_change_cb(uint8_t unit, uint16_t pp_port, velkor_fwdlib_port_props props);
