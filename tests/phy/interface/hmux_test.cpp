// Hitless mux against the simulated firmware: status words, the state machine, rules through indirect registers 2
// and 3 and request 0x2e, switching, and the dumps.
#include <string.h>

#include <string>
#include <vector>

#include "core/fields.h"
#include "vega_test.h"

namespace {

// Members as the bytes they hold, as a C caller may leave them (values beyond the enumerators).
using vega_cur::flag;
using vega_cur::raw;
using vega_cur::set_raw;



// Fixture with two shortcuts for the tests below. Die 0 behaves as revision B until a test calls
// rev_a.
class Hmux : public vegatest::VegaTest {
 protected:
  // Overwrites the high chip id word of die 0. It can be used halfway through a test, because the
  // library reads the id again: StateMachineQuery gets state 3 before the poke and 5 after it.
  void rev_a() { hostos_retimer_poke(0, vreg::chip_id_hi, 0x7640); }
  static std::vector<uint32_t> request(size_t i) { return vegatest::completed_mbox_request(i); }
};

TEST_F(Hmux, StatusWordsDecodePositionAndPattern) {
  struct Case {
    uint32_t position, pattern;
    uint32_t want_position, want_pattern;
  };
  // The last row stores position 3 with pattern 1 and expects both to read as 0, so a position
  // beyond 2 also hides the pattern.
  const Case cases[] = {{0, 0, 0, 0}, {1, 2, 1, 2}, {2, 3, 2, 3}, {3, 1, 0, 0}};
  for (const Case &c : cases) {
    ASSERT_EQ(hostos_retimer_hmux_status(0, 5, c.position, c.pattern, 0), 0);  // egress word of HRX 5
    EXPECT_EQ(vega_hmux_query_position(0, 5, VEGA_INTF_HRX), c.want_position);
    EXPECT_EQ(vega_interface_hmux_query_position(0, 5), c.want_position);
    EXPECT_EQ(vega_hmux_query_pattern(0, 5, VEGA_INTF_LTX), c.want_pattern);
  }
  // The ingress word of the same channel answers LRX and HTX.
  ASSERT_EQ(hostos_retimer_hmux_status(0, 8 + 5, 1, 3, 2), 0);
  // Ingress words start at index 8, so channel 5 is word 13. The last row above left 0 in the
  // egress word, so position 1 and pattern 3 cannot have come from there.
  EXPECT_EQ(vega_hmux_query_position(0, 5, VEGA_INTF_LRX), 1u);
  EXPECT_EQ(vega_hmux_query_pattern(0, 5, VEGA_INTF_HTX), 3u);
  EXPECT_EQ(vega_hmux_get_ingress_type(0, 5), 2u);
  EXPECT_EQ(vega_hmux_get_egress_type(0, 5), 0u);
}

TEST_F(Hmux, StateMachineQuery) {
  hostos_retimer_hmux_status(0, 3, 0, 0, 3);  // mux disabled
  const uint64_t id_reads = hostos_retimer_addr_count(0, vreg::chip_id_hi, 0);
  // A disabled mux is reported as state 4 before the revision matters, so the count of chip id
  // reads must not move.
  EXPECT_EQ(vega_interface_hmux_query_fsm(0, 3), 4u);
  EXPECT_EQ(hostos_retimer_addr_count(0, vreg::chip_id_hi, 0), id_reads);

  hostos_retimer_hmux_status(0, 3, 0, 0, 0);
  // State words lie 0x40 apart, which puts channel 3 at offset 0xc0. The value 0x000c is 3 << 2,
  // and the query returns that 3.
  hostos_retimer_poke(0, vreg::host_hmux_fsm + 0x40 * 3, 0x000c);
  EXPECT_EQ(vega_interface_hmux_query_fsm(0, 3), 3u);
  rev_a();
  EXPECT_EQ(vega_interface_hmux_query_fsm(0, 3), 5u);
}

TEST_F(Hmux, RulesOperationsNeedRevisionB) {
  rev_a();
  vega_hmux_rules_t r{};
  r.mode = VEGA_HMUX_MANUAL;
  EXPECT_EQ(vega_interface_hmux_rules_update(0, 0, &r), -1);
  EXPECT_EQ(vega_interface_hmux_rules_query(0, 0, &r), -1);
  EXPECT_EQ(vega_interface_hmux_switch(0, 0, VEGA_HMUX_SWITCH_TO_SLAVE), -1);
  EXPECT_EQ(vega_interface_hmux_pattern_select(0, 0, VEGA_HMUX_PATTERN_LOCAL_FAULT), -1);
  capture_stream();
  // Without rules this dump writes nothing, unlike the status dump, which still prints its first
  // block on revision A.
  EXPECT_EQ(vega_interface_hmux_rules_query_dump(0, 0), -1);
  EXPECT_EQ(stream_text(), "");
  EXPECT_TRUE(logs().empty());
  // A count of 0 shows that the revision is checked before the mailbox is used.
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), 0u);
}

