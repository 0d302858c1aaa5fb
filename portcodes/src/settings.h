// The library's platform settings and platform data-file tables, each read once and kept for the life of the
// process (a read that fails is tried again on the next use).
#ifndef PORTCODES_SRC_SETTINGS_H
#define PORTCODES_SRC_SETTINGS_H

#include <cstdint>
#include <vector>

namespace portcodes::settings {

int64_t nports();                 // "tarvo.eqo.kq.portmap.nports", default 54
uint64_t nnpuports();             // "tarvo.eqo.kq.portmap.nnpuports", default 0
int64_t nsfpports();              // "tarvo.eqo.kq.portmap.nsfpports", default 0
int64_t lanes_per_quad();         // "tarvo.eqo.kq.portmap.lanes_per_quad", default 8
int64_t max_sysports_per_unit();  // default 144
int64_t max_num_lcs_per_lcc();    // default 1
int64_t max_units_per_slot();     // default 1
bool multichassis();              // "tarvo.eqo.kq.multichassis" equals "1"
bool extended_nif_enabled();      // default false
bool cfm_dm_sw_ts_reqd();         // "tarvo.eqo.kq.platform.cfm_dm_sw_ts_reqd", default false

// The platform data file and its tables.
inline constexpr const char *data_file = "/pkg/data/platform/prm_np_map.cfg";
inline constexpr uint32_t nif_to_core_cols = 18;
// Largest table the library asks for; a larger count from the settings is refused.
inline constexpr int64_t max_table_rows = 4096;

enum class table_answer { value, unavailable, out_of_range };
// Entry `port` of "tarvo.eqo.kq.portmap.sfp_port_subport" (nsfpports rows of one value).
table_answer sfp_port_subport(uint32_t port, uint32_t *value);
// Entry (unit, nif) of "tarvo.eqo.kq.portmap.nif_to_core_unit" (max_units_per_slot rows of 18 values).
table_answer nif_to_core_unit(uint32_t unit, uint32_t nif, uint32_t *value);

// Forgets every cached value (tests only).
void reset_for_tests();

}  // namespace portcodes::settings

#endif
