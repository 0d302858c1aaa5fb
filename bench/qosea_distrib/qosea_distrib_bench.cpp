// A replay of 1,000 local egress interfaces with 8 queues each: the producer's assembly of the one message
// (4 + 1,000 x 18,648 bytes, about 18.6 MB, under the bus's 32 MiB frame) to a captured endpoint, and the consumer
// applying it as another node's replay (remote TM ports made first, as the PIC handler makes them). Then, each on
// a fresh agent: a capability add batch of egress queueing entries end to end (every port of one NPU: its
// parent/child table holds one entry per physical port), an attach through the interface manager's delivery of 1 to
// 4,096 sub-interfaces, and the resync end over the largest profile's number of unconfirmed records.
// Peers: a memcpy of the assembled message's bytes for the assembly, and the same store calls on a hash map for
// the others (bench/support/store_peer.h).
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
#include "hostos/queue/queue.h"
#include "hostos/sim/group/group_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "hostos/syspro/syspro.h"
#include "portcodes/portcodes.h"
#include "bench/support/qosea_bench_fresh.h"
#include "qosea_caps.h"
#include "qosea_class.h"
#include "qosea_ctx.h"
#include "qosea_destmap.h"
#include "qosea_distrib.h"
#include "qosea_ifqos.h"
#include "qosea_iftree.h"
#include "qosea_im.h"
#include "qosea_init.h"
#include "qosea_shm.h"

