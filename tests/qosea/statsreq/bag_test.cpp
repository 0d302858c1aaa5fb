// The statistics bag of a gathered array, built by the client library's class walk with the agent's callbacks
// over policies of the policy model, decoded field by field; and the queue-limit conversion.
#include "hostos/clock/clock.h"
#include "hostos/platform/platform_ctl.h"
#include "statsreq_support.h"

namespace statsreq {
namespace {

using hostos_policy::WredCurveDef;

// The WRED test sets this as router_type and then drops the remembered answer, so the next walk
// asks again and finds WRED statistics supported.
constexpr uint32_t kWredSupportedRouter = 17;

// Hands the walk ready-made records, so the results do not depend on a gather. A test defines a
// policy, calls walk() and compares the decoded fields; the expected numbers follow from the class
// id, which picks the record.
class Bag : public StatsReq {
 protected:
  void SetUp() override {
    StatsReq::SetUp();
    // Records are indexed by class id and the ids start at 1, so record 0 stays zeroed and class
    // id n appears in the bag as cls(n - 1).
    entries_.assign(qosea_stats_class_slots(), platform_stats_entry{});
    for (uint32_t i = 1; i < entries_.size(); i++) {
      class_info_stats &s = entries_[i].stats;
      s.tx_pkts = 100 * i;
      s.tx_bytes = 1000 * i;
      s.total_drop_pkts = 10 * i;
      s.total_drop_bytes = 11 * i;
      s.match_pkts = 110 * i;
      s.match_bytes = 1100 * i;
      s.tail_drop_pkts = 7 * i;
      s.tail_drop_bytes = 70 * i;
      // The rates do not scale with the class id. The bag reports sums of them: DropRate is 5 + 9
      // = 14 and MatchRate is 3 + 14 = 17.
      s.tx_rate = 3;
      s.tail_drop_rate = 5;
      s.police_drop_rate = 9;
      // This value and the next two land in police counters 0, 7 and 9. The other seven counters
      // stay 0, so a value written to the wrong slot shows.
      s.police_drop_pkts = 1;
      s.violate_bytes = 8;
      s.parent_police_drop_bytes = 10;
      s.conform_rate = 21;
      s.exceed_rate = 22;
      s.violate_rate = 23;
      s.qlimit_first = 1000;
      s.qlimit_second = 2000;  // above the first: reported as the first
      s.qlimit_third = 400;
      s.qlimit_hw = 77;
      // The first four words grow with the group, so a sum tells which groups went into it. The
      // last two are constant and so count the groups: two of them give 10 and 12.
      for (uint32_t g = 0; g < 3; g++) s.wred[g] = {g + 1, 10 * (g + 1), 100 * (g + 1), 1000 * (g + 1), 5, 6};
      // With a class word of 8, bytes x 8 / class word gives the byte value back, so a queue limit
      // reads the same in both units.
      entries_[i].class_word = 8;
      entries_[i].voq = static_cast<int32_t>(500 + i);
    }
  }
  void TearDown() override {
    // The answer depends on the router type a test may have set, so it is dropped before it can
    // reach the next test.
    qosea_stats_wred_supported_forget();
    StatsReq::TearDown();
  }
  // The bag of the named policy over entries_ (direction: 1 egress), from ifh.
  bag_fields walk(const std::string &policy, uint32_t direction = 1, uint32_t ifh = kMain, int *rc_out = nullptr) {
    void *pd = qos_client_get_policy_data(hostos_policy::policy_handle(policy));
    // The initializer is positional, so it must follow the field order of the struct. The records
    // and the bound on the class ids go in side by side: an id the bound does not cover fails the
    // walk.
    dpa_qosea_stats_walk_ctx w{ifh, 0, entries_.data(), 1, num_classes_, 0, 0, 0, direction};
    struct {
      uint32_t ifh, egress;
    } key{ifh, direction};
    void *bag = nullptr;
    uint32_t len = 0;
    const int rc = qos_client_stats_do_for_all_classes_2(pd, &key, dpa_qosea_common_fill_class_stats_sol,
                                                         dpa_qosea_common_fill_class_stats,
                                                         dpa_qosea_common_fill_class_stats_eol, &bag, &len, &w);
    if (rc_out != nullptr) *rc_out = rc;
    // A failed walk must leave the caller nothing to free. The empty result returned here is what
    // a test of the failure looks for.
    if (rc != 0) {
      EXPECT_EQ(bag, nullptr);
      return {};
    }
    // On success the bag belongs to the caller. It is decoded before it is freed, because decoding
    // reads its bytes.
    bag_fields b = decode_bag(bag, len);
    free(bag);
    return b;
  }
  std::vector<platform_stats_entry> entries_;
  // One more than the highest class id the walk accepts: 5 covers ids 1 to 4, enough for the
  // policies here, which have at most three classes.
  uint32_t num_classes_ = 5;
};

ClassDef with(const std::string &name, std::vector<ActionDef> a) { return klass(name, std::move(a)); }

// The classes get ids 1, 2 and 3 in policy order, so they read records 1, 2 and 3. Between them
// they cover a class with police and shape, one without actions and the class-default.
TEST_F(Bag, GeneralQueueAndPoliceStatisticsOfEachClass) {
  ASSERT_EQ(hostos_policy::define(pmap("b", {with("pq", {police(kbps(1000)), hostos_policy::action_shape(kbps(5000),
                                                                                                     bytes(1000))}),
                                             with("plain", {}), cdef()})),
            0);
  bag_fields b = walk("b");
  ASSERT_EQ(num(b, "Classes.count"), 3u);
  // Class 1: police and a queuing action: police statistics and exactly one queue record.
  EXPECT_STREQ(b[cls(0, "ClassName")].text, "pq");
  EXPECT_EQ(num(b, cls(0, "ClassDefault")), 0u);
  EXPECT_EQ(num(b, cls(0, "Flags")), 0x580000u);
  EXPECT_EQ(num(b, cls(0, "General.TxPkts")), 100u);
  EXPECT_EQ(num(b, cls(0, "General.TxBytes")), 1000u);
  EXPECT_EQ(num(b, cls(0, "General.TotalDropPkts")), 10u);
  EXPECT_EQ(num(b, cls(0, "General.TotalDropBytes")), 11u);
  EXPECT_EQ(num(b, cls(0, "General.DropRate")), 14u);
  EXPECT_EQ(num(b, cls(0, "General.MatchRate")), 17u);
  EXPECT_EQ(num(b, cls(0, "General.TxRate")), 3u);
  EXPECT_EQ(num(b, cls(0, "General.MatchPkts")), 110u);
  EXPECT_EQ(num(b, cls(0, "General.MatchBytes")), 1100u);
  EXPECT_EQ(num(b, cls(0, "Queue.count")), 1u);
  EXPECT_EQ(num(b, cls(0, "Police.count")), 1u);
  EXPECT_EQ(num(b, cls(0, "WRED.count")), 0u);
  EXPECT_EQ(num(b, cls(0, "Queue[0].QueueId")), 501u);
  EXPECT_EQ(num(b, cls(0, "Queue[0].TailDropPkts")), 7u);
  EXPECT_EQ(num(b, cls(0, "Queue[0].TailDropBytes")), 70u);
  EXPECT_EQ(num(b, cls(0, "Queue[0].HwQueueLimit")), 77u);
  // Limits in bytes (unit 1) and in time units (unit 12): bytes x 8 / class word.
  const uint64_t want[3] = {1000, 1000, 400};
  for (int q = 0; q < 3; q++) {
    const std::string l = cls(0, "Queue[0].QueueLimit[" + std::to_string(q) + "].");
    EXPECT_EQ(num(b, l + "Count"), 2u) << q;
    EXPECT_EQ(num(b, l + "Limit[0].Value"), want[q]) << q;
    EXPECT_EQ(num(b, l + "Limit[0].Unit"), 1u) << q;
    EXPECT_EQ(num(b, l + "Limit[1].Value"), want[q] * 8 / 8) << q;
    EXPECT_EQ(num(b, l + "Limit[1].Unit"), 12u) << q;
  }
  const uint64_t police[10] = {1, 0, 0, 0, 0, 0, 0, 8, 0, 10};
  for (int k = 0; k < 10; k++)
    EXPECT_EQ(num(b, cls(0, "Police[0].Counters[" + std::to_string(k) + "]")), police[k]) << k;
  EXPECT_EQ(num(b, cls(0, "Police[0].ConformRate")), 21u);
  EXPECT_EQ(num(b, cls(0, "Police[0].ExceedRate")), 22u);
  EXPECT_EQ(num(b, cls(0, "Police[0].ViolateRate")), 23u);
  // Class 2: no queuing action and not the class-default: a queue record anyway and bit 22.
  EXPECT_EQ(num(b, cls(1, "Queue.count")), 1u);
  EXPECT_EQ(num(b, cls(1, "Police.count")), 0u);
  EXPECT_EQ(num(b, cls(1, "Flags")), 0x580000u | (1u << 22));
  // 200 is 100 x 2, which shows that the second class read record 2 and not the first one again.
  EXPECT_EQ(num(b, cls(1, "General.TxPkts")), 200u);
  // The class-default without a queuing action: a queue record, no bit 22 beyond the base flags.
  EXPECT_EQ(num(b, cls(2, "ClassDefault")), 1u);
  EXPECT_EQ(num(b, cls(2, "Flags")), 0x580000u);
  EXPECT_EQ(num(b, cls(2, "Queue.count")), 1u);
  // Ingress flags.
  bag_fields in = walk("b", 0);
  // The ingress value is the egress one plus bit 13: 0x580000 + 0x2000.
  EXPECT_EQ(num(in, cls(0, "Flags")), 0x582000u);
}

// The parent class takes id 1 and the classes of its child policy follow with ids 2 and 3, so c1
// reads record 2 and its queue id is 500 + 2.
TEST_F(Bag, AChildPolicyMarksItsParentAndTheBundleAndTopLevelQueueIdsAreZero) {
  PolicyMapDef child = pmap("child", {with("c1", {hostos_policy::action_bw_remaining(pct(10))}), cdef()});
  ASSERT_EQ(hostos_policy::define(pmap("h", {with("class-default", {hostos_policy::action_shape(kbps(9000), bytes(0)),
                                                                    hostos_policy::action_service_policy(child)})})),
            0);
  bag_fields b = walk("h");
  ASSERT_EQ(num(b, "Classes.count"), 3u);
  // The parent at depth 0 carries a service policy: queue id and hardware limit 0; it has a queuing action (47).
  EXPECT_EQ(num(b, cls(0, "Queue[0].QueueId")), 0u);
  EXPECT_EQ(num(b, cls(0, "Queue[0].HwQueueLimit")), 0u);
  EXPECT_EQ(num(b, cls(1, "Queue[0].QueueId")), 502u);
  EXPECT_EQ(num(b, cls(1, "Queue[0].HwQueueLimit")), 77u);
  // Without a queuing action, the service policy sets bit 22 even on the class-default.
  ASSERT_EQ(hostos_policy::define(pmap("h2", {with("class-default", {hostos_policy::action_service_policy(child)})})),
            0);
  bag_fields b2 = walk("h2");
  EXPECT_EQ(num(b2, cls(0, "Flags")) & (1u << 22), 1u << 22);
  // A bundle reports queue id 0 for every class.
  world_intf(0x5000, "Bundle-Ether9", HOSTOS_IM_TYPE_BUNDLE, 0);
  // Policy and records are those of the first walk, where this class gave 502, so the interface
  // handle alone accounts for the change.
  bag_fields bb = walk("h", 1, 0x5000);
  EXPECT_EQ(num(bb, cls(1, "Queue[0].QueueId")), 0u);
}

TEST_F(Bag, WredEntriesNameTheirDiscardClassesAndTheDefaultKeepsTheRest) {
  ASSERT_EQ(hostos_platform_set("router_type", std::to_string(kWredSupportedRouter).c_str()), 0);
  // This must come after the router type is set and before the walk, or an answer remembered from
  // earlier could still be used.
  qosea_stats_wred_supported_forget();
  // The first member is the match type, then come ranges of values. The range 0 to 1 is spread
  // into two match pairs, one for each value.
  WredCurveDef dc01{5, {{0, 1}}, bytes(100), bytes(200), {}};
  // Two ranges of one value each. A record has three WRED groups, for discard classes 0 to 2, so 7
  // adds to the name but not to the counters.
  WredCurveDef dc2{3, {{2, 2}, {7, 7}}, bytes(100), bytes(200), {}};
  WredCurveDef bare{3, {}, bytes(100), bytes(200), {}};
  ASSERT_EQ(hostos_policy::define(pmap("w", {with("w1", {hostos_policy::action_wred({dc01, dc2})}),
                                             with("w2", {hostos_policy::action_wred({bare})}), cdef()})),
            0);
  bag_fields b = walk("w");
  EXPECT_EQ(num(b, cls(0, "Flags")), 0x580000u | (0xc06ull << 16) | (1u << 22));
  // Two entries for the two curves and one for the default.
  ASSERT_EQ(num(b, cls(0, "WRED.count")), 3u);
  EXPECT_STREQ(b[cls(0, "WRED[0].Name")].text, "Discard Class 0, 1");
  EXPECT_EQ(num(b, cls(0, "WRED[0].Matches.count")), 2u);
  EXPECT_EQ(num(b, cls(0, "WRED[0].Matches[1].MatchType")), 5u);
  EXPECT_EQ(num(b, cls(0, "WRED[0].Matches[1].Value")), 1u);
  // Discard classes 0 and 1: groups 1 and 2 summed (the record's WRED groups are {g, 10g, 100g, 1000g, 5, 6}).
  EXPECT_EQ(num(b, cls(0, "WRED[0].TxPkts")), 3u);
  EXPECT_EQ(num(b, cls(0, "WRED[0].DropBytes")), 3000u);
  EXPECT_EQ(num(b, cls(0, "WRED[0].W4Pkts")), 10u);
  EXPECT_EQ(num(b, cls(0, "WRED[0].W5Bytes")), 12u);
  // Value 7 names the entry but has no group of its own.
  EXPECT_STREQ(b[cls(0, "WRED[1].Name")].text, "Discard Class 2, 7");
  EXPECT_EQ(num(b, cls(0, "WRED[1].TxPkts")), 3u);
  EXPECT_STREQ(b[cls(0, "WRED[2].Name")].text, "RED profile (default)");
  EXPECT_EQ(num(b, cls(0, "WRED[2].Matches.count")), 0u);
  // A match type 5 profile: the default takes what the named entries leave (tx 100 - 3 - 3, tail drops 70 - ...).
  EXPECT_EQ(num(b, cls(0, "WRED[2].TxPkts")), 94u);
  // The named entries account for 10 + 20 and 30 bytes, which leaves 940 of the 1000.
  EXPECT_EQ(num(b, cls(0, "WRED[2].TxBytes")), 1000u - 30 - 30);
  // The named entries hold 100 + 200 and 300 dropped packets against only 7 tail drops; without
  // the floor at 0 the unsigned remainder would wrap to a huge count.
  EXPECT_EQ(num(b, cls(0, "WRED[2].DropPkts")), 7u - 7u);  // saturates at 0
  // A first profile without match values: only the default, with one pair and discard class 0's last words.
  ASSERT_EQ(num(b, cls(1, "WRED.count")), 1u);
  EXPECT_EQ(num(b, cls(1, "WRED[0].Matches.count")), 1u);
  EXPECT_EQ(num(b, cls(1, "WRED[0].Matches[0].MatchType")), 3u);
  EXPECT_EQ(num(b, cls(1, "WRED[0].Matches[0].Value")), 0u);
  // 5 and not 10 or 15: a single group went in, that of discard class 0.
  EXPECT_EQ(num(b, cls(1, "WRED[0].W4Pkts")), 5u);
  EXPECT_EQ(num(b, cls(1, "WRED[0].TxPkts")), 0u) << "not marked: no remainder";
}

// One policy is walked three times while the features are switched on step by step, so each change
// in the entries can be traced to the step before it.
TEST_F(Bag, WredAndEcnEntriesOnlyWhereTheirStatisticsAreKept) {
  WredCurveDef dc1{3, {{1, 1}}, bytes(100), bytes(200), {}};
  ASSERT_EQ(hostos_policy::define(pmap("e", {with("plain", {hostos_policy::action_wred({dc1})}),
                                             with("ecn", {hostos_policy::action_wred({dc1}, true)}), cdef()})),
            0);
  bag_fields off = walk("e");
  EXPECT_EQ(num(off, cls(0, "WRED.count")), 0u);
  EXPECT_EQ(num(off, cls(1, "WRED.count")), 0u);
  // Just bits 16 to 31 are compared. The later walks find 0xc06 or 0x706 in them; here neither
  // pattern may appear.
  EXPECT_EQ(num(off, cls(0, "Flags")) & (0xffffull << 16), (0x580000u | (1u << 22)) & (0xffffull << 16));
  ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_is_ecn_marking_stats_enabled", 1), 0);
  bag_fields ecn = walk("e");
  EXPECT_EQ(num(ecn, cls(0, "WRED.count")), 0u);
  // One entry for the curve and one for the default. The class without ECN still has none, since
  // this feature covers ECN classes alone.
  EXPECT_EQ(num(ecn, cls(1, "WRED.count")), 2u);
  EXPECT_EQ(num(ecn, cls(1, "Flags")) & (0x706ull << 16), 0x706ull << 16);
  ASSERT_EQ(hostos_platform_set("native_mode", "1"), 0);
  ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_is_wred_stats_enabled", 1), 0);
  bag_fields wred = walk("e");
  EXPECT_EQ(num(wred, cls(0, "WRED.count")), 2u);
  EXPECT_EQ(num(wred, cls(0, "Flags")) & (0xc06ull << 16), 0xc06ull << 16);
}

TEST_F(Bag, MarkingOnEgressWithTheSdkResourceManagerSetsEveryFlagButTheLowThree) {
  ASSERT_EQ(hostos_policy::define(pmap("m", {with("m1", {tc(1)}), cdef()})), 0);
  EXPECT_EQ(num(walk("m"), cls(0, "Flags")), 0x580000u | (1u << 22));
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_rm_in_sdk", 1), 0);
  // The complement is taken in 64 bits, so the upper half of the flags is checked as well.
  EXPECT_EQ(num(walk("m"), cls(0, "Flags")), ~7ull | (1u << 22));
  EXPECT_EQ(num(walk("m", 0), cls(0, "Flags")), 0x582000u | (1u << 22)) << "ingress keeps its flags";
}

TEST_F(Bag, TheClassCountBoundsTheWalkAndTheTimestampIsTheEarliest) {
  ASSERT_EQ(hostos_policy::define(pmap("t", {with("a", {}), with("b", {}), cdef()})), 0);
  int rc = 0;
  // Ids 1 and 2 are accepted, but the class-default has id 3, and that one refusal fails the whole
  // walk.
  num_classes_ = 3;  // two classes gathered, three walked
  EXPECT_TRUE(walk("t", 1, kMain, &rc).empty());
  EXPECT_EQ(static_cast<uint32_t>(rc), kBadInput);
  bool traced = false;
  for (uint64_t t : trace_ids("qos_ea/errors")) traced |= t == qosea::tp::stats_err_class_bad_cid;
  EXPECT_TRUE(traced);
  // Now ids 1 to 3 are accepted, so the same policy goes through.
  num_classes_ = 4;
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_timestamp_supported", 1), 0);
  entries_[1].stats.queue_ts = 900;
  // A time of 0 counts as none given. A plain minimum over 900, 0 and 700 would report 0 instead
  // of 700.
  entries_[2].stats.queue_ts = 0;
  entries_[3].stats.queue_ts = 700;
  EXPECT_EQ(num(walk("t"), "Timestamp"), 700u);
  for (int i = 1; i < 4; i++) entries_[i].stats.queue_ts = 0;
  // Read before the walk, so the time the walk takes cannot be smaller. Dividing by 1000 turns
  // nanoseconds into the microseconds of the bag.
  const uint64_t before = hostos_clock_wall_ns() / 1000;
  EXPECT_GE(num(walk("t"), "Timestamp"), before) << "the wall clock when the hardware gave none";
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_timestamp_supported", 0), 0);
  // The records still hold no hardware time, so 0 here shows that the wall clock stands in only
  // while timestamps are supported.
  EXPECT_EQ(num(walk("t"), "Timestamp"), 0u);
}

TEST(QlimitConversion, TruncatesSaturatesAndGivesZeroWithoutAClassWord) {
  // 1000 x 8 / 3 is 2666.67 and is cut to 2666. 0x40000000 x 8 is 2^33, whose low 32 bits are 0,
  // so that row would expose a product that wraps instead of saturating. A class word of 0 must
  // give 0 and not a division by zero.
  struct row {
    uint32_t bytes, word, ms;
  } rows[] = {{1000, 8, 1000}, {1000, 3, 2666}, {0xffffffffu, 1, 0xffffffffu}, {0x40000000u, 1, 0xffffffffu},
              {1000, 0, 0},    {0, 5, 0}};
  for (const row &r : rows) EXPECT_EQ(qosea_stats_qlimit_ms(r.bytes, r.word), r.ms) << r.bytes << "/" << r.word;
}

}  // namespace
}  // namespace statsreq
