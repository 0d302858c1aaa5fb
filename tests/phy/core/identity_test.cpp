// Identity of a die: revision, package, versions, mode, boot loader status, firmware health and the register
// dump, read from the simulated die.
#include <sstream>
#include <string>
#include <vector>

#include "core/internal.h"
#include "vega_test.h"

namespace {

// Checks what the library reports about a die's identity and state against words planted in the
// simulated die. A test pokes a register or sets a version, calls the library, then compares the
// return value, the filled structure, the printed text or the log. Die 0 is there from the start,
// in application mode; tests that need another revision add die 0x100. Poked words stay in place
// within a test, so later steps build on earlier ones. Several tests end with a forced lock
// failure, to pin the answer when the die cannot be read. The Dump tests check the range table as
// data, then as printed lines.
class Identity : public vegatest::VegaTest {};

TEST_F(Identity, Revision) {
  EXPECT_EQ(vega_hw_rev(0), 0x76500210u);
  hostos_retimer_die_cfg cfg;
  hostos_retimer_die_cfg_default(&cfg);
  // With rev_b at 0 the die reports 0x7640 in the upper half of its revision instead of 0x7650.
  cfg.rev_b = 0;
  ASSERT_EQ(hostos_retimer_add_die(0x100, &cfg), 0);
  EXPECT_EQ(vega_hw_rev(0x100), 0x76400210u);
  // The register is not simply copied into the answer: 0x1234 still gives 0x7640 in the upper
  // half, while 0x7650 switches it. The answer also follows the register after earlier calls, so
  // it is not kept from the first one.
  hostos_retimer_poke(0x100, 0x80003, 0x1234);
  EXPECT_EQ(vega_hw_rev(0x100), 0x76400210u);
  hostos_retimer_poke(0x100, 0x80003, 0x7650);
  EXPECT_EQ(vega_hw_rev(0x100), 0x76500210u);
}

TEST_F(Identity, Package) {
  // Bit 8 has to be set for the low bits to count: 0x101 gives type 2, but 0x001 gives type 0.
  // With it set, 0, 1 and 2 give types 1, 2 and 3, while 3 and 0x7f fall back to type 0. Type 0
  // counts as one die.
  struct Case {
    uint16_t reg;
    uint32_t code, dies;
  } cases[] = {{0x100, 1, 1}, {0x101, 2, 2}, {0x102, 3, 2}, {0x003, 0, 1}, {0x103, 0, 1}, {0x001, 0, 1},
               {0x17f, 0, 1}};
  for (const Case &c : cases) {
    hostos_retimer_poke(0, 0x1e0004, c.reg);
    EXPECT_EQ(vega_package_get_type(0), c.code) << std::hex << c.reg;
    EXPECT_EQ(vega_package_get_num_dies(0), c.dies) << std::hex << c.reg;
  }
  // With 2 as the first argument, HRX and HTX start at channel 4 and LRX at 0. The value 12 is HRX
  // and HTX together (4 + 8) and gets the same answer as either alone.
  EXPECT_EQ(vega_package_channel_min(2, VEGA_INTF_HRX), 4u);
  EXPECT_EQ(vega_package_channel_min(2, VEGA_INTF_HTX), 4u);
  EXPECT_EQ(vega_package_channel_min(2, static_cast<vega_intf_t>(12)), 4u);
  EXPECT_EQ(vega_package_channel_min(2, VEGA_INTF_LRX), 0u);
  EXPECT_EQ(vega_package_channel_min(1, VEGA_INTF_HRX), 0u);
  EXPECT_EQ(vega_package_channel_max(2, VEGA_INTF_HRX), 7u);
  EXPECT_EQ(vega_package_get_base_die(0x103), 0x100u);
  // The type is not carried in the die id: setting type 3 in 0x301 returns 0x301 unchanged, and
  // reading the type back gives 1.
  EXPECT_EQ(vega_package_type_set_in_die(0x301, 3), 0x301u);
  EXPECT_EQ(vega_package_type_from_die(0x301), 1u);
  EXPECT_EQ(vega_package_discover_type(0x301), 0x301u);
  EXPECT_EQ(vega_package_query_efuse(0x301), 1u);
  // The first argument lands in bit 8 and up, and the second adds no more than 1 here: (2, 3)
  // gives 0x201, not 0x203.
  EXPECT_EQ(za115050_generate_die(3, 1), 0x301u);
  EXPECT_EQ(za115050_generate_die(0, 0), 0u);
  EXPECT_EQ(za115050_generate_die(2, 3), 0x201u);
  uint32_t die = 0x103, ch = 20;
  vega_channel_rebase_for_fw(&die, &ch);
  EXPECT_EQ(die, 0x103u);
  EXPECT_EQ(ch, 20u) << "does nothing in this build";
}

TEST_F(Identity, ApiVersionText) {
  const std::string text = "API Version 1.63.1873\nAPI Built on Feb 12, 2020 at 15:27:18\n";
  char buf[500];
  EXPECT_EQ(vega_version(buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), text);
  // Ten bytes hold nine characters and the terminator. A cut text still returns 0, so a caller
  // cannot learn of the cut from the return value.
  char small[10];
  EXPECT_EQ(vega_version(small, sizeof small), 0);
  EXPECT_EQ(std::string(small), text.substr(0, 9));
  EXPECT_EQ(vega_version(nullptr, 10), -1);
  EXPECT_EQ(vega_version(buf, 0), -1);
  EXPECT_EQ(vega_version_eeprom(0, buf, sizeof buf), -1);
}

TEST_F(Identity, FirmwareVersionTextByMode) {
  // Both versions are packed fields: 0x13f0826 splits into 0x01, 0x3f and 0x0826, printed as
  // 1.63.2086, and 0x2a17 into 0x2, 0xa and 0x17, printed as 2.10.23.
  hostos_retimer_set_versions(0, 0x13f0826, 0x2a17);
  struct Case {
    uint16_t mode;
    const char *text;
  } cases[] = {
      {0xACC0, "Application Firmware Version (Major.Minor.Update) 1.63.2086\n"},
      {0xBCDD, "Bootloader Version (Major.Minor.Build) 2.10.23\n"},
      {0xBCEE, "Bootloader Version (Major.Minor.Build) 2.10.23\n"},
      {0x0000, "Firmware Unknown Mode (BOOTVER) 2a17, (FIRMWARE) 13f0826\n"},
  };
  for (const Case &c : cases) {
    // The mode word decides which of the two versions is printed; for the unknown word 0 both come
    // out raw, in hex.
    hostos_retimer_poke(0, 0x1ee061, c.mode);
    char buf[500];
    EXPECT_EQ(vega_version_firmware(0, buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), c.text);
  }
  // The loop leaves mode 0x0000 behind, so this is the start of the unknown-mode text: seven
  // characters and the terminator.
  char cut[8];
  EXPECT_EQ(vega_version_firmware(0, cut, sizeof cut), 0);
  EXPECT_EQ(std::string(cut), "Firmwar");
  const vegatest::Traffic t0 = vegatest::traffic();
  EXPECT_EQ(vega_version_firmware(0, cut, 0), -1);
  EXPECT_EQ(vega_version_firmware(0, nullptr, 8), -1);
  EXPECT_EQ(vegatest::traffic().reads, t0.reads) << "no register access";
  // The arguments are good this time, so the failed lock alone has to produce the -1.
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 0, 1);
  EXPECT_EQ(vega_version_firmware(0, cut, sizeof cut), -1);
}

