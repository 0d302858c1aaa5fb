// The platform's rules over a class's place in the hierarchy, as the first resolution pass applies them.
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "portcodes/portcodes.h"
#include "qosea_fixture.h"
#include "qosea_world.h"
#include "resolve_support.h"

namespace hier_test {

namespace {

using namespace qoseatest;
using namespace qosearesolve;
using hostos_policy::action_bw_remaining;
using hostos_policy::action_priority;
using hostos_policy::action_queue_limit;
using hostos_policy::action_service_policy;
using hostos_policy::action_wred;
using hostos_policy::WredCurveDef;

// Resolves small policies on one interface and compares the returned code with the one expected
// for a rule about a class and its ancestors. Most of the work is a table: chain and the builders
// of resolve_support.h make a policy, and QoseaHier::run resolves it for a direction, 0 meaning
// accepted. The last test goes below that entry and calls the rule check from a policy walk, with
// the parent's tallies filled in by hand.
constexpr uint32_t kIntf = 0x3200;

// Holds a world with one physical interface, rebuilt for each test. The interface can only be
// added once world_up has succeeded.
class QoseaHier : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    // The forwarding library keeps its interface-manager connection; the stand-ins were reset under it.
    fwdlib_imc_attr_conn = nullptr;
    ASSERT_EQ(world_up(), 0u);
    world_intf(kIntf, "HundredGigE0/0/0/5", 1, 0);
    ASSERT_EQ(hostos_im_set_pic(kIntf, 0x10), 0);
    qosea_resolve_forget_rack();
  }
  void TearDown() override {
    world_down();
    QoseaTest::TearDown();
  }
  // Returns the resolver's code for def in a direction, against an interface rate of 1,000,000
  // kbps. A missing record gives ~0u, which no row expects. A policy that cannot be defined has
  // handle 0, which the resolver refuses with a code that is not in the table either, so both show
  // up as a mismatch.
  uint32_t run(const PolicyMapDef &def, uint32_t dir) {
    if_qos *rec = world_record(kIntf, dir, 0, DNX_QOSEA_L3_MAIN_IF);
    if (rec == nullptr) return ~0u;
    // Clears the per-core bandwidths, so that the policy is judged against the interface rate
    // passed below.
    rec->ifh_core_npu = {};
    name_record(rec, def.name);
    // Keeps a result cached by an earlier row from answering for this one.
    EXPECT_EQ(dpa_qosea_resolver_context_invalidate_all(), 0u);
    return dpa_qosea_policy_resolve(rec, 1000000, handle_of(def), 1, 0, 0, 0, 0);
  }
};

// A single-rate policer in a named shared bucket. The bucket rows turn on whether parent and child
// use the same name.
ActionDef bucket_police(const char *bucket, uint32_t rate) {
  PoliceDef p;
  p.conform_rate = kbps(rate);
  p.conform = {pact(PLWKR_POLICE_TRANSMIT)};
  p.exceed = {pact(PLWKR_POLICE_DROP)};
  p.shared_bucket = bucket;
  p.shared_bucket_type = 2;
  return hostos_policy::action_police(p);
}

// Top-level class-default over a chain of child class-defaults, one action list per level.
PolicyMapDef chain(const std::string &name, std::vector<std::vector<ActionDef>> levels) {
  // Builds from the deepest level upwards, because a parent's service-policy action needs its
  // finished child. Two levels under "pp" give the child "pp1" first and then the top "pp0", which
  // is returned. There must be at least one level, as back() needs an element.
  PolicyMapDef p = pmap(name + std::to_string(levels.size() - 1), {cdef(levels.back())});
  // Starts at the level above the deepest one. With a single level the body does not run and the
  // policy built above is returned as it is.
  for (size_t i = levels.size() - 1; i-- > 0;) {
    std::vector<ActionDef> a = levels[i];
    // The child goes after the level's own actions, so those come first in the class's action
    // list.
    a.push_back(action_service_policy(p));
    p = pmap(name + std::to_string(i), {cdef(a)});
  }
  return p;
}

// Curves differ in their type alone, so a row's outcome depends on the types and on how many there
// are.
WredCurveDef curve(uint32_t type) { return WredCurveDef{type, {}, bytes(1000), bytes(20000), {}}; }

