// PRBS end to end on the simulated lanes: the LFSRs of the nine patterns against shift registers written here
// from their polynomials, a generator looped back to a checker, partners sending patterns, the counts on the
// virtual clock, saturation and the prints of real readings.
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "fec_bringup.h"
#include "vega_test.h"

namespace {

// The nine polynomials as shift registers: the register holds the last n bits, the new bit is the XOR of the
// cells at the polynomial's exponents (cell e = the bit e steps back), seeded with ones.
struct Poly {
  const char *name;
  std::vector<int> exponents;
};
const Poly polys[9] = {{"PRBS7", {7, 6}},          {"PRBS9_4", {9, 4}},   {"PRBS9_5", {9, 5}},
                       {"PRBS11", {11, 9}},        {"PRBS13", {13, 12, 2, 1}}, {"PRBS15", {15, 14}},
                       {"PRBS23", {23, 18}},       {"PRBS31", {31, 28}},  {"PRBS58", {58, 39}}};

std::vector<uint8_t> reference(const Poly &p, size_t n) {
  const int degree = p.exponents[0];
  std::vector<uint8_t> reg(static_cast<size_t>(degree), 1);  // reg[0] = newest
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = 0;
    for (int e : p.exponents) b ^= reg[static_cast<size_t>(e - 1)];
    reg.insert(reg.begin(), b);
    reg.pop_back();
    out.push_back(b);
  }
  return out;
}

class PrbsStream : public vegatest::VegaTest {
 protected:
  // Channel 1 of every side in Line PRBS mode, lanes up.
  void lanes_up() {
    ASSERT_EQ(vegatest::bring_up_fec(1, 2, VEGA_FEC_TYPE_FIRECODE, VEGA_FEC_MODE_BYPASS, VEGA_OPERATIONAL_MODE_LINE_PRBS),
              0);
  }
  void generator(int32_t pattern) {
    vega_prbs_gen_rules_t g;
    vega_tx_prbs_rules_set_default(&g);
    g.pattern_hi = g.pattern_lo = pattern;
    ASSERT_EQ(vega_tx_prbs_gen_config(0, 1, VEGA_INTF_LTX, &g), 0);
  }
  int checker(uint32_t combined, int32_t pattern = 7) {
    vega_prbs_chk_rules_t c;
    vega_rx_prbs_rules_set_default(&c);
    c.combined = combined;
    c.pattern = pattern;
    return vega_rx_prbs_chk_config(0, 1, VEGA_INTF_LRX, &c);
  }
};

TEST_F(PrbsStream, Polynomials) {
  for (uint32_t p = 0; p < 9; ++p) {
    SCOPED_TRACE(polys[p].name);
    std::vector<uint8_t> bits(1000);
    ASSERT_EQ(hostos_retimer_prbs_bits(p, 0, bits.data(), bits.size()), 0);
    EXPECT_EQ(bits, reference(polys[p], 1000));
    std::vector<uint8_t> inv(1000);
    ASSERT_EQ(hostos_retimer_prbs_bits(p, 1, inv.data(), inv.size()), 0);
    for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(inv[i], bits[i] ^ 1) << i;
    const int n = polys[p].exponents[0];
    if (n > 15) continue;
    // Maximal length: the period is 2^n - 1 and no proper divisor of it.
    const size_t period = (size_t{1} << n) - 1;
    std::vector<uint8_t> seq(2 * period);
    ASSERT_EQ(hostos_retimer_prbs_bits(p, 0, seq.data(), seq.size()), 0);
    for (size_t i = 0; i < period; ++i) ASSERT_EQ(seq[i], seq[i + period]) << i;
    for (size_t d = 1; d < period; ++d) {
      if (period % d) continue;
      bool repeats = true;
      for (size_t i = 0; i + d < 2 * period && repeats; ++i) repeats = seq[i] == seq[i + d];
      EXPECT_FALSE(repeats) << "period " << d;
    }
  }
  uint8_t b;
  EXPECT_EQ(hostos_retimer_prbs_bits(9, 0, &b, 1), -1);
}

