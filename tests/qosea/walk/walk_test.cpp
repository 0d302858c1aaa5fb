// The policy walk on resolved policies: the class tree in the window, its release on every failure, the policer
// count per path, the priority layout rules, the restore after a restart and the policy-kind walks.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "portcodes/portcodes.h"
#include "qosea_fixture.h"
#include "qosea_mark.h"
#include "qosea_police.h"
#include "qosea_actions.h"
#include "qosea_walk.h"
#include "qosea_world.h"
#include "resolve_support.h"

namespace walk_test {

namespace {

using namespace qoseatest;
using namespace qosearesolve;
using hostos_policy::action_priority;
using hostos_policy::action_service_policy;
using hostos_policy::action_shape;

constexpr uint32_t kIntf = 0x3000;

class QoseaWalk : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    // Process-wide state, reset before the world comes up so that a test does not start with what
    // an earlier one left.
    fwdlib_imc_attr_conn = nullptr;
    ASSERT_EQ(world_up(), 0u);
    world_intf(kIntf, "HundredGigE0/0/0/1", 1, 0);
    ASSERT_EQ(hostos_im_set_pic(kIntf, 0x10), 0);
    qosea_resolve_forget_rack();
  }
  void TearDown() override {
    // The transient parts of the trees the tests kept live on the heap.
    for (if_qos *rec : walked_) dpa_qosea_tmp_free(rec);
    // Comes after the loop because the transient parts are reached through records that belong to
    // the world.
    world_down();
    QoseaTest::TearDown();
  }
  // Holds the records handed out by resolved(). Records a test takes straight from world_record
  // are not listed here.
  std::vector<if_qos *> walked_;
  // A record with the policy resolved on it, ready for the walk.
  if_qos *resolved(const PolicyMapDef &def, uint32_t dir, uint32_t *err_out = nullptr) {
    if_qos *rec = world_record(kIntf, dir, 0, 0);
    if (rec == nullptr) return nullptr;
    // Listed before the policy is resolved, so a record whose resolution fails is cleaned up as
    // well.
    walked_.push_back(rec);
    rec->ifh_core_npu = {};
    // Direction 1 is egress, the side whose classes get queues.
    rec->queueing = dir == 1;
    name_record(rec, def.name);
    const uint64_t hd = handle_of(def);
    rec->pdatahd = hd;
    // The rate is in kbps, so 100000000 is a 100 Gbps port; shares of the remaining bandwidth are
    // worked out from it. On success the record also holds num_classes, which the walk later
    // compares with the classes it finds.
    const uint32_t err = dpa_qosea_policy_resolve(rec, 100000000, hd, 1, 0, 0, 0, 0);
    // A caller that expects a refusal passes err_out and judges the code itself. Otherwise a
    // failure is recorded here, and the record is returned all the same.
    if (err_out != nullptr) *err_out = err;
    else EXPECT_EQ(err, 0u) << def.name;
    return rec;
  }
  static ClassDef tc_class(const std::string &name, uint8_t t, std::vector<ActionDef> actions) {
    ClassDef c = klass(name, std::move(actions));
    // The range runs from t to t, so the class matches exactly one traffic class. This replaces
    // whatever matches klass had set.
    c.matches = {hostos_policy::match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS, {{t, t}})};
    return c;
  }
  static class_info *nth(queue_type *q, int n) {
    // Counts from 0 and returns null past the end. Most callers use the result without a check, so
    // n has to lie within the list.
    class_info *c = static_cast<class_info *>(queue_get_next(q, nullptr));
    while (c != nullptr && n-- > 0) c = static_cast<class_info *>(queue_get_next(q, c));
    return c;
  }
};

