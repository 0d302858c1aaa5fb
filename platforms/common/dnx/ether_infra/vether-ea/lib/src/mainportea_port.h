// The port routines the create, the delete and the property callback share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostos/ethea/ethea.h"
#include "portcodes/portcodes.h"

using cerrno = uint32_t;

// Removes the port's NPU object and, in 8-priority mode, its PFC watchdog.
void vee_dpa_port_delete(uint32_t ifh, uint8_t unit, uint16_t pp_port);
// Removes the port's PIDB record: 0, or the PIDB's code.
cerrno main_intf_pidb_delete(uint32_t ifh);
// The optics manager reported new properties of (unit, PP port): 0, or 2 when no interface is known for it.
int dpa_vee_port_properties_change_cb(uint8_t unit, uint16_t pp_port, velkor_fwdlib_port_props props);

// Settings values as the port object takes them.
inline uint32_t map_fec(uint32_t v) { return v == 1 ? 1 : v == 2 ? 2 : v == 3 ? 4 : 0; }
inline uint32_t map_fc(uint32_t v) { return v == 1 ? 2 : v == 2 ? 1 : v == 3 ? 4 : 0; }
inline uint32_t map_lb(uint32_t v) { return v == 1 ? 1 : v == 2 ? 4 : 0; }

// What the vether server hears of a changed interface: its settings before and after and what changed.
struct vee_modify_rec {
  uint32_t ifh;
  uint8_t reserved4[28];
  uint8_t ilkn_channel;
  uint8_t reserved33[7];
  eth_intf_ea_plat_port_cfg_type new_settings;
  eth_intf_ea_plat_port_cfg_type old_settings;
  uint64_t change_flags;
  uint8_t reserved272[8];
};
static_assert(sizeof(vee_modify_rec) == 280 && offsetof(vee_modify_rec, ilkn_channel) == 32 &&
                  offsetof(vee_modify_rec, new_settings) == 40 && offsetof(vee_modify_rec, old_settings) == 152 &&
                  offsetof(vee_modify_rec, change_flags) == 264,
              "vether modify record");
