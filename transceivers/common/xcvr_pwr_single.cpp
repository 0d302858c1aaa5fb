// The dBm text in the SFP library's single-precision form (the QSFP library defines its own).
#include "xcvr/xcvr_helpers.h"
#include "xcvr_internal.h"

extern "C" void xcvr_pwr_uint16_to_dbm_string(uint32_t power, char *text, uint32_t size) {
  xcvr::pwr_dbm_string(power, text, size, true);
}