TEST_F(Hmux, ChannelAboveSevenIsReported) {
  vega_hmux_rules_t r{};
  EXPECT_EQ(vega_interface_hmux_rules_update(0, 8, &r), -1);
  EXPECT_EQ(vega_interface_hmux_rules_query(0, 8, &r), -1);
  capture_stream();
  EXPECT_EQ(vega_interface_hmux_status_query_dump(0, 8), -1);
  EXPECT_EQ(vega_interface_hmux_rules_dump(0, 8, &r), -1);
  EXPECT_EQ(stream_text(), "");
  // The whole log is compared in call order: one line per call, starting with the name of the
  // function the caller used. Code shared between these functions has to keep that name.
  const std::vector<std::string> want = {
      "vega_interface_hmux_rules_update: [CRITICAL]hrx_channel cannot exceed maximum number of channels.\n",
      "vega_interface_hmux_rules_query: [CRITICAL]hrx_channel cannot exceed maximum number of channels.\n",
      "vega_interface_hmux_status_query_dump: [CRITICAL]hrx_channel cannot exceed maximum number of channels.\n",
      "vega_interface_hmux_rules_dump: [CRITICAL]hrx_channel cannot exceed maximum number of channels.\n"};
  EXPECT_EQ(logs(), want);
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), 0u);
}

TEST_F(Hmux, TimeoutPackingByLevel) {
  vega_hmux_rules_t r{};
  r.mode = VEGA_HMUX_AUTO;
  r.timer.enable = true;
  r.timer.timeout_to_lf = 2;
  // Both timeouts are set so that the levels differ. Level 9 sends just the 2 s and leaves
  // register 3 alone; level 10 sends the sum, 2 * 1000 + 500 = 2500 ms, in register 3.
  r.timer.timeout_to_lf_in_ms = 500;

  hostos_retimer_set_level(0, 9);
  hostos_retimer_ireg_poke(0, 3, 0xdeadbeef);
  ASSERT_EQ(vega_interface_hmux_rules_update(0, 1, &r), 0);
  // The mode sits in bits 28 to 31, the timer enable is bit 9 and the seconds fill the low four
  // bits: 0x30000000 + 0x200 + 2.
  EXPECT_EQ(hostos_retimer_ireg_peek(0, 2), 0x30000202u);  // mode 3, timer enable, 2 s
  EXPECT_EQ(hostos_retimer_ireg_peek(0, 3), 0xdeadbeefu);
  uint32_t held[2] = {};
  ASSERT_EQ(hostos_retimer_hmux_held(0, 1, held), 1);
  EXPECT_EQ(held[0], 0x30000202u);
  hostos_retimer_ireg_poke(0, 2, 0);  // the query must bring back what the firmware holds
  vega_hmux_rules_t back{};
  // The leftover 7 shows that the query clears the seconds and reports the time in milliseconds,
  // here 2 * 1000 = 2000.
  back.timer.timeout_to_lf = 7;
  ASSERT_EQ(vega_interface_hmux_rules_query(0, 1, &back), 0);
  EXPECT_EQ(back.timer.timeout_to_lf_in_ms, 2000);
  EXPECT_EQ(back.timer.timeout_to_lf, 0);
  EXPECT_EQ(back.mode, VEGA_HMUX_AUTO);
  EXPECT_TRUE(back.timer.enable);

  hostos_retimer_set_level(0, 10);
  ASSERT_EQ(vega_interface_hmux_rules_update(0, 1, &r), 0);
  EXPECT_EQ(hostos_retimer_ireg_peek(0, 2) & 0xfu, 0u);
  EXPECT_EQ(hostos_retimer_ireg_peek(0, 3) & 0xffffu, 2500u);
  // With register 3 cleared, 2500 can come back only if the query makes the firmware refill it.
  hostos_retimer_ireg_poke(0, 3, 0);
  ASSERT_EQ(vega_interface_hmux_rules_query(0, 1, &back), 0);
  EXPECT_EQ(back.timer.timeout_to_lf_in_ms, 2500);
  EXPECT_EQ(back.timer.timeout_to_lf, 0);
}

