// The shared library's exported names and record layouts are a contract with the platform layer that loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>

#include "sfp/qsadrv.h"
#include "sfp/sfpdrv.h"

namespace sfp_exports_test {

namespace {

struct Lib {
  Lib() : h(dlopen(SFPDRV_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  ~Lib() {
    if (h) dlclose(h);
  }
  void *h;
};

TEST(SfpExports, NamesThePlatformLayerLooksUp) {
  Lib lib;
  ASSERT_NE(lib.h, nullptr) << dlerror();
  const char *names[] = {
      "sfp_get_ctx", "sfp_check_hdl", "sfp_port_create", "sfp_port_delete", "sfp_access",
      "sfp_special_bitbang_access", "sfp_port_read", "sfp_port_write", "sfp_get_pid", "sfp_port_kestrum_access",
      "sfp_port_rate", "sfp_port_handle_event_irq", "sfp_port_get_type", "sfp_port_type", "sfp_reg_access",
      "sfp_port_read_reg", "sfp_port_tx_enable", "sfp_port_tx_disable", "sfp_port_tx_cdr_enable",
      "sfp_port_rx_cdr_enable", "sfp_port_rx_output_ena_dis", "sfp_port_ctle_ena_dis",
      "sfp_port_configure_peaking_ctle", "sfp_port_high_power_class_ena_dis", "sfp_port_set_sfp_type",
      "sfp_modify_eq", "sfp_modify_deemphasis", "sfp_modify_amp", "sfp_port_admin_state", "sfp_port_set_phy_speed",
      "sfp_port_tsfp_wavechannel_set", "sfp_port_get_debug_info", "sfp_10G_copper_phy_configure",
      "sfp_xcvr_check_supported", "sfp_xcvr_get_name_from_type", "sfp_xcvr_get_name_from_xcvrCode",
      "sfp_get_base_xcvr_type_from_reg", "sfp_get_base_xcvr_type_frm_sub_xcvr_type", "sfp_get_optics_speed",
      "sfp_xcvr_get_code_id", "sfp_xcvr_get_50Ghz_kq_itu_chan", "sfp_xcvr_get_kq_itu_chan", "is_multi_rate_sfp",
      "sfp_xcvr_set_attribute_supported", "sfp_xcvr_get_attribute_supported", "sfp_xcvr_set_phy_access",
      "sfp_xcvr_supported_to_str", "sfp_xcvr_check_digital_monitoring", "sfp_xcvr_get_pid_supported",
      "sfp_xcvr_get_pn_supported", "sfp_xcvr_get_vendor_pn_supported", "sfp_xcvr_get_pid_ext_supported",
      "sfp_xcvr_pid_supported_to_str", "sfp_xcvr_get_pid_supported_data", "sfp_xcvr_get_pn_supported_data",
      "sfp_xcvr_get_vendor_pn_supported_data", "sfp_xcvr_get_pid_supported_count",
      "sfp_xcvr_get_pn_supported_count", "sfp_xcvr_get_vendor_pn_supported_count", "sfp_xcvr_set_pid_supported",
      "sfp_xcvr_set_pn_supported", "sfp_xcvr_set_vendor_pn_supported", "sfp_xcvr_check_a0_full_space_supported",
      "sfp_xcvr_check_a2_space_supported", "sfp_eeprom_space_supported_to_string", "sfp_xcvr_which_space_supported",
      "sfp_xcvr_which_space_supported2", "sfp_xcvr_adjust_eeprom", "sfp_xcvr_adjust_eeprom2",
      "sfp_xcvr_wavelength_setpoint_from_wl", "sfp_xcvr_wl_from_wavelength_setpoint", "sfp_xcvr_waveLength_to_wl",
      "sfp_xcvr_wl_from_wavelength_error", "sfp_xcvr_wavelengthTolerance_to_wl", "sfp_xcvr_wl_to_freq",
      "sfp_xcvr_freq_to_wl", "sfp_xcvr_kq_channel_2_freq", "sfp_xcvr_kq_channel_2_wavelength",
      "sfp_xcvr_kq_channel_2_optic_pm", "sfp_xcvr_get_chan_from_freq", "sfp_pid_supported_list",
      "sfp_pn_supported_list", "sfp_vendor_pn_supported_list", "kestrum_phy_access", "sfp_port_is_tarvo_qualified",
      "sfp_is_tarvo_copper_optics", "sfp_is_cable", "sfp_vendor_sn_match", "is_sfp_10g_dwdm_limiting_module",
      "kestrum_phy_rd", "kestrum_phy_wr", "kestrum_get_link_state_speed", "kestrum_get_an_capability",
      "kestrum_set_link_speed", "sfp_multi_rate_sel_oper_rate", "sfp_xcvr_check_compliance_base_chksum",
      "sfp_xcvr_check_compliance_ext_chksum", "sfp_xcvr_check_compliance_vendor_chksum", "sfp_xcvr_check_compliance",
      "sfp_port_hw_status", "sfp_port_hw_info", "sfp_port_dom_info", "sfp_xcvr_is_one_ge_sfp", "sfp_xcvr_lib_init",
      "sfp_xcvr_decode_sfp_status", "sfp_xcvr_decode_sfp_status_str", "sfp_xcvr_decode_sfp_id",
      "sfp_get_ext_cal_temp", "sfp_get_ext_cal_dom", "sfp_get_ext_cal_rx_power", "sfp_id_diagMonType_ext_cal",
      "sfp_id_diagMonType_int_cal", "sfp_id_diagMonType_digital_mon", "sfp_id_diagMonType_analog_mon",
      "qsa_get_ctx", "qsa_check_and_lock_hdl", "qsa_access", "qsa_is_sfp_instantiated", "qsa_is_sfp_inserted",
      "is_qsa_inserted", "qsa_port_tx_enable", "qsa_port_tx_disable", "qsa_port_tx_cdr_enable",
      "qsa_port_rx_cdr_enable", "qsa_port_handle_event_irq", "qsa_port_ctle_ena_dis",
      "qsa_port_high_power_class_ena_dis", "qsa_port_rx_output_ena_dis", "qsa_modify_eq", "qsa_modify_deemphasis",
      "qsa_modify_amp", "qsa_port_dom_info", "qsa_port_create", "qsa_port_delete", "qsa_port_read",
      "qsa_port_write", "qsa_port_read_reg", "qsa_port_rate", "qsa_port_is_tarvo_qualified", "qsa_port_get_type",
      "qsa_port_type", "qsa_port_admin_state", "qsa_port_detect_sfp_oir", "qsa_port_hw_status",
      "qsa_port_copy_hw_info", "qsa_port_hw_info", "qsa_port_get_state", "qsa_port_set_sfp_phy_speed",
      "qsa_xcvr_check_compliance", "xcvr_pwr_uint16_to_dbm_string"};
  for (const char *n : names) EXPECT_NE(dlsym(lib.h, n), nullptr) << n;
  // Private helpers stay private.
  EXPECT_EQ(dlsym(lib.h, "_ZN3sfp9type_tableEv"), nullptr);
}

TEST(SfpExports, RecordLayouts) {
  EXPECT_EQ(sizeof(sfp_port_hw_status_rec), 220u);
  EXPECT_EQ(sizeof(sfp_port_hw_info_rec), 164u);
  EXPECT_EQ(offsetof(sfp_port_hw_info_rec, vid), 22u);
  EXPECT_EQ(offsetof(sfp_port_hw_info_rec, pid), 27u);
  EXPECT_EQ(offsetof(sfp_port_hw_info_rec, clei), 46u);
  EXPECT_EQ(offsetof(sfp_port_hw_info_rec, xcvr_name), 64u);
  EXPECT_EQ(offsetof(sfp_port_hw_info_rec, vendor_sn), 122u);
  EXPECT_EQ(offsetof(sfp_port_hw_info_rec, date_code), 148u);
  EXPECT_EQ(offsetof(sfp_port_create_args, eeprom), 84u);
  EXPECT_EQ(offsetof(sfp_port_create_args, sonet_types), 616u);
  EXPECT_EQ(sizeof(sfp_supported_entry), 16u);
  EXPECT_EQ(offsetof(qsa_port_create_args, image), 64u);
  EXPECT_EQ(offsetof(qsa_hw_info_rec, type), 60u);
  EXPECT_EQ(offsetof(qsa_hw_info_rec, vendor_pn), 105u);
  EXPECT_EQ(offsetof(qsa_hw_info_rec, oui), 139u);
  EXPECT_EQ(offsetof(qsa_hw_info_rec, compliance), 160u);
  EXPECT_EQ(sizeof(xcvr_decoded_field), 259u);
}

}  // namespace

}  // namespace sfp_exports_test
