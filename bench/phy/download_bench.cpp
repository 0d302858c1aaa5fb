// The built-in firmware download through the simulated retimer (ns per image word), with and without read-back.
// The simulator's cost stands in for the bus: what this measures is the library's own work per host access.
#include <benchmark/benchmark.h>

#include "hostos/clock/clock.h"
#include "hostos/sim/phyhost/phyhost_ctl.h"
#include "hostos/sim/retimer/retimer_ctl.h"
#include "vega/vega.h"

namespace {

zerud_sdk_ctx ctx;

void setup_die() {
  hostos_clock_set_virtual(1);
  hostos_retimer_ctl_reset();
  hostos_phyhost_ctl_reset();
  ctx = zerud_sdk_ctx{};
  zerud_sdk_register_cb(&ctx, hostos_retimer_reg_read, hostos_retimer_reg_write);
  vega_set_callback_for_lock(hostos_phyhost_lock);
  vega_set_callback_for_unlock(hostos_phyhost_unlock);
  hostos_retimer_die_cfg cfg;
  hostos_retimer_die_cfg_default(&cfg);
  cfg.app_running = 1;
  cfg.fw_level = 20;
  hostos_retimer_add_die(0, &cfg);
}

void builtin_download(benchmark::State &st) {
  setup_die();
  const bool verify = st.range(0) != 0;
  uint64_t accesses = 0;
  for (auto _ : st) {
    const uint64_t before = hostos_retimer_access_count(0, 0) + hostos_retimer_access_count(0, 1);
    if (vega_mcu_download_firmware(0, verify) != 0) st.SkipWithError("download failed");
    accesses = hostos_retimer_access_count(0, 0) + hostos_retimer_access_count(0, 1) - before;
  }
  const double words = zidov_app_fw_image_length;
  st.counters["ns/word"] = benchmark::Counter(static_cast<double>(st.iterations()) * words,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  st.counters["accesses"] = static_cast<double>(accesses);
  // A Clause 45 access at 2.5 MHz: an address and a data frame of 64 bits each.
  st.counters["bus_s"] = static_cast<double>(accesses) * 51.2e-6;
}
BENCHMARK(builtin_download)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
