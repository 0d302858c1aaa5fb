// The library exports exactly these names: each is found with dlsym, and no other defined dynamic symbol exists.
#include <dlfcn.h>
#include <stdio.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

// Entries are the exact dynamic symbol names, functions and data objects alike, since dlsym and
// nm's output are both matched by spelling. A change to the library's exports needs the same
// change here: a new symbol without an entry fails the membership loop, and an entry whose symbol
// is gone fails the lookup or the final count.
const char *const exported[] = {
    "zerud_sdk_register_cb",
    "zerud_device_ctx",
    "vega_reg_get",
    "vega_reg_set",
    "za115050_generate_die",
    "g_vega_ingress_order",
    "g_vega_egress_order",
    "order",
    "vega_channel_info",
    "vega_intf_channel_rebase",
    "vega_channel_rebase_to_ingress",
    "vega_channel_swizzle",
    "vega_reg_channel_to_die",
    "vega_reg_channel_addr",
    "vega_reg_read",
    "vega_reg_write",
    "vega_reg_rmw",
    "vega_reg_channel_read",
    "vega_reg_channel_write",
    "vega_reg_channel_rmw",
    "vega_lock",
    "vega_unlock",
    "vega_set_callback_for_lock",
    "vega_set_callback_for_unlock",
    "vega_set_callback_for_rmw",
    "ZERUD_UDELAY",
    "ZERUD_MDELAY",
    "ZERUD_STRNCPY",
    "ZERUD_MEMSET",
    "ZERUD_ABS",
    "ZERUD_NTOHL",
    "zerud_checksum",
    "vega_dbg_translate_intf",
    "vega_dbg_translate_operational_mode",
    "vega_dbg_translate_operational_mode_compact",
    "vega_dbg_translate_dsp_mode",
    "vega_dbg_translate_lut_mode",
    "vega_dbg_translate_fec_mode",
    "vega_dbg_translate_fec_type",
    "vega_dbg_translate_signalling",
    "vega_dbg_translate_afe_trim",
    "vega_dbg_translate_hmux_mode",
    "vega_dbg_translate_hmux_position",
    "vega_dbg_translate_hmux_pattern",
    "vega_dbg_translate_hmux_fsm",
    "vega_dbg_translate_an_mode",
    "vega_dbg_translate_an_state",
    "vega_dbg_translate_lt_state",
    "vega_dbg_translate_tx_pmd_state",
    "vega_dbg_translate_rx_pmd_state",
    "vega_dbg_translate_ref_clk_mode",
    "vega_dbg_translate_tx_vddr",
    "vega_dbg_translate_los_ctrl",
    "vega_dbg_translate_tx_swing",
    "vega_dbg_translate_package_type",
    "vega_dbg_translate_fw_mode",
    "vega_dbg_translate_bootloader_status",
    "vega_mcu_pif_read",
    "vega_mcu_pif_write",
    "vega_ireg_read",
    "vega_ireg_write",
    "vega_ireg_rmw",
    "vega_mcu_fw_info_query",
    "vega_mcu_get_fw_lock_status",
    "vega_mcu_msg_id",
    "vega_mcu_get_buffer_address",
    "vega_mcu_memory_get",
    "vega_mcu_memory_set",
    "vega_mcu_flush_tx_mailbox",
    "vega_spi_reset",
    "vega_spi_read_init",
    "vega_spi_read_word",
    "vega_spi_poll_rx_fifo",
    "vega_spi_write_init",
    "vega_spi_eeprom_write_enable",
    "vega_spi_eeprom_write_data_init",
    "vega_spi_eeprom_write_data_fini",
    "vega_spi_eeprom_write_data_segment",
    "vega_spi_read_data_block",
    "vega_spi_write_data_block",
    "vega_spi_eeprom_erase",
    "vega_mcu_download_eeprom_from_file",
    "vega_mcu_eeprom_verify_with_checksum",
    "vega_mcu_eeprom_read_metadata",
    "vega_mcu_eeprom_read_block",
    "vega_mcu_eeprom_write_block",
    "vega_mcu_eeprom_get",
    "vega_mcu_eeprom_set",
    "vega_mcu_status_query_ex",
    "vega_mcu_status_query",
    "vega_mcu_status_dump",
    "vega_mcu_status_query_dump",
    "vega_mcu_pc_log_query",
    "vega_mcu_pc_log_query_dump",
    "vega_mcu_debug_log_query_dump",
    "vega_mcu_debug_log_filter_get",
    "vega_mcu_debug_log_filter_set",
    "vega_mcu_debug_log_channel_mask_get",
    "vega_mcu_debug_log_channel_mask_set",
    "vega_diag_debug_mem_pre",
    "vega_diag_debug_mem_capture",
    "vega_diag_debug_mem_poll_status",
    "vega_diag_debug_mem_read_start",
    "vega_diag_debug_mem_read_1x",
    "vega_diag_debug_mem_read_end",
    "vega_diag_debug_mem_post",
    "vega_hw_rev",
    "vega_package_get_type",
    "vega_package_get_num_dies",
    "vega_package_get_base_die",
    "vega_package_channel_min",
    "vega_package_channel_max",
    "vega_package_type_set_in_die",
    "vega_package_type_from_die",
    "vega_package_discover_type",
    "vega_package_query_efuse",
    "vega_version",
    "vega_version_firmware",
    "vega_version_eeprom",
    "vega_mcu_fw_mode_query",
    "vega_mcu_decode_bootver",
    "vega_bootloader_status_query",
    "vega_bootloader_status_query_dump",
    "vega_init_api_version",
    "vega_soft_reset",
    "vega_check_firmware_version",
    "vega_is_fw_running_ok",
    "vega_diags_register_dump",
    "vega_channel_rebase_for_fw",
    "vegaa_app_fw_image",
    "vegaa_app_fw_image_length",
    "zidov_app_fw_image",
    "zidov_app_fw_image_length",
    "vega_mcu_reset_into_mode",
    "vega_mcu_reset_into_application",
    "vega_mcu_reset_into_boot_from_eeprom",
    "vega_mcu_reset_into_boot_upgrade",
    "vega_mcu_block_application_mode",
    "vega_crc_iram_calculate",
    "vega_mcu_msg_iram_crc_request",
    "vega_crc_iram_query",
    "vega_crc_iram_verify_with_checksum",
    "vega_mcu_download_firmware",
    "vega_mcu_direct_download_image",
    "vega_mcu_direct_download_image_impl",
    "vega_mcu_direct_download_image_bcast",
    "vega_mcu_direct_download_image_bcast_inline",
    "vega_mcu_get_inline_firmware",
    "vega_mcu_get_inline_firmware_version",
    "vega_mcu_pif_write_bcast",
    "vega_mcu_verify_image",
    "vega_mcu_download_firmware_from_file",
    "vega_mcu_download_firmware_from_external_memory",
    "vega_diags_temperature_query",
    "vega_mcu_msg_vega_query_temperature",
    "vega_diags_sampled_temperature_query",
};