TEST_F(Hmux, WideEnumerationsSplitAcrossBothRegisters) {
  vega_hmux_rules_t r{};
  // These three values need two nibbles. The low ones, 5, 1 and 2, go to register 2 from bit 28
  // downwards; the high ones, 1, 2 and 3, go to the same bit positions in register 3.
  set_raw(r.mode, 0x15);
  set_raw(r.default_position, 0x21);
  set_raw(r.pattern_sel, 0x32);
  r.broadcast_enable = true;
  r.timer.timeout_squelch_en = true;
  r.timer.interrupt_on_timeout = true;
  hostos_retimer_set_level(0, 10);
  ASSERT_EQ(vega_interface_hmux_rules_update(0, 0, &r), 0);
  // Below the three nibbles, 0x20000 is the broadcast bit, and 0x500 is bit 8 for the interrupt
  // plus bit 10 for squelch. Bit 9, the timer enable, stays 0.
  EXPECT_EQ(hostos_retimer_ireg_peek(0, 2), 0x51220500u);
  EXPECT_EQ(hostos_retimer_ireg_peek(0, 3), 0x12300000u);
  vega_hmux_rules_t back{};
  ASSERT_EQ(vega_interface_hmux_rules_query(0, 0, &back), 0);
  EXPECT_EQ(raw(back.mode), 0x15u);
  EXPECT_EQ(raw(back.default_position), 0x21u);
  EXPECT_EQ(raw(back.pattern_sel), 0x32u);
  EXPECT_TRUE(back.broadcast_enable);
  EXPECT_TRUE(back.timer.timeout_squelch_en);
  EXPECT_TRUE(back.timer.interrupt_on_timeout);

  hostos_retimer_set_level(0, 9);
  ASSERT_EQ(vega_interface_hmux_rules_update(0, 0, &r), 0);
  ASSERT_EQ(vega_interface_hmux_rules_query(0, 0, &back), 0);
  // Level 9 drops the high nibble, so 0x15 comes back as 5, although the record still held 0x15
  // before this query.
  EXPECT_EQ(raw(back.mode), 5u);
}

TEST_F(Hmux, RequestWordsAndReplyChecks) {
  vega_hmux_rules_t r{};
  ASSERT_EQ(vega_interface_hmux_rules_update(0, 2, &r), 0);
  ASSERT_EQ(hostos_retimer_mbox_request_count(0), 1u);
  // The first word packs the id 0xDA, the type 0x2e and the length, 3 words including itself. The
  // last word is the command: 3 hands the registers to the firmware, 4 has it fill them.
  EXPECT_EQ(request(0), (std::vector<uint32_t>{0xDA2E0003u, 0x04020001u, 3u}));
  ASSERT_EQ(vega_interface_hmux_rules_query(0, 2, &r), 0);
  EXPECT_EQ(request(1), (std::vector<uint32_t>{0xDA2E0003u, 0x04020001u, 4u}));

  struct Fault {
    int kind;
    uint32_t arg;
    const char *report;
  };
  // A good reply has type 0x2f, logged as 47, one above the request type. The wrong type 0x31 is
  // logged as 49. Where the report is null, some log line must appear but its text is left open.
  const Fault faults[] = {
      {HOSTOS_RETIMER_MBOX_STATUS, 0,
       "vega_mcu_msg_send_hmux_commands: [CRITICAL]die=0, rc=0x0, status=0, req_id=218, resp_id=218, resp_type=47, "
       "exp_resp_type=47\n"},
      {HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x31,
       "vega_mcu_msg_send_hmux_commands: [CRITICAL]Response message does not match, expect_resp_type = 47, "
       "resp_type = 49\n"},
      {HOSTOS_RETIMER_MBOX_WRONG_ID, 0xDB, nullptr},
      {HOSTOS_RETIMER_MBOX_SHORT, 0, nullptr},
      {HOSTOS_RETIMER_MBOX_EXTRA, 12, nullptr},
  };
  for (const Fault &f : faults) {
    hostos_phyhost_log_clear();
    const uint32_t manual[2] = {0x10000000u, 0};  // what command 4 puts into register 2
    ASSERT_EQ(hostos_retimer_hmux_hold(0, 2, manual), 0);
    hostos_retimer_mbox_fault(0, 0x2e, f.kind, f.arg, 1);
    vega_hmux_rules_t got{};
    EXPECT_EQ(vega_interface_hmux_rules_query(0, 2, &got), -1) << f.kind;
    // The registers are read even after a bad reply, so the record is filled although the call
    // returns -1. Callers must go by the return value, not by the contents.
    EXPECT_EQ(got.mode, VEGA_HMUX_MANUAL) << f.kind;
    EXPECT_FALSE(logs().empty()) << f.kind;
    // The EXPECT above does not end the test, and back() on an empty vector is undefined, hence
    // the second condition.
    if (f.report && !logs().empty()) {
      EXPECT_EQ(logs().back(), f.report);
    }
  }
}

