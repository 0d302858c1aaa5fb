// The statistics push model's registration of plain egress interfaces with four classes each, as policy attaches
// make it: microseconds per interface at 1,000 and at 8,192 interfaces (the largest count the profile allows) on
// one NPU (each count on a fresh agent whose limit is that count, the interface manager holding every interface),
// against a hash map that takes the same 24-byte keys and allocates a record of the same size for each. Per interface, 8,192 over 1,000 is 1.00 when the
// cost of one registration does not grow with the interfaces already there.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"

#include "bench/support/qosea_bench_push.h"
#include "hostos/queue/queue.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "qosea_class.h"
#include "qosea_ctx.h"
#include "qosea_ifqos.h"
#include "qosea_statsd_db.h"

namespace {

constexpr uint32_t kClasses = 4;
constexpr uint32_t ifh_of(uint32_t i) { return 0x00010000u | (0x100 + i); }

// A fresh agent with the push model and `n` interfaces in the interface manager, and each interface's policy
// record with its classes (not yet registered).
bool fresh(uint32_t n, std::vector<if_qos *> &recs) { return qosea_bench_push_model(ifh_of(0), n, kClasses, recs); }

void per_interface(benchmark::State &state, uint32_t n) {
  state.counters["us_per_intf"] = benchmark::Counter(
      static_cast<double>(n) / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Register(benchmark::State &state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  std::vector<if_qos *> recs;
  for (auto _ : state) {
    state.PauseTiming();
    if (!fresh(n, recs)) {
      state.SkipWithError("cannot start a fresh agent");
      break;
    }
    state.ResumeTiming();
    for (uint32_t i = 0; i < n; ++i)
      if (const uint32_t rc = dpa_qosea_statsd_register_ifh(recs[i]->ifh, 0, recs[i], nullptr); rc != 0) {
        state.SkipWithError(("registration " + std::to_string(i) + " failed: " + std::to_string(rc)).c_str());
        return;
      }
  }
  per_interface(state, n);
}
BENCHMARK(BM_Register)->ArgName("interfaces")->Arg(1000)->Arg(8192)->Iterations(2)->Unit(benchmark::kMillisecond);

// The peer: the same 24-byte keys into a hash map, each with a zeroed record of the registration's size.
struct Key {
  uint32_t w[6];
  bool operator==(const Key &o) const { return memcmp(w, o.w, sizeof w) == 0; }
};
struct KeyHash {
  size_t operator()(const Key &k) const { return std::hash<std::string_view>()({reinterpret_cast<const char *>(k.w), sizeof k.w}); }
};

void BM_HashMapPeer(benchmark::State &state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    std::unordered_map<Key, void *, KeyHash> m;
    m.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      Key k{{ifh_of(i), 0, 1, 0, 1, 0}};
      m.emplace(k, calloc(1, sizeof(stats_data)));
    }
    benchmark::DoNotOptimize(m.size());
    state.PauseTiming();
    for (auto &e : m) free(e.second);
    state.ResumeTiming();
  }
  per_interface(state, n);
}
BENCHMARK(BM_HashMapPeer)->ArgName("interfaces")->Arg(1000)->Arg(8192)->Unit(benchmark::kMillisecond);

// Per interface: 8,192 over 1,000, and the registration over its peer at each count.
class Reporter : public lcbench::TimesReporter {
 public:
  Reporter() : TimesReporter(true) {}
  void Finalize() override {
    ConsoleReporter::Finalize();
    const char *r1 = "BM_Register/interfaces:1000/iterations:2", *r8 = "BM_Register/interfaces:8192/iterations:2";
    printf("\n");
    ratio(r8, r1, "8192 / 1000 per interface", 8.192);
    ratio(r1, "BM_HashMapPeer/interfaces:1000", "registration / hash map, 1000");
    ratio(r8, "BM_HashMapPeer/interfaces:8192", "registration / hash map, 8192");
  }
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
