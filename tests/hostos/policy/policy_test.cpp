// The policy client and walker stand-in: walks and class ids, parameter conversion, checksums across processes,
// downloads and releases, verification through the agent's verifiers and modify transactions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos_test.h"

namespace {

namespace hp = hostos_policy;

constexpr plwkr_param_t kbps(uint32_t v) { return plwkr_param_t{v, PLWKR_UNIT_KBPS}; }
constexpr plwkr_param_t pct(uint32_t v) { return plwkr_param_t{v, PLWKR_UNIT_PERCENT}; }

// Takes the actions by value and moves them in, so callers can pass a temporary list. Flags, mode
// and matches keep the ClassDef defaults, and tests that need others set them on the result.
hp::ClassDef leaf(const std::string &name, std::vector<hp::ActionDef> actions = {}) {
  hp::ClassDef c;
  c.name = name;
  c.actions = std::move(actions);
  return c;
}

// The order of the two actions matters to callers: four_levels patches actions[0] as the shape
// rate, and the five-level test replaces actions.back() as the service policy.
hp::ClassDef parent(const std::string &name, const hp::PolicyMapDef &child) {
  return leaf(name, {hp::action_shape(pct(50), plwkr_param_t{}), hp::action_service_policy(child)});
}

// Four levels:  P{A -> C1{A1 -> G1{X -> L4{Y, cd}, cd}, A2}, B -> C2{B1}, cd}
// Depth-first ids: A 1, A1 2, X 3, Y 4, L4.cd 5, G1.cd 6, A2 7, B 8, B1 9, P.cd 10.
hp::PolicyMapDef four_levels(uint32_t shape_pct = 50) {
  // The maps are built from the bottom up because parent takes a finished child definition. L4
  // goes into G1, G1 into C1, and C1 and C2 into P.
  hp::PolicyMapDef l4{"L4", {leaf("Y", {hp::action_priority(1)}), leaf("class-default")}, {}};
  hp::PolicyMapDef g1{"G1", {parent("X", l4), leaf("class-default")}, {}};
  hp::PolicyMapDef c1{"C1", {parent("A1", g1), leaf("A2", {hp::action_bw_remaining(pct(20))})}, {}};
  hp::PolicyMapDef c2{"C2", {leaf("B1")}, {}};
  hp::PolicyMapDef p{"P", {parent("A", c1), parent("B", c2), leaf("class-default")}, {}};
  // Only the shape rate of top class A follows shape_pct; the nested shapes stay at 50 percent.
  // Two calls with different percentages therefore give the same tree and class ids but differ in
  // one parameter, which the checksum and modify tests rely on. std::get throws if the first
  // action ever stops being a shape.
  std::get<plwkr_shape_data_t>(p.classes[0].actions[0].data).rate = pct(shape_pct);
  return p;
}

// The child policy map that class `cls` of the level owns, through its service-policy action.
void *child_of(void *pclass) {
  // Scans the class's actions with the walker's own iterator and stops at the first service
  // policy. The answer is null when the class has none, so callers can tell a leaf class from a
  // parent.
  uint32_t type = 0;
  void *data = nullptr;
  // A null previous action starts the iteration. Passing the last returned action asks for the one
  // after it, and null marks the end.
  for (void *a = plwkr_pclass_get_next_paction_data(pclass, nullptr, 0, &type, &data, nullptr); a != nullptr;
       a = plwkr_pclass_get_next_paction_data(pclass, a, 0, &type, &data, nullptr))
    if (type == PLWKR_ACTION_SERVICE_POLICY) return static_cast<plwkr_service_policy_data_t *>(data)->pmap_hd;
  return nullptr;
}

// Collects what the three walk callbacks see; the walk hands it to them through its context
// pointer. Class ids start at 1 in these walks, so the default stop_at_id of 0 matches no class
// and the walk runs to its end.
struct WalkLog {
  std::vector<std::string> events;
  std::vector<void *> pmaps;     // by depth, as last seen
  std::vector<void *> pclasses;  // in visiting order
  uint32_t stop_at_id = 0;
};

// A null name becomes a question mark, because building a std::string from a null pointer is
// undefined behaviour.
std::string name_of_class(const plwkr_walk_stack_t *st, uint32_t d) {
  const char *n = plwkr_cmap_get_name(st->level[d].cmap_hd, 0);
  return n != nullptr ? n : "?";
}

// Logs the start of a level as, for example, "sol1 C1": the depth, then the name of the map at
// that depth. Returning 0 lets the walk go on.
int log_sol(plwkr_walk_stack_t *st, uint32_t d, void *ctx) {
  auto *w = static_cast<WalkLog *>(ctx);
  w->events.push_back("sol" + std::to_string(d) + " " + plwkr_pmap_get_name(st->level[d].pmap_hd, 0));
  return 0;
}
// Logs the class name and id, such as "A1 2", and keeps the class handle for later reads. Both are
// recorded before the stop decision, so the class that ends the walk is still in the log.
int log_class(plwkr_walk_stack_t *st, uint32_t d, void *ctx) {
  auto *w = static_cast<WalkLog *>(ctx);
  w->events.push_back(name_of_class(st, d) + " " + std::to_string(st->level[d].class_id));
  w->pclasses.push_back(st->level[d].pclass_hd);
  // The 77 is just a recognisable non-zero result. With stop_at_id 3 in the four-level policy,
  // class X returns it and the walk has to hand the same number back to its caller.
  return st->level[d].class_id == w->stop_at_id ? 77 : 0;
}
// Mirrors log_sol for the end of a level, so a complete walk shows each "sol" paired with an "eol"
// of the same depth and name.
int log_eol(plwkr_walk_stack_t *st, uint32_t d, void *ctx) {
  auto *w = static_cast<WalkLog *>(ctx);
  w->events.push_back("eol" + std::to_string(d) + " " + plwkr_pmap_get_name(st->level[d].pmap_hd, 0));
  return 0;
}

// Gives each test a fresh event manager and wraps the walk. The tests that initialise the client
// library pass evm_ to it and then run that manager themselves to let callbacks happen.
class PolicyTest : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    evm_ = hostos_evm_new("policy_test");
  }
  // The reset comes first, while the event manager that a test may have given to the client
  // library still exists. Only then is the manager destroyed and the base fixture torn down.
  void TearDown() override {
    hostos_ctl_reset_all();
    event_manager_destroy(evm_);
    HostosTest::TearDown();
  }
  // Returns the event list and leaves the walk's own result in last_rc_, so a test can check both.
  // A caller that passes its own log also gets the class handles and may set stop_at_id. Events
  // are appended, so reusing a log without clearing it joins two walks.
  std::vector<std::string> walk(void *hd, uint32_t flags, WalkLog *w = nullptr) {
    WalkLog local;
    WalkLog &log = w != nullptr ? *w : local;
    last_rc_ = plwkr_policy_map_do_for_all_classes(hd, log_sol, log_class, log_eol, &log, flags);
    return log.events;
  }
  void *evm_ = nullptr;
  int last_rc_ = 0;
};

TEST_F(PolicyTest, WalksVisitDepthFirstWithTheirClassIds) {
  // The top handle comes from the policy name, but the lower maps have to be reached through the
  // classes that own them. The one-level walk lists A, B and class-default, so pclasses[0] is A
  // and leads to C1; the same step on C1 leads from A1 to G1.
  ASSERT_EQ(0, hp::define(four_levels()));
  void *top = hp::policy_handle("P");
  ASSERT_NE(nullptr, top);
  // The child maps, found through the top level's classes.
  WalkLog w;
  walk(top, PLWKR_WALK_ONE_LEVEL, &w);
  ASSERT_EQ(3u, w.pclasses.size());
  void *c1 = child_of(w.pclasses[0]);
  WalkLog w1;
  walk(c1, PLWKR_WALK_ONE_LEVEL, &w1);
  void *g1 = child_of(w1.pclasses[0]);
  ASSERT_NE(nullptr, g1);

  // Twenty events: five levels opened, five closed and ten classes. A child map is walked directly
  // after the class that owns it and before that class's next sibling, which is why C1, G1 and L4
  // all close before B appears.
  const std::vector<std::string> whole = {
      "sol0 P", "A 1",  "sol1 C1", "A1 2", "sol2 G1", "X 3",  "sol3 L4", "Y 4",
      "class-default 5", "eol3 L4", "class-default 6", "eol2 G1", "A2 7", "eol1 C1", "B 8", "sol1 C2",
      "B1 9", "eol1 C2", "class-default 10", "eol0 P"};
  // Ids are counted from the handle the walk starts at, and depth restarts at 0 there. A one-level
  // walk still counts the skipped subtrees: B stays 8 because C1 and the maps below it use 2 to 7.
  // For G1, whose owner has id 2, class-default is 4 locally and 2 + 4 = 6 in the whole policy.
  struct Row {
    const char *what;
    void *hd;
    uint32_t flags;
    std::vector<std::string> events;
  } rows[] = {
      {"whole policy", top, 0, whole},
      {"through the policy-data handle", qos_client_get_policy_data(top), 0x2, whole},
      {"top level only", top, PLWKR_WALK_ONE_LEVEL, {"sol0 P", "A 1", "B 8", "class-default 10", "eol0 P"}},
      // A level's ids plus the owning class's id (1 for C1, 2 for G1) give the policy-wide ids.
      {"C1 only", c1, PLWKR_WALK_ONE_LEVEL | 0x2, {"sol0 C1", "A1 1", "A2 6", "eol0 C1"}},
      {"G1 only", g1, PLWKR_WALK_ONE_LEVEL, {"sol0 G1", "X 1", "class-default 4", "eol0 G1"}},
      {"G1 and below", g1, 0, {"sol0 G1", "X 1", "sol1 L4", "Y 2", "class-default 3", "eol1 L4",
                               "class-default 4", "eol0 G1"}},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(r.events, walk(r.hd, r.flags)) << r.what;
    EXPECT_EQ(0, last_rc_) << r.what;
    // The recorded flags must equal the passed ones bit for bit, including 0x2, which makes no
    // difference to the expected events.
    EXPECT_EQ(r.flags, hostos_policy_ctl_last_walk_flags()) << r.what;
  }
  // The depth counts the handle's own level: C1, G1 and L4 make 3 when asked from C1. The
  // level-one count takes the handle's own classes, while the total takes the subtree, so C1 gives
  // A1, X, Y, the two class-defaults and A2, which is 6.
  EXPECT_EQ(4u, plwkr_pmap_get_max_hierarchy(top, 0));
  EXPECT_EQ(3u, plwkr_pmap_get_max_hierarchy(c1, 0));
  EXPECT_EQ(3u, plwkr_pmap_get_num_l1_classes(top, 0));
  EXPECT_EQ(10u, plwkr_pmap_get_total_num_classes2(top, 0));
  EXPECT_EQ(6u, plwkr_pmap_get_total_num_classes2(c1, 0));
  EXPECT_EQ(2u, plwkr_pmap_get_num_l1_classes(g1, 0));
}