TEST_F(Identity, ModeCodes) {
  EXPECT_EQ(vega_mcu_decode_bootver(0xACC0), 1u);
  EXPECT_EQ(vega_mcu_decode_bootver(0xBCDD), 2u);
  EXPECT_EQ(vega_mcu_decode_bootver(0xBCEE), 3u);
  EXPECT_EQ(vega_mcu_decode_bootver(0xBCCD), 0u);
  EXPECT_EQ(vega_mcu_decode_bootver(0), 0u);
  // Starts at 9 so that the 1 below must have been written by the query.
  uint32_t code = 9;
  EXPECT_EQ(vega_mcu_fw_mode_query(0, &code), 0);
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(vega_mcu_fw_mode_query(0, nullptr), -1);
}

TEST_F(Identity, CompanionFirmwareCheck) {
  EXPECT_EQ(vega_check_firmware_version(0), 0);
  EXPECT_TRUE(logs().empty());
  hostos_retimer_die_cfg cfg;
  hostos_retimer_die_cfg_default(&cfg);
  // The check expects firmware 0x1302c9 on this revision, so the 1.63.2086 image set on the next
  // line is a mismatch.
  cfg.rev_b = 0;
  cfg.app_version = 0x13f0826;
  ASSERT_EQ(hostos_retimer_add_die(0x100, &cfg), 0);
  EXPECT_EQ(vega_check_firmware_version(0x100), -1);
  // The whole log is compared, with the blank entries that frame the warnings, so both order and
  // wording count.
  const std::vector<std::string> want = {
      "vega_check_firmware_version: \n\n",
      "vega_check_firmware_version: [WARNING]MCU Firmware may not be compatible with API 1.63.1873\n",
      "vega_check_firmware_version: [WARNING]MCU Firmware running (major.minor.build) 0x13f0826 (1.63.2086) but "
      "API expecting 0x1302c9 (0.19.713)\n",
      "vega_check_firmware_version: [WARNING]You can disable this warning by setting rules.fw_warn_if_mismatched = "
      "false\n",
      "vega_check_firmware_version: \n\n",
  };
  EXPECT_EQ(logs(), want);
  // A matching application version is enough: the boot loader version is 0 here and does not
  // change the result.
  hostos_retimer_set_versions(0x100, 0x1302c9, 0);
  EXPECT_EQ(vega_check_firmware_version(0x100), 0);
}

