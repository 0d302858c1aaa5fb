// Apply of a changed policy on every port of one NPU (96 main interfaces: the NPU's parent/child table holds one
// entry per physical port), through the policy client's modify callback as the client calls it: an egress queueing
// policy of 8 classes changed in place, and an ingress policer policy of 8 classes removed and added again. Each
// iteration redefines the policy (two shapes taken in turn) and applies it to every target. Reports microseconds
// per target and the NPU object calls one target's Apply makes. Then, each on a fresh agent: 8 members joining a
// bundle whose 8 sub-interfaces carry policies in both directions (the interface manager's member-add message, one
// entry per sub-interface, to the reply and the other nodes' VOQ programming): microseconds per member; the
// bundle-context find
// over 1,024 used bundle slots (a linear scan of the active slots): nanoseconds per find of the first, middle and
// last slot.
#include <stdio.h>
#include <string.h>

#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/store_peer.h"

#include "hostos/evm/evm.h"
#include "hostos/group/group.h"
#include "hostos/im/im.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/group/group_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/syspro/syspro.h"
#include "portcodes/portcodes.h"
#include "bench/support/qosea_bench_fresh.h"
#include "qosea_bndl.h"
#include "qosea_bndl_caps.h"
#include "qosea_bndl_mbr.h"
#include "qosea_im.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "qosea_ctx.h"
#include "qosea_defq.h"
#include "qosea_distrib.h"
#include "qosea_ifqos.h"
#include "qosea_modify.h"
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
const char *const kName[2] = {"mod-ingress", "mod-egress"};


// Shape 0 or 1 of each policy: the same classes with other rates.
PolicyMapDef policy(uint32_t dir, int shape) {
  PolicyMapDef p{kName[dir], {}, {}};
  for (uint8_t i = 0; i < kClasses - 1; ++i) {
    if (dir == 1)
      p.classes.push_back(klass("q" + std::to_string(i),
                                {action_bw_remaining({10u + 5u * static_cast<uint32_t>(shape), PLWKR_UNIT_PERCENT})},
                                {match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS, {{uint8_t(i + 1), uint8_t(i + 1)}})}));
    else
      p.classes.push_back(klass("p" + std::to_string(i), {police_kbps(1000000u * (i + 1 + shape)), mark_tc(i + 1)},
                                {match_u8_ranges(kMatchDscp, {{i, i}})}));
  }
  p.classes.push_back(klass("class-default", dir == 1 ? std::vector<ActionDef>{}
                                                      : std::vector<ActionDef>{police_kbps(500000), mark_tc(0)}));
  return p;
}

struct Rig {
  bool ok = false;
  npu_ctx *ctx = nullptr;
  void *evm = nullptr;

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
    // The egress changes go to another node as VOQ_MOD.
    hostos_group_set_local_node(0x0001);
    evm = hostos_evm_new("qosea_modify_bench");
    oper_ctx.evm = evm;
    if (dpa_qosea_distrib_init() != 0 || hostos_group_join(QOSEA_VOQ_GROUP_NAME, 0x0002) <= 0) return;
    hostos_evm_run_until_idle(evm);
    for (uint32_t dir = 0; dir < 2; ++dir) {
      if (define(policy(dir, 0)) != 0) return;
      for (uint32_t i = 0; i < kInterfaces; ++i)
        if (!attach(i, dir)) return;
    }
    ok = true;
  }

  static uint64_t handle(uint32_t dir) { return reinterpret_cast<uint64_t>(policy_handle(kName[dir])); }

  static bool interface(uint32_t ifh, uint32_t i) { return qosea_bench_policy_port(ifh, i); }

  // The policy attached as capability add leaves it.
  bool attach(uint32_t i, uint32_t dir) {
    if_qos *rec = nullptr;
    if (dpa_qosea_if_qos_alloc(&rec) != 0) return false;
    const uint8_t sum[16] = {1};
    dpa_qosea_accounting acct{1, 0};
    dpa_qosea_pol_type_info pti{};
    pti.queueing = dir;
    const uint32_t ifh = kFirst + i;
    if (dpa_qosea_if_qos_init(rec, dir, dir, handle(dir), handle(dir), ifh, 0, 1, 0, 100000000, 0, ifh, 1, 0, sum,
                              kName[dir], 0, dir ? 166 : 165, &acct, &pti, nullptr, nullptr, nullptr) != 0)
      return false;
    rec->ifh_core_npu = {};
    return dpa_qosea_policy_add(ctx, rec, 0, 0) == 0;
  }
};

