// One health walk of all sections of a die with one interface up, through the simulated retimer, printing into a
// text buffer (µs per walk), with the host accesses it makes.
#include <benchmark/benchmark.h>

#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/sim/phyhost/phyhost_ctl.h"
#include "hostos/sim/retimer/retimer_ctl.h"
#include "vega/vega.h"

namespace {

// Brings one interface up once, outside the timed loop, then repeats the full status check on that
// same die and reports the time and the accesses of a walk. The context is shared by the register
// callbacks and the print buffer, so it is cleared before either is set.
zerud_sdk_ctx ctx;

void health_walk(benchmark::State &st) {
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
  hostos_retimer_lane_timing(0, 0, 0, 0);
  vega_rules r;
  // r starts uninitialised: the defaults must fill it before the channel masks and FEC fields are
  // overridden.
  vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &r);
  vega_interface_rules_set_channels(&r, 1, 1, 1, 1);
  r.lrx.fec.mode = r.hrx.fec.mode = VEGA_FEC_MODE_DECODE;
  r.lrx.fec.type = r.hrx.fec.type = VEGA_FEC_TYPE_RS544;
  // An error raised here keeps the loop below from running, leaving accesses at 0.
  if (vega_interface_enter_operational_state(0, 0, &r)) st.SkipWithError("bring-up failed");
  hostos_retimer_poke(0, 0x1ee05f, 0x0210);
  hostos_retimer_poke(0, 0x1ee05e, 0x0044);
  std::vector<char> text(1 << 16);
  ctx.print_buf = text.data();
  ctx.print_buf_size = static_cast<uint32_t>(text.size());
  uint64_t per_walk = 0;
  for (auto _ : st) {
    // Rewinds the buffer, so text does not pile up across walks in the 65,536 bytes.
    ctx.print_buf_used = 0;
    const uint64_t before = hostos_retimer_access_count(0, 0) + hostos_retimer_access_count(0, 1);
    if (vega_diags_check_status(0, 0, 7, 0xff, true) != 0) st.SkipWithError("the die is not healthy");
    per_walk = hostos_retimer_access_count(0, 0) + hostos_retimer_access_count(0, 1) - before;
  }
  // text dies with this function while ctx lives on, so the pointer must not outlast it.
  ctx.print_buf = nullptr;
  st.counters["accesses"] = static_cast<double>(per_walk);
}
BENCHMARK(health_walk)->Unit(benchmark::kMicrosecond);

}  // namespace
