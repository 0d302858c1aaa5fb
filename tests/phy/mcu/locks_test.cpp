// Every locking operation of the EEPROM, the MCU views and the capture run, with its n-th lock call failing for
// each n: a failed lock is never followed by an unlock, so no level is left held and no unlock goes unmatched.
#include <stdio.h>

#include <string>
#include <vector>

#include "vega_test.h"

namespace {

// Lists the locking operations as named closures and hands the list, with a set-up closure, to
// vegatest::expect_no_unlock_after_failed_lock, which does the judging. The operations share a few
// buffers and one small EEPROM file, all made before the list. No closure asserts on a result,
// since a call whose lock fails may well return an error; only the pairing of locks and unlocks
// counts here.
class McuLockFailure : public vegatest::VegaTest {};

TEST_F(McuLockFailure, NeverFollowedByAnUnlock) {
  const std::string path = root() + "/ee.txt";
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_EQ(hostos_retimer_eeprom_text_file(path.c_str(), bytes, sizeof bytes), 0);
  uint32_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint32_t a = 0, b = 0;
  char meta[252];
  // The closures taken with [&] refer to path, words, a, b and meta in this function's frame, so
  // the list must not outlive the test body.
  const std::vector<vegatest::LockOp> ops = {
      {"vega_spi_reset", [] { vega_spi_reset(0); }},
      {"vega_spi_read_init", [] { vega_spi_read_init(0, 0, 5); }},
      {"vega_spi_read_word", [&] { vega_spi_read_word(0, &a); }},
      {"vega_spi_read_data_block", [&] { vega_spi_read_data_block(0, 0, words, 4, 5); }},
      {"vega_spi_write_data_block", [&] { vega_spi_write_data_block(0, 0, words, 4, 5); }},
      {"vega_spi_eeprom_erase", [] { vega_spi_eeprom_erase(0); }},
      {"vega_mcu_download_eeprom_from_file", [&] { vega_mcu_download_eeprom_from_file(0, path.c_str()); }},
      {"vega_mcu_eeprom_verify_with_checksum", [&] { vega_mcu_eeprom_verify_with_checksum(0, 0, &a, &b); }},
      {"vega_mcu_eeprom_read_metadata", [&] { vega_mcu_eeprom_read_metadata(0, meta, sizeof meta); }},
      {"vega_mcu_eeprom_read_block", [] { vega_mcu_eeprom_read_block(0, 0, 0x20010000, 4); }},
      {"vega_mcu_eeprom_write_block", [] { vega_mcu_eeprom_write_block(0, 0x20010000, 0, 4); }},
      {"vega_mcu_eeprom_get", [&] { vega_mcu_eeprom_get(0, 0, words, 8); }},
      {"vega_mcu_eeprom_set", [&] { vega_mcu_eeprom_set(0, 0, words, 8); }},
      {"vega_mcu_status_query_ex", [] { vega_mcu_status_t st; vega_mcu_status_query_ex(0, 0, &st); }},
      {"vega_mcu_status_query_dump", [] { vega_mcu_status_query_dump(0); }},
      {"vega_mcu_pc_log_query", [&] { vega_mcu_pc_log_query(0, words, 4); }},
      {"vega_mcu_pc_log_query_dump", [] { vega_mcu_pc_log_query_dump(0, 4); }},
      {"vega_mcu_debug_log_query_dump", [] { vega_mcu_debug_log_query_dump(0); }},
      {"vega_mcu_debug_log_filter_get", [] { vega_mcu_debug_log_filter_get(0); }},
      {"vega_mcu_debug_log_filter_set", [] { vega_mcu_debug_log_filter_set(0, 1); }},
      {"vega_mcu_debug_log_channel_mask_get", [] { vega_mcu_debug_log_channel_mask_get(0); }},
      {"vega_mcu_debug_log_channel_mask_set", [] { vega_mcu_debug_log_channel_mask_set(0, 1); }},
      {"vega_diag_debug_mem_pre and _post",
       [] {
         // Post is given the stall and saved values that pre filled in, so it runs only after a
         // pre that returned 0. After a failed pre there is nothing to put back, and an
         // unconditional post could add the very unlock this test forbids.
         uint16_t stall = 0, saved = 0;
         if (vega_diag_debug_mem_pre(0, 1, 1, 1, 1, &stall, &saved) == 0) vega_diag_debug_mem_post(0, 1, 1, stall, saved);
       }},
  };
  // The runs fail on purpose again and again; with no callback their reports are not handed to the
  // fixture.
  ctx_.log_cb = nullptr;
  vegatest::expect_no_unlock_after_failed_lock(ops, [] {
    hostos_retimer_run_application(0, 20);
    hostos_retimer_debug_log_set(0, 0, 3, 100, "log", 3, 0, 0);
  });
}

}  // namespace
