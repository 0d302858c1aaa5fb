// FEC/PCS of the older build: the state texts, the alignment interrupts of an interface and the loss-of-alignment
// check over the rules the firmware answers, the idle monitor count by revision, and the six dumps.
#include <string.h>

#include <string>
#include <vector>

#include "core/mbox.h"
#include "core/rules_wire.h"
#include "fec_bringup.h"
#include "vega/vega_v0.h"
#include "vega_test.h"

namespace {

using vegatest::fec_lane_reg;
using vegatest::set_fec_lane;
using vegatest::set_fec_lane32;
constexpr vegatest::LaneSet stick = vegatest::LaneSet::stick;

// Only the first idle-monitor rows stick this value in `chip_id_hi`; the other rows use 0x7650.
// That one register is how the test switches the count between its two selection schemes.
constexpr uint16_t rev_a_id_hi = 0x7640;
// Both words pair a lane-up bit in the low byte with a lane-down bit eight places higher, so
// channel position p owns bits p and p + 8. Ingress positions are permuted against channel
// numbers, egress positions are not.
constexpr uint32_t ingress_align = vreg::fec_align_latched, egress_align = vreg::host_fec_align_latched;

// Adds one helper to the shared Vega fixture: a scripted firmware reply, so a test can choose an
// interface's channel maps and mux rules without bringing the interface up.
class FpcsV0 : public vegatest::VegaTest {
 protected:
  // Answers the next rules query of interface hrx with these maps and hitless-mux rules.
  static void script_rules(uint32_t hrx, vega_channels_t maps, uint32_t hmux_mode = 0, uint32_t default_position = 0) {
    // The reply is not written out by hand. A default rule set is edited and passed through the
    // library's own request builder, and the payload is cut out of that request, so the helper
    // follows the library's word layout.
    vega_rules r;
    vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &r);
    r.channels = maps;
    // The two mux fields are filled as raw four-byte values, which lets the tables below use plain
    // numbers such as 3 without converting them to the field's type.
    memcpy(&r.hmux.mode, &hmux_mode, 4);
    memcpy(&r.hmux.default_position, &default_position, 4);
    // The timer word lengthens the rules by one word when it is present. The same flag has to go
    // to the builder and to the slice below, or the trailer would land one word off.
    const bool timer = vega_v0::rules_timer_word(0);
    uint32_t req[vega_v0::rules_reply_words] = {};
    vega_v0::build_enter_request(timer, hrx, r, req);
    // The reply has to carry the number its request will have, predicted here as one past
    // `next_request_number()` and cut to eight bits, so 255 is followed by 0. Call this helper
    // directly before the call under test; another mailbox request in between would make the
    // prediction stale.
    const uint32_t n = static_cast<uint8_t>(vega_v0::next_request_number() + 1);
    std::vector<uint32_t> words{0, 1};
    // The two leading request words are skipped because the reply has its own pair. That leaves 59
    // rule words, or 60 with the timer.
    words.insert(words.end(), req + 2, req + 61 + (timer ? 1 : 0));
    words.push_back(0xc001c0de);
    // The header is filled in last because its low half is the length of the whole reply, trailer
    // and header included: 2 + 59 + 1 = 62 words, or 63 with the timer.
    words[0] = n << 24 | 0x27u << 16 | static_cast<uint32_t>(words.size());
    // The script answers a single 0x26 request, so each case that reads rules must script its own
    // reply.
    hostos_retimer_mbox_script(0, 0x26, words.data(), words.size(), 1);
  }
};

TEST_F(FpcsV0, FecStateTexts) {
  struct Case {
    uint32_t state;
    const char *text;
  };
  // The gaps at 5, 6 and 8, and values far outside the table, must give an empty string. A null
  // pointer would fail here, since EXPECT_STREQ tells null from "".
  const Case cases[] = {{0, "Bypass"}, {1, "PCS"}, {2, "Firecode"}, {3, "RS528"}, {4, "RS544"}, {5, ""},
                        {6, ""},       {7, "Off"}, {8, ""},         {15, ""},     {0xffffffffu, ""}};
  for (const Case &c : cases) EXPECT_STREQ(vega_dbg_translate_fec_state(c.state), c.text) << c.state;
}

