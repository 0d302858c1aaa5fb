// Gathering and clearing the statistics of one remote interface for the statistics requests, member links
// through their bundle, and the clear of every remote interface.
#include "remote_support.h"

namespace qoseatest {
namespace {

// Handles one above kIf and kM1 (kIf + 1, kM1 + 1) are used below as interfaces without a node, so
// both must stay free.
constexpr uint32_t kIf = 0x02000100, kBundle = 0x02000a00, kM1 = 0x02000b00, kM2 = 0x02000c00, kOther = 0x02000d00;
// Entries are indexed by class number starting at 1, which is why the array holds one more than
// this limit.
constexpr uint32_t kClassLimit = 8;

// A gather context over kClassLimit + 1 entries, since-clear counters, nothing filled yet.
struct gather {
  // Value-initialised, so every counter starts at 0; the refusal tests rely on that to see that
  // nothing was written.
  std::vector<platform_stats_entry> entries = std::vector<platform_stats_entry>(kClassLimit + 1);
  gather_ctx ctx{};
  explicit gather(uint32_t is_bundle = 0, uint32_t counter_set = 0) {
    // The context points into this object's own vector. A copied gather would still point at the
    // original's entries, so each call below builds its own.
    ctx.platform_stats = entries.data();
    ctx.is_bundle = is_bundle;
    ctx.counter_set = counter_set;
    ctx.copy_enabled = 1;
  }
};

class QoseaRemoteGather : public QoseaRemoteStats {
 protected:
  void SetUp() override {
    QoseaRemoteStats::SetUp();
    // Three classes, one more than the leaves each node gets, so the class count a gather reports
    // can be told apart from the number of leaves.
    hostos_policy::PolicyMapDef p{"rpol", {}, {}};
    for (const char *name : {"c1", "c2", "class-default"}) {
      hostos_policy::ClassDef c;
      c.name = name;
      c.class_default = strcmp(name, "class-default") == 0;
      p.classes.push_back(c);
    }
    ASSERT_EQ(hostos_policy::define(p), 0);
  }
  // A node of two leaves (queues 2 and 5) whose since-clear and cumulative transmit counts are seeded.
  if_info *node(uint32_t ifh, uint32_t bndl, uint64_t tx, uint32_t voq_group = 5) {
    // The VOQ base the tests expect is eight times voq_group: 40 for the default 5, 48 for 6, and
    // 0 for a node that has no VOQs.
    if_info *n = add_node({ifh, bndl, {{1, 1, 2}, {1, 2, 5}}, 0, 0, voq_group});
    if (n == nullptr) return nullptr;
    for (uint32_t c = 1; c <= 2; ++c) {
      // Class c counts tx * c, so tx = 10 gives 10 and 20 since the clear, and 1010 and 1020
      // cumulative. The added 1000 shows which set a gather has read.
      slot_stats(n, c).since_clear.tx_pkts = tx * c;
      slot_stats(n, c).cumulative.tx_pkts = 1000 + tx * c;
      // The timestamp depends on tx but not on the class, so nodes seeded with different tx values
      // can be told apart by it.
      slot_stats(n, c).since_clear.queue_ts = 5000 + tx;
    }
    return n;
  }
};

TEST_F(QoseaRemoteGather, OneInterfaceFillsItsClassesWithTheirVoqs) {
  ASSERT_NE(node(kIf, 0, 10), nullptr);
  struct row {
    const char *name;
    uint32_t counter_set;
    uint64_t class1, class2;
  };
  const row rows[] = {{"since the clear", 0, 10, 20}, {"cumulative", 1, 1010, 1020}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    gather g(0, r.counter_set);
    // The callback decides what happens to the interface that is found: this one copies its
    // counters into the context, while the clearing tests pass another to the same entry point.
    ASSERT_EQ(dpa_qosea_remote_stats_intf_manage(kIf, 0, 1, dpa_qosea_copy_stats_from_remote_interface, "rpol",
                                                 &g.ctx),
              0u);
    // Three is the class count of the policy; the node itself has only two leaves.
    EXPECT_EQ(g.ctx.num_classes, 3u);
    EXPECT_NE(g.ctx.policy_data, nullptr);
    EXPECT_EQ(g.entries[1].stats.tx_pkts, r.class1);
    EXPECT_EQ(g.entries[2].stats.tx_pkts, r.class2);
    EXPECT_EQ(g.entries[1].class_word, 0u);
    // Base 40 from group 5 plus the offset of the leaf's queue, which is 2 for class 1 and 5 for
    // class 2.
    EXPECT_EQ(g.entries[1].voq, static_cast<int32_t>(40 + dpa_qosea_get_queues_offset(2)));
    EXPECT_EQ(g.entries[2].voq, static_cast<int32_t>(40 + dpa_qosea_get_queues_offset(5)));
  }
}

TEST_F(QoseaRemoteGather, ABundleSumsItsMemberLinksAndAMemberIsFoundOnlyWithItsBundle) {
  ASSERT_NE(node(kM1, kBundle, 10), nullptr);
  ASSERT_NE(node(kM2, kBundle, 3), nullptr);
  ASSERT_NE(node(kOther, 0, 100), nullptr);
  {
    gather g(1);
    ASSERT_EQ(dpa_qosea_remote_stats_intf_manage(kBundle, 0, 1, dpa_qosea_copy_stats_from_remote_interface, "rpol",
                                                 &g.ctx),
              0u);
    // Class 1 is 10 + 3 and class 2 is 20 + 6. kOther belongs to no bundle and is seeded with 100,
    // so counting it by mistake would give 113 here.
    EXPECT_EQ(g.entries[1].stats.tx_pkts, 13u);
    EXPECT_EQ(g.entries[2].stats.tx_pkts, 26u);
    // Members without the underlying-handle flag report no VOQ.
    EXPECT_EQ(g.entries[1].voq, -1);
    EXPECT_EQ(g.ctx.remote_node, nullptr);
  }
  struct row {
    const char *name;
    uint32_t ifh, ul_ifh;
    uint32_t rc;
    uint64_t class1;
  };
  // A member answers only to the pair of its own bundle and its own handle. The first row returns
  // 10, the share of kM1 alone, not the bundle's 13.
  const row rows[] = {{"(bundle, member)", kBundle, kM1, 0, 10},
                      {"(member, 0)", kM1, 0, QOSEA_NO_MBR_IF_QOS, 0},
                      {"(other bundle, member)", kOther, kM1, QOSEA_NO_MBR_IF_QOS, 0},
                      {"(bundle, unknown member)", kBundle, kM1 + 1, QOSEA_NO_MBR_IF_QOS, 0}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    gather g;
    g.ctx.use_ul_ifh = 1;
    EXPECT_EQ(dpa_qosea_remote_stats_intf_manage(r.ifh, r.ul_ifh, 1, dpa_qosea_copy_stats_from_remote_interface,
                                                 "rpol", &g.ctx),
              r.rc);
    EXPECT_EQ(g.entries[1].stats.tx_pkts, r.class1);
  }
}

TEST_F(QoseaRemoteGather, ABundleReportsTheEarliestTimestampOfItsMembers) {
  // Timestamp support is switched on before the gather, whose result is checked for a timestamp.
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_timestamp_supported", 1), 0);
  ASSERT_NE(node(kM1, kBundle, 10), nullptr);  // queue timestamp 5010
  ASSERT_NE(node(kM2, kBundle, 3), nullptr);   // 5003
  gather g(1);
  ASSERT_EQ(dpa_qosea_remote_stats_intf_manage(kBundle, 0, 1, dpa_qosea_copy_stats_from_remote_interface, "rpol",
                                               &g.ctx),
            0u);
  // The policy has one level: entry 1 carries the interface's timestamp.
  EXPECT_EQ(g.entries[1].stats.queue_ts, 5003u);
}

TEST_F(QoseaRemoteGather, RefusalsOfTheGather) {
  ASSERT_NE(node(kIf, 0, 10), nullptr);
  ASSERT_NE(node(kOther, 0, 10, 0), nullptr);  // no TM port: VOQ base 0
  struct row {
    const char *name;
    uint32_t ifh;
    const char *policy;
    uint32_t counter_set;
    uint32_t rm_in_sdk;
    bool with_ctx;
    uint32_t rc;
  };
  // A policy name that differs from the node's is refused for since-clear counters, and for
  // cumulative ones only when the resource manager is in the SDK. An empty name is accepted.
  const row rows[] = {
      {"another policy, since the clear", kIf, "other", 0, 0, true, QOSEA_NO_POLICY},
      {"another policy, cumulative", kIf, "other", 1, 0, true, 0},
      {"another policy, resource manager in the SDK", kIf, "other", 1, 1, true, QOSEA_NO_POLICY},
      {"no policy name", kIf, "", 0, 0, true, 0},
      {"VOQ base 0", kOther, "rpol", 0, 0, true, QOSEA_INVALID_INPUT},
      {"no gather context", kIf, "rpol", 0, 0, false, QOSEA_NO_MBR_IF_QOS},
      {"not in the tree", kIf + 1, "rpol", 0, 0, true, QOSEA_NO_MBR_IF_QOS},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // Set on each row, so the 1 of the third row does not carry over into those after it.
    ASSERT_EQ(hostos_syspro_set("qosea_get_is_rm_in_sdk", r.rm_in_sdk), 0);
    gather g(0, r.counter_set);
    EXPECT_EQ(dpa_qosea_remote_stats_intf_manage(r.ifh, 0, 1, dpa_qosea_copy_stats_from_remote_interface, r.policy,
                                                 r.with_ctx ? &g.ctx : nullptr),
              r.rc);
    if (r.rc != 0) {
      EXPECT_EQ(g.entries[1].stats.tx_pkts, 0u);
    }
  }
  // With a callback, the same missing context gave QOSEA_NO_MBR_IF_QOS above; a missing callback
  // has its own code.
  EXPECT_EQ(dpa_qosea_remote_stats_intf_manage(kIf, 0, 1, nullptr, "rpol", nullptr), QOSEA_NULL_POINTER);
}

TEST_F(QoseaRemoteGather, APolicyUnknownToThePolicyClientIsReported) {
  // Added directly because node() takes no policy name. SetUp defines only "rpol", so "gone"
  // cannot be resolved.
  add_node({kIf, 0, {{1, 1, 2}}, 0, 0, 5, "gone"});
  gather g;
  EXPECT_NE(dpa_qosea_remote_stats_intf_manage(kIf, 0, 1, dpa_qosea_copy_stats_from_remote_interface, nullptr,
                                               &g.ctx),
            0u);
  EXPECT_EQ(g.ctx.num_classes, 0u);
}

TEST_F(QoseaRemoteGather, ClearingZeroesTheSinceClearBlocksAndTheVoqCountersOnBothPlatformKinds) {
  struct row {
    const char *name;
    uint32_t rm_in_sdk;
  };
  const row rows[] = {{"resource manager outside the SDK", 0}, {"resource manager in the SDK", 1}};
  uint32_t ifh = kIf;
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(hostos_syspro_set("qosea_get_is_rm_in_sdk", r.rm_in_sdk), 0);
    // The node of the previous pass is still in the tree, so each pass takes a new handle.
    ifh += 0x100;
    if_info *n = node(ifh, 0, 10, 6);
    ASSERT_NE(n, nullptr);
    // A second non-zero field, so that zeroing the packet count alone would not satisfy the
    // comparison of the whole block.
    slot_stats(n, 2).since_clear.tx_rate = 99;
    const int sdk_update = HOSTOS_NPUOBJ_OP(tm_table("tmportstats"), HOSTOS_NPUOBJ_UPDATE);
    // Both counts run on across the passes, so the checks compare against the values taken just
    // before the clear.
    const uint64_t updates = hostos_npuobj_ctl_calls(sdk_update);
    const size_t clears = hostos_stats_voq_clears(nullptr, 0);
    gather g;
    EXPECT_EQ(dpa_qosea_remote_stats_intf_manage(ifh, 0, 1, dpa_qosea_remote_clear_stats_interface, nullptr, &g.ctx),
              0u);
    for (uint32_t c = 1; c <= 2; ++c) {
      const dpa_qosea_rclass_stats &s = slot_stats(n, c);
      const class_info_stats zero{};
      EXPECT_EQ(memcmp(&s.since_clear, &zero, sizeof zero), 0) << c;
      // The cumulative block must survive the clear: still 1010 for class 1 and 1020 for class 2.
      EXPECT_EQ(s.cumulative.tx_pkts, 1000u + 10u * c) << c;
    }
    if (r.rm_in_sdk == 0) {
      // The first call, with no buffer, returns only the number of recorded clears, which sizes
      // the vector for the second call to fill.
      std::vector<hostos_stats_voq_clear> all(hostos_stats_voq_clears(nullptr, 0));
      hostos_stats_voq_clears(all.data(), all.size());
      ASSERT_EQ(all.size(), clears + 1);
      EXPECT_EQ(all.back().voq_base, 48u);
      EXPECT_EQ(all.back().npu, kAnyNpu);
    } else {
      // In the SDK case no VOQ clear may be recorded; the counters are reset through updates of
      // the port statistics table instead, and their number is left open.
      EXPECT_EQ(hostos_stats_voq_clears(nullptr, 0), clears);
      EXPECT_GT(hostos_npuobj_ctl_calls(sdk_update), updates);
    }
  }
  // Not in the tree, or no VOQ base.
  gather g;
  EXPECT_EQ(dpa_qosea_remote_stats_intf_manage(kIf + 1, 0, 1, dpa_qosea_remote_clear_stats_interface, nullptr, &g.ctx),
            QOSEA_NO_MBR_IF_QOS);
  if_info *no_voqs = node(kOther, 0, 10, 0);
  ASSERT_NE(no_voqs, nullptr);
  EXPECT_EQ(dpa_qosea_remote_stats_intf_manage(kOther, 0, 1, dpa_qosea_remote_clear_stats_interface, nullptr, &g.ctx),
            QOSEA_INVALID_INPUT);
  // The refusal comes before anything is zeroed, so the seeded 10 is still there.
  EXPECT_EQ(slot_stats(no_voqs, 1).since_clear.tx_pkts, 10u);
}

TEST_F(QoseaRemoteGather, ClearAllClearsEveryNodeAndPassesOverOneWithoutVoqs) {
  if_info *a = node(kIf, 0, 10, 5);
  if_info *m = node(kM1, kBundle, 4, 6);
  if_info *none = node(kOther, 0, 7, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(none, nullptr);
  const size_t clears = hostos_stats_voq_clears(nullptr, 0);
  // A node with VOQ base 0 makes a direct clear fail with QOSEA_INVALID_INPUT, but here it must
  // not turn the overall result into an error.
  EXPECT_EQ(dpa_qosea_remote_stats_clear_all(), 0u);
  // Three nodes but two clears: kOther has no VOQs and keeps its 7, while kM1 is cleared without
  // its bundle being named.
  EXPECT_EQ(hostos_stats_voq_clears(nullptr, 0), clears + 2);
  EXPECT_EQ(slot_stats(a, 1).since_clear.tx_pkts, 0u);
  EXPECT_EQ(slot_stats(m, 2).since_clear.tx_pkts, 0u);
  EXPECT_EQ(slot_stats(none, 1).since_clear.tx_pkts, 7u);
}

}  // namespace
}  // namespace qoseatest