// Looks at the library in two ways, because neither is enough alone: dlsym proves that the loader
// can resolve each listed name but cannot enumerate the rest, while nm lists what the file itself
// defines.
TEST(Exports, EveryNameAndNothingElse) {
  // RTLD_NOW resolves undefined references during the load, so a missing dependency stops the test
  // here. RTLD_LOCAL keeps the library's names out of the scope used to resolve libraries loaded
  // later.
  void *lib = dlopen(VEGAPHY_PATH, RTLD_NOW | RTLD_LOCAL);
  // Must end the test: with glibc a null handle equals RTLD_DEFAULT, so the lookups below would
  // search the whole process instead of this library.
  ASSERT_NE(lib, nullptr) << dlerror();
  // A set, so a name listed twice counts once in the size comparison at the end.
  std::set<std::string> want;
  for (const char *name : exported) {
    want.insert(name);
    // EXPECT rather than ASSERT, so one run reports every missing name.
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  }
  dlclose(lib);

  // -D reads the dynamic symbol table, and --defined-only leaves out imports such as libc
  // functions, which would otherwise look like unlisted exports.
  const std::string cmd = std::string(NM_PATH) + " -D --defined-only " + VEGAPHY_PATH;
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[512];
  std::set<std::string> defined;
  while (fgets(line, sizeof line, p)) {
    // The sscanf widths are one less than each array, leaving room for the terminating null.
    char addr[64], kind[8], name[400];
    // A line such as "0000000000012340 T vega_lock" gives address, kind and name. Lines without
    // all three fields are skipped, as are kinds outside these letters, for example absolute
    // symbols (A).
    if (sscanf(line, "%63s %7s %399s", addr, kind, name) == 3 && std::string("TDBRWV").find(kind[0]) != std::string::npos)
      defined.insert(name);
  }
  // A non-zero status means nm could not be run or failed. Without this stop, an empty list would
  // pass the membership loop without checking anything and show only as a puzzling size mismatch.
  ASSERT_EQ(pclose(p), 0);
  // Symbols supplied by the toolchain, not by the library's sources. Which of them appear depends
  // on the linker, and erasing an absent one does nothing.
  for (const char *skip : {"_init", "_fini", "_edata", "_end", "__bss_start"}) defined.erase(skip);
  for (const std::string &name : defined) EXPECT_TRUE(want.count(name)) << "exported but not listed: " << name;
  // With every defined name already found in want, equal sizes make the two sets equal: for want
  // {a, b, c} and defined {a, b} the loop passes, but 2 != 3 fails here. This also catches a name
  // that dlsym found only in one of the library's dependencies, which it searches too.
  EXPECT_EQ(defined.size(), want.size());
}

}  // namespace