TEST_F(Identity, BootloaderStatusFields) {
  // Bits 14 to 11 and bit 8 are set, the next four bits hold the retries (0xa) and the lowest four
  // the status code (5). Bit 15, the boot-complete flag, is clear, so the 1 expected below has to
  // come from application mode.
  hostos_retimer_poke(0, 0x1ee054, 0x79a5);  // 0111 1001 1010 0101
  hostos_retimer_poke(0, 0x1ee001, 1);
  vega_bootloader_status_t st{};
  ASSERT_EQ(vega_bootloader_status_query(0, &st), 0);
  EXPECT_EQ(st.fw_mode, 1u);
  EXPECT_EQ(st.stalled, 1);
  EXPECT_EQ(st.boot_complete, 1) << "forced in application mode";
  EXPECT_EQ(st.eeprom_boot_failed, 1);
  EXPECT_EQ(st.eeprom_boot_abort, 1);
  EXPECT_EQ(st.eeprom_empty, 1);
  EXPECT_EQ(st.corrupt_image, 1);
  EXPECT_EQ(st.boot_in_progress, 1);
  EXPECT_EQ(st.retries, 0xa);
  EXPECT_EQ(st.status_code, 5u);
  // The status word is unchanged; outside application mode its clear bit 15 shows through as 0.
  hostos_retimer_poke(0, 0x1ee061, 0xBCEE);
  ASSERT_EQ(vega_bootloader_status_query(0, &st), 0);
  EXPECT_EQ(st.boot_complete, 0);
  EXPECT_EQ(vega_bootloader_status_query(0, nullptr), -1);
  EXPECT_EQ(log_count("vega_bootloader_status_query: [CRITICAL]bootloader_status cannot be NULL!\n"), 1u);
}

