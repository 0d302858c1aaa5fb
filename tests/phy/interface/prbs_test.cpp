// PRBS generator and checker at the register level: codes, rules, the generator and checker sequences, the
// status read and its prints. The checker's counters are set in the simulated registers here.
#include <string.h>

#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "vega_test.h"
#include <stdio.h>

namespace {

using vegatest::accesses_to;
using vegatest::first_write;

// Fixture for the cases that check registers directly. A test calls the driver on die 0 and then
// compares single words of the simulated chip, taking each address from at(), so the expected bits
// are checked in the register itself and not through the driver's own read functions.
class Prbs : public vegatest::VegaTest {
 protected:
  // LRX channel c brought into service and up.
  void lane_up(uint32_t c) {
    hostos_retimer_lane_timing(0, 0, 0, 0);
    vega_rules r;
    vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_LINE_PRBS, &r);
    // The same one-bit mask is passed for all four channel maps: channel 2 gives 0x04. The cast
    // keeps eight bits, so c has to stay below 8; channel 8 would give an empty mask and select
    // nothing.
    const uint8_t map = static_cast<uint8_t>(1u << c);
    vega_interface_rules_set_channels(&r, map, map, map, map);
    // A fatal assertion inside a helper leaves only the helper. If the channel fails to enter
    // service the failure is recorded, but the calling test still runs on with the lane down.
    ASSERT_EQ(vega_interface_enter_operational_state(0, c, &r), 0);
  }
  static uint32_t at(uint32_t channel, uint32_t addr) { return vega_reg_channel_addr(0, channel, addr); }
};

// Checks the translations both ways: pattern code to generator and checker hardware codes, then
// hardware code back to pattern code. The two hardware numberings differ, so a code taken from one
// side must not be written to the other.
TEST_F(Prbs, CodesAndTexts) {
  struct Case {
    int32_t code;
    const char *text;
    uint16_t gen, chk;
  };
  // The fallbacks share codes with real patterns. For the generator, 0 is PRBS31 and also the
  // answer for 9 and -1. For the checker, 1 is PRBS7 and also the answer for PRBS9_4, PRBS58 and
  // no pattern, so a caller cannot detect an unsupported pattern from the code it gets back.
  const Case cases[] = {{0, "PRBS7", 1, 1},  {1, "PRBS9_4", 3, 1}, {2, "PRBS9_5", 2, 2}, {3, "PRBS11", 4, 3},
                        {4, "PRBS13", 5, 4}, {5, "PRBS15", 6, 5},  {6, "PRBS23", 7, 6},  {7, "PRBS31", 0, 7},
                        {8, "PRBS58", 8, 1}, {9, "None", 0, 1},    {-1, "None", 0, 1}};
  for (const Case &c : cases) {
    EXPECT_STREQ(vega_dbg_translate_synth_pat(c.code), c.text) << c.code;
    EXPECT_EQ(vega_prbs_get_hdwr_pat(c.code), c.gen) << c.code;
    EXPECT_EQ(vega_prbs_get_rx_hdwr_pat(c.code), c.chk) << c.code;
  }
  // Indexed by generator hardware code, and the inverse of the gen column for patterns 0-8.
  // PRBS9_4 is pattern 1, goes out as hardware code 3, and synth[3] is 1 again; PRBS31 goes out as
  // 0 and comes back as 7.
  const uint8_t synth[10] = {7, 0, 2, 1, 3, 4, 5, 6, 8, 9};
  for (uint32_t hw = 0; hw < 10; ++hw) EXPECT_EQ(vega_prbs_get_synth_pat(hw), synth[hw]) << hw;
  // The checker's way back does not recover every pattern. PRBS9_5 makes the round trip 2, 2, 2,
  // but PRBS9_4 becomes code 1 and returns as 0, PRBS7. Codes 0 and 8 are not patterns here and
  // read as 9, "None".
  const uint8_t rx_synth[9] = {9, 0, 2, 3, 4, 5, 6, 7, 9};
  for (uint32_t hw = 0; hw < 9; ++hw) EXPECT_EQ(vega_prbs_get_rx_synth_pat(hw), rx_synth[hw]) << hw;
}

TEST_F(Prbs, RulesDefaults) {
  vega_prbs_gen_rules_t g;
  // The record is filled with junk first, and the expected one is built from zeros, so memcmp
  // fails on a field the defaults forget. Padding bytes are compared too, which means the setter
  // has to clear the whole record and not just assign its fields.
  memset(&g, 0xee, sizeof g);
  ASSERT_EQ(vega_tx_prbs_rules_set_default(&g), 0);
  vega_prbs_gen_rules_t gw;
  memset(&gw, 0, sizeof gw);
  gw.enable = 1;
  gw.combined = 1;
  gw.pattern_hi = gw.pattern_lo = 7;
  for (auto &w : gw.fixed_pattern) w = 0x3333;
  EXPECT_EQ(memcmp(&g, &gw, sizeof g), 0);
  vega_prbs_chk_rules_t c;
  memset(&c, 0xee, sizeof c);
  ASSERT_EQ(vega_rx_prbs_rules_set_default(&c), 0);
  vega_prbs_chk_rules_t cw;
  memset(&cw, 0, sizeof cw);
  cw.enable = 1;
  cw.pattern_aux = 7;
  cw.pattern = 7;
  cw.ctrl_hi = 4;
  cw.ctrl_lo = 1;
  cw.aux_hi = 4;
  cw.aux_lo = 64;
  EXPECT_EQ(memcmp(&c, &cw, sizeof c), 0);
  capture_buffer(1024);
  EXPECT_EQ(vega_tx_prbs_rules_set_default(nullptr), -1);
  EXPECT_EQ(vega_rx_prbs_rules_set_default(nullptr), -1);
  EXPECT_EQ(buffer_text(), "PRBS Generator rules pointer cannot be NULL!\nPRBS Checker rules pointer cannot be NULL!\n");
}

