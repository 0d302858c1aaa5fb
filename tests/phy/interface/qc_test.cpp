// RX quality check, LOS, event control, channel interrupt and advanced settings against the simulated firmware.
#include <string>
#include <vector>

#include "vega_test.h"

namespace {

constexpr uint32_t qc_control = vreg::qc_control;
constexpr uint32_t qc_counts = vreg::qc_counts;
// At level 8 a host-side rule is expected to put its SNR threshold in this register, while the
// line-side one goes to qc_counts. From level 9 both move to indirect slots and qc_counts holds
// retry limits instead.
constexpr uint32_t host_snr_old = vreg::iram_crc_hi;

// Fixture for tests that set a chip level, call the driver, then inspect both ends: the registers
// through peek and ireg_peek, and the mailbox through the recorded requests. Indirect slots 3 and
// 7 are reused by several features, so tests clear them before checking what a call put there.
class Qc : public vegatest::VegaTest {
 protected:
  static std::vector<uint32_t> request(size_t i) { return vegatest::completed_mbox_request(i); }
  size_t requests() { return hostos_retimer_mbox_request_count(0); }
  // The command word of the last request.
  uint32_t last_command() {
    // Call this only after at least one request has completed: with a count of zero the index
    // wraps to the largest size_t. A request of fewer than three words, such as the two-word
    // statistics request, carries no command and yields 0.
    const std::vector<uint32_t> r = request(requests() - 1);
    return r.size() >= 3 ? r[2] : 0;
  }
};

// Sets the flags and gives each number a distinct value, so a field landing in the wrong bits
// shows up. teardown_snr_threshold stays 0, which makes the driver derive it as snr_threshold
// minus 1000, here 19000.
vega_lrx_qc_rule_t all_flags() {
  vega_lrx_qc_rule_t r{};
  r.retry_threshold = 0x5a;
  r.retry = true;
  r.pause = r.dis = r.data_mode_dis = r.hist_dis = r.hist_data_mode_dis = r.full_snr_range = true;
  r.interrupt_no_teardown = true;
  r.bringup_retry_pass_max = 2;
  r.teardown_retry_fail_max = 7;
  r.snr_threshold = 20000;
  return r;
}

// Writes the same rule at each level and side, then checks the raw registers and the read-back.
// Sides 2, 4 and 8 are all handled as host; only side 1 is line.
TEST_F(Qc, RulePlacementByLevelAndSide) {
  struct Case {
    uint32_t level;
    uint32_t side;
    uint16_t control;
    bool counts;  // 0x1ee067 holds the counts and an indirect register the thresholds
  };
  // The low byte is the retry threshold, stored for the line side only. At level 8 three flags sit
  // in bits 12-14 for line (0x70) and bits 8-10 for host (0x07). Level 9 adds
  // interrupt_no_teardown as a fourth, giving 0xf0 and 0x0f. From level 14 both sides share one
  // set of flag bits, 0xfc with the two histogram flags, and level 19 adds full_snr_range for
  // 0xfe.
  const Case cases[] = {
      {8, 1, 0x705a, false},  {8, 4, 0x0700, false},  {9, 1, 0xf05a, true},   {9, 4, 0x0f00, true},
      {13, 1, 0xf05a, true},  {13, 2, 0x0f00, true},  {14, 1, 0xfc5a, true},  {14, 8, 0xfc00, true},
      {19, 1, 0xfe5a, true},  {19, 4, 0xfe00, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " side " << c.side);
    hostos_retimer_set_level(0, c.level);
    // Cleared for each case, since a value left by the previous level could satisfy the checks or
    // break the ones that expect 0.
    for (uint32_t a : {qc_control, qc_counts, host_snr_old}) hostos_retimer_poke(0, a, 0);
    hostos_retimer_ireg_poke(0, 3, 0);
    hostos_retimer_ireg_poke(0, 7, 0);
    const vega_lrx_qc_rule_t rule = all_flags();
    ASSERT_EQ(vega_rx_qc_cfg(0, c.side, &rule), 0);
    EXPECT_EQ(hostos_retimer_peek(0, qc_control), c.control);
    const bool line = c.side == 1;
    if (c.counts) {
      // The tear-down fail limit 7 is in the high byte and the bring-up pass limit 2 in the low
      // byte.
      EXPECT_EQ(hostos_retimer_peek(0, qc_counts), 0x0702);
      // The upper half is the tear-down threshold derived as 20000 - 1000, the lower half the
      // bring-up threshold. Line uses slot 3 and host slot 7, and the other side's slot must stay
      // untouched.
      EXPECT_EQ(hostos_retimer_ireg_peek(0, line ? 3 : 7), 19000u << 16 | 20000u);
      EXPECT_EQ(hostos_retimer_ireg_peek(0, line ? 7 : 3), 0u);
    } else {
      EXPECT_EQ(hostos_retimer_peek(0, line ? qc_counts : host_snr_old), 20000);
      EXPECT_EQ(hostos_retimer_ireg_peek(0, 3), 0u);
      EXPECT_EQ(hostos_retimer_ireg_peek(0, 7), 0u);
    }
    // Read back into a record whose unstored flags say the opposite: they keep the caller's values.
    vega_lrx_qc_rule_t back{};
    // These presets differ from the expected results, so a pass shows that the query overwrote
    // them: 0x11 becomes 0 on a host side, 5 becomes 0 at level 8, and interrupt_no_teardown turns
    // from true to false at level 8.
    back.retry_threshold = 0x11;
    back.interrupt_no_teardown = true;
    back.teardown_snr_threshold = 5;
    ASSERT_EQ(vega_rx_qc_query(0, c.side, &back), 0);
    EXPECT_EQ(back.retry_threshold, line ? 0x5a : 0);
    // The rule was written with retry set, yet it reads back false: no control bit holds it.
    EXPECT_FALSE(back.retry);
    EXPECT_TRUE(back.pause && back.dis && back.data_mode_dis);
    EXPECT_EQ(back.interrupt_no_teardown, c.level >= 9);
    EXPECT_EQ(back.hist_dis, c.level >= 14);
    EXPECT_EQ(back.full_snr_range, c.level >= 19);
    EXPECT_EQ(back.snr_threshold, 20000);
    EXPECT_EQ(back.teardown_snr_threshold, c.counts ? 19000 : 0);
    EXPECT_EQ(back.bringup_retry_pass_max, c.counts ? 2 : 0);
    EXPECT_EQ(back.teardown_retry_fail_max, c.counts ? 7 : 0);
  }
  // The plain cfg and query calls work on registers alone; only the vega_interface_ variants
  // exchange mailbox messages.
  EXPECT_EQ(requests(), 0u);
}

// At level 14 the line and host rules keep separate thresholds but share the retry limits and
// flags, so configuring one side changes what the other reads back. The last write wins.
TEST_F(Qc, SharedRegistersAndDerivedTeardown) {
  hostos_retimer_set_level(0, 14);
  vega_lrx_qc_rule_t line{}, host{};
  line.snr_threshold = 17000;
  line.bringup_retry_pass_max = 1;
  line.teardown_retry_fail_max = 5;
  host.snr_threshold = 18000;
  // A nonzero tear-down threshold is stored as given; the derived value would have been 17000.
  host.teardown_snr_threshold = 15000;
  host.bringup_retry_pass_max = 3;
  host.teardown_retry_fail_max = 4;
  host.pause = true;
  ASSERT_EQ(vega_lrx_qc_cfg(0, &line), 0);
  ASSERT_EQ(vega_rx_qc_cfg(0, 4, &host), 0);
  vega_lrx_qc_rule_t back{};
  ASSERT_EQ(vega_lrx_qc_query(0, &back), 0);
  EXPECT_EQ(back.teardown_snr_threshold, 16000);  // the derived value, not 0
  EXPECT_EQ(back.snr_threshold, 17000);
  EXPECT_EQ(back.bringup_retry_pass_max, 3);  // the host rule was written last
  EXPECT_EQ(back.teardown_retry_fail_max, 4);
  EXPECT_TRUE(back.pause);  // one shared flag bit from level 14
  ASSERT_EQ(vega_rx_qc_query(0, 4, &back), 0);
  EXPECT_EQ(back.teardown_snr_threshold, 15000);

  line.snr_threshold = 500;  // below 1000: the derived tear-down wraps in 16 bits
  ASSERT_EQ(vega_lrx_qc_cfg(0, &line), 0);
  // 500 - 1000 is -500, which is 65036 or 0xfe0c in 16 bits. The wrap stays inside the upper half
  // and leaves the 500 below it intact.
  EXPECT_EQ(hostos_retimer_ireg_peek(0, 3), 0xfe0cu << 16 | 500u);
}

// Checks from which level an update also tells the firmware: 9 for the QC rule, 11 for the LOS
// rule. At level 8 the QC update still writes its registers, whereas at level 10 the LOS update
// leaves its slot alone too.
TEST_F(Qc, UpdateMembersWriteAlwaysAndCommandFromTheirLevel) {
  const vega_lrx_qc_rule_t rule = all_flags();
  hostos_retimer_set_level(0, 8);
  ASSERT_EQ(vega_interface_rx_qc_update(0, 3, 1, &rule), 0);
  EXPECT_EQ(hostos_retimer_peek(0, qc_control), 0x705a);
  EXPECT_EQ(requests(), 0u);

  hostos_retimer_set_level(0, 9);
  ASSERT_EQ(vega_interface_rx_qc_update(0, 3, 1, &rule), 0);
  ASSERT_EQ(requests(), 1u);
  // The low half of word 0 is the total word count, 3. Word 1 carries side 1, interface 3 and a
  // command count of 1, and the commands follow from word 2.
  EXPECT_EQ(request(0), (std::vector<uint32_t>{0xDA360003u, 0x01030001u, 1u}));
  uint32_t held[2] = {};
  ASSERT_EQ(hostos_retimer_fw_setting(0, HOSTOS_RETIMER_FW_QC, 3, 1, held, 2), 1);
  EXPECT_EQ(held[0], 19000u << 16 | 20000u);

  // The query asks the firmware first: what it holds comes back, not what the slot last had.
  hostos_retimer_ireg_poke(0, 3, 0);
  vega_lrx_qc_rule_t back{};
  ASSERT_EQ(vega_interface_rx_qc_query(0, 3, 1, &back), 0);
  EXPECT_EQ(last_command(), 2u);
  EXPECT_EQ(back.snr_threshold, 20000);

  // Each value is packed into four bits, so the excess high bits are dropped: 0x1f becomes 0xf and
  // 0x12 becomes 2. With 3 in the middle the slot holds 0xf32, and the query returns the trimmed
  // values.
  const vega_rx_los_rule_t los{0x1f, 0x12, 0x3};
  hostos_retimer_set_level(0, 10);
  hostos_retimer_ireg_poke(0, 3, 0xabcdef);
  ASSERT_EQ(vega_interface_rx_los_update(0, 2, 4, &los), 0);
  EXPECT_EQ(hostos_retimer_ireg_peek(0, 3), 0xabcdefu);
  EXPECT_EQ(requests(), 2u);
  hostos_retimer_set_level(0, 11);
  ASSERT_EQ(vega_interface_rx_los_update(0, 2, 4, &los), 0);
  // LOS uses slot 3 even for side 4, unlike the QC thresholds, which go to slot 7 there.
  EXPECT_EQ(hostos_retimer_ireg_peek(0, 3), 0xf32u);
  EXPECT_EQ(last_command(), 5u);
  ASSERT_EQ(hostos_retimer_fw_setting(0, HOSTOS_RETIMER_FW_LOS, 2, 4, held, 2), 1);
  EXPECT_EQ(held[0], 0xf32u);
  hostos_retimer_ireg_poke(0, 3, 0);
  vega_rx_los_rule_t los_back{};
  ASSERT_EQ(vega_interface_rx_los_query(0, 2, 4, &los_back), 0);
  EXPECT_EQ(last_command(), 6u);
  EXPECT_EQ(los_back.value_hi, 0xf);
  EXPECT_EQ(los_back.value_lo, 0x2u);
  EXPECT_EQ(los_back.value_mid, 0x3u);
}

// Event control already works at level 18, while the channel interrupt and advanced settings need
// level 19. Below that their calls still return 0 without sending anything, so a caller can't tell
// from the result that nothing was done.
TEST_F(Qc, EventControlInterruptAndAdvancedByLevel) {
  const vega_event_control_t ev{0x1234, 0x5678, 0x9abc};
  const vega_advanced_params_t adv{0x1111, 0x2222, 0x3333, 0x4444};
  const uint32_t interrupt_words[2] = {0xaaaa5555u, 0xcccc3333u};
  hostos_retimer_fw_setting_set(0, HOSTOS_RETIMER_FW_CHANNEL_INTERRUPT, 5, 1, interrupt_words, 2);

  hostos_retimer_set_level(0, 18);
  ASSERT_EQ(vega_interface_event_control_cfg(0, 5, 1, &ev), 0);
  EXPECT_EQ(hostos_retimer_ireg_peek(0, 3), 0x12345678u);
  EXPECT_EQ(hostos_retimer_ireg_peek(0, 7), 0x00009abcu);
  EXPECT_EQ(last_command(), 9u);
  const size_t sent = requests();
  vega_channel_interrupt_t irq{1, 2, 3, 4};
  ASSERT_EQ(vega_channel_interrupt_query(0, 5, 1, &irq), 0);
  // The unsupported interrupt query clears the caller's record, whereas the unsupported advanced
  // query below leaves its 9s in place.
  EXPECT_EQ(irq.word0 | irq.word1 | irq.word2 | irq.word3, 0);
  hostos_retimer_ireg_poke(0, 3, 0);
  ASSERT_EQ(vega_channel_advanced_update(0, 5, 1, &adv), 0);
  EXPECT_EQ(hostos_retimer_ireg_peek(0, 3), 0u);
  vega_advanced_params_t adv_back{9, 9, 9, 9};
  ASSERT_EQ(vega_channel_advanced_query(0, 5, 1, &adv_back), 0);
  EXPECT_EQ(adv_back.param0, 9);
  EXPECT_EQ(requests(), sent);

  hostos_retimer_set_level(0, 19);
  ASSERT_EQ(vega_channel_interrupt_query(0, 5, 1, &irq), 0);
  EXPECT_EQ(last_command(), 16u);
  // Each slot splits into two words, low half first: 0xaaaa5555 gives word0 0x5555 and word1
  // 0xaaaa.
  EXPECT_EQ(irq.word0, 0x5555);
  EXPECT_EQ(irq.word1, 0xaaaa);
  EXPECT_EQ(irq.word2, 0x3333);
  EXPECT_EQ(irq.word3, 0xcccc);
  hostos_retimer_fw_setting_set(0, HOSTOS_RETIMER_FW_CHANNEL_INTERRUPT, 5, 2, interrupt_words, 2);
  ASSERT_EQ(vega_channel_interrupt_query(0, 5, 2, &irq), 0);
  EXPECT_EQ(irq.word1, 0xaaaa);
  EXPECT_EQ(irq.word2 | irq.word3, 0);  // register 7 only for sides 1 and 4

  // The event control round trip and the status byte.
  hostos_retimer_ireg_poke(0, 3, 0);
  hostos_retimer_ireg_poke(0, 7, 0);
  vega_event_control_t ev_back{};
  ASSERT_EQ(vega_interface_event_control_query(0, 5, 1, &ev_back), 0);
  EXPECT_EQ(last_command(), 10u);
  EXPECT_EQ(ev_back.word0, 0x1234);
  EXPECT_EQ(ev_back.word1, 0x5678);
  EXPECT_EQ(ev_back.word2, 0x9abc);
  // Only the low byte is reported, so 0x1c3 comes back as 0xc3.
  const uint32_t status_words[2] = {0x1c3, 0};
  hostos_retimer_fw_setting_set(0, HOSTOS_RETIMER_FW_EVENT_STATUS, 6, 8, status_words, 2);
  uint8_t status = 0;
  ASSERT_EQ(vega_channel_event_status_query(0, 6, 8, &status), 0);
  EXPECT_EQ(last_command(), 15u);
  EXPECT_EQ(status, 0xc3);

  struct Side {
    uint32_t side, iface_update, channel_update, channel_query;
  };
  // The command depends on the side: 1 and 4 share one set of numbers, 2 and 8 another. Unlike the
  // QC thresholds, the parameters fill both slots whatever the side.
  const Side sides[] = {{1, 32, 33, 36}, {4, 32, 33, 36}, {2, 34, 35, 37}, {8, 34, 35, 37}};
  for (const Side &s : sides) {
    SCOPED_TRACE(s.side);
    ASSERT_EQ(vega_interface_advanced_update(0, 4, s.side, &adv), 0);
    EXPECT_EQ(last_command(), s.iface_update);
    EXPECT_EQ(hostos_retimer_ireg_peek(0, 3), 0x11112222u);
    EXPECT_EQ(hostos_retimer_ireg_peek(0, 7), 0x33334444u);
    uint32_t held[2] = {};
    ASSERT_EQ(hostos_retimer_fw_setting(0, HOSTOS_RETIMER_FW_ADVANCED, 4, s.side, held, 2), 1);
    EXPECT_EQ(held[1], 0x33334444u);
    ASSERT_EQ(vega_channel_advanced_update(0, 1, s.side, &adv), 0);
    EXPECT_EQ(last_command(), s.channel_update);
    hostos_retimer_ireg_poke(0, 3, 0);
    hostos_retimer_ireg_poke(0, 7, 0);
    vega_advanced_params_t back{};
    ASSERT_EQ(vega_channel_advanced_query(0, 1, s.side, &back), 0);
    EXPECT_EQ(last_command(), s.channel_query);
    EXPECT_EQ(back.param0, 0x1111);
    EXPECT_EQ(back.param3, 0x4444);
  }
}

TEST_F(Qc, StatusRegisterWritesBit15AndReportsBit14) {
  const uint32_t addr = vega_reg_channel_addr(0, 2, vreg::line_qc_status);
  hostos_retimer_poke(0, addr, 0x7e00 | 0x0003);
  // Bit 15 takes the flag and the low nine bits take the value, while bits 9-14 keep their
  // contents: 0x7e03 becomes 0xffff.
  ASSERT_EQ(vega_lrx_qc_status_configure(0, 2, 1, 0x1ff), 0);
  EXPECT_EQ(hostos_retimer_peek(0, addr), 0xffff);
  hostos_retimer_poke(0, addr, 0x8000 | 0x0042);
  // Starts at 9 so that the 0 expected below must have been written by the query.
  uint8_t flag = 9;
  uint16_t value = 0;
  ASSERT_EQ(vega_lrx_qc_status_query(0, 2, &flag, &value), 0);
  EXPECT_EQ(flag, 0);  // bit 15 set, bit 14 clear
  EXPECT_EQ(value, 0x42);
  const uint32_t host = vega_reg_channel_addr(0, 2, vreg::host_qc_status);
  hostos_retimer_poke(0, host, 0x4000);
  ASSERT_EQ(vega_rx_qc_status_query(0, 2, 4, &flag, &value), 0);
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(vega_rx_qc_status_configure(0, 2, 8, 0, 0x3ff), 0);
  // Sides 4 and 8 use the same register. The value 0x3ff is cut to nine bits, 0x1ff, and bit 14
  // survives from the 0x4000 poked earlier.
  EXPECT_EQ(hostos_retimer_peek(0, host), 0x41ff);
}

struct StatsCase {
  uint32_t level;
  std::string text;
};

// Feeds one fixed reply through the query and the print at three levels, since the level decides
// which members are filled and which lines appear.
TEST_F(Qc, StatisticsByLevelWithTheirPrint) {
  // The all-ones status word shows which bits each level keeps. In the next word the bytes 3, 2
  // and 1 are the retry counts, and 0x4e204d58 splits into 20000 and 19800. 0x0506 holds the
  // accumulated counts 5 and 6, and 0x11112222 the minima 4369 and 8738.
  const uint32_t w[6] = {0xffffffffu, 0x00030201u, 0x4e204d58u, 0x3a983a97u, 0x00000506u, 0x11112222u};
  hostos_retimer_qc_stats(0, 1, 3, w, 6);
  // From level 11 the counts carry the accumulated and minimum members; from 14 the status has its SNR and
  // histogram passes.
  const std::string status_10 =
      "LRX3\n"
      "rx_qc_status = 0x89\n"
      "    active   = 1\n"
      "    pass     = 1\n"
      "    error    = 1\n";
  const std::string counts_11 =
      "  BUILD_UP RX_QC:\n"
      "    retry_fail_count  =     3\n"
      "    retry_pass_count  =     2\n"
      "   retry_pass_count accum = 5\n"
      "    snr [pass - last] = 20000\n"
      "    snr [fail - last] = 19800\n"
      "    snr [fail - min]  =  4369\n"
      "  TEAR_DOWN RX_QC:\n"
      "    retry_fail_count  =     1\n"
      "    retry_fail_count accum =     6\n"
      "    snr [pass - last] = 15000\n"
      "    snr [fail - last] = 14999\n"
      "    snr [fail - min]  =  8738\n";
  const StatsCase cases[] = {
      {10, status_10 +
               "  BUILD_UP RX_QC:\n"
               "    retry_fail_count  =     3\n"
               "    retry_pass_count  =     2\n"
               "    snr [pass - last] = 20000\n"
               "    snr [fail - last] = 19800\n"
               "  TEAR_DOWN RX_QC:\n"
               "    retry_fail_count  =     1\n"
               "    snr [pass - last] = 15000\n"
               "    snr [fail - last] = 14999\n"},
      {11, status_10 + counts_11},
      {14,
       "LRX3\n"
       "rx_qc_status  = 0x8441\n"
       "    active    = 1\n"
       "    snr_pass  = 1\n"
       "    hist_pass = 1\n"
       "    error     = 1\n" +
           counts_11},
  };
  for (const StatsCase &c : cases) {
    SCOPED_TRACE(c.level);
    hostos_retimer_set_level(0, c.level);
    vega_rx_qc_stats_t s{};
    // Markers for members that exist only from level 11: below it the query must leave them as the
    // caller set them.
    s.build_up_retry_pass_accum = 77;
    s.tear_down_snr_fail_min = 7777;
    ASSERT_EQ(vega_rx_qc_stats_query(0, 3, 1, &s), 0);
    EXPECT_EQ(s.rx_qc_status, c.level < 14 ? 0x89 : 0x8441);
    if (c.level < 11) {
      EXPECT_EQ(s.build_up_retry_pass_accum, 77);
      EXPECT_EQ(s.tear_down_snr_fail_min, 7777);
    }
    capture_stream();
    EXPECT_EQ(vega_rx_qc_stats_print(0, 3, 1, &s), 0);
    EXPECT_EQ(stream_text(), c.text);
  }
  const std::vector<uint32_t> req = request(requests() - 1);
  // Two words and no command: the statistics request is just the header and the side and interface
  // word, with a count of 0.
  EXPECT_EQ(req, (std::vector<uint32_t>{0xDA380002u, 0x01030000u}));

  // The raw exchange: the status word stays out of the caller's buffer.
  uint32_t raw[9] = {};
  ASSERT_EQ(vega_mcu_msg_vega_query_rx_qc_stats(0, 3, 1, raw, 9), 0);
  EXPECT_EQ(raw[1], 0x00030201u);
  EXPECT_EQ(raw[5], 0x11112222u);
}

// A faulty reply must fail the call. The statistics query then leaves the caller's record
// unchanged, but a rule update has already written its registers, so an error there doesn't mean
// the old rule is still in force.
TEST_F(Qc, BadRepliesFailTheRequest) {
  struct Fault {
    uint32_t type;
    int kind;
    uint32_t arg;
  };
  const Fault faults[] = {
      {0x38, HOSTOS_RETIMER_MBOX_STATUS, 0},   {0x38, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x37},
      {0x38, HOSTOS_RETIMER_MBOX_SHORT, 0},    {0x38, HOSTOS_RETIMER_MBOX_EXTRA, 4},
      {0x38, HOSTOS_RETIMER_MBOX_SILENCE, 0},  {0x36, HOSTOS_RETIMER_MBOX_STATUS, 2},
      {0x36, HOSTOS_RETIMER_MBOX_WRONG_ID, 0}, {0x36, HOSTOS_RETIMER_MBOX_EXTRA, 9},
  };
  const vega_lrx_qc_rule_t rule = all_flags();
  for (const Fault &f : faults) {
    SCOPED_TRACE(testing::Message() << f.type << "/" << f.kind);
    hostos_retimer_mbox_fault(0, f.type, f.kind, f.arg, 1);
    if (f.type == 0x38) {
      vega_rx_qc_stats_t s{};
      s.rx_qc_status = 0x1234;
      EXPECT_NE(vega_rx_qc_stats_query(0, 0, 4, &s), 0);
      EXPECT_EQ(s.rx_qc_status, 0x1234);
    } else {
      EXPECT_EQ(vega_interface_rx_qc_update(0, 0, 4, &rule), -1);
      EXPECT_EQ(hostos_retimer_ireg_peek(0, 7), 19000u << 16 | 20000u);  // the rule was written all the same
    }
  }
  // Up to 8 reply payload words are accepted.
  hostos_retimer_mbox_fault(0, 0x36, HOSTOS_RETIMER_MBOX_EXTRA, 8, 1);
  EXPECT_EQ(vega_interface_rx_qc_update(0, 0, 4, &rule), 0);
}

TEST_F(Qc, RequestThatCannotGoOutIsReported) {
  hostos_retimer_poke(0, vreg::fw_mode, 0);  // no firmware takes requests
  const vega_lrx_qc_rule_t rule = all_flags();
  EXPECT_EQ(vega_interface_rx_qc_update(0, 1, 1, &rule), -1);
  EXPECT_EQ(log_count("vega_mcu_msg_send_rx_qc_commands: [CRITICAL]Failed sending request to f/w\n"), 1u);
  vega_rx_qc_stats_t s{};
  // Drops the line logged by the update above, so the count that follows covers the statistics
  // query alone.
  hostos_phyhost_log_clear();
  EXPECT_NE(vega_rx_qc_stats_query(0, 1, 1, &s), 0);
  EXPECT_EQ(log_count("Failed sending request"), 0u);  // the statistics request says nothing of its own
}

// Seven commands plus two leading words make the largest request, nine words. An eighth command is
// refused before anything is sent, so the request count stays at 1.
TEST_F(Qc, CommandCountLimit) {
  const uint32_t commands[8] = {2, 2, 2, 2, 2, 2, 2, 2};
  EXPECT_EQ(vega_mcu_msg_send_rx_qc_commands(0, 1, 1, commands, 7), 0);
  ASSERT_EQ(requests(), 1u);
  EXPECT_EQ(request(0).size(), 9u);
  EXPECT_EQ(request(0)[0], 0xDA360009u);
  EXPECT_EQ(request(0)[1], 0x01010007u);
  EXPECT_EQ(vega_mcu_msg_send_rx_qc_commands(0, 1, 1, commands, 8), -1);
  EXPECT_EQ(requests(), 1u);
}

}  // namespace
