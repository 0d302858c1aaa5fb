// The post-FEC estimate on a realistic histogram (101 grid points x 15 bins per peeling round), in microseconds
// per call; and one direct histogram capture through the simulated DSP (host accesses and their bus time).
#include <benchmark/benchmark.h>

#include <string.h>

#include "hostos/clock/clock.h"
#include "hostos/sim/phyhost/phyhost_ctl.h"
#include "hostos/sim/retimer/retimer_ctl.h"
#include "vega/vega.h"

namespace {

void postfec_estimate(benchmark::State &st) {
  // Bins of a link at 24 dB with a burst of 1e-3 of the codewords at 18 dB, over 10^9 codewords.
  vega_fpcs_fec_stats_t s;
  memset(&s, 0, sizeof s);
  s.codewords = 1000000000u;
  s.mode = 4;
  double main_state[15], burst[15];
  vega_generate_RS_tail_twoStateSNR(1, main_state, 1, 15, 24.0, 0.0, 0.0);
  vega_generate_RS_tail_twoStateSNR(1, burst, 1, 15, 280.0, 18.0, 1e-3);
  for (int j = 0; j < 15; ++j) s.symbol_err[j] = static_cast<uint32_t>((main_state[j] + burst[j]) * s.codewords);
  vega_estimated_stats_t e;
  for (auto _ : st) {
    vega_rx_dsp_estimated_stats_calc(0, 0, 0, 0, &s, &e);
    benchmark::DoNotOptimize(e);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(postfec_estimate)->Unit(benchmark::kMicrosecond);

void direct_histogram_capture(benchmark::State &st) {
  hostos_clock_set_virtual(1);
  hostos_retimer_ctl_reset();
  hostos_phyhost_ctl_reset();
  static zerud_sdk_ctx ctx;
  ctx = zerud_sdk_ctx{};
  zerud_sdk_register_cb(&ctx, hostos_retimer_reg_read, hostos_retimer_reg_write);
  vega_set_callback_for_lock(hostos_phyhost_lock);
  vega_set_callback_for_unlock(hostos_phyhost_unlock);
  hostos_retimer_add_die(0, nullptr);
  hostos_retimer_run_application(0, 13);
  uint32_t bins[160];
  uint64_t per_call = 0;
  for (auto _ : st) {
    const uint64_t before = hostos_retimer_access_count(0, 0) + hostos_retimer_access_count(0, 1);
    if (vega_rx_dsp_get_histogram_bypass(0, 2, VEGA_INTF_HRX, 3, bins) != 0) st.SkipWithError("capture failed");
    per_call = hostos_retimer_access_count(0, 0) + hostos_retimer_access_count(0, 1) - before;
  }
  st.counters["accesses"] = static_cast<double>(per_call);
  st.counters["bus_ms"] = static_cast<double>(per_call) * 51.2e-3;
}
BENCHMARK(direct_histogram_capture);

}  // namespace