// Neighbouring rows mark the edge of a rule. Two policers on a path pass and a third is refused;
// four mark types pass, a fifth is refused, and a second DSCP mark still counts as one type. Five
// curves of type 9 give the code for too many curves, not the one a single type-9 curve gets,
// which shows that the count is checked first.
TEST_F(QoseaHier, RulesTable) {
  constexpr uint32_t in = 0, eg = 1;
  // Gives a class its share of the bandwidth and with it a queue, so that the WRED and queue-limit
  // rows reach the rule they are about.
  const ActionDef bw = action_bw_remaining(pct(10));
  struct Row {
    const char *what;
    PolicyMapDef def;
    uint32_t dir, code;
  } rows[] = {
      {"two policers on a path", chain("pp", {{police(kbps(500000))}, {police(kbps(200000))}}), in, 0},
      {"a third policer", chain("pq", {{police(kbps(500000))}, {police(kbps(200000))}, {police(kbps(100000))}}), in,
       0x4f9bee00u},
      {"DSCP in the parent, PREC in the child",
       chain("dp", {{mark(PLWKR_MARK_DSCP, 1)}, {mark(PLWKR_MARK_PREC, 1)}}), in, 0x4f9bf600u},
      {"DSCP and PREC in siblings",
       pmap("ds", {klass("a", {tc(1), mark(PLWKR_MARK_DSCP, 1)}), klass("b", {tc(2), mark(PLWKR_MARK_PREC, 1)}), cdef()}),
       in, 0},
      {"four mark types on a path",
       chain("m4", {{mark(PLWKR_MARK_DSCP, 1), mark(PLWKR_MARK_COS, 1)},
                    {mark(PLWKR_MARK_COS_INNER, 1), mark(PLWKR_MARK_DEI, 1)}}),
       in, 0},
      {"a fifth counted the same way",
       chain("m5", {{mark(PLWKR_MARK_DSCP, 1), mark(PLWKR_MARK_COS, 1)},
                    {mark(PLWKR_MARK_COS_INNER, 1), mark(PLWKR_MARK_DEI, 1), mark(PLWKR_MARK_DISCARD_CLASS, 1)}}),
       in, 0x4f9bf800u},
      {"the same type again on the path counts once",
       chain("m6", {{mark(PLWKR_MARK_DSCP, 1), mark(PLWKR_MARK_COS, 1)},
                    {mark(PLWKR_MARK_COS_INNER, 1), mark(PLWKR_MARK_DEI, 1), mark(PLWKR_MARK_DSCP, 2)}}),
       in, 0},
      {"an unsupported mark type", pmap("mt", {cdef({mark(9, 1)})}), in, 0x4f9bc800u},
      {"WRED with four curves, one of them RED",
       pmap("w4", {klass("a", {bw, action_wred({curve(5), curve(3), curve(3), curve(3)})}), cdef()}), eg, 0},
      {"four type-3 curves", pmap("w3", {klass("a", {bw, action_wred({curve(3), curve(3), curve(3), curve(3)})}), cdef()}),
       eg, 0x4f9bf200u},
      {"five curves before any type is looked at",
       pmap("w5", {klass("a", {bw, action_wred({curve(9), curve(9), curve(9), curve(9), curve(9)})}), cdef()}), eg,
       0x4f9bf200u},
      {"an unsupported curve type", pmap("w9", {klass("a", {bw, action_wred({curve(9)})}), cdef()}), eg, 0x4f9b3c00u},
      {"a queue limit in a non-leaf",
       chain("ql", {{action_queue_limit({hostos_policy::QueueLimitDef{0, ms(10)}})}, {bw}}), eg, 0x4f9bf400u},
      {"a queue limit in a leaf", pmap("qk", {klass("a", {bw, action_queue_limit({hostos_policy::QueueLimitDef{0, ms(10)}})}), cdef()}),
       eg, 0},
      {"priority in class-default", pmap("pc", {cdef({action_priority(1)})}), eg, 0x4f9be400u},
      {"a priority class with a child",
       pmap("pk", {cdef({action_service_policy(pmap("pkc", {klass("v", {action_priority(1), action_service_policy(pmap("pkd", {cdef()}))}),
                                                            cdef()}))})}),
       eg, 0x4f9be800u},
      {"bandwidth in a priority class", pmap("pb", {klass("v", {action_priority(1), bw}), cdef()}), eg, 0x4f9bea00u},
      {"parent and child share a bucket", chain("sb", {{bucket_police("bkt-a", 500000)}, {bucket_police("bkt-a", 100000)}}),
       in, 0x4f84a800u},
      {"parent and child buckets differ", chain("sc", {{bucket_police("bkt-a", 500000)}, {bucket_police("bkt-b", 100000)}}),
       in, 0},
      {"two top-level buckets, the second shorter",
       pmap("sd", {klass("a", {tc(1), bucket_police("bucket-long", 1000)}), klass("b", {tc(2), bucket_police("bucket", 1000)}),
                   cdef()}),
       in, 0},
      {"mark and drop in one egress class",
       pmap("md", {klass("a", {bw, mark(PLWKR_MARK_DSCP, 1), hostos_policy::action_plain(PLWKR_ACTION_DROP)}), cdef()}), eg,
       0x4f848000u},
      {"an unexpected action type", pmap("ua", {cdef({hostos_policy::action_plain(77)})}), eg, 0x4f9bac00u},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(run(row.def, row.dir), row.code);
  }
}

