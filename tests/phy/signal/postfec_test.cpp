// The post-FEC estimate's steps: binomial coefficients, the symbol error model, the two-state tail, the burst
// fit and the peeling, and the entry point on FEC counters records.
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "signal_test.h"

namespace {

using u128 = unsigned __int128;

u128 exact_comb(unsigned n, unsigned k) {
  u128 c = 1;
  for (unsigned i = 0; i < k; ++i) c = c * (n - i) / (i + 1);  // exact at every step
  return c;
}

// The burst model itself: a fraction p of codewords at snr dB.
std::vector<double> burst(int rs544, double snr, double p) {
  std::vector<double> t(20);
  EXPECT_EQ(vega_generate_RS_tail_twoStateSNR(rs544, t.data(), 1, 20, 280.0, snr, p), 0);
  return t;
}

TEST(PostFec, BinomialCoefficients) {
  EXPECT_EQ(vega_nchoosek(544, 0), 1.0L);
  EXPECT_EQ(vega_nchoosek(544, 1), 544.0L);
  EXPECT_EQ(vega_nchoosek(544, 2), 147696.0L);
  EXPECT_EQ(vega_nchoosek(5, 7), 0.0L);
  EXPECT_EQ(vega_nchoosek(10, -1), 1.0L);
  for (unsigned n : {528u, 544u})
    for (unsigned k = 0; k <= 20; ++k) {
      const long double want = static_cast<long double>(exact_comb(n, k));
      EXPECT_LE(fabsl(vega_nchoosek(static_cast<int>(n), static_cast<int>(k)) - want) / want, 1e-15L) << n << " " << k;
    }
}

TEST(PostFec, SymbolErrorModelAndTails) {
  EXPECT_EQ(vega_qfunc(0.0), 0.5);
  // The error-free state: e(280) is 0, so its tail is 0 from one error up.
  std::vector<double> t(20, -1.0);
  ASSERT_EQ(vega_generate_RS_tail_twoStateSNR(1, t.data(), 1, 20, 280.0, 0.0, 0.0), 0);
  EXPECT_EQ(t, std::vector<double>(20, 0.0));
  // k_max below k_min writes nothing.
  std::vector<double> sentinel(4, -7.0);
  ASSERT_EQ(vega_generate_RS_tail_twoStateSNR(1, sentinel.data(), 3, 2, 18.0, 20.0, 0.5), 0);
  EXPECT_EQ(sentinel, std::vector<double>(4, -7.0));
  // Two states: the sum of each alone, weighted.
  std::vector<double> a(5), b(5), both(5);
  ASSERT_EQ(vega_generate_RS_tail_twoStateSNR(0, a.data(), 1, 5, 18.0, 0.0, 0.0), 0);
  ASSERT_EQ(vega_generate_RS_tail_twoStateSNR(0, b.data(), 1, 5, 280.0, 16.0, 1.0), 0);
  ASSERT_EQ(vega_generate_RS_tail_twoStateSNR(0, both.data(), 1, 5, 18.0, 16.0, 0.25), 0);
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(both[k], 0.75 * a[k] + 0.25 * b[k], 1e-12 * both[k]) << k;
  // On a good link longer codewords see more single errors.
  std::vector<double> c528(3), c544(3);
  vega_generate_RS_tail_twoStateSNR(0, c528.data(), 1, 3, 24.0, 0.0, 0.0);
  vega_generate_RS_tail_twoStateSNR(1, c544.data(), 1, 3, 24.0, 0.0, 0.0);
  EXPECT_GT(c544[0], c528[0]);
}

TEST(PostFec, BurstFit) {
  const std::vector<double> model = burst(1, 16.0, 1e-3);
  double tail[20];
  double snr = 0, p = 0;
  for (int min : {0, 1}) {
    SCOPED_TRACE(min);
    ASSERT_EQ(vega_fit_Poisson_tail_TwoState_BurstMode(1, tail, &snr, &p, model.data(), min, 14), 0);
    EXPECT_NEAR(snr, 16.0, 1e-9);
    EXPECT_NEAR(p, 1e-3, 1e-9);
    for (int k = 0; k < 20; ++k) EXPECT_NEAR(tail[k], model[k], 1e-9 * model[k] + 1e-300) << k;
  }
  // An empty fitting range: the lowest grid SNR, no proportion, no tail.
  memset(tail, 0xff, sizeof tail);
  ASSERT_EQ(vega_fit_Poisson_tail_TwoState_BurstMode(1, tail, &snr, &p, model.data(), 5, 4), 0);
  EXPECT_EQ(snr, 14.0);
  EXPECT_EQ(p, 0.0);
  for (double v : tail) EXPECT_EQ(v, 0.0);
  // A proportion above 1 is dropped: the component is 0.
  std::vector<double> twice(model.begin(), model.begin() + 15);
  for (double &v : twice) v *= 1000.0 * 2.0;
  ASSERT_EQ(vega_fit_Poisson_tail_TwoState_BurstMode(1, tail, &snr, &p, twice.data(), 1, 14), 0);
  EXPECT_EQ(p, 0.0);
  for (double v : tail) EXPECT_EQ(v, 0.0);
  // Negative and NaN observations count as 0.
  std::vector<double> noisy(model.begin(), model.begin() + 15);
  noisy[13] = -1.0;
  noisy[14] = NAN;
  ASSERT_EQ(vega_fit_Poisson_tail_TwoState_BurstMode(1, tail, &snr, &p, noisy.data(), 0, 12), 0);
  EXPECT_NEAR(snr, 16.0, 1e-9);
  EXPECT_EQ(noisy[13], -1.0);  // the caller's array is not changed
  // A negative start: the text on standard output, nothing written.
  double s2 = 5, p2 = 6;
  testing::internal::CaptureStdout();
  EXPECT_EQ(vega_fit_Poisson_tail_TwoState_BurstMode(1, tail, &s2, &p2, model.data(), -1, 14), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error: min fitting index in fit_Poisson_tail_TwoState_BurstMode has to be at least 1.\n");
  EXPECT_EQ(s2, 5.0);
  EXPECT_EQ(p2, 6.0);
}

struct Peel {
  double est[20] = {};
  double high = -1, rms = -1, r2 = -1;
  double observed[15] = {};
  int rc = -2;
};
Peel peel(int window, int min_count, int min_bin, int allow1, int rs544, int bins, const uint32_t *hist,
          uint32_t uncorrected, uint32_t codewords) {
  Peel p;
  p.rc = vega_compute_rsbinprob_rsquare(window, min_count, min_bin, allow1, rs544, bins, hist, uncorrected, codewords,
                                        p.est, &p.high, &p.rms, &p.r2, p.observed);
  return p;
}

TEST(PostFec, PeelingWindows) {
  // Every bin from 1 up below min_bin_count: nothing is fitted.
  const uint32_t sparse[15] = {500, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  Peel p = peel(3, 20, 2, 0, 1, 15, sparse, 0, 1000000);
  EXPECT_EQ(p.rc, 0);
  for (double v : p.est) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(p.high, 0.0);
  EXPECT_EQ(p.rms, 0.0);
  EXPECT_EQ(p.r2, 1.0);
  EXPECT_EQ(p.observed[0], 500 / 1e6);

  // Four bins, E = 3 with a window of 3: s0 = 1.
  const uint32_t four[4] = {4000, 300, 20, 5};
  const uint32_t total = 1000000;
  double w[15] = {};
  for (int j = 0; j < 4; ++j) w[j] = four[j] / static_cast<double>(total);
  auto fitted = [&](int start) {
    std::vector<double> t(20);
    double s, pr;
    EXPECT_EQ(vega_fit_Poisson_tail_TwoState_BurstMode(1, t.data(), &s, &pr, w, start, 3), 0);
    return t;
  };
  struct Case {
    int allow1;
    int min_count;
    int start;
  };
  // Bin 1 starts only when allowed and bins 1-3 hold min_fit_count (325 here).
  for (const Case &c : {Case{0, 20, 0}, Case{1, 325, 1}, Case{1, 326, 0}}) {
    SCOPED_TRACE(testing::Message() << c.allow1 << " " << c.min_count);
    p = peel(3, c.min_count, 2, c.allow1, 1, 4, four, 0, total);
    ASSERT_EQ(p.rc, 0);
    const std::vector<double> want = fitted(c.start);
    for (int j = 0; j < 20; ++j) EXPECT_EQ(p.est[j], want[j]) << j;
    EXPECT_EQ(p.high, 0.0 + p.est[15] + p.est[16] + p.est[17] + p.est[18] + p.est[19]);
  }
  // Components add up into what the caller already holds.
  Peel q;
  for (double &v : q.est) v = 1.0;
  q.rc = vega_compute_rsbinprob_rsquare(3, 20, 2, 0, 1, 4, four, 0, total, q.est, &q.high, &q.rms, &q.r2, q.observed);
  EXPECT_EQ(q.est[0], 1.0 + fitted(0)[0]);
}

TEST(PostFec, EntryPointOnRecords) {
  vega_fpcs_fec_stats_t s;
  memset(&s, 0, sizeof s);
  s.codewords = 50000000;
  s.uncorrected = 0;
  const std::vector<double> m = burst(1, 17.0, 2e-3);
  for (int j = 0; j < 15; ++j) s.symbol_err[j] = static_cast<uint32_t>(llround(m[j] * s.codewords));
  for (uint32_t mode : {3u, 4u}) {
    SCOPED_TRACE(mode);
    s.mode = mode;
    vega_estimated_stats_t e;
    memset(&e, 0x7f, sizeof e);
    ASSERT_EQ(vega_rx_dsp_estimated_stats_calc(0, 0, 0, 0, &s, &e), 0);
    const Peel p = peel(3, 20, 2, 0, mode == 4, 15, s.symbol_err, 0, s.codewords);
    for (int j = 0; j < 20; ++j) EXPECT_EQ(e.est_symbol_err[j], p.est[j]) << j;
    EXPECT_EQ(e.est_high_err_prob, p.high);
    EXPECT_EQ(e.log_rms_error, p.rms);
    EXPECT_EQ(e.r_square, p.r2);
    EXPECT_EQ(e.est_high_err_prob,
              0.0 + e.est_symbol_err[15] + e.est_symbol_err[16] + e.est_symbol_err[17] + e.est_symbol_err[18] +
                  e.est_symbol_err[19]);
    if (mode == 4) {
      // The histogram was made by the 544-symbol model: the fit finds it.
      EXPECT_LT(e.log_rms_error, 0.05);
      EXPECT_GT(e.r_square, 0.99);
    }
  }
  // Degenerate records give non-finite values, never a trap.
  s.uncorrected = s.codewords;
  vega_estimated_stats_t e;
  EXPECT_EQ(vega_rx_dsp_estimated_stats_calc(0, 0, 0, 0, &s, &e), 0);
  memset(s.symbol_err, 0, sizeof s.symbol_err);
  s.symbol_err[3] = 100;
  s.uncorrected = 0;
  EXPECT_EQ(vega_rx_dsp_estimated_stats_calc(-4, -1, -3, 1, &s, &e), 0);
  EXPECT_EQ(vega_rx_dsp_estimated_stats_calc(2, 100000, 1, 1, &s, &e), 0);
}

}  // namespace

namespace {

class PostFecTraffic : public vegatest::VegaTest {};

TEST_F(PostFecTraffic, BurstRecoveredFromTheSimulatedDecoder) {
  // LRX channel 0 in service with RS544, the partner at 30 dB and a burst of 1e-3 of the codewords at 18 dB.
  hostos_retimer_lane_timing(0, 0, 0, 0);
  vega_rules r;
  vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &r);
  vega_interface_rules_set_channels(&r, 1, 1, 1, 1);
  r.lrx.fec.mode = r.hrx.fec.mode = VEGA_FEC_MODE_DECODE;
  r.lrx.fec.type = r.hrx.fec.type = VEGA_FEC_TYPE_RS544;
  ASSERT_EQ(vega_interface_enter_operational_state(0, 0, &r), 0);
  hostos_retimer_partner_cfg p = {1, 0, 30000, 0};
  ASSERT_EQ(hostos_retimer_partner(0, VEGA_INTF_LRX, 0, &p), 0);
  ASSERT_EQ(hostos_retimer_fec_burst(0, VEGA_INTF_LRX, 0, 18000, 1e-3), 0);
  ASSERT_EQ(hostos_retimer_fec_lane_cfg(0, HOSTOS_RETIMER_FEC_INGRESS, 0, 0, 1, 0), 0);
  ASSERT_EQ(vega_fpcs_stats_snapshot(0, 0, VEGA_INTF_LRX), 0);
  hostos_clock_advance_ms(5000);
  ASSERT_EQ(vega_fpcs_stats_snapshot(0, 0, VEGA_INTF_LRX), 0);
  vega_fpcs_fec_stats_t s;
  ASSERT_EQ(vega_fpcs_fec_stats_query(0, 0, VEGA_INTF_LRX, &s), 0);
  ASSERT_EQ(s.mode, 4u);
  int full = 0;
  for (uint32_t b : s.symbol_err) full += b >= 20;
  ASSERT_GE(full, 5) << "the window is long enough for five bins of 20";

  vega_estimated_stats_t e;
  ASSERT_EQ(vega_rx_dsp_estimated_stats_calc(0, 0, 0, 0, &s, &e), 0);
  EXPECT_EQ(e.est_high_err_prob,
            0.0 + e.est_symbol_err[15] + e.est_symbol_err[16] + e.est_symbol_err[17] + e.est_symbol_err[18] +
                e.est_symbol_err[19]);
  // The estimate is one burst: fitted again over the bins it explains, it gives the burst's SNR and fraction.
  std::vector<double> est15(e.est_symbol_err, e.est_symbol_err + 15);
  double tail[20], snr = 0, prob = 0;
  ASSERT_EQ(vega_fit_Poisson_tail_TwoState_BurstMode(1, tail, &snr, &prob, est15.data(), 0, 4), 0);
  EXPECT_NEAR(snr, 18.0, 0.2);
  EXPECT_NEAR(prob, 1e-3, 0.2e-3);
  // And it follows the observed bins that hold counts.
  for (int j = 0; j < 15; ++j)
    if (s.symbol_err[j] >= 20) {
      EXPECT_NEAR(e.est_symbol_err[j] * s.codewords / s.symbol_err[j], 1.0, 0.25) << "bin " << j + 1;
    }
  EXPECT_GT(e.r_square, 0.9);
}

}  // namespace
