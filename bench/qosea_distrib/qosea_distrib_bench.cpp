// A replay of 1,000 local egress interfaces with 8 queues each: the producer's assembly of the one message
// (4 + 1,000 x 18,648 bytes, about 18.6 MB, under the bus's 32 MiB frame) to a captured endpoint, and the consumer
// applying it as another node's replay (remote TM ports made first, as the PIC handler makes them).
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "hostos/evm/evm.h"
#include "hostos/group/group.h"
#include "hostos/im/im.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/queue/queue.h"
#include "hostos/sim/group/group_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/syspro/syspro.h"
#include "portcodes/portcodes.h"
#include "qosea_class.h"
#include "qosea_ctx.h"
#include "qosea_destmap.h"
#include "qosea_distrib.h"
#include "qosea_ifqos.h"
#include "qosea_iftree.h"
#include "qosea_shm.h"

namespace {

using namespace hostos_policy;

constexpr uint32_t kIntfs = 1000;
constexpr uint16_t kNode = 0x0001;
// Handles of this card's rack 0 slot 1: node 0x0001.
constexpr uint32_t ifh_of(uint32_t i) { return 0x00010000u | (0x100 + i); }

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
      snprintf(row.name, sizeof row.name, "HundredGigE0/0/%u/%u", i / 64, i % 64);
      row.im_type = 1;
      if (hostos_im_add(&row) != 0) return;
    }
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
    if (dpa_qosea_oper_context_init() != 0 || dpa_qosea_shmwin_context_alloc(nullptr, 0) != 0) return;
    PolicyMapDef p{"pq", {}, {}};
    for (int i = 1; i <= 9; ++i) {
      ClassDef c;
      c.name = i < 9 ? "c" + std::to_string(i) : "class-default";
      c.class_default = i == 9;
      p.classes.push_back(c);
    }
    if (define(p) != 0) return;
    evm = hostos_evm_new("qosea_distrib_bench");
    oper_ctx.evm = evm;
    hostos_group_set_local_node(kNode);
    if (dpa_qosea_distrib_init() != 0) return;
    endpoint = hostos_group_join(QOSEA_VOQ_GROUP_NAME, 0x0002);
    if (endpoint <= 0) return;
    npu_ctx *ctx = nullptr;
    if (dpa_qosea_npu_context_get(0, &ctx) != 0) return;
    const uint8_t sum[16] = {1};
    dpa_qosea_accounting acct{1, 20};
    for (uint32_t i = 0; i < kIntfs; ++i) {
      if_qos *rec = nullptr;
      if (dpa_qosea_if_qos_alloc(&rec) != 0 ||
          dpa_qosea_if_qos_init(rec, 1, 1, 0, 0, ifh_of(i), 0, 1, 0, 100000000, 0, 0, 1, 0, sum, "pq", 0, 166, &acct,
                                nullptr, nullptr, nullptr, nullptr) != 0)
        return;
      for (uint32_t c = 1; c <= 8; ++c) {
        class_info *cls = nullptr;
        if (dpa_qosea_class_info_alloc(&cls, 0) != 0) return;
        cls->class_id = c;
        cls->queue_id = c - 1;
        cls->hw_qlimit = 100000;
        queue_init(&cls->child_list, 16);
        if (queue_enqueue(&rec->class_list, cls) != 0) return;
        rec->num_classes++;
      }
      if (dpa_qosea_if_qos_insert_to_db(ctx, rec) != 0 || dpa_qosea_insert_if_qos_to_list_by_npu_ctx(rec, ctx) != 0)
        return;
      dpa_qosea_voq_create_req req{};
      req.ifh = ifh_of(i);
      req.slot = 1;
      req.max_bw_kbps = 100000000;
      if (dpa_qosea_tm_remote_intf_create(&req, 0x10000 + 8 * i, 1, 0, 0) != 0) return;
      ifhs.push_back(ifh_of(i));
    }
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
    const int64_t len = hostos_group_captured_get(n - 1, &info, nullptr, 0);
    m.resize(len > 0 ? static_cast<size_t>(len) : 0);
    hostos_group_captured_get(n - 1, &info, m.data(), m.size());
    return m;
  }
};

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
    state.PauseTiming();
    bytes = r.last().size();
    hostos_group_captured_clear();
    state.ResumeTiming();
  }
  if (bytes != 4 + static_cast<size_t>(kIntfs) * sizeof(dpa_qosea_distrib_data_st)) {
    state.SkipWithError("replay message of the wrong size");
    return;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReplayAssembly)->Unit(benchmark::kMillisecond);

void BM_ReplayApply(benchmark::State &state) {
  Rig &r = rig();
  if (!r.ok) {
    state.SkipWithError("distribution rig did not come up");
    return;
  }
  dpa_qosea_distrib_producer_replicate(kIntfs, r.ifhs.data(), r.uls.data(), r.status.data(), VOQ_REPLAY, 0x0002);
  const std::vector<uint8_t> m = r.last();
  hostos_group_captured_clear();
  for (auto _ : state) benchmark::DoNotOptimize(dpa_qosea_distrib_consumer_process_msg(m.size(), m.data(), kNode));
  if (dpa_qosea_if_tree_size_get() != kIntfs) {
    state.SkipWithError("the replay was not recorded whole");
    return;
  }
  state.counters["per_entry"] = benchmark::Counter(static_cast<double>(state.iterations()) * kIntfs,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReplayApply)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
