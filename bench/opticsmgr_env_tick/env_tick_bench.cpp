// One DOM tick of a 36-port card: the round robin polls one present port (ids known and registered, two lanes and
// the extended parameters) and the LED state of all 36 ports is reported. The tick runs through the timer tree on
// the virtual clock; the simulator's share (the inventory requests of one tick, called straight) is timed apart,
// and the inventory requests per tick are counted.
#include <benchmark/benchmark.h>

#include <cstring>

#include "hostos/clock/clock.h"
#include "hostos/cpmi/cpmi.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/cpmi/cpmi_ctl.h"
#include "optics_hw_status_alarms.h"
#include "optics_inventory.h"
#include "optics_startup.h"
#include "tests/opticsmgr/support/tagged_eid.h"

namespace {

constexpr uint32_t kPorts = 36;
optics_hw_status_alarms g_dom;

int read_op(optics_pd_ctrl_id, uint32_t, void *out, uint32_t) {
  memcpy(out, &g_dom, sizeof g_dom);
  return 0;
}
int led_op(optics_pd_ctrl_id, uint32_t port, uint32_t *state) {
  *state = port % 8;
  return 0;
}

morl_eid make_id(uint32_t tag, uint32_t n) { return optest::tagged_morl_eid(tag, n); }

struct Rig {
  void *levm = nullptr, *handle = nullptr;
  morl_eid ids[2 + 16 + 16 + 22];
  optics_pfm_alarm_flag *flags = nullptr;
};

Rig &rig() {
  static Rig *r = [] {
    optics_wire_parts();  // the parts' hooks, as start-up hands them down
    auto *g = new Rig;
    hostos_clock_set_virtual(1);
    optics_driver_ctx *ctx = optics_get_driver_ctx();
    ctx->evh = event_manager_create(0, "env_tick_bench", 0, nullptr);
    ctx->initialized = 1;
    g->levm = levm_create("env_tick_bench_cpmi");
    cpmi_handle_create(&g->handle, g->levm, 0);
    optics_card_ctx &card = ctx->card[0];
    card.present = 1;
    card.slot = 1;
    card.num_controllers = 1;
    Optics_Ctrl_ctx &ctl = card.controller[0];
    ctl.card = &card;
    ctl.num_ports = kPorts;
    ctl.num_led_eids = kPorts;
    ctl.pd_ctrl_ops[OPTICS_CTRL_OP_LED_STATE_GET] = reinterpret_cast<optics_pd_fn>(led_op);
    g->flags = new optics_pfm_alarm_flag[OPTICS_MAX_FAULTS]{};
    for (uint32_t j = 0; j < kPorts; ++j) {
      ctl.optics[j].port = (uint8_t)j;
      ctl.optics[j].controller = &ctl;
      ctl.optics[j].alarm_flags = g->flags;
    }
    optics_ctx &p = ctl.optics[0];
    p.state = OPTICS_STATE_PRESENT;  // the only present module: every pass polls it
    p.pd_port_ops[OPTICS_PORT_OP_GET_ALARMS_PM] = reinterpret_cast<optics_pd_fn>(read_op);
    g_dom.lane_count = 2;
    g_dom.vdm_valid = 1;
    g_dom.temperature = 40.0f;
    optics_env_init(0, 0);
    optics_env_set_cpmi_handle(0, (uint64_t)(uintptr_t)g->handle);
    for (uint32_t i = 0; i < sizeof g->ids / sizeof g->ids[0]; ++i) g->ids[i] = make_id(0x70, i);
    for (uint32_t j = 0; j < kPorts; ++j) optics_env_set_led_eid(&g->ids[j], 0, 0, j);
    optics_env_set_voltage_eid(&g->ids[0], 0, 0, 0);
    optics_env_set_temp_eid(&g->ids[1], 0, 0, 0);
    optics_env_set_bias_eids(&g->ids[2], 0, 0, 0);
    optics_env_set_power_eids(&g->ids[18], 0, 0, 0);
    optics_env_set_ext_eids(&g->ids[34], 0, 0, 0);
    optics_env_port_timer_start(0);
    hostos_clock_advance_ms(30000);
    hostos_evm_run_until_idle(ctx->evh);  // first tick: registration
    return g;
  }();
  return *r;
}

void tick() {
  hostos_clock_advance_ms(500);
  hostos_evm_run_until_idle(optics_get_driver_ctx()->evh);
}

uint64_t requests() {
  uint64_t n = 0;
  for (int k = 0; k < HOSTOS_CPMI_REQ_COUNT; ++k) n += hostos_cpmi_requests(k);
  return n;
}

void BM_Tick36Ports(benchmark::State &state) {
  rig();
  const uint64_t before = requests();
  uint64_t ticks = 0;
  for (auto _ : state) {
    tick();
    ticks++;
  }
  state.counters["inventory_requests_per_tick"] = (double)(requests() - before) / (double)ticks;
  hostos_cpmi_ctl_reset();  // the model keeps no history that grows with the ticks
}
BENCHMARK(BM_Tick36Ports);

// The inventory requests of one tick called straight: a bulk notification of the polled port and an LED report
// with its oper state for each of the 36 ports.
void BM_SimulatorShare(benchmark::State &state) {
  Rig &g = rig();
  cpmi_sensor_lane lanes[6] = {};
  cpmi_sensor_temp temp{};
  cpmi_sensor_volt volt{};
  cpmi_sensor_ext ext[22] = {};
  cpmi_sensor_hdr hdrs[30] = {};
  for (uint32_t i = 0; i < 6; ++i) lanes[i].eid = hdrs[i].eid = g.ids[2 + i];
  for (uint32_t i = 0; i < 22; ++i) ext[i].eid = hdrs[8 + i].eid = g.ids[34 + i];
  temp.eid = hdrs[6].eid = g.ids[1];
  volt.eid = hdrs[7].eid = g.ids[0];
  cpmi_sensor_bulk_req bulk{ext, 22, &temp, 1, &volt, 1, lanes, 2, lanes + 2, 4, hdrs, 30, {0, 0}, 0x3f};
  for (auto _ : state) {
    cpmi_notify_sensor_optics_bulk_data(g.handle, &bulk);
    for (uint32_t j = 0; j < kPorts; ++j) {
      cpmi_led_status led{};
      led.eid = g.ids[j];
      cpmi_report_led_status_data(g.handle, &led, nullptr);
      cpmi_oper_state oper{};
      oper.eid = g.ids[j];
      const cpmi_oper_state_req req{&oper, 1, 0xff};
      cpmi_update_entity_oper_state(g.handle, &req, nullptr);
    }
  }
}
BENCHMARK(BM_SimulatorShare);

}  // namespace

BENCHMARK_MAIN();
