// Rate resolution: unit conversion, the numeric examples of the passes, the policer records, the cache and the
// refusals, on the agent's world with policies of the policy model.
#include <functional>

#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "qosea_debug.h"
#include "portcodes/portcodes.h"
#include "qosea_fixture.h"
#include "qosea_tp.h"
#include "qosea_world.h"
#include "resolve_support.h"

namespace resolve_test {

namespace {

using namespace qoseatest;
using namespace qosearesolve;
using hostos_policy::action_bw_remaining;
using hostos_policy::action_min_bw;
using hostos_policy::action_priority;
using hostos_policy::action_queue_limit;
using hostos_policy::action_service_policy;
using hostos_policy::action_shape;
using hostos_policy::QueueLimitDef;

// Resolves policies on a world of two physical ports, a sub-interface and a bundle, then reads the
// outcome from the resolver context that r_ points to. Results lie in two arrays there: per class,
// with ids from 1 in walk order, and per level, with the top at 0. QoseaResolve::run empties the
// cache before it resolves, while resolve leaves the cache alone, so tests of the cache or of
// other interfaces call resolve directly. A hit is told from a miss by whether the count of policy
// walks moves.
constexpr uint32_t kMain = 0x3000, kSub = 0x3001, kBundle = 0x3100, kMain2 = 0x3002;

// Keeps the context and the last record at hand, so that a test can check rates after a resolution
// as well as the code it returned.
class QoseaResolve : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    // The forwarding library keeps its interface-manager connection; the stand-ins were reset under it.
    fwdlib_imc_attr_conn = nullptr;
    ASSERT_EQ(world_up(), 0u);
    world_intf(kMain, "HundredGigE0/0/0/1", 1, 0);
    world_intf(kMain2, "HundredGigE0/0/0/2", 1, 0);
    world_intf(kSub, "HundredGigE0/0/0/1.1", HOSTOS_IM_TYPE_SUBINTF, 0, kMain);
    world_intf(kBundle, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE, 0);
    // The core of a physical port comes from its PIC (bit 59).
    ASSERT_EQ(hostos_im_set_pic(kMain, 0x10), 0);
    // Puts this port on the other core than kMain. The cache tests still expect a hit from one
    // port to the other, so the core does not separate cached results.
    ASSERT_EQ(hostos_im_set_pic(kMain2, (1ull << 59) | 0x10), 0);
    qosea_resolve_forget_rack();
    // The pointer belongs to the world that is up now. A test that takes the world down and up
    // again has to fetch it anew.
    ASSERT_EQ(dpa_qosea_resolver_context_get(0, &r_), 0u);
  }
  void TearDown() override {
    // Switched off here and not in the test that sets it, so the dump cannot stay on for later
    // tests if an assertion ends that one early.
    dnx_qosea_debug_flags[QOSEA_CAT_RATE_EXT].enabled = 0;
    world_down();
    QoseaTest::TearDown();
  }
  // Returns the interface's record with its per-core bandwidths cleared. Only the bundle test
  // fills them in again, because they bring per-core policers and keep the cache from being used.
  if_qos *record(uint32_t ifh, uint32_t dir, uint32_t ea_type, uint32_t parent = 0) {
    if_qos *rec = world_record(ifh, dir, 0, ea_type, nullptr, 0, parent);
    if (rec != nullptr) rec->ifh_core_npu = {};
    return rec;
  }
  // Defines the policy, names the record after it and resolves without touching the cache. The
  // name matters because the cache goes by name and not by content: a policy redefined under the
  // same name can be answered with the old result.
  uint32_t resolve(if_qos *rec, const PolicyMapDef &def, uint64_t kbps_rate) {
    name_record(rec, def.name);
    const uint64_t hd = handle_of(def);
    EXPECT_NE(hd, 0u) << def.name;
    return dpa_qosea_policy_resolve(rec, kbps_rate, hd, 1, 0, 0, 0, 0);
  }
  // Main-interface resolution of def in a direction, as the first entry of a batch (which empties the cache:
  // the rows redefine policies under one name).
  uint32_t run(const PolicyMapDef &def, uint32_t dir, uint64_t kbps_rate = 1000000) {
    EXPECT_EQ(dpa_qosea_resolver_context_invalidate_all(), 0u);
    // Kept in rec_ so that tests can look at the flags and bitmaps the resolution leaves on the
    // record, even after a refusal.
    rec_ = record(kMain, dir, DNX_QOSEA_L3_MAIN_IF);
    return resolve(rec_, def, kbps_rate);
  }
  // Indexed by class id. Ids follow the walk, which enters a class's child policy before going on
  // to its next sibling.
  class_info &cls(uint32_t id) { return r_->per_class_rates_array[id]; }
  dpa_qosea_level_rates &lvl(uint32_t depth) { return r_->per_level_rates_array[depth]; }
  // A running total, so tests compare it before and after a call.
  uint64_t walks() { return hostos_policy_ctl_calls(HOSTOS_POLICY_OP_WALK); }

  resolver_ctx *r_ = nullptr;
  if_qos *rec_ = nullptr;
};

// ---- unit conversion ----