TEST_F(Prbs, GeneratorSequences) {
  vega_prbs_gen_rules_t g;
  vega_tx_prbs_rules_set_default(&g);
  g.mode = 1;
  g.combined = 0;
  g.odd_enable = 1;
  g.pattern_hi = 8;
  g.pattern_lo = 42;  // outside 0-8: hardware code 0
  for (int i = 0; i < 4; ++i) g.fixed_pattern[i] = static_cast<uint16_t>(0x1000 + i);
  const uint32_t ch = 3;  // LTX: ingress numbering, channel 11
  const uint32_t control = at(ch + 8, vreg::htx_prbs_control), running = at(ch + 8, vreg::htx_squelch);
  // A recognisable value is left in the register, so the later call on the running generator can
  // be seen to put back what it read rather than a fixed constant.
  hostos_retimer_poke(0, running, 0x55);
  hostos_retimer_log_enable(1);
  ASSERT_EQ(vega_tx_prbs_gen_config(0, ch, VEGA_INTF_LTX, &g), 0);
  // The full word is 0xc980: bit 15 runs the generator, bit 14 the odd one, bit 11 is set because
  // combined is 0, the source 1 sits in bits 8-10, PRBS58 has code 8 in bits 4-7, and the
  // out-of-range 42 leaves bits 0-3 at 0.
  EXPECT_EQ(hostos_retimer_peek(0, control), 0x8000u | 0x4000u | 0x800u | 1u << 8 | 8u << 4 | 0u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(hostos_retimer_peek(0, at(ch + 8, vreg::htx_prbs_fixed_a + i)), 0x1000u + i);
    EXPECT_EQ(hostos_retimer_peek(0, at(ch + 8, vreg::htx_prbs_fixed_b + i)), 0x1000u + i);
    // The fixed pattern has to be in place before the control word starts the generator, otherwise
    // it would begin by sending whatever the registers held before.
    EXPECT_LT(first_write(at(ch + 8, vreg::htx_prbs_fixed_b + i)), first_write(control));
  }
  EXPECT_TRUE(accesses_to(running).empty() || accesses_to(running).size() == 1) << "a stopped generator: read only";
  for (const auto &a : accesses_to(running)) EXPECT_EQ(a.first, 0);
  EXPECT_EQ(hostos_retimer_peek(0, at(ch + 8, vreg::htx_prbs_path)) & 0x8u, 0x8u);
  EXPECT_EQ(hostos_retimer_peek(0, at(ch + 8, vreg::htx_prbs_commit)) & 0x10u, 0x10u);
  EXPECT_EQ(hostos_retimer_peek(0, at(ch + 8, vreg::htx_prbs_update)) & 0x8u, 0u);
  // Re-programming the running generator: 1 into 0x1e2917, then its old value back; mode 2 writes no pattern.
  hostos_retimer_log_clear();
  g.mode = 2;
  ASSERT_EQ(vega_tx_prbs_gen_config(0, ch, VEGA_INTF_LTX, &g), 0);
  const auto w = accesses_to(running);
  // Each logged pair is a write flag and a value. Entry 0 is the read that fetches the old word,
  // entry 1 the hold and entry 2 the restore; a fourth access would mean the hold sequence had
  // changed.
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[1], std::make_pair(1, uint16_t{1}));
  EXPECT_EQ(w[2], std::make_pair(1, uint16_t{0x55}));
  // first_write answers SIZE_MAX when the log holds no write to the address. The log was cleared
  // before this call, so the pattern words written by the first call do not count.
  EXPECT_EQ(first_write(at(ch + 8, vreg::htx_prbs_fixed_a)), SIZE_MAX);
  EXPECT_EQ((hostos_retimer_peek(0, control) >> 8) & 7u, 2u);
  // The query takes the register copy directly, as HTX with channel 11, and does not get LTX with
  // channel 3: for LTX it looks at another register, as the last lines of this test show.
  EXPECT_TRUE(vega_txd_test_pattern_generator_is_enabled(0, ch + 8, VEGA_INTF_HTX));
  // Stopping: control word 0 and bit 3 of the path register, nothing else.
  hostos_retimer_log_clear();
  g.enable = 0;
  // All eight low bits are set beforehand so that the result 0x00f7 proves a read-modify-write:
  // only bit 3 goes away. Writing a plain 0 would pass a check of bit 3 alone but lose the other
  // path settings.
  hostos_retimer_poke(0, at(ch + 8, vreg::htx_prbs_path), 0x00ff);
  ASSERT_EQ(vega_tx_prbs_gen_config(0, ch, VEGA_INTF_LTX, &g), 0);
  size_t writes = 0;
  hostos_retimer_access e;
  // Reading the log until it runs out counts writes to any address, so a stray write elsewhere is
  // caught as well. The two expected ones are the control word and the path register.
  for (size_t i = 0; hostos_retimer_log_get(i, &e) == 0; ++i) writes += e.write != 0;
  EXPECT_EQ(writes, 2u);
  EXPECT_EQ(hostos_retimer_peek(0, control), 0u);
  EXPECT_EQ(hostos_retimer_peek(0, at(ch + 8, vreg::htx_prbs_path)), 0x00f7u);
  EXPECT_FALSE(vega_txd_test_pattern_generator_is_enabled(0, ch + 8, VEGA_INTF_HTX));
  // The line-side test generator has its own register.
  hostos_retimer_poke(0, at(2, vreg::ltx_test_gen), 0x4000);
  // 0x4000 is bit 14 alone, so the odd generator is on while the main one, bit 15, is off. The two
  // queries must give different answers for the same word.
  EXPECT_FALSE(vega_txd_test_pattern_generator_is_enabled(0, 2, VEGA_INTF_LTX));
  EXPECT_TRUE(vega_txd_test_pattern_generator_odd_is_enabled(0, 2, VEGA_INTF_LTX));
}

TEST_F(Prbs, ErrorInjection) {
  const uint32_t c = 5;  // HTX: no move
  // Oversized arguments are cut to their fields. 0xff arrives as 7 in the low bits of the control
  // word and as 0x7f in the high byte of the values word, and 0x85 arrives as 0x05 in the low
  // byte, so no argument can spill into a neighbouring bit such as the enable at bit 15.
  ASSERT_EQ(vega_tx_error_inject(0, c, VEGA_INTF_HTX, 1, 0xff, 0xff, 0x85), 0);
  EXPECT_EQ(hostos_retimer_peek(0, at(c, vreg::htx_prbs_path)), 0x40u);
  EXPECT_EQ(hostos_retimer_peek(0, at(c, vreg::htx_inject_control)), 0x8007u);
  EXPECT_EQ(hostos_retimer_peek(0, at(c, vreg::htx_inject_values)), 0x7f05u);
  ASSERT_EQ(vega_tx_error_inject(0, c, VEGA_INTF_HTX, 0, 0, 0, 0), 0);
  EXPECT_EQ(hostos_retimer_peek(0, at(c, vreg::htx_prbs_path)), 0u);
  // The second call passes 0 for every value, yet the low bits still read 7. Turning injection off
  // clears bit 15 and the path bit but does not program the other settings, so they survive until
  // the next enabling call.
  EXPECT_EQ(hostos_retimer_peek(0, at(c, vreg::htx_inject_control)), 0x0007u);
}

TEST_F(Prbs, ChannelRangeAndRefusals) {
  vega_prbs_gen_rules_t g;
  vega_tx_prbs_rules_set_default(&g);
  vega_prbs_chk_rules_t c;
  vega_rx_prbs_rules_set_default(&c);
  hostos_retimer_poke(0, vreg::package, 0x0101);  // dual-die reverse gearbox
  uint32_t lo = 9, hi = 9;
  // Both outputs start at 9, which is in neither range, so a call that left them unwritten would
  // be noticed.
  vega_package_get_channels(0, VEGA_INTF_HTX, &lo, &hi);
  EXPECT_EQ(lo, 4u);
  EXPECT_EQ(hi, 7u);
  vega_package_get_channels(0, VEGA_INTF_LRX, &lo, &hi);
  EXPECT_EQ(lo, 0u);
  capture_buffer(2048);
  // Channel 3 is just below the host range and channel 8 just above the line range. The package
  // code narrows only the host side: the same package still accepts LTX channel 0 further down.
  EXPECT_EQ(vega_tx_prbs_gen_config(0, 3, VEGA_INTF_HTX, &g), -1);
  EXPECT_EQ(vega_tx_prbs_gen_config(0, 8, VEGA_INTF_LTX, &g), -1);
  vega_prbs_chk_status_t st;
  EXPECT_EQ(vega_rx_prbs_chk_status(0, 0, VEGA_INTF_HRX, &st), -1);
  EXPECT_EQ(vega_rx_prbs_chk_status(0, 0, VEGA_INTF_LRX, nullptr), -1);
  EXPECT_EQ(buffer_text(),
            "Host side PRBS generator channel must be in the range 4..7\n"
            "Line side PRBS generator channel must be in the range 0..7\n"
            "Host PRBS checker channel must be in the range 4..7\n"
            "Line PRBS Checker status pointer cannot be NULL!\n");
  EXPECT_EQ(vega_tx_prbs_gen_config(0, 0, VEGA_INTF_LTX, &g), 0);
  // Patterns the checker cannot check: refused before any access, with their text.
  hostos_retimer_log_enable(1);
  // Both patterns translate to checker code 1, which is PRBS7. Without the refusal the checker
  // would be set to look for the wrong sequence and would simply never lock on the right one.
  for (int32_t p : {1, 8}) {
    c.pattern = p;
    EXPECT_EQ(vega_rx_prbs_chk_config(0, 0, VEGA_INTF_LRX, &c), -1);
  }
  EXPECT_EQ(hostos_retimer_log_size(), 0u);
  EXPECT_EQ(log_count("vega_rx_prbs_chk_config: [CRITICAL]Line Checker does not support checking PRBS9_4"), 1u);
  EXPECT_EQ(log_count("vega_rx_prbs_chk_config: [CRITICAL]Line Checker does not support checking PRBS58"), 1u);
  EXPECT_EQ(vega_rx_prbs_chk_config(0, 0, VEGA_INTF_HRX, nullptr), -1);
  EXPECT_EQ(log_count("[CRITICAL]Host PRBS Checker rules pointer cannot be NULL!"), 1u);
}

