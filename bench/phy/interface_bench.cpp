// Host register accesses of the interface settings that travel through indirect registers and a command request:
// one quality-check rule update at firmware level 14 and one hitless-mux switch (two exchanges, up to four
// indirect-register accesses), with the bus time they imply; one full interface bring-up (ns per bring-up); one
// health walk of a die.
#include <benchmark/benchmark.h>

#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/sim/phyhost/phyhost_ctl.h"
#include "hostos/sim/retimer/retimer_ctl.h"
#include "tests/phy/support/fec_bringup.h"
#include "vega/vega.h"

namespace {

zerud_sdk_ctx ctx;

void attach_die(uint32_t level) {
  hostos_clock_set_virtual(1);
  hostos_retimer_ctl_reset();
  hostos_phyhost_ctl_reset();
  ctx = zerud_sdk_ctx{};
  zerud_sdk_register_cb(&ctx, hostos_retimer_reg_read, hostos_retimer_reg_write);
  vega_set_callback_for_lock(hostos_phyhost_lock);
  vega_set_callback_for_unlock(hostos_phyhost_unlock);
  hostos_retimer_add_die(0, nullptr);
  hostos_retimer_run_application(0, level);
}

uint64_t accesses() { return hostos_retimer_access_count(0, 0) + hostos_retimer_access_count(0, 1); }

template <typename Op>
void count_accesses(benchmark::State &st, Op op) {
  uint64_t per_call = 0;
  for (auto _ : st) {
    const uint64_t before = accesses();
    if (op() != 0) st.SkipWithError("operation failed");
    per_call = accesses() - before;
  }
  st.counters["accesses"] = static_cast<double>(per_call);
  // A Clause 45 access at 2.5 MHz: an address and a data frame of 64 bits each.
  st.counters["bus_ms"] = static_cast<double>(per_call) * 51.2e-3;
}

void qc_rule_update_level14(benchmark::State &st) {
  attach_die(14);
  vega_lrx_qc_rule_t rule{};
  rule.snr_threshold = 17000;
  count_accesses(st, [&] { return vega_interface_rx_qc_update(0, 0, VEGA_INTF_LRX, &rule); });
}
BENCHMARK(qc_rule_update_level14);

void hmux_switch(benchmark::State &st) {
  attach_die(20);
  uint32_t position = 0;
  count_accesses(st, [&] {
    position ^= 1;
    return vega_interface_hmux_switch(0, 0, static_cast<VEGA_HMUX_SWITCH>(position));
  });
}
BENCHMARK(hmux_switch);

// A full bring-up through the simulated firmware: init, enter operational state, rules query; the wall time of
// the library's side and the accesses it makes.
void bringup_level23(benchmark::State &st) {
  attach_die(23);
  vega_rules rules;
  vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &rules);
  vega_interface_rules_set_channels(&rules, 0x0f, 0x0f, 0x0f, 0x0f);
  vega_rules back;
  count_accesses(st, [&] {
    vega_rules r = rules;
    int rc = vega_interface_init(0, 0, nullptr);
    rc |= vega_interface_init(0, 0, &r);
    rc |= vega_interface_enter_operational_state(0, 0, &r);
    return rc | vega_interface_rules_query(0, 0, &back);
  });
}
BENCHMARK(bringup_level23);

// One health walk of all sections with one interface up, printing into a text buffer (µs per walk).
void health_walk(benchmark::State &st) {
  attach_die(20);
  if (vegatest::bring_up_fec(0, 1, VEGA_FEC_TYPE_RS544)) st.SkipWithError("bring-up failed");
  hostos_retimer_poke(0, 0x1ee05f, 0x0210);  // an API version, which the simulated firmware does not publish
  hostos_retimer_poke(0, 0x1ee05e, 0x0044);
  std::vector<char> text(1 << 16);
  ctx.print_buf = text.data();
  ctx.print_buf_size = static_cast<uint32_t>(text.size());
  count_accesses(st, [&] {
    ctx.print_buf_used = 0;
    return vega_diags_check_status(0, 0, 7, 0xff, true);
  });
  ctx.print_buf = nullptr;
}
BENCHMARK(health_walk)->Unit(benchmark::kMicrosecond);

}  // namespace
