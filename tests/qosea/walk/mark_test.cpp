// Mark actions of a leaf and its ancestors, the native-mode and ETM rules, and the mark-type tables.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "hostos/platform/platform_ctl.h"
#include "hostos/policy/policy.h"
#include "qosea_class.h"
#include "qosea_fixture.h"
#include "qosea_debug.h"
#include "qosea_mark.h"
#include "qosea_walk.h"
#include "qosea_resolve.h"

namespace mark_test {

namespace {

using namespace qoseatest;

// Class records linked leaf -> parent, each with its own mark set.
struct mark_chain {
  // Owns the entries. data[i] points into sets[i] and cls[i] points into data, so the three
  // vectors must keep their size once the constructor is done; a copied chain would still point
  // into the original. sets is declared first because data and cls take their length from it.
  std::vector<std::vector<plwkr_mark_entry_t>> sets;
  std::vector<plwkr_mark_data_t> data;
  std::vector<class_info> cls;
  explicit mark_chain(std::vector<std::vector<plwkr_mark_entry_t>> s, const char *leaf_name = "c1")
      : sets(std::move(s)), data(sets.size()), cls(sets.size()) {
    for (size_t i = 0; i < sets.size(); ++i) {
      memset(&cls[i], 0, sizeof(class_info));
      snprintf(cls[i].class_name, sizeof(cls[i].class_name), "%s", i == 0 ? leaf_name : "parent");
      // 0 is a real traffic class, so a class without one has to carry -1 after the memset.
      cls[i].tc_val = -1;
      if (i + 1 < sets.size()) cls[i].parent = &cls[i + 1];
      // An empty set leaves mark_action null and QOSEA_AF_MARK clear, the state of a class without
      // a mark action.
      if (sets[i].empty()) continue;
      data[i] = plwkr_mark_data_t{static_cast<uint32_t>(sets[i].size()), 0, sets[i].data()};
      cls[i].mark_action = &data[i];
      cls[i].mqc_action |= QOSEA_AF_MARK;
    }
  }
  class_info *leaf() { return &cls[0]; }
  // t is a platform entry index, not a policy mark type: policy type 12, for instance, lands on
  // entry 9. dpa_qosea_mark_action_process fills the record, so it has to run on the leaf first.
  const dpa_qosea_mark_entry &pd(uint32_t t) { return cls[0].mark_rec.entries[t]; }
};

plwkr_mark_entry_t m(uint32_t type, uint16_t value) { return plwkr_mark_entry_t{type, 0, value, 0}; }
std::vector<plwkr_mark_entry_t> none() { return {}; }

class QoseaMark : public QoseaTest {};

TEST_F(QoseaMark, LeafMarksWinOverAncestors) {
  // Both classes set DSCP, and the leaf's 10 hides the parent's 20. The leaf has no COS, so the
  // parent's 3 comes down into the leaf's record, at platform entry 7.
  mark_chain c({{m(PLWKR_MARK_DSCP, 10)}, {m(PLWKR_MARK_DSCP, 20), m(PLWKR_MARK_COS, 3)}});
  ASSERT_EQ(dpa_qosea_mark_action_process(c.leaf()), 0u);
  EXPECT_EQ(c.pd(QOSEA_PD_MARK_DSCP).is_set, 1u);
  EXPECT_EQ(c.pd(QOSEA_PD_MARK_DSCP).value, 10u);
  EXPECT_EQ(c.pd(7).value, 3u);
  EXPECT_EQ(c.leaf()->mark_rec.uncond_mark, 1u);
}

TEST_F(QoseaMark, PolicyTypesMapToPlatformEntries) {
  struct row {
    uint32_t type;
    uint32_t pd;
  };
  const row rows[] = {{16, QOSEA_PD_MARK_FORWARD_CLASS}, {12, 9}, {14, 11}, {5, QOSEA_PD_MARK_QOS_GROUP}, {18, 12}};
  for (const row &r : rows) {
    mark_chain c({{m(r.type, 4)}});
    ASSERT_EQ(dpa_qosea_mark_action_process(c.leaf()), 0u) << r.type;
    EXPECT_EQ(c.pd(r.pd).is_set, 1u) << r.type;
    EXPECT_EQ(c.pd(r.pd).value, 4u);
  }
  // These two types also leave their value in the class record itself: tc_val goes from -1 to 2.
  mark_chain q({{m(PLWKR_MARK_QOS_GROUP, 6), m(PLWKR_MARK_TRAFFIC_CLASS, 2)}});
  ASSERT_EQ(dpa_qosea_mark_action_process(q.leaf()), 0u);
  EXPECT_EQ(q.leaf()->qos_group_val, 6u);
  EXPECT_EQ(q.leaf()->tc_val, 2);
  // 9, 15 and 17 are gaps below 18, the highest type mapped here; 19 and 40 lie above it.
  for (uint32_t bad : {0u, 9u, 15u, 17u, 19u, 40u}) {
    mark_chain c({{m(bad, 1)}});
    EXPECT_EQ(dpa_qosea_mark_action_process(c.leaf()), QOSEA_RES_MARK_TYPE) << bad;
  }
}

TEST_F(QoseaMark, NativeModeDscpAndQosGroupAgree) {
  ASSERT_EQ(hostos_platform_set("native_mode", "1"), 0);
  struct row {
    std::vector<plwkr_mark_entry_t> set;
    uint32_t qos_group_set;
    uint32_t want;
  };
  // In native mode DSCP or precedence must equal the QoS group. With qos_group_set at 1 a missing
  // group mark counts as 0, so DSCP 5 alone fails and precedence 0 passes. With qos_group_set at 0
  // a lone DSCP 5 has nothing to agree with.
  const row rows[] = {
      {{m(PLWKR_MARK_DSCP, 5), m(PLWKR_MARK_QOS_GROUP, 5)}, 1, 0},
      {{m(PLWKR_MARK_DSCP, 5), m(PLWKR_MARK_QOS_GROUP, 6)}, 1, QOSEA_MARK_NATIVE_DSCP_QOSG},
      {{m(PLWKR_MARK_DSCP, 5)}, 1, QOSEA_MARK_NATIVE_DSCP_QOSG},  // implied group 0
      {{m(PLWKR_MARK_DSCP, 5)}, 0, 0},
      {{m(PLWKR_MARK_PREC, 0)}, 1, 0},
  };
  for (const row &r : rows) {
    mark_chain c({r.set});
    c.leaf()->qos_group_set = r.qos_group_set;
    EXPECT_EQ(dpa_qosea_mark_action_process(c.leaf()), r.want);
  }
  ASSERT_EQ(hostos_platform_set("native_mode", "0"), 0);
  mark_chain c({{m(PLWKR_MARK_DSCP, 5), m(PLWKR_MARK_QOS_GROUP, 6)}});
  EXPECT_EQ(dpa_qosea_mark_action_process(c.leaf()), 0u);
}

TEST_F(QoseaMark, EtmRules) {
  {
    mark_chain c({none()}, "class-default");
    c.leaf()->is_etm_enabled = 1;
    // A stale 5, so that the 0 read afterwards shows the queue was written. The name class-default
    // lets this leaf do without a traffic class; the unmarked c1 in the next block is refused.
    c.leaf()->etm_queue = 5;
    ASSERT_EQ(dpa_qosea_mark_action_process(c.leaf()), 0u);
    EXPECT_EQ(c.leaf()->etm_queue, 0u);
  }
  {
    mark_chain c({none()});
    c.leaf()->is_etm_enabled = 1;
    EXPECT_EQ(dpa_qosea_mark_action_process(c.leaf()), QOSEA_MARK_ETM_NO_TC);
  }
  {
    mark_chain c({{m(PLWKR_MARK_TRAFFIC_CLASS, 3)}});
    c.leaf()->is_etm_enabled = 1;
    ASSERT_EQ(dpa_qosea_mark_action_process(c.leaf()), 0u);
    EXPECT_EQ(c.leaf()->etm_queue, 3u);
  }
  {
    mark_chain c({{m(PLWKR_MARK_TRAFFIC_CLASS, 3)}, none()});
    c.leaf()->is_etm_enabled = 1;
    // The parent has no marks of its own, so its entry is set by hand. The leaf's traffic class 3
    // is accepted in the block above; the entry in the parent's record is what turns it into a
    // refusal.
    c.cls[1].mark_rec.entries[QOSEA_PD_MARK_TRAFFIC_CLASS].is_set = 1;
    EXPECT_EQ(dpa_qosea_mark_action_process(c.leaf()), QOSEA_MARK_ETM_PARENT_TC);
  }
}

TEST_F(QoseaMark, NameTables) {
  EXPECT_STREQ(dpa_qosea_mark_type_to_str(16), "UNKNOWN");
  EXPECT_STREQ(dpa_qosea_mark_type_to_str(18), "TRAFFIC_CLASS");
  EXPECT_STREQ(dpa_qosea_mark_type_to_str(3), "MPLS_EXP_TOPMOST");
  EXPECT_STREQ(dpa_qosea_mark_type_to_str(-1), "UNKNOWN");
  EXPECT_STREQ(dpa_qosea_mark_type_to_lower_str(4), "mpls imp ");
  EXPECT_STREQ(dpa_qosea_mark_type_to_lower_str(99), "unknown ");
  EXPECT_EQ(dpa_qosea_mark_type_to_pd(0), 0);
  EXPECT_EQ(dpa_qosea_mark_type_to_pd(19), 0);
  EXPECT_STREQ(dpa_qosea_pd_mark_type_2_str(13), "FORWARD_CLASS");
  EXPECT_STREQ(dpa_qosea_pd_mark_type_2_str(14), "UNKNOWN");
  EXPECT_STREQ(dpa_qosea_pd_mark_type_2_str(4), "EXP_IMPOSITION");
}

}  // namespace

namespace {

// The trace rows of the mark and walk code, by their ids (the decoder's contract): ACTN 304 (one text word) for a
// leaf processed, ACTN-ERR 321 (two text words) for an unsupported mark, PWALK-ERR 10 for a walk without record.
LC_CHILD(qosea_mark_traces) {
  qoseatest::use_card();
  if (dpa_qosea_ltrace_init() != 0) return 1;
  mark_chain bad({{m(9, 1)}});
  if (dpa_qosea_mark_action_process(bad.leaf()) != QOSEA_RES_MARK_TYPE) return 2;
  if (dpa_qosea_policy_walk(QOSEA_PWALK_OPER_ADD, nullptr, 0) != QOSEA_INVALID_INPUT) return 3;
  const std::vector<uint64_t> evts{0x10113000130ull};
  // The low digits carry the id: 0x141 is 321 and 0xa is 10. The rows stand in the order of the
  // two failing calls, and the comparison is exact, so an extra row fails as well.
  const std::vector<uint64_t> errs{0x30214000141ull, 0xe00000aull};
  if (qoseatest::trace_ids("qos_ea/int_evts") != evts) return 4;
  if (qoseatest::trace_ids("qos_ea/errors") != errs) return 5;
  return 0;
}

// The child's return value comes back here, so 1 to 5 tell which of its steps failed.
TEST_F(QoseaMark, MarkAndWalkFailuresWriteTheirRows) { EXPECT_EQ(lctest::run_child("qosea_mark_traces"), 0); }

}  // namespace

}  // namespace mark_test
