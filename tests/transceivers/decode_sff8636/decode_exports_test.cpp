// The decoders are exports of the shared library, and their record layouts are contracts.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>

#include "qsfp/qsfp8636_decode.h"

namespace decode_sff8636_exports_test {

namespace {

// Looks each name up as plain text with dlsym, so a decoder exported under a C++ mangled name
// counts as missing. RTLD_NOW makes the load itself fail on unresolved functions, and the ASSERT
// stops the test before a null handle is used.
TEST(Sff8636DecoderExports, NamesAndLayouts) {
  void *h = dlopen(QSFPDRV_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  for (const char *name :
       {"qsfp8636_xcvr_decode_qsfp8636_status", "qsfp8636_xcvr_decode_qsfp8636_id",
        "qsfp8636_xcvr_decode_qsfp8636_tarvo_info", "qsfp8636_xcvr_decode_qsfp8636_threshold",
        "qsfp28_xcvr_decode_qsfp28_status", "qsfp8636_xcvr_decode_qsfp8636_dom_lane_info",
        "get_xcvr_connector_type_str", "qsfp8636_identifier_str", "qsfp8636_id_bitRate_to_string",
        "qsfp8636_id_length_to_string", "qsfp8636_waveLength_to_string", "qsfp8636_date_code_to_string",
        "qsfp8636_id_temp_threshold_to_string", "qsfp_drv_qsfp8636_get_eeprom_str"})
    EXPECT_NE(dlsym(h, name), nullptr) << name;
  // The printers are the library's own.
  EXPECT_EQ(dlsym(h, "qsfp_drv_qsfp28_print_eeprom_str"), nullptr);
  EXPECT_EQ(dlsym(h, "qsfp_drv_qsfp8636_print_eeprom_str"), nullptr);
  dlclose(h);
  EXPECT_EQ(sizeof(xcvr_decoded_field), 259u);
  // One leading byte, then three blocks of 1288 bytes with no padding: 1 + 1288 = 1289, 1289 +
  // 1288 = 2577, 2577 + 1288 = 3865. A wider first member would shift all three offsets.
  EXPECT_EQ(sizeof(qsfp8636_dom_lane_text), 3865u);
  EXPECT_EQ(offsetof(qsfp8636_dom_lane_text, rx_power), 1u);
  EXPECT_EQ(offsetof(qsfp8636_dom_lane_text, tx_power), 1289u);
  EXPECT_EQ(offsetof(qsfp8636_dom_lane_text, bias), 2577u);
  EXPECT_EQ(sizeof(xcvr_show_text), 9008u);
  EXPECT_EQ(offsetof(xcvr_show_text, budget), 9000u);
}

}  // namespace

}  // namespace decode_sff8636_exports_test
