// Per-class resources of one record: what a leaf queue, a parent class and a policed class program, the marks
// that police actions take over, the per-core policers of a bundle, and the index checks on stored class values.
#include "policy_world.h"
#include "qosea_codes.h"
#include "qosea_pcrsrc.h"
#include "qosea_rate_profile.h"
#include "qosea_rsrc.h"
#include "qosea_sched.h"

namespace pcrsrc_test {

// With C linkage this names the one platform-wide variable even though it is declared inside a
// namespace. Tests that change it rely on TearDown to restore it.
extern "C" uint8_t sys_plat_core_cnt;

namespace {

using namespace policytest;

// Type codes of a police action as stored in a class's police blocks; 0 stands for an empty
// action, which a merge leaves alone.
constexpr uint32_t kPoliceMark = 3, kPoliceTransmit = 1, kPoliceDrop = 2;

// Tests build a record with bare, hang hand-made classes on it and call the per-class functions
// directly. ctx_ gathers what those calls compute for the scheduler, so the calls of one test
// build on each other until bare clears it.
class PerClass : public PolicyWorld {
 protected:
  // The table pointers go first: they point into ids_, which belongs to the fixture, so no record
  // may still hold one when the base class tears the world down.
  void TearDown() override {
    sys_plat_core_cnt = saved_cores_;
    for (if_qos *r : tables_) r->peering_pol_table = nullptr;
    PolicyWorld::TearDown();
  }
  // A bare record of the interface (no policy walked) and its resource context.
  if_qos *bare(uint32_t ifh, uint32_t dir, uint32_t ea_type, uint64_t kbps = 100000000) {
    // Direction doubles as the queueing flag: an egress record is a queueing one, an ingress
    // record is not.
    dpa_qosea_pol_type_info pti{};
    pti.queueing = dir;
    if_qos *r = world_record(ifh, dir, 0, ea_type, &pti, 0, ifh);
    EXPECT_NE(r, nullptr);
    if (r == nullptr) return nullptr;
    r->intf_kbps = kbps;
    r->num_classes = 4;
    r->max_hierarchy = 1;
    // There is one context for the fixture, so a second call of bare in a test drops the queues
    // and scheduler values gathered for the record before.
    memset(&ctx_, 0, sizeof ctx_);
    ctx_.rec = r;
    dpa_qosea_policy_scheduler_init(&ctx_.sched, static_cast<uint32_t>(kbps));
    return r;
  }
  static class_info *leaf(uint32_t id, uint32_t actions) {
    class_info *c = nullptr;
    EXPECT_EQ(dpa_qosea_class_info_alloc(&c, 0), 0u);
    if (c == nullptr) return nullptr;
    snprintf(c->class_name, sizeof c->class_name, "c%u", id);
    c->class_id = id;
    c->class_flags = QOSEA_CF_LEAF;
    c->mqc_action = actions;
    // -1 and 0xFFFFFFFF mean "none yet". A test sets only the traffic class or queue it is about,
    // and the rest stays unassigned.
    c->tc_val = -1;
    c->queue_id = 0xFFFFFFFFu;
    c->etm_queue = 0xFFFFFFFFu;
    return c;
  }
  // The peering policer table a record owns (ids from 900).
  void peering_table(if_qos *r) {
    // Id 900 + i makes the table index readable from the result: 902 can only have come from index
    // 2. All records share this one vector, so a second call refills it under any earlier record.
    ids_.assign(r->num_classes, 0);
    for (uint32_t i = 0; i < r->num_classes; ++i) ids_[i] = 900 + i;
    r->peering_pol_table = reinterpret_cast<dpa_qosea_pol_block *>(ids_.data());
    tables_.push_back(r);
  }
  // The model is read from the NPU's global table, so the TM state is reset after the write for
  // the new value to count.
  static void peering_mode(bool on) {
    const uint32_t key = 0, v = on ? 1 : 0;
    ASSERT_EQ(hostos_npuobj_ctl_put(tm_table("global"), &key, sizeof key, "ingress_qos_model", 0, &v, sizeof v), 0);
    qosea_tm_reset_for_test();
  }
  static uint64_t policer_calls(int op) { return tm_calls("policer", op); }

