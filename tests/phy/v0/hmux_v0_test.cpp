// The older build's hitless mux: its record packed into indirect register 2 alone, the numbered command request
// with its bounds, the switch through query and update, and the two dumps.
#include <string>
#include <vector>

#include "core/variant.h"
#include "vega/vega_v0.h"
#include "vega_test.h"

namespace {

// Exercises the older hitless mux calls against an emulated retimer: a test builds a rules record,
// sends it with update and reads it back with query or a dump. Update puts the packed record in
// register 2 and has the firmware take it with command 4, argument 3; query sends command 4 with
// argument 4 and finds the answer in that same register. Since both directions share register 2,
// the round-trip tests zero it in between, so a correct value must have come from the firmware.
// Other cases make a call fail and check what was sent, logged or left unchanged.
class HmuxV0 : public vegatest::VegaTest {
 protected:
  static std::vector<uint32_t> last_request() { return vegatest::last_mbox_request(); }
  // The interrupt flag comes before the timer enable. Both are bool, so swapped arguments still
  // compile and quietly build a different record.
  static vega_hmux_rules_t record(uint32_t mode, uint32_t pos, bool bcast, uint32_t pat, bool irq, bool timer,
                                  uint8_t secs) {
    vega_hmux_rules_t r{};
    // The casts let a test pass numbers that need not be named enumerators, such as the 9s used as
    // filler in the query test.
    r.mode = static_cast<VEGA_HMUX>(mode);
    r.default_position = static_cast<VEGA_HMUX_SWITCH>(pos);
    r.broadcast_enable = bcast;
    r.pattern_sel = static_cast<VEGA_HMUX_PATTERN>(pat);
    r.timer.interrupt_on_timeout = irq;
    r.timer.enable = timer;
    r.timer.timeout_to_lf = secs;
    return r;
  }
};

TEST_F(HmuxV0, UpdatePacksTheOlderRecord) {
  const vega_hmux_rules_t r = record(3, 1, true, 2, true, true, 10);
  ASSERT_EQ(vega_interface_hmux_rules_update(0, 2, &r), 0);
  // The top nibble is the mode (3), bits 20 to 23 the pattern (2), bit 9 the timer enable, and the
  // low byte the timeout, 0x0A for 10 seconds.
  EXPECT_EQ(hostos_retimer_ireg_peek(0, 2), 0x3122030Au);
  const std::vector<uint32_t> req = last_request();
  ASSERT_EQ(req.size(), 3u);  // one argument: header, command word, argument
  // The mask drops the top byte, the request number, which depends on earlier traffic. What
  // remains is type 0x2e and a length of 3 words, the header included.
  EXPECT_EQ(req[0] & 0x00ffffffu, 0x2e0003u);
  // Command 4, channel 2, one argument, from the top byte down.
  EXPECT_EQ(req[1], 0x04020001u);
  EXPECT_EQ(req[2], 3u);
}

TEST_F(HmuxV0, QueryUnpacksRegisterTwo) {
  // What the firmware holds for the channel comes back through register 2.
  hostos_retimer_ireg_poke(0, 2, 0x4021020Fu);
  // Argument 3 makes the firmware take the word just poked into register 2 as the record of
  // channel 1, so the test can plant a raw word without going through update.
  const uint32_t take = 3;
  ASSERT_EQ(vega_mcu_msg_send_hmux_commands(0, 1, 4, &take, 1), 0);
  hostos_retimer_ireg_poke(0, 2, 0);
  // Every member starts out different from what the query should deliver, the two timer flags
  // inverted included, so a member the query forgot to write would fail its check.
  vega_hmux_rules_t r = record(9, 9, true, 9, true, false, 99);
  ASSERT_EQ(vega_interface_hmux_rules_query(0, 1, &r), 0);
  EXPECT_EQ(r.mode, 4u);
  EXPECT_EQ(r.default_position, 0u);
  EXPECT_EQ(r.pattern_sel, 2u);
  EXPECT_FALSE(r.broadcast_enable);
  EXPECT_TRUE(r.timer.enable);
  EXPECT_FALSE(r.timer.interrupt_on_timeout);
  EXPECT_EQ(r.timer.timeout_to_lf, 15);
  EXPECT_EQ(last_request().at(2), 4u);

  // 200 is 0xC8 and needs bit 7, which the 15 above would not reveal as lost.
  const vega_hmux_rules_t long_timer = record(1, 0, false, 0, false, true, 200);
  ASSERT_EQ(vega_interface_hmux_rules_update(0, 1, &long_timer), 0);
  hostos_retimer_ireg_poke(0, 2, 0);
  ASSERT_EQ(vega_interface_hmux_rules_query(0, 1, &r), 0);
  EXPECT_EQ(r.timer.timeout_to_lf, 200);  // all eight bits travel
}

// With this chip id the calls give up before any register write or mailbox request. They report it
// through the return value alone, so a caller has to check for -1.
TEST_F(HmuxV0, RevisionAFailsSilentlyWithoutAccess) {
  hostos_retimer_poke(0, vreg::chip_id_hi, 0x7640);
  // Sampled after the poke that changes the chip id, so the comparison below covers just the three
  // calls.
  const uint64_t writes = hostos_retimer_access_count(0, 1);
  vega_hmux_rules_t r = record(3, 1, true, 2, true, true, 10);
  EXPECT_EQ(vega_interface_hmux_rules_update(0, 0, &r), -1);
  EXPECT_EQ(vega_interface_hmux_rules_query(0, 0, &r), -1);
  EXPECT_EQ(r.timer.timeout_to_lf, 10);  // untouched
  EXPECT_EQ(vega_interface_hmux_rules_query_dump(0, 0), -1);
  EXPECT_EQ(hostos_retimer_access_count(0, 1), writes);
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), 0u);
  EXPECT_TRUE(logs().empty());
}