TEST_F(PrbsStream, LoopedGenerator) {
  lanes_up();
  generator(7);
  ASSERT_EQ(hostos_retimer_partner_loopback(0, VEGA_INTF_LRX, 1, VEGA_INTF_LTX, 1), 0);
  ASSERT_EQ(checker(1), 0);
  hostos_clock_advance_ms(1000);
  vega_prbs_chk_status_t s;
  ASSERT_EQ(vega_rx_prbs_chk_status(0, 1, VEGA_INTF_LRX, &s), 0);
  EXPECT_EQ(s.combined, 1u);
  EXPECT_EQ(s.lock_msb, 1);
  EXPECT_EQ(s.lock_lsb, 1);
  EXPECT_EQ(s.pattern_msb, 7);
  EXPECT_EQ(s.invert_msb, 0);
  EXPECT_EQ(s.errors_msb, 0u);
  EXPECT_EQ(s.errors_lsb, 0u);
  EXPECT_EQ(s.total_bits, 53124999936ull) << "53.125 Gb/s for 1 s, counted in steps of 128 bits";
  double msb = 1, lsb = 1;
  EXPECT_EQ(vega_rx_prbs_ber(&s, &msb, &lsb), 0);
  EXPECT_EQ(msb, 0.0);

  // Error injection at rate 0: one errored bit per 2^20 counted bits.
  ASSERT_EQ(vega_tx_error_inject(0, 1, VEGA_INTF_LTX, 1, 0, 0, 0), 0);
  ASSERT_EQ(checker(1), 0);
  hostos_clock_advance_ms(1000);
  ASSERT_EQ(vega_rx_prbs_chk_status(0, 1, VEGA_INTF_LRX, &s), 0);
  EXPECT_EQ(s.errors_msb, 53124999936ull >> 20);
  ASSERT_EQ(vega_tx_error_inject(0, 1, VEGA_INTF_LTX, 1, 3, 0, 0), 0);
  ASSERT_EQ(vega_rx_prbs_chk_status(0, 1, VEGA_INTF_LRX, &s), 0);
  EXPECT_EQ(s.errors_msb, 53124999936ull >> 23);

  // Separate streams: the counter counts for both, 64 bits a step each.
  ASSERT_EQ(vega_tx_error_inject(0, 1, VEGA_INTF_LTX, 0, 0, 0, 0), 0);
  ASSERT_EQ(checker(0), 0);
  hostos_clock_advance_ms(1000);
  ASSERT_EQ(vega_rx_prbs_chk_status(0, 1, VEGA_INTF_LRX, &s), 0);
  EXPECT_EQ(s.combined, 0u);
  EXPECT_EQ(s.total_bits, 53124999936ull / 2);
  EXPECT_EQ(s.lock_lsb, 1);
  EXPECT_EQ(s.pattern_lsb, 7);

  // The checker looking for another pattern does not lock; a stopped generator sends nothing.
  ASSERT_EQ(checker(1, 3), 0);
  EXPECT_EQ(vega_rx_prbs_chk_status(0, 1, VEGA_INTF_LRX, &s), -1);
  EXPECT_EQ(s.pattern_msb, 7) << "the pattern found is still reported";
  vega_prbs_gen_rules_t off;
  vega_tx_prbs_rules_set_default(&off);
  off.enable = 0;
  ASSERT_EQ(vega_tx_prbs_gen_config(0, 1, VEGA_INTF_LTX, &off), 0);
  ASSERT_EQ(checker(1), 0);
  EXPECT_EQ(vega_rx_prbs_chk_status(0, 1, VEGA_INTF_LRX, &s), -1);
  EXPECT_EQ(s.pattern_msb, 9);
}

TEST_F(PrbsStream, PartnerPatterns) {
  lanes_up();
  struct Case {
    uint32_t pattern;
    int inverted;
    int rc;
    int32_t found;
    uint8_t invert;
  };
  const Case cases[] = {{7, 1, 0, 7, 1}, {0, 0, -1, 0, 0}, {8, 0, -1, 9, 0}, {1, 0, -1, 9, 0}, {4, 1, -1, 4, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.pattern << "/" << c.inverted);
    ASSERT_EQ(hostos_retimer_partner_prbs(0, VEGA_INTF_LRX, 1, c.pattern, c.inverted), 0);
    ASSERT_EQ(checker(1), 0);
    vega_prbs_chk_status_t s;
    EXPECT_EQ(vega_rx_prbs_chk_status(0, 1, VEGA_INTF_LRX, &s), c.rc);
    EXPECT_EQ(s.pattern_msb, c.found);
    EXPECT_EQ(s.invert_msb, c.invert);
    EXPECT_STREQ(vega_dbg_translate_synth_pat(s.pattern_msb), vega_dbg_translate_synth_pat(c.found));
  }
  EXPECT_EQ(hostos_retimer_partner_prbs(0, VEGA_INTF_LRX, 1, 9, 0), -1);
  EXPECT_EQ(hostos_retimer_partner_prbs(0, VEGA_INTF_LTX, 1, 7, 0), -1);

  // A partner at 20.0 dB: errored bits = counted bits x 0.75 Q(10 / sqrt 5), rounded down.
  hostos_retimer_partner_cfg p = {1, 0, 20000, 0};
  ASSERT_EQ(hostos_retimer_partner(0, VEGA_INTF_LRX, 1, &p), 0);
  ASSERT_EQ(hostos_retimer_partner_prbs(0, VEGA_INTF_LRX, 1, 7, 0), 0);
  ASSERT_EQ(checker(1), 0);
  hostos_clock_advance_ms(1000);
  vega_prbs_chk_status_t s;
  ASSERT_EQ(vega_rx_prbs_chk_status(0, 1, VEGA_INTF_LRX, &s), 0);
  const double ber = 0.75 * 0.5 * erfc(10.0 / sqrt(5.0) / sqrt(2.0));
  EXPECT_EQ(s.errors_msb, static_cast<uint32_t>(floor(static_cast<double>(s.total_bits) * ber)));
  EXPECT_GT(s.errors_msb, 100000u);

  // Eight days: the bit counter saturates; the print says "N/A" and the ratio is refused.
  hostos_clock_advance_ms(8ull * 24 * 3600 * 1000);
  ASSERT_EQ(vega_rx_prbs_chk_status(0, 1, VEGA_INTF_LRX, &s), 0);
  EXPECT_EQ(s.saturated, 1);
  EXPECT_EQ(s.total_bits, 0xffffffffffffull << 7);
  double msb = 1, lsb = 1;
  EXPECT_EQ(vega_rx_prbs_ber(&s, &msb, &lsb), -1);
  EXPECT_EQ(msb, 0.0);
  EXPECT_EQ(lsb, 0.0);
  capture_stream();
  EXPECT_EQ(vega_rx_prbs_chk_status_print(0, 1, VEGA_INTF_LRX, &s), 0);
  EXPECT_NE(stream_text().find("  Bit Error Rate            : N/A\n"), std::string::npos) << stream_text();
}

}  // namespace