TEST_F(FpcsV0, ClearAlignmentInterrupts) {
  // LRX channels by the ingress order (channel 0 owns bit 6, channel 7 bit 1), HRX channels by their number;
  // each with its lane-up and lane-down bit.
  struct Case {
    vega_channels_t maps;
    uint16_t ingress, egress;
  };
  // Worked example for the third row: LRX 0x81 is channels 0 and 7, at positions 6 and 1, giving
  // 0x0042 for lane-up and 0x4200 for lane-down, together 0x4242. HRX 0x81 keeps its positions and
  // gives 0x8181. The full second and fourth masks in that row must not add bits.
  const Case cases[] = {
      {{0x01, 0, 0x01, 0}, 0x4040, 0x0101},
      {{0x80, 0, 0x01, 0}, 0x0202, 0x0101},
      {{0x81, 0xff, 0x81, 0xff}, 0x4242, 0x8181},
      {{0, 0, 0, 0}, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.maps.lrx) << "/" << int(c.maps.hrx));
    script_rules(0, c.maps);
    // The access log is emptied for every case, because the checks compare the complete list of
    // writes to each register and would otherwise see the previous case's.
    hostos_retimer_log_clear();
    hostos_retimer_log_enable(1);
    EXPECT_EQ(vega_interface_fpcs_clear_alignment_interrupts(0, 0), 0);
    hostos_retimer_log_enable(0);
    // Comparing with a one-element list requires exactly one write. That holds for the empty maps
    // too, where a single zero is still written to each register.
    EXPECT_EQ(vegatest::writes_to(ingress_align), std::vector<uint16_t>{c.ingress});
    EXPECT_EQ(vegatest::writes_to(egress_align), std::vector<uint16_t>{c.egress});
  }
  // Rules that cannot be read: nothing written, -1.
  hostos_retimer_log_clear();
  hostos_retimer_log_enable(1);
  // Nothing is scripted for interface 5, and the replies scripted above were good for one query
  // each.
  EXPECT_EQ(vega_interface_fpcs_clear_alignment_interrupts(0, 5), -1);
  hostos_retimer_log_enable(0);
  EXPECT_TRUE(vegatest::writes_to(ingress_align).empty());
  EXPECT_TRUE(vegatest::writes_to(egress_align).empty());
}

TEST_F(FpcsV0, LossOfAlignment) {
  struct Case {
    const char *what;
    vega_channels_t maps;
    uint32_t hmux_mode, default_position;
    uint16_t ingress, egress;
    uint32_t position;  // what the ingress word of every channel says
    uint8_t lost;
  };
  // Lane-down bits are 8 + position: 0x0800 is egress channel 3, 0x2000 egress channel 5, and
  // 0x4000 ingress channel 0. The first row sets only lane-up bits, which must not count as a
  // loss. With the mux on, channel 3 counts at position 0 and channel 5 at position 1, while
  // position 2 drops the egress side. With the mux off, the live position 2 changes nothing and
  // only the default position from the rules matters.
  const Case cases[] = {
      {"nothing latched", {0xff, 0, 0xff, 0}, 0, 0, 0x00ff, 0x00ff, 0, 0},
      {"LRX 0 down (bit 14)", {0x01, 0, 0, 0}, 0, 0, 0x4000, 0, 0, 1},
      {"LRX 0 down, not in the map", {0x02, 0, 0, 0}, 0, 0, 0x4000, 0, 0, 0},
      {"HRX 3 down", {0, 0, 0x08, 0}, 0, 0, 0, 0x0800, 0, 1},
      {"HRX 3 down, pattern position skips egress", {0, 0, 0x08, 0}, 0, 2, 0, 0x0800, 0, 0},
      {"pattern position, ingress still counts", {0x01, 0, 0x08, 0}, 0, 2, 0x4000, 0x0800, 0, 1},
      {"mux off: no position asked", {0, 0, 0x08, 0}, 0, 0, 0, 0x0800, 2, 1},
      {"mux on, channel 3 master", {0, 0, 0x08, 0}, 3, 0, 0, 0x0800, 0, 1},
      {"mux on, channel 3 slave", {0, 0, 0x08, 0}, 3, 0, 0, 0x0800, 1, 0},
      {"mux on, channel 5 master", {0, 0, 0x20, 0}, 3, 0, 0, 0x2000, 0, 0},
      {"mux on, channel 5 slave", {0, 0, 0x20, 0}, 3, 0, 0, 0x2000, 1, 1},
      {"mux on, pattern", {0, 0, 0x20, 0}, 3, 0, 0, 0x2000, 2, 0},
      {"empty maps", {0, 0, 0, 0}, 0, 0, 0xffff, 0xffff, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Channels 8-15 are the egress side. All eight get the same position, so the outcome depends
    // on the channel in the map and not on which status word was set up.
    for (uint32_t ch = 0; ch < 8; ++ch) hostos_retimer_hmux_status(0, 8 + ch, c.position, 0, 1);
    hostos_retimer_stick(0, ingress_align, c.ingress);
    hostos_retimer_stick(0, egress_align, c.egress);
    script_rules(0, c.maps, c.hmux_mode, c.default_position);
    EXPECT_EQ(vega_interface_fpcs_check_for_loss_of_alignment(0, 0), c.lost);
  }
  // Every failure answers 1: rules that cannot be read, a refused lock.
  hostos_retimer_stick(0, ingress_align, 0);
  // With both latched words zero, and empty maps in the scripted reply further down, the 1s that
  // follow can come only from the failures themselves and not from a lane that is down.
  hostos_retimer_stick(0, egress_align, 0);
  EXPECT_EQ(vega_interface_fpcs_check_for_loss_of_alignment(0, 5), 1);
  script_rules(0, {0, 0, 0, 0});
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 0, 1);
  EXPECT_EQ(vega_interface_fpcs_check_for_loss_of_alignment(0, 0), 1);
  // The refusal is disarmed before the depth check. The depth of 0 shows that neither the ordinary
  // cases nor the failing ones left the die lock held.
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 0, 0, 0);
  EXPECT_EQ(hostos_phyhost_lock_depth(0), 0);
}

