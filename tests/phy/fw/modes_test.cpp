// Mode resets, the wait for the application and the IRAM checksum, against the simulated MCU.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "vega_test.h"

namespace {

using vegatest::VegaTest;

using vegatest::kMcuControl;
using vegatest::kMcuMode;
constexpr uint32_t kBootConfig = vreg::boot_config;
constexpr uint32_t kBootStatus = vreg::boot_status;
constexpr uint64_t kMs = 1000000;

class ModesTest : public VegaTest {};

// One mode code with the register state its reset must leave. Starting from 0x4002, each row sets
// bit 15; mode 2 also clears bit 14 (0x8002) and mode 3 clears bit 1 (0xc000).
struct ResetCase {
  int mode;
  uint16_t boot_config;   // 0x1ee062 afterwards, from 0x4002
  bool app_start;         // bit 12 of 0x1ee001
  uint16_t mode_word;     // after the boot time
};

TEST_F(ModesTest, ResetSetsBootConfigurationStartBitAndRestoresScratchRegisters) {
  const ResetCase cases[] = {
      {1, 0xc002, true, 0},  // application from memory without a descriptor: never reaches 0xACC0
      {2, 0x8002, false, 0xBCDD},
      {3, 0xc000, false, 0xBCEE},
      {7, 0xc002, false, 0xBCEE},  // other codes: configuration as application, start bit as the boot modes
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    // Set anew for each row, because the previous reset changed the boot configuration; the
    // scratch values must come back after the reset.
    hostos_retimer_poke(0, kBootConfig, 0x4002);
    hostos_retimer_poke(0, vreg::mcu_scratch_a, 0x1234);
    hostos_retimer_poke(0, vreg::mcu_scratch_b, 0x5678);
    hostos_retimer_poke(0, vreg::boot_version, 0x1105);
    ASSERT_EQ(vega_mcu_reset_into_mode(0, c.mode, false), 0);
    EXPECT_EQ(hostos_retimer_peek(0, kBootConfig), c.boot_config);
    EXPECT_EQ((hostos_retimer_peek(0, kMcuControl) & 0x1000) != 0, c.app_start);
    EXPECT_EQ(hostos_retimer_peek(0, kMcuControl) & 0x7, 0);  // released, erase and bit 1 clear
    EXPECT_EQ(hostos_retimer_peek(0, vreg::mcu_run) & 1, 1);
    EXPECT_EQ(hostos_retimer_peek(0, vreg::mcu_scratch_a), 0x1234);
    EXPECT_EQ(hostos_retimer_peek(0, vreg::mcu_scratch_b), 0x5678);
    // The reset was told not to wait and the test has not moved the clock, so the mode word is
    // still 0; after 10 simulated milliseconds it holds the row's value.
    EXPECT_EQ(hostos_retimer_peek(0, kMcuMode), 0);
    hostos_clock_advance_ns(10 * kMs);
    EXPECT_EQ(vega_reg_read(0, kMcuMode), c.mode_word);
  }
}

// Reads 500 ms apart fall at 0, 500 and so on up to 4500 ms for the tenth. A boot taking 4500 ms
// is thus just seen and one of 4501 ms is missed, yet both cost 5000 ms, as a pause still follows
// the tenth read.
TEST_F(ModesTest, ResetWaitPollsTheModeWordTenTimes) {
  struct Case {
    uint32_t boot_ms;
    int rc;
    uint64_t waited_ms;
  };
  const Case cases[] = {
      {0, 0, 0},        // already non-zero at the first look: no 500 ms poll
      {4500, 0, 5000},  // non-zero at exactly the tenth read
      {4501, -1, 5000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.boot_ms);
    hostos_phyhost_ctl_reset();
    hostos_retimer_boot_time(0, c.boot_ms);
    const uint64_t t0 = hostos_clock_mono_ns();
    EXPECT_EQ(vega_mcu_reset_into_boot_upgrade(0, true), c.rc);
    EXPECT_EQ((hostos_clock_mono_ns() - t0) / kMs, c.waited_ms);
    EXPECT_EQ(log_count("Timed-out waiting for firmware to start, die = 0, fw_mode = 0"), c.rc ? 1u : 0u);
  }
}

TEST_F(ModesTest, BootUpgradeKeepsFiveWordsAndZeroesScratchRegisters) {
  const uint32_t addrs[] = {0x5ff84000, 0x5ffa0000, 0x5ffb0000, 0x5ffc0000, 0x5ffd0000};
  // A different value per address, 0x1000 to 0x1004, so that a word restored to the wrong place
  // shows up too.
  for (uint32_t i = 0; i < 5; ++i) {
    const uint32_t w = 0x1000 + i;
    hostos_retimer_mcu_write(0, addrs[i], &w, 1);
  }
  hostos_retimer_poke(0, vreg::mcu_scratch_a, 0x1234);
  hostos_retimer_poke(0, vreg::mcu_scratch_b, 0x5678);
  ASSERT_EQ(vega_mcu_reset_into_boot_upgrade(0, true), 0);
  EXPECT_EQ(vega_reg_read(0, kMcuMode), 0xBCDD);
  for (uint32_t i = 0; i < 5; ++i) {
    uint32_t w = 0;
    hostos_retimer_mcu_read(0, addrs[i], &w, 1);
    EXPECT_EQ(w, 0x1000 + i) << std::hex << addrs[i];
  }
  EXPECT_EQ(hostos_retimer_peek(0, vreg::mcu_scratch_a), 0);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::mcu_scratch_b), 0);

  // A plain mode-2 reset leaves the loader's words in place.
  ASSERT_EQ(vega_mcu_reset_into_mode(0, 2, true), 0);
  // This address held 0x1003 before the reset. Finding the loader's mark there shows that booting
  // overwrites the word, so its survival above comes from the upgrade call saving and restoring
  // it.
  uint32_t w = 0;
  hostos_retimer_mcu_read(0, addrs[3], &w, 1);
  EXPECT_EQ(w, HOSTOS_RETIMER_LOADER_MARK);
}