// Contrasts a lane that is down with one that is up. The configuration words are written in both
// cases, but the arming, and with it the result 0, depends on the lane, so -1 from this call does
// not mean the registers were left alone.
VEGA_CURRENT_TEST_F(Prbs, CheckerArmsOnlyOnAReadyLane) {
  vega_prbs_chk_rules_t c;
  vega_rx_prbs_rules_set_default(&c);
  c.combined = 1;
  c.ctrl_flag = 1;
  c.pattern = 3;
  // Lane 2 not up: configuration written, checker restarted, -1.
  hostos_retimer_poke(0, at(2, vreg::lrx_prbs_pattern), 0xfe00);
  // The preset bits show what the call preserves. Bits 9-15 of the pattern register and bits 14-15
  // of this one survive, while bit 8 set here must be gone afterwards.
  hostos_retimer_poke(0, at(2, vreg::lrx_prbs_aux), 0xc100);
  EXPECT_EQ(vega_rx_prbs_chk_config(0, 2, VEGA_INTF_LRX, &c), -1);
  // The word is 0x049f: ctrl_hi 4 in the high byte, bit 7 for combined, bit 4 the run bit left set
  // by the restart, bits 1-3 from ctrl_flag and bit 0 from ctrl_lo 1.
  EXPECT_EQ(hostos_retimer_peek(0, at(2, vreg::lrx_prbs_control)), 0x0400u | 0x80u | 0x10u | 0xeu | 0x1u);
  // Pattern 3, PRBS11, has checker code 3, and it goes into three 3-bit fields: 3, 0x18 and 0xc0
  // add up to 0xdb under the kept 0xfe00. pattern_aux still has its default 7 and shows up in none
  // of them.
  EXPECT_EQ(hostos_retimer_peek(0, at(2, vreg::lrx_prbs_pattern)), 0xfe00u | 3u | 3u << 3 | 3u << 6);
  EXPECT_EQ(hostos_retimer_peek(0, at(2, vreg::lrx_prbs_aux)), 0xc000u | 4u << 9 | 64u);
  EXPECT_EQ(hostos_retimer_peek(0, at(2, vreg::lrx_capture_mask_b)) & 1u, 1u);
  // The capture bit just checked is already 1 here, so this query cannot rest on that bit alone.
  // The same holds at the end of the test, where the stopped checker still has it set.
  EXPECT_FALSE(vega_rx_prbs_chk_is_enabled(0, 2, VEGA_INTF_LRX)) << "never armed";
  // Lane up: armed.
  lane_up(2);
  EXPECT_EQ(vega_rx_prbs_chk_config(0, 2, VEGA_INTF_LRX, &c), 0);
  EXPECT_TRUE(vega_rx_prbs_chk_is_enabled(0, 2, VEGA_INTF_LRX));
  c.enable = 0;
  EXPECT_EQ(vega_rx_prbs_chk_config(0, 2, VEGA_INTF_LRX, &c), 0);
  EXPECT_FALSE(vega_rx_prbs_chk_is_enabled(0, 2, VEGA_INTF_LRX));
  EXPECT_EQ(hostos_retimer_peek(0, at(2, vreg::lrx_capture_mask_b)) & 1u, 1u) << "stopping leaves the enable bit";
}

VEGA_CURRENT_TEST_F(Prbs, StatusCountsAndPrints) {
  lane_up(1);
  const uint32_t c = 1;
  // Loads the counters as the chip splits them: a 48-bit step counter in three words, lowest
  // first, the 32-bit error count in two, then the status word. Anything above bit 47 of n is
  // dropped.
  auto set_counts = [&](uint64_t n, uint32_t errors, uint16_t status) {
    hostos_retimer_poke(0, at(c, vreg::lrx_prbs_bits), static_cast<uint16_t>(n));
    hostos_retimer_poke(0, at(c, vreg::lrx_prbs_bits + 1), static_cast<uint16_t>(n >> 16));
    hostos_retimer_poke(0, at(c, vreg::lrx_prbs_bits + 2), static_cast<uint16_t>(n >> 32));
    hostos_retimer_poke(0, at(c, vreg::lrx_prbs_errors_lo), static_cast<uint16_t>(errors));
    hostos_retimer_poke(0, at(c, vreg::lrx_prbs_errors_hi), static_cast<uint16_t>(errors >> 16));
    hostos_retimer_poke(0, at(c, vreg::lrx_prbs_status), status);
  };
  // Combined: counter x 128, the LSB copy of the lock, no LSB counts.
  hostos_retimer_poke(0, at(c, vreg::lrx_prbs_control), 0x0490);
  // The step count is chosen so that times 128 it gives 53124999936 bits. Status 0x800f breaks
  // down into lock at bit 15, inversion at bit 3 and pattern code 7, PRBS31, in the low three
  // bits.
  set_counts(415039062, 3, 0x8000 | 0x8 | 7);
  vega_prbs_chk_status_t s;
  ASSERT_EQ(vega_rx_prbs_chk_status(0, c, VEGA_INTF_LRX, &s), 0);
  EXPECT_EQ(s.combined, 1u);
  EXPECT_EQ(s.total_bits, 415039062ull * 128);
  EXPECT_EQ(s.lock_lsb, 1);
  EXPECT_EQ(s.pattern_msb, 7);
  EXPECT_EQ(s.invert_msb, 1);
  EXPECT_EQ(s.errors_lsb, 0u);
  EXPECT_EQ(s.pattern_lsb, 0);
  double msb = 1, lsb = 1;
  ASSERT_EQ(vega_rx_prbs_ber(&s, &msb, &lsb), 0);
  EXPECT_DOUBLE_EQ(msb, 3.0 / (415039062.0 * 128));
  EXPECT_EQ(lsb, 0.0);
  capture_buffer(4096);
  ASSERT_EQ(vega_rx_prbs_chk_status_print(0, c, VEGA_INTF_LRX, &s), 0);
  char ber[64];
  // The expected ratio goes through the same format and arithmetic as the print, so the comparison
  // does not depend on how the C library writes an exponent. Here it comes to about 5.65e-11.
  snprintf(ber, sizeof ber, "  Bit Error Rate            : %2.2e\n", 3.0 / (415039062.0 * 128));
  EXPECT_EQ(buffer_text(), std::string("PRBS LRX checker status of die: 0x00000000, channel: 1\n"
                                       "PRBS status for COMBINED stream\n"
                                       "  Lock Status               : True\n"
                                       "  Pattern                   : PRBS31\n"
                                       "  Invert Status             : True\n"
                                       "  Errored Bit Count         : 3\n"
                                       "  Total Bit Count           : 53124999936\n"
                                       "  Total Bit Count Saturated : False\n"
                                       "  Bit Error Rate            : 3/53124999936.0\n") +
                               ber);
  // Separate streams: counter x 64 for both; the stream select ends on LSB.
  hostos_retimer_poke(0, at(c, vreg::lrx_prbs_control), 0x0410);
  // Ten steps of 64 bits make 640, nowhere near the counter's limit, but an error count of all
  // ones has stopped counting and marks the record saturated by itself. Code 2 is PRBS9_5.
  set_counts(10, 0xffffffff, 0x8000 | 2);
  ASSERT_EQ(vega_rx_prbs_chk_status(0, c, VEGA_INTF_LRX, &s), 0);
  EXPECT_EQ(s.combined, 0u);
  EXPECT_EQ(s.total_bits, 640u);
  EXPECT_EQ(s.lock_lsb, 1);
  EXPECT_EQ(s.pattern_lsb, 2);
  EXPECT_EQ(s.saturated, 1);
  EXPECT_EQ(hostos_retimer_peek(0, at(c, vreg::lrx_prbs_control)) & 0x20u, 0x20u);
  // With a saturated count the ratio would be too low or meaningless, so the call refuses. It
  // still writes 0.0 to the outputs, so a caller who ignores the result reads a perfect link.
  EXPECT_EQ(vega_rx_prbs_ber(&s, &msb, &lsb), -1);
  EXPECT_EQ(msb, 0.0);
  capture_buffer(4096);
  // The record was read on LRX but is printed as HRX. The heading and the extra fixed-pattern line
  // follow the interface argument, since the record does not say which side it came from.
  ASSERT_EQ(vega_rx_prbs_chk_status_print(0, c, VEGA_INTF_HRX, &s), 0);
  EXPECT_NE(buffer_text().find("PRBS HRX checker status"), std::string::npos);
  EXPECT_NE(buffer_text().find("  Fixed Pattern Sync        : False\n"), std::string::npos);
  EXPECT_NE(buffer_text().find("PRBS status for LSB stream\n"), std::string::npos);
  // A percent sign in the text would be a conversion that the formatter had not expanded.
  EXPECT_EQ(buffer_text().find("%"), std::string::npos);
  size_t na = 0;
  // Each hit moves p one character on, so the next search cannot find the same line again. Two
  // hits mean that each stream prints its own "N/A", although the record has a single saturation
  // flag.
  for (size_t p = 0; (p = buffer_text().find("Bit Error Rate            : N/A", p)) != std::string::npos; ++p) ++na;
  EXPECT_EQ(na, 2u);
  // Nothing counted: "0/0.0", no ratio line, -1.
  set_counts(0, 0, 0);
  // The read fails for want of a lock but still fills the record, and the print below relies on
  // that: it shows the zero counts of this read and not the saturated ones from before.
  EXPECT_EQ(vega_rx_prbs_chk_status(0, c, VEGA_INTF_LRX, &s), -1);
  capture_buffer(4096);
  EXPECT_EQ(vega_rx_prbs_chk_status_print(0, c, VEGA_INTF_LRX, &s), -1);
  EXPECT_NE(buffer_text().find("  Bit Error Rate            : 0/0.0\n"), std::string::npos);
  // Separate streams here: one "0/0.0" line per stream and no ratio line.
  size_t rates = 0, zeros = 0;
  // The ratio line starts with the same words as the fraction line, so counting both texts tells
  // them apart. With ratio lines present there would be four rates instead of two.
  for (size_t p = 0; (p = buffer_text().find("Bit Error Rate", p)) != std::string::npos; ++p) ++rates;
  for (size_t p = 0; (p = buffer_text().find(": 0/0.0\n", p)) != std::string::npos; ++p) ++zeros;
  EXPECT_EQ(rates, 2u);
  EXPECT_EQ(zeros, 2u);
  // Zero counted bits are refused like a saturated count, which keeps the division from running
  // with a zero divisor.
  EXPECT_EQ(vega_rx_prbs_ber(&s, &msb, &lsb), -1);
}

