// The operations that follow start-up, at the size of a card: an update and a delete of every port of 1, 4 and 16
// controllers of 104 ports, each one bulk request per controller queued into every port's queue, sent once and
// completed for all ports, in the manager's own records (the rig: the real client library against the
// interface-manager simulator). CPU is the column the library reports: the enqueue, the send and the completion
// (the interface manager's replies and the re-creation a delete leaves behind for a module in its cage run
// untimed); the heap the queued entries hold right after the enqueue is peak_heap_MB (and per port), the memory
// that grows with the card.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "tests/opticsmgr/support/queue_rig.h"

namespace cardops {
namespace {

constexpr uint32_t kOpsCtrls = 16;
constexpr uint32_t kOpsPorts = 104;

// The completion the dispatcher reports for every interface of a controller's ports.
void finish_ctrl(uint32_t ctrl, uint32_t per_port, uint32_t is_create) {
  const uint32_t n = kOpsPorts * per_port;
  std::vector<uint8_t> slot(n, 3), inst(n, (uint8_t)ctrl), port(n);
  for (uint32_t i = 0; i < n; ++i) port[i] = (uint8_t)(i / per_port);
  optics_op_processing_done(slot.data(), port.data(), inst.data(), (int32_t)n, 1, is_create);
}

// The interface manager's replies reach the library and the manager; true when every queue emptied.
bool replies_in(const optest::QueueRig &g) {
  g.run();
  hostos_im_sends_clear();
  return !g.queued();
}

// Every port of the first ctrls controllers holds its interface (a create, completed and answered).
void create_all(optest::QueueRig &g, uint32_t ctrls) {
  for (uint32_t c = 0; c < ctrls; ++c) add_create_req_to_list(optest::rig_create(c, kOpsPorts, 1), 0);
  for (uint32_t c = 0; c < ctrls; ++c) finish_ctrl(c, 1, 1);
  (void)replies_in(g);
}

// An update of every port of a controller, as a speed or insertion change makes it.
optics_driver_controller_update_type *update_all(const optest::QueueRig &g, uint32_t ctrl) {
  optics_driver_controller_update_type *u = optics_update_req_alloc(kOpsPorts);
  for (uint32_t q = 0; q < kOpsPorts; ++q) {
    u->ifhandle_array[q] = g.port(ctrl, q)->ifhandles[0];
    u->controller_state_array[q] = 1;
    u->slot_num_optics_update_type[q] = 3;
    u->controller_num_optics_update_type[q] = ctrl;
    u->optics_num_optics_update_type[q] = q;
  }
  u->bulk_count = (int32_t)kOpsPorts;
  u->intf_type = OPTICS_INTF_TYPE_OPTICS;
  u->op_type = 1;
  u->state_valid = 1;
  return u;
}

// A delete of every interface of every port of a controller, as a card going down makes it: room for every
// handle a port may hold, the ones it holds filled in.
optics_driver_controller_delete_type *delete_all(const optest::QueueRig &g, uint32_t ctrl) {
  optics_driver_controller_delete_type *d = optics_delete_req_alloc(kOpsPorts * OPTICS_MAX_IFH);
  int32_t n = 0;
  for (uint32_t q = 0; q < kOpsPorts; ++q)
    for (uint32_t i = 0; i < g.port(ctrl, q)->ifh_count && i < OPTICS_MAX_IFH; ++i, ++n) {
      d->ifhandle_array[n] = g.port(ctrl, q)->ifhandles[i];
      d->slot_num_optics_delete_type[n] = 3;
      d->controller_num_optics_delete_type[n] = ctrl;
      d->optics_num_optics_delete_type[n] = q;
    }
  d->bulk_count = n;
  d->intf_type = OPTICS_INTF_TYPE_OPTICS;
  d->op_type = 1;
  return d;
}

void report(benchmark::State &state, uint32_t ctrls, size_t peak) {
  state.SetItemsProcessed((int64_t)state.iterations() * ctrls * kOpsPorts);
  state.counters["peak_heap_MB"] = (double)peak / 1e6;
  state.counters["heap_kB_per_port"] = (double)peak / 1e3 / (ctrls * kOpsPorts);
}

void BM_CardUpdate(benchmark::State &state) {
  optest::QueueRig &g = optest::queue_rig(kOpsCtrls, kOpsPorts);
  const uint32_t ctrls = (uint32_t)state.range(0);
  create_all(g, ctrls);
  if (g.port(ctrls - 1, kOpsPorts - 1)->ifhandles[0] == 0) return state.SkipWithError("the create gave no handle");
  size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<optics_driver_controller_update_type *> reqs;
    for (uint32_t c = 0; c < ctrls; ++c) reqs.push_back(update_all(g, c));
    const size_t before = optest::heap_in_use();
    state.ResumeTiming();
    for (optics_driver_controller_update_type *u : reqs) add_update_req_to_list(u);
    const size_t held = optest::heap_in_use();
    peak = std::max(peak, held > before ? held - before : 0);
    for (uint32_t c = 0; c < ctrls; ++c) finish_ctrl(c, 1, 0);
    state.PauseTiming();
    if (!replies_in(g)) return state.SkipWithError("an update stayed queued");
    state.ResumeTiming();
  }
  report(state, ctrls, peak);
}
BENCHMARK(BM_CardUpdate)->Arg(1)->Arg(4)->Arg(kOpsCtrls)->Unit(benchmark::kMillisecond);

void BM_CardDelete(benchmark::State &state) {
  optest::QueueRig &g = optest::queue_rig(kOpsCtrls, kOpsPorts);
  const uint32_t ctrls = (uint32_t)state.range(0);
  size_t peak = 0;
  int64_t elements = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (g.port(ctrls - 1, kOpsPorts - 1)->ifh_count == 0) create_all(g, ctrls);
    if (g.port(ctrls - 1, kOpsPorts - 1)->ifh_count == 0) return state.SkipWithError("the create gave no handle");
    std::vector<optics_driver_controller_delete_type *> reqs;
    elements = 0;
    for (uint32_t c = 0; c < ctrls; ++c) {
      reqs.push_back(delete_all(g, c));
      elements += reqs.back()->bulk_count;
    }
    const size_t before = optest::heap_in_use();
    state.ResumeTiming();
    for (optics_driver_controller_delete_type *d : reqs) add_delete_req_to_list(d, nullptr, 0);
    const size_t held = optest::heap_in_use();
    peak = std::max(peak, held > before ? held - before : 0);
    for (uint32_t c = 0; c < ctrls; ++c) finish_ctrl(c, 1, 0);
    state.PauseTiming();
    (void)replies_in(g);
    // A module still in its cage gets its interface back: the delete's completion queues that create.
    for (uint32_t c = 0; c < ctrls; ++c)
      if (const port_op_req *h = g.port(c, 0)->op_list; h != nullptr && h->create_req != nullptr) finish_ctrl(c, 1, 1);
    if (!replies_in(g)) return state.SkipWithError("a delete stayed queued");
    state.ResumeTiming();
  }
  report(state, ctrls, peak);
  state.counters["interfaces"] = (double)elements;  // in the last iteration's requests
}
BENCHMARK(BM_CardDelete)->Arg(1)->Arg(4)->Arg(kOpsCtrls)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cardops
