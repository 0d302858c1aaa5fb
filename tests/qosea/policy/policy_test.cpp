// Policy add and remove on one record: the programming chain end to end on the stand-ins, what each kind of
// record gets from the feature manager, the failures that add reports, the remove that gives everything back, and
// the keep-or-discard decision for records found after a restart.
#include "hostos/cerr/cerr.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "policy_world.h"
#include "qosea_bndl.h"
#include "qosea_bw.h"
#include "qosea_cem.h"
#include "qosea_codes.h"
#include "qosea_types.h"
#include "qosea_program.h"
#include "qosea_shm.h"

namespace policy_test {

namespace {

using namespace policytest;

// The helpers look at the two places where add leaves a record: the interface database, searched
// by key, and the per-NPU linked list used for statistics.
class PolicyAdd : public PolicyWorld {
 protected:
  static uint64_t fm_calls(int op) { return hostos_featmgr_ctl_calls(op); }
  // Searches with the record's own key and also compares the pointer, so another record under the
  // same key does not count as found.
  static bool in_db(npu_ctx *ctx, if_qos *r) {
    if_qos *found = nullptr;
    dpa_qosea_pol_type_info pti{};
    pti.marking = r->marking;
    pti.queueing = r->queueing;
    return dpa_qosea_if_qos_search(ctx, r->ifh, r->cem_value, r->ul_ifh, r->direction, &found, &pti) == 0 &&
           found == r;
  }
  // Compares addresses only and never reads through r, so it can still be asked about a record
  // that a remove has released.
  static bool in_list(npu_ctx *ctx, const if_qos *r) {
    for (if_qos *p = dpa_qosea_first_if_qos_get_by_npu_ctx(ctx); p != nullptr; p = p->ll_next)
      if (p == r) return true;
    return false;
  }
};

TEST_F(PolicyAdd, EgressQueueingPolicyWithoutEcnStatisticsIsCompleteWithoutTheFeatureManager) {
  default_queues(kMain);
  npu_ctx *ctx = world_npu(0);
  if_qos *r = record(egress_queueing("eq", 4), kMain, 1, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(dpa_qosea_policy_add(ctx, r, 0, 0), 0u);
  // Compared as a whole, so the attached bit must be off: this kind of policy counts as complete
  // without results in the feature manager.
  EXPECT_EQ(r->hw_status_flag, QOSEA_HW_RESOURCES_PROGRAMMED | QOSEA_HW_PROGRAMMING_COMPLETE);
  EXPECT_EQ(fm_calls(HOSTOS_FEATMGR_COMPILE), 0u);
  EXPECT_EQ(fm_calls(HOSTOS_FEATMGR_ATTACH), 0u);
  EXPECT_TRUE(in_db(ctx, r));
  EXPECT_TRUE(in_list(ctx, r));
  EXPECT_EQ(r->misc_status_flags & QOSEA_MISC_IN_STATS_LL, QOSEA_MISC_IN_STATS_LL);
  // The port entry holds the VOQ base in units of eight queues; a stored 3 would be VOQ 24 in the
  // record.
  EXPECT_EQ(r->voq_base, tm_field("tmport", port_key(kMain), "voq_base") * 8);
  // The transient per-class parts are released on the way out.
  for (class_info *c : classes(r)) EXPECT_EQ(c->tmp, nullptr) << c->class_name;

  const uint32_t count = ctx->stats_ll_count;
  ASSERT_EQ(dpa_qosea_policy_remove(ctx, r, 0), 0u);
  EXPECT_EQ(ctx->stats_ll_count, count - 1);
  EXPECT_FALSE(in_list(ctx, r));
  // After removal the port is back at its default adjustment. The store returns an unsigned value,
  // so it is cast back to compare as a signed number.
  EXPECT_EQ(static_cast<int32_t>(tm_field("tmport", port_key(kMain), "voq_compensation")), kAdjust);
}

TEST_F(PolicyAdd, IngressPolicerPolicyIsAttachedWithItsResultsAndRemovedAgain) {
  default_queues(kMain);
  npu_ctx *ctx = world_npu(0);
  const PolicyMapDef def = ingress_policing("ip", 4);
  if_qos *r = record(def, kMain, 0, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(dpa_qosea_policy_add(ctx, r, 0, 0), 0u);
  // Attached, resources programmed and programming complete, all three: this is the full chain,
  // unlike the egress queueing policy above.
  EXPECT_EQ(r->hw_status_flag, 0x07u);
  ASSERT_NE(r->fm_policy_handle, 0u);
  hostos_featmgr_attachment a{};
  ASSERT_EQ(hostos_featmgr_ctl_attachment(kMain, 0, 0, 0, r->fm_policy_handle, 0, 0, &a), 0);
  EXPECT_EQ(a.entries, r->num_classes);
  EXPECT_EQ(a.max_hierarchy, r->max_hierarchy);
  // Each policed class's policer took its conform rate.
  for (class_info *c : classes(r)) {
    if ((c->mqc_action & QOSEA_AF_POLICE) == 0) continue;
    // The slot points to wherever the class's policer id is kept; the TM entry under the class's
    // traffic class has to name the same id.
    ASSERT_NE(c->policer_id_slot, nullptr);
    EXPECT_GE(*c->policer_id_slot, 500u) << c->class_name;
    EXPECT_EQ(policer_field(kMain, static_cast<uint32_t>(c->tc_val), "policer_id"), *c->policer_id_slot);
  }
  EXPECT_EQ(r->has_policer, 1u);
  // Copied now because the record must not be read once remove has taken it away.
  const uint16_t handle = r->fm_policy_handle;
  ASSERT_EQ(dpa_qosea_policy_remove(ctx, r, 0), 0u);
  EXPECT_NE(hostos_featmgr_ctl_attachment(kMain, 0, 0, 0, handle, 0, 0, &a), 0);
  EXPECT_EQ(dpa_fm_get_policymap_handle("ip", 0), 0u);  // its last user gone, the map went
  EXPECT_FALSE(in_list(ctx, r));
}

TEST_F(PolicyAdd, BundleMemberGetsNoFeatureManagerProgrammingNorParentEntry) {
  // A member's records are reached through its bundle, whose context the test makes in the bundle database.
  constexpr uint32_t kBundle = 0x7000;
  world_intf(kBundle, "Bundle-Ether1", 1, 0);
  ASSERT_EQ(hostos_im_set_pic(kBundle, 0x10), 0);
  dpa_qosea_bndl_ctx *bundle = nullptr;
  ASSERT_EQ(dpa_qosea_bundle_ctx_create(kBundle, &bundle, nullptr), 0u);
  ASSERT_NE(bundle, nullptr);
  npu_ctx *ctx = world_npu(0);
  // The record carries the bundle as its interface and the main port as the underlying member,
  // which is why both handles are looked up for a parent entry below.
  if_qos *r = record(ingress_policing("bm", 3), kBundle, 0, DNX_QOSEA_BUNDLE_MEMBER_IF, 0, kMain);
  ASSERT_NE(r, nullptr);
  // Set by hand to stand for a member cleared earlier; a successful add has to take the bit off
  // again.
  r->misc_status_flags |= QOSEA_MISC_BNDL_MBR_CLEARED;
  ASSERT_EQ(dpa_qosea_policy_add(ctx, r, 0, 0), 0u);
  // Resources and completion without the attached bit: the member's queues and policers are
  // programmed, while the feature manager is not called for it.
  EXPECT_EQ(r->hw_status_flag & 0x06u, 0x06u);
  EXPECT_EQ(r->misc_status_flags & QOSEA_MISC_BNDL_MBR_CLEARED, 0u);
  EXPECT_EQ(fm_calls(HOSTOS_FEATMGR_ATTACH), 0u);
  EXPECT_EQ(fm_calls(HOSTOS_FEATMGR_COMPILE), 0u);
  // -1 means no entry. Remove must cope with that for a bundle member and still return 0.
  EXPECT_EQ(dpa_qosea_par_child_info_entry_search(ctx, kBundle), -1);
  EXPECT_EQ(dpa_qosea_par_child_info_entry_search(ctx, kMain), -1);
  ASSERT_EQ(dpa_qosea_policy_remove(ctx, r, 0), 0u);
  EXPECT_EQ(fm_calls(HOSTOS_FEATMGR_DETACH), 0u);
}

TEST_F(PolicyAdd, ExhaustedNpuResourcesAreReportedAsThePolicyAddCode) {
  default_queues(kMain);
  npu_ctx *ctx = world_npu(0);
  if_qos *r = record(egress_queueing("ex", 3), kMain, 1, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(r, nullptr);
  // The TM port read that ends the programming answers that the NPU ran out.
  ASSERT_EQ(hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(tm_table("tmport"), HOSTOS_NPUOBJ_GET), HOSTOS_CTL_ANY,
                                   static_cast<int>(CERR_DPA_RESOURCE_UNAVAILABLE), 0, -1),
            0);
  // The NPU's own code is translated here, so the caller sees one fixed code for exhausted
  // resources whichever table ran out. Code 5 further down passes through as it is.
  EXPECT_EQ(dpa_qosea_policy_add(ctx, r, 0, 0), 0x4f9ae000u);
  // The failure comes before the record is linked, so statistics collection does not meet a
  // half-programmed record.
  EXPECT_FALSE(in_list(ctx, r));
  // The injected failure must be lifted first, or the remove would run into it when it reads the
  // port.
  ASSERT_EQ(hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(tm_table("tmport"), HOSTOS_NPUOBJ_GET), HOSTOS_CTL_ANY, 0, 0, 0), 0);
  // Add stopped before it made the parent entry, and remove reports that it found none. The caller
  // has to expect this code when it cleans up after a failed add.
  EXPECT_EQ(dpa_qosea_policy_remove(ctx, r, 0), QOSEA_NO_MBR_IF_QOS);
  // Any other failure keeps its own code.
  r = record(egress_queueing("ex", 3), kMain, 1, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(tm_table("tmport"), HOSTOS_NPUOBJ_GET), HOSTOS_CTL_ANY, 5, 0, -1),
            0);
  EXPECT_EQ(dpa_qosea_policy_add(ctx, r, 0, 0), 5u);
}

TEST_F(PolicyAdd, CemInterfaceWithItsExpOnAnotherTrafficClassFailsAfterProgrammingAndRemoveUndoes) {
  constexpr uint32_t kCem = 0x3100;
  world_intf(kCem, "CEM0_0_0_1", 1, 0);
  ASSERT_EQ(hostos_im_set_pic(kCem, 0x10), 0);
  l2port(kCem);
  // EXP 3 already carries traffic class 1 on this NPU.
  ASSERT_EQ(dpa_qosea_set_ple_exp_tc_mapping(kCem, 3, 1), 0);
  // EXP 3 with traffic class 0 collides with the mapping of EXP 3 to traffic class 1 made just
  // above.
  PolicyMapDef def = pmap("cem", {cdef({tc(0), mark(PLWKR_MARK_MPLS_EXP_TOPMOST, 3)})});
  npu_ctx *ctx = world_npu(0);
  if_qos *r = record(def, kCem, 0, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(r, nullptr);
  r->is_cem = 1;
  r->cem_value = 0x9100;
  // Taken after the other user's mapping and before the add, so the comparison at the end shows
  // that the remove undid what the add wrote and nothing else.
  const int snap = hostos_npuobj_ctl_snapshot();
  EXPECT_EQ(dpa_qosea_policy_add(ctx, r, 0, 0), QOSEA_CEM_EXP_MAPPED);
  EXPECT_EQ(r->ple_exp, 3u);
  // The bit stays on after the failure. It tells the remove that there is programming to undo.
  EXPECT_EQ(r->hw_status_flag & QOSEA_HW_RESOURCES_PROGRAMMED, QOSEA_HW_RESOURCES_PROGRAMMED);
  EXPECT_EQ(fm_calls(HOSTOS_FEATMGR_ATTACH), 0u);
  // The caller's remove de-programs; it reports the parent entry that add never reached.
  EXPECT_EQ(dpa_qosea_policy_remove(ctx, r, 0), QOSEA_NO_MBR_IF_QOS);
  EXPECT_EQ(store_diff(snap), "");
  // The other user's mapping stays.
  EXPECT_EQ(dpa_qosea_check_ple_exp_tc_mapping(kCem, 3, 1), 0);
}

TEST_F(PolicyAdd, ARecordWithoutClassesIsRemovedWithoutHardwareCallsAndLeavesTheListIntact) {
  npu_ctx *ctx = world_npu(0);
  if_qos *a = world_record(kMain, 1, 0, DNX_QOSEA_L3_MAIN_IF);
  if_qos *b = world_record(kMain2, 1, 0, DNX_QOSEA_L3_MAIN_IF);
  if_qos *c = world_record(kSub, 1, 0, DNX_QOSEA_L3_SUB_IF);
  ASSERT_TRUE(a && b && c);
  c->parent_ifh = kMain;
  // Links the three records by hand in the order database, parent entry, list, without programming
  // anything. The sub-interface keeps the main port as its parent; the other two are their own
  // parents.
  for (if_qos *r : {a, b, c}) {
    if (r != c) r->parent_ifh = r->ifh;
    ASSERT_EQ(dpa_qosea_if_qos_insert_to_db(ctx, r), 0u);
    ASSERT_EQ(dpa_qosea_par_child_info_entry_upd_add(ctx, r), 0u);
    ASSERT_EQ(dpa_qosea_insert_if_qos_to_list_by_npu_ctx(r, ctx), 0u);
  }
  // Emptied only after linking, so the record takes the path for "nothing programmed" while it
  // still sits in the middle of the list, where both neighbours must be joined up.
  b->num_classes = 0;
  const int snap = hostos_npuobj_ctl_snapshot();
  const uint64_t fm_before = fm_calls(HOSTOS_FEATMGR_DETACH) + fm_calls(HOSTOS_FEATMGR_DELETE);
  ASSERT_EQ(dpa_qosea_policy_remove(ctx, b, 0), 0u);
  EXPECT_EQ(store_diff(snap), "");
  EXPECT_EQ(fm_calls(HOSTOS_FEATMGR_DETACH) + fm_calls(HOSTOS_FEATMGR_DELETE), fm_before);
  // Unlinked although nothing was programmed: the list goes a -> c.
  EXPECT_EQ(ctx->stats_ll_count, 2u);
  EXPECT_EQ(dpa_qosea_first_if_qos_get_by_npu_ctx(ctx), a);
  EXPECT_EQ(a->ll_next, c);
  EXPECT_EQ(c->ll_prev, a);
  EXPECT_EQ(ctx->stats_ll_tail, c);
  EXPECT_EQ(dpa_qosea_npu_ctx_main_waiting(ctx), 0u);
}

TEST_F(PolicyAdd, NullArgumentsAreRefused) {
  npu_ctx *ctx = world_npu(0);
  if_qos *r = world_record(kMain, 1, 0, DNX_QOSEA_L3_MAIN_IF);
  EXPECT_EQ(dpa_qosea_policy_add(nullptr, r, 0, 0), 0x4f9ba000u);
  EXPECT_EQ(dpa_qosea_policy_add(ctx, nullptr, 0, 0), 0x4f9ba000u);
  EXPECT_EQ(dpa_qosea_policy_remove(nullptr, r, 0), 0x4f9ba000u);
  EXPECT_EQ(dpa_qosea_policy_remove(ctx, nullptr, 0), 0x4f9ba000u);
  EXPECT_EQ(dpa_qosea_dirty_if_qos_remove(ctx, nullptr), 0x4f9ba000u);
}

// ---- after a restart ----

class PolicySane : public PolicyAdd {};

TEST_F(PolicySane, EveryFoundRecordIsConfirmedAndKeptOnlyWhenCleanSameAndComplete) {
  // The rest of the 16 bytes is zero. This is the checksum the test records carry, since the clean
  // row passes with it and the row with the other one does not.
  const uint8_t same[16] = {1, 2, 3};
  const uint8_t other[16] = {9};
  // The dirty row is right in everything else, so the dirty bit alone decides. It asks for the
  // dirty treatment and not for a normal remove, although the return code is the same as for the
  // two rows below it; a caller has to look at both outputs. 0x03 lacks the completion bit 0x04.
  const struct {
    const char *name;
    uint32_t dirty, hw;
    const uint8_t *sum;
    uint32_t rc;
    int want_remove, want_dirty;
    bool handles_refreshed;
  } rows[] = {
      {"dirty", 1, 0x07, same, 0x4f9ba000, 0, 1, false},
      {"other checksum", 0, 0x07, other, 0x4f9ba000, 1, 0, false},
      {"incomplete", 0, 0x03, same, 0x4f9ba000, 1, 0, false},
      {"clean", 0, 0x07, same, 0, 0, 0, true},
  };
  for (const auto &row : rows) {
    if_qos *r = world_record(kMain, 1, 0, DNX_QOSEA_L3_MAIN_IF);
    ASSERT_NE(r, nullptr);
    r->dirty = row.dirty;
    r->hw_status_flag = row.hw;
    // Old handles from before the restart. Only a record that is kept takes over the new ones,
    // since a rejected one is about to go.
    r->pmaphd = 0x100;
    r->pdatahd = 0x200;
    r->misc_status_flags |= QOSEA_MISC_OUT_OF_SYNC;
    // Start at -1, a value the function never reports, so that an output it forgot to write is
    // noticed.
    int remove = -1, dirty = -1;
    EXPECT_EQ(dpa_qosea_if_qos_sane(r, 0x111, 0x222, row.sum, &remove, &dirty), row.rc) << row.name;
    EXPECT_EQ(remove, row.want_remove) << row.name;
    EXPECT_EQ(dirty, row.want_dirty) << row.name;
    // One of the two out-of-sync bits goes and the B bit stays, for rejected records too: being
    // found is what confirms a record, not being kept.
    EXPECT_EQ(r->misc_status_flags & QOSEA_MISC_OUT_OF_SYNC, QOSEA_MISC_OUT_OF_SYNC_B) << row.name;
    EXPECT_EQ(r->pmaphd, row.handles_refreshed ? 0x111u : 0x100u) << row.name;
    EXPECT_EQ(r->pdatahd, row.handles_refreshed ? 0x222u : 0x200u) << row.name;
    r->dirty = 0;
    ASSERT_EQ(dpa_qosea_if_qos_free(r), 0u);
  }
}

TEST_F(PolicySane, MissingInputsAreRefusedWithoutTouchingTheRecord) {
  if_qos *r = world_record(kMain, 1, 0, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(r, nullptr);
  r->misc_status_flags |= QOSEA_MISC_OUT_OF_SYNC;
  const uint8_t sum[16] = {1, 2, 3};
  int remove = 0, dirty = 0;
  EXPECT_EQ(dpa_qosea_if_qos_sane(nullptr, 1, 2, sum, &remove, &dirty), 0x4f9ba000u);
  // Zero handles count as missing, just like the null record, checksum and output pointers around
  // them.
  EXPECT_EQ(dpa_qosea_if_qos_sane(r, 0, 2, sum, &remove, &dirty), 0x4f9ba000u);
  EXPECT_EQ(dpa_qosea_if_qos_sane(r, 1, 0, sum, &remove, &dirty), 0x4f9ba000u);
  EXPECT_EQ(dpa_qosea_if_qos_sane(r, 1, 2, sum, nullptr, &dirty), 0x4f9ba000u);
  // Without somewhere to say "dirty" a dirty record would look clean to its caller.
  r->dirty = 1;
  EXPECT_EQ(dpa_qosea_if_qos_sane(r, 1, 2, sum, &remove, nullptr), 0x4f9ba000u);
  // Both bits are still set, so the refusals came before the confirmation step that would have
  // cleared one of them.
  EXPECT_EQ(r->misc_status_flags & QOSEA_MISC_OUT_OF_SYNC, QOSEA_MISC_OUT_OF_SYNC);
  r->dirty = 0;
}

TEST_F(PolicySane, ADirtyRecordIsDiscardedWithoutHardwareCalls) {
  default_queues(kMain);
  npu_ctx *ctx = world_npu(0);
  if_qos *r = record(egress_queueing("dq", 3), kMain, 1, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(dpa_qosea_policy_add(ctx, r, 0, 0), 0u);
  // The record is fully programmed and linked at this point, so a normal remove would have
  // hardware state to take back.
  const uint32_t linked = ctx->stats_ll_count;
  r->dirty = 1;  // left half-written by the process before
  const int snap = hostos_npuobj_ctl_snapshot();
  ASSERT_EQ(dpa_qosea_dirty_if_qos_remove(ctx, r), 0u);
  // What a dirty record says about its hardware cannot be relied on, so nothing is de-programmed
  // from it; it is only taken out of the software lists.
  EXPECT_EQ(store_diff(snap), "");
  EXPECT_EQ(ctx->stats_ll_count, linked - 1);
  EXPECT_FALSE(in_list(ctx, r));
}

TEST_F(PolicyAdd, ModifyOnAnEtmEgressInterfaceKeepsTheRecordAndReprogramsWithoutASecondInsert) {
  // An ETM port: a second-generation ASIC in native mode without HQoS, the port's ETM attribute set.
  ASSERT_EQ(hostos_platform_set("gen2", "1"), 0);
  ASSERT_EQ(hostos_platform_set("native_mode", "1"), 0);
  constexpr uint32_t kEtm = 0x3300;
  main_port(kEtm, "HundredGigE0/0/0/7", 15);
  const uint8_t on = 1;
  ASSERT_EQ(hostos_im_set_attr(kEtm, 131, &on, 1), 0);
  ASSERT_TRUE(dpa_qosea_is_etm_port(kEtm));
  default_queues(kEtm, 1);
  ClassDef q1 = klass("q1", {tc(1), hostos_policy::action_bw_remaining(pct(20))});
  q1.matches = {hostos_policy::match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS, {{1, 1}})};
  const PolicyMapDef def = pmap("etm", {q1, cdef()});
  npu_ctx *ctx = world_npu(0);
  if_qos *r = record(def, kEtm, 1, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->is_etm_enabled, 1u);
  ASSERT_EQ(dpa_qosea_policy_add(ctx, r, 0, 0), 0u);
  // On an ETM port an egress queueing policy is also attached to the feature manager, so all three
  // bits are set, not just the two of an ordinary egress port.
  EXPECT_EQ(r->hw_status_flag, 0x07u);
  ASSERT_TRUE(in_db(ctx, r));
  // Baselines from the first add: the list length, the port creations and the compensation must
  // come through the whole modify unchanged.
  const uint32_t linked = ctx->stats_ll_count;
  const uint64_t creates = tm_calls("tmport", HOSTOS_NPUOBJ_CREATE);
  const uint64_t comp = tm_field("tmport", port_key(kEtm), "voq_compensation");

  // The last argument 1 marks a modify: the programming is withdrawn but the record stays, ready
  // for the next add.
  ASSERT_EQ(dpa_qosea_policy_remove(ctx, r, 1), 0u);
  // Still allocated, in the database and in the list, its queues as they were.
  EXPECT_TRUE(in_db(ctx, r));
  EXPECT_TRUE(in_list(ctx, r));
  EXPECT_EQ(r->dirty, 0u);
  // With the completion bit off, a restart between the remove and the next add would find the
  // record incomplete and not keep it.
  EXPECT_EQ(r->hw_status_flag & QOSEA_HW_PROGRAMMING_COMPLETE, 0u);
  EXPECT_EQ(tm_field("tmport", port_key(kEtm), "voq_compensation"), comp);

  // The modify itself drops the old class tree before the add builds the new one.
  ASSERT_EQ(dpa_qosea_class_list_free(r), 0u);
  // The modify flag is set here as well, so the add programs the record again without putting it
  // into the database or the list a second time.
  ASSERT_EQ(dpa_qosea_policy_add(ctx, r, 0, 1), 0u);
  EXPECT_TRUE(in_db(ctx, r));
  EXPECT_EQ(ctx->stats_ll_count, linked);
  // The port entry already exists, so the second add may update it but must not create it again.
  EXPECT_EQ(tm_calls("tmport", HOSTOS_NPUOBJ_CREATE), creates);
  EXPECT_EQ(r->hw_status_flag & 0x06u, 0x06u);
  hostos_featmgr_attachment a{};
  EXPECT_EQ(hostos_featmgr_ctl_attachment(kEtm, 0, 0, 1, r->fm_policy_handle, 1, 0, &a), 0);
  // With 0 as the last argument this is a real removal, and the record now leaves the list.
  ASSERT_EQ(dpa_qosea_policy_remove(ctx, r, 0), 0u);
  EXPECT_EQ(ctx->stats_ll_count, linked - 1);
}

}  // namespace

}  // namespace policy_test
