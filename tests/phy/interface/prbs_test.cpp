// PRBS generator and checker at the register level: codes, rules, the generator and checker sequences, the
// status read and its prints. The checker's counters are set in the simulated registers here.
#include <string.h>

#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "vega_test.h"

namespace {

using vegatest::accesses_to;
using vegatest::first_write;

class Prbs : public vegatest::VegaTest {
 protected:
  // LRX channel c brought into service and up.
  void lane_up(uint32_t c) {
    hostos_retimer_lane_timing(0, 0, 0, 0);
    vega_rules r;
    vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_LINE_PRBS, &r);
    const uint8_t map = static_cast<uint8_t>(1u << c);
    vega_interface_rules_set_channels(&r, map, map, map, map);
    ASSERT_EQ(vega_interface_enter_operational_state(0, c, &r), 0);
  }
  static uint32_t at(uint32_t channel, uint32_t addr) { return vega_reg_channel_addr(0, channel, addr); }
};

TEST_F(Prbs, CodesAndTexts) {
  struct Case {
    int32_t code;
    const char *text;
    uint16_t gen, chk;
  };
  const Case cases[] = {{0, "PRBS7", 1, 1},  {1, "PRBS9_4", 3, 1}, {2, "PRBS9_5", 2, 2}, {3, "PRBS11", 4, 3},
                        {4, "PRBS13", 5, 4}, {5, "PRBS15", 6, 5},  {6, "PRBS23", 7, 6},  {7, "PRBS31", 0, 7},
                        {8, "PRBS58", 8, 1}, {9, "None", 0, 1},    {-1, "None", 0, 1}};
  for (const Case &c : cases) {
    EXPECT_STREQ(vega_dbg_translate_synth_pat(c.code), c.text) << c.code;
    EXPECT_EQ(vega_prbs_get_hdwr_pat(c.code), c.gen) << c.code;
    EXPECT_EQ(vega_prbs_get_rx_hdwr_pat(c.code), c.chk) << c.code;
  }
  const uint8_t synth[10] = {7, 0, 2, 1, 3, 4, 5, 6, 8, 9};
  for (uint32_t hw = 0; hw < 10; ++hw) EXPECT_EQ(vega_prbs_get_synth_pat(hw), synth[hw]) << hw;
  const uint8_t rx_synth[9] = {9, 0, 2, 3, 4, 5, 6, 7, 9};
  for (uint32_t hw = 0; hw < 9; ++hw) EXPECT_EQ(vega_prbs_get_rx_synth_pat(hw), rx_synth[hw]) << hw;
}

TEST_F(Prbs, RulesDefaults) {
  vega_prbs_gen_rules_t g;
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
  const uint32_t control = at(ch + 8, 0x1e2907), running = at(ch + 8, 0x1e2917);
  hostos_retimer_poke(0, running, 0x55);
  hostos_retimer_log_enable(1);
  ASSERT_EQ(vega_tx_prbs_gen_config(0, ch, VEGA_INTF_LTX, &g), 0);
  EXPECT_EQ(hostos_retimer_peek(0, control), 0x8000u | 0x4000u | 0x800u | 1u << 8 | 8u << 4 | 0u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(hostos_retimer_peek(0, at(ch + 8, 0x1e2908 + i)), 0x1000u + i);
    EXPECT_EQ(hostos_retimer_peek(0, at(ch + 8, 0x1e290c + i)), 0x1000u + i);
    EXPECT_LT(first_write(at(ch + 8, 0x1e290c + i)), first_write(control));
  }
  EXPECT_TRUE(accesses_to(running).empty() || accesses_to(running).size() == 1) << "a stopped generator: read only";
  for (const auto &a : accesses_to(running)) EXPECT_EQ(a.first, 0);
  EXPECT_EQ(hostos_retimer_peek(0, at(ch + 8, 0x1e2900)) & 0x8u, 0x8u);
  EXPECT_EQ(hostos_retimer_peek(0, at(ch + 8, 0x1e2911)) & 0x10u, 0x10u);
  EXPECT_EQ(hostos_retimer_peek(0, at(ch + 8, 0x1e2901)) & 0x8u, 0u);
  // Re-programming the running generator: 1 into 0x1e2917, then its old value back; mode 2 writes no pattern.
  hostos_retimer_log_clear();
  g.mode = 2;
  ASSERT_EQ(vega_tx_prbs_gen_config(0, ch, VEGA_INTF_LTX, &g), 0);
  const auto w = accesses_to(running);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[1], std::make_pair(1, uint16_t{1}));
  EXPECT_EQ(w[2], std::make_pair(1, uint16_t{0x55}));
  EXPECT_EQ(first_write(at(ch + 8, 0x1e2908)), SIZE_MAX);
  EXPECT_EQ((hostos_retimer_peek(0, control) >> 8) & 7u, 2u);
  EXPECT_TRUE(vega_txd_test_pattern_generator_is_enabled(0, ch + 8, VEGA_INTF_HTX));
  // Stopping: control word 0 and bit 3 of the path register, nothing else.
  hostos_retimer_log_clear();
  g.enable = 0;
  hostos_retimer_poke(0, at(ch + 8, 0x1e2900), 0x00ff);
  ASSERT_EQ(vega_tx_prbs_gen_config(0, ch, VEGA_INTF_LTX, &g), 0);
  size_t writes = 0;
  hostos_retimer_access e;
  for (size_t i = 0; hostos_retimer_log_get(i, &e) == 0; ++i) writes += e.write != 0;
  EXPECT_EQ(writes, 2u);
  EXPECT_EQ(hostos_retimer_peek(0, control), 0u);
  EXPECT_EQ(hostos_retimer_peek(0, at(ch + 8, 0x1e2900)), 0x00f7u);
  EXPECT_FALSE(vega_txd_test_pattern_generator_is_enabled(0, ch + 8, VEGA_INTF_HTX));
  // The line-side test generator has its own register.
  hostos_retimer_poke(0, at(2, 0x1e1107), 0x4000);
  EXPECT_FALSE(vega_txd_test_pattern_generator_is_enabled(0, 2, VEGA_INTF_LTX));
  EXPECT_TRUE(vega_txd_test_pattern_generator_odd_is_enabled(0, 2, VEGA_INTF_LTX));
}