TEST_F(PolicyTest, ANonZeroCallbackResultEndsTheWalk) {
  ASSERT_EQ(0, hp::define(four_levels()));
  WalkLog w;
  // Id 3 is X, a class that owns L4. Stopping there shows that the class callback runs before its
  // child level is opened, since no "sol3 L4" is logged.
  w.stop_at_id = 3;
  const auto events = walk(hp::policy_handle("P"), 0, &w);
  EXPECT_EQ(77, last_rc_);
  EXPECT_EQ((std::vector<std::string>{"sol0 P", "A 1", "sol1 C1", "A1 2", "sol2 G1", "X 3"}), events)
      << "nothing runs after the refusing class, not even the end-of-level callbacks";
  // The second form walks the same way and takes NULL start and end callbacks.
  w = WalkLog{};
  // The ids end at 10, so 99 is never met and the walk completes. With no start or end callback
  // the log holds just the ten classes.
  w.stop_at_id = 99;
  EXPECT_EQ(0, plwkr_policy_map_do_for_all_classes2(hp::policy_handle("P"), nullptr, log_class, nullptr, nullptr, &w,
                                                    0));
  EXPECT_EQ(10u, w.events.size());
}

TEST_F(PolicyTest, AFifthLevelBuildsSoItsRefusalCanBeTested) {
  // Wrapping the four-level policy in one more class gives five levels, which the definition must
  // accept so that an agent's own limit can be exercised.
  hp::PolicyMapDef five{"P5", {parent("top", four_levels())}, {}};
  five.classes[0].actions.back() = hp::action_service_policy(four_levels());
  ASSERT_EQ(0, hp::define(five));
  EXPECT_EQ(5u, plwkr_pmap_get_max_hierarchy(hp::policy_handle("P5"), 0));
  // Deeper than the walk stack: refused at definition.
  hp::PolicyMapDef deep = four_levels();
  // Each round wraps the previous policy in another map named D, so the result has 4 + 5 = 9
  // levels. The refused definition must leave nothing registered under that name.
  for (int i = 0; i < 5; i++) deep = hp::PolicyMapDef{"D", {parent("c" + std::to_string(i), deep)}, {}};
  EXPECT_EQ(EINVAL, hp::define(deep));
  EXPECT_EQ(nullptr, hp::policy_handle("D"));
  // A scripted failure of the depth query answers 0.
  hostos_policy_ctl_fail(HOSTOS_POLICY_OP_MAX_HIERARCHY, hostos_ctl_key_name("P5"), 1, 0, 1);
  // The injection is keyed by the policy name and set to skip no calls and fail one, so this query
  // answers 0 and the identical one after it gives the true depth again.
  EXPECT_EQ(0u, plwkr_pmap_get_max_hierarchy(hp::policy_handle("P5"), 0));
  EXPECT_EQ(5u, plwkr_pmap_get_max_hierarchy(hp::policy_handle("P5"), 0));
}

TEST_F(PolicyTest, UnitConversionAndComparison) {
  // The client functions return int while the error constants are unsigned, so results are cast to
  // uint32_t before being compared with these.
  const uint32_t unit_err = QOS_CLIENT_ERR_UNIT, range_err = QOS_CLIENT_ERR_RANGE;
  // Each row converts `in` to the `target` unit, with `ref` as the base for percentages. Units
  // scale by 1000 and fractions are dropped: 1500 bytes give 1 kbyte, and 1 percent of 150 kbps
  // gives 1. The reference may be in another unit of the same kind: 50 percent of 10 Mbps is 5000
  // kbps. A ratio comes back unchanged in value and unit. 5 Gbps is 5000000000 bps, more than 32
  // bits hold, hence the range error.
  struct Row {
    plwkr_param_t in;
    uint32_t target;
    plwkr_param_t ref;
    uint32_t rc;
    plwkr_param_t out;
  } rows[] = {
      {{1000, PLWKR_UNIT_KBPS}, PLWKR_UNIT_BPS, {}, 0, {1000000, PLWKR_UNIT_BPS}},
      {{3, PLWKR_UNIT_GBPS}, PLWKR_UNIT_KBPS, {}, 0, {3000000, PLWKR_UNIT_KBPS}},
      {{1500, PLWKR_UNIT_BYTES}, PLWKR_UNIT_KBYTES, {}, 0, {1, PLWKR_UNIT_KBYTES}},
      {{2, PLWKR_UNIT_MBYTES}, PLWKR_UNIT_BYTES, {}, 0, {2000000, PLWKR_UNIT_BYTES}},
      {{50, PLWKR_UNIT_PERCENT}, PLWKR_UNIT_KBPS, {10000, PLWKR_UNIT_KBPS}, 0, {5000, PLWKR_UNIT_KBPS}},
      {{50, PLWKR_UNIT_PERCENT}, PLWKR_UNIT_KBPS, {10, PLWKR_UNIT_MBPS}, 0, {5000, PLWKR_UNIT_KBPS}},
      {{1, PLWKR_UNIT_PERCENT}, PLWKR_UNIT_KBPS, {150, PLWKR_UNIT_KBPS}, 0, {1, PLWKR_UNIT_KBPS}},
      {{100, PLWKR_UNIT_PERCENT}, PLWKR_UNIT_KBPS, {0xffffffff, PLWKR_UNIT_KBPS}, 0, {0xffffffff, PLWKR_UNIT_KBPS}},
      {{7, PLWKR_UNIT_RATIO}, PLWKR_UNIT_KBPS, {100, PLWKR_UNIT_KBPS}, 0, {7, PLWKR_UNIT_RATIO}},
      {{5, 0}, PLWKR_UNIT_KBPS, {}, unit_err, {}},
      {{5, 24}, PLWKR_UNIT_KBPS, {}, unit_err, {}},
      {{5, PLWKR_UNIT_US}, PLWKR_UNIT_BYTES, {}, unit_err, {}},
      {{5, PLWKR_UNIT_PACKETS}, PLWKR_UNIT_BYTES, {}, unit_err, {}},
      {{5, PLWKR_UNIT_PPS}, PLWKR_UNIT_KBPS, {}, unit_err, {}},
      {{5, PLWKR_UNIT_BYTES}, PLWKR_UNIT_KBPS, {}, unit_err, {}},
      {{5, PLWKR_UNIT_KBPS}, PLWKR_UNIT_PERCENT, {}, unit_err, {}},
      {{5, PLWKR_UNIT_PERCENT}, PLWKR_UNIT_KBPS, {5, PLWKR_UNIT_PERCENT}, unit_err, {}},
      {{5, PLWKR_UNIT_GBPS}, PLWKR_UNIT_BPS, {}, range_err, {}},
  };
  for (const Row &r : rows) {
    // The output parameter is also an input: its unit names the target on entry. The odd starting
    // value lets the failure branch prove that nothing was written, while a success must replace
    // both value and unit.
    plwkr_param_t out{0xdead, r.target};
    const int rc = plwkr_get_param_in_new_unit2(PLWKR_PARAM_PACK(r.in.value, r.in.unit), &out,
                                                PLWKR_PARAM_PACK(r.ref.value, r.ref.unit));
    SCOPED_TRACE(testing::Message() << r.in.value << "/" << r.in.unit << " -> " << r.target);
    EXPECT_EQ(r.rc, static_cast<uint32_t>(rc));
    if (r.rc == 0) {
      EXPECT_EQ(r.out.value, out.value);
      EXPECT_EQ(r.out.unit, out.unit);
    } else {
      EXPECT_EQ(0xdeadu, out.value) << "a failed conversion leaves the output";
    }
  }
  // Comparison gives -1, 0 or 1 after bringing both sides to a common unit. 10 percent of the 1000
  // kbps reference is 100 kbps, which is above 99, so the result is 1. A ratio compares with
  // another ratio but not with a rate, and bytes do not compare with a rate.
  struct Cmp {
    plwkr_param_t a, b, ref;
    uint32_t rc;
    int32_t cmp;
  } cmps[] = {
      {{1, PLWKR_UNIT_MBPS}, {1000, PLWKR_UNIT_KBPS}, {}, 0, 0},
      {{10, PLWKR_UNIT_PERCENT}, {99, PLWKR_UNIT_KBPS}, {1000, PLWKR_UNIT_KBPS}, 0, 1},
      {{999, PLWKR_UNIT_BYTES}, {1, PLWKR_UNIT_KBYTES}, {}, 0, -1},
      {{3, PLWKR_UNIT_RATIO}, {4, PLWKR_UNIT_RATIO}, {}, 0, -1},
      {{3, PLWKR_UNIT_RATIO}, {4, PLWKR_UNIT_KBPS}, {}, unit_err, 0},
      {{3, PLWKR_UNIT_BYTES}, {4, PLWKR_UNIT_KBPS}, {}, unit_err, 0},
  };
  for (const Cmp &c : cmps) {
    // 42 lies outside the three possible answers, so finding it afterwards shows that a refused
    // comparison did not touch the output.
    int32_t out = 42;
    EXPECT_EQ(c.rc, static_cast<uint32_t>(plwkr_params_compare(PLWKR_PARAM_PACK(c.a.value, c.a.unit),
                                                                PLWKR_PARAM_PACK(c.b.value, c.b.unit),
                                                                PLWKR_PARAM_PACK(c.ref.value, c.ref.unit), &out)));
    EXPECT_EQ(c.rc == 0 ? c.cmp : 42, out);
  }
  // The last two arguments are the calls to let through and the calls to fail. With 1 and 1 the
  // first conversion succeeds and the second returns the injected status.
  hostos_policy_ctl_fail(HOSTOS_POLICY_OP_PARAM_CONVERT, HOSTOS_CTL_ANY, 0x4fe9ee00, 1, 1);
  plwkr_param_t out{0, PLWKR_UNIT_KBPS};
  EXPECT_EQ(0, plwkr_get_param_in_new_unit2(PLWKR_PARAM_PACK(1, PLWKR_UNIT_MBPS), &out, 0));
  EXPECT_EQ(0x4fe9ee00, plwkr_get_param_in_new_unit2(PLWKR_PARAM_PACK(1, PLWKR_UNIT_MBPS), &out, 0))
      << "the second call, as injected";
  EXPECT_EQ(static_cast<int>(QOS_CLIENT_ERR_INVALID_ARG), plwkr_get_param_in_new_unit2(0, nullptr, 0));
  EXPECT_EQ(static_cast<int>(QOS_CLIENT_ERR_INVALID_ARG), plwkr_params_compare(0, 0, 0, nullptr));
}