VEGA_CURRENT_TEST_F(Prbs, StatusDumpHoldsTheLock) {
  lane_up(0);
  vega_prbs_chk_rules_t r;
  vega_rx_prbs_rules_set_default(&r);
  capture_buffer(65536);
  const uint64_t t0 = hostos_clock_mono_ns();
  EXPECT_EQ(vega_rx_prbs_chk_status_dump(0, 0, VEGA_INTF_LRX, &r, 60, 0), -1);  // not locked
  EXPECT_EQ(buffer_text(), "");
  const uint64_t locks = hostos_phyhost_lock_calls(0);
  // A checker without lock does not end the dump early. It goes through ten rounds of 60 s, prints
  // ten times and only then answers -1, so a caller has to expect the full 600 s even on a dead
  // lane.
  EXPECT_EQ(vega_rx_prbs_chk_status_dump(0, 0, VEGA_INTF_LRX, &r, 60, 10), -1);
  EXPECT_GE((hostos_clock_mono_ns() - t0) / 1000000000ull, 600u);
  EXPECT_GT(hostos_phyhost_lock_calls(0), locks);
  size_t prints = 0;
  for (size_t p = 0; (p = buffer_text().find("PRBS LRX checker status", p)) != std::string::npos; ++p) ++prints;
  EXPECT_EQ(prints, 10u);
  EXPECT_EQ(vega_rx_prbs_chk_status_dump(0, 0, VEGA_INTF_LRX, nullptr, 1, 1), -1);
}

TEST_F(Prbs, SummaryTable) {
  vega_prbs_chk_status_t s[8];
  memset(s, 0, sizeof s);
  s[1].combined = 1;
  s[1].lock_msb = 1;
  s[1].pattern_msb = 7;
  s[1].invert_msb = 1;
  s[1].errors_msb = 12;
  s[2].combined = 1;
  s[3].lock_msb = s[3].lock_lsb = 1;
  s[3].pattern_msb = 5;
  // Pattern 9 together with inversion gives "NoneN": the table appends the N from the invert flag
  // without asking whether a pattern was found. Without inversion a space takes its place, as in
  // "PRBS15 ", which keeps the columns aligned.
  s[3].pattern_lsb = 9;
  s[3].invert_lsb = 1;
  s[3].errors_msb = 1;
  s[3].errors_lsb = 2;
  capture_buffer(4096);
  ASSERT_EQ(vega_rx_prbs_chk_summary_dump(0, VEGA_INTF_HRX, s, 1, 4), 0);
  const std::string rule = "+----+-------+--------------------------------------------------------------\n";
  EXPECT_EQ(buffer_text(),
            "+---------------------------------------------------------------------------\n| HRX PRBS Statistics\n" + rule +
                "|Ch# | Mode  | PRBS Status\n" + rule +
                "|  1 |Combine| Locked (PRBS31N),  Errors = 12\n"
                "|  2 |Combine| Unlocked,  Errors = 0\n"
                "|  3 |MSB/LSB| Locked (MSB=PRBS15 , LSB=NoneN),  Errors (MSB = 1, LSB = 2)\n"
                "|  4 |MSB/LSB| Unlocked,  Errors (MSB = 0, LSB = 0)\n" +
                rule);
  capture_buffer(4096);
  // The last channel is inclusive, so 8 would reach past s[7]. The range is checked before the
  // heading, which is why nothing at all is printed.
  EXPECT_EQ(vega_rx_prbs_chk_summary_dump(0, VEGA_INTF_LRX, s, 5, 8), -1);
  EXPECT_EQ(buffer_text(), "");
  // A first channel above the last is not an error: the table is printed without rows and the
  // result is 0.
  EXPECT_EQ(vega_rx_prbs_chk_summary_dump(0, VEGA_INTF_LRX, s, 6, 2), 0);
  EXPECT_NE(buffer_text().find("| LRX PRBS Statistics\n"), std::string::npos);
  EXPECT_EQ(buffer_text().find("|  6 |"), std::string::npos);
}

// ---- The older build's cases ----
// The older build's PRBS generator and checker at the register level (package test by bits 0-5, the checker
// armed whatever the lane does, the status read by read-modify-writes that succeeds unlocked), its prints, and
// the register dump over the older list.

using vegatest::accesses_to;
using vegatest::first_write;

class PrbsV0 : public vegatest::VegaTest {
 protected:
  void SetUp() override {
    VegaTest::SetUp();
    // Logging starts before the test body, so checks of access order see the driver's first
    // access. Tests with several cases clear the log between them, or first_write would find the
    // write of an earlier case.
    hostos_retimer_log_enable(1);
  }
  static uint32_t at(uint32_t channel, uint32_t addr) { return vega_reg_channel_addr(0, channel, addr); }
  // Address of a checker register of LRX channel c.
  static uint32_t lrx(uint32_t c, uint32_t addr) { return at(c, addr); }
  // Sets the latched checker words of LRX channel c as the chip would show them.
  void checker_words(uint32_t c, uint16_t control, uint16_t signal, uint16_t status, uint32_t errors, uint64_t bits) {
    hostos_retimer_poke(0, lrx(c, vreg::lrx_prbs_control), control);
    hostos_retimer_stick(0, lrx(c, vreg::lrx_signal), signal);  // the lane model's own word otherwise
    hostos_retimer_poke(0, lrx(c, vreg::lrx_prbs_status), status);
    hostos_retimer_poke(0, lrx(c, vreg::lrx_prbs_errors_lo), static_cast<uint16_t>(errors));
    hostos_retimer_poke(0, lrx(c, vreg::lrx_prbs_errors_hi), static_cast<uint16_t>(errors >> 16));
    hostos_retimer_poke(0, lrx(c, vreg::lrx_prbs_bits), static_cast<uint16_t>(bits));
    hostos_retimer_poke(0, lrx(c, vreg::lrx_prbs_bits + 1), static_cast<uint16_t>(bits >> 16));
    hostos_retimer_poke(0, lrx(c, vreg::lrx_prbs_bits + 2), static_cast<uint16_t>(bits >> 32));
  }
};