TEST_F(QoseaResolve, ConversionsOfTimePacketsAndPacketRates) {
  // Time becomes bytes through the reference rate: 10 ms at 1,000,000 kbps is 10,000,000 bits, or
  // 1,250,000 bytes. 100,000 ms would give 12,500,000,000 bytes and is held at 0xFFFFFFFF. Packets
  // count as 256 bytes, or 128 with the flag set. 2^25 of them would be 2^33 bytes, and that is
  // refused, not saturated.
  struct Row {
    const char *what;
    plwkr_param_t param, ref;
    uint32_t out_unit;
    int packets_128;
    uint32_t code, value, unit;
  } rows[] = {
      {"10 ms at 1,000,000 kbps", ms(10), kbps(1000000), 1, 0, 0, 1250000, 1},
      {"10 us at 1,000,000 kbps", us(10), kbps(1000000), 1, 0, 0, 1250, 1},
      {"10 ms at 1 Gbit/s in kilobytes", ms(10), {1, PLWKR_UNIT_GBPS}, 2, 0, 0, 1250, 2},
      {"above 32 bits saturates", ms(100000), kbps(1000000), 1, 0, 0, 0xFFFFFFFFu, 1},
      {"300 packets at 256 bytes", {300, PLWKR_UNIT_PACKETS}, kbps(1), 1, 0, 0, 76800, 1},
      {"300 packets at 128 bytes", {300, PLWKR_UNIT_PACKETS}, kbps(1), 1, 1, 0, 38400, 1},
      {"2^25 packets", {1u << 25, PLWKR_UNIT_PACKETS}, kbps(1), 1, 0, 0x4f9bd800u, 0, 0},
      {"packets per second as kbps", {500, PLWKR_UNIT_PPS}, kbps(1000), 6, 0, 0, 500, 6},
      {"percent by the walker", pct(25), kbps(1000000), 6, 0, 0, 250000, 6},
      {"time against a byte reference", ms(10), bytes(1000), 1, 0, 0x4f9ba000u, 0, 0},
      {"time into a rate unit", ms(10), kbps(1000), 6, 0, 0x4f9ba000u, 0, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // The unit is an input that names the wanted result; the value is filled in by the conversion.
    plwkr_param_t out{0, row.out_unit};
    EXPECT_EQ(dpa_qosea_params_convert(qosea_pack(row.param), qosea_pack(row.ref), &out, row.packets_128), row.code);
    // After a refusal only the code counts, and the content of out is not checked.
    if (row.code != 0) continue;
    EXPECT_EQ(out.value, row.value);
    EXPECT_EQ(out.unit, row.unit);
  }
}

// ---- the first pass: shapes, traffic-class marks, priorities ----

TEST_F(QoseaResolve, ShapesAgainstTheirParentReference) {
  // The interface has 1,000,000 kbps. A shape may equal that but not exceed it, a rate of 0 is
  // raised to 1, and a missing burst becomes 32,768 bytes. Too high a rate and a burst of 65,536
  // share one code.
  struct Row {
    const char *what;
    plwkr_param_t rate, burst;
    uint32_t code, shape, shape_burst;
  } rows[] = {
      {"equal to the interface", kbps(1000000), {}, 0, 1000000, 32768},
      {"one kbps more", kbps(1000001), {}, 0x4f9b1200u, 0, 0},
      {"zero becomes one", kbps(0), {}, 0, 1, 32768},
      {"burst in bytes", kbps(500000), bytes(20000), 0, 500000, 20000},
      {"burst of 65,536", kbps(500000), bytes(65536), 0x4f9b1200u, 0, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    const uint32_t err = run(pmap("shape", {cdef({action_shape(row.rate, row.burst)})}), kEgress);
    EXPECT_EQ(err, row.code);
    // Bit 0x8 tells the two refusals with the same code apart: it is set for the rate above the
    // interface and stays clear for the burst.
    EXPECT_EQ((rec_->rate_inc_bitmap & 0x8) != 0, row.what == std::string("one kbps more"));
    if (err != 0) continue;
    EXPECT_EQ(cls(1).shape_pir.value, row.shape);
    EXPECT_EQ(cls(1).shape_burst.value, row.shape_burst);
    EXPECT_EQ(cls(1).shape_burst.unit, 1u);
  }
}

// The rows spell out the rules: class-default may mark 0 but not 3, another class may not mark 0,
// two classes may not mark the same value, and a leaf other than class-default needs a mark. In
// the last row the mark and the child policy are in one class, and the mark is still accepted.
TEST_F(QoseaResolve, TrafficClassMarksOfIngressPolicies) {
  struct Row {
    const char *what;
    PolicyMapDef def;
    uint32_t code;
  } rows[] = {
      {"class-default marks 0", pmap("tc0", {klass("a", {tc(1)}), cdef({tc(0)})}), 0},
      {"class-default marks 3", pmap("tc1", {klass("a", {tc(1)}), cdef({tc(3)})}), 0x4f9abe00u},
      {"another class marks 0", pmap("tc2", {klass("a", {tc(0)}), cdef()}), 0x4f9ac400u},
      {"two classes mark 5", pmap("tc3", {klass("a", {tc(5)}), klass("b", {tc(5)}), cdef()}), 0x4f9ac000u},
      {"a leaf without a mark", pmap("tc4", {klass("a", {tc(5)}), klass("b", {}), cdef()}), 0x4f9ac200u},
      {"a mark scanned before the child policy", pmap("tc5", {cdef({tc(0), action_service_policy(pmap("tc5c", {cdef()}))})}),
       0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(run(row.def, kIngress), row.code);
  }
}

// A mark value beyond the usage array (one word per class of the platform maximum) is refused, never indexed.
TEST_F(QoseaResolve, TrafficClassValueBeyondTheUsageArrayIsRefused) {
  // The class maximum has to be in place when the world comes up, so the world from SetUp is taken
  // down first.
  world_down();
  ASSERT_EQ(hostos_syspro_set("qosea_get_max_classes_per_policy", 8), 0);
  ASSERT_EQ(world_up(), 0u);
  // The earlier pointer belonged to the world that was just taken down.
  ASSERT_EQ(dpa_qosea_resolver_context_get(0, &r_), 0u);
  // With a maximum of 8 the usable values are 0 to 7, so 16 is refused and 7, the last one, is
  // accepted below.
  EXPECT_EQ(run(pmap("tc16", {klass("a", {tc(16)}), cdef()}), kIngress), 0x4f9bc400u);
  EXPECT_EQ(run(pmap("tc7", {klass("a", {tc(7)}), cdef()}), kIngress), 0u);
}

// Without a policer nothing limits the priority class, so the full 1,000,000 kbps stands in for
// its police rate, its service rate and its queue-limit reference.
TEST_F(QoseaResolve, EgressPriorityWithoutPoliceTakesTheParentReference) {
  ASSERT_EQ(run(pmap("prio", {klass("voice", {action_priority(1)}), cdef()}), kEgress), 0u);
  const class_info &v = cls(1);
  EXPECT_EQ(v.rates.police_max_rate.value, 1000000u);
  EXPECT_EQ(v.service_rate.value, 1000000u);
  EXPECT_EQ(v.qlimit_ref_rate.value, 1000000u);
  EXPECT_EQ(v.queue_kind, 2u);
  EXPECT_NE(rec_->misc_status_flags & 0x400, 0u);
  // One bit per priority level: level 1 alone gives 0x1, levels 1 and 2 together give 0x3.
  EXPECT_EQ(rec_->prio_levels, 0x1);
  EXPECT_EQ(rec_->num_classes, 2u);
  // The priority takes the whole parent rate and nothing has a minimum: factor 0, finite rates.
  EXPECT_EQ(lvl(0).service_rate_factor, 0.0);
  EXPECT_EQ(cls(2).service_rate.value, 0u);
  // A service rate of 0 cannot turn a time into bytes, so the reference falls back to a hundredth
  // of the parent rate: 1,000,000 / 100 = 10,000.
  EXPECT_EQ(cls(2).qlimit_ref_rate.value, 10000u);
}

TEST_F(QoseaResolve, PolicedPriorityLeafPropagatesItsRateToEveryAncestor) {
  const PolicyMapDef leaf = pmap("p3", {klass("voice", {action_priority(1), police(kbps(10000))}), cdef()});
  const PolicyMapDef mid = pmap("p2", {klass("mid", {action_service_policy(leaf)}), cdef()});
  // Three levels, with the policed priority class at the bottom. Its 10,000 kbps have to reach
  // both classes above it.
  ASSERT_EQ(run(pmap("p1", {cdef({action_service_policy(mid)})}), kEgress), 0u);
  // Ids in walk order: p1 class-default 1, mid 2, voice 3, p3 class-default 4, p2 class-default 5.
  EXPECT_STREQ(cls(3).class_name, "voice");
  EXPECT_EQ(cls(2).prop_min_bw_kbps, 10000u);
  EXPECT_EQ(cls(1).prop_min_bw_kbps, 10000u);
  // p2's class-default is a sibling of mid, not an ancestor of voice, so nothing is propagated to
  // it.
  EXPECT_EQ(cls(5).prop_min_bw_kbps, 0u);
  EXPECT_EQ(cls(2).min_bw.value, 10000u);
  EXPECT_EQ(cls(3).queue_kind, 2u);
  // The kinds seen in these tests are 2 for a priority leaf, 3 for a class with a child policy and
  // 1 for an ordinary leaf.
  EXPECT_EQ(cls(2).queue_kind, 3u);
  // Only leaves count as queues: voice and the class-defaults of p3 and p2. The other two classes
  // have children.
  EXPECT_EQ(r_->num_queues, 3u);
}

// ---- the start of a level ----

TEST_F(QoseaResolve, LevelSharesExcessAndServiceRateFactor) {
  // In the first row 50 % is configured and two classes have no share, so each gets (100 - 50) / 2
  // = 25. With 100 % configured each still gets 1, hence a total of 102. In the third row three
  // classes split 100 into 33 each, and the excess is 1,000,000 - 200,000 - 300,000 = 500,000. In
  // the last row only 800,000 remain for minimums of 900,000, so the excess is 0 and the factor
  // 8/9.
  struct Row {
    const char *what;
    PolicyMapDef def;
    uint32_t ratio, total;
    uint64_t excess;
    double factor;
    uint32_t min_bw_sum;
  } rows[] = {
      {"30 % and 20 % with two fair-share classes",
       pmap("l1", {klass("v", {action_priority(1), police(kbps(500000))}),
                   klass("a", {action_bw_remaining(pct(30))}), klass("b", {action_bw_remaining(pct(20))}),
                   klass("c", {action_shape(kbps(900000), {})}), cdef()}),
       25, 100, 500000, 1.0, 0},
      {"100 % configured", pmap("l2", {klass("a", {action_bw_remaining(pct(60))}), klass("b", {action_bw_remaining(pct(40))}),
                                       klass("c", {action_shape(kbps(900000), {})}), cdef()}),
       1, 102, 1000000, 1.0, 0},
      {"minimum bandwidths of 300,000", pmap("l3", {klass("v", {action_priority(1), police(kbps(200000))}),
                                                    klass("a", {action_min_bw(kbps(100000))}),
                                                    klass("b", {action_min_bw(kbps(200000))}), cdef()}),
       33, 99, 500000, 1.0, 300000},
      {"minimum bandwidths of 900,000", pmap("l4", {klass("v", {action_priority(1), police(kbps(200000))}),
                                                    klass("a", {action_min_bw(kbps(400000))}),
                                                    klass("b", {action_min_bw(kbps(500000))}), cdef()}),
       33, 99, 0, 800000.0 / 900000.0, 900000},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(run(row.def, kEgress), 0u);
    EXPECT_EQ(lvl(0).per_class_fair_share_ratio, row.ratio);
    EXPECT_EQ(lvl(0).total_bw_rem_sum, row.total);
    EXPECT_EQ(lvl(0).excess_bw_kbps, row.excess);
    EXPECT_DOUBLE_EQ(lvl(0).service_rate_factor, row.factor);
    EXPECT_EQ(lvl(0).min_bw_sum.value, row.min_bw_sum);
  }
  // The first row again: the fair-share class with share 25 gets a quarter of the excess.
  ASSERT_EQ(run(rows[0].def, kEgress), 0u);
  EXPECT_STREQ(cls(4).class_name, "c");
  EXPECT_EQ(cls(4).bw_rem_percent, 25u);
  // 25 of 100 shares of the 500,000 kbps excess make 125,000. This is below the class's shape of
  // 900,000 and there is no minimum, so it is also the service rate.
  EXPECT_EQ(cls(4).bw_rem_kbps, 125000u);
  EXPECT_EQ(cls(4).service_rate.value, 125000u);
  EXPECT_EQ(cls(2).bw_rem_kbps, 150000u);
}

// Under a parent served at 500,000 kbps (its shape), a propagated 600,000 is lowered before the minimum is
// resolved, and the priorities of the lowest level, 600,000 together, leave a factor of 0.
TEST_F(QoseaResolve, PropagatedMinimumIsCappedAndOversubscribedPrioritiesGiveFactorZero) {
  // Both priorities sit at the lowest level and are policed at 300,000 kbps each, so 600,000 moves
  // up towards a class shaped to 500,000.
  const PolicyMapDef leaf = pmap("c3", {klass("v1", {action_priority(1), police(kbps(300000))}),
                                        klass("v2", {action_priority(2), police(kbps(300000))}), cdef()});
  const PolicyMapDef mid = pmap("c2", {klass("mid", {action_service_policy(leaf)}), cdef()});
  ASSERT_EQ(run(pmap("c1", {cdef({action_shape(kbps(500000), {}), action_service_policy(mid)})}), kEgress), 0u);
  EXPECT_EQ(cls(1).service_rate.value, 500000u);
  EXPECT_STREQ(cls(2).class_name, "mid");
  EXPECT_EQ(cls(2).prop_min_bw_kbps, 500000u);
  EXPECT_EQ(cls(2).min_bw.value, 500000u);
  // The sum at the level itself is not capped. It exceeds the 500,000 available, and the shortfall
  // has to end as a factor of 0, not as a negative or wrapped one.
  EXPECT_EQ(lvl(2).priority_sum_kbps, 600000u);
  EXPECT_EQ(lvl(2).service_rate_factor, 0.0);
  EXPECT_EQ(rec_->prio_levels, 0x3);
}

// The classes of a level follow their parent's id: a sibling after a class with children still finds its entry.
TEST_F(QoseaResolve, LevelClassIdsWithAnEarlierSiblingThatHasChildren) {
  // The ids become: s1 class-default 1, c1 2, x 3, s3 class-default 4, c2 5, s2 class-default 6.
  // Counting siblings on from the parent's id would take x at 3 for c2.
  const PolicyMapDef leaf = pmap("s3", {klass("x", {action_bw_remaining(pct(50))}), cdef()});
  const PolicyMapDef mid = pmap("s2", {klass("c1", {action_service_policy(leaf)}), klass("c2", {action_bw_remaining(pct(40))}), cdef()});
  ASSERT_EQ(run(pmap("s1", {cdef({action_service_policy(mid)})}), kEgress), 0u);
  EXPECT_STREQ(cls(5).class_name, "c2");
  EXPECT_EQ(cls(5).bw_rem_percent, 40u);
  EXPECT_EQ(cls(5).queue_kind, 1u);
  EXPECT_EQ(cls(3).bw_rem_percent, 50u);
  // Only the 40 % of c2 belong to this level. The 50 % of x are one level down and must not be
  // added.
  EXPECT_EQ(lvl(1).cfg_bw_rem_sum, 40u);
}

// ---- per class: excess share, queue limits ----

TEST_F(QoseaResolve, QueueLimitsInBytes) {
  const auto limit = [](plwkr_param_t l) { return action_queue_limit({QueueLimitDef{0, l}}); };
  // A pair of limits for discard classes 0 and 1, as entries of type 1; the plain limit above is
  // an entry of type 0.
  const auto dc = [](plwkr_param_t l0, plwkr_param_t l1) {
    return action_queue_limit({QueueLimitDef{1, l0, true, 0}, QueueLimitDef{1, l1, true, 1}});
  };
  // Times are taken at the class's 100,000 kbps: the default 10 ms gives 125,000 bytes, and 80 us
  // gives 1,000, which is raised to 1,522. A percentage refers to the interface instead: 400 us at
  // 1,000,000 kbps is 50,000 bytes. Discard-class limits of 1,250 and 625 bytes are not raised,
  // and the class keeps the default as its overall limit.
  struct Row {
    const char *what;
    ActionDef action;
    uint32_t code, limit, dc0, dc1;
  } rows[] = {
      {"default 10 ms at 100,000 kbps", hostos_policy::action_plain(PLWKR_ACTION_LLP), 0, 125000, 0, 0},
      {"1,000 bytes become 1522", limit(us(80)), 0, 1522, 0, 0},
      {"1 % is 400 us of the interface", limit(pct(1)), 0, 50000, 0, 0},
      {"discard classes 100 and 50 us", dc(us(100), us(50)), 0, 125000, 1250, 625},
      {"equal discard-class limits", dc(us(100), us(100)), 0x4f84a000u, 0, 0, 0},
      {"discard classes in two units", dc(us(100), ms(1)), 0x4f849c00u, 0, 0, 0},
      {"one discard-class entry", action_queue_limit({QueueLimitDef{1, us(10)}}), 0x4f849e00u, 0, 0, 0},
      {"two entries of two types", action_queue_limit({QueueLimitDef{0, us(10)}, QueueLimitDef{1, us(5)}}), 0x4f849a00u, 0, 0, 0},
      {"three entries", action_queue_limit({QueueLimitDef{0, us(1)}, QueueLimitDef{0, us(2)}, QueueLimitDef{0, us(3)}}),
       0x4f84a200u, 0, 0, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // The policer pins the service rate of the class to 100,000 kbps, so the byte values do not
    // depend on how any excess is shared.
    const PolicyMapDef def =
        pmap("ql", {klass("v", {action_priority(1), police(kbps(100000)), row.action}), cdef()});
    ASSERT_EQ(run(def, kEgress), row.code);
    if (row.code != 0) continue;
    EXPECT_EQ(cls(1).queue_limit.value, row.limit);
    EXPECT_EQ(cls(1).queue_limit.unit, 1u);
    EXPECT_EQ(cls(1).dc_limit[0].value, row.dc0);
    EXPECT_EQ(cls(1).dc_limit[1].value, row.dc1);
  }
}

TEST_F(QoseaResolve, ServiceRateZeroGetsAQueueLimitReference) {
  for (uint32_t rate : {50u, 5000u}) {
    SCOPED_TRACE(rate);
    // The policer rate doubles as the interface rate, so the priority class takes everything and
    // class-default is left with 0.
    ASSERT_EQ(run(pmap("sr0", {klass("v", {action_priority(1), police(kbps(rate))}), cdef()}), kEgress, rate), 0u);
    EXPECT_EQ(cls(2).service_rate.value, 0u);
    // A hundredth of the interface, but at least 1: 5,000 gives 50, while 50 / 100 would round
    // down to 0.
    EXPECT_EQ(cls(2).qlimit_ref_rate.value, rate < 100 ? 1u : rate / 100);
    // 10 ms at such low rates is less than 100 bytes, so the lower bound of 1,522 applies in both
    // cases.
    EXPECT_EQ(cls(2).queue_limit.value, 1522u);
  }
}

// ---- policers ----

TEST_F(QoseaResolve, PolicerRecordsByCategory) {
  // Builds a policer from lists of action types. An empty list leaves that category without any
  // action, which is not the same as a drop.
  const auto pol = [](plwkr_param_t c, plwkr_param_t p, std::vector<uint32_t> conform, std::vector<uint32_t> exceed,
                      std::vector<uint32_t> violate) {
    PoliceDef d;
    d.conform_rate = c;
    d.peak_rate = p;
    for (uint32_t t : conform) d.conform.push_back(pact(t));
    for (uint32_t t : exceed) d.exceed.push_back(pact(t));
    for (uint32_t t : violate) d.violate.push_back(pact(t));
    return hostos_policy::action_police(d);
  };
  constexpr uint32_t T = PLWKR_POLICE_TRANSMIT, D = PLWKR_POLICE_DROP;
  // The maximum is the highest rate still let through: the peak if exceed transmits or has no
  // action, the conform rate if exceed drops. Violate transmit has no bound and gives value 0 with
  // unit 0; conform drop lets nothing through and gives 0 with unit 6. The default burst is 10 ms
  // of the conform rate, so 100,000 kbps gives 125,000 bytes.
  struct Row {
    const char *what;
    ActionDef action;
    // The lowest conform rate the board accepts. With 16, a conform rate of 5 is raised to 16, and
    // the pair 10 and 20 becomes 16 and 26.
    uint32_t min_cir;
    uint32_t code, type, conform, peak, max_value, max_unit, burst;
  } rows[] = {
      {"two rates, exceed transmit", pol(kbps(100000), kbps(200000), {T}, {T}, {}), 0, 0, 2, 100000, 200000, 200000, 6, 125000},
      {"two rates, exceed drop", pol(kbps(100000), kbps(200000), {T}, {D}, {}), 0, 0, 2, 100000, 200000, 100000, 6, 125000},
      {"no exceed action with a peak", pol(kbps(100000), kbps(200000), {T}, {}, {}), 0, 0, 2, 100000, 200000, 200000, 6, 125000},
      {"no exceed action without a peak", pol(kbps(100000), {}, {T}, {}, {}), 0, 0, 0, 100000, 0, 100000, 6, 125000},
      {"violate transmit", pol(kbps(100000), kbps(200000), {T}, {T}, {T}), 0, 0, 2, 100000, 200000, 0, 0, 125000},
      {"conform and exceed drop", pol(kbps(100000), {}, {D}, {D}, {}), 0, 0, 0, 100000, 0, 0, 6, 125000},
      {"conform below the minimum CIR", pol(kbps(5), {}, {T}, {D}, {}), 16, 0, 0, 16, 0, 16, 6, 20},
      {"peak too close to the conform rate", pol(kbps(10), kbps(20), {T}, {D}, {}), 16, 0, 2, 16, 26, 16, 6, 20},
      {"no bursts at 10,000 kbps", pol(kbps(10000), {}, {T}, {D}, {}), 0, 0, 0, 10000, 0, 10000, 6, 12500},
      {"peak below conform", pol(kbps(200000), kbps(100000), {T}, {T}, {}), 0, 0x4f9b1e00u, 0, 0, 0, 0, 0, 0},
      {"conform above the interface", pol(kbps(1000001), {}, {T}, {D}, {}), 0, 0x4f9b1a00u, 0, 0, 0, 0, 0, 0},
      {"peak above the interface", pol(kbps(100000), kbps(1000001), {T}, {T}, {}), 0, 0x4f9b2000u, 0, 0, 0, 0, 0, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // Lives in the global context and outlasts a row, so each row sets its own value, including 0.
    oper_ctx.board.min_cir = row.min_cir;
    ASSERT_EQ(run(pmap("pol", {cdef({row.action})}), kIngress), row.code);
    // Bit 0x1 stands for a conform rate above the interface and 0x2 for a peak above it. A peak
    // below the conform rate is refused without setting either.
    const uint32_t inc = row.code == 0x4f9b1a00u ? 0x1 : row.code == 0x4f9b2000u ? 0x2 : 0;
    EXPECT_EQ(rec_->rate_inc_bitmap & 0x3, inc);
    if (row.code != 0) continue;
    const dpa_qosea_policer_rates &p = cls(1).rates;
    EXPECT_EQ(p.policer_type, row.type);
    EXPECT_EQ(p.conform_rate.value, row.conform);
    EXPECT_EQ(p.peak_rate.value, row.peak);
    EXPECT_EQ(p.police_max_rate.value, row.max_value);
    // Checked along with the value because a 0 with a unit and a 0 without one mean different
    // things.
    EXPECT_EQ(p.police_max_rate.unit, row.max_unit);
    EXPECT_EQ(p.policer_rate.value, row.max_value);
    EXPECT_EQ(p.burst_conform.value, row.burst);
  }
}

// A two-core ingress bundle: each per-core record against its core's bandwidth, the whole-interface record and
// the interface rate as they were.
TEST_F(QoseaResolve, PerCorePolicersOfATwoCoreIngressBundle) {
  // Uses record and resolve directly, as run would take the main interface and its record has no
  // per-core bandwidths.
  rec_ = record(kBundle, kIngress, DNX_QOSEA_BUNDLE_IF);
  rec_->ifh_core_npu.ifh = 0;
  rec_->ifh_core_npu.npu_id = 0;
  rec_->ifh_core_npu.ifh_core[0].ifh_kbps = 300000;
  rec_->ifh_core_npu.ifh_core[1].ifh_kbps = 700000;
  // The 50 % is applied three times: to 1,000,000 for the interface, to 300,000 for core 0 and to
  // 700,000 for core 1.
  ASSERT_EQ(resolve(rec_, pmap("bp", {cdef({police(pct(50))})}), 1000000), 0u);
  EXPECT_EQ(sys_plat_core_cnt, 2u);
  EXPECT_EQ(cls(1).rates.conform_rate.value, 500000u);
  EXPECT_EQ(cls(1).rates_per_core[0].conform_rate.value, 150000u);
  EXPECT_EQ(cls(1).rates_per_core[1].conform_rate.value, 350000u);
  // The per-core rates are worked out against other bandwidths, and none of those may stay behind
  // as the interface rate.
  EXPECT_EQ(r_->if_bw.value, 1000000u);
  // Per-core bandwidths never hit the cache.
  const uint64_t before = walks();
  // The same call as before, which would be a hit for a record without per-core bandwidths.
  ASSERT_EQ(resolve(rec_, pmap("bp", {cdef({police(pct(50))})}), 1000000), 0u);
  EXPECT_GT(walks(), before);
}

// A bundle of twelve 400 Gbit/s members is resolved against 0xFFFFFFFF kbps, not the wrapped value.
TEST_F(QoseaResolve, InterfaceRateAbove32BitsSaturates) {
  // 4,800,000,000 kbps. Cut to 32 bits it would be 505,032,704, and the policer would come out at
  // about a tenth of its rate.
  const uint64_t bw = 12ull * 400000000ull;
  ASSERT_EQ(run(pmap("big", {cdef({police(pct(50))})}), kIngress, bw), 0u);
  EXPECT_EQ(r_->if_bw.value, 0xFFFFFFFFu);
  EXPECT_EQ(cls(1).rates.conform_rate.value, 0xFFFFFFFFu / 2);
}

// ---- the entry: cache and refusals ----

TEST_F(QoseaResolve, CacheHitsOnlyForTheSameKey) {
  // Changes one part of the key at a time and watches the walk count. The order matters, since
  // each miss replaces the single entry that the next step is compared with.
  const PolicyMapDef def = pmap("cache", {klass("a", {action_bw_remaining(pct(40))}), cdef()});
  if_qos *a = record(kMain, kEgress, DNX_QOSEA_L3_MAIN_IF);
  if_qos *b = record(kMain2, kEgress, DNX_QOSEA_L3_MAIN_IF);
  if_qos *in = record(kMain2, kIngress, DNX_QOSEA_L3_MAIN_IF);
  ASSERT_EQ(resolve(a, def, 1000000), 0u);
  EXPECT_EQ(r_->cache_valid, 1u);
  uint64_t before = walks();
  ASSERT_EQ(resolve(b, def, 1000000), 0u);
  EXPECT_EQ(walks(), before) << "same name, rate and direction: a hit runs no pass";
  // A hit skips the passes but still has to fill in the record it was called for.
  EXPECT_EQ(b->num_classes, 2u);
  ASSERT_EQ(resolve(b, def, 2000000), 0u);
  EXPECT_GT(walks(), before) << "another rate misses";
  before = walks();
  // Redefines the policy under the same name and keeps the rate of 2,000,000 from the step before,
  // so the direction is the part of the key that differs.
  EXPECT_EQ(resolve(in, pmap("cache", {klass("a", {tc(1)}), cdef()}), 2000000), 0u);
  EXPECT_GT(walks(), before) << "another direction misses";
  // A marking-only record never hits, but its resolution validates the entry.
  b->marking = 1;
  ASSERT_EQ(resolve(b, def, 1000000), 0u);
  before = walks();
  // Identical to the call before it, so a walk here can only be due to the marking flag.
  ASSERT_EQ(resolve(b, def, 1000000), 0u);
  EXPECT_GT(walks(), before);
  EXPECT_EQ(r_->cache_valid, 1u);
  b->marking = 0;
  before = walks();
  // The entry was left by b while it was marking-only, and it now serves an ordinary record with
  // the same key.
  ASSERT_EQ(resolve(a, def, 1000000), 0u);
  EXPECT_EQ(walks(), before);
  EXPECT_EQ(dpa_qosea_resolver_context_invalidate_all(), 0u);
  EXPECT_EQ(r_->cache_valid, 0u);
  // Emptying the cache clears the class records as well as the valid flag.
  EXPECT_EQ(cls(1).class_id, 0u);
}

// A sub-interface resolved right after its main interface with the same policy and rate still gets the
// sub-interface rules: the interface kind is part of the key.
TEST_F(QoseaResolve, SubInterfaceAfterMainInterfaceIsNotServedFromTheCache) {
  // A priority class without a policer is accepted on a main interface and refused on a
  // sub-interface, so a wrong hit would show up as code 0.
  const PolicyMapDef def = pmap("subkey", {klass("v", {action_priority(1)}), cdef()});
  if_qos *m = record(kMain, kEgress, DNX_QOSEA_L3_MAIN_IF);
  if_qos *s = record(kSub, kEgress, DNX_QOSEA_L3_SUB_IF, kMain);
  ASSERT_EQ(resolve(m, def, 1000000), 0u);
  EXPECT_EQ(resolve(s, def, 1000000), 0x4f9aa800u);
  // The refused resolution also discards the main interface's entry.
  EXPECT_EQ(r_->cache_valid, 0u);
}

TEST_F(QoseaResolve, QueueMaximumAppliesToCacheHitsToo) {
  std::vector<ClassDef> classes;
  // Nine classes of 10 % each and class-default make ten queues, which lies between the two board
  // maximums used below.
  for (int i = 0; i < 9; ++i) classes.push_back(klass("q" + std::to_string(i), {action_bw_remaining(pct(10))}));
  classes.push_back(cdef());
  const PolicyMapDef def = pmap("queues", classes);
  oper_ctx.board.max_queues_per_policy = 16;
  ASSERT_EQ(run(def, kEgress), 0u);
  EXPECT_EQ(r_->num_queues, 10u);
  // Lowered after the policy was cached, so the limit must be checked on a hit and not only when
  // the passes run.
  oper_ctx.board.max_queues_per_policy = 8;
  const uint64_t before = walks();
  EXPECT_EQ(resolve(record(kMain2, kEgress, DNX_QOSEA_L3_MAIN_IF), def, 1000000), 0x4f9a9c00u);
  EXPECT_EQ(walks(), before) << "served from the cache";
  EXPECT_EQ(r_->cache_valid, 0u) << "a failure after the passes empties the cache";
  EXPECT_EQ(cls(1).class_id, 0u);
}

TEST_F(QoseaResolve, FirstPassFailureStillRunsTheSecondAndIsReturned) {
  // Ingress: the second pass walks once (its start of level does nothing on ingress).
  rec_ = record(kMain, kIngress, DNX_QOSEA_L3_MAIN_IF);
  uint64_t before = walks();
  EXPECT_EQ(resolve(rec_, pmap("f1", {klass("a", {tc(1)}), cdef({tc(3)})}), 1000000), 0x4f9abe00u);
  // One walk for each pass. A resolver that stopped at the first failure would show one.
  EXPECT_EQ(walks() - before, 2u);
  EXPECT_EQ(r_->cache_valid, 0u);
  // Egress: a first-pass refusal (shape above the interface) and a second-pass one (a queue limit without a queue):
  // the first pass's code wins.
  before = walks();
  EXPECT_EQ(run(pmap("f2", {klass("a", {action_queue_limit({hostos_policy::QueueLimitDef{0, ms(1)}})}),
                            cdef({action_shape(kbps(2000000), {})})}),
                kEgress),
            0x4f9b1200u);
  EXPECT_GT(walks() - before, 2u) << "the second pass walked its levels";
  // The queue limit without the oversized shape. It gets the second pass's own code, which proves
  // that f2 really did hold two refusals and that the first was preferred.
  EXPECT_EQ(run(pmap("f3", {klass("a", {action_queue_limit({hostos_policy::QueueLimitDef{0, ms(1)}})}), cdef()}), kEgress),
            0x4f9b2c00u);
}

TEST_F(QoseaResolve, IngressLeavesThePerLevelEntriesUntouched) {
  // Fills level 0 on egress first, so that the ingress run has something to leave behind by
  // mistake.
  ASSERT_EQ(run(pmap("lv", {cdef({action_bw_remaining(pct(50))})}), kEgress), 0u);
  EXPECT_EQ(lvl(0).total_bw_rem_sum, 50u);
  ASSERT_EQ(run(pmap("lv2", {klass("a", {tc(1), action_bw_remaining(pct(50))}), cdef()}), kIngress), 0u);
  const dpa_qosea_level_rates zero{};
  // Compares whole entries with zeroed ones, so any field written on ingress would be noticed.
  for (uint32_t d = 0; d < r_->depth; ++d) EXPECT_EQ(memcmp(&lvl(d), &zero, sizeof(zero)), 0) << d;
  EXPECT_EQ(cls(1).bw_rem_kbps, 0u);
}

TEST_F(QoseaResolve, RefusalsOfThePasses) {
  // Built from the bottom up: r2 above d2, d3 and d4 makes four levels. Three levels are accepted
  // in other tests.
  const PolicyMapDef deep3 = pmap("d4", {cdef()});
  const PolicyMapDef deep2 = pmap("d3", {cdef({action_service_policy(deep3)})});
  const PolicyMapDef deep1 = pmap("d2", {cdef({action_service_policy(deep2)})});
  // Has no exceed action and transmits on violate, so it drops nothing. As a priority class's
  // policer it gives no finite rate to reserve.
  PoliceDef violate;
  violate.conform_rate = kbps(1000);
  violate.peak_rate = kbps(2000);
  violate.conform = {pact(PLWKR_POLICE_TRANSMIT)};
  violate.violate = {pact(PLWKR_POLICE_TRANSMIT)};
  // Each policy is meant to break one rule, so the code identifies the check that caught it. Rates
  // are held against the default interface rate of 1,000,000 kbps, which is why a minimum of
  // 2,000,000 is refused.
  struct Row {
    const char *what;
    PolicyMapDef def;
    uint32_t dir, code;
  } rows[] = {
      {"two top-level classes of a hierarchy",
       pmap("r1", {klass("a", {action_service_policy(pmap("r1c", {cdef()}))}), cdef()}), kEgress, 0x4f9ad000u},
      {"more levels than the context", pmap("r2", {cdef({action_service_policy(deep1)})}), kEgress, 0x4f9bde00u},
      {"priority without a finite policer",
       pmap("r3", {klass("v", {action_priority(1), hostos_policy::action_police(violate)}), cdef()}), kEgress, 0x4f9bf000u},
      {"percent and ratio at one level",
       pmap("r4", {klass("a", {action_bw_remaining(pct(10))}), klass("b", {action_bw_remaining({2, PLWKR_UNIT_RATIO})}), cdef()}),
       kEgress, 0x4f9b2800u},
      {"minimum bandwidth in a non-leaf below the top",
       pmap("r5", {cdef({action_service_policy(pmap("r5c", {klass("m", {action_min_bw(kbps(10)),
                                                                         action_service_policy(pmap("r5d", {cdef()}))}),
                                                            cdef()}))})}),
       kEgress, 0x4f9b0a00u},
      {"minimum bandwidth above the interface", pmap("r6", {klass("a", {action_min_bw(kbps(2000000))}), cdef()}), kEgress,
       0x4f9b0600u},
      {"bandwidth remaining of 0 %", pmap("r7", {klass("a", {action_bw_remaining(pct(0))}), cdef()}), kEgress, 0x4f9a9200u},
      {"minimum and remaining bandwidth at one level",
       pmap("r8", {klass("a", {action_bw_remaining(pct(10))}), klass("b", {action_min_bw(kbps(10))}), cdef()}), kEgress,
       0x4f9ad200u},
      {"default RED with a queue limit",
       pmap("r9", {klass("a", {action_bw_remaining(pct(10)), hostos_policy::action_wred({{5, {}, bytes(100), bytes(1000)}}),
                               action_queue_limit({hostos_policy::QueueLimitDef{0, ms(1)}})}),
                   cdef()}),
       kEgress, 0x4f9b7800u},
      // A class record keeps five mark actions; a sixth is refused rather than lost.
      {"six mark actions in one class",
       pmap("r10", {klass("a", {tc(1), mark(PLWKR_MARK_DSCP, 10), mark(PLWKR_MARK_DSCP, 11), mark(PLWKR_MARK_DSCP, 12),
                                mark(PLWKR_MARK_DSCP, 13), mark(PLWKR_MARK_DSCP, 14)}),
                    cdef()}),
       kIngress, 0x4f9bfa00u},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // Through run, so no row can be answered from a result cached by the one before it.
    EXPECT_EQ(run(row.def, row.dir), row.code);
  }
}

// The extended dump only prints: with it on, a hit of an interface with an underlying interface leaves every
// per-class record as the miss left it.
TEST_F(QoseaResolve, ExtendedDumpChangesNothing) {
  dnx_qosea_debug_flags[QOSEA_CAT_RATE_EXT].enabled = 1;
  const PolicyMapDef def = pmap("dump", {cdef({police(pct(20))})});
  if_qos *a = record(kBundle, kIngress, DNX_QOSEA_BUNDLE_SUB_IF);
  // Gives the record an underlying interface, the case in which the dump has more to look at on a
  // hit.
  a->ul_ifh = kBundle;
  ASSERT_EQ(resolve(a, def, 1000000), 0u);
  // Copies entries 0 to 2 of the class array. The policy has a single class with id 1, so its
  // record and both neighbours are covered.
  std::vector<uint8_t> snap(reinterpret_cast<uint8_t *>(r_->per_class_rates_array),
                            reinterpret_cast<uint8_t *>(r_->per_class_rates_array + 3));
  // Same name, rate, direction and kind as before, so the cache answers and any difference below
  // would come from the dump.
  ASSERT_EQ(resolve(a, def, 1000000), 0u);
  EXPECT_EQ(memcmp(snap.data(), r_->per_class_rates_array, snap.size()), 0);
}

// The handle 1 in the first two calls is no real policy. The null record and the zero rate
// therefore have to be refused before the handle is used. A zero handle gets a different code from
// those two.
TEST_F(QoseaResolve, EntryRefusesBadInput) {
  EXPECT_EQ(dpa_qosea_policy_resolve(nullptr, 1000, 1, 1, 0, 0, 0, 0), 0x4f9ba000u);
  rec_ = record(kMain, kEgress, DNX_QOSEA_L3_MAIN_IF);
  EXPECT_EQ(dpa_qosea_policy_resolve(rec_, 0, 1, 1, 0, 0, 0, 0), 0x4f9ba000u);
  EXPECT_EQ(dpa_qosea_policy_resolve(rec_, 1000, 0, 1, 0, 0, 0, 0), 0x4f9bde00u);
}

}  // namespace

namespace {

// The ids the QoS trace decoder reads for the resolver's rows.
TEST(QoseaResolveTrace, TracePointIdsAreTheDecodersContract) {
  namespace tp = qosea::tp;
  // The ids are written out as numbers and not derived from the trace definitions, so a change to
  // a definition that moves an id fails here.
  const std::pair<uint64_t, uint64_t> rows[] = {
      {tp::rate_resolve_sol_prop_cap, 0x30509000004ull},
      {tp::rate_err_policer_rates_get_conform_parent, 0xb050a00000bull},
      {tp::rate_err_qlimit_resolve_convert, 0x3070a000016ull},
      {tp::rate_err_excess_class_id, 0x6050a000017ull},
      {tp::rate_err_excess_bw_resolve_large, 0x40a000018ull},
      {tp::rate_err_resolve_sol_prio_sum, 0x1040a00004eull},
      {tp::rate_err_policy_resolve_queues, 0x1030a00004full},
      {tp::rate_err_kbps_saturated, 0x20a000030ull},
      {tp::vrfy_err_hier_dscp_prec, 0x400000eull},
      {tp::vrfy_err_hier_mark_count1, 0x30204000010ull},
      {tp::vrfy_err_hier_mark_count2, 0x30204000011ull},
  };
  for (const auto &[id, want] : rows) EXPECT_EQ(id, want) << std::hex << want;
}

}  // namespace

}  // namespace resolve_test