TEST_F(HmuxV0, CommandRequestBoundsAndReplyChecks) {
  std::vector<uint32_t> args(89, 7);
  // 89 arguments plus the header and the command word make 91 words, one more than the buffer
  // holds, so the call fails before anything is sent.
  EXPECT_EQ(vega_mcu_msg_send_hmux_commands(0, 0, 9, args.data(), 89), -1);
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), 0u);
  // 88 arguments fill the 90-word buffer exactly (the firmware refuses the command; the request went out whole).
  EXPECT_EQ(vega_mcu_msg_send_hmux_commands(0, 0, 9, args.data(), 88), -1);
  EXPECT_EQ(last_request().size(), 90u);

  hostos_phyhost_log_clear();
  // The next reply carries number 0x99, which the log prints in decimal as 153.
  hostos_retimer_mbox_fault(0, 0x2e, HOSTOS_RETIMER_MBOX_WRONG_ID, 0x99, 1);
  const uint32_t give = 4;
  EXPECT_EQ(vega_mcu_msg_send_hmux_commands(0, 0, 4, &give, 1), -1);
  // The number sits in the top byte of the request header. It is read back after the call because
  // the expected log line has to quote the number this request really used.
  const uint32_t n = last_request().at(0) >> 24;
  EXPECT_EQ(log_count("vega_mcu_msg_send_hmux_commands: [CRITICAL]Unexpected response from the f/w, req_id = " +
                      std::to_string(n) + ", resp_id = 153\n"),
            1u);
  // Here the reply type is what differs: 0x30, logged as 48.
  hostos_retimer_mbox_fault(0, 0x2e, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x30, 1);
  EXPECT_EQ(vega_mcu_msg_send_hmux_commands(0, 0, 4, &give, 1), -1);
  EXPECT_EQ(log_count("vega_mcu_msg_send_hmux_commands: [CRITICAL]Response message does not match, resp_type = 48\n"),
            1u);

  // A failed payload allocation reports and sends nothing.
  const size_t before = hostos_retimer_mbox_request_count(0);
  vega_v0::payload_fail_next(1);
  EXPECT_EQ(vega_mcu_msg_send_hmux_commands(0, 0, 4, &give, 1), -1);
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), before);
  // 360 bytes are the 90 words of the message buffer at four bytes each.
  EXPECT_EQ(log_count("trvo_allocate_mem: [CRITICAL]malloc failed for g_vega_msg_payload size 360\n"), 1u);
}

