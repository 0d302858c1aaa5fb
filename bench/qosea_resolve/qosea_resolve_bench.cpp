// Resolution of a three-level egress policy of 64 classes on the stand-ins: a cold resolution (the NPU's cache
// emptied first) and the same resolution served from the cache. Reports microseconds per class for the miss and
// nanoseconds per resolution for the hit.
#include <stdio.h>
#include <string.h>

#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/store_peer.h"

#include "hostos/im/im.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/syspro/syspro.h"
#include "portcodes/portcodes.h"
#include "qosea_ctx.h"
#include "qosea_ifqos.h"
#include "qosea_resolve.h"

namespace {

using namespace hostos_policy;

constexpr uint32_t kIfh = 0x5000;
constexpr int kClasses = 64;

ClassDef klass(const std::string &name, std::vector<ActionDef> actions) {
  ClassDef c;
  c.name = name;
  c.class_default = name == "class-default";
  c.actions = std::move(actions);
  return c;
}

// Top class-default; under it six parents of nine leaves each, two leaves and a class-default: 64 classes.
PolicyMapDef policy() {
  PolicyMapDef mid{"bench-mid", {}, {}};
  for (int p = 0; p < 6; ++p) {
    PolicyMapDef leaf{"bench-leaf" + std::to_string(p), {}, {}};
    for (int l = 0; l < 8; ++l)
      leaf.classes.push_back(klass("l" + std::to_string(p) + "_" + std::to_string(l),
                                   {action_bw_remaining({10, PLWKR_UNIT_PERCENT})}));
    leaf.classes.push_back(klass("class-default", {}));
    mid.classes.push_back(klass("p" + std::to_string(p), {action_service_policy(leaf)}));
  }
  mid.classes.push_back(klass("voice", {action_priority(1), action_shape({100000, PLWKR_UNIT_KBPS}, {})}));
  mid.classes.push_back(klass("data", {action_bw_remaining({20, PLWKR_UNIT_PERCENT})}));
  mid.classes.push_back(klass("class-default", {}));
  return PolicyMapDef{"bench-top", {klass("class-default", {action_service_policy(mid)})}, {}};
}

struct Rig {
  if_qos rec{};
  uint64_t hd = 0;
  bool ok = false;
  Rig() {
    const std::string board = std::to_string(static_cast<unsigned>(VELKOR_BOARD_J2_1));
    if (hostos_platform_set("board_type", board.c_str()) != 0) return;
    hostos_im_intf row{};
    row.ifh = kIfh;
    snprintf(row.name, sizeof row.name, "HundredGigE0/0/0/7");
    row.im_type = 1;
    if (hostos_im_add(&row) != 0 || hostos_im_set_pic(kIfh, 0x10) != 0) return;
    imc_conn *conn = nullptr;
    imc_db_bind_info bind{IMC_DB_SELECTOR, &conn};
    if (imc_db_bind(&bind, IMC_DB_KIND_8, nullptr) != 0) return;
    oper_ctx.caps_chan = conn;
    board_based_info &b = oper_ctx.board;
    b.max_depth_supported = syspro_qosea_get_max_depth_supported();
    b.max_classes_per_policy = syspro_qosea_get_max_classes_per_policy();
    b.max_queues_per_policy = 128;
    b.max_burst = syspro_qosea_get_max_burst();
    b.min_burst = syspro_qosea_get_min_burst();
    if (dpa_qosea_oper_context_init() != 0) return;
    const PolicyMapDef def = policy();
    if (define(def) != 0) return;
    hd = reinterpret_cast<uint64_t>(policy_handle(def.name));
    rec.ifh = kIfh;
    rec.direction = 1;
    rec.ifh_core_npu.ifh = QOSEA_IFH_CORE_NONE;
    strncpy(rec.policy_name, def.name.c_str(), sizeof(rec.policy_name) - 1);
    ok = resolve() == 0 && rec.num_classes == kClasses;
  }
  uint32_t resolve() { return dpa_qosea_policy_resolve(&rec, 1000000, hd, 1, 0, 0, 0, 0); }
};

Rig &rig() {
  static Rig r;
  return r;
}

void BM_ResolveMiss(benchmark::State &state) {
  Rig &r = rig();
  if (!r.ok) {
    state.SkipWithError("resolver rig did not come up");
    return;
  }
  for (auto _ : state) {
    dpa_qosea_resolver_context_invalidate_all();
    benchmark::DoNotOptimize(r.resolve());
  }
  // Seconds per class, shown in microseconds by the unit below.
  state.counters["per_class"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kClasses,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ResolveMiss)->Unit(benchmark::kMicrosecond);
// The miss's peer: a record per class put in a hash map and read back once.
void BM_ResolveMissPeer(benchmark::State &state) {
  lcbench::hash_map_calls(state, lcbench::StoreCalls{uint64_t{kClasses}, 0, 0, uint64_t{kClasses}});
}
BENCHMARK(BM_ResolveMissPeer)->Unit(benchmark::kMicrosecond);

void BM_ResolveHit(benchmark::State &state) {
  Rig &r = rig();
  if (!r.ok) {
    state.SkipWithError("resolver rig did not come up");
    return;
  }
  r.resolve();
  for (auto _ : state) benchmark::DoNotOptimize(r.resolve());
}
BENCHMARK(BM_ResolveHit)->Unit(benchmark::kNanosecond);

// The hit's peer: one lookup of a resolved policy by its name in a hash map.
void BM_ResolveHitPeer(benchmark::State &state) {
  std::unordered_map<std::string, uint64_t> cache{{"egress-three-level", 1}, {"other", 2}};
  const std::string want = "egress-three-level";
  for (auto _ : state) benchmark::DoNotOptimize(cache.find(want)->second);
}
BENCHMARK(BM_ResolveHitPeer)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