TEST_F(QoseaWalk, BuildsTheClassTreeUnderItsParents) {
  PolicyMapDef child = pmap("child", {tc_class("c1", 7, {action_priority(1)}), cdef()});
  PolicyMapDef top = pmap("top", {cdef({action_shape(kbps(50000000), bytes(0)), action_service_policy(child)})});
  if_qos *rec = resolved(top, 1);
  ASSERT_NE(rec, nullptr);
  // One class in top and two in child. The list checked below has a count of 1 because child
  // classes hang under their parent and not in the record's own list.
  ASSERT_EQ(rec->num_classes, 3u);
  ASSERT_EQ(dpa_qosea_policy_walk(QOSEA_PWALK_OPER_ADD, rec, 0), 0u);
  EXPECT_EQ(rec->dirty, 0u);
  ASSERT_EQ(rec->class_list.count, 1u);
  class_info *p1 = nth(&rec->class_list, 0);
  EXPECT_STREQ(p1->class_name, "class-default");
  EXPECT_EQ(rec->direct_class_default, p1);
  EXPECT_EQ(p1->parent, nullptr);
  // A class with a child policy is not a leaf, even when it is class-default.
  EXPECT_EQ(p1->class_flags & QOSEA_CF_LEAF, 0u);
  ASSERT_EQ(p1->child_list.count, 2u);
  class_info *c1 = nth(&p1->child_list, 0);
  EXPECT_STREQ(c1->class_name, "c1");
  EXPECT_EQ(c1->parent, p1);
  EXPECT_EQ(c1->level, 1u);
  EXPECT_EQ(c1->class_id, 2u);
  EXPECT_NE(c1->class_flags & QOSEA_CF_LEAF, 0u);
  // A leaf holds the same number in both places, and its sibling holds a different one.
  EXPECT_EQ(c1->leaf_num[0], c1->leaf_num[1]);
  EXPECT_NE(nth(&p1->child_list, 1)->leaf_num[0], c1->leaf_num[0]);
  EXPECT_NE(rec->misc_status_flags & QOSEA_MISC_HIGH_PRI_Q, 0u);
  // The check operation builds, then frees again.
  dpa_qosea_tmp_free(rec);
  // The old tree has to go before the next walk, which refuses a record that still holds classes.
  // The transient parts are freed first, while the classes they hang on still exist.
  ASSERT_EQ(dpa_qosea_policy_mem_free(rec, &rec->class_list), 0u);
  EXPECT_EQ(dpa_qosea_policy_walk(QOSEA_PWALK_OPER_CHECK, rec, 0), 0u);
  EXPECT_EQ(rec->class_list.count, 0u);
  EXPECT_EQ(rec->num_classes, 0u);
  dpa_qosea_if_qos_free(rec);
}

TEST_F(QoseaWalk, FailuresReleaseTheTree) {
  if_qos *rec = resolved(pmap("p", {tc_class("a", 7, {action_priority(1)}), cdef()}), 1);
  ASSERT_NE(rec, nullptr);
  rec->num_classes = 3;  // differs from what the walk finds
  EXPECT_EQ(dpa_qosea_policy_walk(QOSEA_PWALK_OPER_ADD, rec, 0), QOSEA_NULL_POINTER);
  // A failed walk leaves the record as if it had never been walked: no count, no classes and no
  // pointer to a class-default that has been freed.
  EXPECT_EQ(rec->num_classes, 0u);
  EXPECT_EQ(rec->class_list.count, 0u);
  EXPECT_EQ(rec->direct_class_default, nullptr);
  // 7 is not a known operation. It gets the same code as a failed walk, whereas a null record has
  // a code of its own.
  EXPECT_EQ(dpa_qosea_policy_walk(7, rec, 0), QOSEA_NULL_POINTER);
  EXPECT_EQ(dpa_qosea_policy_walk(0, nullptr, 0), QOSEA_INVALID_INPUT);
  dpa_qosea_if_qos_free(rec);
}

TEST_F(QoseaWalk, FifthLevelIsRefused) {
  PolicyMapDef l4 = pmap("l4", {klass("d", {}), cdef()});
  PolicyMapDef l3 = pmap("l3", {klass("c", {action_service_policy(l4)}), cdef()});
  PolicyMapDef l2 = pmap("l2", {klass("b", {action_service_policy(l3)}), cdef()});
  // l1 has four levels: l1, l2, l3 and l4. l0 puts one more on top, which makes five, so the pair
  // shows the limit from both sides.
  PolicyMapDef l1 = pmap("l1", {klass("a", {action_service_policy(l2)}), cdef()});
  PolicyMapDef l0 = pmap("l0", {klass("z", {action_service_policy(l1)}), cdef()});
  // The record comes without resolution, so the depth rule seen here is the walk's own.
  if_qos *four = world_record(kIntf, 0, 0, 0);
  four->pdatahd = handle_of(l1);
  name_record(four, "l1");
  EXPECT_EQ(dpa_qosea_policy_walk(QOSEA_PWALK_OPER_CHECK, four, 0), 0u);
  if_qos *five = world_record(kIntf, 1, 0, 0);
  five->pdatahd = handle_of(l0);
  name_record(five, "l0");
  EXPECT_EQ(dpa_qosea_policy_walk(QOSEA_PWALK_OPER_CHECK, five, 0), QOSEA_NULL_POINTER);
  EXPECT_EQ(five->class_list.count, 0u);
}

dpa_qosea_pwalk_ctx profile(std::initializer_list<std::pair<uint32_t, uint32_t>> used) {
  dpa_qosea_pwalk_ctx c{};
  // The first member marks the traffic class as used and the second is its priority level, with 0
  // for a normal class. Traffic classes not listed stay unused.
  for (auto &u : used) c.tc_profile[u.first] = {1, u.second};
  return c;
}

