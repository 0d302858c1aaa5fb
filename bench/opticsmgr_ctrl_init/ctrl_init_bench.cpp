// A full card's bring-up: controller initialisation of sixteen controllers of 104 ports each (a module in every
// cage) on the simulated card, ports initialised serially (arg 0) or one thread per port (arg 1), up to the bulk
// creates queued and sent. Items are ports; ns_per_port is the figure for the card's one-second budget.
#include <benchmark/benchmark.h>

#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "optics_ctrl_init.h"
#include "tests/opticsmgr/support/queue_rig.h"

namespace {

constexpr uint32_t kCtrls = 16;
constexpr uint32_t kPorts = 104;

void BM_CardControllersInit(benchmark::State &state) {
  optest::QueueRig &g = optest::queue_rig(kCtrls, kPorts);
  optics_card_ctx &card = optics_get_driver_ctx()->card[0];
  for (uint32_t c = 0; c < kCtrls; ++c) card.controller[c].use_port_threads = (uint32_t)state.range(0);
  for (auto _ : state) {
    optics_card_controllers_init(0);
    state.PauseTiming();
    g.drain();
    g.run();
    hostos_im_sends_clear();
    hostos_card_log_clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed((int64_t)state.iterations() * kCtrls * kPorts);
  state.counters["ns_per_port"] = benchmark::Counter((double)state.iterations() * kCtrls * kPorts,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                     benchmark::Counter::kIs1000);
}
BENCHMARK(BM_CardControllersInit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
