// An egress periodic poll of the statistics push model over 4,000 registered plain egress interfaces of one NPU
// (each with 4 classes, its counter entries built as the statistics pass builds them), release included, in
// nanoseconds per record, against a loop that copies the same 4,000 32-byte descriptors into a fresh array. An
// allocation-counting shim counts what one poll allocates (its answer array only). Before the runs: the longest
// bucket chain of the statistics table at max_intfs 4,000 under the kept bucket rule (hash & (buckets - 1)).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/qosea_bench_push.h"
#include "bench/support/alloc_shim.h"
#include "bench/support/ratio_reporter.h"
#include "hostos/queue/queue.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "qosea_class.h"
#include "qosea_ctx.h"
#include "qosea_hash.h"
#include "qosea_ifqos.h"
#include "qosea_shm.h"
#include "qosea_statsd_db.h"

// The allocation-counting shim (bench/support/alloc_shim.h).
using lcbench::g_allocs;
using lcbench::g_counting;

namespace {

constexpr uint32_t kRecords = 4000;
constexpr uint32_t kClasses = 4;
constexpr uint32_t ifh_of(uint32_t i) { return 0x00010000u | (0x100 + i); }

std::vector<stats_data *> g_records;
std::vector<if_qos *> g_policies;

bool build() {
  // Handles from ifh_of(0) on, consecutive.
  if (!qosea_bench_push_model(ifh_of(0), kRecords, kClasses, g_policies)) return false;
  for (if_qos *rec : g_policies) {
    if (dpa_qosea_statsd_register_ifh(rec->ifh, 0, rec, nullptr) != 0) return false;
    stats_data *sd = nullptr;
    if (dpa_qosea_stats_search_in_db(rec->ifh, 0, 1, 0, 1, &sd) != 0 || sd == nullptr) return false;
    g_records.push_back(sd);
  }
  // The types arrive (no collector is bound here, so the registrations they trigger fail and are traced).
  scol_stats_type types[2] = {};
  strcpy(types[0].daemon, "qos_statsd");
  strcpy(types[0].type, "qos_stats_ingress");
  strcpy(types[1].daemon, "qos_statsd");
  strcpy(types[1].type, "qos_stats_egr_voq");
  dpa_qosea_scol_stats_type_reg_cb_func(&oper_ctx, 2, types);
  if (!dpa_qosea_stats_types_known()) return false;
  // Each record's entries as the statistics pass leaves them.
  for (uint32_t i = 0; i < kRecords; ++i) {
    g_records[i]->current[1].stats.tx_pkts = i;
    dpa_qosea_stats_fill_per_ifqos_or_ifinfo(g_policies[i], nullptr, g_records[i]);
  }
  return true;
}

void BM_push_poll_egress(benchmark::State &state) {
  uint64_t polls = 0, allocs = 0;
  for (auto _ : state) {
    uint32_t opts = 0, count = 0;
    void *data = nullptr, *fctx = nullptr;
    scol_free_fn fn = nullptr;
    g_allocs = 0;
    g_counting = true;
    dpa_qosea_scol_periodic_hdlr_out(&oper_ctx, nullptr, &opts, &count, &data, &fn, &fctx);
    g_counting = false;
    allocs += g_allocs;
    ++polls;
    if (count != kRecords) {
      state.SkipWithError("the poll did not report every record");
      if (fn != nullptr) fn(fctx, count, data);
      break;
    }
    benchmark::DoNotOptimize(data);
    fn(fctx, count, data);
  }
  state.counters["ns_per_record"] =
      benchmark::Counter(kRecords, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_poll"] = polls != 0 ? static_cast<double>(allocs) / static_cast<double>(polls) : 0;
}

void BM_copy_descriptors(benchmark::State &state) {
  for (auto _ : state) {
    auto *arr = static_cast<stats_type_td *>(calloc(kRecords, sizeof(stats_type_td)));
    for (uint32_t i = 0; i < kRecords; ++i) arr[i] = *g_records[i]->stats_type_td_ptr;
    benchmark::DoNotOptimize(arr);
    free(arr);
  }
  state.counters["ns_per_record"] =
      benchmark::Counter(kRecords, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_push_poll_egress)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_copy_descriptors)->Unit(benchmark::kMicrosecond);

void print_chains() {
  npu_ctx *ctx = nullptr;
  if (dpa_qosea_npu_context_get(0, &ctx) != 0 || ctx == nullptr || ctx->stats_hash_table == nullptr) return;
  const dpa_qosea_htable *t = ctx->stats_hash_table;
  uint32_t used = 0, longest = 0;
  for (uint32_t i = 0; i < t->size; i++) {
    used += t->buckets[i].count != 0;
    longest = std::max(longest, t->buckets[i].count);
  }
  printf("statistics table at max_intfs %u: %u buckets, mask 0x%x (%u reachable), %u used by %u records, "
         "longest chain %u\n",
         kRecords, t->size, t->mask, 1u << __builtin_popcount(t->mask), used, t->num_entries, longest);
}

}  // namespace

int main(int argc, char **argv) {
  if (!build()) {
    fprintf(stderr, "cannot build the agent's statistics records\n");
    return 1;
  }
  print_chains();
  benchmark::Initialize(&argc, argv);
  lcbench::RatioReporter reporter("BM_push_poll_egress", "BM_copy_descriptors", "push poll / descriptor copy");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}
