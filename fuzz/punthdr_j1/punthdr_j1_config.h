// The configuration both Jericho fuzz targets take from their first three bytes, over reset stand-ins and a fresh
// library state: FTMH extensions, UDH, a centralized platform, the NPU count, the DM software-timestamp flag, the
// node role, the time of day and where the alternative trap space maps its ids.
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

inline void configure_j1(uint8_t a, uint8_t b, uint8_t c) {
  hostos_ctl_reset_all();
  punthdr::reset_state();
  hostos_clock_set_virtual(1);  // "now" reads the same in the parser and in the reference
  hostos_platform_set("native_mode", "0");
  hostos_platform_set("centralized", (a & 0x10) ? "1" : "0");
  hostos_platform_set("lc", (c & 3) == 0 ? "1" : "0");
  hostos_platform_set("rp_dp", (c & 3) == 1 ? "1" : "0");
  hostos_syspro_set("config_get_ftmh_lb_ext_hdr_enabled", a & 1);
  hostos_syspro_set("config_get_ftmh_stacking_hdr_enabled", (a >> 1) & 1);
  hostos_syspro_set("config_get_ftmh_dsp_ext_hdr_enabled", (a >> 2) & 1);
  hostos_syspro_set("config_get_udh_hdr_support", (a >> 3) & 1);
  hostos_syspro_set("helper_get_max_num_npus", (a >> 5) & 3);
  hostos_syspro_set("grid_get_inlif_res_pool_bank_20_min", 1000);
  hostos_syspro_set("grid_get_inlif_res_pool_bank_20_max", 1000 + b * 16u);
  hostos_syspro_set("grid_get_inlif_res_pool_bank_25_min", 3000);
  hostos_syspro_set("grid_get_inlif_res_pool_bank_25_max", 3999);
  hostos_trap_map(b, 1, (c & 0x80) ? 153 : (c & 0x40) ? 192 : 136);
  if (c & 0x04) hostos_ptp_set_tod(1000 + b, 0);
  if (c & 0x08) hostos_ptp_stop_tod();
  dnx_fwd_parse_init();
  G_oam_cfm_dm_sw_ts_punt = (a >> 7) & 1;
}

}  // namespace punthdr_fuzz