TEST_F(FpcsV0, IdleMonitorCountByRevision) {
  const bool in = true;
  // Lane 2 of either block; the mux word's bits 12-13 pick the counter on revision A.
  set_fec_lane(stick, in, 2, vreg::fec_idle_lane, 0x1111);
  // Each candidate register gets its own repeated digit, so the returned count tells which
  // register was read. The 32-bit counters also have a nonzero upper half, which shows up as the
  // fifth digit.
  hostos_retimer_stick(0, vreg::fec_idle_block_a, 0x2222);
  hostos_retimer_stick(0, vreg::host_fec_idle_block_a, 0x3333);
  set_fec_lane32(stick, in, 2, vreg::fec_idle_lane_b, 0x00044444);
  hostos_retimer_stick(0, vreg::fec_idle_pair_a, 0x5555);
  // The pair counters are two 16-bit words, low word first: 0x5555 and then 0x0005 read as
  // 0x55555.
  hostos_retimer_stick(0, vreg::fec_idle_pair_a + 1, 0x0005);
  hostos_retimer_stick(0, vreg::fec_idle_pair_b, 0x6666);
  hostos_retimer_stick(0, vreg::fec_idle_pair_b + 1, 0x0006);
  hostos_retimer_stick(0, vreg::host_fec_idle_pair_b, 0x7777);
  hostos_retimer_stick(0, vreg::host_fec_idle_pair_b + 1, 0x0007);
  struct Case {
    bool rev_b;
    uint16_t mux_mode;  // bits 12-13 of the mux word
    uint16_t config;    // block state bits 12-13 of 0x1e89c1
    uint16_t pair_select, egress_pair_select;
    uint32_t intf;
    uint32_t count;
  };
  // On revision A the mux mode decides: 0 reads the lane's own counter, 1 the block counter of
  // that side, and 2 and 3 give 0. On revision B the block state decides: 0x1000 reads the 32-bit
  // lane counter even with mux mode 1, and 0x3000 reads a pair counter. Bit 9 of the pair word
  // then picks pair b. HTX uses the ingress block's words, as LRX does, and HRX the host block's.
  const Case cases[] = {
      {false, 0, 0, 0, 0, VEGA_INTF_LRX, 0x1111},      {false, 1, 0, 0, 0, VEGA_INTF_LRX, 0x2222},
      {false, 1, 0, 0, 0, VEGA_INTF_HRX, 0x3333},      {false, 2, 0, 0, 0, VEGA_INTF_LRX, 0},
      {false, 3, 0, 0, 0, VEGA_INTF_LRX, 0},           {true, 1, 0x1000, 0, 0, VEGA_INTF_LRX, 0x44444},
      {true, 0, 0x3000, 0, 0, VEGA_INTF_LRX, 0x55555}, {true, 0, 0x3000, 0x0200, 0, VEGA_INTF_LRX, 0x66666},
      {true, 0, 0x3000, 0x0200, 0x0200, VEGA_INTF_HTX, 0x66666},
      {true, 0, 0x3000, 0, 0x0200, VEGA_INTF_HRX, 0x77777},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rev_b << "/" << c.mux_mode << "/" << std::hex << c.config << "/"
                                    << c.pair_select << "/" << c.intf);
    hostos_retimer_stick(0, vreg::chip_id_hi, c.rev_b ? 0x7650 : rev_a_id_hi);
    // Both per-channel words are looked up at the channel number rebased for the interface under
    // test, so the setup has to go through the same conversion to reach the words that the count
    // depends on.
    const uint32_t ch = vega_channel_rebase_to_ingress(2, static_cast<vega_intf_t>(c.intf));
    hostos_retimer_stick(0, vega_reg_channel_addr(0, ch, vreg::ingress_status),
                         static_cast<uint16_t>(c.mux_mode << 12));
    hostos_retimer_stick(0, vega_reg_channel_addr(0, ch, vreg::fec_config), c.config);
    hostos_retimer_stick(0, vreg::fec_idle_pair_enable, c.pair_select);
    hostos_retimer_stick(0, vreg::host_fec_idle_pair_enable, c.egress_pair_select);
    EXPECT_EQ(vega_fpcs_idle_monitor_error_count(0, 2, c.intf), c.count);
  }
  // A refused lock is reported and the count is read all the same, with no unlock after it.
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 0, 1);
  // The registers still hold the last row's setup: revision B, state 0x3000 and egress pair b.
  // Adding or moving table rows changes the count expected here.
  EXPECT_EQ(vega_fpcs_idle_monitor_error_count(0, 2, VEGA_INTF_HRX), 0x77777u);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 0, 0, 0);
  EXPECT_EQ(log_count("[CRITICAL]Could not obtain lock on die 0"), 1u);
  // An unlock without a lock would be counted as an underflow, so 0 confirms that the refused path
  // skips it.
  EXPECT_EQ(hostos_phyhost_underflows(), 0u);
}