namespace {

using namespace hostos_policy;

constexpr uint32_t kIntfs = 1000;
constexpr uint16_t kNode = 0x0001;
// Handles of this card's rack 0 slot 1: node 0x0001.
constexpr uint32_t ifh_of(uint32_t i) { return 0x00010000u | (0x100 + i); }

// Process-wide state for the two replay benchmarks. The constructor returns at the first step that
// fails and sets ok as its last act, so ok being true means that each step before it passed; users
// must test it before touching the vectors.
struct Rig {
  void *evm = nullptr;
  int endpoint = 0;
  std::vector<uint32_t> ifhs, uls, status;
  bool ok = false;
  Rig() {
    const std::string board = std::to_string(static_cast<unsigned>(VELKOR_BOARD_J2_1));
    if (hostos_platform_set("board_type", board.c_str()) != 0) return;
    for (uint32_t i = 0; i < kIntfs; ++i) {
      hostos_im_intf row{};
      row.ifh = ifh_of(i);
      // The last two name parts are the index split by 64, which keeps names unique: i = 999
      // becomes HundredGigE0/0/15/39.
      snprintf(row.name, sizeof row.name, "HundredGigE0/0/%u/%u", i / 64, i % 64);
      row.im_type = 1;
      if (hostos_im_add(&row) != 0) return;
    }
    imc_conn *conn = nullptr;
    imc_db_bind_info bind{IMC_DB_SELECTOR, &conn};
    if (imc_db_bind(&bind, IMC_DB_KIND_8, nullptr) != 0) return;
    oper_ctx.caps_chan = conn;
    dpa_qosea_board_based_info_get(&oper_ctx.board);
    dnx_qosea_lag_profile.max_trunks = 256;
    dnx_qosea_lag_profile.max_members = 64;
    if (dpa_qosea_oper_context_init() != 0 || dpa_qosea_shmwin_context_alloc(nullptr, 0) != 0) return;
    PolicyMapDef p{"pq", {}, {}};
    // Nine classes go into the policy: c1 to c8, then class-default, which alone has class_default
    // set. The records below name this policy and carry eight class entries.
    for (int i = 1; i <= 9; ++i) {
      ClassDef c;
      c.name = i < 9 ? "c" + std::to_string(i) : "class-default";
      c.class_default = i == 9;
      p.classes.push_back(c);
    }
    if (define(p) != 0) return;
    evm = hostos_evm_new("qosea_distrib_bench");
    oper_ctx.evm = evm;
    // The node id is set before the distribution layer starts. The second member, 0x0002, then
    // joins the same group and is the endpoint that the replays are addressed to and captured at.
    hostos_group_set_local_node(kNode);
    if (dpa_qosea_distrib_init() != 0) return;
    endpoint = hostos_group_join(QOSEA_VOQ_GROUP_NAME, 0x0002);
    if (endpoint <= 0) return;
    npu_ctx *ctx = nullptr;
    if (dpa_qosea_npu_context_get(0, &ctx) != 0) return;
    // Only the first byte is 1 and the other fifteen are zero. The records all share this value,
    // as they all name the same policy.
    const uint8_t sum[16] = {1};
    dpa_qosea_accounting acct{1, 20};
    for (uint32_t i = 0; i < kIntfs; ++i) {
      if_qos *rec = nullptr;
      if (dpa_qosea_if_qos_alloc(&rec) != 0 ||
          dpa_qosea_if_qos_init(rec, 1, 1, 0, 0, ifh_of(i), 0, 1, 0, 100000000, 0, 0, 1, 0, sum, "pq", 0, 166, &acct,
                                nullptr, nullptr, nullptr, nullptr) != 0)
        return;
      // Class ids start at 1 and queue ids at 0, so class 8 owns queue 7. A class is enqueued only
      // after its ids, limit and child list are set.
      for (uint32_t c = 1; c <= 8; ++c) {
        class_info *cls = nullptr;
        if (dpa_qosea_class_info_alloc(&cls, 0) != 0) return;
        cls->class_id = c;
        cls->queue_id = c - 1;
        cls->hw_qlimit = 100000;
        queue_init(&cls->child_list, 16);
        if (queue_enqueue(&rec->class_list, cls) != 0) return;
        // The count is kept by hand beside the list, so it must rise once for each class that was
        // enqueued; changing one without the other leaves the record inconsistent.
        rec->num_classes++;
      }
      // The record enters the database and the per-NPU list only when its eight classes are
      // complete, so a lookup never meets a half-built one.
      if (dpa_qosea_if_qos_insert_to_db(ctx, rec) != 0 || dpa_qosea_insert_if_qos_to_list_by_npu_ctx(rec, ctx) != 0)
        return;
      dpa_qosea_voq_create_req req{};
      req.ifh = ifh_of(i);
      req.slot = 1;
      req.max_bw_kbps = 100000000;
      // Each interface gets a block of eight consecutive queue numbers, so blocks cannot overlap:
      // i = 1 starts at 0x10008 and i = 999 at 0x11f38.
      if (dpa_qosea_tm_remote_intf_create(&req, 0x10000 + 8 * i, 1, 0, 0) != 0) return;
      ifhs.push_back(ifh_of(i));
    }
    // These two arrays run parallel to ifhs and must keep its length, because the producer is
    // given one count, kIntfs, for all three.
    uls.assign(kIntfs, 0);
    status.assign(kIntfs, 0);
    ok = true;
  }
  // The last message the endpoint captured.
  std::vector<uint8_t> last() {
    std::vector<uint8_t> m;
    const size_t n = hostos_group_captured();
    if (n == 0) return m;
    hostos_group_msg info{};
    // The first call passes no buffer and serves to learn the length; the second fills a vector of
    // that size. A length of zero or below gives an empty vector, which the callers' size checks
    // then catch.
    const int64_t len = hostos_group_captured_get(n - 1, &info, nullptr, 0);
    m.resize(len > 0 ? static_cast<size_t>(len) : 0);
    hostos_group_captured_get(n - 1, &info, m.data(), m.size());
    return m;
  }
};

// The rig is built on the first call, not at program start, and is shared by the replay
// benchmarks. It sets global agent state such as oper_ctx, which the later benchmarks replace, so
// the replay benchmarks are registered ahead of them.
Rig &rig() {
  static Rig r;
  return r;
}

void BM_ReplayAssembly(benchmark::State &state) {
  Rig &r = rig();
  if (!r.ok) {
    state.SkipWithError("distribution rig did not come up");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    dpa_qosea_distrib_producer_replicate(kIntfs, r.ifhs.data(), r.uls.data(), r.status.data(), VOQ_REPLAY, 0x0002);
    // Copying the captured message out and dropping it stay outside the timing. The capture is
    // cleared in each round so that messages of about 18.6 MB do not pile up in memory.
    state.PauseTiming();
    bytes = r.last().size();
    hostos_group_captured_clear();
    state.ResumeTiming();
  }
  // The expected size is the 4 leading bytes plus one fixed-size record per interface, 18,648,004
  // bytes in all. The test runs once, on the size seen in the last iteration.
  if (bytes != 4 + static_cast<size_t>(kIntfs) * sizeof(dpa_qosea_distrib_data_st)) {
    state.SkipWithError("replay message of the wrong size");
    return;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReplayAssembly)->Unit(benchmark::kMillisecond);

// The assembly's peer: the same number of bytes copied into a fresh buffer.
void BM_ReplayAssemblyMemcpyPeer(benchmark::State &state) {
  const size_t bytes = 4 + static_cast<size_t>(kIntfs) * sizeof(dpa_qosea_distrib_data_st);
  std::vector<uint8_t> from(bytes, 0x5a);
  for (auto _ : state) {
    // A new vector is made inside the timed loop, so the figure covers allocation and zero filling
    // as well as the copy.
    std::vector<uint8_t> to(bytes);
    memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReplayAssemblyMemcpyPeer)->Unit(benchmark::kMillisecond);

void BM_ReplayApply(benchmark::State &state) {
  Rig &r = rig();
  if (!r.ok) {
    state.SkipWithError("distribution rig did not come up");
    return;
  }
  // The message is assembled once, before the timing, and the same bytes are applied in each
  // iteration. They are copied out of the capture first, so clearing it does not affect them.
  dpa_qosea_distrib_producer_replicate(kIntfs, r.ifhs.data(), r.uls.data(), r.status.data(), VOQ_REPLAY, 0x0002);
  const std::vector<uint8_t> m = r.last();
  hostos_group_captured_clear();
  lcbench::CountStoreCalls count(state, "BM_ReplayApply");
  for (auto _ : state) benchmark::DoNotOptimize(dpa_qosea_distrib_consumer_process_msg(m.size(), m.data(), kNode));
  count.done();
  // Iterations apply the same interfaces again and again, so the tree must still hold exactly
  // 1,000 entries at the end: a lost entry or one recorded twice changes the size.
  if (dpa_qosea_if_tree_size_get() != kIntfs) {
    state.SkipWithError("the replay was not recorded whole");
    return;
  }
  // The rate of entries per second is inverted to give seconds per entry: 1,000 entries applied in
  // 2 ms show as 2 microseconds.
  state.counters["per_entry"] = benchmark::Counter(static_cast<double>(state.iterations()) * kIntfs,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReplayApply)->Unit(benchmark::kMillisecond);
void BM_ReplayApplyPeer(benchmark::State &state) { lcbench::hash_map_peer(state, "BM_ReplayApply"); }
BENCHMARK(BM_ReplayApplyPeer)->Unit(benchmark::kMillisecond);

// ---- one agent from scratch ----

constexpr uint32_t kPortFirst = 0x00010400;
// Ports are numbered upwards from kPortFirst. These handles overlap the replay rig's range, so the
// two sets are not meant to live side by side. The resync benchmarks pass 0 because they need no
// ports.
bool fresh_agent(uint32_t ports) { return qosea_bench_fresh_agent(kPortFirst, ports); }


// One batch of the interface manager, handed over as its dispatcher does (a copy it may write into).
void run_batch(const std::vector<hostos_im_ea_entry> &es, bool remove) {
  // The handler is called directly here, with no channel or event loop between. The message is
  // freed only after the handler has returned and its bytes have been copied.
  hostos_im_ea *m = remove ? hostos_im_ea_caps_remove(es.data(), static_cast<uint32_t>(es.size()))
                           : hostos_im_ea_caps_add(es.data(), static_cast<uint32_t>(es.size()));
  size_t len = 0;
  const uint8_t *bytes = hostos_im_ea_bytes(m, &len);
  std::vector<uint8_t> copy(bytes, bytes + len);
  if (remove)
    dpa_qosea_process_caps_remove(copy.data(), static_cast<uint32_t>(len));
  else
    dpa_qosea_process_caps_add(copy.data(), static_cast<uint32_t>(len));
  hostos_im_ea_free(m);
}

// Statuses of the last reply: true when every entry succeeded.
bool last_reply_ok(uint32_t count) {
  const size_t n = hostos_im_ea_replies();
  if (n == 0) return false;
  hostos_im_ea_reply r{};
  // A reply with another number of entries fails before any entry is read, so a batch that was
  // only partly answered cannot pass as a success.
  if (hostos_im_ea_reply_get(n - 1, &r) != 0 || r.count != count) return false;
  for (uint32_t i = 0; i < r.count; ++i) {
    uint32_t ifh = 0, mc = 0;
    // The status starts as a failure, so an entry that left it unwritten would not count as a
    // success.
    int32_t st = -1;
    if (hostos_im_ea_reply_entry(n - 1, i, &ifh, &st, nullptr, 0, &mc) != 0 || st != 0) return false;
  }
  return true;
}

void BM_CapsAddBatch(benchmark::State &state) {
  constexpr uint32_t kPorts = 96, kQueues = 8;
  if (!fresh_agent(kPorts)) {
    state.SkipWithError("agent did not come up");
    return;
  }
  void *evm = hostos_evm_new("qosea_caps_bench");
  oper_ctx.evm = evm;
  PolicyMapDef p{"eq", {}, {}};
  // Seven classes match traffic classes 1 to 7, q0 taking 1 and q6 taking 7, each with 10 percent
  // of the remaining bandwidth. class-default is added last and makes the eighth queue.
  for (uint8_t i = 0; i < kQueues - 1; ++i)
    p.classes.push_back(qosea_bench::klass(
        "q" + std::to_string(i), {action_bw_remaining({10, PLWKR_UNIT_PERCENT})},
        {match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS, {{uint8_t(i + 1), uint8_t(i + 1)}})}));
  p.classes.push_back(qosea_bench::klass("class-default", {}));
  hostos_group_set_local_node(kNode);
  if (define(p) != 0 || dpa_qosea_im_connect(&oper_ctx) < 0 || dpa_qosea_distrib_init() != 0 ||
      hostos_group_join(QOSEA_VOQ_GROUP_NAME, 0x0002) <= 0) {
    state.SkipWithError("agent did not join its group");
    return;
  }
  // Events raised by connecting and joining are drained here, so that they are not handled inside
  // the first timed batch.
  hostos_evm_run_until_idle(evm);
  // Both vectors get their full size at once, because each entry keeps a pointer into inits.
  // Growing inits afterwards could move its elements and leave those pointers dangling.
  std::vector<hostos_im_ea_init> inits(kPorts);
  std::vector<hostos_im_ea_entry> es(kPorts);
  for (uint32_t i = 0; i < kPorts; ++i) {
    inits[i] = hostos_im_ea_init{kPortFirst + i, 0, 0, 0, 0, 0, 1, "eq", ""};
    es[i] = hostos_im_ea_entry{};
    es[i].ifh = kPortFirst + i;
    es[i].caps_id = 166;
    es[i].init = &inits[i];
  }
  bool good = true;
  uint64_t calls = 0;
  lcbench::CountStoreCalls count(state, "BM_CapsAddBatch");
  for (auto _ : state) {
    const uint64_t before = qosea_bench_npu_calls();
    run_batch(es, false);
    state.PauseTiming();
    // The store-call counter is stopped along with the clock and started again before timing
    // resumes, so the checks and the remove below enter neither figure.
    count.stop();
    // The difference is taken before the remove runs, so it holds the NPU calls of the add alone.
    calls += qosea_bench_npu_calls() - before;
    good = good && last_reply_ok(kPorts) && oper_ctx.num_policies_out == kPorts && hostos_group_captured() > 0;
    hostos_group_captured_clear();
    // The remove brings the policy count back to zero, so the next iteration attaches to bare
    // ports again and does not measure a repeated attach.
    run_batch(es, true);
    good = good && last_reply_ok(kPorts) && oper_ctx.num_policies_out == 0;
    hostos_im_ea_replies_clear();
    count.start();
    state.ResumeTiming();
  }
  count.done();
  event_manager_destroy(evm);
  if (!good) {
    state.SkipWithError("an attach or detach of the batch failed");
    return;
  }
  state.counters["attaches"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPorts,
                                                  benchmark::Counter::kIsRate);
  // This is a plain average, not a rate: 1,920 calls over 2 iterations of 96 ports would show as
  // 10.
  state.counters["npu_calls_per_attach"] =
      static_cast<double>(calls) / (static_cast<double>(state.iterations()) * kPorts);
}
BENCHMARK(BM_CapsAddBatch)->Unit(benchmark::kMillisecond);
void BM_CapsAddBatchPeer(benchmark::State &state) { lcbench::hash_map_peer(state, "BM_CapsAddBatch"); }
BENCHMARK(BM_CapsAddBatchPeer)->Unit(benchmark::kMillisecond);

// An attach through the front door: one capability message of n sub-interfaces (64 on each of 64 ports of one NPU)
// delivered by the interface manager to the agent's channel, each taking a four-class ingress policy (a two-rate
// policer, a shared bucket defined and used, a single-rate class-default) on the policers its policer library
// makes; the remove runs outside the timing. Reported per interface and per class, with the growth over n.
constexpr uint32_t kFdPorts = 64, kFdClasses = 4;
constexpr uint32_t fd_port(uint32_t p) { return kPortFirst + p; }
// The sub-interface handles, 0x00018000 to 0x00018fff at the largest size, stay clear of the 64
// port handles that start at 0x00010400.
constexpr uint32_t fd_sub(uint32_t i) { return 0x00018000u + i; }

// Builds the four classes, whose number must agree with kFdClasses or the per-class figure is
// wrong. silver and bronze name the same bucket, "shb": silver brings the rate and burst, while
// bronze passes zeros for its own.
PolicyMapDef fd_policy() {
  auto police = [](uint32_t cir, uint32_t bc, uint32_t pir, uint32_t be, const char *bucket, uint32_t type) {
    PoliceDef p;
    p.conform_rate = {cir, PLWKR_UNIT_KBPS};
    p.conform_burst = {bc, PLWKR_UNIT_BYTES};
    // A peak rate of zero means a single-rate policer: the peak fields are then left untouched.
    // Only gold, at 2,000,000 and 4,000,000 kbps, takes this branch.
    if (pir != 0) {
      p.peak_rate = {pir, PLWKR_UNIT_KBPS};
      p.peak_burst = {be, PLWKR_UNIT_BYTES};
    }
    p.conform = {plwkr_police_action_t{PLWKR_POLICE_TRANSMIT, 0, 0, 0, 0}};
    p.exceed = {plwkr_police_action_t{PLWKR_POLICE_DROP, 0, 0, 0, 0}};
    if (bucket != nullptr) {
      p.shared_bucket = bucket;
      p.shared_bucket_type = type;
    }
    return action_police(p);
  };
  auto dscp = [](uint8_t v) { return std::vector<Match>{match_u8_ranges(15, {{v, v}})}; };
  return PolicyMapDef{"fd", {qosea_bench::klass("gold", {police(2000000, 250000, 4000000, 500000, nullptr, 0),
                                                         qosea_bench::mark_tc(1)}, dscp(46)),
                             qosea_bench::klass("silver", {police(1000000, 125000, 0, 0, "shb", 2),
                                                           qosea_bench::mark_tc(2)}, dscp(26)),
                             qosea_bench::klass("bronze", {police(0, 0, 0, 0, "shb", 1), qosea_bench::mark_tc(3)},
                                                dscp(10)),
                             qosea_bench::klass("class-default", {police(500000, 62500, 0, 0, nullptr, 0),
                                                                  qosea_bench::mark_tc(0)})},
                      {}};
}

void BM_FrontDoorAttach(benchmark::State &state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  if (!fresh_agent(kFdPorts)) {
    state.SkipWithError("agent did not come up");
    return;
  }
  void *evm = hostos_evm_new("qosea_frontdoor_bench");
  oper_ctx.evm = evm;
  hostos_group_set_local_node(kNode);
  // The limit is set to twice the number attached, 8,192 for n = 4,096, before the agent connects,
  // so that it leaves room for the whole batch.
  hostos_syspro_set("qosea_get_max_intfs_per_lc_with_ing_policies", 2 * n);
  hostos_syspro_set("qosea_get_is_mainif_subif_policy_allowed", 1);
  const uint32_t l2intf = hostos_npuobj_ctl_table_id("l2intf"), zero = 0;
  bool good = define(fd_policy()) == 0 && dpa_qosea_im_connect(&oper_ctx) >= 0 && dpa_qosea_distrib_init() == 0;
  for (uint32_t i = 0; i < n && good; ++i) {
    // The sub-interface as its Ethernet agent made it: under its port, with its interface object.
    hostos_im_intf row{};
    row.ifh = fd_sub(i);
    // The port index is split by 36 and the suffix counts rounds over the 64 ports. For i = 100
    // the port is 36, which gives HundredGigE0/0/1/0.2.
    snprintf(row.name, sizeof row.name, "HundredGigE0/0/%u/%u.%u", (i % kFdPorts) / 36, (i % kFdPorts) % 36,
             i / kFdPorts + 1);
    row.im_type = HOSTOS_IM_TYPE_SUBINTF;
    row.parent = fd_port(i % kFdPorts);
    const uint32_t sub = fd_sub(i);
    good = hostos_im_add(&row) == 0 && hostos_im_set_pic(sub, 0x10) == 0 &&
           hostos_npuobj_ctl_put(l2intf, &sub, sizeof sub, "policer_cascade_entry", 0, &zero, sizeof zero) == 0;
  }
  hostos_evm_run_until_idle(evm);
  std::vector<hostos_im_ea_init> inits(n);
  std::vector<hostos_im_ea_entry> es(n);
  for (uint32_t i = 0; i < n; ++i) {
    inits[i] = hostos_im_ea_init{fd_port(i % kFdPorts), 0, 0, 1, 4, 0, 1, "fd", ""};
    es[i] = hostos_im_ea_entry{};
    es[i].ifh = fd_sub(i);
    es[i].caps_id = 165;
    es[i].init = &inits[i];
  }
  // Unlike run_batch, this sends the message through the agent's channel. The event loop must run
  // until idle before the reply is read, since the agent's work happens there.
  auto deliver = [&](bool remove) {
    hostos_im_ea *m = remove ? hostos_im_ea_caps_remove(es.data(), n) : hostos_im_ea_caps_add(es.data(), n);
    const bool sent = hostos_im_ea_deliver(m) == 1;
    hostos_im_ea_free(m);
    hostos_evm_run_until_idle(evm);
    return sent && last_reply_ok(n);
  };
  for (auto _ : state) {
    // Once good is false the short-circuit skips further deliveries, so the remaining iterations
    // do no work and the result is reported as an error below.
    good = good && deliver(false);
    state.PauseTiming();
    // The order matters: the count is checked while all n policies are attached, then the remove
    // runs, then the count must be back at zero for the next round.
    good = good && oper_ctx.num_policies_in == n && deliver(true) && oper_ctx.num_policies_in == 0;
    hostos_im_ea_replies_clear();
    state.ResumeTiming();
  }
  event_manager_destroy(evm);
  if (!good) {
    state.SkipWithError("an attach or remove of the batch failed");
    return;
  }
  state.SetComplexityN(n);
  state.counters["per_interface"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["per_class"] = benchmark::Counter(static_cast<double>(state.iterations()) * n * kFdClasses,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// The sizes are 1, 8, 64, 512 and 4,096; the complexity fit uses the n given to SetComplexityN.
BENCHMARK(BM_FrontDoorAttach)->RangeMultiplier(8)->Range(1, 4096)->Unit(benchmark::kMillisecond)->Complexity();

void BM_ResyncEnd(benchmark::State &state) {
  if (!fresh_agent(0)) {
    state.SkipWithError("agent did not come up");
    return;
  }
  // As many unconfirmed records as the card may hold policies, spread over its NPUs, each left dirty by an
  // interrupted change: the resync end's bookkeeping and the dirty removal, no class walk.
  const uint32_t records = oper_ctx.max_intfs_with_policies, npus = oper_ctx.num_local_npus;
  // A zero NPU count must stop here, because the loop below computes i % npus.
  if (records == 0 || npus == 0) {
    state.SkipWithError("no profile limits");
    return;
  }
  bool good = true;
  for (auto _ : state) {
    state.PauseTiming();
    // The records are made anew in each iteration because the resync end consumes them. Odd
    // indexes become egress records with capability 166 and even ones ingress records with 165.
    for (uint32_t i = 0; i < records && good; ++i) {
      npu_ctx *ctx = nullptr;
      if_qos *rec = nullptr;
      const uint8_t sum[16] = {1};
      dpa_qosea_accounting acct{1, 0};
      const uint8_t npu = static_cast<uint8_t>(i % npus);
      good = dpa_qosea_npu_context_get(npu, &ctx) == 0 && dpa_qosea_if_qos_alloc(&rec) == 0 &&
             dpa_qosea_if_qos_init(rec, i & 1, i & 1, 0, 0, 0x00020000u + i, 0, 1, 0, 100000000, 0, 0, 1, npu, sum,
                                   "pq", 0, (i & 1) ? 166 : 165, &acct, nullptr, nullptr, nullptr, nullptr) == 0;
      if (!good) break;
      rec->misc_status_flags |= 0x01;
      rec->dirty = 1;
      good = dpa_qosea_if_qos_insert_to_db(ctx, rec) == 0 && dpa_qosea_insert_if_qos_to_list_by_npu_ctx(rec, ctx) == 0;
    }
    // Timing is resumed before the failure test, so that each pause has its resume even when the
    // loop is left early.
    state.ResumeTiming();
    if (!good) break;
    dpa_qosea_resync_end_handler();
    state.PauseTiming();
    // An empty list on each NPU shows that no record survived, and lets the next iteration use the
    // same handles again.
    for (uint32_t npu = 0; npu < npus; ++npu) good = good && dpa_qosea_first_if_qos_get_by_npu_id(npu) == nullptr;
    state.ResumeTiming();
  }
  if (!good) {
    state.SkipWithError("records could not be made or were left behind");
    return;
  }
  state.counters["records"] = records;
  state.counters["per_record"] = benchmark::Counter(static_cast<double>(state.iterations()) * records,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ResyncEnd)->Unit(benchmark::kMillisecond);
// The resync end's peer: the same number of records taken out of a hash map (the agent's end touches no NPU
// object: it forgets records of its own).
void BM_ResyncEndPeer(benchmark::State &state) {
  if (!fresh_agent(0)) return state.SkipWithError("agent did not come up");
  const uint32_t records = oper_ctx.max_intfs_with_policies;
  std::unordered_map<uint32_t, std::vector<uint8_t>> m;
  for (auto _ : state) {
    state.PauseTiming();
    // Each value owns a 64-byte heap block, so the timed erase pays for freeing memory per record,
    // not just for unlinking a node.
    for (uint32_t i = 0; i < records; ++i) m.emplace(0x00020000u + i, std::vector<uint8_t>(64, 1));
    state.ResumeTiming();
    for (uint32_t i = 0; i < records; ++i) m.erase(0x00020000u + i);
  }
}
BENCHMARK(BM_ResyncEndPeer)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