TEST_F(Hmux, RequestThatCannotGoOutIsReported) {
  hostos_retimer_poke(0, vreg::fw_mode, 0);  // no firmware takes requests
  vega_hmux_rules_t r{};
  EXPECT_EQ(vega_interface_hmux_rules_update(0, 1, &r), -1);
  EXPECT_EQ(log_count("vega_mcu_msg_send_hmux_commands: [CRITICAL]Failed sending request to f/w\n"), 1u);
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), 0u);
}

TEST_F(Hmux, SwitchKeepsWhatTheFirmwareHolds) {
  // The firmware holds rules no caller record gave: auto mode, broadcast, a 3 s timer at level 20.
  const uint32_t held[2] = {0x30020200u | 0x00300000u, 0x00000bb8u};
  // The rules go straight into the firmware, so the switch can learn them only by fetching them
  // first.
  ASSERT_EQ(hostos_retimer_hmux_hold(0, 6, held), 0);
  ASSERT_EQ(vega_interface_hmux_switch(0, 6, VEGA_HMUX_SWITCH_TO_SLAVE), 0);
  uint32_t now[2] = {};
  ASSERT_EQ(hostos_retimer_hmux_held(0, 6, now), 1);
  // Just the position nibble, bits 24 to 27, may change: 0x30320200 becomes 0x31320200.
  EXPECT_EQ(now[0], (held[0] & ~0x0f000000u) | 0x01000000u);
  EXPECT_EQ(now[1], held[1]);
  EXPECT_EQ(vega_interface_hmux_query_position(0, 6), 1u);
  EXPECT_EQ(vega_interface_hmux_query_fsm(0, 6), 3u);  // slave active
  // One request fetches the held rules, the other writes them back with the new position.
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), 2u);

  ASSERT_EQ(vega_hmux_pattern_select(0, 6, VEGA_INTF_HRX, VEGA_HMUX_PATTERN_LOCAL_FAULT), 0);
  ASSERT_EQ(hostos_retimer_hmux_held(0, 6, now), 1);
  // The position set by the switch must survive the pattern change, so both nibbles are compared:
  // 0x30320200 becomes 0x31220200.
  EXPECT_EQ(now[0], (held[0] & ~0x0ff00000u) | 0x01200000u);
  EXPECT_EQ(vega_hmux_query_pattern(0, 6, VEGA_INTF_HRX), 2u);

  // LRX and HTX are refused before anything is sent. The count stays at 4: two requests from the
  // switch, two from the pattern change.
  EXPECT_EQ(vega_hmux_switch(0, 6, VEGA_INTF_LRX, VEGA_HMUX_SWITCH_TO_MASTER), -1);
  EXPECT_EQ(vega_hmux_pattern_select(0, 6, VEGA_INTF_HTX, VEGA_HMUX_PATTERN_IDLES), -1);
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), 4u);
}

TEST_F(Hmux, RulesDumpText) {
  vega_hmux_rules_t r{};
  r.mode = VEGA_HMUX_GPIO;
  r.default_position = VEGA_HMUX_SWITCH_TO_SLAVE_FORCE;
  r.pattern_sel = VEGA_HMUX_PATTERN_REMOTE_FAULT;
  r.timer.interrupt_on_timeout = true;
  r.timer.timeout_to_lf = 3;
  r.timer.timeout_to_lf_in_ms = 250;
  capture_stream();
  // The record is printed as given: seconds and milliseconds stay separate and are not added up.
  EXPECT_EQ(vega_interface_hmux_rules_dump(0x102, 7, &r), 0);
  EXPECT_EQ(stream_text(),
            "\nHMUX rules (die=0x102, ch=7)\n"
            "-----------------------------------\n"
            "  mode                       = GPIO\n"
            "  default_position           = 0x5\n"
            "  pattern_sel                = 0x3\n"
            "  timer.enable               = no\n"
            "  timer.interrupt_on_timeout = yes\n"
            "  timer.timeout_squelch_en   = no\n"
            "  timer.timeout_to_lf        = 3\n"
            "  timer.timeout_to_lf_in_ms  = 250\n"
            "\n");
}