TEST(QoseaWalkPriority, MonotonicPriorityTable) {
  struct row {
    dpa_qosea_pwalk_ctx ctx;
    uint32_t want;
  };
  // A priority class on traffic class t must have level 8 - t: 1 for 7, 2 for 6 and 3 for 5.
  // Traffic class 7 has to be present at level 1, while those below it may be normal, as in the
  // second row.
  const row rows[] = {
      {profile({{5, 3}, {6, 2}, {7, 1}}), 0},
      {profile({{6, 0}, {7, 1}}), 0},
      {profile({{6, 0}, {7, 2}}), QOSEA_WALK_NON_MONOTONIC},
      {profile({{0, 1}, {6, 0}, {7, 1}}), QOSEA_WALK_NON_MONOTONIC},  // class-default priority not normal
      {profile({{5, 0}, {6, 0}}), QOSEA_WALK_NON_MONOTONIC},          // no traffic class 7
      {profile({}), QOSEA_WALK_NON_MONOTONIC},
      {profile({{1, 0}, {3, 0}, {7, 1}}), QOSEA_WALK_NON_MONOTONIC},  // 2 missing
      {profile({{6, 3}, {7, 1}}), QOSEA_WALK_NON_MONOTONIC},          // 6 must be 2
      {profile({{6, 2}, {7, 0}}), QOSEA_WALK_NON_MONOTONIC},
  };
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    EXPECT_EQ(dpa_qosea_pwalk_verify_monotonic_priority(&rows[i].ctx), rows[i].want) << i;
  EXPECT_EQ(dpa_qosea_pwalk_verify_valid_4q_class(&rows[0].ctx), 0u);
  // The four-queue rule is about which traffic classes are used. 5, 6 and 7 pass, and 3 is refused
  // although it has no priority.
  const dpa_qosea_pwalk_ctx q3 = profile({{3, 0}});
  EXPECT_EQ(dpa_qosea_pwalk_verify_valid_4q_class(&q3), QOSEA_WALK_4Q_CLASS);
}

TEST_F(QoseaWalk, MonotonicRuleOnAWalkedPolicy) {
  // The rule applies where the platform asks for it, so it has to be switched on before the walks.
  ASSERT_EQ(hostos_syspro_set("qosea_get_only_monotonic_priority_supported", 1), 0);
  // Levels 2, 1 and 3 on traffic classes 6, 7 and 5 each equal 8 - t. The classes are listed out
  // of order to show that the position in the policy does not matter.
  PolicyMapDef good = pmap("good", {tc_class("t6", 6, {action_priority(2)}), tc_class("t7", 7, {action_priority(1)}),
                                    tc_class("t5", 5, {action_priority(3)}), cdef()});
  if_qos *rec = resolved(good, 1);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(dpa_qosea_policy_walk(QOSEA_PWALK_OPER_ADD, rec, 0), 0u);
  // The levels are swapped: 6 should have 2 and 7 should have 1. Resolution accepts this policy,
  // so the refusal comes from the walk.
  PolicyMapDef bad = pmap("bad", {tc_class("t6", 6, {action_priority(1)}), tc_class("t7", 7, {action_priority(2)}),
                                  cdef()});
  if_qos *rec2 = resolved(bad, 1);
  ASSERT_NE(rec2, nullptr);
  EXPECT_EQ(dpa_qosea_policy_walk(QOSEA_PWALK_OPER_ADD, rec2, 0), QOSEA_WALK_NON_MONOTONIC);
  EXPECT_EQ(rec2->class_list.count, 0u);
}

TEST_F(QoseaWalk, TrafficClassBeyondTheProfileIsRefused) {
  // With the monotonic rule on, the walk records each class under its traffic class. Number 8 has
  // no place in a profile that ends at 7, so the walk must stop before it writes there.
  ASSERT_EQ(hostos_syspro_set("qosea_get_only_monotonic_priority_supported", 1), 0);
  if_qos *rec = world_record(kIntf, 1, 0, 0);
  rec->queueing = 1;
  PolicyMapDef p = pmap("t8", {tc_class("t8", 8, {}), cdef()});
  rec->pdatahd = handle_of(p);
  name_record(rec, "t8");
  EXPECT_EQ(dpa_qosea_policy_walk(QOSEA_PWALK_OPER_CHECK, rec, 0), QOSEA_NULL_POINTER);
  EXPECT_EQ(rec->class_list.count, 0u);
}

