// The periodic walk of the remote interfaces: counters and rates of each node's classes, the centralized
// platform's queue-0 residual, the TC-range class, and the PFC drops gathered and sent to the other nodes.
#include "remote_support.h"

namespace qoseatest {
namespace {

// Places remote nodes in the tree, gives their VOQs counters, runs dpa_qosea_remote_stats_walk and
// checks what it leaves behind. Two results come out of a walk: the since-clear and cumulative
// blocks in the node's class slots, and the tail-drop records of nodes with PFC, which pass
// through pfc_remote_drop_stats into an operation-6 message that the peer captures. Counters have
// to be set before the walk that should see them, and they keep their values for later walks.
// Messages and traces also pile up within a test unless it clears them.
constexpr uint32_t kA = 0x02000100, kB = 0x02000200, kC = 0x02000300;

// Three leaves on queues 1, 2 and 3.
std::vector<rclass_spec> three_leaves() { return {{1, 1, 1}, {1, 2, 2}, {1, 3, 3}}; }

// VOQ group 5 is base 40, so queue c is VOQ 40 + c. Class ids equal queue numbers here, which lets
// the loop expect 10 * c packets and 1000 * c bytes.
TEST_F(QoseaRemoteStats, EachLeafTakesItsQueueAndItsRateFollowsTheClock) {
  if_info *a = add_node({kA, 0, three_leaves(), 0, 0, 5});
  ASSERT_NE(a, nullptr);
  const uint32_t base = 40;
  voq_counters(base, 1, 10, 1000, 1, 100);
  voq_counters(base, 2, 20, 2000);
  voq_counters(base, 3, 30, 3000, 3, 300);
  ASSERT_EQ(dpa_qosea_remote_stats_walk(), 0u);
  for (uint32_t c = 1; c <= 3; ++c) {
    const class_info_stats &sc = slot_stats(a, c).since_clear;
    EXPECT_EQ(sc.tx_pkts, 10u * c) << c;
    EXPECT_EQ(sc.tx_bytes, 1000u * c) << c;
    EXPECT_EQ(slot_stats(a, c).cumulative.tx_bytes, 1000u * c) << c;
  }
  EXPECT_EQ(slot_stats(a, 3).since_clear.tail_drop_pkts, 3u);
  EXPECT_EQ(slot_stats(a, 3).cumulative.tail_drop_pkts, 3u);
  // 30 s later queue 2 moved by 3,750,000 bytes: 1,000,000 bit/s.
  hostos_clock_advance_ms(30000);
  // Counters are absolute readings, not increments, so the new value still contains the 2,000
  // bytes of the first pass. The rate comes from the difference: 3,750,000 * 8 bits / 30 s =
  // 1,000,000.
  voq_counters(base, 2, 25, 2000 + 3750000);
  ASSERT_EQ(dpa_qosea_remote_stats_walk(), 0u);
  EXPECT_EQ(slot_stats(a, 2).since_clear.tx_rate, 1000000u);
  EXPECT_EQ(slot_stats(a, 2).cumulative.tx_rate, 1000000u);
  EXPECT_EQ(slot_stats(a, 2).cumulative.tx_bytes, 2000u + 3750000u);
}

TEST_F(QoseaRemoteStats, CountersThatGoBackNeverGiveAWrappedRate) {
  if_info *a = add_node({kA, 0, {{1, 1, 4}}, 0, 0, 5});
  voq_counters(40, 4, 100, 900000);
  ASSERT_EQ(dpa_qosea_remote_stats_walk(), 0u);
  hostos_clock_advance_ms(30000);
  voq_counters(40, 4, 10, 1000);
  ASSERT_EQ(dpa_qosea_remote_stats_walk(), 0u);
  // The since-clear block went from 900,000 bytes to 1,000: no traffic, not 2^64 - 899,000 bytes.
  EXPECT_EQ(slot_stats(a, 1).since_clear.tx_bytes, 1000u);
  EXPECT_EQ(slot_stats(a, 1).since_clear.tx_rate, 0u);
  // Neither reading has any drops, so this rate is 0 too.
  EXPECT_EQ(slot_stats(a, 1).since_clear.tail_drop_rate, 0u);
}

// The parent names queue 0 itself, the same queue as its first leaf, yet its figures have to come
// from the leaves: 7 + 5 = 12 packets, 700 + 500 = 1,200 bytes and 0 + 2 = 2 drops.
TEST_F(QoseaRemoteStats, AParentTakesTheSumOfItsLeaves) {
  // Class 1 is the parent (not a leaf), classes 2 and 3 its leaves on queues 0 and 6.
  if_info *a = add_node({kA, 0, {{0, 1, 0}, {1, 2, 0}, {1, 3, 6}}, 0, 0, 5});
  voq_counters(40, 0, 7, 700);
  voq_counters(40, 6, 5, 500, 2, 200);
  ASSERT_EQ(dpa_qosea_remote_stats_walk(), 0u);
  const class_info_stats &p = slot_stats(a, 1).since_clear;
  EXPECT_EQ(p.tx_pkts, 12u);
  EXPECT_EQ(p.tx_bytes, 1200u);
  EXPECT_EQ(p.total_drop_pkts, 2u);
  EXPECT_EQ(slot_stats(a, 1).cumulative.tx_bytes, 1200u);
}

// Node A has PFC on and statistics off, node B the reverse. A therefore appears in the drops
// message without its counters being read, and B is read without giving a record, which is why one
// 72-byte record is expected.
TEST_F(QoseaRemoteStats, ANodeWithStatisticsOffReportsItsPfcDropsButReadsNoCounters) {
  if_info *off = add_node({kA, 0, three_leaves(), 1, 1, 5});
  if_info *on = add_node({kB, 0, three_leaves(), 0, 0, 6});
  voq_counters(40, 1, 10, 1000);
  voq_counters(48, 1, 11, 1100);
  // No drops are set for queue 2, so the 77 in the record can only come from this cumulative
  // field.
  slot_stats(off, 2).cumulative.tail_drop_pkts = 77;
  ASSERT_EQ(dpa_qosea_remote_stats_walk(), 0u);
  EXPECT_EQ(slot_stats(off, 1).since_clear.tx_pkts, 0u);
  EXPECT_EQ(slot_stats(off, 2).cumulative.tail_drop_pkts, 77u);
  EXPECT_EQ(slot_stats(on, 1).since_clear.tx_pkts, 11u);
  const auto msgs = pfc_messages();
  ASSERT_EQ(msgs.size(), 1u);
  ASSERT_EQ(msgs[0].size(), 4u + 72u);
  dpa_qosea_distrib_pfc_drop_st rec{};
  memcpy(&rec, msgs[0].data() + 4, sizeof rec);
  EXPECT_EQ(rec.ifh, kA);
  EXPECT_EQ(rec.taildrop[2], 77u);
}

// The class on queue 0 is expected to show its full reading of 100 packets, 10,000 bytes and 4
// drops, although queues 3 and 5 carry 50 packets between them. Those two keep their own readings.
TEST_F(QoseaRemoteStats, OnACentralizedPlatformQueueZeroKeepsWhatTheOtherQueuesLeave) {
  ASSERT_EQ(hostos_syspro_set("config_get_is_platform_centralized", 1), 0);
  // Queue 0 is the class with the lowest index, so the walk (from the highest index) meets it first.
  if_info *a = add_node({kA, 0, {{1, 1, 0}, {1, 2, 3}, {1, 3, 5}}, 0, 0, 5});
  voq_counters(40, 0, 100, 10000, 4, 400);
  voq_counters(40, 3, 30, 3000, 1, 100);
  voq_counters(40, 5, 20, 2000);
  ASSERT_EQ(dpa_qosea_remote_stats_walk(), 0u);
  EXPECT_EQ(slot_stats(a, 1).since_clear.tx_pkts, 100u);
  EXPECT_EQ(slot_stats(a, 1).since_clear.tx_bytes, 10000u);
  EXPECT_EQ(slot_stats(a, 1).since_clear.tail_drop_pkts, 4u);
  EXPECT_EQ(slot_stats(a, 2).since_clear.tx_pkts, 30u);
  EXPECT_EQ(slot_stats(a, 3).since_clear.tx_bytes, 2000u);
}

// No class sits on queue 0 here, so the centralized handling has nothing to attach to, and both
// leaves must still show their plain readings.
TEST_F(QoseaRemoteStats, OnACentralizedPlatformAPolicyWithoutQueueZeroStillReadsItsLeaves) {
  ASSERT_EQ(hostos_syspro_set("config_get_is_platform_centralized", 1), 0);
  if_info *a = add_node({kA, 0, {{1, 1, 2}, {1, 2, 3}}, 0, 0, 5});
  voq_counters(40, 2, 30, 3000);
  voq_counters(40, 3, 20, 2000);
  ASSERT_EQ(dpa_qosea_remote_stats_walk(), 0u);
  EXPECT_EQ(slot_stats(a, 1).since_clear.tx_pkts, 30u);
  EXPECT_EQ(slot_stats(a, 2).since_clear.tx_pkts, 20u);
}

TEST_F(QoseaRemoteStats, ATcRangeClassKeepsItsCountersWhenTheResourceManagerIsOutsideTheSdk) {
  struct row {
    const char *name;
    uint32_t tc_range;  // of class 2: any class's word marks the policy
    // Whether class 3, the last one, is read. It is class 3 that keeps its counters, even though
    // the range word is on class 2.
    bool last_read;
  };
  const row rows[] = {{"a TC-range class: the last one kept", 1, false}, {"no TC-range class: all read", 0, true}};
  uint32_t ifh = kA;
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // Each row gets a node of its own, kB and then kC. Both use VOQ group 5, so the second walk
    // reads the same queues for the first row's node as well.
    ifh += 0x100;
    if_info *a = add_node({ifh, 0, {{1, 1, 1}, {1, 2, 2, 0, r.tc_range}, {1, 3, 3}}, 0, 0, 5});
    // Seeds that no reading gives: if the last class is skipped they survive as 5 and 77, and if
    // it is read the 5 becomes 33.
    slot_stats(a, 3).since_clear.tx_pkts = 5;
    slot_stats(a, 3).since_clear.tx_rate = 77;
    voq_counters(40, 1, 11, 1100);
    voq_counters(40, 2, 22, 2200);
    voq_counters(40, 3, 33, 3300);
    ASSERT_EQ(dpa_qosea_remote_stats_walk(), 0u);
    EXPECT_EQ(slot_stats(a, 1).since_clear.tx_pkts, 11u);
    EXPECT_EQ(slot_stats(a, 2).since_clear.tx_pkts, 22u);
    EXPECT_EQ(slot_stats(a, 3).since_clear.tx_pkts, r.last_read ? 33u : 5u);
    if (!r.last_read) {
      EXPECT_EQ(slot_stats(a, 3).since_clear.tx_rate, 77u);
    }
  }
}

TEST_F(QoseaRemoteStats, TheDropsMessageIsTheOperationWordThenTheRecordsAndEmptiesTheArray) {
  // Nodes in key order: A (queues 1-3), B (queue 7), C (queues 0 and 4).
  if_info *a = add_node({kA, 0, three_leaves(), 1, 0, 5});
  if_info *b = add_node({kB, 0, {{1, 1, 7}}, 1, 0, 6});
  if_info *c = add_node({kC, 0, {{1, 1, 0}, {1, 2, 4}}, 1, 0, 7});
  add_node({kC + 0x100, 0, {{1, 1, 0}}, 0, 0, 8});  // no PFC: no record
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  voq_counters(40, 1, 0, 0, 11, 1);
  voq_counters(40, 2, 0, 0, 12, 1);
  voq_counters(40, 3, 0, 0, 13, 1);
  voq_counters(48, 7, 0, 0, 27, 1);
  voq_counters(56, 0, 0, 0, 30, 1);
  voq_counters(56, 4, 0, 0, 34, 1);
  ASSERT_EQ(dpa_qosea_remote_stats_walk(), 0u);

  // Built by hand as 4 + 3 * 72 = 220 zeroed bytes, so a queue without drops, and bytes 4 to 7 of
  // a record, must arrive as zero.
  std::vector<uint8_t> want(4 + 3 * 72, 0);
  const uint32_t op = 6;
  memcpy(want.data(), &op, 4);
  // Writes the handle at the start of a record and the eight 64-bit drop counts from byte 8. Queue
  // 7 of record 1 lands at 4 + 72 + 8 + 56 = 140.
  auto put = [&](size_t rec, uint32_t ifh, std::initializer_list<std::pair<uint32_t, uint64_t>> drops) {
    uint8_t *p = want.data() + 4 + rec * 72;
    memcpy(p, &ifh, 4);
    for (auto [tc, v] : drops) memcpy(p + 8 + tc * 8, &v, 8);
  };
  put(0, kA, {{1, 11}, {2, 12}, {3, 13}});
  put(1, kB, {{7, 27}});
  put(2, kC, {{0, 30}, {4, 34}});
  const auto msgs = pfc_messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], want);
  // After the send both the count and the records are reset, so the next walk starts from nothing.
  EXPECT_EQ(pfc_remote_intf_count, 0u);
  for (const dpa_qosea_distrib_pfc_drop_st &r : drops_) ASSERT_EQ(r.ifh, 0u);
}