TEST_F(Identity, BootloaderDumpByMode) {
  // The mode picks the sections as well as the name: application mode has no status line, BCDD has
  // one but no EEPROM fields, and BCEE and the unknown word print both. In 0x4130, bit 14 is the
  // failed boot, bit 8 the boot in progress, the 3 the retries, and the lowest 0 a status of
  // Unknown.
  struct Case {
    uint16_t mode, status;
    const char *text;
  } cases[] = {
      {0xACC0, 0x0000,
       "\nBootloader Status\n-----------------\n"
       "  Firmware mode:           APPLICATION (ACC0)\n"
       "  Stalled:                 No\n"
       "  Boot complete:           1\n"
       "  Boot from EEPROM failed: 0\n"
       "  Boot from EEPROM abort:  0\n"
       "  EEPROM Empty:            0\n"
       "  Corrupt Image Detected:  0\n"
       "  Boot in Progress:        0\n"
       "  Bootloader retries:      0\n"},
      {0xBCDD, 0x8001,
       "\nBootloader Status\n-----------------\n"
       "  Firmware mode:           BOOT_UPGRADE (BCDD)\n"
       "  Stalled:                 No\n"
       "  Boot complete:           1\n"
       "  Bootloader status:       Download Ok\n"},
      {0xBCEE, 0x4130,
       "\nBootloader Status\n-----------------\n"
       "  Firmware mode:           BOOT_FROM_EEPROM (BCEE)\n"
       "  Stalled:                 No\n"
       "  Boot complete:           0\n"
       "  Bootloader status:       Unknown\n"
       "  Boot from EEPROM failed: 1\n"
       "  Boot from EEPROM abort:  0\n"
       "  EEPROM Empty:            0\n"
       "  Corrupt Image Detected:  0\n"
       "  Boot in Progress:        1\n"
       "  Bootloader retries:      3\n"},
      {0x0000, 0x000c,
       "\nBootloader Status\n-----------------\n"
       "  Firmware mode:           UNKNOWN\n"
       "  Stalled:                 No\n"
       "  Boot complete:           0\n"
       "  Bootloader status:       Message Abort\n"
       "  Boot from EEPROM failed: 0\n"
       "  Boot from EEPROM abort:  0\n"
       "  EEPROM Empty:            0\n"
       "  Corrupt Image Detected:  0\n"
       "  Boot in Progress:        0\n"
       "  Bootloader retries:      0\n"},
  };
  for (const Case &c : cases) {
    // A fresh capture for each mode keeps the previous report out of the exact comparison.
    capture_buffer(4096);
    hostos_retimer_poke(0, 0x1ee061, c.mode);
    hostos_retimer_poke(0, 0x1ee054, c.status);
    EXPECT_EQ(vega_bootloader_status_query_dump(0), 0);
    EXPECT_EQ(buffer_text(), c.text) << std::hex << c.mode;
  }
  // A failed lock gives -1, yet the report is still printed, from a zeroed status.
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 0, 1);
  capture_buffer(4096);
  EXPECT_EQ(vega_bootloader_status_query_dump(0), -1);
  EXPECT_NE(buffer_text().find("  Firmware mode:           UNKNOWN\n"), std::string::npos) << "zeros, not stack";
}

TEST_F(Identity, ApiVersionAndSoftReset) {
  EXPECT_EQ(vega_init_api_version(0), 0);
  // The version is split over two registers: 1873 in the first, and 0x13f in the second, with
  // major 1 above bit 8 and minor 63 (0x3f) in the low byte.
  EXPECT_EQ(hostos_retimer_peek(0, 0x1ee05e), 1873);
  EXPECT_EQ(hostos_retimer_peek(0, 0x1ee05f), 0x13f);
  hostos_retimer_poke(0, 0x80000, 0x0003);
  EXPECT_EQ(vega_soft_reset(0), 0);
  EXPECT_EQ(hostos_retimer_soft_resets(0), 1u);
  EXPECT_EQ(hostos_retimer_peek(0, 0x80000), 0x0003) << "self-clearing, other bits kept";
  // Without the lock no reset may reach the die, so the count stays at 1.
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 0, 1);
  EXPECT_EQ(vega_soft_reset(0), -1);
  EXPECT_EQ(hostos_retimer_soft_resets(0), 1u);
}