TEST_F(QoseaWalk, PolicersPerPathAreBounded) {
  // The resolution refuses a third policer on a path before any walk sees it; the walk keeps its own count, so it
  // is shown by walking the three-policer policy over the resolved classes of its two-policer twin.
  PolicyMapDef inner_ok = pmap("inner_ok", {cdef()});
  PolicyMapDef mid_ok = pmap("mid_ok", {cdef({police(kbps(2000)), action_service_policy(inner_ok)})});
  PolicyMapDef top_ok = pmap("top_ok", {cdef({police(kbps(4000)), action_service_policy(mid_ok)})});
  PolicyMapDef inner = pmap("inner", {cdef({police(kbps(1000))})});
  PolicyMapDef mid = pmap("mid", {cdef({police(kbps(2000)), action_service_policy(inner)})});
  PolicyMapDef top = pmap("top3", {cdef({police(kbps(4000)), action_service_policy(mid)})});
  uint32_t err = 0;
  if_qos *refused = resolved(top, 0, &err);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(err, QOSEA_RES_POLICER_COUNT);
  if_qos *rec = resolved(top_ok, 0);
  ASSERT_NE(rec, nullptr);
  // The three-policer policy also has three classes, so the later failure cannot come from the
  // comparison of class counts.
  ASSERT_EQ(rec->num_classes, 3u);
  // Only the handle changes. The record keeps the classes resolved for top_ok while the walk reads
  // the actions of top.
  rec->pdatahd = handle_of(top);
  EXPECT_EQ(dpa_qosea_policy_walk(QOSEA_PWALK_OPER_ADD, rec, 0), QOSEA_NULL_POINTER);
  EXPECT_EQ(rec->class_list.count, 0u);
  EXPECT_EQ(rec->num_classes, 0u);
  // Policers in a parent and an ordinary child class each count from 0.
  PolicyMapDef child = pmap("child2", {klass("c", {police(kbps(1000)), tc(1)}), cdef()});
  PolicyMapDef two = pmap("two", {cdef({police(kbps(4000)), action_service_policy(child)})});
  if_qos *ok = resolved(two, 0);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(dpa_qosea_policy_walk(QOSEA_PWALK_OPER_ADD, ok, 0), 0u);
  EXPECT_EQ(ok->class_list.count, 1u);
  // The two-policer path walks too.
  if_qos *ok2 = resolved(top_ok, 0);
  ASSERT_NE(ok2, nullptr);
  EXPECT_EQ(dpa_qosea_policy_walk(QOSEA_PWALK_OPER_ADD, ok2, 0), 0u);
}

TEST_F(QoseaWalk, RestoreRelinksActionsAndClearsTheBit) {
  // One mark action with two entries, so a single mark_action pointer leads to both.
  const ActionDef marks = hostos_policy::action_mark(
      {plwkr_mark_entry_t{PLWKR_MARK_DSCP, 0, 3, 0}, plwkr_mark_entry_t{PLWKR_MARK_TRAFFIC_CLASS, 0, 1, 0}});
  PolicyMapDef p = pmap("rp", {klass("a", {police(kbps(4000)), marks}), cdef()});
  if_qos *rec = resolved(p, 0);
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(dpa_qosea_policy_walk(QOSEA_PWALK_OPER_ADD, rec, 0), 0u);
  class_info *a = nth(&rec->class_list, 0);
  ASSERT_EQ(a->mqc_action & (QOSEA_AF_MARK | QOSEA_AF_POLICE), QOSEA_AF_MARK | QOSEA_AF_POLICE);
  // What a new process finds: the policy downloaded again under new handles, the stored pointers stale.
  PolicyMapDef again = p;
  // The copy is downloaded again and gets a handle of its own, so the restore has to find the
  // actions through the new handle.
  rec->pdatahd = handle_of(again);
  // An address that cannot be read: the restore must replace both pointers without following them.
  // For the same reason the checks below rule out 0x1 before they look at an entry.
  a->mark_action = a->police_action = reinterpret_cast<void *>(0x1);
  // This bit is what asks for a restore. It is cleared once every action has been found again.
  rec->misc_status_flags |= QOSEA_MISC_OUT_OF_SYNC_B;
  ASSERT_EQ(dpa_qosea_policy_pi_cfg_restore(rec), 0u);
  const auto *md = static_cast<const plwkr_mark_data_t *>(a->mark_action);
  const auto *pd = static_cast<const plwkr_police_data_t *>(a->police_action);
  ASSERT_NE(md, reinterpret_cast<void *>(0x1));
  ASSERT_NE(pd, reinterpret_cast<void *>(0x1));
  EXPECT_EQ(md->entries[0].type, PLWKR_MARK_DSCP);
  EXPECT_EQ(md->entries[0].value, 3u);
  EXPECT_EQ(pd->conform_rate.value, 4000u);
  EXPECT_EQ(rec->misc_status_flags & QOSEA_MISC_OUT_OF_SYNC_B, 0u);
  // A class that claims a police action the policy no longer has.
  nth(&rec->class_list, 1)->mqc_action |= QOSEA_AF_POLICE;
  // The successful restore cleared the bit, so it is set again for the second run.
  rec->misc_status_flags |= QOSEA_MISC_OUT_OF_SYNC_B;
  EXPECT_EQ(dpa_qosea_policy_pi_cfg_restore(rec), QOSEA_WALK_RESTORE_MISMATCH);
  // After a mismatch the bit stays set, so the record still counts as out of sync.
  EXPECT_NE(rec->misc_status_flags & QOSEA_MISC_OUT_OF_SYNC_B, 0u);
  // No classes: nothing to do, the bit stays.
  if_qos *empty = world_record(kIntf, 1, 0, 0);
  empty->misc_status_flags |= QOSEA_MISC_OUT_OF_SYNC_B;
  EXPECT_EQ(dpa_qosea_policy_pi_cfg_restore(empty), 0u);
  EXPECT_NE(empty->misc_status_flags & QOSEA_MISC_OUT_OF_SYNC_B, 0u);
  EXPECT_EQ(dpa_qosea_policy_pi_cfg_restore(nullptr), QOSEA_NULL_POINTER);
}

