// The fill and the clear of one interface over its attached instances: the command codes each accepts, the
// gather of one instance into the records, and the clears (collection tree, queues, policers, ECN, everything).
#include <algorithm>

#include "../remotestats/remote_support.h"
#include "hostos/pidb/pidb.h"
#include "qosea_scol.h"
#include "statsreq_support.h"

namespace statsreq {
namespace {

class Fill : public StatsReq {
 protected:
  void SetUp() override {
    StatsReq::SetUp();
    ASSERT_EQ(attach(kMain, 1, "eq"), 0u);
    ASSERT_EQ(attach(kMain, 0, "ip"), 0u);
    egress_ = rec_of(kMain, 1);
    ingress_ = rec_of(kMain, 0);
    ASSERT_NE(egress_, nullptr);
    ASSERT_NE(ingress_, nullptr);
    uint64_t v = 0;
    for (if_qos *r : {egress_, ingress_})
      for (class_info *c : classes(r)) seed(c, v += 10);
  }
  // A fill for a bag; the bag is freed, its result returned.
  static uint32_t fill(uint32_t ifh, uint32_t dir, uint32_t code, uint32_t counter_set = 1,
                       const char *name = nullptr, uint32_t ul_ifh = 0) {
    void *bag = nullptr;
    uint32_t len = 0;
    const uint32_t rc = dpa_qosea_common_fill_stats(ifh, 0, ul_ifh, dir, code, 1, &len, &bag, counter_set, name);
    if (rc == 0) { EXPECT_NE(bag, nullptr); }
    free(bag);
    return rc;
  }
  // One gather of the local instances of an interface into fresh records.
  struct gathered {
    std::vector<platform_stats_entry> e;
    gather_ctx g{};
    uint32_t rc = 0;
  };
  static gathered gather_of(uint32_t ifh, uint32_t ul_ifh, uint32_t dir, uint32_t counter_set, const char *name,
                            uint32_t use_ul = 0) {
    gathered out;
    out.e.assign(qosea_stats_class_slots(), platform_stats_entry{});
    out.g = gather_ctx{out.e.data(), use_ul, 0, 0, nullptr, counter_set, 1, nullptr};
    out.rc = dpa_qosea_stats_intf_manage(ifh, ul_ifh, dir, dpa_qosea_copy_stats_from_interface, name, &out.g);
    return out;
  }
  uint64_t kMainVoqBase() const { return egress_->voq_base; }
  // A record in the NPU's hash (and, when listed, at the end of its list) with one class of id 1 and no queue.
  static if_qos *hand_record(uint32_t ifh, uint32_t ul_ifh, uint32_t ea_type, const dpa_qosea_pol_type_info &pti,
                             bool listed = false) {
    if_qos *r = world_record(ifh, 1, 0, ea_type, &pti, ul_ifh, ifh);
    EXPECT_NE(r, nullptr);
    if (r == nullptr) return nullptr;
    r->max_hierarchy = 1;
    class_info *c = nullptr;
    EXPECT_EQ(dpa_qosea_class_info_alloc(&c, 0), 0u);
    if (c == nullptr) return nullptr;
    c->class_id = 1;
    c->queue_id = ~0u;
    snprintf(c->class_name, sizeof c->class_name, "h%x", ul_ifh != 0 ? ul_ifh : ifh);
    queue_enqueue(&r->class_list, c);
    r->num_classes = 1;
    EXPECT_EQ(dpa_qosea_if_qos_insert_to_db(world_npu(0), r), 0u);
    if (listed) { EXPECT_EQ(dpa_qosea_insert_if_qos_to_list_by_npu_ctx(r, world_npu(0)), 0u); }
    return r;
  }
  static class_info_stats *cum_of(if_qos *r) {
    class_info_stats *since = nullptr, *cum = nullptr;
    EXPECT_EQ(dpa_qosea_class_stats_blocks(classes(r).front(), &since, &cum), 0u);
    return cum;
  }
  if_qos *egress_ = nullptr;
  if_qos *ingress_ = nullptr;
};

TEST_F(Fill, CommandCodesOfTheFillAndTheClear) {
  struct row {
    uint32_t code;
    uint32_t dir;
    uint32_t fill, clear;
  } rows[] = {
      {0, 1, 0, 0},  {11, 1, 0, 0},  {1, 1, 0, 0},  {4, 1, 0, 0},  {9, 1, 0, 0},
      {2, 1, 0, kUnsupported},       {7, 1, 0, kUnsupported},      {2, 0, kUnsupported, kUnsupported},
      {7, 0, kUnsupported, kUnsupported},                          {3, 1, kUnsupported, kUnsupported},
      {3, 0, kUnsupported, kUnsupported},                          {99, 1, kUnsupported, kUnsupported},
      {0, 0, 0, 0},  {15, 0, 0, kUnsupported},
  };
  for (const row &r : rows) {
    SCOPED_TRACE("code " + std::to_string(r.code) + " dir " + std::to_string(r.dir));
    if (r.code == 15) {
      std::vector<platform_stats_entry> raw(qosea_stats_class_slots());
      uint32_t len = 0;
      EXPECT_EQ(dpa_qosea_common_fill_stats(kMain, 0, 0, r.dir, 15, 1, &len, raw.data(), 1, nullptr), r.fill);
      // The raw records are the cumulative blocks of the ingress classes, by class id.
      for (class_info *c : classes(ingress_)) {
        class_info_stats *since = nullptr, *cum = nullptr;
        ASSERT_EQ(dpa_qosea_class_stats_blocks(c, &since, &cum), 0u);
        EXPECT_EQ(raw.at(c->class_id).stats.tx_pkts, cum->tx_pkts) << c->class_name;
        EXPECT_GT(cum->tx_pkts, 1000u);
      }
    } else {
      EXPECT_EQ(fill(kMain, r.dir, r.code), r.fill);
    }
    EXPECT_EQ(dpa_qosea_common_process_clear_stats_req(kMain, r.dir, r.code, 1), r.clear);
  }
  bool member = false, unknown = false, clear_unknown = false;
  for (uint64_t t : trace_ids("qos_ea/errors")) {
    member |= t == qosea::tp::stats_err_fill_member_ingress;
    unknown |= t == qosea::tp::stats_err_fill_unknown_cmd;
    clear_unknown |= t == qosea::tp::stats_err_clear_unknown_cmd;
  }
  EXPECT_TRUE(member && unknown && clear_unknown);
}

TEST_F(Fill, TheGatherOfOneInstance) {
  struct row {
    const char *name;
    uint32_t dir, counter_set;
    const char *policy;
    uint32_t rc;
    bool copied;
  } rows[] = {
      {"egress, cumulative", 1, 1, nullptr, 0, true},
      {"egress, since the clear, the policy named", 1, 0, "eq", 0, true},
      {"egress, since the clear, another policy: nothing and no error", 1, 0, "other", 0, false},
      {"egress, cumulative, another policy: the name is not compared", 1, 1, "other", 0, true},
      {"ingress", 0, 1, nullptr, 0, true},
      {"egress of a port without a policy", 1, 1, nullptr, kNotFound, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const bool bare = strstr(r.name, "without") != nullptr;
    gathered x = gather_of(bare ? kMain2 : kMain, 0, r.dir, r.counter_set, r.policy);
    EXPECT_EQ(x.rc, r.rc);
    if_qos *rec = r.dir == 1 ? egress_ : ingress_;
    EXPECT_EQ(x.g.num_classes, r.copied ? rec->num_classes + 1 : 0u);
    EXPECT_EQ(x.g.policy_data, r.copied ? reinterpret_cast<void *>(rec->pdatahd) : nullptr);
    for (class_info *c : classes(rec)) {
      const platform_stats_entry &e = x.e.at(c->class_id);
      const uint64_t want = !r.copied ? 0 : r.counter_set == 1 ? 1000 + since_of(c)->tx_pkts : since_of(c)->tx_pkts;
      EXPECT_EQ(e.stats.tx_pkts, want) << c->class_name;
      if (!r.copied) continue;
      // The class word is the class's service rate; the VOQ is the egress instance's queue, else -1.
      EXPECT_EQ(e.class_word, c->service_rate.value) << c->class_name;
      const int32_t voq = r.dir == 1 ? static_cast<int32_t>(rec->voq_base + dpa_qosea_get_queues_offset(c->queue_id))
                                     : -1;
      EXPECT_EQ(e.voq, voq) << c->class_name;
    }
  }
}

// What the visit of a bundle's instances hands the per-instance function, in order.
struct visit {
  uint32_t ifh, ul_ifh, npu, dir, first;
  bool operator==(const visit &o) const {
    return ifh == o.ifh && ul_ifh == o.ul_ifh && npu == o.npu && dir == o.dir && first == o.first;
  }
};
std::vector<visit> g_visits;
uint32_t g_fail_on = 0;
uint32_t record_visit(uint32_t ifh, uint32_t ul_ifh, npu_ctx *ctx, uint32_t dir, const char *, gather_ctx *,
                      uint32_t first) {
  g_visits.push_back({ifh, ul_ifh, ctx != nullptr ? ctx->npu_id : 99u, dir, first});
  return ul_ifh != 0 && ul_ifh == g_fail_on ? 0x4f9b7777u : 0u;
}

TEST_F(Fill, ABundleIsVisitedAsItsRecordThenEachMemberOnEgress) {
  constexpr uint32_t kBndl = 0x6000, kM1 = 0x6101, kM2 = 0x6102;
  world_intf(kBndl, "Bundle-Ether7", HOSTOS_IM_TYPE_BUNDLE, 0);
  dpa_qosea_bndl_ctx *b = nullptr;
  ASSERT_EQ(dpa_qosea_bundle_ctx_create(kBndl, &b, nullptr), 0u);
  ASSERT_NE(b->npu, nullptr);
  b->npu_mask = 1;
  bundle_npu_ctx &n0 = b->npu[0];
  ASSERT_NE(n0.member_array, nullptr);
  n0.member_array[1].mbr_ifh = kM1;  // slot 0 empty
  n0.member_array[2].mbr_ifh = kM2;
  n0.max_mbr_idx = 3;
  struct row {
    const char *name;
    uint32_t dir, fail_on, rc;
    std::vector<visit> want;
  } rows[] = {
      {"egress", 1, 0, 0, {{kBndl, 0, 0, 1, 0}, {kBndl, kM1, 0, 1, 1}, {kBndl, kM2, 0, 1, 0}}},
      {"ingress: the bundle record only", 0, 0, 0, {{kBndl, 0, 0, 0, 0}}},
      {"a member that fails ends the visit", 1, kM1, 0x4f9b7777u, {{kBndl, 0, 0, 1, 0}, {kBndl, kM1, 0, 1, 1}}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    g_visits.clear();
    g_fail_on = r.fail_on;
    EXPECT_EQ(dpa_qosea_stats_intf_manage(kBndl, 0, r.dir, record_visit, "p", nullptr), r.rc);
    EXPECT_EQ(g_visits, r.want);
  }
  // With an underlying handle a bundle is visited on that handle's NPUs as (bundle, member) alone.
  g_visits.clear();
  g_fail_on = 0;
  EXPECT_EQ(dpa_qosea_stats_intf_manage(kBndl, kMain, 1, record_visit, nullptr, nullptr), 0u);
  EXPECT_EQ(g_visits, (std::vector<visit>{{kBndl, kMain, 0, 1, 0}}));
  EXPECT_EQ(dpa_qosea_stats_intf_manage(kBndl, 0, 1, nullptr, nullptr, nullptr), 0x4f9ba000u);
}

TEST_F(Fill, AnOutOfSyncRecordGivesNoStatistics) {
  egress_->misc_status_flags |= 0x01;
  gathered x = gather_of(kMain, 0, 1, 1, nullptr);
  EXPECT_EQ(x.rc, kOutOfSync);
  EXPECT_EQ(fill(kMain, 1, 0), kOutOfSync);
  egress_->misc_status_flags &= ~0x01u;
  EXPECT_EQ(fill(kMain, 1, 0), 0u);
}

TEST_F(Fill, AFillWithoutPolicyDataAndACemHandleAnswerAsTheyShould) {
  // Since the clear with another policy's name: nothing gathered, so no policy data.
  EXPECT_EQ(fill(kMain, 1, 0, 0, "other"), kNoPmap);
  bool traced = false;
  for (uint64_t t : trace_ids("qos_ea/errors")) traced |= t == qosea::tp::stats_err_fill_no_pmap;
  EXPECT_TRUE(traced);
  // A CEM request handle on a plain interface answers an empty bag at once.
  void *bag = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(dpa_qosea_common_fill_stats(kMain, 0x7777, 0, 1, 0, 1, &len, &bag, 1, nullptr), 0u);
  bag_fields b = decode_bag(bag, len);
  free(bag);
  EXPECT_EQ(num(b, "Classes.count"), 0u);
}

TEST_F(Fill, AClearOfTheIngressAlsoClearsTheCollectionTreeAndARemoteIngressNothing) {
  scol_data *node = nullptr;
  ASSERT_EQ(dpa_qosea_scol_interface_lookup(kMain, &world_npu(0)->scol_tree, &node), 0u);
  ASSERT_NE(node, nullptr);
  node->in_current_cum_drop = 50;
  // As a remote interface: nothing is touched.
  EXPECT_EQ(dpa_qosea_common_process_clear_stats_req(kMain, 0, 0, 0), 0u);
  EXPECT_EQ(node->in_current_cum_drop, 50u);
  for (class_info *c : classes(ingress_)) EXPECT_NE(since_of(c)->tx_pkts, 0u);
  EXPECT_EQ(dpa_qosea_common_process_clear_stats_req(kMain, 0, 0, 1), 0u);
  EXPECT_EQ(node->in_current_cum_drop, 0u);
  for (class_info *c : classes(ingress_)) EXPECT_EQ(since_of(c)->tx_pkts, 0u) << c->class_name;
  for (class_info *c : classes(egress_)) EXPECT_NE(since_of(c)->tx_pkts, 0u) << "the egress stays";
}

TEST_F(Fill, TheEgressClearClearsTheQueuesOnBothPlatformKinds) {
  ASSERT_NE(egress_->voq_base, 0u);
  EXPECT_EQ(dpa_qosea_common_process_clear_stats_req(kMain, 1, 0, 1), 0u);
  std::vector<hostos_stats_voq_clear> vc(8);
  // One clear per instance of the interface, each of its queues.
  const size_t n = hostos_stats_voq_clears(vc.data(), vc.size());
  ASSERT_GE(n, 1u);
  for (size_t i = 0; i < n; i++) EXPECT_EQ(vc[i].voq_base, egress_->voq_base) << i;
  // With the resource manager in the SDK the queues are read with clear from the statistics object instead.
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_rm_in_sdk", 1), 0);
  const int update = HOSTOS_NPUOBJ_OP(tm_table("tmportstats"), HOSTOS_NPUOBJ_UPDATE);
  EXPECT_EQ(hostos_npuobj_ctl_calls(update), 0u);
  EXPECT_EQ(dpa_qosea_common_process_clear_stats_req(kMain, 1, 0, 1), 0u);
  EXPECT_GT(hostos_npuobj_ctl_calls(update), 0u) << "read with clear through the statistics object";
  EXPECT_EQ(hostos_stats_voq_clears(vc.data(), vc.size()), n) << "and not through the statistics service";
  }

TEST_F(Fill, APolicerThatCannotBeClearedIsReportedAndTheOtherClassesAreStillCleared) {
  const std::vector<class_info *> cs = classes(ingress_);
  size_t policed = 0;
  for (class_info *c : cs) policed += c->policer_id_slot != nullptr ? 1 : 0;
  ASSERT_GE(policed, 2u);
  ASSERT_EQ(hostos_stats_ctl_fail(HOSTOS_STATS_OP_SRM_CLEAR, HOSTOS_CTL_ANY, 0x4f9b1234, 0, 1), 0);
  EXPECT_EQ(dpa_qosea_common_process_clear_stats_req(kMain, 0, 0, 1), 0x4f9b1234u);
  EXPECT_EQ(hostos_stats_ctl_calls(HOSTOS_STATS_OP_SRM_CLEAR), policed) << "every policer was tried";
  for (class_info *c : cs) EXPECT_EQ(since_of(c)->tx_pkts, 0u) << c->class_name;
  // Through the interface manager the clear reply carries the code.
  ASSERT_EQ(hostos_stats_ctl_fail(HOSTOS_STATS_OP_SRM_CLEAR, HOSTOS_CTL_ANY, 0x4f9b1234, 1, 1), 0);
  const hostos_im_dpc_cmd c = clear_cmd(kMain, 0);
  auto replies = deliver(hostos_im_ea_dpc_cmds(&c, 1));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].result, 0x4f9b1234u);
}

TEST_F(Fill, AnEcnClassClearsItsEcnCountersThroughTheEcnObjectsHandle) {
  class_info *c = classes(egress_).front();
  c->ecn = 1;
  ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_is_ecn_marking_stats_enabled", 1), 0);
  uint32_t unit = 0, port = 0;
  ASSERT_EQ(ifh_2_port_id(kMain, &unit, &port), 0);
  const dpa_ecntxstats_key k{(static_cast<uint64_t>(port) << 32) | egress_->npu_id, c->queue_id, egress_->npu_id, {}};
  const uint64_t mask = 1;
  ASSERT_EQ(hostos_npuobj_ctl_put(tm_table("ecntxstats"), &k, sizeof k, "npu_mask", 0, &mask, sizeof mask), 0);
  const uint64_t hdl = tm_handle("ecntxstats", k);
  ASSERT_NE(hdl, 0u);
  EXPECT_EQ(dpa_qosea_common_process_clear_stats_req(kMain, 1, 0, 1), 0u);
  EXPECT_EQ(hostos_stats_clears(56, egress_->npu_id, hdl), 1u);
  // Without the ECN statistics feature nothing is cleared there.
  ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_is_ecn_marking_stats_enabled", 0), 0);
  EXPECT_EQ(dpa_qosea_common_process_clear_stats_req(kMain, 1, 0, 1), 0u);
  EXPECT_EQ(hostos_stats_clears(56, egress_->npu_id, hdl), 1u);
}

TEST_F(Fill, ClearAllStopsItsLocalPartAtTheFirstFailureButClearsTheRemoteInterfaces) {
  hostos_policy::PolicyMapDef rp{"rpol", {hostos_policy::ClassDef{"r1", false, 0, 0, {}, {}}}, {}};
  ASSERT_EQ(hostos_policy::define(rp), 0);
  if_info *node = qoseatest::add_node({0x7000, 0, {{1, 1, 2}}, 0, 0, 6});
  ASSERT_NE(node, nullptr);
  qoseatest::slot_stats(node, 1).since_clear.tx_pkts = 5;
  auto state = [&] {
    std::vector<bool> cleared;
    for (if_qos *r : {egress_, ingress_})
      for (class_info *c : classes(r)) cleared.push_back(since_of(c)->tx_pkts == 0);
    return cleared;
  };
  // Every policer and queue clear fails: the first record fails, and the local part ends there.
  ASSERT_EQ(hostos_stats_ctl_fail(HOSTOS_STATS_OP_SRM_CLEAR, HOSTOS_CTL_ANY, 0x4f9b1234, 0, -1), 0);
  ASSERT_EQ(hostos_stats_ctl_fail(HOSTOS_STATS_OP_SRM_VOQ_CLEAR, kMainVoqBase(), 0x4f9b1234, 0, -1), 0);
  dpa_qosea_process_clear_stats_all();
  const std::vector<bool> after_failure = state();
  const size_t n_egress = classes(egress_).size();
  const bool egress_done = std::all_of(after_failure.begin(), after_failure.begin() + n_egress, [](bool b) { return b; });
  const bool ingress_done = std::all_of(after_failure.begin() + n_egress, after_failure.end(), [](bool b) { return b; });
  const bool egress_kept = std::none_of(after_failure.begin(), after_failure.begin() + n_egress, [](bool b) { return b; });
  const bool ingress_kept = std::none_of(after_failure.begin() + n_egress, after_failure.end(), [](bool b) { return b; });
  EXPECT_TRUE((egress_done && ingress_kept) || (ingress_done && egress_kept)) << "the record after the failing one stays";
  EXPECT_EQ(qoseatest::slot_stats(node, 1).since_clear.tx_pkts, 0u) << "the remote interfaces are cleared";
  // Disarmed (a count of 0 forgets the injections).
  ASSERT_EQ(hostos_stats_ctl_fail(HOSTOS_STATS_OP_SRM_CLEAR, HOSTOS_CTL_ANY, 1, 0, 0), 0);
  ASSERT_EQ(hostos_stats_ctl_fail(HOSTOS_STATS_OP_SRM_VOQ_CLEAR, HOSTOS_CTL_ANY, 1, 0, 0), 0);
  // Without an NPU context nothing more is cleared, the remote interfaces included.
  qoseatest::slot_stats(node, 1).since_clear.tx_pkts = 5;
  dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  npu_ctx *saved = h->npu_ctx_array;
  h->npu_ctx_array = nullptr;
  dpa_qosea_process_clear_stats_all();
  h->npu_ctx_array = saved;
  EXPECT_EQ(state(), after_failure);
  EXPECT_EQ(qoseatest::slot_stats(node, 1).since_clear.tx_pkts, 5u);
  // Then everything; a bundle member's record would be passed over (none here).
  dpa_qosea_process_clear_stats_all();
  for (bool c : state()) EXPECT_TRUE(c);
}

TEST_F(Fill, AMarkingOnlyEgressPolicyIsFoundButCopiedOnlyWithTheResourceManagerInTheSdk) {
  // The marking half of a dual-policy egress, alone on the second port.
  ASSERT_EQ(hostos_policy::define(pmap("mk", {cdef({mark(PLWKR_MARK_DSCP, 10)})})), 0);
  dpa_qosea_pol_type_info pti{};
  pti.marking = pti.dual_policy = 1;
  strcpy(pti.policy_name, "mk");
  if_qos *mk = hand_record(kMain2, 0, DNX_QOSEA_L3_MAIN_IF, pti);
  ASSERT_NE(mk, nullptr);
  mk->pdatahd = reinterpret_cast<uint64_t>(hostos_policy::policy_handle("mk"));
  ASSERT_NE(mk->pdatahd, 0u);
  class_info *c = classes(mk).front();
  seed(c, 7);
  struct row {
    const char *name;
    int rm_in_sdk;
    bool copied;
  } rows[] = {{"the resource manager outside the SDK", 0, false}, {"the resource manager in the SDK", 1, true}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(hostos_syspro_set("qosea_get_is_rm_in_sdk", r.rm_in_sdk), 0);
    gathered x = gather_of(kMain2, 0, 1, 1, nullptr);
    EXPECT_EQ(x.rc, 0u);
    // Found either way: the class count and the policy data come from it.
    EXPECT_EQ(x.g.num_classes, 2u);
    EXPECT_EQ(x.g.policy_data, reinterpret_cast<void *>(mk->pdatahd));
    EXPECT_EQ(x.g.copy_enabled, r.copied ? 1u : 0u);
    EXPECT_EQ(x.e[1].stats.tx_pkts, r.copied ? 1007u : 0u);
    EXPECT_EQ(x.e[1].stats.tx_bytes, r.copied ? 10007u : 0u);
    // Its clear follows the same rule: left alone unless the resource manager runs in the SDK.
    EXPECT_EQ(dpa_qosea_common_process_clear_stats_req(kMain2, 1, 0, 1), 0u);
    EXPECT_EQ(since_of(c)->tx_pkts, r.copied ? 0u : 7u);
  }
}

TEST_F(Fill, ABundlesEgressGatherCountsTheSharedWredCountersOnceAndKeepsTheEarliestMemberTimestamp) {
  constexpr uint32_t kBndl = 0x6000, kM1 = 0x6101, kM2 = 0x6102;
  world_intf(kBndl, "Bundle-Ether7", HOSTOS_IM_TYPE_BUNDLE, 0);
  world_intf(kM1, "HundredGigE0/0/0/1", 30, 0);
  world_intf(kM2, "HundredGigE0/0/0/2", 30, 0);
  dpa_qosea_bndl_ctx *b = nullptr;
  ASSERT_EQ(dpa_qosea_bundle_ctx_create(kBndl, &b, nullptr), 0u);
  ASSERT_NE(b->npu, nullptr);
  b->npu_mask = 1;
  ASSERT_NE(b->npu[0].member_array, nullptr);
  b->npu[0].member_array[0].mbr_ifh = kM1;
  b->npu[0].member_array[1].mbr_ifh = kM2;
  b->npu[0].max_mbr_idx = 2;
  dpa_qosea_pol_type_info q{};
  q.queueing = 1;
  if_qos *whole = hand_record(kBndl, 0, DNX_QOSEA_BUNDLE_IF, q);
  if_qos *m1 = hand_record(kBndl, kM1, DNX_QOSEA_BUNDLE_MEMBER_IF, q);
  if_qos *m2 = hand_record(kBndl, kM2, DNX_QOSEA_BUNDLE_MEMBER_IF, q);
  ASSERT_TRUE(whole != nullptr && m1 != nullptr && m2 != nullptr);
  // Every WRED word of every group of instance i holds base_i + word; the bases tell the instances apart.
  const uint64_t base[3] = {100, 2000, 30000};
  if_qos *recs[3] = {whole, m1, m2};
  for (int i = 0; i < 3; i++) {
    class_info_stats *s = cum_of(recs[i]);
    s->tx_pkts = base[i];
    for (int g = 0; g < 3; g++) {
      uint64_t *w = &s->wred[g].tx_pkts;
      for (int k = 0; k < 6; k++) w[k] = base[i] + 10 * g + k;
    }
  }
  struct row {
    const char *name;
    int ts_supported;
    uint64_t ts[3];  // the bundle record, the first member, the second
    uint64_t want_ts;
  } rows[] = {
      {"the first member is the earliest", 1, {900, 300, 400}, 300},
      {"the second member is the earliest", 1, {900, 400, 300}, 300},
      {"without timestamps the last instance's stays", 0, {900, 300, 400}, 400},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(hostos_syspro_set("qosea_get_is_timestamp_supported", r.ts_supported), 0);
    for (int i = 0; i < 3; i++) cum_of(recs[i])->queue_ts = r.ts[i];
    gathered x = gather_of(kBndl, 0, 1, 1, nullptr);
    ASSERT_EQ(x.rc, 0u);
    EXPECT_EQ(x.g.num_classes, 2u);
    const class_info_stats &e = x.e[1].stats;
    EXPECT_EQ(e.tx_pkts, base[0] + base[1] + base[2]);
    for (int g = 0; g < 3; g++) {
      const uint64_t *w = &e.wred[g].tx_pkts;
      // Words 0 to 3 from every instance; 4 and 5 from the bundle record and the first member only.
      for (int k = 0; k < 4; k++) EXPECT_EQ(w[k], base[0] + base[1] + base[2] + 3 * (10 * g + k)) << g << "." << k;
      for (int k = 4; k < 6; k++) EXPECT_EQ(w[k], base[0] + base[1] + 2 * (10 * g + k)) << g << "." << k;
    }
    // The timestamp lives in the record at the policy's deepest level.
    EXPECT_EQ(e.queue_ts, r.want_ts);
    EXPECT_EQ(x.e[1].voq, -1) << "a member's VOQ is not the bundle's";
  }
}

TEST_F(Fill, ClearAllPassesOverBundleMemberRecords) {
  // A member record of a bundle without a bundle context heads the list: cleared, it would fail and end the
  // local part before the port's records.
  constexpr uint32_t kBndl = 0x6800, kM1 = 0x6901;
  world_intf(kBndl, "Bundle-Ether9", HOSTOS_IM_TYPE_BUNDLE, 0);
  world_intf(kM1, "HundredGigE0/0/0/9", 30, 0);
  dpa_qosea_bndl_ctx *none = nullptr;
  ASSERT_NE(dpa_qosea_bndl_ctx_find(kBndl, &none, nullptr), 0u);
  EXPECT_NE(dpa_qosea_common_process_clear_stats_req(kBndl, 1, 0, 1), 0u) << "the bundle's own clear fails";
  npu_ctx *ctx = world_npu(0);
  dpa_qosea_remove_if_qos_from_list_by_npu_ctx(egress_, ctx);
  dpa_qosea_remove_if_qos_from_list_by_npu_ctx(ingress_, ctx);
  dpa_qosea_pol_type_info q{};
  q.queueing = 1;
  if_qos *member = hand_record(kBndl, kM1, DNX_QOSEA_BUNDLE_MEMBER_IF, q, true);
  ASSERT_NE(member, nullptr);
  ASSERT_EQ(dpa_qosea_insert_if_qos_to_list_by_npu_ctx(egress_, ctx), 0u);
  ASSERT_EQ(dpa_qosea_insert_if_qos_to_list_by_npu_ctx(ingress_, ctx), 0u);
  ASSERT_EQ(dpa_qosea_first_if_qos_get_by_npu_ctx(ctx), member);
  dpa_qosea_process_clear_stats_all();
  for (if_qos *r : {egress_, ingress_})
    for (class_info *c : classes(r)) EXPECT_EQ(since_of(c)->tx_pkts, 0u) << c->class_name;
}

}  // namespace
}  // namespace statsreq