TEST_F(FpcsV0, StatisticsRecordDump) {
  vega_fpcs_fec_stats_t s;
  memset(&s, 0, sizeof s);
  s.in_bypass = 1;
  s.aligned = 1;
  s.mode = 7;
  // Larger than a signed 32-bit integer can hold, so a signed conversion in the dump would print a
  // negative number.
  s.codewords = 4000000000u;
  s.corrected = 12;
  s.uncorrected = 3;
  s.idle_err = 9;
  // This flag is set but has no line in the expected text either; only `idle_err` is printed for
  // the monitor.
  s.idle_on = 1;
  s.symbol_err[0] = 5;  // not shown in this build
  struct Case {
    uint32_t intf;
    const char *title;
  };
  // HTX and LRX share the ingress title. HRX gives the egress one, and so does 0, so a value that
  // names no ingress interface falls to egress.
  for (const Case &c : {Case{VEGA_INTF_HTX, "Ingress (Line RX to Host TX)"}, Case{VEGA_INTF_LRX, "Ingress (Line RX to Host TX)"},
                        Case{VEGA_INTF_HRX, "Egress (Host RX to Line TX)"}, Case{0, "Egress (Host RX to Line TX)"}}) {
    capture_stream();
    ASSERT_EQ(vega_fpcs_fec_stats_dump(0x12, 6, c.intf, &s), 0);
    EXPECT_EQ(stream_text(), std::string("\n") + c.title +
                                 " FEC Statistics (die=0x12, ch=6)\n-----------------------------------\n"
                                 "  in_bypass   = yes\n  in_reset    = no\n  aligned     = yes\n  mode        = Off\n"
                                 "  codewords   = 4000000000\n  corrected   = 12\n  uncorrected = 3\n"
                                 "  idle_err    = 9\n\n");
  }
}

