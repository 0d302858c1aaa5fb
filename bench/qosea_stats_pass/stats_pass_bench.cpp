// The statistics pass over 10,000 egress interfaces of one NPU, on the stand-ins:
// - BM_Pass: one pass (selection, data-rate update of each interface, hand-off check), per interface;
// - BM_ReadsOnly: a loop doing only the stand-in VOQ reads of the same interfaces, per interface (the ratio of the
//   two is printed at the end: what the pass adds to the reads it needs);
// - BM_MainWaitDuringPass: the pass on its own thread while the event thread takes the NPU mutex every 1,000
//   interfaces; reports the longest wait the event thread saw against the mean time of one interface.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"
#include "hostos/clock/clock.h"
#include "hostos/common/ctl.h"
#include "hostos/im/im.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/stats/stats_ctl.h"
#include "hostos/stats/stats.h"
#include "hostos/syspro/syspro.h"
#include "portcodes/portcodes.h"
#include "qosea_ctx.h"
#include "qosea_ifqos.h"
#include "qosea_shm.h"
#include "qosea_stats_common.h"
#include "qosea_stats_thread.h"

namespace {

constexpr uint32_t kInterfaces = 10000;
constexpr uint32_t kEvery = 1000;
constexpr uint32_t voq_of(uint32_t i) { return 0x1000u + 8u * i; }

struct Rig {
  std::vector<if_qos> recs = std::vector<if_qos>(kInterfaces);
  npu_ctx *ctx = nullptr;
  bool ok = false;
  const char *why = "rig set-up failed";
  Rig() {
    hostos_clock_set_virtual(1);
    const std::string board = std::to_string(static_cast<unsigned>(VELKOR_BOARD_J2_1));
    if (hostos_platform_set("board_type", board.c_str()) != 0) return;
    imc_conn *conn = nullptr;
    imc_db_bind_info bind{IMC_DB_SELECTOR, &conn};
    if (imc_db_bind(&bind, IMC_DB_KIND_8, nullptr) != 0) return;
    oper_ctx.im_conn = conn;
    board_based_info &b = oper_ctx.board;
    b.max_depth_supported = syspro_qosea_get_max_depth_supported();
    b.max_queues_per_policy = syspro_qosea_get_max_queues_per_policy();
    b.max_layer3_intfs_per_lc = syspro_qosea_get_max_layer3_intfs_per_lc();
    b.max_layer3_intfs_per_npu = syspro_qosea_get_max_layer3_intfs_per_npu();
    b.max_classes_per_policy = syspro_qosea_get_max_classes_per_policy();
    b.max_classes_per_lc = syspro_qosea_get_max_classes_per_lc();
    dnx_qosea_lag_profile.max_trunks = 256;
    dnx_qosea_lag_profile.max_members = 64;
    why = "operational context";
    if (dpa_qosea_oper_context_init() != 0) return;
    why = "window";
    if (dpa_qosea_shmwin_context_alloc(nullptr, 0) != 0) return;
    why = "NPU context";
    if (dpa_qosea_npu_context_get(0, &ctx) != 0) return;
    why = "record list";
    // Records of the pass only need their list, direction and VOQ: no policy behind them.
    for (uint32_t i = 0; i < kInterfaces; ++i) {
      if_qos &r = recs[i];
      r.direction = 1;
      r.ifh = 0x01000000u + i;
      r.voq_base = voq_of(i);
      for (uint32_t q = 0; q < 8; ++q)
        hostos_stats_counter_set(SRM_TYPE_VOQ, 9, HOSTOS_STATS_VOQ_KEY(0, voq_of(i) + q), 0, 1000 * i + q);
      if (dpa_qosea_insert_if_qos_to_list_by_npu_ctx(&r, ctx) != 0) return;
    }
    ok = true;
  }
};

Rig &rig() {
  static Rig *r = new Rig;
  return *r;
}

void per_interface(benchmark::State &st) {
  st.counters["per_interface"] =
      benchmark::Counter(kInterfaces, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Pass(benchmark::State &st) {
  Rig &r = rig();
  if (!r.ok) {
    st.SkipWithError(r.why);
    return;
  }
  for (auto _ : st) dpa_qosea_datarate_timer_hdlr(&oper_ctx);
  per_interface(st);
}
BENCHMARK(BM_Pass)->Unit(benchmark::kMillisecond);

void BM_ReadsOnly(benchmark::State &st) {
  Rig &r = rig();
  if (!r.ok) {
    st.SkipWithError(r.why);
    return;
  }
  dpa_qosea_voq_raw_stats sets[QOSEA_VOQ_SETS];
  for (auto _ : st) {
    for (const if_qos &rec : r.recs) {
      uint64_t ts = 0;
      dpa_qosea_common_voq_stats_read(rec.ifh, 0, rec.voq_base, sets, QOSEA_VOQ_SETS, &ts);
      benchmark::DoNotOptimize(sets);
    }
  }
  per_interface(st);
}
BENCHMARK(BM_ReadsOnly)->Unit(benchmark::kMillisecond);

// Counts the pass's interfaces and, every kEvery of them, asks the event thread to take the mutex.
struct asker {
  std::atomic<uint32_t> seen{0};
  std::atomic<uint32_t> asked{0};
  static void observe(if_qos *, void *self) {
    auto *a = static_cast<asker *>(self);
    if (a->seen.fetch_add(1) % kEvery == kEvery - 1) a->asked.fetch_add(1);
  }
};

void BM_MainWaitDuringPass(benchmark::State &st) {
  Rig &r = rig();
  if (!r.ok) {
    st.SkipWithError(r.why);
    return;
  }
  double longest_ns = 0, total_pass_ns = 0;
  uint64_t passes = 0;
  for (auto _ : st) {
    asker a;
    qosea_stats_pass_observe(asker::observe, &a);
    std::atomic<bool> done{false};
    const auto t0 = std::chrono::steady_clock::now();
    std::thread pass([&] {
      dpa_qosea_datarate_timer_hdlr(&oper_ctx);
      done.store(true);
    });
    uint32_t served = 0;
    while (!done.load()) {
      if (a.asked.load() == served) {
        std::this_thread::yield();
        continue;
      }
      served++;
      const auto w0 = std::chrono::steady_clock::now();
      dpa_qosea_npu_ctx_lock(r.ctx);
      const auto w1 = std::chrono::steady_clock::now();
      dpa_qosea_npu_ctx_unlock(r.ctx);
      longest_ns = std::max(longest_ns, std::chrono::duration<double, std::nano>(w1 - w0).count());
    }
    pass.join();
    total_pass_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    passes++;
    qosea_stats_pass_observe(nullptr, nullptr);
  }
  const double mean_ns = passes != 0 ? total_pass_ns / passes / kInterfaces : 0;
  st.counters["longest_wait_ns"] = longest_ns;
  st.counters["mean_interface_ns"] = mean_ns;
  st.counters["wait_in_interfaces"] = mean_ns > 0 ? longest_ns / mean_ns : 0;
}
BENCHMARK(BM_MainWaitDuringPass)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  lcbench::RatioReporter reporter("BM_Pass", "BM_ReadsOnly", "pass / reads only");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
