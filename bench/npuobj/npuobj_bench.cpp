// The NPU object store's cost per operation as the QoS agent pays it (a TM port created, read back and deleted, in a
// table that holds no other port and one that holds 16,384 others: the same cost when the store answers by key; a
// shared rate profile created), against a std::unordered_map of the same keys holding the same bytes.
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "bench/support/ratio_reporter.h"

namespace {

dpa_tmport_key port_key(uint32_t i) {
  dpa_tmport_key k{};
  k.intf = 0x1000 + (i & 0xff);
  return k;
}

void BM_tmport_create_get_delete(benchmark::State &state) {
  hostos_npuobj_ctl_reset();
  dpa_tmport *p = dpa_tmport_ctor();
  for (int64_t n = 0; n < state.range(0); n++) {
    dpa_tmport_key k{};
    k.intf = 0x100000 + static_cast<uint32_t>(n);
    dpa_tmport_set_key(p, k);
    dpa_tmport_set_port_speed(p, 100000);
    if (dpa_tmport_create(p) != 0) return state.SkipWithError("the other ports could not be made");
  }
  uint32_t i = 0, base = 0;
  for (auto _ : state) {
    dpa_tmport_set_key(p, port_key(i++));
    dpa_tmport_set_ifh(p, i);
    dpa_tmport_set_grid_alloc(p, 1);
    dpa_tmport_set_port_speed(p, 100000);
    if (dpa_tmport_create(p) != 0 || dpa_tmport_get(p) != 0 || dpa_tmport_get_voq_base(p, &base) != 0 ||
        dpa_tmport_delete(p) != 0) {
      state.SkipWithError("store refused");
      break;
    }
    benchmark::DoNotOptimize(base);
  }
  dpa_tmport_dtor(p);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_tmport_create_get_delete)->ArgName("others")->Arg(0)->Arg(16384);

void BM_rateprofile_shared_create(benchmark::State &state) {
  hostos_npuobj_ctl_reset();
  dpa_tmrateprofile *rp = dpa_tmrateprofile_ctor();
  dpa_tmrateprofile_key k{};
  k.max_byte = 1 << 20;
  dpa_tmrateprofile_set_key(rp, k);
  dpa_tmrateprofile_create(rp);
  uint64_t hdl = 0;
  for (auto _ : state) {
    dpa_tmrateprofile_create(rp);  // exists: one more use, the same handle
    dpa_tmrateprofile_get_hdl(rp, &hdl);
    benchmark::DoNotOptimize(hdl);
  }
  dpa_tmrateprofile_dtor(rp);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_rateprofile_shared_create);

// The peer: the same keys and a value image of the TM port's size in a hash map.
struct KeyHash {
  size_t operator()(const std::string &s) const { return std::hash<std::string>()(s); }
};

void BM_unordered_map_create_get_delete(benchmark::State &state) {
  std::unordered_map<std::string, std::vector<uint8_t>, KeyHash> m;
  uint32_t i = 0;
  for (auto _ : state) {
    const dpa_tmport_key k = port_key(i++);
    std::string key(reinterpret_cast<const char *>(&k), sizeof k);
    std::vector<uint8_t> v(160, 0);
    memcpy(v.data(), &i, sizeof i);
    m.emplace(key, std::move(v));
    auto it = m.find(key);
    benchmark::DoNotOptimize(it->second[0]);
    m.erase(it);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_unordered_map_create_get_delete);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  lcbench::RatioReporter reporter("BM_tmport_create_get_delete/others:0", "BM_unordered_map_create_get_delete",
                                  "store create+get+delete / unordered_map's (journal write included)");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  hostos_npuobj_ctl_restart();  // closes the journal
  return 0;
}