TEST_F(QoseaRemoteStats, DropsAreNotSentFromARouteProcessorOfRoleTwoOrWhoseRoleCannotBeRead) {
  struct row {
    const char *name;
    const char *rp_dp;
    int role;
    int role_err;
    bool sent;
  };
  const row rows[] = {{"line card, role 2", "0", 2, 0, true},
                      {"RP with data path, role 1", "1", 1, 0, true},
                      {"RP with data path, role 2", "1", 2, 0, false},
                      {"RP with data path, role unreadable", "1", 1, EIO, false}};
  // One node and one counter serve all rows. Only the platform flag, the role and the role error
  // change between them.
  add_node({kA, 0, {{1, 1, 3}}, 1, 0, 5});
  voq_counters(40, 3, 0, 0, 9, 1);
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(hostos_platform_set("rp_dp", r.rp_dp), 0);
    hostos_procmgr_ctl_set_node_role(r.role);
    // The failure has to be used up by the first walk, since the second walk of the same row
    // expects a message.
    if (r.role_err != 0) hostos_procmgr_ctl_fail(HOSTOS_PROCMGR_OP_NODE_ROLE, HOSTOS_CTL_ANY, r.role_err, 0, 1);
    // Captured messages stay until cleared, so without this the count would include those of
    // earlier walks.
    hostos_group_captured_clear();
    ASSERT_EQ(dpa_qosea_remote_stats_walk(), 0u);
    EXPECT_EQ(pfc_messages().size(), r.sent ? 1u : 0u);
    // Sent or not, the next pass starts again from an empty array: one record, never two.
    hostos_procmgr_ctl_set_node_role(1);
    ASSERT_EQ(hostos_platform_set("rp_dp", "0"), 0);
    hostos_group_captured_clear();
    ASSERT_EQ(dpa_qosea_remote_stats_walk(), 0u);
    const auto msgs = pfc_messages();
    ASSERT_EQ(msgs.size(), 1u);
    // A record left over from an unsent pass would make this 4 + 2 * 72 = 148 bytes.
    EXPECT_EQ(msgs[0].size(), 4u + 72u);
  }
}

