// `show` of a controller asks for a record for every handle of every port. The get-hardware-information callback
// for a 104-port controller with a main and four lane handles per port, per record; the handle lookups it makes
// (through the manager's handle index, checked against the records) timed alone; and a bare handle-to-port hash
// lookup, the peer, timed over the same handles.
#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

#include "optics_events.h"
#include "optics_lookup.h"
#include "tests/opticsmgr/support/hwinfo_rig.h"

namespace {

constexpr uint32_t kPorts = 104;

std::vector<uint32_t> &handles() {
  static std::vector<uint32_t> *h = [] {
    optest::HwInfoRig &g = optest::hwinfo_rig(kPorts);
    g.status.lane_count = 4;
    auto *v = new std::vector<uint32_t>;
    for (uint32_t q = 0; q < kPorts; ++q)
      for (uint32_t k = 0; k < 5; ++k) v->push_back(g.port(q)->ifhandles[k]);
    return v;
  }();
  return *h;
}

void BM_GetHwInfo(benchmark::State &state) {
  std::vector<uint32_t> &h = handles();
  std::vector<optics_hw_info_rec> recs(h.size());
  for (auto _ : state) {
    optics_retrieve_hw_info_cb(static_cast<uint32_t>(h.size()), h.data(), recs.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * h.size()));
}
BENCHMARK(BM_GetHwInfo)->Unit(benchmark::kMicrosecond);

// The callback resolves every handle once and the record fill once more: two lookups per record.
void BM_IndexLookups(benchmark::State &state) {
  std::vector<uint32_t> &h = handles();
  for (auto _ : state) {
    for (uint32_t ifh : h) {
      uint32_t card = 0, ctrl = 0, port = 0;
      uint8_t lane = 0, dsp = 0;
      benchmark::DoNotOptimize(optics_get_ctrl_port_by_ifh(ifh, &card, &ctrl, &port, &lane, &dsp));
      benchmark::DoNotOptimize(optics_get_ctrl_port_by_ifh(ifh, &card, &ctrl, &port, &lane, &dsp));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * h.size()));
}
BENCHMARK(BM_IndexLookups)->Unit(benchmark::kMicrosecond);

struct Place {
  uint8_t card, ctrl, port, lane;
};

void BM_HashLookups(benchmark::State &state) {
  std::vector<uint32_t> &h = handles();
  std::unordered_map<uint32_t, Place> index;
  for (uint32_t i = 0; i < h.size(); ++i)
    index[h[i]] = Place{0, 0, static_cast<uint8_t>(i / 5), static_cast<uint8_t>(i % 5 == 0 ? 255 : i % 5 - 1)};
  for (auto _ : state) {
    for (uint32_t ifh : h) {
      benchmark::DoNotOptimize(index.find(ifh));
      benchmark::DoNotOptimize(index.find(ifh));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * h.size()));
}
BENCHMARK(BM_HashLookups)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