TEST_F(PrbsV0, DefaultsAndNullRecords) {
  vega_prbs_gen_rules_t g;
  // The fill value matches none of the defaults, so a field that was not set fails its own check
  // below. Padding plays no part here, because the fields are compared one at a time.
  memset(&g, 0xa5, sizeof g);
  ASSERT_EQ(vega_tx_prbs_rules_set_default(&g), 0);
  EXPECT_EQ(g.enable, 1);
  EXPECT_EQ(g.odd_enable, 0);
  EXPECT_EQ(g.combined, 1u);  // the generator's mode word: 1 leaves bit 11 clear
  EXPECT_EQ(g.pattern_hi, 7);
  EXPECT_EQ(g.pattern_lo, 7);
  EXPECT_EQ(g.mode, 0u);  // the source
  for (uint16_t w : g.fixed_pattern) EXPECT_EQ(w, 0x3333);

  vega_prbs_chk_rules_t c;
  memset(&c, 0xa5, sizeof c);
  ASSERT_EQ(vega_rx_prbs_rules_set_default(&c), 0);
  EXPECT_EQ(c.enable, 1);
  EXPECT_EQ(c.combined, 0u);
  EXPECT_EQ(c.ctrl_flag, 0);
  EXPECT_EQ(c.pattern_aux, 7);
  EXPECT_EQ(c.pattern, 7);
  EXPECT_EQ(c.ctrl_hi, 4);
  EXPECT_EQ(c.ctrl_lo, 1);
  EXPECT_EQ(c.aux_hi, 4);
  EXPECT_EQ(c.aux_lo, 0x40);

  capture_buffer(4096);
  EXPECT_EQ(vega_tx_prbs_rules_set_default(nullptr), -1);
  EXPECT_EQ(vega_rx_prbs_rules_set_default(nullptr), -1);
  EXPECT_EQ(vega_tx_prbs_gen_config(0, 0, VEGA_INTF_HTX, nullptr), -1);
  EXPECT_EQ(vega_rx_prbs_chk_status(0, 0, VEGA_INTF_HRX, nullptr), -1);
  EXPECT_EQ(vega_rx_prbs_chk_status_print(0, 0, VEGA_INTF_HRX, nullptr), -1);
  EXPECT_EQ(vega_rx_prbs_chk_status_dump(0, 0, VEGA_INTF_HRX, nullptr, 1, 1), -1);
  EXPECT_EQ(buffer_text(),
            "PRBS Generator rules pointer cannot be NULL!\nPRBS Checker rules pointer cannot be NULL!\n"
            "PRBS Generator rules pointer cannot be NULL!\nHost PRBS Checker status pointer cannot be NULL!\n"
            "PRBS Checker status pointer cannot be NULL!\nPRBS Checker rules pointer cannot be NULL!\n");
  // The checker configuration reports a null record to the log and not to the captured buffer, so
  // its message is missing from the text compared above and is looked up with log_count.
  EXPECT_EQ(vega_rx_prbs_chk_config(0, 0, VEGA_INTF_LRX, nullptr), -1);
  EXPECT_EQ(log_count("[CRITICAL]Line PRBS Checker rules pointer cannot be NULL!"), 1u);
}

VEGA_OLDER_TEST_F(PrbsV0, PackageCodeDecidesTheHostRangeByItsLowSixBits) {
  struct Case {
    uint16_t package;
    uint32_t intf;
    uint32_t first;
  };
  // The older test looks at bits 0-5 only: 0x0141 is the reverse gearbox here, 0x0100 is not.
  const Case cases[] = {{0x0001, VEGA_INTF_HTX, 4}, {0x0001, VEGA_INTF_HRX, 4}, {0x0001, 12, 4},
                        {0x0001, VEGA_INTF_LTX, 0}, {0x0001, VEGA_INTF_LRX, 0}, {0x0141, VEGA_INTF_HTX, 4},
                        {0x0101, VEGA_INTF_HTX, 4}, {0x0100, VEGA_INTF_HTX, 0}, {0x0002, VEGA_INTF_HTX, 0},
                        {0x0041, VEGA_INTF_HRX, 4}};
  // Masking with 0x3f decides the result: 0x0141, 0x0101 and 0x0041 all leave 1 and start the host
  // side at channel 4, while 0x0100 leaves 0 and 0x0002 leaves 2, and both start at 0. Interface
  // 12 is treated as a host side, and the line side starts at 0 whatever the code.
  for (const Case &c : cases) {
    hostos_retimer_poke(0, vreg::package, c.package);
    uint32_t first = 99, last = 99;
    vega_package_get_channels(0, c.intf, &first, &last);
    EXPECT_EQ(first, c.first) << std::hex << c.package << " intf " << c.intf;
    EXPECT_EQ(last, 7u);
  }
}

VEGA_OLDER_TEST_F(PrbsV0, OutOfRangeChannelsAreRefusedBeforeTheLock) {
  hostos_retimer_poke(0, vreg::package, 0x0001);
  vega_prbs_gen_rules_t g;
  vega_tx_prbs_rules_set_default(&g);
  vega_prbs_chk_rules_t c;
  vega_rx_prbs_rules_set_default(&c);
  vega_prbs_chk_status_t s;
  capture_buffer(4096);
  const uint64_t locks = hostos_phyhost_lock_calls(0);
  // Locks and writes are compared, but not reads. The permitted range depends on the package code,
  // which is itself a register, so a refused call may still have to read it.
  const uint64_t writes = hostos_retimer_access_count(0, 1);
  EXPECT_EQ(vega_tx_prbs_gen_config(0, 2, VEGA_INTF_HTX, &g), -1);
  EXPECT_EQ(vega_tx_prbs_gen_config(0, 8, VEGA_INTF_LTX, &g), -1);
  EXPECT_EQ(vega_rx_prbs_chk_config(0, 3, VEGA_INTF_HRX, &c), -1);
  EXPECT_EQ(vega_rx_prbs_chk_config(0, 8, VEGA_INTF_LRX, &c), -1);
  EXPECT_EQ(vega_rx_prbs_chk_status(0, 9, VEGA_INTF_LRX, &s), -1);
  EXPECT_EQ(buffer_text(),
            "Host side PRBS generator channel must be in the range 4..7\n"
            "Line side PRBS generator channel must be in the range 0..7\n"
            "Host PRBS checker channel must be in the range 4..7\n"
            "Line PRBS checker channel must be in the range 0..7\n"
            "Line PRBS checker channel must be in the range 0..7\n");
  EXPECT_EQ(hostos_phyhost_lock_calls(0), locks);
  EXPECT_EQ(hostos_retimer_access_count(0, 1), writes);
}

TEST_F(PrbsV0, GeneratorWords) {
  struct Case {
    const char *what;
    uint8_t enable, odd;
    uint32_t combined, mode;
    int32_t hi, lo;
    uint16_t word;
  };
  // In the third case 0xc518 is bits 15 and 14, source 5 in bits 8-10, code 1 for PRBS7 in bits
  // 4-7 and code 8 for PRBS58 in bits 0-3. In the fourth, 0xf is cut to 7, PRBS11 has code 4 and
  // PRBS13 code 5, giving 0x8745. The last case yields the same word as PRBS31, because code 0
  // serves both.
  const Case cases[] = {
      {"PRBS31, mode word 0: bits 15 and 11 only", 1, 0, 0, 0, 7, 7, 0x8800},
      {"mode word 1 leaves bit 11 clear", 1, 0, 1, 0, 7, 7, 0x8000},
      {"odd generator, source 5, PRBS7 over PRBS58", 1, 1, 1, 5, 0, 8, 0xc518},
      {"source keeps its low three bits", 1, 0, 1, 0xf, 3, 4, 0x8745},
      {"a pattern beyond the table has code 0", 1, 0, 1, 0, 9, -1, 0x8000},
  };
  for (const Case &c : cases) {
    vega_prbs_gen_rules_t g;
    vega_tx_prbs_rules_set_default(&g);
    g.enable = c.enable;
    g.odd_enable = c.odd;
    g.combined = c.combined;
    g.mode = c.mode;
    g.pattern_hi = c.hi;
    g.pattern_lo = c.lo;
    hostos_retimer_log_clear();
    ASSERT_EQ(vega_tx_prbs_gen_config(0, 3, VEGA_INTF_HTX, &g), 0) << c.what;
    const auto acc = accesses_to(at(3, vreg::htx_prbs_control));
    ASSERT_FALSE(acc.empty()) << c.what;
    // The last access is compared because the cases share channel 3: from the second one on the
    // generator is already running, so the register is also read before the new word goes in.
    EXPECT_EQ(acc.back(), std::make_pair(1, c.word)) << c.what;
    EXPECT_EQ(hostos_retimer_peek(0, at(3, vreg::htx_prbs_path)) & 0x8u, 0x8u) << c.what;
    EXPECT_EQ(hostos_retimer_peek(0, at(3, vreg::htx_prbs_commit)) & 0x10u, 0x10u) << c.what;
    EXPECT_EQ(hostos_retimer_peek(0, at(3, vreg::htx_prbs_update)) & 0x8u, 0u) << c.what;
  }
  // LTX channels are the second register copy.
  vega_prbs_gen_rules_t g;
  vega_tx_prbs_rules_set_default(&g);
  ASSERT_EQ(vega_tx_prbs_gen_config(0, 1, VEGA_INTF_LTX, &g), 0);
  EXPECT_EQ(hostos_retimer_peek(0, at(9, vreg::htx_prbs_control)), 0x8000);
  // Off: path bit 3 cleared and the word zeroed.
  g.enable = 0;
  ASSERT_EQ(vega_tx_prbs_gen_config(0, 1, VEGA_INTF_LTX, &g), 0);
  EXPECT_EQ(hostos_retimer_peek(0, at(9, vreg::htx_prbs_control)), 0);
  EXPECT_EQ(hostos_retimer_peek(0, at(9, vreg::htx_prbs_path)) & 0x8u, 0u);
}