// The statistics table of a die whose ingress lanes run states 0, 1, 2, 3, 4, 5, 7 and 8, lanes 0-3 held in
// reset, with counts, bins, alignment and idle errors on some lanes; the egress lanes idle in Bypass.
TEST_F(FpcsV0, StatisticsTable) {
  const uint32_t states[8] = {0, 1, 2, 3, 4, 5, 7, 8};
  for (uint32_t c = 0; c < 8; ++c) {
    // The state sits from bit 8 upwards and the low bits hold the lane's own number: lane 3 in
    // state 3 is 0x0303, and lane 7 in state 8 is 0x0807.
    hostos_retimer_poke(0, vreg::ingress_source + c, static_cast<uint16_t>(states[c] << 8 | c));
    hostos_retimer_poke(0, vreg::egress_source + c, static_cast<uint16_t>(c));
  }
  // Reset bits follow the ingress order, so lanes 0, 1, 2 and 3 are bits 6, 7, 4 and 5, together
  // 0x00f0. These lanes show ".." under "on".
  hostos_retimer_stick(0, vreg::fec_reset, 1u << 6 | 1u << 7 | 1u << 4 | 1u << 5);  // ingress lanes 0-3 in reset
  hostos_retimer_stick(0, vreg::fec_bypass, 0);
  set_fec_lane(stick, true, 5, vreg::fec_server0, 0x8000);
  set_fec_lane32(stick, true, 6, vreg::fec_idle_lane_b, 0x1234);
  // Chosen to exceed 16 bits: 66536 is 65536 + 1000, so a dump that lost the upper word would
  // print 1000.
  set_fec_lane32(stick, true, 3, vreg::fec_codewords, 66536);
  set_fec_lane32(stick, true, 3, vreg::fec_corrected, 70);
  set_fec_lane32(stick, true, 3, vreg::fec_uncorrected, 7);
  // Each bin is a 32-bit counter over two registers, hence the step of 2. Index i is bin i + 1 of
  // the table, so lane 3 holds 10-17 and lane 4 holds 20-27 in bins 1-8.
  for (uint32_t i = 0; i < 8; ++i) {
    set_fec_lane32(stick, true, 3, vreg::fec_bins + 2 * i, 10 + i);
    set_fec_lane32(stick, true, 4, vreg::fec_bins + 2 * i, 20 + i);
  }
  capture_stream();
  ASSERT_EQ(vega_fpcs_fec_stats_query_dump(0), 0);

  const std::string rule = "  ----+-----+-------+--------+-----------+-----------+-------------+------+\n";
  const std::string bins_rule =
      "  ----+-----------+-----------+-----------+-----------+-----------+-----------+-----------+-----------+\n";
  const char *const texts[8] = {"Bypass", "PCS", "Firecode", "RS528", "RS544", "", "Off", ""};
  std::string want = "FEC Statistics (die=0x0)\n";
  char line[256];
  for (const bool ingress : {true, false}) {
    const char *title = ingress ? "Ingress (Line RX to Host TX)" : "Egress (Host RX to Line TX)";
    snprintf(line, sizeof line, "      | %28s                                      |\n", title);
    want += rule + line + "  Ch# | on  | align | mode   | codewords | corrected | uncorrected | ierr |\n" + rule;
    for (uint32_t c = 0; c < 8; ++c) {
      // The expected row is worked out from the setup above: lanes 4-7 are out of reset, lane 5
      // alone has the alignment bit, lane 3 the codeword counts and lane 6 the idle errors. All
      // egress columns stay at their resting values.
      const bool on = ingress && c >= 4, aligned = ingress && c == 5;
      const uint32_t cw = ingress && c == 3 ? 66536 : 0, corr = ingress && c == 3 ? 70 : 0,
                     unc = ingress && c == 3 ? 7 : 0, ierr = ingress && c == 6 ? 0x1234 : 0;
      snprintf(line, sizeof line, "  %3d | %3s | %5s | %6s |%10u |%10u | %11u |%5u |\n", c, on ? "yes" : "..",
               aligned ? "yes" : "..", ingress ? texts[c] : "Bypass", cw, corr, unc, ierr);
      want += line;
    }
    want += rule + "\n";
    snprintf(line, sizeof line, "      | %28s RS-FEC Symbol Error per Frame                                    |\n", title);
    want += bins_rule + line +
            "  Bin |   Ch 0    |  Ch 1     |  Ch 2     |   Ch 3    |   Ch 4    |   Ch 5    |  Ch 6     |  Ch 7     |\n" +
            bins_rule;
    // The table has fifteen rows although only eight bins were loaded. Rows 9-15 of lane 4 must
    // therefore print 0 and not a dash.
    for (uint32_t b = 1; b <= 15; ++b) {
      snprintf(line, sizeof line, "  %3d |", b);
      want += line;
      for (uint32_t c = 0; c < 8; ++c) {
        const uint32_t st = ingress ? states[c] : 0;
        // RS528 corrects at most 7 symbols a codeword: its bins 8-15 and every bin of a non-RS state are "-".
        if (st < 3 || (st == 3 && b > 7)) {
          snprintf(line, sizeof line, "%10s |", "-");
        } else {
          // Bin b was loaded from index b - 1, which turns 10 + i into 9 + b and 20 + i into 19 +
          // b. Lane 3's eighth bin holds 17 but never gets here, as its dash starts at bin 8.
          // Lanes 5-7, in states 5, 7 and 8, do get here and expect 0.
          const uint32_t v = b > 8 ? 0 : c == 3 ? 9 + b : c == 4 ? 19 + b : 0;
          snprintf(line, sizeof line, "%10u |", v);
        }
        want += line;
      }
      want += "\n";
    }
    want += bins_rule + "\n";
  }
  want +=
      "\nTerminology:\n  Ch#         = The physical channel number\n  on          = The FEC/PCS is active (not "
      "bypassed)\n  align       = The FEC/PCS lane has detected valid alignment markers\n  fcode       = The FEC/PCS "
      "is operating in Firecode mode\n  codewords   = The number of FEC codewords in the last sample window\n  "
      "corrected   = The number of corrected codewords in the last sample window\n  uncorrected = The number of "
      "uncorrected codewords in the last sample window\n  ierr        = The number of non-idle frames detected by "
      "the idle monitor\n                (ignore if not using the idle generator)\n\n";
  EXPECT_EQ(stream_text(), want);
}

