// One statistics pass over the classes of an interface: the VOQ reading of each of its 8 classes folded into the
// class's since-clear and cumulative blocks, then each class completed and added into the interface's
// accumulators, as the statistics thread does every 30 seconds for every interface it polls; beside it, a plain loop
// that adds the same readings into the same blocks.
#include <benchmark/benchmark.h>

#include "qosea_stats_common.h"

namespace {

constexpr int kClasses = 8;

struct interface_stats {
  class_info_stats since[kClasses];
  class_info_stats cum[kClasses];
  dpa_qosea_voq_raw_stats reading[QOSEA_VOQ_SETS];
};

void fill_reading(interface_stats &s, uint64_t pass) {
  for (int q = 0; q < kClasses; q++) {
    dpa_qosea_voq_raw_stats &r = s.reading[q];
    r.tx_pkts = pass * 1000 + q;
    r.tx_bytes = r.tx_pkts * 512;
    r.drop_pkts = pass * 10 + q;
    r.drop_bytes = r.drop_pkts * 512;
    r.dp1_tx_pkts = r.tx_pkts / 4;
    r.dp2_tx_pkts = r.tx_pkts / 8;
  }
}

void BM_ClassStatsFoldOfOneInterface(benchmark::State &state) {
  interface_stats s{};
  uint64_t pass = 1;
  for (auto _ : state) {
    fill_reading(s, pass);  // the NPU's new counters (a few stores, measured with the fold)
    class_info_stats since_acc{}, cum_acc{};
    for (int c = 0; c < kClasses; c++) {
      dpa_qosea_common_copy_voq_stats(&s.since[c], &s.cum[c], &s.reading[c], pass * 30000000000ull);
      dpa_qosea_common_aggregate_non_hier_class_stats(0x1000, 0, static_cast<uint32_t>(c + 1), &s.since[c], &s.cum[c],
                                                      &since_acc, &cum_acc);
    }
    benchmark::DoNotOptimize(cum_acc);
    pass++;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClassStatsFoldOfOneInterface);

// The peer: the same eight readings added field by field into each class's blocks and the interface's sums.
void BM_PlainFoldPeer(benchmark::State &state) {
  interface_stats s{};
  uint64_t pass = 1;
  for (auto _ : state) {
    fill_reading(s, pass);
    class_info_stats since_acc{}, cum_acc{};
    for (int c = 0; c < kClasses; c++) {
      const dpa_qosea_voq_raw_stats &r = s.reading[c];
      for (class_info_stats *b : {&s.since[c], &s.cum[c]}) {
        b->tx_pkts += r.tx_pkts;
        b->tx_bytes += r.tx_bytes;
        b->total_drop_pkts += r.drop_pkts;
        b->total_drop_bytes += r.drop_bytes;
        b->tail_drop_pkts += r.drop_pkts;
        b->tail_drop_bytes += r.drop_bytes;
      }
      since_acc.tx_pkts += s.since[c].tx_pkts;
      since_acc.tx_bytes += s.since[c].tx_bytes;
      cum_acc.tx_pkts += s.cum[c].tx_pkts;
      cum_acc.tx_bytes += s.cum[c].tx_bytes;
    }
    benchmark::DoNotOptimize(cum_acc);
    benchmark::DoNotOptimize(since_acc);
    pass++;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainFoldPeer);

}  // namespace

BENCHMARK_MAIN();
