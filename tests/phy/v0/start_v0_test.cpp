// The older build's firmware start: the API stamp, the application-mode wait with its progress dots, the version
// check, the init request, and the older channel addressing.
#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "vega/vega_v0.h"
#include "vega_test.h"

namespace {

// Plants register values or mailbox faults in the simulated die, makes an older-build start call,
// and checks its return code beside what it left behind: registers, log lines, printed text or
// request words. The wait tests hold the mode register at one value so that the call runs to its
// limit, and read counts and elapsed time show how long that took. TearDown puts back the global
// progress switch, which the wait test changes, before the base fixture cleans up.
class StartV0 : public vegatest::VegaTest {
 protected:
  void TearDown() override {
    g_vega_show_progress = 1;
    VegaTest::TearDown();
  }
  static uint64_t now_ms() { return hostos_clock_mono_ns() / 1000000u; }
  static std::vector<uint32_t> last_request() { return vegatest::last_mbox_request(); }
};

TEST_F(StartV0, ApiStampThroughThreeNestedReadModifyWrites) {
  vega_set_callback_for_rmw(hostos_phyhost_rmw);
  // All ones to begin with, so a bit that the merges missed would survive. The end value 0x001b is
  // major 0 in the high byte and minor 27 in the low one.
  hostos_retimer_poke(0, vreg::api_major_minor, 0xffff);
  ASSERT_EQ(vega_init_api_version(0), 0);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::api_build), 830);
  EXPECT_EQ(hostos_retimer_peek(0, vreg::api_major_minor), 0x001b);
  EXPECT_EQ(hostos_phyhost_rmw_calls(), 3u);
  EXPECT_EQ(hostos_phyhost_max_depth(0), 2);  // each step takes the die lock again inside the stamp's own
}

struct WaitCase {
  const char *what;
  uint16_t mode;          // 0x1ee061 stuck at this
  uint16_t boot_status;   // 0x1ee054
  // Works as a count of passes: a row that runs out reads the mode timeout + 1 times, and in boot
  // upgrade mode a pass takes at least 50 ms.
  int timeout;
  uint8_t progress;
  int rc;
  uint64_t mode_reads;    // reads of 0x1ee061
  uint64_t min_ms;
  std::string printed;    // the print step's text
  std::vector<std::string> texts;
};

TEST_F(StartV0, ApplicationModeWait) {
  const std::string upgrade_line =
      "  0: Firmware still in boot upgrade mode on die 0. Waiting for the application code to start (PC=";
  // 0x0130 and 0x0120 differ in the second hex digit, the retry count: 3 aborts on the first read,
  // 2 lets the wait go on. With timeout 25 that is passes 0 to 25, hence 26 reads, at least 26 ms
  // and three dots. With the switch at 0 the dots go but the closing newline remains.
  const std::vector<WaitCase> cases = {
      {"running", 0xACC0, 0, 5, 1, 0, 1, 0, "", {}},
      {"timeout 0 looks once", 0, 0, 0, 1, -1, 1, 0, "\n",
       {"vega_mcu_block_application_mode: [CRITICAL]Timed-out waiting for MCU to run Application code, timeout=0 "
        "(ms)\n"}},
      {"negative", 0, 0, -1, 1, -1, 0, 0, "",
       {"vega_mcu_block_application_mode: [CRITICAL]timeout needs to be >= 0\n"}},
      {"boot upgrade cut to 250", 0xBCDD, 0, 1000, 1, -1, 251, 251 * 50, upgrade_line,
       {"Application code, timeout=250 (ms)\n"}},
      {"eeprom retries above 2", 0xBCEE, 0x0130, 100, 1, -1, 1, 0, "",
       {"vega_mcu_block_application_mode: [CRITICAL]Too many retry attempts booting from EEPROM, aborting the "
        "attempt\n"}},
      {"eeprom boot with dots", 0xBCEE, 0x0120, 25, 1, -1, 26, 26, "...\n", {"timeout=25 (ms)\n"}},
      {"eeprom boot without dots", 0xBCEE, 0x0120, 25, 0, -1, 26, 26, "\n", {"timeout=25 (ms)\n"}},
  };
  for (const WaitCase &c : cases) {
    SCOPED_TRACE(c.what);
    hostos_phyhost_log_clear();
    capture_buffer(65536);
    hostos_retimer_stick(0, vreg::fw_mode, c.mode);
    hostos_retimer_stick(0, vreg::boot_status, c.boot_status);
    g_vega_show_progress = c.progress;
    const uint64_t reads0 = hostos_retimer_addr_count(0, vreg::fw_mode, 0);
    const uint64_t t0 = now_ms();
    EXPECT_EQ(vega_mcu_block_application_mode(0, c.timeout), c.rc);
    EXPECT_EQ(hostos_retimer_addr_count(0, vreg::fw_mode, 0) - reads0, c.mode_reads);
    EXPECT_GE(now_ms() - t0, c.min_ms);
    if (c.mode == 0xBCDD)
      EXPECT_EQ(buffer_text().rfind(upgrade_line, 0), 0u) << buffer_text();
    else
      EXPECT_EQ(buffer_text(), c.printed);
    for (const std::string &t : c.texts) EXPECT_EQ(log_count(t), 1u) << t;
  }
}

// Timeout 25 gives passes 0 to 25, so the lines expected are 0, 10 and 20, and a line for 30 would
// mean the wait overran its limit.
TEST_F(StartV0, BootUpgradePrintsEveryTenthPass) {
  capture_buffer(65536);
  hostos_retimer_stick(0, vreg::fw_mode, 0xBCDD);
  EXPECT_EQ(vega_mcu_block_application_mode(0, 25), -1);
  const std::string text = buffer_text();
  for (const char *pass : {"  0: ", " 10: ", " 20: "}) EXPECT_NE(text.find(pass), std::string::npos) << pass;
  EXPECT_EQ(text.find(" 30: "), std::string::npos);
}

