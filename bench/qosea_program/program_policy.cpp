// Policy add and remove of one record per interface on every port of one NPU (96 main interfaces: the NPU's
// parent/child table holds one entry per physical port, so more main interfaces do not fit one NPU), for an egress
// queueing policy of 8 classes and an ingress policer policy of 8 classes, on the stand-ins. BM_PolicyAdd times the adds (the removes
// that clean up after them are not timed), BM_PolicyRemove the removes. Reports microseconds per interface and the
// NPU object calls one add makes (from the object client's call log).
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/store_peer.h"

#include "hostos/im/im.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/syspro/syspro.h"
#include "portcodes/portcodes.h"
#include "bench/support/qosea_bench_ports.h"
#include "qosea_ctx.h"
#include "qosea_defq.h"
#include "qosea_ifqos.h"
#include "qosea_police.h"
#include "qosea_program.h"
#include "qosea_init.h"
#include "qosea_shm.h"

namespace {

using namespace hostos_policy;
using qosea_bench::klass;
using qosea_bench::mark_tc;
using qosea_bench::police_kbps;

constexpr uint32_t kFirst = 0x20000;
constexpr uint32_t kInterfaces = 96;
constexpr int kClasses = 8;
constexpr uint32_t kMatchDscp = 15;


PolicyMapDef egress_queueing() {
  PolicyMapDef p{"bench-egress", {}, {}};
  for (uint8_t i = 0; i < kClasses - 1; ++i)
    p.classes.push_back(klass("q" + std::to_string(i), {action_bw_remaining({10, PLWKR_UNIT_PERCENT})},
                              {match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS, {{i, i}})}));
  p.classes.push_back(klass("class-default", {}));
  return p;
}
PolicyMapDef ingress_policing() {
  PolicyMapDef p{"bench-ingress", {}, {}};
  for (uint8_t i = 0; i < kClasses - 1; ++i)
    p.classes.push_back(klass("p" + std::to_string(i), {police_kbps(1000000u * (i + 1)), mark_tc(i + 1)},
                              {match_u8_ranges(kMatchDscp, {{i, i}})}));
  p.classes.push_back(klass("class-default", {police_kbps(500000), mark_tc(0)}));
  return p;
}

struct Rig {
  bool ok = false;
  uint64_t handle[2] = {0, 0};  // by direction
  const char *name[2] = {"bench-ingress", "bench-egress"};
  npu_ctx *ctx = nullptr;

  Rig() {
    const std::string board = std::to_string(static_cast<unsigned>(VELKOR_BOARD_J2_1));
    if (hostos_platform_set("board_type", board.c_str()) != 0) return;
    for (uint32_t i = 0; i < kInterfaces; ++i)
      if (!interface(kFirst + i, i)) return;
    imc_conn *conn = nullptr;
    imc_db_bind_info bind{IMC_DB_SELECTOR, &conn};
    if (imc_db_bind(&bind, IMC_DB_KIND_8, nullptr) != 0) return;
    oper_ctx.caps_chan = conn;
    qosea_bench_board_limits();
    if (dpa_qosea_oper_context_init() != 0) return;
    if (dpa_qosea_shmwin_context_alloc(nullptr, oper_ctx.is_restart) != 0) return;
    if (dpa_qosea_npu_context_get(0, &ctx) != 0) return;
    const PolicyMapDef defs[2] = {ingress_policing(), egress_queueing()};
    for (int d = 0; d < 2; ++d) {
      if (define(defs[d]) != 0) return;
      handle[d] = reinterpret_cast<uint64_t>(policy_handle(defs[d].name));
    }
    ok = true;
  }

  // A main interface with its local port id, PIC, L2 port object, default queues and the policers its policer
  // library made.
  static bool interface(uint32_t ifh, uint32_t i) { return qosea_bench_policy_port(ifh, i); }

  if_qos *record(uint32_t i, uint32_t dir) {
    if_qos *rec = nullptr;
    if (dpa_qosea_if_qos_alloc(&rec) != 0) return nullptr;
    const uint8_t sum[16] = {1};
    dpa_qosea_accounting acct{1, 0};
    dpa_qosea_pol_type_info pti{};
    pti.queueing = dir;
    const uint32_t ifh = kFirst + i;
    if (dpa_qosea_if_qos_init(rec, dir, dir, handle[dir], handle[dir], ifh, 0, 1, 0, 100000000, 0, ifh, 1, 0, sum,
                              name[dir], 0, dir ? 166 : 165, &acct, &pti, nullptr, nullptr, nullptr) != 0)
      return nullptr;
    rec->ifh_core_npu = {};
    return rec;
  }
};