TEST_F(QoseaRemoteStats, MoreDropRecordsThanTheArrayHoldsAreLeftOutWithOneTrace) {
  const uint64_t full = qosea::tp::stats_err_remote_pfc_full;
  // Group 0 means no TM port, so these nodes have no VOQs to read but still give a drop record
  // each. The step of 0x10 keeps the handles distinct.
  for (uint32_t i = 0; i < 4000; ++i) add_node({0x03000000u + i * 0x10u, 0, {{1, 1, 2}}, 1, 0, 0});
  ASSERT_EQ(dpa_qosea_if_tree_size_get(), 4000u);
  ASSERT_EQ(dpa_qosea_remote_stats_walk(), 0u);
  const auto msgs = pfc_messages();
  ASSERT_EQ(msgs.size(), 1u);
  // 3,840 of the 4,000 records fit, making 276,484 bytes. The 160 left over share a single trace
  // rather than leaving one each.
  EXPECT_EQ(msgs[0].size(), 4u + 3840u * 72u);
  EXPECT_EQ(count_of(trace_ids("qos_ea/errors"), full), 1u);
  // A second pass is bounded again, with its own trace.
  ASSERT_EQ(dpa_qosea_remote_stats_walk(), 0u);
  // The first message is still captured, so the second pass is judged by the last one. The trace
  // count below likewise covers both passes.
  EXPECT_EQ(pfc_messages().back().size(), 4u + 3840u * 72u);
  EXPECT_EQ(count_of(trace_ids("qos_ea/errors"), full), 2u);
}

