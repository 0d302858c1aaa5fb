// Host register accesses of one port bring-up through the host glue (device id, versions, rules, init, enter
// operational state, read-back comparison): with the firmware already loaded, and with the verified download of
// the built-in image first.
#include <benchmark/benchmark.h>

#include "hostos/clock/clock.h"
#include "hostos/sim/phyhost/phyhost_ctl.h"
#include "hostos/sim/retimer/retimer_ctl.h"
#include "vega/vega.h"

namespace {

// Counts the host register accesses of one port bring-up, on a die rebuilt for each iteration.
// attach resets the simulators and adds the die, record builds the port configuration, and
// port_bringup reads the access total on both sides of the init call, so set-up and disable stay
// out of the count. The die and the port entry are both reached through glue_ctx, which attach
// clears and registers again.
zerud_sdk_ctx glue_ctx;

uint64_t accesses() { return hostos_retimer_access_count(0, 0) + hostos_retimer_access_count(0, 1); }

void attach(bool app_running) {
  hostos_clock_set_virtual(1);
  hostos_retimer_ctl_reset();
  hostos_phyhost_ctl_reset();
  glue_ctx = zerud_sdk_ctx{};
  zerud_sdk_register_cb(&glue_ctx, hostos_retimer_reg_read, hostos_retimer_reg_write);
  vega_set_callback_for_lock(hostos_phyhost_lock);
  vega_set_callback_for_unlock(hostos_phyhost_unlock);
  hostos_retimer_die_cfg cfg;
  hostos_retimer_die_cfg_default(&cfg);
  cfg.app_running = app_running;
  cfg.fw_level = 20;
  hostos_retimer_add_die(0, &cfg);
}

zerud_phy_intf_cfg record() {
  zerud_phy_intf_cfg c{};
  c.port_mode = ZERUD_PORT_MODE_100G_NRZ;
  c.line.rx_lanes = c.line.tx_lanes = c.host.rx_lanes = c.host.tx_lanes = 0x0f;
  zerud_si_settings_wrapper w{};
  w.cfg = c;
  zerud_update_si_settings(&w, 8);
  return w.cfg;
}

void port_bringup(benchmark::State &st, bool download) {
  uint64_t per_call = 0;
  for (auto _ : st) {
    st.PauseTiming();
    // The application runs on the fresh die exactly when no download is requested.
    attach(!download);
    zerud_phy_port &port = glue_ctx.ports[0][0];
    port = zerud_phy_port{};
    zerud_phy_intf_cfg cfg = record();
    st.ResumeTiming();
    const uint64_t before = accesses();
    if (zerud_phy_interface_init(&port, download ? 1 : 0, &cfg) != 0) st.SkipWithError("bring-up failed");
    // Overwritten on each pass, so the counters show the last bring-up, not a sum.
    per_call = accesses() - before;
    st.PauseTiming();
    zerud_phy_interface_disable(&port, &cfg);
    st.ResumeTiming();
  }
  st.counters["accesses"] = static_cast<double>(per_call);
  // 128 bits at 2.5 MHz take 51.2 µs, so 1,000 accesses give 51.2 ms.
  st.counters["bus_ms"] = static_cast<double>(per_call) * 51.2e-3;
}

void port_bringup_loaded(benchmark::State &st) { port_bringup(st, false); }
BENCHMARK(port_bringup_loaded)->Iterations(20);

void port_bringup_with_download(benchmark::State &st) { port_bringup(st, true); }
BENCHMARK(port_bringup_with_download)->Iterations(3);

}  // namespace
