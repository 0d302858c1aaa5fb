// The post-FEC estimate on a FEC counters record and fit parameters from the fuzzer, and its exported steps
// with fuzzer indexes and counts. Non-finite results are allowed; out-of-bounds accesses, traps and endless
// peeling are not (the sanitizers and the guards below watch them).
//
// Input: [0] operation, [1..4] fit_window, min_fit_count, min_bin_count, allow_bin1_start (signed bytes), [5] mode,
// [6] is_rs544, [7] min index, [8] max index, [9] num_bins (signed bytes), then little-endian words: codewords,
// uncorrected, the 15 bins, SNRs and probability as raw bits.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vega/vega_postfec.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

double as_double(uint32_t a, uint32_t b) {
  const uint64_t bits = static_cast<uint64_t>(a) << 32 | b;
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

constexpr uint32_t guard = 0x5a5a5a5a;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 10) return 0;
  uint32_t words[24] = {};
  for (size_t i = 0; i < 24 && 10 + 4 * i + 4 <= size; ++i) words[i] = le32(data + 10 + 4 * i);
  const int fit_window = static_cast<int8_t>(data[1]), min_fit_count = static_cast<int8_t>(data[2]) * 8;
  const int min_bin_count = static_cast<int8_t>(data[3]), allow1 = static_cast<int8_t>(data[4]);
  const int min_index = static_cast<int8_t>(data[7]), max_index = static_cast<int8_t>(data[8]);
  const int num_bins = static_cast<int8_t>(data[9]);
  switch (data[0] % 4) {
    case 0: {
      vega_fpcs_fec_stats_t s;
      memset(&s, 0, sizeof s);
      s.codewords = words[0];
      s.uncorrected = words[1];
      s.mode = data[5];
      memcpy(s.symbol_err, words + 2, sizeof s.symbol_err);
      vega_estimated_stats_t e;
      check(vega_rx_dsp_estimated_stats_calc(fit_window, min_fit_count, min_bin_count, allow1, &s, &e) == 0);
      break;
    }
    case 1: {
      // Bins and observations with guards after the 15 the arrays hold.
      uint32_t bins[16 + 4];
      memcpy(bins, words + 2, 16 * sizeof(uint32_t));
      double est[20 + 2] = {}, observed[15 + 2], high, rms, r2;
      est[20] = est[21] = observed[15] = observed[16] = 1234.5;
      vega_compute_rsbinprob_rsquare(fit_window, min_fit_count, min_bin_count, allow1, data[6] & 1, num_bins, bins,
                                     words[1], words[0], est, &high, &rms, &r2, observed);
      check(est[20] == 1234.5 && est[21] == 1234.5 && observed[15] == 1234.5 && observed[16] == 1234.5);
      break;
    }
    case 2: {
      double observed[15];
      for (int j = 0; j < 15; ++j) observed[j] = as_double(words[j + 2], words[(j + 3) % 24]);
      double tail[20 + 2];
      tail[20] = tail[21] = 1234.5;
      double snr = 0, p = 0;
      vega_fit_Poisson_tail_TwoState_BurstMode(data[6] & 1, tail, &snr, &p, observed, min_index, max_index);
      check(tail[20] == 1234.5 && tail[21] == 1234.5);
      break;
    }
    case 3: {
      // A tail of at most 32 elements, anywhere in k.
      const int k_min = static_cast<int16_t>(words[0] & 0xffff), k_max = k_min + static_cast<int>(data[8] % 32);
      double tail[32 + 1];
      tail[32] = 1234.5;
      vega_generate_RS_tail_twoStateSNR(data[6] & 1, tail, k_min, k_max, as_double(words[1], words[2]),
                                        as_double(words[3], words[4]), as_double(words[5], words[6]));
      check(tail[32] == 1234.5);
      const long double c = vega_nchoosek(static_cast<int16_t>(words[7]), static_cast<int16_t>(words[8] >> 16) % 600);
      (void)c;
      (void)vega_qfunc(as_double(words[9], words[10]));
      break;
    }
  }
  return 0;
}