// Two lower-case digits per byte; the three-character buffer holds them and the terminating zero.
// The text has no spaces, which lets a checksum be read back with a plain stream extraction.
std::string hex(const uint8_t *p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; i++) {
    snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// Runs in a separate process and leaves its answer in the file named by its first argument: the
// checksum, a space, and the policy handle as a number. Each failing step has its own exit code,
// so the parent's failed assertion shows which one it was: 2 for the definition, 3 for the
// checksum, 4 for the write.
LC_CHILD(policy_checksum_writer) {
  hostos_ctl_reset_all();
  if (hp::define(four_levels()) != 0) return 2;
  uint8_t chk[PLWKR_CHKSUM_SIZE] = {};
  void *hd = hp::policy_handle("P");
  if (plwkr_pmap_get_chk_sum_dep_obj(hd, chk, 0) != 0) return 3;
  std::ofstream out(args.at(0));
  out << hex(chk, sizeof chk) << " " << reinterpret_cast<uintptr_t>(hd) << "\n";
  return out.good() ? 0 : 4;
}

// Compares the same definition across a process boundary, across a reset, and after one changed
// parameter. The first two must keep the checksum and the third must change it.
TEST_F(PolicyTest, TheChecksumFollowsTheContentNotTheProcess) {
  const std::string file = root() + "/chk.txt";
  ASSERT_EQ(0, lctest::run_child("policy_checksum_writer", {file}));
  std::ifstream in(file);
  std::string child_chk;
  uintptr_t child_hd = 0;
  in >> child_chk >> child_hd;

  ASSERT_EQ(0, hp::define(four_levels()));
  void *hd = hp::policy_handle("P");
  uint8_t chk[PLWKR_CHKSUM_SIZE] = {};
  ASSERT_EQ(0, plwkr_pmap_get_chk_sum_dep_obj(hd, chk, 0));
  EXPECT_EQ(child_chk, hex(chk, sizeof chk)) << "the same policy built in another process";
  // This check gives the one before it its meaning: with different handles, equal checksums show
  // that no handle value goes into the sum.
  EXPECT_NE(child_hd, reinterpret_cast<uintptr_t>(hd)) << "while its handles differ";

  // The same again after a restart of this process's stand-ins; a changed parameter changes the checksum.
  hostos_ctl_reset_all();
  ASSERT_EQ(0, hp::define(four_levels()));
  uint8_t again[PLWKR_CHKSUM_SIZE] = {};
  ASSERT_EQ(0, plwkr_pmap_get_chk_sum_dep_obj(hp::policy_handle("P"), again, 0));
  EXPECT_EQ(0, plwkr_compare_chk_sum(chk, again));
  // After the reset the old handle serves purely as a number. The new definition must get a
  // different one, so that a handle kept from before cannot be taken for a current policy.
  EXPECT_NE(hd, hp::policy_handle("P"));
  EXPECT_EQ(nullptr, plwkr_pmap_get_name(hd, 0)) << "the old process's handle is unknown";
  // Defining P again replaces the committed policy. It differs from the earlier one in A's shape
  // rate alone, 60 percent in place of 50, and that must be enough to change the sum.
  ASSERT_EQ(0, hp::define(four_levels(60)));
  ASSERT_EQ(0, plwkr_pmap_get_chk_sum_dep_obj(hp::policy_handle("P"), again, 0));
  EXPECT_NE(0, plwkr_compare_chk_sum(chk, again));
  // A missing checksum counts as different, so a caller with nothing stored sees a change.
  EXPECT_NE(0, plwkr_compare_chk_sum(chk, nullptr));
}

// ---- Readers ----

TEST_F(PolicyTest, ClassesCriteriaAndActionsReadBackAsBuilt) {
  // One class carries a criterion of each value form and three kinds of action, then everything is
  // read back through the walker in the order it was added. The reads below depend on that order,
  // so a new criterion or action needs a matching step in the same place.
  hp::ClassDef c = leaf("voice");
  c.flags = 1;
  c.mode = 1;
  const uint8_t raw[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The criteria differ in how the reader hands out their value: ranges, bytes and ACL names sit
  // behind a counted plwkr_match_values_t, DEI and the 12 raw bytes are pointed at directly, and
  // the MPLS disposition leads to a nested class map.
  c.matches = {hp::match_u8_ranges(1, {{10, 12}, {46, 0}}), hp::match_dei(PLWKR_MATCH_DEI, 1),
               hp::match_acl(PLWKR_MATCH_IPV4_ACL, {"acl-a", "acl-b"}), hp::match_raw12(34, raw),
               hp::match_mpls_disposition(hp::ClassMapDef{"inner", 0, {hp::match_bytes(2, {3, 5})}})};
  hp::WredCurveDef curve{5, {{0, 3}}, {100, 1}, {200, 1}, {10, PLWKR_UNIT_PERCENT}};
  hp::QueueLimitDef ql{1, {50, PLWKR_UNIT_MS}, true, 2};
  c.actions = {hp::action_wred({curve}, true), hp::action_queue_limit({ql}),
               hp::action_mark({{PLWKR_MARK_DSCP, 0, 46, 0}})};
  ASSERT_EQ(0, hp::define(hp::PolicyMapDef{"R", {c}, {}}));
  WalkLog w;
  walk(hp::policy_handle("R"), 0, &w);
  ASSERT_EQ(1u, w.pclasses.size());
  void *pc = w.pclasses[0];
  // Reads the flag through the class handle itself, as the handle can be used as a pointer to
  // plwkr_pclass_t.
  EXPECT_EQ(1, static_cast<plwkr_pclass_t *>(pc)->flags & 1) << "colour-aware flag byte";
  void *cm = plwkr_pclass_get_cmap_data_hd(pc, 0);
  EXPECT_STREQ("voice", plwkr_cmap_get_name(cm, 0));
  EXPECT_EQ(1u, plwkr_cmap_get_mode(cm, 0));
  EXPECT_EQ(0, plwkr_cmap_is_class_default(cm, 0));

  uint32_t type = 0, flags = 0;
  void *value = nullptr;
  // Criteria are iterated like actions: null starts, the previous handle continues and null ends.
  // Each step overwrites type and value, so they describe the latest criterion and must be read
  // before the next call.
  void *m = plwkr_cmap_get_next_cmatch_data(cm, nullptr, 0, &type, &value, &flags);
  ASSERT_NE(nullptr, m);
  auto *dscp = static_cast<plwkr_match_values_t *>(value);
  ASSERT_EQ(2u, dscp->count);
  EXPECT_EQ(46, static_cast<const plwkr_match_u8_range_t *>(dscp->values)[1].min);
  m = plwkr_cmap_get_next_cmatch_data(cm, m, 0, &type, &value, &flags);
  EXPECT_EQ(PLWKR_MATCH_DEI, type);
  EXPECT_EQ(1, *static_cast<uint8_t *>(value)) << "DEI hands the value itself";
  void *nested = nullptr;
  // At this point m is the DEI criterion, which has no nested class map; asking for one is an
  // argument error, while the same call on the MPLS disposition below succeeds.
  EXPECT_EQ(static_cast<int>(QOS_CLIENT_ERR_INVALID_ARG), plclnt_cmap_get_chld_data_hd(m, 0, &nested));
  m = plwkr_cmap_get_next_cmatch_data(cm, m, 0, &type, &value, &flags);
  auto *acl = static_cast<plwkr_match_values_t *>(value);
  ASSERT_EQ(2u, acl->count);
  EXPECT_STREQ("acl-b", static_cast<const char *const *>(acl->values)[1]);
  m = plwkr_cmap_get_next_cmatch_data(cm, m, 0, &type, &value, &flags);
  EXPECT_EQ(0, memcmp(raw, value, 12));
  m = plwkr_cmap_get_next_cmatch_data(cm, m, 0, &type, &value, &flags);
  EXPECT_EQ(PLWKR_MATCH_MPLS_DISPOSITION, type);
  // The nested handle is an ordinary class map handle, so the same name and criterion readers work
  // on it. Its iteration has its own end and does not disturb the outer one, which carries on from
  // m.
  ASSERT_EQ(0, plclnt_cmap_get_chld_data_hd(m, 0, &nested));
  EXPECT_STREQ("inner", plwkr_cmap_get_name(nested, 0));
  void *inner = plwkr_cmap_get_next_cmatch_data(nested, nullptr, 0, &type, &value, &flags);
  EXPECT_EQ(2u, type);
  EXPECT_EQ(5, static_cast<const uint8_t *>(static_cast<plwkr_match_values_t *>(value)->values)[1]);
  EXPECT_EQ(nullptr, plwkr_cmap_get_next_cmatch_data(nested, inner, 0, &type, &value, &flags));
  EXPECT_EQ(nullptr, plwkr_cmap_get_next_cmatch_data(cm, m, 0, &type, &value, &flags));

  uint32_t extra = 0;
  void *data = nullptr;
  void *a = plwkr_pclass_get_next_paction_data(pc, nullptr, 0, &type, &data, &extra);
  EXPECT_EQ(PLWKR_ACTION_WRED, type);
  // The ECN setting must be visible in two places, the extra output of the iterator and the flags
  // of the action structure behind the handle.
  EXPECT_EQ(PLWKR_ACTION_FLAG_ECN, extra & PLWKR_ACTION_FLAG_ECN);
  EXPECT_EQ(PLWKR_ACTION_FLAG_ECN, static_cast<plwkr_paction_t *>(a)->flags);
  const auto *wred = static_cast<plwkr_wred_data_t *>(data);
  ASSERT_EQ(1u, wred->count);
  uint32_t word48 = 0;
  // Reads by byte offset and not by field name, so the test fails if the structure's layout shifts
  // even though every field would still read back correctly by name. memcpy avoids alignment and
  // aliasing trouble.
  memcpy(&word48, reinterpret_cast<const uint8_t *>(&wred->curves[0]) + 48, 4);
  EXPECT_EQ(PLWKR_UNIT_PERCENT, word48) << "the probability's unit at byte 48";
  EXPECT_EQ(3, wred->curves[0].ranges[0].high);
  a = plwkr_pclass_get_next_paction_data(pc, a, 0, &type, &data, &extra);
  const auto *qlimit = static_cast<plwkr_qlimit_data_t *>(data);
  // discard_class is a pointer to the value, so it is asserted non-null before being read.
  ASSERT_NE(nullptr, qlimit->entries[0].discard_class);
  EXPECT_EQ(2, *qlimit->entries[0].discard_class);
  EXPECT_EQ(50u, qlimit->entries[0].limit.value);
  a = plwkr_pclass_get_next_paction_data(pc, a, 0, &type, &data, &extra);
  EXPECT_EQ(46, static_cast<plwkr_mark_data_t *>(data)->entries[0].value);
  EXPECT_EQ(nullptr, plwkr_pclass_get_next_paction_data(pc, a, 0, &type, &data, &extra));
  // Readers fail on request with their failure answers.
  hostos_policy_ctl_fail(HOSTOS_POLICY_OP_NEXT_ACTION, HOSTOS_CTL_ANY, 1, 0, 1);
  // One injected failure gives null, which looks the same as the end of the list. The identical
  // call after it succeeds, showing that the failure is used up.
  EXPECT_EQ(nullptr, plwkr_pclass_get_next_paction_data(pc, nullptr, 0, &type, &data, &extra));
  EXPECT_NE(nullptr, plwkr_pclass_get_next_paction_data(pc, nullptr, 0, &type, &data, &extra));
  hostos_policy_ctl_fail(HOSTOS_POLICY_OP_CMAP_MODE, HOSTOS_CTL_ANY, 1, 0, 1);
  EXPECT_EQ(UINT32_MAX, plwkr_cmap_get_mode(cm, 0));
  // The two calls are the successful read of the mode near the top of this test and the failed one
  // just above.
  EXPECT_EQ(2u, hostos_policy_ctl_calls(HOSTOS_POLICY_OP_CMAP_MODE)) << "the failed call is counted too";
}

// Class callback that appends two numbers, type and value, for every mark entry of the visited
// class. The walk stack and depth are passed along because a variable is looked up in the map at
// that depth.
int resolve_marks(plwkr_walk_stack_t *st, uint32_t d, void *ctx) {
  auto *out = static_cast<std::vector<uint32_t> *>(ctx);
  uint32_t type = 0;
  void *data = nullptr;
  for (void *a = plwkr_pclass_get_next_paction_data(st->level[d].pclass_hd, nullptr, 0, &type, &data, nullptr);
       a != nullptr; a = plwkr_pclass_get_next_paction_data(st->level[d].pclass_hd, a, 0, &type, &data, nullptr)) {
    if (type != PLWKR_ACTION_MARK) continue;
    const auto *m = static_cast<plwkr_mark_data_t *>(data);
    for (uint32_t i = 0; i < m->count; i++) {
      // Both the type and the value of an entry may be variable references, so both go through the
      // resolver; a plain number comes back as it is.
      out->push_back(plwkr_get_var_uint32_val(m->entries[i].type, st, d));
      out->push_back(plwkr_get_var_uint8_val(m->entries[i].value, st, d));
    }
  }
  return 0;
}

TEST_F(PolicyTest, MarkVariablesResolvePerLevel) {
  // The child's variables are numbered from 0: variable 0 is the QoS group type and variable 1 is
  // 3. Its first entry thus resolves to QoS group 3. Its second asks for variable 7, which does
  // not exist.
  hp::PolicyMapDef child{"child",
                         {leaf("c", {hp::action_mark({{PLWKR_VAR_U32(0), 0, PLWKR_VAR_U16(1), 0},
                                                      {PLWKR_MARK_COS, 0, PLWKR_VAR_U16(7), 0}})})},
                         {PLWKR_MARK_QOS_GROUP, 3}};
  // The parent has variables of its own, DSCP and 9. If the child's entries were resolved at the
  // wrong level they would give DSCP 9 in place of QoS group 3, so the two sets must stay
  // different.
  hp::PolicyMapDef top{"top", {parent("t", child)}, {PLWKR_MARK_DSCP, 9}};
  // The mark is added behind the service policy in the action list, yet it is logged first,
  // because the callback of class t finishes before the walk enters the child map.
  top.classes[0].actions.push_back(hp::action_mark({{PLWKR_MARK_PREC, 0, PLWKR_VAR_U16(1), 0}}));
  ASSERT_EQ(0, hp::define(top));
  std::vector<uint32_t> seen;
  ASSERT_EQ(0, plwkr_policy_map_do_for_all_classes(hp::policy_handle("top"), nullptr, resolve_marks, nullptr, &seen,
                                                   0));
  // top: PREC with its own variable 1 (9); child: QoS group 3 from the child's variables, COS with a variable
  // the child does not have (0, counted).
  EXPECT_EQ((std::vector<uint32_t>{PLWKR_MARK_PREC, 9, PLWKR_MARK_QOS_GROUP, 3, PLWKR_MARK_COS, 0}), seen);
  EXPECT_EQ(1u, hostos_policy_ctl_bad_vars());
  EXPECT_EQ(17u, plwkr_get_var_uint32_val(17, nullptr, 0)) << "plain values pass through";
  // Without a walk stack there is nowhere to look a variable up, and the answer is 0. The call
  // stands after the check of the bad-variable count so that it cannot affect it.
  EXPECT_EQ(0u, plwkr_get_var_uint8_val(PLWKR_VAR_U16(0), nullptr, 0));
}

TEST_F(PolicyTest, UnknownHandlesAndNullArgumentsAreRefused) {
  ASSERT_EQ(0, hp::define(four_levels()));
  // An address that no definition handed out. Each function has to refuse it in its own way: a
  // status from those that return one, null from those that return a pointer, 0 from the counts,
  // and UINT32_MAX from the mode reader.
  void *bogus = reinterpret_cast<void *>(0x1234);
  const int bad = static_cast<int>(QOS_CLIENT_ERR_BAD_HANDLE), inval = static_cast<int>(QOS_CLIENT_ERR_INVALID_ARG);
  EXPECT_EQ(bad, plwkr_policy_map_do_for_all_classes(bogus, log_sol, log_class, log_eol, nullptr, 0));
  EXPECT_EQ(bad, plwkr_policy_map_do_for_all_classes(nullptr, log_sol, log_class, log_eol, nullptr, 0));
  uint32_t t = 0;
  void *d = nullptr;
  EXPECT_EQ(nullptr, plwkr_pclass_get_next_paction_data(bogus, nullptr, 0, &t, &d, nullptr));
  EXPECT_EQ(nullptr, plwkr_pclass_get_cmap_data_hd(nullptr, 0));
  EXPECT_EQ(nullptr, plwkr_cmap_get_next_cmatch_data(bogus, nullptr, 0, &t, &d, nullptr));
  EXPECT_EQ(nullptr, plwkr_pmap_get_name(bogus, 0));
  EXPECT_EQ(nullptr, plwkr_cmap_get_name(bogus, 0));
  EXPECT_EQ(UINT32_MAX, plwkr_cmap_get_mode(bogus, 0));
  EXPECT_EQ(0u, plwkr_pmap_get_max_hierarchy(bogus, 0));
  EXPECT_EQ(0u, plwkr_pmap_get_total_num_classes2(bogus, 0));
  uint8_t chk[PLWKR_CHKSUM_SIZE];
  EXPECT_EQ(bad, plwkr_pmap_get_chk_sum_dep_obj(bogus, chk, 0));
  EXPECT_EQ(inval, plwkr_pmap_get_chk_sum_dep_obj(hp::policy_handle("P"), nullptr, 0));
  EXPECT_EQ(bad, plclnt_cmap_get_chld_data_hd(bogus, 0, &d));
  EXPECT_EQ(nullptr, qos_client_get_policy_data(bogus));
  EXPECT_EQ(nullptr, qos_client_get_policy_data(qos_client_get_policy_data(hp::policy_handle("P"))))
      << "a policy-data handle is not a policy handle";
  qos_client_target tgt{};
  EXPECT_EQ(inval, qos_client_get_policy(nullptr, &tgt, 0, nullptr, &d));
  EXPECT_EQ(inval, qos_client_get_policy("P", &tgt, 0, nullptr, nullptr));
  EXPECT_EQ(inval, qos_client_free_policy("P", nullptr, nullptr));
  EXPECT_EQ(inval, qos_client_process_init_data(nullptr, nullptr, nullptr, 1, 0, nullptr));
  qos_client_verify_params params{};
  EXPECT_EQ(bad, qos_client_verify_policy(bogus, &tgt, &params, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(inval, qos_client_verify_policy(hp::policy_handle("P"), nullptr, &params, nullptr, nullptr, 0, nullptr));
  qos_client_status_info si{};
  // The policy handle is valid here, so the refusal comes from the flags value 0x401; the next
  // call turns it round, with accepted flags and an unknown handle.
  EXPECT_EQ(inval, qos_client_modify_status(1, hp::policy_handle("P"), 0x401, si));
  EXPECT_EQ(bad, qos_client_modify_status(1, bogus, QOS_CLIENT_STATUS_APPLY, si));
  EXPECT_EQ(inval, qos_client_lib_init(nullptr, 0, nullptr, nullptr, 0, 0, 0, 13, 8, nullptr));
}

// ---- Downloads ----

struct InitData {
  // The buffer starts zeroed and at most 63 characters are copied in, so the byte after the copied
  // text is still 0 and a longer policy name is cut but terminated.
  uint8_t bytes[176] = {};
  explicit InitData(const char *policy) {
    strncpy(reinterpret_cast<char *>(bytes) + QOS_CLIENT_INIT_DATA_POLICY_NAME_OFFSET, policy, 63);
  }
};

// Frees the memory of a result, inner allocations before the arrays that point to them. The policy
// handles are not freed, nor are the status array and error buffer, which belong to the test. The
// fields of r dangle afterwards, so r must be reset before it is used again.
void free_download(qos_client_init_data_result &r) {
  for (uint32_t i = 0; i < r.count; i++) {
    free(r.policy_names[i]);
    for (uint16_t k = 0; k < r.multi_policy[i].count; k++) free(r.multi_policy[i].policies[k].policy_name);
    free(r.multi_policy[i].policies);
  }
  free(r.pmaphd);
  free(r.policy_names);
  free(r.multi_policy);
}

TEST_F(PolicyTest, DownloadsAreReleasedOnceEach) {
  ASSERT_EQ(0, hp::define(four_levels()));
  ASSERT_EQ(0, hp::define(hp::PolicyMapDef{"mark", {leaf("class-default")}, {}}));
  // P gets one secondary that is defined and one that is not, to show that the missing one is left
  // out of the list without failing the entry.
  hp::set_secondaries("P", {{"mark", 2, 7}, {"absent", 0, 0}});
  // The middle entry names an undefined policy. The call as a whole still returns 0 and reports
  // the problem in that entry's status, so callers must look at each status.
  InitData d0("P"), d1("nope"), d2("mark");
  void *init[] = {d0.bytes, d1.bytes, d2.bytes};
  int ref0 = 0, ref2 = 0;
  void *refs[] = {&ref0, nullptr, &ref2};
  qos_client_target tg[3] = {};
  tg[0].ifh = 0x100;
  tg[1].ifh = 0x200;
  tg[2].ifh = 0x300;
  tg[2].ma_caps = 1;
  // Starting from 9 shows that a status is written for successful entries too, not just for failed
  // ones.
  uint32_t status[3] = {9, 9, 9};
  char err[QOS_CLIENT_ERR_STR_SIZE] = {};
  qos_client_init_data_result r{};
  // The caller provides the status array and the error buffer before the call; handles, names and
  // secondary lists are filled in by it.
  r.status_array = status;
  r.err_buf = err;
  ASSERT_EQ(0, qos_client_process_init_data(init, refs, tg, 3, 0, &r));
  ASSERT_EQ(3u, r.count);
  EXPECT_EQ(0u, status[0]);
  EXPECT_EQ(QOS_CLIENT_ERR_NO_POLICY, status[1]);
  EXPECT_EQ(0u, status[2]);
  EXPECT_NE(nullptr, strstr(err, "nope"));
  EXPECT_EQ(hp::policy_handle("P"), r.pmaphd[0]);
  EXPECT_EQ(nullptr, r.pmaphd[1]);
  EXPECT_STREQ("nope", r.policy_names[1]);
  ASSERT_EQ(1u, r.multi_policy[0].count) << "the undefined secondary is not listed";
  EXPECT_EQ(hp::policy_handle("mark"), r.multi_policy[0].policies[0].pmaphd);
  EXPECT_STREQ("mark", r.multi_policy[0].policies[0].policy_name);
  EXPECT_EQ(7u, r.multi_policy[0].policies[0].accounting_value);
  EXPECT_EQ(0u, r.multi_policy[2].count);
  EXPECT_EQ(&ref2, hostos_policy_ctl_last_policy_ref(2));
  // Freeing the result is separate from releasing the downloads: the counts checked next are still
  // 1.
  free_download(r);

  EXPECT_EQ(1u, hostos_policy_ctl_downloads("P", &tg[0]));
  EXPECT_EQ(1u, hostos_policy_ctl_downloads("mark", &tg[0])) << "a secondary policy is a download too";
  // get_policy borrows: nothing to release.
  void *hd = nullptr;
  ASSERT_EQ(0, qos_client_get_policy("P", &tg[0], 0, err, &hd));
  EXPECT_EQ(hp::policy_handle("P"), hd);
  EXPECT_EQ(1u, hostos_policy_ctl_downloads("P", &tg[0]));
  // Three downloads are outstanding: P and its secondary on the first target, and mark on the
  // third. Each is released by name and target, and a release that matches none is refused and
  // counted as bad.
  EXPECT_EQ(0, qos_client_free_policy("P", &tg[0], err));
  EXPECT_EQ(0, qos_client_free_policy("mark", &tg[0], err));
  EXPECT_EQ(0, qos_client_free_policy("mark", &tg[2], err));
  EXPECT_EQ(0u, hostos_policy_ctl_bad_releases());
  EXPECT_EQ(static_cast<int>(QOS_CLIENT_ERR_NOT_DOWNLOADED), qos_client_free_policy("P", &tg[0], err));
  EXPECT_EQ(static_cast<int>(QOS_CLIENT_ERR_NOT_DOWNLOADED), qos_client_free_policy("mark", &tg[1], err))
      << "another target's download does not count";
  EXPECT_EQ(2u, hostos_policy_ctl_bad_releases());
  // The refused second release of P is not added to its release count.
  EXPECT_EQ(1u, hostos_policy_ctl_releases("P", &tg[0]));
}

TEST_F(PolicyTest, DownloadStatusesAreScriptable) {
  ASSERT_EQ(0, hp::define(four_levels()));
  InitData d0("P"), d1("P");
  void *init[] = {d0.bytes, d1.bytes};
  qos_client_target tg[2] = {};
  tg[1].ifh = 2;
  uint32_t status[2] = {};
  qos_client_init_data_result r{};
  r.status_array = status;
  // Skips one matching download and fails the next, so the first entry for P succeeds and the
  // second gets the scripted status.
  hostos_policy_ctl_fail(HOSTOS_POLICY_OP_DOWNLOAD, hostos_ctl_key_name("P"),
                         static_cast<int>(POLICYLIB_ERROR_MOD_IN_PROGRESS), 1, 1);
  ASSERT_EQ(0, qos_client_process_init_data(init, nullptr, tg, 2, 0, &r));
  EXPECT_EQ(0u, status[0]);
  EXPECT_EQ(POLICYLIB_ERROR_MOD_IN_PROGRESS, status[1]);
  EXPECT_EQ(0u, hostos_policy_ctl_downloads("P", &tg[1])) << "a refused entry is no download";
  free_download(r);
  hostos_policy_ctl_fail(HOSTOS_POLICY_OP_PROCESS_INIT_DATA, HOSTOS_CTL_ANY, 0x4fe9aa00, 0, 1);
  // The earlier result was freed, so its pointers must be cleared before the structure is passed
  // in again.
  r = qos_client_init_data_result{};
  r.status_array = status;
  EXPECT_EQ(0x4fe9aa00, qos_client_process_init_data(init, nullptr, tg, 2, 0, &r));
  EXPECT_EQ(nullptr, r.pmaphd);
  // The one download is left from the first call; the call that failed as a whole added none. It
  // returned no arrays either, so there is nothing to free.
  EXPECT_EQ(1u, hostos_policy_ctl_downloads("P", &tg[0]));
}

// ---- Verification ----

struct VerifyLog {
  // The target and params that every verifier must receive are stored here, so a wrong pointer is
  // noted in wrong_args while the verification runs and is asserted once at the end.
  qos_client_target *target = nullptr;
  qos_client_verify_params *params = nullptr;
  std::vector<std::string> calls;
  std::string refuse;  // the call that refuses
  bool wrong_args = false;
};
// The police and WRED verifiers have no context argument, so the log has to be reachable through a
// global. A test must set it before verifying and clear it before its log goes out of scope.
VerifyLog *g_vlog = nullptr;

// Shared ending of all five verifiers: log the call under its text name, then accept it or, when
// the name equals the scripted one, refuse it with a status that the verification must pass on.
int answer(const std::string &call, uint32_t *status) {
  g_vlog->calls.push_back(call);
  *status = 0;
  if (call != g_vlog->refuse) return QOS_CLIENT_VERIFY_ACCEPT;
  *status = 0x4f9bc200;
  return QOS_CLIENT_VERIFY_REFUSE;
}
// Null is accepted as context because v_police and v_wred pass it for want of an argument; any
// other context must be the log itself.
void check(qos_client_target *t, qos_client_verify_params *p, void *ctx) {
  if (t != g_vlog->target || p != g_vlog->params || (ctx != nullptr && ctx != g_vlog)) g_vlog->wrong_args = true;
}
// The level goes into the logged name, so an action in a child map shows up as, say, "action6@1".
// A drop action carries no data, hence the exception in the null check.
int v_action(qos_client_target *t, qos_client_verify_params *p, uint32_t level, uint32_t type, void *u, void *data,
             uint32_t *status, void *ctx) {
  check(t, p, ctx);
  if (u == nullptr || (type != PLWKR_ACTION_DROP && data == nullptr)) g_vlog->wrong_args = true;
  return answer("action" + std::to_string(type) + "@" + std::to_string(level), status);
}
int v_mark(qos_client_target *t, qos_client_verify_params *p, void *, plwkr_mark_entry_t *e, uint32_t *status,
           void *ctx) {
  check(t, p, ctx);
  return answer("mark" + std::to_string(e->type), status);
}
// The two untyped arguments must be the same pointer; the test pins that down without looking
// behind it.
int v_match(qos_client_target *t, qos_client_verify_params *p, void *u1, uint32_t type, void *u2,
            plwkr_match_values_t *, uint32_t *status, void *ctx) {
  check(t, p, ctx);
  if (u1 != u2) g_vlog->wrong_args = true;
  return answer("match" + std::to_string(type), status);
}
int v_police(qos_client_target *t, qos_client_verify_params *p, void *, void *, plwkr_police_action_t *a,
             uint32_t *status) {
  check(t, p, nullptr);
  return answer("police" + std::to_string(a->type), status);
}
int v_wred(qos_client_target *t, qos_client_verify_params *p, void *, plwkr_wred_curve_t *c, uint32_t *status) {
  check(t, p, nullptr);
  return answer("wred" + std::to_string(c->type), status);
}
// The order follows the structure's fields, and the per-verifier counters use the same numbering:
// 0 action, 1 mark, 2 match, 3 police, 4 WRED.
const qos_client_verifiers kVerifiers = {v_action, v_mark, v_match, v_police, v_wred};

// Holds something for each verifier to see: two marks, two matches, three WRED curves, and four
// police actions, one conform, one exceed and two violate. The second class adds a child map, so
// that one action is verified at level 1.
hp::PolicyMapDef every_kind() {
  hp::PoliceDef pol;
  pol.conform_rate = kbps(1000);
  pol.conform = {{PLWKR_POLICE_TRANSMIT, 0, 0, 0, 0}};
  pol.exceed = {{PLWKR_POLICE_MARK, PLWKR_MARK_DSCP, 0, 10, 0}};
  pol.violate = {{PLWKR_POLICE_DROP, 0, 0, 0, 0}, {PLWKR_POLICE_MARK, PLWKR_MARK_COS, 0, 1, 0}};
  hp::ClassDef c = leaf("c1", {hp::action_mark({{PLWKR_MARK_DSCP, 0, 10, 0}, {PLWKR_MARK_QOS_GROUP, 0, 3, 0}}),
                               hp::action_police(pol),
                               hp::action_wred({{5, {}, {}, {}, {}}, {6, {}, {}, {}, {}}, {7, {}, {}, {}, {}}}),
                               hp::action_plain(PLWKR_ACTION_DROP)});
  c.matches = {hp::match_u8_ranges(1, {{10, 0}}), hp::match_bytes(27, {1, 2})};
  hp::PolicyMapDef child{"child", {leaf("class-default", {hp::action_priority(1)})}, {}};
  hp::ClassDef top = parent("class-default", child);
  return hp::PolicyMapDef{"V", {c, top}, {}};
}

TEST_F(PolicyTest, VerificationCallsEachVerifierOncePerItem) {
  ASSERT_EQ(0, hp::define(every_kind()));
  VerifyLog log;
  g_vlog = &log;
  qos_client_target tgt{};
  qos_client_verify_params params{10000, 4, 0, 1};
  log.target = &tgt;
  log.params = &params;
  char err[QOS_CLIENT_ERR_STR_SIZE] = {};
  ASSERT_EQ(0, qos_client_verify_policy(hp::policy_handle("V"), &tgt, &params, err, &kVerifiers, 0x5012, &log));
  EXPECT_FALSE(log.wrong_args);
  // A class's matches come before its actions, and an action is asked about before its own items.
  // Marks inside the policer go to the police verifier and not to the mark verifier, so just the
  // two from the mark action are logged as marks. The child map's action follows the service
  // policy that owns it.
  const std::vector<std::string> expected = {
      "match1", "match27", "action2@0", "mark1", "mark5", "action46@0", "police1", "police3", "police2", "police3",
      "action4@0", "wred5", "wred6", "wred7", "action29@0", "action47@0", "action48@0", "action6@1"};
  EXPECT_EQ(expected, log.calls);
  // The counts add up to the 18 logged calls: 7 + 2 + 2 + 4 + 3.
  EXPECT_EQ(7u, hostos_policy_ctl_verifier_calls(0));
  EXPECT_EQ(2u, hostos_policy_ctl_verifier_calls(1));
  EXPECT_EQ(2u, hostos_policy_ctl_verifier_calls(2));
  EXPECT_EQ(4u, hostos_policy_ctl_verifier_calls(3));
  EXPECT_EQ(3u, hostos_policy_ctl_verifier_calls(4));

  // The first refusal ends the call with its status and a text; nothing after it is asked.
  for (const char *refuse : {"match27", "mark5", "police2", "wred6", "action6@1"}) {
    log.calls.clear();
    log.refuse = refuse;
    memset(err, 0, sizeof err);
    EXPECT_EQ(0x4f9bc200, qos_client_verify_policy(hp::policy_handle("V"), &tgt, &params, err, &kVerifiers, 0, &log))
        << refuse;
    ASSERT_FALSE(log.calls.empty());
    // The refusing call being the last one logged is what proves that verification stopped there.
    EXPECT_EQ(refuse, log.calls.back());
    EXPECT_NE('\0', err[0]);
  }
  g_vlog = nullptr;
}

// Filled by bwr_seen_verifier. The context pointer of that test points to a plain int whose
// address is checked later, so the values need another way out. It has to be cleared before each
// verification.
std::vector<uint32_t> g_bwr_seen;

int bwr_seen_verifier(qos_client_target *, qos_client_verify_params *, uint32_t, uint32_t type, void *, void *data,
                      uint32_t *, void *) {
  if (type == PLWKR_ACTION_BW_REMAINING) g_bwr_seen.push_back(static_cast<plwkr_bw_data_t *>(data)->bw.value);
  return QOS_CLIENT_VERIFY_ACCEPT;
}

// The bandwidth-remaining values the walker reads in a policy's classes.
std::vector<uint32_t> walked_bwr(void *hd) {
  // The callback is a lambda without captures, which is what lets it convert to a plain function
  // pointer; the result vector therefore travels through the context.
  std::vector<uint32_t> out;
  plwkr_policy_map_do_for_all_classes(
      hd, nullptr,
      [](plwkr_walk_stack_t *stack, uint32_t depth, void *ctx) -> int {
        uint32_t type = 0;
        void *data = nullptr;
        void *pc = stack->level[depth].pclass_hd;
        for (void *a = plwkr_pclass_get_next_paction_data(pc, nullptr, 0, &type, &data, nullptr); a != nullptr;
             a = plwkr_pclass_get_next_paction_data(pc, a, 0, &type, &data, nullptr))
          if (type == PLWKR_ACTION_BW_REMAINING)
            static_cast<std::vector<uint32_t> *>(ctx)->push_back(static_cast<plwkr_bw_data_t *>(data)->bw.value);
        return 0;
      },
      nullptr, &out, 0);
  return out;
}

TEST_F(PolicyTest, AProposedDefinitionIsVerifiedWhileTheWalkerReadsTheCommittedOne) {
  const auto def = [](uint32_t bwr) {
    return hp::PolicyMapDef{"Q", {leaf("class-default", {hp::action_bw_remaining(pct(bwr))})}, {}};
  };
  ASSERT_EQ(0, hp::define(def(10)));
  // Before any verification there is no record to return, hence ENOENT. A proposal also needs a
  // committed policy of the same name, so the one for "nope" is refused with EINVAL.
  hostos_policy_verify_call call{};
  EXPECT_EQ(ENOENT, hostos_policy_ctl_last_verify(&call));
  EXPECT_EQ(EINVAL, hp::set_proposed(hp::PolicyMapDef{"nope", {leaf("class-default")}, {}}));
  ASSERT_EQ(0, hp::set_proposed(def(20)));
  // The action verifier is the only one set. Policy Q consists of a single bandwidth action with
  // no marks, matches, policers or curves, so the others are not needed.
  qos_client_verifiers v{};
  v.action = bwr_seen_verifier;
  qos_client_target tgt{};
  tgt.ifh = 0x10;
  tgt.ma_caps = 1;
  qos_client_verify_params params{100, 4, 0, 1};
  int ctx_word = 0;
  g_bwr_seen.clear();
  ASSERT_EQ(0, qos_client_verify_policy(hp::policy_handle("Q"), &tgt, &params, nullptr, &v, 0x5012, &ctx_word));
  // The same handle gives two answers at this moment: 20 to the verifier, from the proposal, and
  // 10 to the walker, from the committed definition.
  EXPECT_EQ(g_bwr_seen, std::vector<uint32_t>{20});
  EXPECT_EQ(walked_bwr(hp::policy_handle("Q")), std::vector<uint32_t>{10});
  ASSERT_EQ(0, hostos_policy_ctl_last_verify(&call));
  EXPECT_EQ(call.policy_hd, hp::policy_handle("Q"));
  EXPECT_EQ(call.target.ifh, 0x10u);
  EXPECT_EQ(call.params.bw, 100u);
  EXPECT_EQ(call.ver_flags, 0x5012u);
  EXPECT_EQ(call.with_verifiers, 1);
  EXPECT_EQ(call.ctx, &ctx_word);
  // Cleared: the committed definition is verified again.
  hp::clear_proposed("Q");
  g_bwr_seen.clear();
  ASSERT_EQ(0, qos_client_verify_policy(hp::policy_handle("Q"), &tgt, &params, nullptr, &v, 0, nullptr));
  EXPECT_EQ(g_bwr_seen, std::vector<uint32_t>{10});
  // A reset drops the record of the last verification as well, so the query is back to ENOENT.
  hostos_policy_ctl_reset();
  EXPECT_EQ(ENOENT, hostos_policy_ctl_last_verify(&call));
}

TEST_F(PolicyTest, VerificationWithoutVerifiersIsScripted) {
  ASSERT_EQ(0, hp::define(every_kind()));
  qos_client_target tgt{};
  qos_client_verify_params params{10000, 4, 0, 0};
  // Without verifiers the result is looked up by policy name and bandwidth. 10000 has an entry of
  // its own, and the UINT32_MAX entry answers for other bandwidths, here 20000. Policy P has no
  // entry and verifies with 0.
  ASSERT_EQ(0, hostos_policy_ctl_set_verify_result("V", 10000, 0x4FE91C00));
  ASSERT_EQ(0, hostos_policy_ctl_set_verify_result("V", UINT32_MAX, 0x4FE91E00));
  char err[QOS_CLIENT_ERR_STR_SIZE] = {};
  EXPECT_EQ(0x4FE91C00, qos_client_verify_policy(hp::policy_handle("V"), &tgt, &params, err, nullptr, 0, nullptr));
  params.bw = 20000;
  EXPECT_EQ(0x4FE91E00, qos_client_verify_policy(hp::policy_handle("V"), &tgt, &params, err, nullptr, 0, nullptr));
  ASSERT_EQ(0, hp::define(four_levels()));
  EXPECT_EQ(0, qos_client_verify_policy(hp::policy_handle("P"), &tgt, &params, err, nullptr, 0, nullptr));
}

// ---- Modify transactions ----

struct ModifySeen {
  std::vector<uint32_t> actions;
  std::vector<std::string> checksums;  // of the policy as the handler saw it
  pthread_t thread{};
  uint32_t fail_apply = 0;  // status the Apply reports and returns
};
// The modify handler has no context argument, so it finds the running test's record here. The
// fixture sets it before registering the handler.
ModifySeen *g_mod = nullptr;

// Goes through the policy-data handle, as a client would. The text serves as a fingerprint of the
// content, letting tests tell which definition a handle stands for at a given moment.
std::string checksum_of(void *hd) {
  uint8_t c[PLWKR_CHKSUM_SIZE] = {};
  plwkr_pmap_get_chk_sum_dep_obj(qos_client_get_policy_data(hd), c, 0);
  return hex(c, sizeof c);
}

// Plays the agent's part in a modify transaction: notes the action, the thread and the policy
// content it sees, then reports one status per target under the flag that belongs to the action.
// Only an Apply can be made to fail, and then it stops at the first target.
int modify_handler(uint32_t tid, qos_client_target_info *info, uint32_t action, char *err_str) {
  g_mod->actions.push_back(action);
  g_mod->thread = pthread_self();
  void *hd = reinterpret_cast<void *>(info->policy_hd);
  g_mod->checksums.push_back(checksum_of(hd));
  // Any action other than Verify and Apply is reported as a rollback.
  const uint32_t flags = action == QOS_CLIENT_MODIFY_VERIFY  ? QOS_CLIENT_STATUS_VERIFY
                         : action == QOS_CLIENT_MODIFY_APPLY ? QOS_CLIENT_STATUS_APPLY
                                                             : QOS_CLIENT_STATUS_ROLLBACK;
  const uint32_t code = action == QOS_CLIENT_MODIFY_APPLY ? g_mod->fail_apply : 0;
  for (uint32_t i = 0; i < info->num_targets; i++) {
    qos_client_status_info si{};
    // Numbers the reports from 1 within a pass, so the first target's record carries count 1.
    si.count = i + 1;
    si.status = code;
    snprintf(si.process_error_str, sizeof si.process_error_str, "ifh: 0x%x", info->targets[i].ifh);
    qos_client_modify_status(tid, hd, flags, si);
    if (code != 0) {
      // Read back after a failing report, as the agent's own rollback does.
      g_mod->checksums.push_back(checksum_of(hd));
      snprintf(err_str, QOS_CLIENT_ERR_STR_SIZE, "apply failed");
      return static_cast<int>(code);
    }
  }
  return 0;
}

// Registers the handler and works out the checksums of the policy before and after the change, so
// the tests can say which definition was in place at each step.
class PolicyModifyTest : public PolicyTest {
 protected:
  void SetUp() override {
    PolicyTest::SetUp();
    g_mod = &seen_;
    ASSERT_EQ(0, qos_client_lib_init(evm_, 0, modify_handler, nullptr, 1, 4000, 2048, 13, 8, nullptr));
    // Each version is defined once just to take its checksum. The final definition puts the 50
    // percent policy back, so that it is the committed one when a test starts the change to 70.
    ASSERT_EQ(0, hp::define(four_levels(50)));
    old_ = checksum_of(hp::policy_handle("P"));
    ASSERT_EQ(0, hp::define(four_levels(70)));
    new_ = checksum_of(hp::policy_handle("P"));
    ASSERT_EQ(0, hp::define(four_levels(50)));
  }
  void TearDown() override {
    g_mod = nullptr;
    PolicyTest::TearDown();
  }
  // Carries out one transaction on two targets and returns its report. Posting the request must
  // not call the handler; that happens while the event manager runs. Because the record of actions
  // must be empty at that point, a test can call this once.
  hp::ModifyReport run(bool rollback) {
    hp::ModifyRequest req;
    req.policy = "P";
    req.new_def = four_levels(70);
    req.targets = {{0, 0x100, 0, 0, 1}, {0, 0x200, 0, 0, 0}};
    req.modify_flags = 0x2;
    req.rollback = rollback;
    const uint32_t tid = hp::modify(req);
    EXPECT_NE(0u, tid);
    EXPECT_TRUE(seen_.actions.empty()) << "the handler runs on the agent's manager, not in the test's call";
    hostos_evm_run_until_idle(evm_);
    hp::ModifyReport rep;
    EXPECT_EQ(0, hp::modify_report(tid, &rep));
    return rep;
  }
  ModifySeen seen_;
  std::string old_, new_;
};

TEST_F(PolicyModifyTest, VerifyThenApplyOnTheAgentsManager) {
  const hp::ModifyReport rep = run(false);
  EXPECT_TRUE(rep.done);
  EXPECT_EQ((std::vector<uint32_t>{QOS_CLIENT_MODIFY_VERIFY, QOS_CLIENT_MODIFY_APPLY}), seen_.actions);
  // The manager is run by the test itself, so the handler has to be on the test's own thread.
  EXPECT_TRUE(pthread_equal(seen_.thread, pthread_self()));
  // The new definition is already visible during the Verify pass, before anything has been
  // applied.
  EXPECT_EQ((std::vector<std::string>{new_, new_}), seen_.checksums);
  EXPECT_EQ(new_, checksum_of(hp::policy_handle("P")));
  ASSERT_EQ(2u, rep.passes.size());
  ASSERT_EQ(2u, rep.passes[1].statuses.size());
  EXPECT_EQ(QOS_CLIENT_STATUS_APPLY, rep.passes[1].statuses[1].flags);
  EXPECT_STREQ("ifh: 0x200", rep.passes[1].statuses[1].status_info.process_error_str);
  // Two passes over two targets give four status records, in the order they were reported; record
  // 0 is the first target's Verify.
  ASSERT_EQ(4u, hostos_policy_ctl_status_count());
  hostos_policy_status_record r{};
  ASSERT_EQ(0, hostos_policy_ctl_status_get(0, &r));
  EXPECT_EQ(QOS_CLIENT_STATUS_VERIFY, r.flags);
  EXPECT_EQ(hp::policy_handle("P"), r.policy_hd);
  EXPECT_EQ(1u, r.status_info.count);
}

TEST_F(PolicyModifyTest, RollbackOnRequestSeesTheOldDefinition) {
  const hp::ModifyReport rep = run(true);
  EXPECT_EQ((std::vector<uint32_t>{QOS_CLIENT_MODIFY_VERIFY, QOS_CLIENT_MODIFY_APPLY, QOS_CLIENT_MODIFY_ROLLBACK}),
            seen_.actions);
  // By the time the rollback pass reaches the handler the old definition is back, so the third
  // checksum is the old one.
  EXPECT_EQ((std::vector<std::string>{new_, new_, old_}), seen_.checksums);
  ASSERT_EQ(3u, rep.passes.size());
  EXPECT_EQ(QOS_CLIENT_STATUS_ROLLBACK, rep.passes[2].statuses[0].flags);
  EXPECT_EQ(old_, checksum_of(hp::policy_handle("P")));
}

TEST_F(PolicyModifyTest, AFailedApplyPutsTheOldDefinitionBackAtItsReport) {
  seen_.fail_apply = 0x4f9b9600;
  const hp::ModifyReport rep = run(false);
  // No rollback pass is sent after a failed Apply. The third checksum below comes from the
  // handler's own read directly after its failing report, which shows that the report itself
  // brings the old definition back before the handler returns.
  EXPECT_EQ((std::vector<uint32_t>{QOS_CLIENT_MODIFY_VERIFY, QOS_CLIENT_MODIFY_APPLY}), seen_.actions);
  EXPECT_EQ((std::vector<std::string>{new_, new_, old_}), seen_.checksums)
      << "the read after the failing report sees the old policy";
  ASSERT_EQ(2u, rep.passes.size());
  EXPECT_EQ(0x4f9b9600, rep.passes[1].result);
  EXPECT_EQ("apply failed", rep.passes[1].err_str);
  EXPECT_EQ(old_, checksum_of(hp::policy_handle("P")));
}

TEST_F(PolicyModifyTest, StaleClassHandlesAreRefusedAfterAModification) {
  WalkLog w;
  walk(hp::policy_handle("P"), 0, &w);
  // The first class visited is A, whose first action is its shape; the check at the end of the
  // test relies on that order.
  void *old_class = w.pclasses[0];
  uint32_t type = 0;
  void *data = nullptr;
  void *old_action = plwkr_pclass_get_next_paction_data(old_class, nullptr, 0, &type, &data, nullptr);
  ASSERT_NE(nullptr, old_action);
  run(false);
  // The class handle belongs to the replaced definition and must no longer start an iteration,
  // although the action memory reached through it earlier remains readable.
  EXPECT_EQ(nullptr, plwkr_pclass_get_next_paction_data(old_class, nullptr, 0, &type, &data, nullptr));
  // The agent may keep data pointers of the old definition: they stay readable.
  EXPECT_EQ(PLWKR_ACTION_SHAPE, static_cast<plwkr_paction_t *>(old_action)->type);
}

// Answers a policy lookup with two 136-byte entries, the first named after the interface handle in
// hex and the second left zeroed. The block is allocated here and passed to the caller through
// arr. Any caps value other than 165 is refused, which shows whether the argument arrives
// unchanged.
int lookup_two(uint32_t ifh, uint32_t, uint32_t caps, uint32_t *num, void **arr) {
  if (caps != 165) return 0x4f9b8200;
  auto *e = static_cast<uint8_t *>(calloc(2, 136));
  snprintf(reinterpret_cast<char *>(e), 64, "pol-%x", ifh);
  *num = 2;
  *arr = e;
  return 0;
}

TEST_F(PolicyTest, TheLookupCallbackRunsOnTheClientsManager) {
  // No callback is registered yet, so a lookup has nothing to run and is refused.
  EXPECT_EQ(static_cast<int>(QOS_CLIENT_ERR_NOT_INIT), hostos_policy_ctl_lookup(1, 0, 165));
  ASSERT_EQ(0, qos_client_lib_init(evm_, 0, modify_handler, lookup_two, 1, 4000, 2048, 13, 8, nullptr));
  hostos_policy_lib_init li{};
  ASSERT_EQ(0, hostos_policy_ctl_lib_init(&li));
  EXPECT_EQ(4000u, li.max_classes_per_lc);
  EXPECT_EQ(13u, li.arg13);
  ASSERT_EQ(0, hostos_policy_ctl_lookup(0x42, 0, 165));
  // The lookup was accepted but is still waiting for the event manager, so there is no result.
  // After the manager has run, the same query returns 1.
  EXPECT_EQ(0, hostos_policy_ctl_lookup_result(nullptr, nullptr, nullptr, 0));
  hostos_evm_run_until_idle(evm_);
  int rc = -1;
  uint32_t num = 0;
  uint8_t entries[2 * 136] = {};
  // The last argument is the room in entries, two records of 136 bytes. Interface 0x42 makes the
  // first name "pol-42".
  ASSERT_EQ(1, hostos_policy_ctl_lookup_result(&rc, &num, entries, 2));
  EXPECT_EQ(0, rc);
  EXPECT_EQ(2u, num);
  EXPECT_STREQ("pol-42", reinterpret_cast<char *>(entries));
}

}  // namespace

namespace {

// The fixture resets the stand-in without listing it: what one case leaves, the next never sees.
struct PolicyCase : lctest::HostosTest {
  // The base class leaves TestBody pure virtual, so an empty one is needed before objects can be
  // created by hand. The using lines make the set-up and tear-down callable from outside.
  void TestBody() override {}
  using HostosTest::SetUp;
  using HostosTest::TearDown;
};

// Runs two fixture lifetimes within one plain test, because carrying state from one to the next is
// exactly what has to be ruled out.
TEST(PolicyReset, TheFixtureResetsThePolicyStandIn) {
  const char *names[64];
  // The service count is capped at the array size, so the search range cannot run past names.
  const size_t n = std::min<size_t>(hostos_ctl_services(names, 64), 64);
  EXPECT_NE(names + n, std::find_if(names, names + n, [](const char *s) { return strcmp(s, "policy") == 0; }));
  {
    PolicyCase first;
    first.SetUp();
    ASSERT_EQ(0, hostos_policy::define(four_levels()));
    // Leaves three kinds of state behind: a definition, a verify failure that does not run out by
    // itself, and a bad release. Each one is looked for after the second set-up.
    hostos_policy_ctl_fail(HOSTOS_POLICY_OP_VERIFY, HOSTOS_CTL_ANY, 5, 0, HOSTOS_CTL_UNTIL_CLEARED);
    qos_client_target t{};
    EXPECT_EQ(static_cast<int>(QOS_CLIENT_ERR_NOT_DOWNLOADED), qos_client_free_policy("P", &t, nullptr));
    first.TearDown();
  }
  PolicyCase second;
  second.SetUp();
  EXPECT_EQ(nullptr, hostos_policy::policy_handle("P"));
  EXPECT_EQ(0u, hostos_policy_ctl_bad_releases());
  EXPECT_EQ(0u, hostos_policy_ctl_calls(HOSTOS_POLICY_OP_VERIFY));
  // The policy has to be defined again since the reset removed it. The verification that follows
  // would return 5 if the scripted failure had survived.
  ASSERT_EQ(0, hostos_policy::define(four_levels()));
  qos_client_target t{};
  qos_client_verify_params p{};
  EXPECT_EQ(0, qos_client_verify_policy(hostos_policy::policy_handle("P"), &t, &p, nullptr, nullptr, 0, nullptr));
  second.TearDown();
}

}  // namespace
