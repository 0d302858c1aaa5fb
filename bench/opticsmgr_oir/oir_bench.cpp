// One module insertion plus its removal on one port of the simulated card (no client registered, the interface
// manager answering at once), and the simulated platform's calls of such a cycle alone, so that the share of the
// cycle spent inside the platform layer can be read off the two.
#include <benchmark/benchmark.h>

#include "hostos/sim/card/card_ctl.h"
#include "optics_events.h"
#include "tests/opticsmgr/support/queue_rig.h"

namespace {

constexpr uint32_t kPorts = 4;
constexpr uint32_t kPort = 1;

void BM_InsertRemove(benchmark::State &state) {
  optest::QueueRig &g = optest::queue_rig(1, kPorts);
  optics_ctx *p = g.port(0, kPort);
  p->state = OPTICS_STATE_NO_MODULE;
  p->ifhandles[0] = 0x110;
  p->ifh_count = 1;
  for (auto _ : state) {
    optics_module_oir_process(0, 0, kPort, 1, OPTICS_OIR_REGULAR, 0, 0);
    optics_module_oir_process(0, 0, kPort, 0, OPTICS_OIR_REGULAR, 0, 0);
    g.run();
    state.PauseTiming();
    hostos_im_sends_clear();
    hostos_card_log_clear();
    state.ResumeTiming();
  }
  state.counters["ns_per_cycle"] = benchmark::Counter((double)state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_InsertRemove);

// The platform operations one cycle makes, called straight: reset, init, type, hardware info, default speed,
// speed (twice), presence, AN and port-mode config at insertion; delete at removal.
void BM_PlatformCallsOfACycle(benchmark::State &state) {
  optest::QueueRig &g = optest::queue_rig(1, kPorts);
  optics_ctx *p = g.port(0, kPort);
  const optics_pd_ctrl_id key = OPTICS_PD_KEY(0, 3);
  uint32_t type = 0, ext = 0, unknown = 0, speed = 0;
  char name[OPTICS_TYPE_STR_SIZE];
  uint64_t presence[3];
  for (auto _ : state) {
    optics_pd_port_op_reset(p->pd_port_ops)(key, kPort, 0);
    optics_pd_port_op_port_init(p->pd_port_ops)(key, kPort, p->an_info);
    optics_pd_port_op_get_optics_type(p->pd_port_ops)(key, kPort, &type, name, sizeof name - 1, &ext, &unknown);
    optics_pd_port_op_get_hw_info(p->pd_port_ops)(key, kPort, p->hw_info, p->hw_info2, 0);
    optics_pd_port_op_get_default_speed(p->pd_port_ops)(key, kPort, &speed);
    optics_pd_port_op_get_optics_speed(p->pd_port_ops)(key, kPort, &speed);
    optics_pd_port_op_get_optics_speed(p->pd_port_ops)(key, kPort, &speed);
    optics_pd_ctrl_op_presence_get(p->controller->pd_ctrl_ops)(key, 0, presence);
    optics_pd_port_op_get_autoneg(p->pd_port_ops)(key, kPort, p->an_info);
    optics_pd_port_op_port_mode_config(p->pd_port_ops)(key, kPort, 0, p->controller->card);
    optics_pd_port_op_port_uninit(p->pd_port_ops)(key, kPort);
    state.PauseTiming();
    hostos_card_log_clear();
    state.ResumeTiming();
  }
  state.counters["ns_per_cycle"] = benchmark::Counter((double)state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlatformCallsOfACycle);

}  // namespace

BENCHMARK_MAIN();