TEST_F(Identity, FirmwareHealth) {
  // A healthy die prints nothing; the state report comes with the failing answer.
  capture_buffer(4096);
  EXPECT_TRUE(vega_is_fw_running_ok(0));
  EXPECT_EQ(buffer_text(), "");

  hostos_retimer_poke(0, 0x1ee001, 1);  // stalled: the counter freezes
  hostos_retimer_loop_counter(0, 0x00ab, 1);
  EXPECT_FALSE(vega_is_fw_running_ok(0));
  EXPECT_EQ(buffer_text(),
            "\nERROR: FW on die 0x00000000 not running ok, dumping state:\n"
            "  - FW in APPLICATION (0xACC0) mode\n"
            "  - FW hit NO unrecoverable exceptions\n"
            "  - FW loop counter not incrementing, stuck at 0x00ab\n"
            "  - MCU is stalled\n"
            "\n");

  // The stall is lifted before the exception is set, so the exception alone must fail the check
  // while the counter runs.
  hostos_retimer_poke(0, 0x1ee001, 0);
  hostos_retimer_set_exception(0, 1);
  capture_buffer(4096);
  EXPECT_FALSE(vega_is_fw_running_ok(0));
  EXPECT_NE(buffer_text().find("  - FW hit an unrecoverable exception and cannot continue\n"
                               "  - FW loop count incrementing\n"
                               "  - MCU is NOT stalled\n"),
            std::string::npos);
  // Cleared so that the mode word is the sole reason for each failure in the loop below.
  hostos_retimer_set_exception(0, 0);

  struct Mode {
    uint16_t word;
    const char *line;
  } modes[] = {
      {0xBCDD, "  - FW NOT in application mode, mode = (UNKNOWN)0xbcdd\n"},
      {0xBCEE, "  - FW NOT in application mode, mode = (UNKNOWN)0xbcee\n"},
      {0xBCCD, "  - FW NOT in application mode, mode = Bootloader Direct Download (0XBCCD)\n"},
      {0xBCCE, "  - FW NOT in application mode, mode = Bootloader Boot from EEPROM (0XBCCE)\n"},
      {0x0000, "  - FW NOT in application mode, mode = (UNKNOWN)0x0000\n"},
  };
  for (const Mode &m : modes) {
    capture_buffer(4096);
    hostos_retimer_poke(0, 0x1ee061, m.word);
    EXPECT_FALSE(vega_is_fw_running_ok(0));
    EXPECT_NE(buffer_text().find(m.line), std::string::npos) << std::hex << m.word;
  }

  // Application mode is restored first, so the false answer can only come from the lock: a die
  // that cannot be read does not count as healthy.
  hostos_retimer_poke(0, 0x1ee061, 0xACC0);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 0, 1);
  EXPECT_FALSE(vega_is_fw_running_ok(0)) << "it could not look";
}

class Dump : public vegatest::VegaTest {};

