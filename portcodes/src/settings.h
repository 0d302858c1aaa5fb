// The library's platform settings, each read once and kept for the life of the process.
#ifndef PORTCODES_SRC_SETTINGS_H
#define PORTCODES_SRC_SETTINGS_H

#include <cstdint>

namespace portcodes::settings {

int64_t nsfpports();              // "tarvo.eqo.kq.portmap.nsfpports", default 0
int64_t max_sysports_per_unit();  // default 144
int64_t max_num_lcs_per_lcc();    // default 1
int64_t max_units_per_slot();     // default 1
bool multichassis();              // "tarvo.eqo.kq.multichassis" equals "1"
bool extended_nif_enabled();      // default false

}  // namespace portcodes::settings

#endif
