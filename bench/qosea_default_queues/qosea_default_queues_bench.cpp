// Card bring-up gives every interface its default queues in bulk. Each iteration creates the default queues of
// 1,000 main interfaces and deletes them again (plain, or with local VOQ switching: two hierarchies each). Reports
// microseconds per interface and the object-client calls one interface's create and delete make (from the call log),
// beside its peer: the same store calls on a hash map.
#include <stdio.h>
#include <string.h>

#include <string>

#include <benchmark/benchmark.h>

#include "hostos/im/im.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "portcodes/portcodes.h"
#include "bench/support/qosea_bench_card.h"
#include "bench/support/store_peer.h"
#include "qosea_ctx.h"
#include "qosea_defq.h"

namespace {

constexpr uint32_t kFirst = 0x20000;
constexpr uint32_t kInterfaces = 1000;

struct Rig {
  bool ok = false;
  Rig() { ok = qosea_bench_card(kFirst, kInterfaces); }
};

Rig &rig() {
  static Rig r;
  return r;
}

dpa_qosea_voq_create_req request(uint32_t i, uint32_t lvs) {
  dpa_qosea_voq_create_req r;
  memset(&r, 0, sizeof r);
  r.ifh = kFirst + i;
  r.max_bw_kbps = 100000000;
  r.pp_port = static_cast<uint16_t>(i % 256);
  r.core = static_cast<uint8_t>(i % 2);
  r.sys_port = static_cast<uint16_t>(1000 + i);
  r.local_voq_switching = lvs;
  return r;
}

bool create_delete(uint32_t i, uint32_t lvs) {
  dpa_qosea_voq_create_req r = request(i, lvs);
  uint32_t voq = 0, conn = 0;
  const bool made = dpa_qosea_default_queue_create(&r, &voq, &conn, 0, 1) == 0;
  return dpa_qosea_default_queue_del(r.ifh, 0, 0, 0, 1) == 0 && made;
}

void BM_DefaultQueues(benchmark::State &state) {
  if (!rig().ok) {
    state.SkipWithError("default queue rig did not come up");
    return;
  }
  const uint32_t lvs = static_cast<uint32_t>(state.range(0));
  hostos_npuobj_ctl_reset();
  if (!create_delete(0, lvs)) {
    state.SkipWithError("one interface's default queues failed");
    return;
  }
  const double calls = static_cast<double>(hostos_npuobj_ctl_log_size());
  lcbench::CountStoreCalls count(state, "BM_DefaultQueues/" + std::to_string(lvs));
  for (auto _ : state) {
    for (uint32_t i = 0; i < kInterfaces; ++i) {
      dpa_qosea_voq_create_req r = request(i, lvs);
      uint32_t voq = 0, conn = 0;
      benchmark::DoNotOptimize(dpa_qosea_default_queue_create(&r, &voq, &conn, 0, 1));
    }
    for (uint32_t i = 0; i < kInterfaces; ++i)
      benchmark::DoNotOptimize(dpa_qosea_default_queue_del(kFirst + i, 0, 0, 0, 1));
  }
  count.done();
  if (hostos_npuobj_ctl_count(hostos_npuobj_ctl_table_id("tmport")) != 0) state.SkipWithError("ports left behind");
  state.counters["per_intf"] = benchmark::Counter(static_cast<double>(state.iterations()) * kInterfaces,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["calls_per_intf"] = calls;
}
BENCHMARK(BM_DefaultQueues)->ArgName("local_voq_switching")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DefaultQueuesPeer(benchmark::State &state) {
  lcbench::hash_map_peer(state, "BM_DefaultQueues/" + std::to_string(state.range(0)));
}
BENCHMARK(BM_DefaultQueuesPeer)->ArgName("local_voq_switching")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