TEST_F(Dump, TheRangeTableMeetsItsOutline) {
  using vega_cur::dump_range_count;
  using vega_cur::dump_ranges;
  ASSERT_EQ(dump_range_count, 373u);
  uint32_t regs = 0;
  // Strictly rising ranges cannot overlap, so the sum counts each register once.
  for (uint32_t i = 0; i < dump_range_count; ++i) {
    ASSERT_LE(dump_ranges[i].first, dump_ranges[i].last) << i;
    if (i) {
      ASSERT_LT(dump_ranges[i - 1].last, dump_ranges[i].first) << i;
    }
    regs += dump_ranges[i].last - dump_ranges[i].first + 1;
  }
  EXPECT_EQ(regs, 18194u);
  EXPECT_EQ(dump_ranges[0].first, 0x80000u);
  EXPECT_EQ(dump_ranges[0].last, 0x80000u);
  EXPECT_EQ(dump_ranges[1].first, 0x80002u);
  EXPECT_EQ(dump_ranges[1].last, 0x80007u);
  EXPECT_EQ(dump_ranges[dump_range_count - 1].last, 0x1ef817u);
  // Each span gives a first address, a last address and the number of ranges between them. The
  // walk starts at index 2, past the two ranges checked above; the first span adds 10, so range 11
  // must end at 0x1e0638. The five spans cover 366 ranges, which leaves 5 of the 373.
  struct Span {
    uint32_t first, last, ranges;
  } spans[] = {{0x1e0002, 0x1e0638, 10}, {0x1e1000, 0x1e3bbe, 124}, {0x1e4000, 0x1e8bfb, 114},
               {0x1e9000, 0x1edbfb, 114}, {0x1ee000, 0x1eec4a, 4}};
  uint32_t i = 2;
  for (const Span &s : spans) {
    EXPECT_EQ(dump_ranges[i].first, s.first);
    i += s.ranges;
    EXPECT_EQ(dump_ranges[i - 1].last, s.last);
  }
  EXPECT_EQ(dump_range_count - i, 5u);
  // Every receive page repeats one pattern of 15 ranges and 1,161 registers.
  for (uint32_t page : {0x1e5000u, 0x1e6000u, 0x1e7000u, 0x1ea000u, 0x1eb000u, 0x1ec000u}) {
    std::vector<std::pair<uint32_t, uint32_t>> pattern;
    uint32_t n = 0;
    // Only ranges that lie wholly inside the page count; they are stored as offsets from its base.
    for (uint32_t k = 0; k < dump_range_count; ++k)
      if (dump_ranges[k].first >= page && dump_ranges[k].last < page + 0x1000) {
        pattern.emplace_back(dump_ranges[k].first - page, dump_ranges[k].last - page);
        n += dump_ranges[k].last - dump_ranges[k].first + 1;
      }
    EXPECT_EQ(pattern.size(), 15u) << std::hex << page;
    EXPECT_EQ(n, 1161u) << std::hex << page;
  }
}

TEST_F(Dump, PrintsEveryRegisterInOrderUnderOneLock) {
  capture_stream();
  // Poked on die 0 and looked for in the dump of die 0x30: both ids reach the same simulated
  // registers here, while the lock calls are counted under 0x30.
  hostos_retimer_poke(0, 0x80007, 0xbeef);
  EXPECT_EQ(vega_diags_register_dump(0x30), 0);
  std::istringstream in(stream_text());
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "DIE 30");
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "-----------");
  size_t n = 0;
  unsigned prev = 0, addr = 0, value = 0;
  bool seen_scratch = false;
  while (std::getline(in, line)) {
    ASSERT_EQ(sscanf(line.c_str(), "0x%06x = 0x%04x", &addr, &value), 2) << line;
    // sscanf also takes unpadded numbers, so the length pins the zero padding: 8 characters, 3 for
    // the equals sign with its spaces, and 6.
    ASSERT_EQ(line.size(), 17u) << line;
    if (n) {
      ASSERT_GT(addr, prev);
    }
    if (addr == 0x80007) seen_scratch = value == 0xbeef;
    prev = addr;
    ++n;
  }
  EXPECT_EQ(n, 18194u);
  EXPECT_TRUE(seen_scratch);
  EXPECT_EQ(hostos_phyhost_lock_calls(0x30), 1u);
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), 0u);
}

TEST_F(Dump, LockAndUnlockFailures) {
  capture_buffer(64);
  // The lock hook's 3 is turned into -1, unlike the unlock hook's 42 below, which is handed on as
  // it is.
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 3, 0, 1);
  EXPECT_EQ(vega_diags_register_dump(0), -1);
  EXPECT_EQ(buffer_text(), "DIE 0\n-----------\n") << "the heading comes before the lock";
  ctx_.print_buf = nullptr;
  ctx_.log_cb = nullptr;  // 18,194 lines into the void
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_UNLOCK, 0, 42, 0, 1);
  EXPECT_EQ(vega_diags_register_dump(0), 42) << "the hook's own value";
  // The failed unlock left the lock held, so the test releases it itself to end with balanced
  // locks.
  vega_unlock(0);
}

}  // namespace