TEST_F(PrbsV0, FixedPatternGoesTwiceBeforeTheWordAndARunningGeneratorIsHeld) {
  vega_prbs_gen_rules_t g;
  vega_tx_prbs_rules_set_default(&g);
  g.mode = 1;
  // Four different words, so that swapped or repeated registers would show.
  const uint16_t pattern[4] = {0x1111, 0x2222, 0x4444, 0x8888};
  memcpy(g.fixed_pattern, pattern, sizeof pattern);
  // Bit 14 alone is enough to count as running. If only bit 15 were tested, the odd generator
  // would be reprogrammed without being held.
  hostos_retimer_poke(0, at(2, vreg::htx_prbs_control), 0x4000);  // the odd generator runs
  hostos_retimer_poke(0, at(2, vreg::htx_squelch), 0x1234);
  ASSERT_EQ(vega_tx_prbs_gen_config(0, 2, VEGA_INTF_HTX, &g), 0);
  const size_t word_at = first_write(at(2, vreg::htx_prbs_control));
  // The second copy directly follows the first, so eight registers are covered from one base:
  // register 5 must hold pattern[1], 0x2222. Each of them has to be written before the control
  // word.
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(hostos_retimer_peek(0, at(2, vreg::htx_prbs_fixed_a + i)), pattern[i % 4]) << i;
    EXPECT_LT(first_write(at(2, vreg::htx_prbs_fixed_a + i)), word_at) << i;
  }
  std::vector<std::pair<int, uint16_t>> held;
  for (const auto &a : accesses_to(at(2, vreg::htx_squelch)))
    if (a.first) held.push_back(a);
  EXPECT_EQ(held, (std::vector<std::pair<int, uint16_t>>{{1, 1}, {1, 0x1234}}));
  // The control word is replaced as a whole: enable and source 1, with code 0 for PRBS31 twice.
  // The old odd bit is gone because the new rules do not ask for it.
  EXPECT_EQ(hostos_retimer_peek(0, at(2, vreg::htx_prbs_control)), 0x8100);

  // A stopped generator is not held, and without source 1 no pattern word is written.
  hostos_retimer_poke(0, at(5, vreg::htx_prbs_control), 0);
  g.mode = 0;
  hostos_retimer_log_clear();
  ASSERT_EQ(vega_tx_prbs_gen_config(0, 5, VEGA_INTF_HTX, &g), 0);
  EXPECT_EQ(first_write(at(5, vreg::htx_squelch)), SIZE_MAX);
  EXPECT_EQ(first_write(at(5, vreg::htx_prbs_fixed_a)), SIZE_MAX);
}

TEST_F(PrbsV0, CheckerRefusesPatternsItCannotCheckWithoutTouchingTheChip) {
  vega_prbs_chk_rules_t c;
  vega_rx_prbs_rules_set_default(&c);
  const uint64_t locks = hostos_phyhost_lock_calls(0);
  // Reads are counted here too. A refusal for the pattern follows from the rules alone, so unlike
  // the channel range it needs no look at the chip.
  const uint64_t reads = hostos_retimer_access_count(0, 0), writes = hostos_retimer_access_count(0, 1);
  c.pattern = 8;
  EXPECT_EQ(vega_rx_prbs_chk_config(0, 0, VEGA_INTF_LRX, &c), -1);
  c.pattern = 1;
  EXPECT_EQ(vega_rx_prbs_chk_config(0, 0, VEGA_INTF_HRX, &c), -1);
  EXPECT_EQ(log_count("[CRITICAL]Line Checker does not support checking PRBS58"), 1u);
  EXPECT_EQ(log_count("[CRITICAL]Host Checker does not support checking PRBS9_4"), 1u);
  EXPECT_EQ(hostos_retimer_access_count(0, 0), reads);
  EXPECT_EQ(hostos_retimer_access_count(0, 1), writes);
  EXPECT_EQ(hostos_phyhost_lock_calls(0), locks);
}

VEGA_OLDER_TEST_F(PrbsV0, CheckerControlWords) {
  struct Case {
    const char *what;
    uint32_t combined;
    uint8_t flag, hi, lo;
    uint16_t old;
    uint16_t control;
  };
  // In the first case the old 0x00ff keeps 0x70, loses bit 7 because combined is 0 and loses its
  // low four bits to ctrl_lo, giving 0x0471. In the last, any nonzero combined sets bit 7, the old
  // bit 5 stays and 0xab fills the high byte: 0xaba0.
  const Case cases[] = {
      {"defaults keep bits 4-6 and drop the old low bits", 0, 0, 4, 1, 0x00ff, 0x0471},
      {"flag 1 sets bits 1-3", 0, 1, 4, 1, 0x0000, 0x040f},
      {"flag 2 sets nothing (never the run bit)", 0, 2, 4, 1, 0x0000, 0x0401},
      {"flag 0xff sets nothing", 0, 0xff, 4, 1, 0x0000, 0x0401},
      {"the low value keeps its four bits", 0, 0, 4, 0x13, 0x0000, 0x0403},
      {"the low value cannot reach the run bit", 0, 0, 0, 0xff, 0x0000, 0x000f},
      {"combined and a high byte", 5, 0, 0xab, 0, 0x0020, 0xaba0},
  };
  for (const Case &k : cases) {
    vega_prbs_chk_rules_t c;
    vega_rx_prbs_rules_set_default(&c);
    c.combined = k.combined;
    c.ctrl_flag = k.flag;
    c.ctrl_hi = k.hi;
    c.ctrl_lo = k.lo;
    hostos_retimer_poke(0, lrx(2, vreg::lrx_prbs_control), k.old);
    hostos_retimer_log_clear();
    ASSERT_EQ(vega_rx_prbs_chk_config(0, 2, VEGA_INTF_LRX, &c), 0) << k.what;
    std::vector<uint16_t> written;
    for (const auto &a : accesses_to(lrx(2, vreg::lrx_prbs_control)))
      if (a.first) written.push_back(a.second);
    // The control word, then the run bit cleared and set again.
    ASSERT_EQ(written.size(), 3u) << k.what;
    EXPECT_EQ(written[0], k.control) << k.what;
    // Clearing the run bit in a write of its own gives the checker an edge even when it was
    // already running. For the first case the three writes are 0x0471, 0x0461 and 0x0471; if the
    // middle one were merged away, nothing would change on the wire.
    EXPECT_EQ(written[1], k.control & ~0x10u) << k.what;
    EXPECT_EQ(written[2], k.control | 0x10u) << k.what;
  }
}

VEGA_OLDER_TEST_F(PrbsV0, CheckerArmsWhateverTheLaneDoes) {
  vega_prbs_chk_rules_t c;
  vega_rx_prbs_rules_set_default(&c);
  c.aux_hi = 0xff;  // five bits reach the register
  // HRX channel 1 is the second register copy (9); its lane is down and its hold word set.
  const uint32_t ch = 9;
  hostos_retimer_poke(0, at(ch, vreg::lrx_word), 0);
  hostos_retimer_poke(0, at(ch, vreg::lrx_dsp_state), 1);
  hostos_retimer_poke(0, at(ch, vreg::lrx_strobe), 0x0a01);
  hostos_retimer_poke(0, at(ch, vreg::lrx_mode), 0x0003);
  hostos_retimer_poke(0, at(ch, vreg::lrx_prbs_pattern), 0xfe3f);
  hostos_retimer_poke(0, at(ch, vreg::lrx_prbs_aux), 0xc1ff);
  EXPECT_EQ(vega_rx_prbs_chk_config(0, 1, VEGA_INTF_HRX, &c), 0);
  EXPECT_EQ(hostos_retimer_peek(0, at(ch, vreg::lrx_dsp_state)), 0);  // left at 0
  EXPECT_EQ(hostos_retimer_peek(0, at(ch, vreg::lrx_capture_mask_b)) & 1u, 1u);
  std::vector<uint16_t> pulses, arm;
  for (const auto &a : accesses_to(at(ch, vreg::lrx_strobe)))
    if (a.first) pulses.push_back(a.second);
  for (const auto &a : accesses_to(at(ch, vreg::lrx_mode)))
    if (a.first) arm.push_back(a.second);
  // Bit 9 goes low, high and low again while the other bits keep their value. It was set
  // beforehand, so the first write is needed to create a rising edge.
  EXPECT_EQ(pulses, (std::vector<uint16_t>{0x0801, 0x0a01, 0x0801}));
  // Bit 4 is cleared first and then set, and the low bits 0x0003 are kept. The separate clearing
  // write happens even though the bit was already 0.
  EXPECT_EQ(arm, (std::vector<uint16_t>{0x0003, 0x0013}));
  EXPECT_EQ(hostos_retimer_peek(0, at(ch, vreg::lrx_prbs_pattern)), 0xffff);  // PRBS31: code 7 three times
  EXPECT_EQ(hostos_retimer_peek(0, at(ch, vreg::lrx_prbs_aux)), 0xc000 | 0x1f << 9 | 0x40);  // bit 8 cleared
  // The arming comes before the configuration.
  EXPECT_LT(first_write(at(ch, vreg::lrx_strobe)), first_write(at(ch, vreg::lrx_prbs_control)));

  // Stopping clears the arm and run bits only.
  c.enable = 0;
  hostos_retimer_poke(0, at(ch, vreg::lrx_prbs_control), 0x04ff);
  EXPECT_EQ(vega_rx_prbs_chk_config(0, 1, VEGA_INTF_HRX, &c), 0);
  EXPECT_EQ(hostos_retimer_peek(0, at(ch, vreg::lrx_prbs_control)), 0x04ef);
  EXPECT_EQ(hostos_retimer_peek(0, at(ch, vreg::lrx_mode)), 0x0003);
}

