// The QSFP library's own forms of the shared value-to-text helpers.
#include "qsfp_priv.h"
#include "xcvr/xcvr_helpers.h"
#include "xcvr_internal.h"

extern "C" {

// Double precision throughout.
void xcvr_pwr_uint16_to_dbm_string(uint32_t power, char *text, uint32_t size) {
  xcvr::pwr_dbm_string(power, text, size, false);
}

int32_t velkor_phy_qsfp_plug_eeprom_page_to_ascii(const uint8_t *image, uint32_t start, char *text, int32_t size,
                                                  uint32_t length) {
  return plug_eeprom_page_to_ascii(image, start, text, size, length);
}

}  // extern "C"
