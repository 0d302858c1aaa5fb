// The SFF-8472 decoders are exports of the shared library, and their record layouts are contracts.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>

#include "sfp/sfp_decode.h"

namespace decode_sff8472_exports_test {

namespace {

TEST(Sff8472DecoderExports, NamesAndLayouts) {
  // RTLD_NOW resolves undefined functions here, so a missing dependency fails the open with a
  // dlerror text.
  void *h = dlopen(SFPDRV_PATH, RTLD_NOW | RTLD_LOCAL);
  // Must stop the test: on glibc a null handle equals RTLD_DEFAULT, and the lookups below would
  // search the whole process instead.
  ASSERT_NE(h, nullptr) << dlerror();
  for (const char *name :
       {"sfp_xcvr_decode_sfp_id", "sfp_xcvr_decode_a0_no_ddm", "sfp_xcvr_decode_user_eeprom",
        "sfp_xcvr_decode_a2_02_eeprom", "sfp_xcvr_decode_sfp_status_str", "sfp_xcvr_decode_sfp_status",
        "sfp_xcvr_get_string", "sfp_get_ext_cal_temp", "sfp_get_ext_cal_dom", "sfp_get_ext_cal_rx_power",
        "sfp_id_diagMonType_ext_cal", "sfp_id_diagMonType_int_cal", "sfp_id_diagMonType_digital_mon",
        "sfp_id_diagMonType_analog_mon", "sfp_id_operationStatusControl_to_long_string",
        "sfp_drv_sfp_get_eeprom_str"})
    EXPECT_NE(dlsym(h, name), nullptr) << name;
  dlclose(h);
  // Sizes and offsets come from the header as compiled into this test; the loaded library is not
  // consulted.
  EXPECT_EQ(sizeof(sfp_port_hw_status_rec), 220u);
  EXPECT_EQ(sizeof(sfp_tunable_state), 18u);
  // Swapping two fields of equal size would leave sizeof at 18, so the offsets are pinned too.
  EXPECT_EQ(offsetof(sfp_tunable_state, first_freq_thz), 4u);
  EXPECT_EQ(offsetof(sfp_tunable_state, first_freq_ghz), 6u);
  EXPECT_EQ(offsetof(sfp_tunable_state, last_freq_thz), 8u);
  EXPECT_EQ(offsetof(sfp_tunable_state, last_freq_ghz), 10u);
  EXPECT_EQ(offsetof(sfp_tunable_state, channel), 16u);
}

}  // namespace

}  // namespace decode_sff8472_exports_test
