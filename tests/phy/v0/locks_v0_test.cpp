// Every locking operation of the older build's mailbox, firmware start, firmware download and EEPROM, with its n-th lock call failing for
// each n: a failed lock is never followed by an unlock, so no level is left held and no unlock goes unmatched.
#include <string>
#include <vector>

#include "vega/vega_v0.h"
#include "vega_test.h"

namespace {

// Checks that a refused die lock leaves lock and unlock calls paired. Each test builds a table of
// named lambdas, clears the log callback, then hands the table and a setup lambda to
// expect_no_unlock_after_failed_lock. The lambdas capture the test's locals by reference, so
// buffers keep their contents from one call to the next and must outlive the driver. Each lambda
// drops its operation's result, because only the lock pairing is judged here. The setup lambdas
// supply the firmware, staging memory or interface that the operations need to reach their later
// lock calls.
class LockFailureV0 : public vegatest::VegaTest {};

TEST_F(LockFailureV0, NeverFollowedByAnUnlock) {
  // The memory and firmware queries take this buffer for their result and the memory set sends it,
  // so 1 to 4 are only its starting contents.
  uint32_t words[4] = {1, 2, 3, 4};
  uint32_t bins[160] = {};
  uint32_t addr = 0;
  uint16_t size = 0;
  const uint8_t map[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Zeroed so that the update has defined contents to send even when the query ahead of it in the
  // table lost its lock and filled in nothing.
  vega_hmux_rules_t hmux{};
  const std::vector<vegatest::LockOp> ops = {
      {"vega_mcu_get_buffer_address", [&] { vega_mcu_get_buffer_address(0, 1, &addr, &size); }},
      {"vega_mcu_memory_get", [&] { vega_mcu_memory_get(0, 0x20001000, words, 4); }},
      {"vega_mcu_memory_set", [&] { vega_mcu_memory_set(0, 0x20001000, words, 4); }},
      {"vega_mcu_fw_info_query", [&] { vega_mcu_fw_info_query(0, words); }},
      {"vega_init_api_version", [] { vega_init_api_version(0); }},
      {"vega_mcu_block_application_mode", [] { vega_mcu_block_application_mode(0, 5); }},
      {"vega_mcu_msg_vega_init", [] { vega_mcu_msg_vega_init(0, 0xffffffffu); }},
      {"vega_mcu_dsp_get_histogram", [&] { vega_mcu_dsp_get_histogram(0, 1, 0, 0, bins); }},
      {"vega_mcu_msg_xbar_set", [&] { vega_mcu_msg_xbar_set(0, map, map); }},
      {"vega_interface_hmux_rules_query", [&] { vega_interface_hmux_rules_query(0, 1, &hmux); }},
      {"vega_interface_hmux_rules_update", [&] { vega_interface_hmux_rules_update(0, 1, &hmux); }},
      {"vega_interface_hmux_switch", [] { vega_interface_hmux_switch(0, 1, VEGA_HMUX_SWITCH_TO_SLAVE); }},
      {"vega_interface_hmux_pattern_select",
       [] { vega_interface_hmux_pattern_select(0, 1, VEGA_HMUX_PATTERN_LOCAL_FAULT); }},
      {"vega_interface_hmux_status_query_dump", [] { vega_interface_hmux_status_query_dump(0, 1); }},
      {"vega_interface_hmux_rules_query_dump", [] { vega_interface_hmux_rules_query_dump(0, 1); }},
      {"vega_mcu_status_query_dump", [] { vega_mcu_status_query_dump(0); }},
      {"vega_mcu_pc_log_query_dump", [] { vega_mcu_pc_log_query_dump(0, 3); }},
      {"vega_mcu_debug_log_query_dump", [] { vega_mcu_debug_log_query_dump(0); }},
  };
  // Operations that lose a lock may report it, and the driver provokes that over and over.
  // Clearing the field is enough; the context needs no second registration.
  ctx_.log_cb = nullptr;
  // These operations talk to the firmware through the mailbox, so the die needs a running
  // application that behaves like the older one. Without answers an operation could stop at its
  // first time-out, before its later lock calls. The log entry gives the debug log dump something
  // to fetch.
  vegatest::expect_no_unlock_after_failed_lock(ops, [] {
    hostos_retimer_run_application(0, 20);
    hostos_retimer_personality(0, HOSTOS_RETIMER_FW_OLDER);
    hostos_retimer_debug_log_set(0, 0, 3, 100, "log", 3, 0, 0);
  });
}

TEST_F(LockFailureV0, DownloadsAndEepromNeverFollowedByAnUnlock) {
  // Two blocks end to end, each an address, a word count and that many words: 1 and 2 for
  // 0x20000000, then 3 for 0x20000100. That is 4 + 3 = 7 words, the length repeated in the
  // reader's copy and in the calls below, so all of them change together.
  const uint32_t image[] = {0x20000000, 2, 1, 2, 0x20000100, 1, 3};
  uint32_t words[4] = {1, 2, 3, 4};
  uint32_t calc = 0, exp = 0;
  vegatest::ImageReader reader;
  reader.image.assign(image, image + 7);
  // The firmware text puts an @ address line ahead of its words, while the EEPROM text holds words
  // alone. Both paths stay in named strings because the lambdas take c_str() from them later.
  const std::string fw = write_file("fw.txt", "@5ff84000\n1\n2\n");
  const std::string ee = write_file("ee.txt", "1\n2\n3\n");
  const std::vector<vegatest::LockOp> ops = {
      {"vega_mcu_download_firmware", [] { vega_mcu_download_firmware(0, false); }},
      {"vega_mcu_direct_download_image_bcast_inline", [] { vega_mcu_direct_download_image_bcast_inline(0); }},
      {"vega_mcu_direct_download_image", [&] { vega_mcu_direct_download_image(0, image, 7, true); }},
      {"vega_mcu_pif_write_bcast", [&] { vega_mcu_pif_write_bcast(0, 0x20000000, words, 4); }},
      {"vega_mcu_verify_image", [&] { vega_mcu_verify_image(0, image, 7); }},
      {"vega_mcu_download_firmware_from_external_memory",
       [&] {
         // The same reader serves each run of this lambda, so its list of indexes is emptied first
         // and starts afresh with the download.
         reader.indexes.clear();
         vega_mcu_download_firmware_from_external_memory(0, vegatest::read_image_word, 7, true, &reader);
       }},
      {"vega_mcu_download_firmware_from_file", [&] { vega_mcu_download_firmware_from_file(0, fw.c_str(), true); }},
      {"vega_mcu_download_eeprom_from_file", [&] { vega_mcu_download_eeprom_from_file(0, ee.c_str()); }},
      {"vega_mcu_eeprom_verify_with_checksum", [&] { vega_mcu_eeprom_verify_with_checksum(0, 0, &calc, &exp); }},
      {"vega_mcu_eeprom_set", [&] { vega_mcu_eeprom_set(0, 0x100, words, 4); }},
      {"vega_mcu_eeprom_get", [&] { vega_mcu_eeprom_get(0, 0x100, words, 4); }},
      {"vega_mcu_eeprom_read_block", [] { vega_mcu_eeprom_read_block(0, 0, 0x5ffd0000, 4); }},
      {"vega_mcu_eeprom_write_block", [] { vega_mcu_eeprom_write_block(0, 0x5ffd0000, 0, 4); }},
  };
  ctx_.log_cb = nullptr;
  // The staging buffer sits at 0x5ffd0000, the address the two EEPROM block calls name, and its
  // 1024 bytes leave ample room for the 4 they ask for.
  vegatest::expect_no_unlock_after_failed_lock(ops, [] {
    hostos_retimer_run_application(0, 20);
    hostos_retimer_personality(0, HOSTOS_RETIMER_FW_OLDER);
    hostos_retimer_mbox_staging(0, 0x5ffd0000, 1024);
  });
}

}  // namespace

namespace {

// The rules, bring-up and FEC/PCS operations, with the device record's: each n-th lock call refused in turn, on
// a die with interface 0 up on channel 0 so the queries find rules.
TEST_F(LockFailureV0, RulesBringupAndFecNeverFollowedByAnUnlock) {
  // Left uninitialised because set_default fills it, which therefore has to come before
  // set_channels.
  vega_rules rules;
  vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &rules);
  vega_interface_rules_set_channels(&rules, 0x01, 0x01, 0x01, 0x01);
  // Interface 1 gets mask 0x02, channel 1, on all four sides. Interface 0 already holds channel 0
  // through mask 0x01, so the two do not compete for a channel.
  vega_rules second = rules;
  vega_interface_rules_set_channels(&second, 0x02, 0x02, 0x02, 0x02);
  vega_device_rules_v0 device;
  vega_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &device);
  // Set after the defaults, which would otherwise overwrite it.
  device.fw_dwld_timeout = 5;
  vega_lrx_qc_rule_t qc{};
  // The query is given no length, so the array itself must have room for all the states it writes.
  vega_interface_state_t states[8];
  // The entries that send the shared rules record stand ahead of the two queries that overwrite
  // it. Keep that order when adding an operation.
  const std::vector<vegatest::LockOp> ops = {
      {"vega_init", [&] { vega_init(0, &device); }},
      {"vega_enter_operational_state", [&] { vega_enter_operational_state(0, &device); }},
      {"vega_dbg_dump_rules", [&] { vega_dbg_dump_rules(0, &device); }},
      {"vega_rules_send", [&] { vega_rules_send(0, &rules); }},
      {"vega_lrx_qc_query", [&] { vega_lrx_qc_query(0, &qc); }},
      {"vega_interface_init", [&] { vega_interface_init(0, 0, &rules); }},
      {"vega_interface_enter_operational_state", [&] { vega_interface_enter_operational_state(0, 1, &second); }},
      {"vega_mcu_msg_vega_enter_operational_state", [&] { vega_mcu_msg_vega_enter_operational_state(0, 0, &rules); }},
      {"vega_mcu_msg_vega_query_rules", [&] { vega_mcu_msg_vega_query_rules(0, 0, &rules); }},
      {"vega_interface_rules_query", [&] { vega_interface_rules_query(0, 0, &rules); }},
      {"vega_interface_rules_query_dump", [] { vega_interface_rules_query_dump(0, 0); }},
      {"vega_interfaces_query", [&] { vega_interfaces_query(0, states); }},
      {"vega_interfaces_query_dump", [] { vega_interfaces_query_dump(0); }},
      {"vega_interface_wait_for_link_ready_with_mask",
       [] { vega_interface_wait_for_link_ready_with_mask(0, 0, 2000, 15); }},
      {"vega_interface_fpcs_clear_alignment_interrupts", [] { vega_interface_fpcs_clear_alignment_interrupts(0, 0); }},
      {"vega_interface_fpcs_check_for_loss_of_alignment",
       [] { vega_interface_fpcs_check_for_loss_of_alignment(0, 0); }},
      {"vega_fpcs_idle_monitor_error_count", [] { vega_fpcs_idle_monitor_error_count(0, 0, VEGA_INTF_HRX); }},
      {"vega_fpcs_fec_stats_query_dump", [] { vega_fpcs_fec_stats_query_dump(0); }},
      {"vega_fpcs_bip_counters_query_dump", [] { vega_fpcs_bip_counters_query_dump(0); }},
      {"vega_fpcs_idle_monitor_status_query_dump", [] { vega_fpcs_idle_monitor_status_query_dump(0); }},
      {"vega_interface_disable", [] { vega_interface_disable(0, 0); }},
  };
  ctx_.log_cb = nullptr;
  // Captures this for replace_die, a fixture member. A failed ASSERT_EQ leaves only this lambda,
  // which must return void for the macro to compile.
  vegatest::expect_no_unlock_after_failed_lock(ops, [this] {
    // Comes first: a new die has none of the state that earlier operations left, and it would also
    // discard any timing, rules or register values set before it.
    replace_die(true);
    hostos_retimer_lane_timing(0, 0, 0, 0);
    // A fresh record for each setup, because the table's queries write into the outer one.
    vega_rules up;
    vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &up);
    vega_interface_rules_set_channels(&up, 0x01, 0x01, 0x01, 0x01);
    ASSERT_EQ(vega_interface_enter_operational_state(0, 0, &up), 0);
    // Idle monitors on so the table reads their counts.
    hostos_retimer_poke(0, vega_reg_channel_addr(0, 0, vreg::fec_control), 0x1080);
    // Channel 8 is channel 0 plus 8, the same offset at which the KR status getters find the HRX
    // and LTX registers. Both pokes follow the bring-up so that its register writes cannot undo
    // them.
    hostos_retimer_poke(0, vega_reg_channel_addr(0, 8, vreg::fec_control), 0x1080);
  });
}

}  // namespace