// A class with three mark actions keeps all three: their marks reach the leaf's mark record, also after the stored
// pointers were restored in a new process.
TEST_F(QoseaWalk, EveryMarkActionOfAClassIsKept) {
  // Three separate mark actions, unlike one action with several entries. The first goes to
  // mark_action and the other two to extra_marks[0] and extra_marks[1].
  PolicyMapDef p = pmap("mm", {klass("a", {tc(1), mark(PLWKR_MARK_DSCP, 10), mark(PLWKR_MARK_COS, 3)}), cdef({tc(0)})});
  if_qos *rec = resolved(p, 0);
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(dpa_qosea_policy_walk(QOSEA_PWALK_OPER_ADD, rec, 0), 0u);
  class_info *a = nth(&rec->class_list, 0);
  // Runs the mark processing anew and lists the set entries as pairs of platform entry and value,
  // in rising entry order. A failure gives an empty list, which cannot equal the expected one.
  auto marks_of = [](class_info *c) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    if (dpa_qosea_mark_action_process(c) != 0) return out;
    for (uint32_t t = 0; t < QOSEA_PD_MARK_TYPES; ++t)
      if (c->mark_rec.entries[t].is_set) out.emplace_back(t, c->mark_rec.entries[t].value);
    return out;
  };
  // Sorted by platform entry and not by the order of the actions: traffic class comes first in the
  // policy but last here.
  const std::vector<std::pair<uint32_t, uint32_t>> want = {
      {QOSEA_PD_MARK_DSCP, 10}, {7, 3}, {QOSEA_PD_MARK_TRAFFIC_CLASS, 1}};  // 7: the platform's COS entry
  EXPECT_EQ(marks_of(a), want);
  rec->pdatahd = handle_of(p);
  // The three stored pointers go stale together, so a restore that repaired mark_action alone
  // would fail in the second call of marks_of.
  a->mark_action = a->extra_marks[0] = a->extra_marks[1] = reinterpret_cast<void *>(0x1);
  rec->misc_status_flags |= QOSEA_MISC_OUT_OF_SYNC_B;
  ASSERT_EQ(dpa_qosea_policy_pi_cfg_restore(rec), 0u);
  EXPECT_EQ(marks_of(a), want);
}

TEST_F(QoseaWalk, PolicyKindAndQosGroupWalks) {
  struct row {
    const char *name;
    std::vector<ClassDef> classes;
    uint32_t marking, queueing, err;
  };
  // A class whose match does not go together with queueing. In dcq a shaper in another class is
  // enough to have the whole policy refused; in dcm, with nothing but marks, it passes.
  ClassDef dc = klass("dc", {mark(PLWKR_MARK_DSCP, 1)});
  dc.matches = {hostos_policy::match_bytes(41, {1})};
  // A QoS group mark makes a policy a queueing one and not a marking one, and the policer beside
  // it adds no kind: qg gives 0 and 1. A DSCP mark counts as marking, a shaper as queueing.
  const row rows[] = {
      {"mk", {klass("a", {mark(PLWKR_MARK_DSCP, 1)}), cdef()}, 1, 0, 0},
      {"qg", {klass("a", {mark(PLWKR_MARK_QOS_GROUP, 1), police(kbps(1000))}), cdef()}, 0, 1, 0},
      {"sh", {klass("a", {action_shape(kbps(1000), bytes(0))}), cdef()}, 0, 1, 0},
      {"dcq", {klass("b", {action_shape(kbps(1000), bytes(0))}), dc, cdef()}, 1, 1, QOSEA_WALK_DC_MATCH_QUEUING},
      {"dcm", {dc, cdef({mark(PLWKR_MARK_DSCP, 2)})}, 1, 0, 0},
  };
  for (const row &r : rows) {
    // Works from the policy handle alone; no interface record is needed.
    const uint64_t hd = handle_of(pmap(r.name, r.classes));
    dpa_qosea_pol_type_info pti{};
    EXPECT_EQ(dpa_qosea_walk_get_policy_type(hd, nullptr, &pti, 0), r.err) << r.name;
    // On an error the kind is not looked at, so the 1, 1 in the dcq row is never compared.
    if (r.err != 0) continue;
    EXPECT_EQ(pti.marking, r.marking) << r.name;
    EXPECT_EQ(pti.queueing, r.queueing) << r.name;
  }
  // The answer comes back through the flag, while the return value is 0 whether or not a group is
  // marked. The flag is set back to 0 before the second policy so that the earlier 1 cannot carry
  // over.
  int flag = 0;
  EXPECT_EQ(dpa_qosea_walk_get_is_gos_group_set(handle_of(pmap("qg2", {klass("a", {mark(PLWKR_MARK_QOS_GROUP, 2)}),
                                                                        cdef()})),
                                                nullptr, &flag, nullptr),
            0);
  EXPECT_EQ(flag, 1);
  flag = 0;
  EXPECT_EQ(dpa_qosea_walk_get_is_gos_group_set(handle_of(pmap("ng", {klass("a", {mark(PLWKR_MARK_DSCP, 2)}), cdef()})),
                                                nullptr, &flag, nullptr),
            0);
  EXPECT_EQ(flag, 0);
}