// The table's snapshot strobes of both blocks run under the die lock: refused, they are not written (the table
// still prints); held, both blocks are strobed and the lock is free afterwards.
TEST_F(FpcsV0, StatisticsStrobesUnderTheDieLock) {
  const uint32_t snapshots[2] = {vreg::fec_snapshot, vreg::host_fec_snapshot};
  for (const bool refused : {true, false}) {
    SCOPED_TRACE(refused);
    if (refused) hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 0, 1);
    hostos_retimer_log_clear();
    hostos_retimer_log_enable(1);
    capture_stream();
    EXPECT_EQ(vega_fpcs_fec_stats_query_dump(0), 0);
    hostos_retimer_log_enable(0);
    // Disarmed in both rounds, so the refusal cannot carry over into the second round or into
    // later lock calls.
    hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 0, 0, 0);
    // A strobe is a pair of writes, all ones and then zero, and the order matters to the
    // comparison. A refused lock must leave the list empty, not half done.
    const std::vector<uint16_t> want = refused ? std::vector<uint16_t>{} : std::vector<uint16_t>{0xffff, 0};
    for (uint32_t a : snapshots) EXPECT_EQ(vegatest::writes_to(a), want) << std::hex << a;
    // The bypass words of both blocks come under the same lock: two writes each when it is held,
    // none when it is refused.
    EXPECT_EQ(vegatest::writes_to(vreg::fec_bypass).size(), refused ? 0u : 2u);
    EXPECT_EQ(vegatest::writes_to(vreg::host_fec_bypass).size(), refused ? 0u : 2u);
    EXPECT_EQ(stream_text().rfind("FEC Statistics (die=0x0)\n", 0), 0u);
    EXPECT_EQ(hostos_phyhost_lock_depth(0), 0);
  }
}

