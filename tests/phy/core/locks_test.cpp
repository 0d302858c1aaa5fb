// Every locking operation, with its n-th lock call failing for each n: a failed lock is never followed by an
// unlock, so no level is left held and no unlock goes unmatched (the fixture checks both after each case too).
#include <functional>
#include <string>
#include <vector>

#include "vega_test.h"

namespace {

class LockFailure : public vegatest::VegaTest {};

using Op = vegatest::LockOp;

TEST_F(LockFailure, NeverFollowedByAnUnlock) {
  uint32_t words[4] = {1, 2, 3, 4};
  uint32_t info[2];
  uint32_t addr = 0;
  uint16_t size = 0;
  char text[64];
  vega_bootloader_status_t st;
  const std::vector<Op> ops = {
      {"vega_reg_rmw", [] { vega_reg_rmw(0, vreg::iram_crc_lo, 1, 1); }},
      {"vega_reg_channel_rmw", [] { vega_reg_channel_rmw(0, 3, vreg::lrx_prbs_armed, 1, 1); }},
      {"vega_mcu_pif_read", [&] { vega_mcu_pif_read(0, 0x20000000, words, 4); }},
      {"vega_mcu_pif_write", [&] { vega_mcu_pif_write(0, 0x20000000, words, 4); }},
      {"vega_ireg_read", [] { vega_ireg_read(0, 3); }},
      {"vega_ireg_write", [] { vega_ireg_write(0, 3, 9); }},
      {"vega_ireg_rmw", [] { vega_ireg_rmw(0, 3, 0xff, 0x0f); }},
      {"vega_mcu_fw_info_query", [&] { vega_mcu_fw_info_query(0, info); }},
      {"vega_mcu_get_buffer_address", [&] { vega_mcu_get_buffer_address(0, 1, &addr, &size); }},
      {"vega_mcu_memory_get", [&] { vega_mcu_memory_get(0, 0x20000000, words, 4); }},
      {"vega_mcu_memory_set", [&] { vega_mcu_memory_set(0, 0x20000000, words, 4); }},
      {"vega_version_firmware", [&] { vega_version_firmware(0, text, sizeof text); }},
      {"vega_bootloader_status_query", [&] { vega_bootloader_status_query(0, &st); }},
      {"vega_bootloader_status_query_dump", [] { vega_bootloader_status_query_dump(0); }},
      {"vega_init_api_version", [] { vega_init_api_version(0); }},
      {"vega_soft_reset", [] { vega_soft_reset(0); }},
      {"vega_is_fw_running_ok", [] { vega_is_fw_running_ok(0); }},
      {"vega_diags_register_dump", [] { vega_diags_register_dump(0); }},
  };
  ctx_.log_cb = nullptr;  // the dump's 18,194 lines go nowhere
  vegatest::expect_no_unlock_after_failed_lock(ops, [] {});
}

}  // namespace