struct WaitCase {
  const char *name;
  uint16_t mode;
  uint16_t boot_status;
  int timeout;
  int rc;
  uint64_t mode_reads;
  const char *log;         // expected log text, or ""
  size_t progress_lines;   // "Firmware still in boot upgrade mode" lines
};

// The mode word is read once more than the timeout in milliseconds: timeout 5 gives 6 reads, and
// timeout 0 still gives one. In boot upgrade mode 1000 is cut to 250, hence 251 reads, with a
// progress line at passes 0, 10 and so on to 250, which makes 26. The two EEPROM rows differ in
// bit 15 of the boot status: without it the wait ends at the first read.
TEST_F(ModesTest, WaitForApplicationCountsPolls) {
  const WaitCase cases[] = {
      {"negative", 0xACC0, 0, -1, -1, 0, "timeout needs to be >= 0", 0},
      {"running at once", 0xACC0, 0, 0, 0, 1, "", 0},
      {"not running, timeout 0", 0, 0, 0, -1, 1, "timeout=0 (ms)", 0},
      {"not running, timeout 5", 0, 0, 5, -1, 6, "timeout=5 (ms)", 0},
      {"boot upgrade caps at 250", 0xBCDD, 0, 1000, -1, 251, "timeout=250 (ms)", 26},
      {"EEPROM retries exhausted", 0xBCEE, 0x0130, 2000, -1, 1, "Too many retry attempts booting from EEPROM", 0},
      {"EEPROM boot complete keeps waiting", 0xBCEE, 0x8130, 3, -1, 4, "timeout=3 (ms)", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    hostos_phyhost_ctl_reset();
    // Capture starts over for each row; otherwise the 26 lines of the boot upgrade row would be
    // counted in the EEPROM rows, which expect none.
    capture_stream();
    hostos_retimer_poke(0, kMcuMode, c.mode);
    hostos_retimer_poke(0, kBootStatus, c.boot_status);
    const uint64_t before = hostos_retimer_addr_count(0, kMcuMode, 0);
    EXPECT_EQ(vega_mcu_block_application_mode(0, c.timeout), c.rc);
    EXPECT_EQ(hostos_retimer_addr_count(0, kMcuMode, 0) - before, c.mode_reads);
    if (*c.log) {
      EXPECT_EQ(log_count(c.log), 1u);
    }
    const std::string out = stream_text();
    size_t lines = 0;
    for (size_t p = out.find("Firmware still in boot upgrade mode"); p != std::string::npos;
         p = out.find("Firmware still in boot upgrade mode", p + 1))
      ++lines;
    EXPECT_EQ(lines, c.progress_lines);
    if (c.progress_lines) {
      EXPECT_NE(out.find("  0: Firmware still in boot upgrade mode on die 0."), std::string::npos);
      EXPECT_NE(out.find("250: Firmware still in boot upgrade mode"), std::string::npos);
    }
    // Bit 13 is expected after every accepted timeout, whether or not the application runs. A
    // negative timeout is turned down before the mode word is read.
    if (c.timeout >= 0) {
      EXPECT_TRUE(hostos_retimer_peek(0, kMcuControl) & 0x2000);
    }
  }
}

TEST_F(ModesTest, ProgressLineShowsTheProgramCounterSamples) {
  capture_stream();
  const uint32_t samples[] = {0x12345678, 0x9abcdef0};
  hostos_retimer_pc_samples(0, samples, 2);
  hostos_retimer_poke(0, kMcuMode, 0xBCDD);
  // Timeout 0 makes a single pass, so the line carries the first sample, printed as two halves
  // joined by an underscore.
  EXPECT_EQ(vega_mcu_block_application_mode(0, 0), -1);
  EXPECT_NE(stream_text().find("(PC=1234_5678)"), std::string::npos) << stream_text();
}

TEST_F(ModesTest, BootFromEepromWaitPrintsNoProgressDots) {
  // The older build prints a dot every tenth pass here; this build never does.
  capture_buffer(1024);
  hostos_retimer_stick(0, vreg::fw_mode, 0xBCEE);
  hostos_retimer_stick(0, vreg::boot_status, 0x0120);
  EXPECT_EQ(vega_mcu_block_application_mode(0, 25), -1);
  EXPECT_EQ(buffer_text(), "\n");
}

TEST_F(ModesTest, IramChecksumMatchesZlibOverTheSameBytes) {
  std::vector<uint32_t> words(57);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint32_t>(0x01020304u * (i + 1));
  ASSERT_EQ(hostos_retimer_mcu_write(0, 0x5ffa0740, words.data(), words.size()), 0);
  ASSERT_EQ(vega_crc_iram_calculate(0, 0x5ffa0740, 57 * 4), 0);
  std::vector<uint8_t> bytes;
  // Lowest byte first: the first word, 0x01020304, goes in as 04 03 02 01, the order in which the
  // checksum has to take it to match.
  for (uint32_t w : words)
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(w >> (8 * b)));
  const uint32_t z = static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
  EXPECT_EQ(vega_crc_iram_query(0), z);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::iram_crc_hi), z >> 16);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::iram_crc_lo), z & 0xffff);

  // Not the expected region's words: the mismatch is reported and both values handed back.
  uint32_t expected = 0, calculated = 0;
  EXPECT_EQ(vega_crc_iram_verify_with_checksum(0, &expected, &calculated), -1);
  EXPECT_EQ(calculated, z);
  EXPECT_NE(expected, z);
  EXPECT_EQ(log_count("Calculated checksum differs from expected"), 1u);
}

class OldFirmwareTest : public VegaTest {
 protected:
  uint32_t fw_level() const override { return 11; }
};

// Both calls return 0, so the return code does not tell whether a checksum was requested; the
// mailbox count does: none at level 11, one at level 12.
TEST_F(OldFirmwareTest, IramChecksumNeedsLevelTwelve) {
  EXPECT_EQ(vega_crc_iram_calculate(0, 0x5ffa0740, 228), 0);
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), 0u);
  hostos_retimer_set_level(0, 12);
  EXPECT_EQ(vega_crc_iram_calculate(0, 0x5ffa0740, 228), 0);
  ASSERT_EQ(hostos_retimer_mbox_request_count(0), 1u);
  uint32_t req[3] = {};
  size_t n = 0;
  hostos_retimer_mbox_request_get(0, 0, req, 3, &n);
  EXPECT_EQ(n, 3u);
  // The first word holds the request type 0x3A in bits 16 to 23 and the length of 3 words in its
  // low half.
  EXPECT_EQ(req[0], 0xDA3A0003u);
  EXPECT_EQ(req[1], 0x5ffa0740u);
  EXPECT_EQ(req[2], 228u);
}

}  // namespace
