// The configuration the punt-parser fuzz targets take from their first bytes, over reset stand-ins and a fresh
// library state. a: FTMH extensions (bits 0-2), UDH (3), a centralized platform (4), the NPU count (5-6), the DM
// software-timestamp flag (7); b: the terminator range's size and the alternative trap space's remapped id.
#pragma once

#include <cstdint>

#include "hostos/clock/clock.h"
#include "hostos/common/ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "hostos/sim/trap/trap_ctl.h"
#include "hostos/time/time_ctl.h"
#include "punthdr/punthdr.h"
#include "punthdr_internal.h"

namespace punthdr_fuzz {

// Everything up to the trap mapping; the caller maps its trap id, then calls finish().
inline void configure_parser(uint8_t a, uint8_t b, bool native) {
  hostos_ctl_reset_all();
  punthdr::reset_state();
  hostos_platform_set("native_mode", native ? "1" : "0");
  hostos_platform_set("centralized", (a & 0x10) ? "1" : "0");
  hostos_syspro_set("config_get_ftmh_lb_ext_hdr_enabled", a & 1);
  hostos_syspro_set("config_get_ftmh_stacking_hdr_enabled", (a >> 1) & 1);
  hostos_syspro_set("config_get_ftmh_dsp_ext_hdr_enabled", (a >> 2) & 1);
  hostos_syspro_set("config_get_udh_hdr_support", (a >> 3) & 1);
  hostos_syspro_set("helper_get_max_num_npus", (a >> 5) & 3);
  hostos_syspro_set("grid_get_inlif_res_pool_bank_20_min", 1000);
  hostos_syspro_set("grid_get_inlif_res_pool_bank_20_max", 1000 + b * 16u);
  hostos_syspro_set("grid_get_inlif_res_pool_bank_25_min", 3000);
  hostos_syspro_set("grid_get_inlif_res_pool_bank_25_max", 3999);
}

inline void finish(uint8_t a) {
  dnx_fwd_parse_init();
  G_oam_cfm_dm_sw_ts_punt = (a >> 7) & 1;
}

// The Jericho targets' third byte c: the node role (bits 0-1: line card, route processor with data path, neither),
// a set (bit 2) or stopped (bit 3) time of day, and the code the alternative space maps id b to (bits 6-7).
inline void configure_j1(uint8_t a, uint8_t b, uint8_t c) {
  configure_parser(a, b, false);
  hostos_clock_set_virtual(1);  // "now" reads the same in the parser and in the reference
  hostos_platform_set("lc", (c & 3) == 0 ? "1" : "0");
  hostos_platform_set("rp_dp", (c & 3) == 1 ? "1" : "0");
  hostos_trap_map(b, 1, (c & 0x80) ? 153 : (c & 0x40) ? 192 : 136);
  if (c & 0x04) hostos_ptp_set_tod(1000 + b, 0);
  if (c & 0x08) hostos_ptp_stop_tod();
  finish(a);
}

}  // namespace punthdr_fuzz