TEST_F(QoseaWalk, FourQueueModeAndEightPriorityMode) {
  // The traffic-class profile is kept where the monotonic rule is in force; the four-queue rule reads it, and its
  // refusal replaces the monotonic one.
  ASSERT_EQ(hostos_syspro_set("qosea_get_only_monotonic_priority_supported", 1), 0);
  ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_qosea_get_queues_per_intf", 4), 0);
  // The four-queue rule matters where the platform could offer more than four queues, so this has
  // to hold for the refusal below.
  ASSERT_GT(syspro_qosea_get_max_queues_per_policy(), 4u);
  // Traffic class 3 at level 1 breaks both rules, since 7 is missing and 8 - 3 is 5. The code
  // returned is the four-queue one.
  if_qos *rec = resolved(pmap("q4", {tc_class("t3", 3, {action_priority(1)}), cdef()}), 1);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(dpa_qosea_policy_walk(QOSEA_PWALK_OPER_ADD, rec, 0), QOSEA_WALK_4Q_CLASS);
  EXPECT_EQ(rec->class_list.count, 0u);
  if_qos *ok = resolved(pmap("q4ok", {tc_class("t6", 6, {action_priority(2)}), tc_class("t7", 7, {action_priority(1)}),
                                      cdef()}),
                        1);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(dpa_qosea_policy_walk(QOSEA_PWALK_OPER_ADD, ok, 0), 0u);
  // Eight queues again and the monotonic rule off, so the next refusal can only come from 8P mode.
  ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_qosea_get_queues_per_intf", 8), 0);
  ASSERT_EQ(hostos_syspro_set("qosea_get_only_monotonic_priority_supported", 0), 0);
  // 8P mode: a priority level other than 8 - t marks the record non-monotonic and the walk fails.
  ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_qosea_is_8p_mode", 1), 0);
  // Traffic class 6 needs level 8 - 6 = 2 and has 1.
  if_qos *p8 = resolved(pmap("p8", {tc_class("t6", 6, {action_priority(1)}), cdef()}), 1);
  ASSERT_NE(p8, nullptr);
  EXPECT_EQ(dpa_qosea_policy_walk(QOSEA_PWALK_OPER_ADD, p8, 0), QOSEA_WALK_NON_MONOTONIC);
  EXPECT_EQ(p8->non_monotonic_prio, 1u);
  // Unlike the monotonic rule, 8P mode does not ask for a class on traffic class 7: traffic class
  // 6 at level 2 is enough.
  if_qos *p8ok = resolved(pmap("p8ok", {tc_class("t6", 6, {action_priority(2)}), cdef()}), 1);
  ASSERT_NE(p8ok, nullptr);
  EXPECT_EQ(dpa_qosea_policy_walk(QOSEA_PWALK_OPER_ADD, p8ok, 0), 0u);
  EXPECT_EQ(p8ok->non_monotonic_prio, 0u);
}

TEST_F(QoseaWalk, EtmEgressLeavesResolveTheirMarks) {
  if_qos *rec = resolved(pmap("etm", {klass("a", {tc(3)}), cdef()}), 1);
  ASSERT_NE(rec, nullptr);
  // Set after resolution and before the walk, which hands the flag down to every class it builds
  // and lets the marks choose the ETM queue.
  rec->is_etm_enabled = 1;
  ASSERT_EQ(dpa_qosea_policy_walk(QOSEA_PWALK_OPER_ADD, rec, 0), 0u);
  class_info *a = nth(&rec->class_list, 0);
  EXPECT_EQ(a->etm_queue, 3u);
  EXPECT_EQ(a->mark_rec.entries[QOSEA_PD_MARK_TRAFFIC_CLASS].value, 3u);
  EXPECT_EQ(a->is_etm_enabled, 1u);
}

