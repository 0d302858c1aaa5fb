// Every locking operation of the older build's mailbox and firmware start, with its n-th lock call failing for
// each n: a failed lock is never followed by an unlock, so no level is left held and no unlock goes unmatched.
#include <vector>

#include "vega/vega_v0.h"
#include "vega_test.h"

namespace {

class LockFailureV0 : public vegatest::VegaTest {};

TEST_F(LockFailureV0, NeverFollowedByAnUnlock) {
  uint32_t words[4] = {1, 2, 3, 4};
  uint32_t bins[160] = {};
  uint32_t addr = 0;
  uint16_t size = 0;
  const uint8_t map[8] = {1, 2, 3, 4, 5, 6, 7, 8};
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
  ctx_.log_cb = nullptr;
  vegatest::expect_no_unlock_after_failed_lock(ops, [] {
    hostos_retimer_run_application(0, 20);
    hostos_retimer_personality(0, HOSTOS_RETIMER_FW_OLDER);
    hostos_retimer_debug_log_set(0, 0, 3, 100, "log", 3, 0, 0);
  });
}

}  // namespace