TEST_F(FpcsV0, StatusTable) {
  const uint32_t requests = static_cast<uint32_t>(hostos_retimer_mbox_request_count(0));
  // Ingress channel 3: lane 0 unused (ID 31), lane 1 ID 2 with AML, lanes 2-3 unused, lane 4 ID 5 with BKL; a TX
  // firmware state past the table; egress channel 1 in pattern position with the remote fault pattern.
  hostos_retimer_stick(0, vega_reg_channel_addr(0, 3, vreg::fec_server0), 0x421f);
  hostos_retimer_stick(0, vega_reg_channel_addr(0, 3, vreg::fec_server2), 0x1f1f);
  hostos_retimer_stick(0, vega_reg_channel_addr(0, 3, vreg::fec_server4), 0x0025);
  hostos_retimer_stick(0, vega_reg_channel_addr(0, 3, vreg::htx_word), 0xff00);
  // Bit 15 appears as the firmware lock and bits 8-14 as the state, so 0x92 in the upper byte
  // prints as Y and 12. The 5 from bit 2 upwards gives "Dual PRBS". The TX word above splits the
  // same way, into Y and 7f.
  hostos_retimer_stick(0, vega_reg_channel_addr(0, 3, vreg::lrx_word), 0x9200 | 5u << 2);
  // Channel 9 is egress channel 1. The 2 at bit 8 is the pattern position, shown as "Pat", and the
  // 3 at bit 10 is the pattern, shown as "RF".
  hostos_retimer_stick(0, vega_reg_channel_addr(0, 9, vreg::ingress_status), 2u << 8 | 3u << 10);
  hostos_retimer_poke(0, vreg::ingress_source + 3, 0x0700);  // ingress FEC state 7
  // LNUP/LNDN come from 0x1ed805 at the ingress order in both passes: LNDN of channel 0 (bit 14), LNUP of
  // channel 6 (bit 0); the ingress block's register is not read.
  hostos_retimer_stick(0, egress_align, 0x4001);
  // All ones here would put a Y in both lane columns of every ingress row if this register were
  // used, which the rows expected below rule out.
  hostos_retimer_stick(0, ingress_align, 0xffff);
  capture_stream();
  EXPECT_EQ(vega_fpcs_status_query_dump(0), 0);
  const std::string text = stream_text();
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), requests) << "the older table asks the firmware nothing";

  const std::string rule =
      "----+-----------+---+---------+-------+---------+-------+-----------+---------+-----+--------+---+--\n";
  const std::string head =
      "\nFEC/PCS Status (die=0x0)\n"
      "====================================================================================================\n"
      "Ch# | Operation | RX PMD              | FEC/PCS                               | TX PMD\n"
      "    | Mode      +---+---------+-------+---------+-------+-----------+---------+-----+--------+---+--\n"
      "    |           | E | S D P F |F/W    | Mode    | A L L | Lane Lock | HMUX    | P F |F/W     | E | S\n"
      "    |           | N | D S L W |State  |         | L N N | N  I  A B | P   P   | L W |State   | N | Q\n"
      "    |           | C | E P L L |       |         | G U D | U  D  M K | O   A   | L L |        | C | L\n"
      "    |           | D | T     K |       |         | N P N | M     L L | S   T   |   K |        | D | H\n";
  const std::string terminology =
      "Terminology:\n  ENCD = Encoding (PAM vs NRZ)    ALGN = Alignment\n"
      "  SDET = Signal Detect            LNUP = Lane Up Interrupt\n"
      "  DSP  = DSP Ready                LNDN = Lane Down Interrupt\n"
      "  PLL  = PLL Lock                 NUM  = Server Lane Instance\n"
      "  FWLK = Firmware Lock            ID   = Service Lane Identification Number\n"
      "  FWST = Firmware State           AML  = Alignment Marker Lock\n"
      "  SQLH = TX Squelch               BKL  = Block Lock\n"
      "  HMUX = Hitless Mux              POS  = HMUX Position\n"
      "  PTN  = Hitless Mux Pattern (if in pattern generation mode)\n\n";
  // Searching backwards from position 0 can match only at the start, so this is a prefix check:
  // header, egress title and rules must open the text.
  EXPECT_EQ(text.rfind(head + rule + "Egress (Host RX  ---> Line TX)\n" + rule, 0), 0u) << text;
  EXPECT_NE(text.find(rule + "Ingress (Line RX ---> Host TX)\n" + rule), std::string::npos);
  ASSERT_GT(text.size(), terminology.size());
  EXPECT_EQ(text.substr(text.size() - terminology.size() - rule.size() - 1), rule + "\n" + terminology);

  for (const char *want : {
           // Lane 0 always shows, ID 31 included; the row of lane 1 and of lane 4 follow, none for 2 and 3.
           "  3 | Dual PRBS |PAM| . . . Y |12(?\?\?\?)|     Off | . . . |  0 1f . . |   .   . | . Y | 7f(?\?\?\?)|PAM| .\n"
           "    |           |   |         |       |         |       |  1  2 Y . |         |     |        |   |  \n"
           "    |           |   |         |       |         |       |  4  5 . Y |         |     |        |   |  \n"
           "  4 |",
           "  1 | Dplx Rtmr |PAM| . . . . |0(PWDN)|  Bypass | . . . |  0 1f . . | Pat  RF | . . | 0(PWDN)|PAM| .\n",
           "  0 | Dplx Rtmr |PAM| . . . . |0(PWDN)|  Bypass | . . Y |",
           "  6 | Dplx Rtmr |PAM| . . . . |0(PWDN)|  Bypass | . Y . |",
       })
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  // Both passes show the interrupt bits of 0x1ed805.
  EXPECT_NE(text.find("  0 | Dplx Rtmr |PAM| . . . . |0(PWDN)|  Bypass | . . Y |", text.find("Ingress (Line")),
            std::string::npos);
  // Sixteen rows and the two continuation rows: nothing else between the rules.
  size_t rows = 0;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) ++rows;
  // By term: 9 header lines, 3 lines to open each of the two passes, 16 channel rows, 2
  // continuation rows, the closing rule with its blank line, and 11 for the terminology with its
  // blank line, 46 in all.
  EXPECT_EQ(rows, 9u + 2 * 3 + 16 + 2 + 2 + 11);
}