  dpa_qosea_rsrc_ctx ctx_{};
  std::vector<uint32_t> ids_;
  std::vector<if_qos *> tables_;
  // Initialised when the fixture is constructed, before a test body can change the core count.
  uint8_t saved_cores_ = sys_plat_core_cnt;
};

TEST_F(PerClass, PolicedLeafWithoutQueueLimitGetsTheQueueOfItsInterfaceRateAndItsConformRate) {
  // No queue limit is configured, so the size follows interface rate and priority level. At
  // 40000000 kbps level 1 gets 15000 bytes while level 2 gets the same 20000 as a class without
  // priority; at 100000000 kbps level 1 gets 88000 instead of 100000.
  const struct {
    uint64_t kbps;
    uint32_t priority;  // 0: no priority action
    uint32_t want_bytes;
  } rows[] = {
      {40000000, 0, 20000}, {40000000, 1, 15000}, {40000000, 2, 20000}, {100000000, 0, 100000},
      {100000000, 1, 88000}, {10000000, 0, 16000},  {10000000, 1, 4000},
  };
  default_queues(kMain);
  for (const auto &row : rows) {
    if_qos *r = bare(kMain, 1, DNX_QOSEA_L3_MAIN_IF, row.kbps);
    ASSERT_NE(r, nullptr);
    class_info *c = leaf(1, QOSEA_AF_POLICE | (row.priority ? QOSEA_AF_PRIORITY : 0));
    ASSERT_NE(c, nullptr);
    c->queue_id = 3;
    c->hw_priority = row.priority;
    // A decoy: the shaper value must lose against the conform rate of 5000 that the queue gets as
    // both its minimum and maximum below.
    c->hw_max_bw = 7777;
    c->rates.conform_rate = {5000, 6};
    ASSERT_EQ(dpa_qosea_tm_cfg_leaf(r, c, &ctx_), 0u) << row.kbps << " " << row.priority;
    intf_rate_profile p{};
    ASSERT_EQ(dpa_qosea_rate_profile_get(kMain, 0, 0, kMain, 3, &p), 0u);
    EXPECT_EQ(p.max_byte, row.want_bytes) << row.kbps << " " << row.priority;
    const dpa_qosea_cosq_params &q = ctx_.sched.cosq_params[3];
    EXPECT_EQ(q.max_bw, 5000u);
    EXPECT_EQ(q.min_bw, 5000u);
    // A guaranteed minimum on one queue switches the whole scheduler record to minimum-bandwidth
    // mode; the unpoliced queue of the next test leaves it at 0.
    EXPECT_EQ(ctx_.sched.is_min_bw_mode, 1u);
    EXPECT_EQ(q.priority_level, row.priority);
    // Bit 3 belongs to queue 3. It has to be cleared as well as set, since the record's bitmap
    // says which queues are priority queues.
    EXPECT_EQ((r->cos_prio_bmap >> 3) & 1u, row.priority ? 1u : 0u);
    dpa_qosea_class_info_free(c);
  }
}

TEST_F(PerClass, UnpolicedLeafQueueTakesItsConfiguredValuesAndTheInterfaceRateWhenUnshaped) {
  default_queues(kMain);
  if_qos *r = bare(kMain, 1, DNX_QOSEA_L3_MAIN_IF, 40000000);
  ASSERT_NE(r, nullptr);
  // Queues 6 and 7 start as priority queues. Configuring queue 6 without a priority action takes
  // out 0x40 and must leave 0x80 for queue 7.
  r->cos_prio_bmap = 0xC0;
  class_info *c = leaf(2, 0);
  ASSERT_NE(c, nullptr);
  c->queue_id = 6;  // a priority queue by default: no priority action clears its bit
  c->hw_qlimit = 64000;
  c->hw_qlimit_cfg = 1;
  // All ones means unshaped, so the queue's maximum becomes the interface rate of 40000000 and not
  // this number.
  c->hw_max_bw = 0xFFFFFFFFu;
  c->hw_excess_ratio = 30;
  c->hw_shaper_burst = 1500;
  c->ll_profile = 2;
  ASSERT_EQ(dpa_qosea_tm_cfg_leaf(r, c, &ctx_), 0u);
  intf_rate_profile p{};
  ASSERT_EQ(dpa_qosea_rate_profile_get(kMain, 0, 0, kMain, 6, &p), 0u);
  EXPECT_EQ(p.max_byte, 64000u);
  const dpa_qosea_cosq_params &q = ctx_.sched.cosq_params[6];
  EXPECT_EQ(q.max_bw, 40000000u);
  EXPECT_EQ(q.min_bw, 0u);
  EXPECT_EQ(q.weight, 30);
  EXPECT_EQ(q.shaper_burst, 1500u);
  EXPECT_EQ(q.low_latency_profile, 2u);
  EXPECT_EQ(ctx_.sched.is_min_bw_mode, 0u);
  EXPECT_EQ(r->cos_prio_bmap, 0x80u);
  // A queue id outside the eight queues gets no scheduler entry and no profile.
  const int snap = hostos_npuobj_ctl_snapshot();
  // The scheduler parameters live in memory and not in the NPU store, so they need their own copy;
  // the store snapshot would miss a write past the eight queue entries.
  dpa_qosea_sched_params before = ctx_.sched;
  c->queue_id = 8;
  EXPECT_EQ(dpa_qosea_tm_cfg_leaf(r, c, &ctx_), 0u);
  EXPECT_EQ(memcmp(&before, &ctx_.sched, sizeof before), 0);
  EXPECT_EQ(store_diff(snap), "");
  dpa_qosea_class_info_free(c);
}

TEST_F(PerClass, ClassesSharingAnEtmQueueMustQueueAlike) {
  default_queues(kMain);
  if_qos *r = bare(kMain, 1, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(r, nullptr);
  // With ETM on, the class's ETM queue becomes its queue id, and the context remembers the first
  // class on each queue as the reference for later ones.
  r->is_etm_enabled = 1;
  class_info *a = leaf(1, 0), *b = leaf(2, 0), *odd = leaf(3, 0);
  ASSERT_TRUE(a && b && odd);
  a->etm_queue = b->etm_queue = 2;
  odd->etm_queue = 2;
  odd->q_word_144 = 99;  // one queueing word differs
  EXPECT_EQ(dpa_qosea_per_class_rsrc_cfg(a, &ctx_), 0u);
  EXPECT_EQ(a->queue_id, 2u);
  EXPECT_EQ(dpa_qosea_per_class_rsrc_cfg(b, &ctx_), 0u);
  // The second class matched the first and did not replace it, so later classes are still compared
  // with the first.
  EXPECT_EQ(ctx_.queue_class[2], a);
  // A hardware queue has a single set of parameters, so a class that wants different ones on the
  // same queue is refused instead of overwriting them.
  EXPECT_EQ(dpa_qosea_per_class_rsrc_cfg(odd, &ctx_), 0x4F84CC00u);
  // A queue id the table does not have is never looked up there.
  class_info *none = leaf(4, 0);
  ASSERT_NE(none, nullptr);
  none->etm_queue = 0xFFFFFFFFu;
  EXPECT_EQ(dpa_qosea_per_class_rsrc_cfg(none, &ctx_), 0u);
  for (class_info *c : {a, b, odd, none}) dpa_qosea_class_info_free(c);
}

TEST_F(PerClass, EgressParentClassShapesThePortAndRefusesAPolicer) {
  default_queues(kMain);
  if_qos *r = bare(kMain, 1, DNX_QOSEA_L3_MAIN_IF, 40000000);
  ASSERT_NE(r, nullptr);
  class_info *p = leaf(1, QOSEA_AF_SHAPE);
  ASSERT_NE(p, nullptr);
  // Without the leaf flag the class counts as a parent: its shaper goes to the port and not to a
  // queue.
  p->class_flags = 0;
  const struct {
    uint32_t max_bw;
    // Both 0 and all ones stand for "no shaper", and then the port is shaped to the interface rate
    // of 40000000.
    uint64_t want;
  } rows[] = {{2500000, 2500000}, {0, 40000000}, {0xFFFFFFFFu, 40000000}};
  for (const auto &row : rows) {
    p->hw_max_bw = row.max_bw;
    ASSERT_EQ(dpa_qosea_per_class_rsrc_cfg(p, &ctx_), 0u) << row.max_bw;
    EXPECT_EQ(tm_field("tmport", port_key(kMain), "port_shaper"), row.want) << row.max_bw;
  }
  p->mqc_action |= QOSEA_AF_POLICE;
  const int snap = hostos_npuobj_ctl_snapshot();
  EXPECT_EQ(dpa_qosea_per_class_rsrc_cfg(p, &ctx_), 0x4F9BA800u);
  // The refusal comes before any programming: the port keeps the shaper from the last row.
  EXPECT_EQ(store_diff(snap), "");
  dpa_qosea_class_info_free(p);
}

TEST_F(PerClass, PolicersInTheSdkTakeOverTheDiscardClassMark) {
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_rm_in_sdk", 1), 0);
  if_qos *r = bare(kMain, 0, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(r, nullptr);
  class_info *c = leaf(1, QOSEA_AF_POLICE | QOSEA_AF_MARK);
  ASSERT_NE(c, nullptr);
  const plwkr_mark_entry_t marks[] = {{PLWKR_MARK_DISCARD_CLASS, 0, 3, 0}};
  // The mark data lives on the test's stack and is lent to the class, which is why the pointer is
  // cleared before the class is freed.
  const plwkr_mark_data_t set{1, 0, marks};
  c->mark_action = const_cast<plwkr_mark_data_t *>(&set);
  c->police_blk[0].count = 1;
  // A plain transmit in the conform block is the action that can take over the mark; the drop in
  // the next block has no packet left to mark and must stay as it is.
  c->police_blk[0].act[0] = {kPoliceTransmit, 0, 0, 0, 0};
  c->police_blk[1].count = 1;
  c->police_blk[1].act[0] = {kPoliceDrop, 0, 0, 0, 0};
  c->meter_offset = 2;
  c->rates.conform_rate = {20000, 6};
  ASSERT_EQ(dpa_qosea_per_class_rsrc_cfg(c, &ctx_), 0u);
  const dpa_qosea_police_act &conform = c->police_blk[0].act[0];
  EXPECT_EQ(conform.type, kPoliceMark);
  EXPECT_EQ(conform.mark_type, PLWKR_MARK_DISCARD_CLASS);
  EXPECT_EQ(conform.value, 3u);
  EXPECT_EQ(c->police_blk[1].act[0].type, kPoliceDrop);
  // The class no longer marks the discard class itself.
  EXPECT_EQ(c->mark_rec.entries[6].is_set, 0u);
  // The mark moved rather than disappeared: this flag records that the policer now sets it, while
  // is_set is off so that the class does not apply it a second time.
  EXPECT_EQ(c->mark_rec.entries[6].set_by_policer, 1u);
  EXPECT_EQ(r->has_policer, 1u);
  // In this mode the policer entry is found under the class's meter offset, 2.
  EXPECT_EQ(policer_field(kMain, 2, "cir"), 20000u);
  c->mark_action = nullptr;
  dpa_qosea_class_info_free(c);
}

TEST_F(PerClass, MarksMergeIntoPoliceActionsByTheirTable) {
  // Only a transmit action is rewritten, and only when the class marks the discard class. An
  // action that already marks it keeps its own value but still counts as setting it; actions that
  // mark something else, drop or do nothing are left alone.
  const struct {
    uint32_t type, mark_type;
    bool dc_set;
    uint32_t want_type, want_mark_type, want_value, want_by_policer;
  } rows[] = {
      {kPoliceTransmit, 0, true, kPoliceMark, 6, 5, 1},
      {kPoliceTransmit, 0, false, kPoliceTransmit, 0, 0, 0},
      {kPoliceMark, 6, true, kPoliceMark, 6, 1, 1},  // the policer's own value stays
      {kPoliceMark, 1, true, kPoliceMark, 1, 1, 0},
      {kPoliceDrop, 0, true, kPoliceDrop, 0, 0, 0},
      {0, 0, true, 0, 0, 0, 0},
  };
  for (const auto &row : rows) {
    dpa_qosea_mark_rec m{};
    m.entries[6] = {row.dc_set ? 1u : 0u, 0, 5};
    // An action that marks starts with value 1 and the class's mark is 5, so the result tells
    // whose value survived.
    dpa_qosea_police_act a{row.type, row.mark_type, 0, static_cast<uint16_t>(row.mark_type ? 1 : 0), 0};
    ASSERT_EQ(dpa_qosea_merge_mark_police_actns(&a, &m), 0u);
    EXPECT_EQ(a.type, row.want_type) << row.type << "/" << row.mark_type;
    EXPECT_EQ(a.mark_type, row.want_mark_type) << row.type << "/" << row.mark_type;
    EXPECT_EQ(a.value, row.want_value) << row.type << "/" << row.mark_type;
    EXPECT_EQ(m.entries[6].set_by_policer, row.want_by_policer) << row.type << "/" << row.mark_type;
  }
  dpa_qosea_mark_rec m{};
  EXPECT_EQ(dpa_qosea_merge_mark_police_actns(nullptr, &m), 0x4F9BA000u);
}

TEST_F(PerClass, BundlePolicersSkipAnInvalidCoreOutsidePeeringAndOpenItFullyInPeering) {
  constexpr uint32_t kBundle = 0x7000;
  world_intf(kBundle, "Bundle-Ether1", 1, 0);
  sys_plat_core_cnt = 2;
  const uint32_t max_cir = syspro_qosea_get_max_cir();
  for (bool peering : {false, true}) {
    SCOPED_TRACE(peering ? "peering" : "not peering");
    peering_mode(peering);
    if_qos *r = bare(kBundle, 0, DNX_QOSEA_BUNDLE_IF);
    ASSERT_NE(r, nullptr);
    // Core 0 has bandwidth for the bundle and core 1 has none; the two modes differ in what they
    // do with core 1.
    r->ifh_core_npu.core_bw_valid[0] = 1;
    r->ifh_core_npu.core_bw_valid[1] = 0;
    class_info *c = leaf(1, QOSEA_AF_POLICE);
    ASSERT_NE(c, nullptr);
    c->tc_val = 2;
    // The table index is 4 - 1 - 1 = 2, hence id 900 + 2 from the peering table or 500 + 2 from
    // the policer group.
    c->policer_index = 1;  // index 4 - 1 - 1 = 2
    c->rates.conform_rate = {111, 6};
    c->rates_per_core[0].conform_rate = {111, 6};
    // 222 must not show up in either mode: core 1 is skipped outside peering and opened to the
    // maximum rate in it.
    c->rates_per_core[1].conform_rate = {222, 6};
    uint32_t base = 500;
    if (peering)
      peering_table(r);
    else
      ASSERT_EQ(dpa_qosea_lib_policer_group_create(kBundle, 0, 0, 0, &base, 4, 1), 0);  // as the base creation does
    // Taken after the group has been created, so that the counts below cover the per-class call
    // alone.
    const uint64_t creates = policer_calls(HOSTOS_NPUOBJ_CREATE), updates = policer_calls(HOSTOS_NPUOBJ_UPDATE);
    ASSERT_EQ(dpa_qosea_policer_resource_cfg(r, c), 0u);
    EXPECT_EQ(*c->policer_id_slot, peering ? 902u : 502u);
    if (peering) {
      // In peering mode the class creates its own policer and then updates it once for each of the
      // two cores.
      EXPECT_EQ(policer_calls(HOSTOS_NPUOBJ_CREATE), creates + 1);
      EXPECT_EQ(policer_calls(HOSTOS_NPUOBJ_UPDATE), updates + 2);
      EXPECT_EQ(policer_field(kBundle, 2, "cir"), max_cir);  // core 1, written last
      EXPECT_EQ(policer_field(kBundle, 2, "core"), 1u);
    } else {
      // The group already holds the policer, so there is nothing to create, and only the valid
      // core is written.
      EXPECT_EQ(policer_calls(HOSTOS_NPUOBJ_CREATE), creates);
      EXPECT_EQ(policer_calls(HOSTOS_NPUOBJ_UPDATE), updates + 1);
      EXPECT_EQ(policer_field(kBundle, 2, "cir"), 111u);
      EXPECT_EQ(policer_field(kBundle, 2, "core"), 0u);
    }
    dpa_qosea_class_info_free(c);
  }
}

TEST_F(PerClass, APeeringPolicerIndexOutsideItsTableIsRefusedBeforeAnyRead) {
  peering_mode(true);
  if_qos *r = bare(kMain, 0, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(r, nullptr);
  peering_table(r);
  class_info *c = leaf(1, QOSEA_AF_POLICE);
  ASSERT_NE(c, nullptr);
  const struct {
    uint32_t policer_index;
    // The index is 4 - policer_index - 1 in unsigned arithmetic. 3 gives 0 and is accepted; 4 and
    // 5 wrap to huge numbers; 0xFFFFFFF0 wraps round to 19, small but still past the four ids. The
    // last row shows that a good index works again after refusals.
    uint32_t rc;
  } rows[] = {{3, 0}, {4, 0x4F9B8200u}, {5, 0x4F9B8200u}, {0xFFFFFFF0u, 0x4F9B8200u}, {2, 0}};
  for (const auto &row : rows) {
    c->policer_index = row.policer_index;
    // A stale id put there on purpose: a refusal must also reset it to 0, so that nobody programs
    // with the id of an earlier policer.
    c->policer_id = 7;
    uint32_t index = 0;
    c->policer_id_slot = &c->policer_id;
    EXPECT_EQ(dpa_qosea_policer_id_assign(r, c, &index), row.rc) << row.policer_index;
    EXPECT_EQ(c->policer_id, row.rc == 0 ? 900 + index : 0u) << row.policer_index;
  }
  // Without a table nothing is read either.
  r->peering_pol_table = nullptr;
  c->policer_index = 2;
  uint32_t index = 0;
  EXPECT_EQ(dpa_qosea_policer_id_assign(r, c, &index), 0x4F9B8200u);
  dpa_qosea_class_info_free(c);
}

TEST_F(PerClass, UnconfigurationResetsEgressLeafQueuesAndSkipsClassesBeyondTheRecord) {
  default_queues(kMain);
  if_qos *r = bare(kMain, 1, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(r, nullptr);
  class_info *c = leaf(2, 0);
  ASSERT_NE(c, nullptr);
  c->queue_id = 4;
  c->hw_qlimit = 64000;
  c->hw_qlimit_cfg = 1;
  ASSERT_EQ(dpa_qosea_tm_cfg_leaf(r, c, &ctx_), 0u);
  intf_rate_profile set{}, dflt{};
  ASSERT_EQ(dpa_qosea_rate_profile_get(kMain, 0, 0, kMain, 4, &set), 0u);
  ASSERT_EQ(set.max_byte, 64000u);

  c->class_id = 5;  // beyond the record's four classes: a stored value not to act on
  EXPECT_EQ(dpa_qosea_per_class_rsrc_uncfg(c, &ctx_), 0u);
  // The call reports success but does nothing, so the queue of a class with a bad id is left
  // alone. With the id back at 2 the same call releases it.
  EXPECT_EQ(c->queue_id, 4u);
  c->class_id = 2;
  EXPECT_EQ(dpa_qosea_per_class_rsrc_uncfg(c, &ctx_), 0u);
  EXPECT_EQ(c->queue_id, 0xFFFFFFFFu);
  EXPECT_EQ(c->etm_queue, 0xFFFFFFFFu);
  ASSERT_EQ(dpa_qosea_rate_profile_get(kMain, 0, 0, kMain, 4, &dflt), 0u);
  EXPECT_NE(dflt.max_byte, 64000u);
  // The queue goes back to the default size for queue 4 at the record's 100000000 kbps, the rate
  // bare uses when none is given.
  EXPECT_EQ(dflt.max_byte, dpa_qosea_default_queue_size(4, 100000000));
  EXPECT_EQ(dpa_qosea_per_class_rsrc_uncfg(nullptr, &ctx_), 0x4F9B8200u);
  EXPECT_EQ(dpa_qosea_per_class_rsrc_uncfg(c, nullptr), 0x4F9B8200u);
  EXPECT_EQ(dpa_qosea_per_class_rsrc_cfg(nullptr, &ctx_), 0x4F9B8200u);
  dpa_qosea_class_info_free(c);
}

}  // namespace

}  // namespace pcrsrc_test
