// One periodic poll of the port statistics library through its own handlers (the cached block: every port's
// hardware record read and accumulated into its three counter sets, one NetIO call for all, then the release that
// zeroes what was handed over), in nanoseconds per port at 64 and 512 phy-IDBs, against a plain loop that copies
// 512 1304-byte records and adds them field by field into 176-byte records. Counted per poll: the allocations of
// the whole process (a shim over malloc and calloc), those of the library itself, and the time stats_lock is held
// (from the handler's start to the release).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/alloc_shim.h"
#include "bench/support/ratio_reporter.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/shm/shm_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/stats/stats_ctl.h"
#include "portstats_blocks.h"

using lcbench::g_allocs;
using lcbench::g_counting;

namespace {

std::atomic<uint64_t> g_lib_allocs{0};
void *(*g_real_block_alloc)(size_t) = nullptr;
void *counted_block_alloc(size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_lib_allocs.fetch_add(1, std::memory_order_relaxed);
  return g_real_block_alloc(size);
}

// A card with n main ports, each with its NPU statistics object and counters in the store.
bool card(uint32_t n) {
  portstats::reset_for_tests();
  hostos_ctl_reset_all();
  shmwin_ctl_remove("ether_stats");
  if (hostos_platform_use_profile("sim") != 0 || vether_plat_stats_init(1) != 0) return false;
  eth_stats_ctx_t *ctx = velkor_eth_stat_ctx;
  hostos_evm_run_until_idle(ctx->evm);  // NetIO binds, the collector names "Ether"/"Detailed"
  for (uint32_t i = 0; i < n; i++) {
    uint32_t ifh = 0x10000 + i;
    const uint64_t key = ifh | uint64_t{30} << 32;
    dpa_l1portstats *o = dpa_l1portstats_ctor();
    dpa_l1portstats_set_key(o, key);
    dpa_l1portstats_set_npu_id(o, 0);
    const int rc = dpa_l1portstats_create(o);
    dpa_l1portstats_dtor(o);
    uint64_t hdl = 0;
    uint32_t uses = 0;
    if (rc != 0 || hostos_npuobj_ctl_object(hostos_npuobj_ctl_table_id("l1portstats"), &key, sizeof key, &hdl, &uses))
      return false;
    for (uint32_t r = 0; r < 114; r++) hostos_stats_counter_set(30, 0, hdl, r, (uint64_t{i} << 20) + r);
    for (uint32_t k = 0; k < 22; k++) hostos_stats_counter_set(HOSTOS_STATS_NETIO, 0, ifh, k, k);
    vether_stat_handle_t out = 0;
    if (vether_plat_intf_stats_create(1, &ifh, nullptr, nullptr, &out, nullptr) != 0) return false;
  }
  return ctx->detailed_type_id != 0;
}

void BM_BulkPoll(benchmark::State &state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  if (!card(n)) {
    state.SkipWithError("cannot build the card");
    return;
  }
  auto poll = [&](bool count) {
    uint32_t opts = 0, entries = 4096;
    void *data = nullptr, *cookie = nullptr;
    scol_free_fn free_fn = nullptr;
    g_counting = count;
    const int rc = eth_stats_bulk_handler(nullptr, nullptr, &opts, &entries, &data, &free_fn, &cookie);
    if (rc == 0) free_fn(cookie, entries, data);
    g_counting = false;
    return rc == 0 && entries == 3 * n;
  };
  if (!poll(false)) {  // builds the cached block
    state.SkipWithError("the first poll failed");
    return;
  }
  g_allocs = g_lib_allocs = 0;
  uint64_t polls = 0;
  double held_ns = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!poll(true)) {
      state.SkipWithError("a poll failed");
      break;
    }
    held_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    polls++;
  }
  const double p = polls != 0 ? static_cast<double>(polls) : 1;
  state.counters["ns_per_port"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_poll"] = static_cast<double>(g_allocs) / p;
  state.counters["lib_allocs_per_poll"] = static_cast<double>(g_lib_allocs) / p;
  state.counters["lock_held_us"] = held_ns / p / 1000.0;
}

// The peer: copy each 1304-byte record, then add the generic record's fields into a 176-byte one.
void BM_PlainLoop(benchmark::State &state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  std::vector<uint64_t> src(n * (ETH_HW_STATS_SIZE / 8));
  for (size_t i = 0; i < src.size(); i++) src[i] = i;
  std::vector<stats_ifstats_generic> dst(n);
  uint64_t rec[ETH_HW_STATS_SIZE / 8];
  for (auto _ : state) {
    for (uint32_t i = 0; i < n; i++) {
      memcpy(rec, &src[i * (ETH_HW_STATS_SIZE / 8)], sizeof rec);
      uint64_t w[22];
      memcpy(w, &dst[i], sizeof w);
      w[0] += rec[0] + rec[46];
      for (int k = 1; k <= 7; k++) w[k] += rec[k];
      uint32_t f[44], s[44];
      memcpy(f, w, sizeof f);
      memcpy(s, rec, sizeof s);
      for (int at : {16, 18, 20, 21, 25, 26, 27, 31, 32, 37}) f[at] += s[at];
      memcpy(w, f, sizeof w);
      w[20] = w[21] = i;
      memcpy(&dst[i], w, sizeof w);
    }
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_port"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_BulkPoll)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoop)->Arg(512)->Unit(benchmark::kMicrosecond);

class Reporter : public lcbench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n");
    ratio("BM_BulkPoll/512", "BM_BulkPoll/64", "per port, 512 / 64", 8.0);
    ratio("BM_BulkPoll/512", "BM_PlainLoop/512", "bulk poll / plain loop, 512 ports");
  }
};

}  // namespace

int main(int argc, char **argv) {
  g_real_block_alloc = portstats::block_alloc;
  portstats::block_alloc = counted_block_alloc;
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  portstats::reset_for_tests();
  return 0;
}