Rig &rig() {
  static Rig r;
  return r;
}


int apply(uint32_t dir, std::vector<qos_client_target_array> &targets) {
  qos_client_target_info info{Rig::handle(dir), static_cast<uint32_t>(targets.size()), 0, targets.data()};
  char err[QOS_CLIENT_ERR_STR_SIZE];
  return dpa_qosea_modify_policy_handler(1, &info, QOSEA_MOD_APPLY, err);
}

void BM_Apply(benchmark::State &state) {
  if (!rig().ok) {
    state.SkipWithError("modify rig did not come up");
    return;
  }
  const uint32_t dir = static_cast<uint32_t>(state.range(0));
  std::vector<qos_client_target_array> targets;
  for (uint32_t i = 0; i < kInterfaces; ++i) targets.push_back(qos_client_target_array{0, kFirst + i, 0, 0, dir});
  // One target's object calls, before the timed runs.
  std::vector<qos_client_target_array> one(targets.begin(), targets.begin() + 1);
  define(policy(dir, 1));
  const uint64_t before = qosea_bench_npu_calls();
  bool good = apply(dir, one) == 0;
  const double calls = static_cast<double>(qosea_bench_npu_calls() - before);
  int shape = 0;
  lcbench::CountStoreCalls count(state, "BM_Apply/" + std::to_string(dir));
  for (auto _ : state) {
    state.PauseTiming();
    count.stop();
    define(policy(dir, shape));
    shape ^= 1;
    count.start();
    state.ResumeTiming();
    good = apply(dir, targets) == 0 && good;
  }
  count.done();
  if (!good) state.SkipWithError("an Apply failed");
  state.counters["per_target"] = benchmark::Counter(static_cast<double>(state.iterations()) * kInterfaces,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["npu_calls_per_target"] = calls;
}
// 1: egress, in place; 0: ingress, remove and add.
BENCHMARK(BM_Apply)->ArgName("egress")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
void BM_ApplyPeer(benchmark::State &state) { lcbench::hash_map_peer(state, "BM_Apply/" + std::to_string(state.range(0))); }
BENCHMARK(BM_ApplyPeer)->ArgName("egress")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// ---- members joining a bundle with policies ----

constexpr uint32_t kBundle = 0x6000, kSubs = 8, kNewMembers = 8;
constexpr uint32_t sub_of(uint32_t i) { return kBundle + 1 + i; }
constexpr uint32_t member_of(uint32_t i) { return 0x7000 + (i << 8); }  // member 0 is there from the start

// A member port of the bundle on NPU 0 with its queues, its own and under each sub-interface.
bool bundle_member(uint32_t ifh, uint16_t port) {
  hostos_im_intf row{};
  row.ifh = ifh;
  snprintf(row.name, sizeof row.name, "HundredGigE0/0/0/%u", port);
  row.im_type = 30;
  row.has_cid = 1;
  row.cid = port;
  if (hostos_im_add(&row) != 0 || hostos_im_set_pic(ifh, 0x10) != 0 || hostos_im_set_bandwidth(ifh, 10000000) != 0 ||
      hostos_im_bundle_add_member(kBundle, ifh, 3) != 0)
    return false;
  hostos_pidb_entry pe{};
  pe.info.ifh = ifh;
  pe.info.port_word = (static_cast<uint32_t>(0x100 + port) << 16) | port;
  if (hostos_pidb_put(&pe) != 0) return false;
  for (uint32_t s = 0; s <= kSubs; ++s) {
    dpa_qosea_voq_create_req r{};
    r.ifh = ifh;
    r.agg_ifh = s == 0 ? 0 : sub_of(s - 1);
    r.slot = 3;
    r.max_bw_kbps = 10000000;
    r.port = port;
    r.sys_port = static_cast<uint16_t>(200 + port);
    r.pp_port = port;
    uint32_t voq = 0, conn = 0;
    if (dpa_qosea_default_queue_create(&r, &voq, &conn, 0, 1) != 0) return false;
  }
  return true;
}

// The sub-interfaces' policies: ingress the class-default alone, egress a queue of its own beside it.
const char *const kBundlePolicy[2] = {"bm-in", "bm-eg"};
bool define_bundle_policies() {
  PolicyMapDef in{kBundlePolicy[0], {klass("class-default", {})}, {}};
  PolicyMapDef eg{kBundlePolicy[1],
                  {klass("c1", {action_bw_remaining({40, PLWKR_UNIT_PERCENT})}), klass("class-default", {})},
                  {}};
  return define(in) == 0 && define(eg) == 0;
}
uint64_t bundle_policy(uint32_t dir) { return reinterpret_cast<uint64_t>(policy_handle(kBundlePolicy[dir])); }

// The policy of one direction on a sub-interface with the bundle's first member, as capability add attaches it.
bool bundle_attach(uint32_t ifh, uint32_t dir) {
  uint8_t entry[QOSEA_UL_ENTRY_MIN] = {};
  const uint32_t first = member_of(0);
  const uint16_t n = 1;
  memcpy(entry + QOSEA_UL_ENTRY_MBR_COUNT, &n, sizeof n);
  const uint32_t *p = &first;
  memcpy(entry + QOSEA_UL_ENTRY_MBR_ARRAY, &p, sizeof p);
  mbr_info info{};
  uint32_t err = dpa_qosea_mbr_info_process(ifh, entry, 0, nullptr, &info, nullptr);
  if (err == 0) {
    std::vector<uint8_t> init(QOSEA_INIT_DATA_SIZE, 0);
    snprintf(reinterpret_cast<char *>(&init[QOSEA_INIT_DATA_POLICY_NAME]), 64, "%s", kBundlePolicy[dir]);
    memcpy(&init[4], &kBundle, 4);
    const uint8_t sum[16] = {1};
    qos_client_target target{};
    target.ifh = ifh;
    target.ma_caps = dir;
    err = dpa_qosea_caps_add_bndl(ifh, &info, init.data(), &target, bundle_policy(dir), bundle_policy(dir), sum,
                                  DNX_QOSEA_BUNDLE_SUB_IF, dir, 0, nullptr);
  }
  dpa_qosea_mbr_info_free(&info);
  return err == 0;
}

// The interface manager's member message for every sub-interface, handed over as its dispatcher does.
bool members_message(bool remove, const std::vector<uint32_t> &members) {
  std::vector<hostos_im_ea_entry> es(kSubs);
  for (uint32_t i = 0; i < kSubs; ++i) {
    es[i] = hostos_im_ea_entry{};
    es[i].ifh = sub_of(i);
    es[i].caps_id = 165;
    es[i].members = members.data();
    es[i].member_count = static_cast<uint16_t>(members.size());
  }
  hostos_im_ea *m = remove ? hostos_im_ea_ul_remove(es.data(), kSubs) : hostos_im_ea_ul_add(es.data(), kSubs);
  if (m == nullptr) return false;
  size_t len = 0;
  const uint8_t *bytes = hostos_im_ea_bytes(m, &len);
  std::vector<uint8_t> copy(bytes, bytes + len);
  const size_t before = hostos_im_ea_replies();
  dpa_qosea_process_ul_intf_notif(copy.data(), static_cast<uint32_t>(len));
  hostos_im_ea_free(m);
  if (hostos_im_ea_replies() != before + 1) return false;
  hostos_im_ea_reply r{};
  if (hostos_im_ea_reply_get(before, &r) != 0 || r.count != kSubs) return false;
  for (uint32_t i = 0; i < r.count; ++i) {
    uint32_t ifh = 0, mc = 0;
    int32_t st = -1;
    if (hostos_im_ea_reply_entry(before, i, &ifh, &st, nullptr, 0, &mc) != 0 || st != 0) return false;
  }
  return true;
}

void BM_BundleMembersAdd(benchmark::State &state) {
  if (!qosea_bench_fresh_agent(0, 0)) {
    state.SkipWithError("agent did not come up");
    return;
  }
  void *evm = hostos_evm_new("qosea_members_bench");
  oper_ctx.evm = evm;
  hostos_group_set_local_node(0x0001);
  bool ok = dpa_qosea_im_connect(&oper_ctx) >= 0 && dpa_qosea_distrib_init() == 0 &&
            hostos_group_join(QOSEA_VOQ_GROUP_NAME, 0x0002) > 0 && define_bundle_policies();
  hostos_im_intf b{};
  b.ifh = kBundle;
  snprintf(b.name, sizeof b.name, "Bundle-Ether1");
  b.im_type = HOSTOS_IM_TYPE_BUNDLE;
  ok = ok && hostos_im_add(&b) == 0 && hostos_im_set_bandwidth(kBundle, 10000000) == 0;
  hostos_pidb_entry pe{};
  pe.info.ifh = kBundle;
  pe.info.port_word = (0x99u << 16) | 0x20;
  ok = ok && hostos_pidb_put(&pe) == 0;
  for (uint32_t i = 0; ok && i < kSubs; ++i) {
    hostos_im_intf row{};
    row.ifh = sub_of(i);
    snprintf(row.name, sizeof row.name, "Bundle-Ether1.%u", i + 1);
    row.im_type = HOSTOS_IM_TYPE_SUBINTF;
    row.parent = kBundle;
    ok = hostos_im_add(&row) == 0;
  }
  for (uint32_t i = 0; ok && i <= kNewMembers; ++i) ok = bundle_member(member_of(i), static_cast<uint16_t>(8 + i));
  for (uint32_t i = 0; ok && i < kSubs; ++i) ok = bundle_attach(sub_of(i), 0) && bundle_attach(sub_of(i), 1);
  hostos_evm_run_until_idle(evm);
  if (!ok) {
    state.SkipWithError("bundle with sub-interface policies did not come up");
    return;
  }
  std::vector<uint32_t> members;
  for (uint32_t i = 1; i <= kNewMembers; ++i) members.push_back(member_of(i));
  bool good = true;
  lcbench::CountStoreCalls count(state, "BM_BundleMembersAdd");
  for (auto _ : state) {
    good = members_message(false, members) && good;
    state.PauseTiming();
    count.stop();
    good = members_message(true, members) && good;
    hostos_group_captured_clear();
    hostos_im_ea_replies_clear();
    count.start();
    state.ResumeTiming();
  }
  count.done();
  event_manager_destroy(evm);
  if (!good) {
    state.SkipWithError("a members message was not answered with success");
    return;
  }
  state.counters["per_member"] = benchmark::Counter(static_cast<double>(state.iterations()) * kNewMembers,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BundleMembersAdd)->Unit(benchmark::kMillisecond);
void BM_BundleMembersAddPeer(benchmark::State &state) { lcbench::hash_map_peer(state, "BM_BundleMembersAdd"); }
BENCHMARK(BM_BundleMembersAddPeer)->Unit(benchmark::kMillisecond);

void BM_BundleFind(benchmark::State &state) {
  constexpr uint32_t kBundles = 1024, kFirstBundle = 0x100000;
  if (!qosea_bench_fresh_agent(0, 0, kBundles) || dpa_qosea_shmwin_context_get()->max_bundles != kBundles) {
    state.SkipWithError("agent with 1,024 bundle slots did not come up");
    return;
  }
  for (uint32_t i = 0; i < kBundles; ++i) {
    dpa_qosea_bndl_ctx *b = nullptr;
    if (dpa_qosea_bundle_ctx_create(kFirstBundle + i, &b, nullptr) != 0) {
      state.SkipWithError("a bundle context could not be made");
      return;
    }
  }
  const uint32_t want = kFirstBundle + static_cast<uint32_t>(state.range(0));
  dpa_qosea_bndl_ctx *b = nullptr;
  for (auto _ : state) {
    benchmark::DoNotOptimize(dpa_qosea_bndl_ctx_find(want, &b, nullptr));
    benchmark::DoNotOptimize(b);
  }
  if (b == nullptr || b->bndl_ifh != want) state.SkipWithError("the find missed its bundle");
}
// The slot found: first, middle, last of the used slots.
BENCHMARK(BM_BundleFind)->ArgName("slot")->Arg(0)->Arg(511)->Arg(1023)->Unit(benchmark::kNanosecond);

// The find's peer: the same 1,024 bundle handles in a hash map, the same handle looked up.
void BM_BundleFindPeer(benchmark::State &state) {
  constexpr uint32_t kBundles = 1024, kFirstBundle = 0x100000;
  std::unordered_map<uint32_t, uint32_t> slots;
  for (uint32_t i = 0; i < kBundles; ++i) slots.emplace(kFirstBundle + i, i);
  const uint32_t want = kFirstBundle + static_cast<uint32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(slots.find(want)->second);
}
BENCHMARK(BM_BundleFindPeer)->ArgName("slot")->Arg(0)->Arg(511)->Arg(1023)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