// Traffic class 9 would index past taildrop[7], the last element of the record. The parent's
// seeded 555 must therefore appear nowhere, while its leaves on queues 1 and 7 report 21 and 27.
TEST_F(QoseaRemoteStats, AParentClassOutsideTheEightTrafficClassesWritesNoDrops) {
  if_info *a = add_node({kA, 0, {{0, 1, 9}, {1, 2, 1}, {1, 3, 7}}, 1, 0, 5});
  slot_stats(a, 1).cumulative.tail_drop_pkts = 555;
  voq_counters(40, 1, 0, 0, 21, 1);
  voq_counters(40, 7, 0, 0, 27, 1);
  ASSERT_EQ(dpa_qosea_remote_stats_walk(), 0u);
  const auto msgs = pfc_messages();
  ASSERT_EQ(msgs.size(), 1u);
  ASSERT_EQ(msgs[0].size(), 4u + 72u);
  dpa_qosea_distrib_pfc_drop_st rec{};
  memcpy(&rec, msgs[0].data() + 4, sizeof rec);
  const uint64_t want[8] = {0, 21, 0, 0, 0, 0, 0, 27};
  for (uint32_t tc = 0; tc < 8; ++tc) EXPECT_EQ(rec.taildrop[tc], want[tc]) << tc;
}

TEST_F(QoseaRemoteStats, WithoutTheWatchdogNothingIsGatheredOrSent) {
  // SetUp pointed this at the test's array. A null pointer switches off the gathering of drops but
  // not the reading of counters, so the 4 packets still arrive.
  pfc_remote_drop_stats = nullptr;
  if_info *a = add_node({kA, 0, {{1, 1, 3}}, 1, 0, 5});
  voq_counters(40, 3, 4, 400, 9, 1);
  ASSERT_EQ(dpa_qosea_remote_stats_walk(), 0u);
  EXPECT_EQ(slot_stats(a, 1).since_clear.tx_pkts, 4u);
  EXPECT_EQ(pfc_remote_intf_count, 0u);
  EXPECT_TRUE(pfc_messages().empty());
}

}  // namespace
}  // namespace qoseatest