TEST_F(Prbs, ErrorInjection) {
  const uint32_t c = 5;  // HTX: no move
  ASSERT_EQ(vega_tx_error_inject(0, c, VEGA_INTF_HTX, 1, 0xff, 0xff, 0x85), 0);
  EXPECT_EQ(hostos_retimer_peek(0, at(c, 0x1e2900)), 0x40u);
  EXPECT_EQ(hostos_retimer_peek(0, at(c, 0x1e2915)), 0x8007u);
  EXPECT_EQ(hostos_retimer_peek(0, at(c, 0x1e2916)), 0x7f05u);
  ASSERT_EQ(vega_tx_error_inject(0, c, VEGA_INTF_HTX, 0, 0, 0, 0), 0);
  EXPECT_EQ(hostos_retimer_peek(0, at(c, 0x1e2900)), 0u);
  EXPECT_EQ(hostos_retimer_peek(0, at(c, 0x1e2915)), 0x0007u);
}

TEST_F(Prbs, ChannelRangeAndRefusals) {
  vega_prbs_gen_rules_t g;
  vega_tx_prbs_rules_set_default(&g);
  vega_prbs_chk_rules_t c;
  vega_rx_prbs_rules_set_default(&c);
  hostos_retimer_poke(0, 0x1e0004, 0x0101);  // dual-die reverse gearbox
  uint32_t lo = 9, hi = 9;
  vega_package_get_channels(0, VEGA_INTF_HTX, &lo, &hi);
  EXPECT_EQ(lo, 4u);
  EXPECT_EQ(hi, 7u);
  vega_package_get_channels(0, VEGA_INTF_LRX, &lo, &hi);
  EXPECT_EQ(lo, 0u);
  capture_buffer(2048);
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

TEST_F(Prbs, CheckerArmsOnlyOnAReadyLane) {
  vega_prbs_chk_rules_t c;
  vega_rx_prbs_rules_set_default(&c);
  c.combined = 1;
  c.ctrl_flag = 1;
  c.pattern = 3;
  // Lane 2 not up: configuration written, checker restarted, -1.
  hostos_retimer_poke(0, at(2, 0x1e4293), 0xfe00);
  hostos_retimer_poke(0, at(2, 0x1e4294), 0xc100);
  EXPECT_EQ(vega_rx_prbs_chk_config(0, 2, VEGA_INTF_LRX, &c), -1);
  EXPECT_EQ(hostos_retimer_peek(0, at(2, 0x1e4292)), 0x0400u | 0x80u | 0x10u | 0xeu | 0x1u);
  EXPECT_EQ(hostos_retimer_peek(0, at(2, 0x1e4293)), 0xfe00u | 3u | 3u << 3 | 3u << 6);
  EXPECT_EQ(hostos_retimer_peek(0, at(2, 0x1e4294)), 0xc000u | 4u << 9 | 64u);
  EXPECT_EQ(hostos_retimer_peek(0, at(2, 0x1e42d9)) & 1u, 1u);
  EXPECT_FALSE(vega_rx_prbs_chk_is_enabled(0, 2, VEGA_INTF_LRX)) << "never armed";
  // Lane up: armed.
  lane_up(2);
  EXPECT_EQ(vega_rx_prbs_chk_config(0, 2, VEGA_INTF_LRX, &c), 0);
  EXPECT_TRUE(vega_rx_prbs_chk_is_enabled(0, 2, VEGA_INTF_LRX));
  c.enable = 0;
  EXPECT_EQ(vega_rx_prbs_chk_config(0, 2, VEGA_INTF_LRX, &c), 0);
  EXPECT_FALSE(vega_rx_prbs_chk_is_enabled(0, 2, VEGA_INTF_LRX));
  EXPECT_EQ(hostos_retimer_peek(0, at(2, 0x1e42d9)) & 1u, 1u) << "stopping leaves the enable bit";
}

TEST_F(Prbs, StatusCountsAndPrints) {
  lane_up(1);
  const uint32_t c = 1;
  auto set_counts = [&](uint64_t n, uint32_t errors, uint16_t status) {
    hostos_retimer_poke(0, at(c, 0x1e4297), static_cast<uint16_t>(n));
    hostos_retimer_poke(0, at(c, 0x1e4298), static_cast<uint16_t>(n >> 16));
    hostos_retimer_poke(0, at(c, 0x1e4299), static_cast<uint16_t>(n >> 32));
    hostos_retimer_poke(0, at(c, 0x1e4295), static_cast<uint16_t>(errors));
    hostos_retimer_poke(0, at(c, 0x1e4296), static_cast<uint16_t>(errors >> 16));
    hostos_retimer_poke(0, at(c, 0x1e429c), status);
  };
  // Combined: counter x 128, the LSB copy of the lock, no LSB counts.
  hostos_retimer_poke(0, at(c, 0x1e4292), 0x0490);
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
  hostos_retimer_poke(0, at(c, 0x1e4292), 0x0410);
  set_counts(10, 0xffffffff, 0x8000 | 2);
  ASSERT_EQ(vega_rx_prbs_chk_status(0, c, VEGA_INTF_LRX, &s), 0);
  EXPECT_EQ(s.combined, 0u);
  EXPECT_EQ(s.total_bits, 640u);
  EXPECT_EQ(s.lock_lsb, 1);
  EXPECT_EQ(s.pattern_lsb, 2);
  EXPECT_EQ(s.saturated, 1);
  EXPECT_EQ(hostos_retimer_peek(0, at(c, 0x1e4292)) & 0x20u, 0x20u);
  EXPECT_EQ(vega_rx_prbs_ber(&s, &msb, &lsb), -1);
  EXPECT_EQ(msb, 0.0);
  capture_buffer(4096);
  ASSERT_EQ(vega_rx_prbs_chk_status_print(0, c, VEGA_INTF_HRX, &s), 0);
  EXPECT_NE(buffer_text().find("PRBS HRX checker status"), std::string::npos);
  EXPECT_NE(buffer_text().find("  Fixed Pattern Sync        : False\n"), std::string::npos);
  EXPECT_NE(buffer_text().find("PRBS status for LSB stream\n"), std::string::npos);
  EXPECT_EQ(buffer_text().find("%"), std::string::npos);
  size_t na = 0;
  for (size_t p = 0; (p = buffer_text().find("Bit Error Rate            : N/A", p)) != std::string::npos; ++p) ++na;
  EXPECT_EQ(na, 2u);
  // Nothing counted: "0/0.0", no ratio line, -1.
  set_counts(0, 0, 0);
  EXPECT_EQ(vega_rx_prbs_chk_status(0, c, VEGA_INTF_LRX, &s), -1);
  capture_buffer(4096);
  EXPECT_EQ(vega_rx_prbs_chk_status_print(0, c, VEGA_INTF_LRX, &s), -1);
  EXPECT_NE(buffer_text().find("  Bit Error Rate            : 0/0.0\n"), std::string::npos);
  // Separate streams here: one "0/0.0" line per stream and no ratio line.
  size_t rates = 0, zeros = 0;
  for (size_t p = 0; (p = buffer_text().find("Bit Error Rate", p)) != std::string::npos; ++p) ++rates;
  for (size_t p = 0; (p = buffer_text().find(": 0/0.0\n", p)) != std::string::npos; ++p) ++zeros;
  EXPECT_EQ(rates, 2u);
  EXPECT_EQ(zeros, 2u);
  EXPECT_EQ(vega_rx_prbs_ber(&s, &msb, &lsb), -1);
}

TEST_F(Prbs, StatusDumpHoldsTheLock) {
  lane_up(0);
  vega_prbs_chk_rules_t r;
  vega_rx_prbs_rules_set_default(&r);
  capture_buffer(65536);
  const uint64_t t0 = hostos_clock_mono_ns();
  EXPECT_EQ(vega_rx_prbs_chk_status_dump(0, 0, VEGA_INTF_LRX, &r, 60, 0), -1);  // not locked
  EXPECT_EQ(buffer_text(), "");
  const uint64_t locks = hostos_phyhost_lock_calls(0);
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
  EXPECT_EQ(vega_rx_prbs_chk_summary_dump(0, VEGA_INTF_LRX, s, 5, 8), -1);
  EXPECT_EQ(buffer_text(), "");
  EXPECT_EQ(vega_rx_prbs_chk_summary_dump(0, VEGA_INTF_LRX, s, 6, 2), 0);
  EXPECT_NE(buffer_text().find("| LRX PRBS Statistics\n"), std::string::npos);
  EXPECT_EQ(buffer_text().find("|  6 |"), std::string::npos);
}

}  // namespace
