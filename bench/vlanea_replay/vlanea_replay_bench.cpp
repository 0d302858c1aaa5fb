// Replay over 64,000 PIDB interfaces of which 1 % are stale (L2 sub-interfaces the host did not send again):
// the start (PIDB listing, attributes and tree build), the end (walk in key order and sweep of the stale ones),
// and each against a std::set of the same handles (built and walked for the start; walked with the stale ones erased
// for the end).
#include <chrono>
#include <cstdint>
#include <iterator>
#include <set>
#include <vector>

#include <benchmark/benchmark.h>

#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "tests/vlanea/vlanea_world.h"
#include "vlanea_internal.h"

namespace {

constexpr uint32_t kInterfaces = 64000;
constexpr uint32_t kStaleEvery = 100;  // 1 %
constexpr uint32_t kParent = 0x01000100, kBase = 0x02000000;

struct card {
  std::vector<uint32_t> ifhs, replayed, stale;
};

void put_sub(uint32_t ifh) {
  hostos_pidb_entry e{};
  e.info.ifh = ifh;
  e.info.parent_ifh = kParent;
  e.info.flags = PIDB_IF_SUB | PIDB_IF_L2;
  e.l2_lif = 0x4000;
  hostos_pidb_put(&e);
}

// The stale ones' objects and records, as the create left them (the sweep takes them away).
void seed_stale(const card &c) {
  const uint32_t criteria = 1;
  for (uint32_t ifh : c.stale) {
    put_sub(ifh);
    hostos_npuobj_ctl_put(DPA_TABLE_ID_L2INTF, &ifh, 4, "match_criteria", 0, &criteria, 4);
  }
}

card &the_card() {
  static card *c = [] {
    auto *k = new card;
    hostos_ctl_reset_all();
    dnx_ether_ea_ltrace_init();
    static void *evm = hostos_evm_new("replay_bench");
    static const dpa_port_mapper_producer_info info{"dnx_vlan_ea", evm, dnx_vlan_ea_pm_producer_cb, nullptr};
    dpa_port_mapper_producer_init(&info);
    vlanea_world::port(kParent, 0, 1, 0x1, true);
    k->ifhs.push_back(kParent);
    k->replayed.push_back(kParent);
    for (uint32_t i = 0; i < kInterfaces; i++) {
      const uint32_t ifh = kBase + i;
      put_sub(ifh);
      k->ifhs.push_back(ifh);
      (i % kStaleEvery == 0 ? k->stale : k->replayed).push_back(ifh);
    }
    seed_stale(*k);
    return k;
  }();
  return *c;
}

void notif(uint32_t flags) { dnx_eth_ea_plat_replay_notif(nullptr, flags, nullptr, 0); }

double set_build_and_walk_ns(const std::vector<uint32_t> &ifhs) {
  const auto t0 = std::chrono::steady_clock::now();
  std::set<uint32_t> s(ifhs.begin(), ifhs.end());
  uint64_t sum = 0;
  for (uint32_t v : s) sum += v;
  benchmark::DoNotOptimize(sum);
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ReplayStart(benchmark::State &state) {
  card &c = the_card();
  double start_ns = 0, set_ns = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    notif(VLANEA_REPLAY_START);
    start_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    const bool whole = dnx_ether_ea_replay_count == c.ifhs.size();
    set_ns += set_build_and_walk_ns(c.ifhs);
    // Everything replayed: the end sweeps nothing.
    dnx_ether_ea_clear_mark(static_cast<uint32_t>(c.ifhs.size()), c.ifhs.data());
    notif(0x2);
    if (!whole) {
      state.SkipWithError("the tree misses interfaces");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["interfaces"] = static_cast<double>(c.ifhs.size());
  state.counters["start_ms"] = start_ns / 1e6 / static_cast<double>(state.iterations());
  state.counters["start_vs_std_set"] = set_ns > 0 ? start_ns / set_ns : 0;
}
BENCHMARK(BM_ReplayStart)->Unit(benchmark::kMillisecond);

void BM_ReplayEnd(benchmark::State &state) {
  card &c = the_card();
  for (auto _ : state) {
    state.PauseTiming();
    seed_stale(c);
    notif(VLANEA_REPLAY_START);
    dnx_ether_ea_clear_mark(static_cast<uint32_t>(c.replayed.size()), c.replayed.data());
    state.ResumeTiming();
    notif(0x2);
    state.PauseTiming();
    hostos_pidb_entry e{};
    if (hostos_pidb_get(c.stale.front(), &e) == 0 || hostos_pidb_get(c.replayed.back(), &e) != 0) {
      state.SkipWithError("the sweep missed a stale interface or took a replayed one");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["stale"] = static_cast<double>(c.stale.size());
}
BENCHMARK(BM_ReplayEnd)->Unit(benchmark::kMillisecond);

// The start's peer: a std::set of the same handles built and walked.
void BM_ReplayStartStdSetPeer(benchmark::State &state) {
  card &c = the_card();
  for (auto _ : state) {
    std::set<uint32_t> s(c.ifhs.begin(), c.ifhs.end());
    uint64_t sum = 0;
    for (uint32_t v : s) sum += v;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ReplayStartStdSetPeer)->Unit(benchmark::kMillisecond);

// The end's peer: the same handles walked in key order in a std::set, the stale ones erased.
void BM_ReplayEndStdSetPeer(benchmark::State &state) {
  card &c = the_card();
  const std::set<uint32_t> stale(c.stale.begin(), c.stale.end());
  for (auto _ : state) {
    state.PauseTiming();
    std::set<uint32_t> s(c.ifhs.begin(), c.ifhs.end());
    state.ResumeTiming();
    for (auto it = s.begin(); it != s.end();) it = stale.count(*it) != 0 ? s.erase(it) : std::next(it);
    benchmark::DoNotOptimize(s.size());
  }
}
BENCHMARK(BM_ReplayEndStdSetPeer)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