// The class flag is what gets this refused: a policer without it is accepted in the table above.
TEST_F(QoseaHier, ColourAwarePolicingIsRefused) {
  ClassDef c = cdef({police(kbps(1000))});
  c.flags = 1;
  EXPECT_EQ(run(pmap("ca", {c}), 0), 0x4f9be200u);
}

// A class without actions takes over its parent's tallies, and the path rules judge it all the same.
struct NoActionWalk {
  dpa_qosea_hier_ctx *tally;
  // Stays ~0u if the walk never reaches depth 1, and that matches no expected code.
  uint32_t result = ~0u;
};
// Runs the check for the child class alone, at depth 1. The verdict goes into w->result and the
// return value stays 0, so a refusal by the rules is not mistaken for a failed walk.
int no_action_class(plwkr_walk_stack_t *stack, uint32_t depth, void *ctx) {
  auto *w = static_cast<NoActionWalk *>(ctx);
  if (depth == 1) w->result = dpa_qosea_verify_actions_in_hierarchy(stack, 1, 0, 0, 0, w->tally, 0, 0, 0);
  return 0;
}

TEST_F(QoseaHier, AClassWithoutActionsTakesOverItsParentsTallies) {
  resolver_ctx *r = nullptr;
  ASSERT_EQ(dpa_qosea_resolver_context_get(0, &r), 0u);
  // The tallies are arrays indexed by depth: entry 0 belongs to the parent, entry 1 to the child.
  dpa_qosea_hier_ctx *t = &r->hier_ctx;
  // The child's class-default has no actions, so nothing of its own can add to what it takes over.
  const PolicyMapDef def = pmap("na0", {cdef({action_service_policy(pmap("na1", {cdef()}))})});
  const uint64_t hd = handle_of(def);
  ASSERT_NE(hd, 0u);
  struct Row {
    uint32_t flags, count1, count2, policers, code;
  } rows[] = {
      {0x1, 1, 0, 2, 0},
      {0x3, 2, 0, 0, 0x4f9bf600u},
      {0x40, 5, 1, 0, 0x4f9bf800u},
  };
  // Each row plays a parent that has already been tallied. Two policers are still within the
  // limit; flags 0x3 give the code of DSCP with PREC on one path, and a count of 5 the code of a
  // fifth mark type.
  for (const Row &row : rows) {
    t->mark_type_flags_array[0] = row.flags;
    t->num_ip_marks_array[0] = row.count1;
    t->num_mpls_marks_array[0] = row.count2;
    t->num_policers_array[0] = row.policers;
    // A value no row uses, so the flags can only match below if the check has overwritten them.
    t->mark_type_flags_array[1] = 0xdead;
    NoActionWalk w{t};
    ASSERT_EQ(plwkr_policy_map_do_for_all_classes(reinterpret_cast<void *>(hd), nullptr, no_action_class, nullptr, &w, 0), 0);
    EXPECT_EQ(w.result, row.code) << row.flags;
    // The copies are expected in the refused rows too, so the takeover does not depend on the
    // verdict.
    EXPECT_EQ(t->mark_type_flags_array[1], row.flags);
    EXPECT_EQ(t->num_ip_marks_array[1], row.count1);
    EXPECT_EQ(t->num_mpls_marks_array[1], row.count2);
    EXPECT_EQ(t->num_policers_array[1], row.policers);
  }
}

}  // namespace

}  // namespace hier_test