// The values the programming reads, from what resolution leaves in a class record: one row per kind of class.
TEST_F(QoseaWalk, HardwareValuesAndTheQueueComeFromTheResolvedValues) {
  // All ones means no queue in queue_id and no shaper in hw_max_bw. 0 will not do for the queue,
  // because queue 0 is a real one.
  constexpr uint32_t kNone = 0xFFFFFFFFu, kLeaf = QOSEA_CF_LEAF, kDef = QOSEA_CF_LEAF | QOSEA_CF_DEFAULT;
  struct row {
    const char *what;
    uint32_t dir, etm, flags, mqc, queue_kind;
    int32_t tc;
    dpa_qosea_val_unit min_bw, shape, burst, qlimit, dc0;
    uint32_t share, excess_kbps, prio;
    // expected
    uint32_t rc, queue, hw_min, hw_max, hw_burst, hw_qlimit, hw_cfg, hw_prio;
  };
  const dpa_qosea_val_unit none{0, 0}, unshaped{kNone, QOSEA_UNIT_KBPS};
  // A limit reaches hw_qlimit once it is in bytes; one still in milliseconds gives 0, as for the
  // parent. Where discard class 0 has a limit, its 80000 is used instead. hw_qlimit_cfg is 1 where
  // the policy configured a limit and 0 where the value is a default. In the last row the values
  // are filled in although the call fails.
  const row rows[] = {
      {"priority leaf on its traffic class, shaped, limit in time left unresolved", 1, 0, kLeaf,
       QOSEA_AF_PRIORITY | QOSEA_AF_SHAPE, 2, 5, none, {10000000, QOSEA_UNIT_KBPS}, {3000, QOSEA_UNIT_BYTES},
       {625000, QOSEA_UNIT_BYTES}, none, 0, 0, 1, 0, 5, 0, 10000000, 3000, 625000, 0, 1},
      {"share of the excess with a configured limit", 1, 0, kLeaf, QOSEA_AF_BW_REM | QOSEA_AF_QLIMIT, 1, 3,
       {2000, QOSEA_UNIT_KBPS}, unshaped, none, {100000, QOSEA_UNIT_BYTES}, none, 60, 54000000, 0, 0, 3, 2000, kNone,
       0, 100000, 1, 0},
      {"class-default on queue 0 whatever it matches", 1, 0, kDef, QOSEA_AF_BW_REM, 1, 0, none, unshaped, none,
       {12500000, QOSEA_UNIT_BYTES}, none, 40, 36000000, 0, 0, 0, 0, kNone, 0, 12500000, 0, 0},
      {"limits per discard class: the queue holds discard class 0's", 1, 0, kLeaf, QOSEA_AF_DC_QLIMIT, 1, 2, none,
       unshaped, none, {10, QOSEA_UNIT_MS}, {80000, QOSEA_UNIT_BYTES}, 0, 0, 0, 0, 2, 0, kNone, 0, 80000, 1, 0},
      {"a parent has no queue", 1, 0, 0, QOSEA_AF_SHAPE, 3, -1, none, {50000000, QOSEA_UNIT_KBPS},
       {6000, QOSEA_UNIT_BYTES}, {10, QOSEA_UNIT_MS}, none, 0, 0, 0, 0, kNone, 0, 50000000, 6000, 0, 0, 0},
      {"ingress classes have none", 0, 0, kLeaf, QOSEA_AF_POLICE, 0, 3, none, unshaped, none, {10, QOSEA_UNIT_MS},
       none, 0, 0, 0, 0, kNone, 0, kNone, 0, 0, 0, 0},
      {"an ETM port takes its queues later", 1, 1, kLeaf, QOSEA_AF_BW_REM, 1, 4, none, unshaped, none,
       {50000, QOSEA_UNIT_BYTES}, none, 10, 0, 0, 0, kNone, 0, kNone, 0, 50000, 0, 0},
      {"a queued leaf without a traffic class is refused", 1, 0, kLeaf, QOSEA_AF_BW_REM, 1, -1, none, unshaped, none,
       {50000, QOSEA_UNIT_BYTES}, none, 10, 0, 0, QOSEA_RES_QUEUE_ACT_NO_QUEUE, kNone, 0, kNone, 0, 50000, 0, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    if_qos rec{};
    rec.direction = r.dir;
    rec.is_etm_enabled = r.etm;
    class_info c{};
    c.class_flags = r.flags;
    c.mqc_action = r.mqc;
    c.queue_kind = r.queue_kind;
    c.tc_val = r.tc;
    c.min_bw = r.min_bw;
    c.shape_pir = r.shape;
    c.shape_burst = r.burst;
    c.queue_limit = r.qlimit;
    c.dc_limit[0] = r.dc0;
    c.bw_rem_percent = r.share;
    c.bw_rem_kbps = r.excess_kbps;
    c.prio_level = r.prio;
    // Starting from a valid queue number shows that the rows without a queue have kNone written
    // into them.
    c.queue_id = 0;  // whatever the record held before
    EXPECT_EQ(dpa_qosea_class_hw_params_fill(&rec, &c), r.rc);
    EXPECT_EQ(c.queue_id, r.queue);
    EXPECT_EQ(c.hw_min_bw, r.hw_min);
    EXPECT_EQ(c.hw_max_bw, r.hw_max);
    EXPECT_EQ(c.hw_shaper_burst, r.hw_burst);
    EXPECT_EQ(c.hw_qlimit, r.hw_qlimit);
    EXPECT_EQ(c.hw_qlimit_cfg, r.hw_cfg);
    EXPECT_EQ(c.hw_priority, r.hw_prio);
    // The share and the excess rate are passed on unchanged, also for classes without a queue.
    EXPECT_EQ(c.hw_excess_ratio, r.share);
    EXPECT_EQ(c.hw_excess_kbps, r.excess_kbps);
  }
}

// The walk fills them on every class it builds, and a queued class it cannot place fails the walk and frees the tree.
TEST_F(QoseaWalk, TheWalkPlacesEveryQueueAndRefusesAQueueWithoutATrafficClass) {
  if_qos *rec = resolved(pmap("placed", {tc_class("v", 5, {action_priority(1), action_shape(kbps(10000000), bytes(3000))}),
                                         tc_class("d", 3, {hostos_policy::action_bw_remaining(pct(60))}),
                                         cdef({hostos_policy::action_bw_remaining(pct(40))})}),
                         1);
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(dpa_qosea_policy_walk(QOSEA_PWALK_OPER_ADD, rec, 0), 0u);
  // Each queue is numbered by the traffic class its class matches; class-default, which matches
  // none, goes to queue 0.
  const uint32_t queues[] = {5, 3, 0};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(nth(&rec->class_list, i)->queue_id, queues[i]) << i;
  // Shaped at 10 Gbps with a 3000-byte burst; the others unshaped.
  EXPECT_EQ(nth(&rec->class_list, 0)->hw_max_bw, 10000000u);
  EXPECT_EQ(nth(&rec->class_list, 0)->hw_shaper_burst, 3000u);
  EXPECT_EQ(nth(&rec->class_list, 1)->hw_max_bw, 0xFFFFFFFFu);
  // The excess of 100 Gbps less the 10 Gbps priority class, 60 : 40.
  EXPECT_EQ(nth(&rec->class_list, 1)->hw_excess_ratio, 60u);
  // 60 percent of the remaining 90000000 kbps is 54000000, and 40 percent is 36000000.
  EXPECT_EQ(nth(&rec->class_list, 1)->hw_excess_kbps, 54000000u);
  EXPECT_EQ(nth(&rec->class_list, 2)->hw_excess_kbps, 36000000u);

  // Class q takes a share of the remaining bandwidth and so needs a queue, but it has no traffic
  // class to choose one. Resolution lets this through; the walk is where it fails.
  if_qos *bad = resolved(pmap("unplaced", {klass("q", {hostos_policy::action_bw_remaining(pct(50))}), cdef()}), 1);
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(dpa_qosea_policy_walk(QOSEA_PWALK_OPER_ADD, bad, 0), QOSEA_RES_QUEUE_ACT_NO_QUEUE);
  EXPECT_EQ(bad->class_list.count, 0u);
  EXPECT_EQ(bad->num_classes, 0u);
}

TEST_F(QoseaWalk, ASecondChildPolicyUnderOneClassIsRefused) {
  PolicyMapDef c1 = pmap("sp1", {klass("x", {}), cdef()});
  PolicyMapDef c2 = pmap("sp2", {cdef()});
  if_qos *rec = world_record(kIntf, 1, 0, 0);
  // Both child policies hang on the same class, and a class has one child list, so the second
  // cannot be placed. What was built for the first is freed with the failure.
  rec->pdatahd = handle_of(pmap("two_sp", {cdef({action_service_policy(c1), action_service_policy(c2)})}));
  name_record(rec, "two_sp");
  EXPECT_EQ(dpa_qosea_policy_walk(QOSEA_PWALK_OPER_CHECK, rec, 0), QOSEA_NULL_POINTER);
  EXPECT_EQ(rec->class_list.count, 0u);
  // A record that still holds a tree is not walked over it.
  rec->pdatahd = handle_of(c1);
  name_record(rec, "sp1");
  // Two classes, as sp1 has. The number is set by hand because no resolution ran on this record.
  rec->num_classes = 2;
  // Shows that the policy itself is acceptable, so the refusal below is due to the class already
  // on the list. The check frees its own tree and leaves the record empty again.
  ASSERT_EQ(dpa_qosea_policy_walk(QOSEA_PWALK_OPER_CHECK, rec, 0), 0u);
  class_info *held = nullptr;
  ASSERT_EQ(dpa_qosea_class_info_alloc(&held, 0), 0u);
  // From here on the list owns the class. The failing walk frees it, so held must not be used
  // afterwards.
  queue_enqueue(&rec->class_list, held);
  EXPECT_EQ(dpa_qosea_policy_walk(QOSEA_PWALK_OPER_CHECK, rec, 0), QOSEA_NULL_POINTER);
  EXPECT_EQ(rec->class_list.count, 0u);  // released with the failure, not lost
}

}  // namespace

}  // namespace walk_test
