// A bulk create as controller initialisation makes it: two interfaces for each of a controller's 104 ports, one
// request copied into every port's queue entry, sent once, then completed for all ports. Timed for one controller
// and for sixteen at once; items are ports, and the heap the queued copies hold right after the enqueue is
// reported as peak_heap_MB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "tests/opticsmgr/support/queue_rig.h"

namespace {

constexpr uint32_t kCtrls = 16;
constexpr uint32_t kPorts = 104;

void complete_ctrl(uint32_t ctrl) {
  std::vector<uint8_t> slot(kPorts * 2, 3), inst(kPorts * 2, (uint8_t)ctrl), port(kPorts * 2);
  for (uint32_t i = 0; i < kPorts * 2; ++i) port[i] = (uint8_t)(i / 2);
  optics_op_processing_done(slot.data(), port.data(), inst.data(), (int32_t)port.size(), 1, 1);
}

void BM_BulkCreate(benchmark::State &state) {
  optest::QueueRig &g = optest::queue_rig(kCtrls, kPorts);
  const uint32_t ctrls = (uint32_t)state.range(0);
  size_t peak = 0;
  for (auto _ : state) {
    const size_t before = optest::heap_in_use();
    for (uint32_t c = 0; c < ctrls; ++c) add_create_req_to_list(optest::rig_create(c, kPorts, 2), 0);
    const size_t held = optest::heap_in_use();
    peak = std::max(peak, held > before ? held - before : 0);
    for (uint32_t c = 0; c < ctrls; ++c) complete_ctrl(c);
    state.PauseTiming();
    g.run();  // the interface manager's replies reach the library's done callbacks
    hostos_im_sends_clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed((int64_t)state.iterations() * ctrls * kPorts);
  state.counters["peak_heap_MB"] = (double)peak / 1e6;
  state.counters["ns_per_port"] = benchmark::Counter((double)state.iterations() * ctrls * kPorts,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                     benchmark::Counter::kIs1000);
}
BENCHMARK(BM_BulkCreate)->Arg(1)->Arg(kCtrls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