TEST_F(FpcsV0, BipAndIdleMonitorTables) {
  // Five different values show a swapped column, and 65535 is the largest a 16-bit counter can
  // hold.
  const uint16_t bip[5] = {1, 2, 3, 4, 65535};
  ASSERT_EQ(hostos_retimer_fec_counts(0, HOSTOS_RETIMER_FEC_EGRESS, 3, 0, 0, 0, bip), 0);
  capture_stream();
  ASSERT_EQ(vega_fpcs_bip_counters_query_dump(0), 0);
  EXPECT_EQ(stream_text(), vegatest::bip_table(3, bip));
  // A refused lock prints nothing.
  capture_stream();
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 0, 1);
  EXPECT_EQ(vega_fpcs_bip_counters_query_dump(0), -1);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 0, 0, 0);
  EXPECT_EQ(stream_text(), "");

  // Idle monitors: ingress lane 2 on (count in hexadecimal), egress lane 5 on, the rest off (0 whatever counts).
  set_fec_lane(stick, true, 2, vreg::fec_control, 0x1080);
  set_fec_lane32(stick, true, 2, vreg::fec_idle_lane_b, 0x2a);
  set_fec_lane(stick, false, 5, vreg::fec_control, 0x1080);
  // Needs more than 16 bits, so both halves of the counter must be read, and it fills the
  // five-character column exactly.
  set_fec_lane32(stick, false, 5, vreg::fec_idle_lane_b, 0xabcde);
  set_fec_lane32(stick, true, 6, vreg::fec_idle_lane_b, 0x77);  // monitor off: not shown
  capture_stream();
  ASSERT_EQ(vega_fpcs_idle_monitor_status_query_dump(0), 0);
  std::string idle =
      "Idle Monitor Status (die=0x0)\n================================\n          | Ingress  | Egress\n"
      "----------+----+-----+----+-----\n  Channel | EN | CNT | EN | CNT\n----------+----+-----+----+-----\n";
  for (int c = 0; c < 8; ++c) {
    if (c == 2) idle += "        2 | yes|   2a|  no|    0\n";
    else if (c == 5) idle += "        5 |  no|    0| yes|abcde\n";
    else idle += "        " + std::to_string(c) + " |  no|    0|  no|    0\n";
  }
  EXPECT_EQ(stream_text(), idle);
}

TEST_F(FpcsV0, InterfaceStatusDump) {
  // The dump is compared with a complete expected text, so the interface has to be brought up with
  // RS544 first.
  ASSERT_EQ(vegatest::bring_up_fec(0, 1, VEGA_FEC_TYPE_RS544), 0);
  capture_stream();
  vega_fpcs_status_t st;
  ASSERT_EQ(vega_interface_fpcs_status_dump(0, 0, &st), 0);
  EXPECT_EQ(stream_text(), vegatest::rs544_interface_fec_status);
  // The older position names: behind the mux in slave position, then pattern.
  hostos_retimer_poke(0, vreg::hrx_word, 2);
  struct Pos {
    uint32_t position;
    const char *text;
  };
  // Positions 2 and 3 share one name, so the older text does not tell them apart. " Slave" carries
  // a leading blank because the names are padded on the left.
  for (const Pos &p : {Pos{1, " Slave"}, Pos{2, "Pattern"}, Pos{3, "Pattern"}}) {
    hostos_retimer_poke(0, vreg::egress_status, static_cast<uint16_t>(p.position << 8));
    capture_stream();
    // This entry point takes no record from the caller, unlike the dump above, so each pass prints
    // the position just poked into bits 8 and up: 0x0100, 0x0200 and 0x0300.
    ASSERT_EQ(vega_interface_fpcs_status_query_dump(0, 0), 0);
    EXPECT_NE(stream_text().find(std::string(" |  Egress | ") + p.text + " |"), std::string::npos) << stream_text();
  }
}

}  // namespace