TEST_F(Hmux, StatusAndHeldRulesDumps) {
  const uint32_t held[2] = {0x11300300u, 0x000001f4u};  // manual, slave, remote fault, timer on with interrupt
  ASSERT_EQ(hostos_retimer_hmux_hold(0, 2, held), 0);
  // The low four bits are the master lane and the next four the slave lane, so 0x0051 prints as 1
  // and 5.
  hostos_retimer_poke(0, vreg::egress_source + 2, 0x0051);  // master lane 1
  capture_stream();
  EXPECT_EQ(vega_interface_hmux_status_query_dump(0, 2), 0);
  const std::string first =
      "Hitless Mux (die = 0x0)\n=========================\n"
      "  HRX channel:       2 (representing interface/bundle)\n"
      "    Master/Primary:  1\n"
      "    Slave/Secondary: 5\n"
      "  Mode:              Manual\n"
      "  Current Position:  Slave\n"
      "  FSM State:         Slave Active\n";
  // No status word was poked here; position and state follow from the held rules, whose position
  // is slave.
  EXPECT_EQ(stream_text(),
            first +
                "  HMUX LF Timer:\n"
                "    Enabled:               true\n"
                "    Interrupt on Timeout:  true\n"
                "    Squelch instead of LF: false\n"
                "    Timeout to LF:         0 sec\n"
                "    Timeout to LF(ms):     500 msec\n");

  capture_stream();
  EXPECT_EQ(vega_interface_hmux_rules_query_dump(0, 2), 0);
  EXPECT_EQ(stream_text(),
            "Hitless Mux Rules(die = 0x0)\n=============================\n"
            " HRX channel:     2 (representing the interface/bundle)\n"
            " rules.mode:             1\n"
            " rules.default_position: 1\n"
            " rules.broadcast_enable: 0\n"
            " rules.pattern_sel:      3\n"
            " rules.timer.enable:               1\n"
            " rules.timer.interrupt_on_timeout: 1\n"
            " rules.timer.timeout_squelch_en:   0\n"
            " rules.timer.timeout_to_lf:        0 sec\n"
            " rules.timer.timeout_to_lf_in_ms:  500 msec\n");

  // Revision A: the first block only, the rules it could not read as zero, the state "Unknown".
  rev_a();
  hostos_retimer_hmux_status(0, 2, 2, 2, 0);
  capture_stream();
  // The call returns -1 although it prints text, and a mode of zero shows as Disabled.
  EXPECT_EQ(vega_interface_hmux_status_query_dump(0, 2), -1);
  EXPECT_EQ(stream_text(),
            "Hitless Mux (die = 0x0)\n=========================\n"
            "  HRX channel:       2 (representing interface/bundle)\n"
            "    Master/Primary:  1\n"
            "    Slave/Secondary: 5\n"
            "  Mode:              Disabled\n"
            "  Current Position:  Pattern LFAULT\n"
            "  FSM State:         Unknown\n");
}

TEST_F(Hmux, CommandCountLimit) {
  const uint32_t commands[7] = {4, 4, 4, 4, 4, 4, 4};
  EXPECT_EQ(vega_mcu_msg_send_hmux_commands(0, 1, VEGA_INTF_HRX, commands, 6), 0);
  ASSERT_EQ(hostos_retimer_mbox_request_count(0), 1u);
  // Two words come before the commands, so the largest request has 2 + 6 = 8 words, the same 8
  // that ends its first word. A seventh command is refused, not cut off.
  EXPECT_EQ(request(0).size(), 8u);
  EXPECT_EQ(request(0)[0], 0xDA2E0008u);
  EXPECT_EQ(vega_mcu_msg_send_hmux_commands(0, 1, VEGA_INTF_HRX, commands, 7), -1);
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), 1u);
}

}  // namespace