Rig &rig() {
  static Rig r;
  return r;
}

// Adds the policy on every interface; the records, or an empty list when one add failed.
std::vector<if_qos *> add_all(uint32_t dir) {
  std::vector<if_qos *> recs;
  recs.reserve(kInterfaces);
  for (uint32_t i = 0; i < kInterfaces; ++i) {
    if_qos *r = rig().record(i, dir);
    if (r == nullptr || dpa_qosea_policy_add(rig().ctx, r, 0, 0) != 0) return {};
    recs.push_back(r);
  }
  return recs;
}
bool remove_all(const std::vector<if_qos *> &recs) {
  bool ok = true;
  for (if_qos *r : recs) ok = dpa_qosea_policy_remove(rig().ctx, r, 0) == 0 && ok;
  return ok;
}

// Object-client calls so far, every table and operation (the call log keeps only the last calls).
uint64_t npu_calls() {
  uint64_t n = 0;
  for (uint32_t table = 0; table < 1024; ++table)
    for (int oper = HOSTOS_NPUOBJ_CREATE; oper <= HOSTOS_NPUOBJ_BATCH_ENQ; ++oper)
      n += hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(table, oper));
  return n;
}

// NPU object calls of one add (the first interface), measured before the timed runs.
double calls_per_add(uint32_t dir) {
  if_qos *r = rig().record(0, dir);
  if (r == nullptr) return -1;
  const uint64_t before = npu_calls();
  const bool ok = dpa_qosea_policy_add(rig().ctx, r, 0, 0) == 0;
  const double calls = static_cast<double>(npu_calls() - before);
  return dpa_qosea_policy_remove(rig().ctx, r, 0) == 0 && ok ? calls : -1;
}

void report(benchmark::State &state, double calls) {
  state.counters["per_intf"] = benchmark::Counter(static_cast<double>(state.iterations()) * kInterfaces,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["npu_calls_per_add"] = calls;
}

void BM_PolicyAdd(benchmark::State &state) {
  const uint32_t dir = static_cast<uint32_t>(state.range(0));
  if (!rig().ok) return state.SkipWithError("policy rig did not come up");
  const double calls = calls_per_add(dir);
  if (calls < 0) return state.SkipWithError("one interface's policy add failed");
  lcbench::CountStoreCalls count(state, "BM_PolicyAdd/" + std::to_string(dir));
  for (auto _ : state) {
    const std::vector<if_qos *> recs = add_all(dir);
    state.PauseTiming();
    count.stop();
    const bool removed = remove_all(recs);
    count.start();
    state.ResumeTiming();
    if (recs.size() != kInterfaces || !removed) return state.SkipWithError("an add or remove failed");
  }
  count.done();
  report(state, calls);
}
void BM_PolicyRemove(benchmark::State &state) {
  const uint32_t dir = static_cast<uint32_t>(state.range(0));
  if (!rig().ok) return state.SkipWithError("policy rig did not come up");
  const double calls = calls_per_add(dir);
  if (calls < 0) return state.SkipWithError("one interface's policy add failed");
  lcbench::CountStoreCalls count(state, "BM_PolicyRemove/" + std::to_string(dir));
  for (auto _ : state) {
    state.PauseTiming();
    count.stop();
    const std::vector<if_qos *> recs = add_all(dir);
    count.start();
    state.ResumeTiming();
    const bool removed = remove_all(recs);
    if (recs.size() != kInterfaces || !removed) return state.SkipWithError("an add or remove failed");
  }
  count.done();
  report(state, calls);
}
// direction 0: the ingress policer policy; 1: the egress queueing policy.
BENCHMARK(BM_PolicyAdd)->ArgName("egress")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolicyRemove)->ArgName("egress")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
void BM_PolicyAddPeer(benchmark::State &state) {
  lcbench::hash_map_peer(state, "BM_PolicyAdd/" + std::to_string(state.range(0)));
}
void BM_PolicyRemovePeer(benchmark::State &state) {
  lcbench::hash_map_peer(state, "BM_PolicyRemove/" + std::to_string(state.range(0)));
}
BENCHMARK(BM_PolicyAddPeer)->ArgName("egress")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolicyRemovePeer)->ArgName("egress")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
