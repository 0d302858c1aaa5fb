// Every locking operation of the MCU life cycle, with its n-th lock call failing for each n: a failed lock is
// never followed by an unlock, so no level is left held and no unlock goes unmatched.
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "vega_test.h"

namespace {

class FwLockFailure : public vegatest::VegaTest {};

using Op = vegatest::LockOp;

// Two records, each an address, a word count and that many words: words 1 and 2 at 0x20000000,
// then word 3 at 0x20000100. The headers count towards the image length, so it is (2 + 2) + (2 +
// 1) = 7, the length given to the calls below.
const uint32_t small_image[] = {0x20000000, 2, 1, 2, 0x20000100, 1, 3};

// Hands out the static array itself, so the caller has nothing to free and the pointer stays valid
// after the call.
int small_fetch(uint32_t, const uint32_t **image, uint32_t *count) {
  *image = small_image;
  *count = 7;
  return 0;
}

// Reading past the seventh word gives 0 instead of running off the array.
uint32_t small_reader(uint32_t index, void *) { return index < 7 ? small_image[index] : 0; }

// The lambdas drop the return codes, since with a lock failing on purpose it is the pairing of
// locks and unlocks that counts. Those capturing by reference use locals of this test, so the list
// has to run before the test returns.
TEST_F(FwLockFailure, NeverFollowedByAnUnlock) {
  // The same image as small_image in text form, closed before the sweep so that the loader finds
  // the complete text on disk.
  const std::string path = root() + "/fw.txt";
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("# small\n@20000000\n1\n2\n@20000100\n3\n", f);
  fclose(f);
  uint32_t expected = 0, calculated = 0;
  int32_t t = 0;
  const std::vector<Op> ops = {
      {"vega_mcu_reset_into_mode", [] { vega_mcu_reset_into_mode(0, 2, false); }},
      {"vega_mcu_reset_into_application", [] { vega_mcu_reset_into_application(0, false); }},
      {"vega_mcu_reset_into_boot_from_eeprom", [] { vega_mcu_reset_into_boot_from_eeprom(0, false); }},
      {"vega_mcu_reset_into_boot_upgrade", [] { vega_mcu_reset_into_boot_upgrade(0, false); }},
      {"vega_mcu_block_application_mode", [] { vega_mcu_block_application_mode(0, 0); }},
      {"vega_mcu_direct_download_image", [] { vega_mcu_direct_download_image(0, small_image, 7, true); }},
      {"vega_mcu_verify_image", [] { vega_mcu_verify_image(0, small_image, 7); }},
      {"vega_mcu_pif_write_bcast", [] { vega_mcu_pif_write_bcast(0, 0x20000000, small_image, 7); }},
      {"vega_mcu_direct_download_image_bcast", [] { vega_mcu_direct_download_image_bcast(0, small_fetch); }},
      {"vega_mcu_download_firmware_from_file", [&] { vega_mcu_download_firmware_from_file(0, path.c_str(), true); }},
      {"vega_mcu_download_firmware_from_external_memory",
       [] { vega_mcu_download_firmware_from_external_memory(0, small_reader, 7, true, nullptr); }},
      {"vega_mcu_download_firmware", [] { vega_mcu_download_firmware(0, false); }},
      {"vega_crc_iram_calculate", [] { vega_crc_iram_calculate(0, 0x5ffa0740, 228); }},
      {"vega_mcu_msg_iram_crc_request", [] { vega_mcu_msg_iram_crc_request(0, 0x5ffa0740, 228); }},
      {"vega_crc_iram_query", [] { vega_crc_iram_query(0); }},
      {"vega_crc_iram_verify_with_checksum", [&] { vega_crc_iram_verify_with_checksum(0, &expected, &calculated); }},
      {"vega_diags_temperature_query", [&] { vega_diags_temperature_query(0, &t); }},
      {"vega_mcu_msg_vega_query_temperature", [&] { vega_mcu_msg_vega_query_temperature(0, &t); }},
      {"vega_diags_sampled_temperature_query", [&] { vega_diags_sampled_temperature_query(0, &t); }},
  };
  ctx_.log_cb = nullptr;
  vegatest::expect_no_unlock_after_failed_lock(ops, [] {});
}

}  // namespace