struct VersionCase {
  bool rev_b;
  uint32_t running;
  int rc;
};

// The version expected depends on the chip id: 0x7650 wants 0.27.878 (0x1b, 0x36e) and 0x7640
// wants 0.19.713. The last two rows swap them, and each mismatch returns -1 with five log lines.
TEST_F(StartV0, FirmwareVersionCheck) {
  for (const VersionCase &c : {VersionCase{true, 0x001b036e, 0}, VersionCase{false, 0x001302c9, 0},
                               VersionCase{true, 0x001302c9, -1}, VersionCase{false, 0x001b036e, -1}}) {
    SCOPED_TRACE(c.running);
    hostos_phyhost_log_clear();
    hostos_retimer_poke(0, vreg::chip_id_hi, c.rev_b ? 0x7650 : 0x7640);
    hostos_retimer_poke(0, vreg::chip_id_lo, 0x0210);
    hostos_retimer_poke(0, vreg::fw_major_minor, static_cast<uint16_t>(c.running >> 16));
    hostos_retimer_poke(0, vreg::fw_build, static_cast<uint16_t>(c.running));
    EXPECT_EQ(vega_check_firmware_version(0), c.rc);
    EXPECT_EQ(logs().size(), c.rc ? 5u : 0u);
  }
  // The log is cleared at the start of a row, so these counts see the last row alone: the 0x7640
  // chip running 0.27.878.
  EXPECT_EQ(log_count("vega_check_firmware_version: [WARNING]MCU Firmware may not be compatible with API\n"), 1u);
  EXPECT_EQ(log_count("vega_check_firmware_version: [WARNING]MCU Firmware running (major.minor.build) 0x1b036e "
                      "(0.27.878) but API expecting 0x1302c9 (0.19.713)\n"),
            1u);
  EXPECT_EQ(log_count("[WARNING]You can disable this warning by setting rules.fw_warn_if_mismatched = false\n"), 1u);
}

TEST_F(StartV0, InitRequest) {
  ASSERT_EQ(vega_mcu_msg_vega_init(0, 0xffffffffu), 0);
  std::vector<uint32_t> req = last_request();
  ASSERT_EQ(req.size(), 2u);
  // The top byte is the request number, which varies, so it is masked off. What remains is message
  // 0x1e and a length of 2 words, header included.
  EXPECT_EQ(req[0] & 0x00ffffffu, 0x1e0002u);
  EXPECT_EQ(req[1], 0xffffffffu);
  EXPECT_TRUE(logs().empty());

  // A status other than 1 is taken as success after the warning.
  hostos_retimer_mbox_fault(0, 0x1e, HOSTOS_RETIMER_MBOX_STATUS, 2, 1);
  EXPECT_EQ(vega_mcu_msg_vega_init(0, 3), 0);
  EXPECT_EQ(log_count("vega_mcu_msg_vega_init: [WARNING]Ignoring invalid failure code from the firmware init "
                      "message for now\n"),
            1u);

  hostos_phyhost_log_clear();
  hostos_retimer_mbox_fault(0, 0x1e, HOSTOS_RETIMER_MBOX_WRONG_ID, 0xee, 1);
  EXPECT_EQ(vega_mcu_msg_vega_init(0, 3), -1);
  // The number comes from a running counter, so the expected report takes it from the request that
  // was sent. In the text, 238 is the planted 0xee and 31 is 0x1f, one above the request's 0x1e.
  const uint32_t n = last_request().at(0) >> 24;
  // The status (taken as 1) comes before the receive result, as the report always had it.
  EXPECT_EQ(log_count("vega_mcu_msg_vega_init: [CRITICAL]die = 0, rc = 1, status = 0, req_id = " + std::to_string(n) +
                      ", resp_id = 238, resp_type=31\n"),
            1u);

  hostos_retimer_mbox_fault(0, 0x1e, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x21, 1);
  EXPECT_EQ(vega_mcu_msg_vega_init(0, 3), -1);
  EXPECT_EQ(log_count("vega_mcu_msg_vega_init: [CRITICAL]Incorrect response from the firmware, type=33\n"), 1u);
}

TEST_F(StartV0, OlderChannelAddressing) {
  uint32_t ch = 1, addr = 0x1e3780;
  ASSERT_NE(vega_intf_channel_rebase(0, &ch, &addr), nullptr);
  EXPECT_EQ(ch, 6u);  // four-channel blocks reverse over eight here

  struct Fw {
    uint32_t die, channel, want_die, want_channel;
  };
  // Both values are rewritten in place, and the new die depends on the channel as well: 0x103
  // becomes 0x102 with channel 20 but 0x100 with channel 8. Bit 8 of the die word survives in
  // both.
  for (const Fw &c : {Fw{0x103, 20, 0x102, 4}, Fw{0x103, 8, 0x100, 8}, Fw{0x2, 9, 0x1, 1}, Fw{0x0, 16, 0x1, 8},
                      Fw{0x0, 0, 0x0, 0}}) {
    uint32_t die = c.die, channel = c.channel;
    vega_channel_rebase_for_fw(&die, &channel);
    EXPECT_EQ(die, c.want_die) << c.die << "/" << c.channel;
    EXPECT_EQ(channel, c.want_channel) << c.die << "/" << c.channel;
  }
}

}  // namespace