VEGA_OLDER_TEST_F(PrbsV0, StatusReadDecodesBothStreamKinds) {
  struct Case {
    const char *what;
    uint16_t control, signal, status;
    uint32_t errors;
    uint64_t bits;
    uint32_t combined;
    uint8_t lock_msb, lock_lsb, invert;
    int32_t pattern_msb, pattern_lsb;
    uint64_t total;
    uint8_t saturated;
  };
  // A lock needs both bit 3 of the signal word and bit 15 of the status: the second case has the
  // status bit but no signal and reports none. A step counts 128 bits combined and 64 separate, so
  // 1000 steps give 128000 or 64000. Either counter at all ones sets the saturation.
  const Case cases[] = {
      {"combined, locked PRBS31", 0x0490, 8, 0x8007, 12, 1000, 1, 1, 1, 0, 7, 0, 128000, 0},
      {"combined, unlocked without signal", 0x0490, 0, 0x8007, 0, 5, 1, 0, 0, 0, 7, 0, 640, 0},
      {"combined, inverted PRBS7", 0x0480, 8, 0x8009, 1, 2, 1, 1, 1, 1, 0, 0, 256, 0},
      {"separate streams", 0x0410, 8, 0x8005, 3, 1000, 0, 1, 1, 0, 5, 5, 64000, 0},
      {"separate, no pattern found", 0x0410, 8, 0x0000, 0, 0, 0, 0, 0, 0, 9, 9, 0, 0},
      {"counter full", 0x0490, 8, 0x8007, 0, 0xffffffffffffull, 1, 1, 1, 0, 7, 0, 0xffffffffffffull << 7, 1},
      {"errors full", 0x0410, 8, 0x8007, 0xffffffffu, 1, 0, 1, 1, 0, 7, 7, 64, 1},
  };
  for (const Case &k : cases) {
    checker_words(4, k.control, k.signal, k.status, k.errors, k.bits);
    vega_prbs_chk_status_t s;
    // The junk makes fields that were left out visible, such as the LSB errors and pattern, which
    // a combined read has to set to 0.
    memset(&s, 0x5a, sizeof s);
    hostos_retimer_log_clear();
    EXPECT_EQ(vega_rx_prbs_chk_status(0, 4, VEGA_INTF_LRX, &s), 0) << k.what;  // also when unlocked
    EXPECT_EQ(s.combined, k.combined) << k.what;
    EXPECT_EQ(s.lock_msb, k.lock_msb) << k.what;
    EXPECT_EQ(s.lock_lsb, k.lock_lsb) << k.what;
    EXPECT_EQ(s.invert_msb, k.invert) << k.what;
    EXPECT_EQ(s.pattern_msb, k.pattern_msb) << k.what;
    EXPECT_EQ(s.pattern_lsb, k.pattern_lsb) << k.what;
    EXPECT_EQ(s.errors_msb, k.errors) << k.what;
    // Both streams are read through the same registers, and the simulated words do not change with
    // the stream select, so the separate cases expect the same count twice.
    EXPECT_EQ(s.errors_lsb, k.combined ? 0u : k.errors) << k.what;
    EXPECT_EQ(s.total_bits, k.total) << k.what;
    EXPECT_EQ(s.saturated, k.saturated) << k.what;
    EXPECT_EQ(s.fixed_pattern_sync, 0) << k.what;
    // The latch bit pulsed and cleared; separate streams leave the LSB view on.
    EXPECT_EQ(hostos_retimer_peek(0, lrx(4, vreg::lrx_prbs_control)) & 0x40u, 0u) << k.what;
    EXPECT_EQ(hostos_retimer_peek(0, lrx(4, vreg::lrx_prbs_control)) & 0x20u, k.combined ? 0u : 0x20u) << k.what;
    std::vector<uint16_t> latch;
    for (const auto &a : accesses_to(lrx(4, vreg::lrx_prbs_control)))
      if (a.first) latch.push_back(a.second & 0x40u);
    // Separate streams need further writes to switch the view, so only a minimum is required here.
    // The first two writes must be the pulse on bit 6, because the counts are read from what it
    // latched.
    ASSERT_GE(latch.size(), 2u) << k.what;
    EXPECT_EQ(latch[0], 0x40u) << k.what;
    EXPECT_EQ(latch[1], 0u) << k.what;
  }
}

VEGA_OLDER_TEST_F(PrbsV0, StatusPrint) {
  vega_prbs_chk_status_t s{};
  s.combined = 1;
  s.lock_msb = 1;
  s.pattern_msb = 7;
  s.errors_msb = 5;
  s.total_bits = 0x123456789abcull;  // needs all 64 bits of the format
  capture_buffer(8192);
  EXPECT_EQ(vega_rx_prbs_chk_status_print(0x12, 3, VEGA_INTF_HRX, &s), 0);
  char rate[64];
  // Writing the expected rate with the same conversion leaves the exact digits to the C library.
  // The fraction above it is given literally, since it is plain integers.
  snprintf(rate, sizeof rate, "%2.2e", 5.0 / static_cast<double>(0x123456789abcull));
  EXPECT_EQ(buffer_text(), std::string("PRBS HRX checker status of die: 0x00000012, channel: 3\n"
                                       "PRBS status for COMBINED stream\n"
                                       "  Lock Status               : True\n"
                                       "  Pattern                   : PRBS31\n"
                                       "  Invert Status             : False\n"
                                       "  Errored Bit Count         : 5\n"
                                       "  Total Bit Count           : 20015998343868\n"
                                       "  Total Bit Count Saturated : False\n"
                                       "  Fixed Pattern Sync        : False\n"
                                       "  Bit Error Rate            : 5/20015998343868.0\n"
                                       "  Bit Error Rate            : ") +
                               rate + "\n");

  // Separate streams on LRX: no fixed-pattern line; a zero count gives the fraction alone and -1.
  s = vega_prbs_chk_status_t{};
  s.pattern_msb = 9;
  s.pattern_lsb = 2;
  s.invert_lsb = 1;
  s.errors_lsb = 4;
  capture_buffer(8192);
  EXPECT_EQ(vega_rx_prbs_chk_status_print(0, 0, VEGA_INTF_LRX, &s), -1);
  EXPECT_EQ(buffer_text(), "PRBS LRX checker status of die: 0x00000000, channel: 0\n"
                           "PRBS status for MSB stream\n"
                           "  Lock Status               : False\n"
                           "  Pattern                   : None\n"
                           "  Invert Status             : False\n"
                           "  Errored Bit Count         : 0\n"
                           "  Total Bit Count           : 0\n"
                           "  Total Bit Count Saturated : False\n"
                           "  Bit Error Rate            : 0/0.0\n"
                           "PRBS status for LSB stream\n"
                           "  Lock Status               : False\n"
                           "  Pattern                   : PRBS9_5\n"
                           "  Invert Status             : True\n"
                           "  Errored Bit Count         : 4\n"
                           "  Total Bit Count           : 0\n"
                           "  Bit Error Rate            : 4/0.0\n");  // the saturation is given once

  // Saturated: "N/A" and no failure.
  s.saturated = 1;
  s.combined = 1;
  capture_buffer(8192);
  // The total is still 0 from the block above, which alone would give -1. The result 0 shows that
  // saturation is looked at before the zero count.
  EXPECT_EQ(vega_rx_prbs_chk_status_print(0, 0, 8, &s), 0);
  EXPECT_NE(buffer_text().find("  Bit Error Rate            : N/A\n"), std::string::npos);
  EXPECT_NE(buffer_text().find("  Fixed Pattern Sync        : False\n"), std::string::npos);  // interface 8 too
  EXPECT_EQ(buffer_text().find("/0.0"), std::string::npos);
}

