// Post-FEC error estimation: PAM4 symbol error probability, binomial tails, the burst fit over an SNR grid and
// the peeling of components from the top of the histogram, in the order of operations the estimate is defined by.
#include <float.h>
#include <math.h>
#include <stdio.h>

#include "core/internal.h"
#include "vega/vega_postfec.h"

// The coefficients are defined in the x87 extended type.
static_assert(LDBL_MANT_DIG == 64, "long double must be the 80-bit extended type");

namespace VEGA_NS {
namespace {

constexpr int hist_bins = 15;
constexpr int tail_bins = 20;
constexpr int grid_points = 101;
constexpr double significant = 1.1920928955078125e-07;  // 2^-23
constexpr double error_free_db = 280.0;
constexpr double sqrt5 = 2.236068;
constexpr double sqrt2 = 1.4142135623;

int code_length(int is_rs544) { return is_rs544 ? 544 : 528; }

// Symbol error probability of a 10-bit RS symbol (five PAM4 symbols) at SNR s dB.
double symbol_error(double s) {
  const double x = pow(10.0, s / 20.0) / sqrt5;
  double q = erfc(x / sqrt2);
  q = q * -0.5;
  q = q * 1.5;
  q = q + 1.0;
  return 1.0 - pow(q, 5.0);
}

// Model of one state at SNR s alone: element j for j + 1 symbol errors.
void single_state(int n, double s, double m[hist_bins]) {
  vega_generate_RS_tail_twoStateSNR(n == 544, m, 1, hist_bins, s, 0.0, 0.0);
}

}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

long double vega_nchoosek(int n, int k) {
  if (k <= 0) return 1.0L;
  long double num = 1.0L, den = 1.0L;
  for (int i = 0; i < k; ++i) {
    num = num * static_cast<long double>(static_cast<int64_t>(n) - i);
    den = den * static_cast<long double>(static_cast<int64_t>(i) + 1);
  }
  return num / den;
}

double vega_qfunc(double x) { return 0.5 * erfc(x / sqrt2); }

int vega_generate_RS_tail_twoStateSNR(int is_rs544, double *tail, int k_min, int k_max, double snr1_db,
                                      double snr2_db, double prob2) {
  const double e1 = symbol_error(snr1_db);
  const double e2 = prob2 != 0.0 ? symbol_error(snr2_db) : 0.0;
  if (k_max < k_min) return 0;
  if (!tail) return -1;
  const int n = code_length(is_rs544);
  for (int64_t k = k_min; k <= k_max; ++k) {
    const double t1 = pow(1.0 - e1, static_cast<double>(n - k)) * (pow(e1, static_cast<double>(k)) * (1.0 - prob2));
    const double t2 = pow(1.0 - e2, static_cast<double>(n - k)) * (pow(e2, static_cast<double>(k)) * prob2);
    tail[k - k_min] = static_cast<double>(vega_nchoosek(n, static_cast<int>(k)) * static_cast<long double>(t2 + t1));
  }
  return 0;
}

int vega_fit_Poisson_tail_TwoState_BurstMode(int is_rs544, double tail[20], double *burst_snr, double *burst_prob,
                                             const double observed[15], int min_fit_index, int max_fit_index) {
  if (min_fit_index < 0) {
    fputs("Error: min fitting index in fit_Poisson_tail_TwoState_BurstMode has to be at least 1.\n", stdout);
    return -1;
  }
  // The model and observation arrays hold 15 bins.
  if (max_fit_index >= hist_bins) return -1;
  const int n = code_length(is_rs544);
  double o[hist_bins];
  for (int j = 0; j < hist_bins; ++j) o[j] = observed[j] >= 0.0 ? observed[j] : 0.0;
  double m[hist_bins];
  double best_error = 1000000.0, best_snr = 14.0;
  for (int i = 0; i < grid_points; ++i) {
    const double s = 14.0 + 0.1 * i;
    single_state(n, s, m);
    double err = 0.0;
    int terms = 0;
    for (int k = min_fit_index; k <= max_fit_index; ++k) {
      if (k == 0) continue;
      if (fabs(m[k]) > significant && fabs(m[k - 1]) > significant && fabs(o[k]) > significant &&
          fabs(o[k - 1]) > significant) {
        err += fabs(log(m[k] / m[k - 1]) - log(o[k] / o[k - 1]));
        ++terms;
      }
    }
    // A grid point where no bin pair can be compared says nothing about the fit: an empty sum is no perfect
    // match (at the low end of the grid the model's first bins are all insignificant).
    if (terms > 0 && err < best_error) {
      best_error = err;
      best_snr = s;
    }
  }
  single_state(n, best_snr, m);
  double num = 0.0, den = 0.0;
  for (int k = min_fit_index; k <= max_fit_index; ++k) {
    num += m[k] * o[k];
    den += m[k] * m[k];
  }
  double p = fabs(den) > significant ? num / den : 0.0;
  if (p > 1.0) p = 0.0;
  vega_generate_RS_tail_twoStateSNR(is_rs544, tail, 1, tail_bins, error_free_db, best_snr, p);
  *burst_snr = best_snr;
  *burst_prob = p;
  return 0;
}

int vega_compute_rsbinprob_rsquare(int fit_window, int min_fit_count, int min_bin_count, int allow_bin1_start,
                                   int is_rs544, int num_bins, const uint32_t *symbol_err, uint32_t uncorrected,
                                   uint32_t codewords, double est_symbol_err[20], double *est_high_err_prob,
                                   double *log_rms_error, double *r_square, double observed[15]) {
  // The arrays hold 15 bins; a window must hold at least one bin, or the peeling never ends.
  if (num_bins > hist_bins || fit_window < 1) return -1;
  const double total = static_cast<double>(codewords - uncorrected);
  double w[hist_bins];
  for (int j = 0; j < hist_bins; ++j) {
    observed[j] = j < num_bins ? symbol_err[j] / total : 0.0;
    w[j] = observed[j];
  }
  int t = 0;
  for (int j = num_bins - 1; j > 0 && symbol_err[j] < static_cast<uint32_t>(min_bin_count); --j) ++t;
  const int last = num_bins - 1 - t;
  *est_high_err_prob = 0.0;
  *log_rms_error = 0.0;
  *r_square = 1.0;
  if (last == 0) return 0;
  int e = last;
  for (;;) {
    int s0 = e - fit_window + 1;
    if (s0 < 0) s0 = 0;
    if (s0 == 1 && allow_bin1_start == 0) s0 = 0;
    int start = 0;
    for (int s = s0; s >= 1 && s0 != 0; --s) {
      int64_t sum = 0;
      for (int j = s; j <= e; ++j) sum += symbol_err[j];
      if (sum >= min_fit_count) {
        start = s;
        break;
      }
    }
    double tail[tail_bins] = {};
    double snr = 0.0, prob = 0.0;
    vega_fit_Poisson_tail_TwoState_BurstMode(is_rs544, tail, &snr, &prob, w, start, e);
    for (int j = 0; j < tail_bins; ++j) est_symbol_err[j] += tail[j];
    for (int j = 0; j < hist_bins; ++j) w[j] -= tail[j];
    if (start < 2) break;
    e = start - 1;
  }
  *est_high_err_prob = 0.0 + est_symbol_err[15] + est_symbol_err[16] + est_symbol_err[17] + est_symbol_err[18] +
                       est_symbol_err[19];
  const double n = last + 1;
  double sq = 0.0, mean = 0.0;
  for (int j = 0; j <= last; ++j) {
    const double d = log(est_symbol_err[j]) / log(10.0) - log(observed[j]) / log(10.0);
    sq += d * d;
    mean += log(observed[j]);
  }
  *log_rms_error = sqrt(sq / n);
  mean /= n;
  double ss_res = 0.0, ss_tot = 0.0;
  for (int j = 0; j <= last; ++j) {
    const double r = log(est_symbol_err[j]) - log(observed[j]);
    const double c = log(observed[j]) - mean;
    ss_res += r * r;
    ss_tot += c * c;
  }
  *r_square = ss_tot != 0.0 ? 1.0 - ss_res / ss_tot : 0.0;
  return 0;
}

int vega_rx_dsp_estimated_stats_calc(int fit_window, int min_fit_count, int min_bin_count, int allow_bin1_start,
                                     const vega_fpcs_fec_stats_t *stats, vega_estimated_stats_t *estimate) {
  for (double &v : estimate->est_symbol_err) v = 0.0;
  if (fit_window == 0) fit_window = 3;
  if (min_fit_count == 0) min_fit_count = 20;
  if (min_bin_count == 0) min_bin_count = 2;
  double observed[hist_bins];
  vega_compute_rsbinprob_rsquare(fit_window, min_fit_count, min_bin_count, allow_bin1_start, stats->mode == 4, hist_bins,
                                 stats->symbol_err, stats->uncorrected, stats->codewords, estimate->est_symbol_err,
                                 &estimate->est_high_err_prob, &estimate->log_rms_error, &estimate->r_square,
                                 observed);
  return 0;
}

}  // extern "C"