// The switch reads the channel's record, replaces the default position and writes the record back,
// so the remaining members must survive the round trip.
TEST_F(HmuxV0, SwitchChangesOneMember) {
  const vega_hmux_rules_t r = record(3, 0, true, 2, true, true, 30);
  ASSERT_EQ(vega_interface_hmux_rules_update(0, 0, &r), 0);
  ASSERT_EQ(vega_interface_hmux_switch(0, 0, VEGA_HMUX_SWITCH_TO_SLAVE), 0);
  hostos_retimer_ireg_poke(0, 2, 0);
  vega_hmux_rules_t back{};
  ASSERT_EQ(vega_interface_hmux_rules_query(0, 0, &back), 0);
  vega_hmux_rules_t want = r;
  want.default_position = VEGA_HMUX_SWITCH_TO_SLAVE;
  // The query has refilled the register. The word equals the one in the first test except for the
  // low byte, 0x1E for 30 seconds, because the position went from 0 to 1 and the other members
  // match.
  EXPECT_EQ(hostos_retimer_ireg_peek(0, 2), 0x3122031Eu);
  EXPECT_EQ(back.default_position, want.default_position);
  EXPECT_EQ(back.timer.timeout_to_lf, 30);
  EXPECT_EQ(back.pattern_sel, want.pattern_sel);
}

TEST_F(HmuxV0, StatusDumpShowsThePatternAndTheOlderTimerBlock) {
  // Position 2 with pattern 3 is what the dump words as "Pattern RFAULT", and mode 3 as "Auto";
  // the timer values follow in their own block.
  const vega_hmux_rules_t r = record(3, 2, false, 3, true, true, 12);
  ASSERT_EQ(vega_interface_hmux_rules_update(0, 1, &r), 0);
  capture_buffer(4096);
  ASSERT_EQ(vega_interface_hmux_status_query_dump(0, 1), 0);
  const std::string text = buffer_text();
  EXPECT_NE(text.find("  Current Position:  Pattern RFAULT\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  Mode:              Auto\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  HMUX LF Timer:\n    Enabled:              true\n    Timeout to LF:        12 sec\n"
                      "    Interrupt on Timeout: true\n"),
            std::string::npos)
      << text;

  hostos_retimer_poke(0, vreg::chip_id_hi, 0x7640);  // revision A: no timer block
  // A fresh capture, so that the timer block printed by the first dump cannot turn up in the
  // search below.
  capture_buffer(4096);
  // The dump fails part way: the title is already in the buffer when it returns -1, so a caller
  // can see partial output together with the error.
  EXPECT_EQ(vega_interface_hmux_status_query_dump(0, 1), -1);
  EXPECT_EQ(buffer_text().find("HMUX LF Timer"), std::string::npos);
  EXPECT_NE(buffer_text().find("Hitless Mux (die = 0x0)\n"), std::string::npos);
}

TEST_F(HmuxV0, RulesDumpListsTheSevenMembers) {
  // The two timer flags differ, so printing one under the other's label would break the match. The
  // dump shows mode, position and pattern as plain numbers, unlike the status dump.
  const vega_hmux_rules_t r = record(1, 1, true, 2, false, true, 200);
  ASSERT_EQ(vega_interface_hmux_rules_update(0, 4, &r), 0);
  capture_buffer(4096);
  ASSERT_EQ(vega_interface_hmux_rules_query_dump(0, 4), 0);
  EXPECT_EQ(buffer_text(),
            "Hitless Mux Rules(die = 0x0)\n=============================\n HRX channel:     4 (representing the "
            "interface/bundle)\n rules.mode:             1\n rules.default_position: 1\n rules.broadcast_enable: 1\n"
            " rules.pattern_sel:      2\n rules.timer.enable:               1\n rules.timer.interrupt_on_timeout: 0\n"
            " rules.timer.timeout_to_lf:        200 sec\n");
}

}  // namespace