VEGA_OLDER_TEST_F(PrbsV0, StatusDumpWaitsOnTheVirtualClockUnderTheLock) {
  vega_prbs_chk_rules_t c;
  vega_rx_prbs_rules_set_default(&c);
  // Signal and status are both set for a lock, so the dumps below can succeed; the lane itself was
  // not brought up.
  checker_words(0, 0x0490, 8, 0x8007, 0, 10);
  capture_buffer(65536);
  const uint64_t t0 = hostos_clock_mono_ns();
  EXPECT_EQ(vega_rx_prbs_chk_status_dump(0, 0, VEGA_INTF_LRX, &c, 60, 0), 0);
  EXPECT_EQ(buffer_text(), "");  // configured and read once, nothing printed
  EXPECT_EQ(hostos_clock_mono_ns() - t0, 0u);
  // 4,295 s times 1000 passes 32 bits of milliseconds: the whole wait still happens.
  EXPECT_EQ(vega_rx_prbs_chk_status_dump(0, 0, VEGA_INTF_LRX, &c, 4295, 1), 0);
  EXPECT_GE(hostos_clock_mono_ns() - t0, 4295000ull * 1000000ull);
  EXPECT_NE(buffer_text().find("PRBS LRX checker status of die: 0x00000000, channel: 0\n"), std::string::npos);
  EXPECT_EQ(hostos_phyhost_max_depth(0) >= 2, true);  // the dump's lock held across the nested steps
}

TEST_F(PrbsV0, SummaryTable) {
  vega_prbs_chk_status_t s[8] = {};
  s[1].combined = 1;
  s[1].lock_msb = 1;
  s[1].pattern_msb = 7;
  s[1].invert_msb = 1;
  s[1].errors_msb = 3;
  s[2].lock_msb = s[2].lock_lsb = 1;
  // The two streams get different patterns and only the LSB one is inverted, so swapped columns or
  // a shared invert flag would show in the row for channel 2.
  s[2].pattern_msb = 5;
  s[2].pattern_lsb = 6;
  s[2].invert_lsb = 1;
  s[2].errors_msb = 1;
  s[2].errors_lsb = 2;
  s[3].lock_msb = 1;  // one stream locked is unlocked
  const std::string head = "+---------------------------------------------------------------------------\n"
                           "| LRX PRBS Statistics\n"
                           "+----+-------+--------------------------------------------------------------\n"
                           "|Ch# | Mode  | PRBS Status\n"
                           "+----+-------+--------------------------------------------------------------\n";
  const std::string close = "+----+-------+--------------------------------------------------------------\n";
  capture_buffer(8192);
  EXPECT_EQ(vega_rx_prbs_chk_summary_dump(0, VEGA_INTF_LRX, s, 1, 3), 0);
  EXPECT_EQ(buffer_text(), head +
                               "|  1 |Combine| Locked (PRBS31N),  Errors = 3\n"
                               "|  2 |MSB/LSB| Locked (MSB=PRBS15 , LSB=PRBS23N),  Errors (MSB = 1, LSB = 2)\n"
                               "|  3 |MSB/LSB| Unlocked,  Errors (MSB = 0, LSB = 0)\n" +
                               close);
  capture_buffer(8192);
  // The empty range still prints the heading and the closing rule, so a caller gets a well-formed
  // table with no rows.
  EXPECT_EQ(vega_rx_prbs_chk_summary_dump(0, VEGA_INTF_LRX, s, 1, 0), 0);
  EXPECT_EQ(buffer_text(), head + close);
  capture_buffer(8192);
  EXPECT_EQ(vega_rx_prbs_chk_summary_dump(0, VEGA_INTF_HRX, s, 0, 8), -1);  // past the eight records
  EXPECT_EQ(buffer_text(), "");
}

VEGA_OLDER_TEST_F(PrbsV0, RegisterDumpWalksTheOlderList) {
  hostos_retimer_log_clear();
  hostos_retimer_poke(0, 0x1e9a76, 0xbeef);  // the last word of the first receive block's fifth extra range
  hostos_retimer_poke(0, vreg::spi_setup_b + 1, 0x0817);
  // The dump needs 17753 lines of 18 bytes plus a 19-byte heading, about 320 kB, so the buffer has
  // to be far larger than in the other tests or the text would be cut off.
  capture_buffer(1u << 20);
  const vegatest::Traffic before = vegatest::traffic();
  // The two values were stored through die 0, yet they are looked up in the dump of die 0x10, so
  // the simulation answers both numbers from the same registers. The heading gives the die in hex,
  // hence "DIE 10".
  ASSERT_EQ(vega_diags_register_dump(0x10), 0);
  // One read per register and nothing else on the bus: about 0.9 s of MDIO at 51 us an access.
  EXPECT_EQ(vegatest::traffic().reads - before.reads, 17753u);
  EXPECT_EQ(vegatest::traffic().writes - before.writes, 0u);
  // The chip answers every address of the list.
  hostos_retimer_access e;
  size_t failed = 0, logged = 0;
  for (size_t i = 0; hostos_retimer_log_get(i, &e) == 0; ++i, ++logged) failed += e.status != 0;
  EXPECT_EQ(logged, 17753u);
  EXPECT_EQ(failed, 0u);
  const std::string text = buffer_text();
  // The heading is 7 plus 12 characters long, which is also where pos starts below; a change to
  // its text has to be made in both places.
  ASSERT_EQ(text.compare(0, 19, "DIE 10\n-----------\n"), 0);
  size_t lines = 0, pos = 19;
  uint32_t last = 0, first_addr = 0, second_addr = 0;
  bool ascending = true;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    unsigned a = 0, v = 0;
    ASSERT_EQ(sscanf(text.c_str() + pos, "0x%06x = 0x%04x", &a, &v), 2) << text.substr(pos, 40);
    // sscanf ignores whatever follows the value, so the length is checked as well: 8 characters of
    // address, 3 for the equals sign with its spaces and 6 of value.
    ASSERT_EQ(nl - pos, 17u);
    if (lines == 0) first_addr = a;
    if (lines == 1) second_addr = a;
    // An equal address counts as a fault too. Strictly rising order together with the line count
    // proves that no register is read twice.
    if (lines && a <= last) ascending = false;
    last = a;
    ++lines;
    pos = nl + 1;
  }
  EXPECT_EQ(lines, 17753u);
  EXPECT_TRUE(ascending);
  EXPECT_EQ(first_addr, 0x080000u);
  EXPECT_EQ(second_addr, 0x080002u);
  EXPECT_EQ(last, 0x1ef817u);
  EXPECT_NE(text.find("0x1e9a76 = 0xbeef\n"), std::string::npos);
  EXPECT_NE(text.find("0x1ef817 = 0x0817\n"), std::string::npos);
  EXPECT_NE(text.find("0x1ee400 = "), std::string::npos);
  EXPECT_NE(text.find("0x1ee800 = "), std::string::npos);
  // The list has gaps that the dump must respect: the second line is already 0x080002, so the odd
  // address between must not appear.
  EXPECT_EQ(text.find("0x080001 = "), std::string::npos);
  EXPECT_EQ(text.find("0x1ee0b6 = "), std::string::npos);
}

TEST_F(PrbsV0, RegisterDumpLockFailures) {
  capture_buffer(1u << 20);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 5, 0, 1);
  // A refused lock always comes out as -1, whatever the hook answered, here 5. The refused release
  // further down hands its 7 through unchanged, so a caller should test for nonzero and not for
  // -1.
  EXPECT_EQ(vega_diags_register_dump(0), -1);
  EXPECT_EQ(buffer_text(), "DIE 0\n-----------\n");  // the heading comes before the lock
  // A failed release answers the hook's own result.
  capture_buffer(1u << 20);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_UNLOCK, 0, 7, 0, 1);
  EXPECT_EQ(vega_diags_register_dump(0), 7);
  EXPECT_EQ(log_count("[CRITICAL]Could not release lock on die 0"), 1u);
  hostos_phyhost_unlock(0);  // the refused release left the level held
}

}  // namespace
