// The shared library's exported names are a contract with the platform layer that loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "qsfp/qsfpdrv.h"

namespace qsfp_exports_test {

namespace {

// Owns the library handle for one test. Pointers looked up through it are to be used only while
// the object lives, since the destructor gives the handle back.
struct Lib {
  // RTLD_NOW resolves undefined functions at load, so a missing dependency fails here with a
  // dlerror text and not at some later call. RTLD_LOCAL keeps the names out of the lookups of
  // libraries loaded afterwards.
  Lib() : h(dlopen(QSFPDRV_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  ~Lib() {
    if (h) dlclose(h);
  }
  void *h;
};

TEST(QsfpExports, NamesThePlatformLayerLooksUp) {
  Lib lib;
  // Stops the test before a null handle reaches dlsym: on glibc null equals RTLD_DEFAULT, which
  // would search the whole process instead of this library.
  ASSERT_NE(lib.h, nullptr) << dlerror();
  const char *names[] = {
      "qsfp_fvt", "qsfp_dd_fvt", "qsfp_dd_coh_dsp_fvt", "qsfp_get_ctx", "qsfp_port_create", "qsfp_port_delete",
      "qsfp_check_and_lock_hdl", "qsfp_port_unlock", "qsfp_access", "qsfp_set_page", "qsfp_port_get_rate",
      "qsfp_port_read", "qsfp_port_write", "qsfp_port_rate", "qsfp_port_handle_event_irq", "qsfp_port_hw_thresholds",
      "qsfp_port_dom_info", "qsfp_port_admin_state", "qsfp_port_tx_disable", "qsfp_port_mode_config",
      "qsfp_get_module_type", "qsfp_is_active_copper_type", "qsfp_port_get_default_fec",
      "qsfp_port_get_default_autoneg", "qsfp_port_phy_reg_decode", "qsfp_port_lane_tx_enable",
      "qsfp_port_lane_rx_enable", "qsfp_port_lane_tx_cdr_enable", "qsfp_port_lane_rx_cdr_enable", "qsfp_port_type",
      "qsfp_modify_eq", "qsfp_modify_deemphasis", "qsfp_modify_amp", "qsfp_modify_si_values",
      "qsfp_port_set_sim_alarms", "qsfp_port_hw_status", "qsfp_port_hw_info", "qsfp_module_config_traffic",
      "qsfp_module_config_perf_mon", "qsfp_module_config_update", "qsfp_module_cdb_cmd_execute",
      "qsfp_module_get_debug_info", "qsfp_port_get_firmware_update_progress", "qsfp_timer_tree_handler",
      "qsfp_reg_access", "qsfp_port_read_reg", "qsfp_special_bit_bang_read", "qsfp_port_qsa_sfp_inserted",
      "is_qsfp_multirate", "qsfp_debug_copy_page_info", "qsfp_port_save_threshold_data", "qsfp_port_save_hw_info",
      "qsfp_port_generic_pid", "trim_trailing_spaces", "qsfp_xcvr_check_compliance_base_chksum",
      "qsfp_xcvr_check_compliance_ext_chksum", "qsfp_xcvr_check_compliance",
      "velkor_phy_qsfp_plug_eeprom_page_to_ascii", "xcvr_oui_to_string", "xcvr_decode_uint8_to_string",
      "xcvr_id_signed_fixed_point16_to_float", "xcvr_id_unsigned_fixed_point16_to_float",
      "xcvr_id_signed_fixed_point16_to_string", "xcvr_id_unsigned_fixed_point16_to_string",
      "xcvr_curr_bias_uint16_to_string", "xcvr_voltage_to_string", "xcvr_id_power_to_string",
      "xcvr_pwr_uint16_to_dbm_string"};
  // dlsym takes the plain name, so a function that lost its C linkage would count as missing.
  // EXPECT lets one run report each absent name.
  for (const char *n : names) EXPECT_NE(dlsym(lib.h, n), nullptr) << n;
  // Only the SFP library carries these.
  for (const char *n : {"sfp_eeprom_page_to_ascii", "plug_eeprom_page_to_ascii", "xcvr_decode_uint16_to_string",
                        "xcvr_pwr_uint16_to_dbm_value", "sfp_convert_temp_to_envmon", "xcvr_hex_bytes_to_string"})
    EXPECT_EQ(dlsym(lib.h, n), nullptr) << n;
}

TEST(QsfpExports, DoublePrecisionDbmText) {
  Lib lib;
  ASSERT_NE(lib.h, nullptr) << dlerror();
  // dlsym gives an untyped pointer. The signature is written out by hand and nothing checks it
  // against the library, so a change of the function's parameters has to be repeated in this cast.
  auto fn = reinterpret_cast<void (*)(uint32_t, char *, uint32_t)>(dlsym(lib.h, "xcvr_pwr_uint16_to_dbm_string"));
  ASSERT_NE(fn, nullptr);
  const struct {
    // Power in units of 0.1 uW: 10000 is 1 mW or 0 dBm, 5000 is 0.5 mW or 10 * log10(0.5) =
    // -3.0103 dBm. A value of 1 is exactly -40 dBm and still gets the floor text, as 0 does; 2 is
    // the first one computed.
    uint32_t w;
    const char *t;
  } cases[] = {{0, " 0.000 mW (<-40.00 dBm)"}, {1, " 0.000 mW (<-40.00 dBm)"},
               {2, " 0.00020 mW (-36.98970 dBm)"}, {10000, " 1.00000 mW (0.00000 dBm)"},
               {5000, " 0.50000 mW (-3.01030 dBm)"}};
  for (const auto &c : cases) {
    // Emptied for each case, so a call that writes nothing cannot pass on the text of the case
    // before.
    char buf[64] = "";
    fn(c.w, buf, sizeof buf);
    EXPECT_STREQ(buf, c.t) << c.w;
  }
  // The table layout: 31 slots, in order.
  auto *fvt = static_cast<const qsfp_fvt_table *>(dlsym(lib.h, "qsfp_fvt"));
  ASSERT_NE(fvt, nullptr);
  EXPECT_EQ(sizeof(qsfp_fvt_table), 31 * sizeof(void *));
  EXPECT_NE(fvt->device_init, nullptr);
  EXPECT_NE(fvt->debug_info, nullptr);
  // A slot may be null, so whoever calls through the table has to test the slot first.
  EXPECT_EQ(fvt->reg_read_write, nullptr);
}

// The numbers come from the header compiled into this test, so no library is loaded. A field that
// is inserted, widened or moved shifts those behind it and shows up here.
TEST(QsfpExports, RecordLayouts) {
  EXPECT_EQ(sizeof(qsfp_port_hw_status_rec), 1624u);
  EXPECT_EQ(offsetof(qsfp_port_hw_status_rec, thresholds), 140u);
  EXPECT_EQ(offsetof(qsfp_port_hw_status_rec, module_kind), 796u);
  EXPECT_EQ(offsetof(qsfp_port_hw_status_rec, ext_flags_a), 896u);
  EXPECT_EQ(offsetof(qsfp_port_hw_status_rec, coh_value), 1168u);
  EXPECT_EQ(offsetof(qsfp_port_hw_status_rec, coh_marker), 1172u);
  EXPECT_EQ(offsetof(qsfp_port_hw_status_rec, inv_present), 1604u);
  EXPECT_EQ(offsetof(qsfp_port_hw_status_rec, inv_val1), 1608u);
  EXPECT_EQ(offsetof(qsfp_port_hw_status_rec, inv_val3), 1616u);
  EXPECT_EQ(sizeof(qsfp_port_hw_info_rec), 236u);
  EXPECT_EQ(offsetof(qsfp_port_hw_info_rec, qsfp_type), 60u);
  EXPECT_EQ(offsetof(qsfp_port_hw_info_rec, ext_value), 204u);
  EXPECT_EQ(offsetof(qsfp_port_hw_info_rec, cmis_val2), 212u);
  EXPECT_EQ(offsetof(qsfp_port_hw_info_rec, cmis_val3), 214u);
  EXPECT_EQ(sizeof(qsfp_hw_thresholds_rec), 80u);
}

}  // namespace

}  // namespace qsfp_exports_test
