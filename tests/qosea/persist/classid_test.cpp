// The policy-class id tree: misses and hits, the bad arguments, duplicates, and the re-creation of full and empty
// trees.
#include <algorithm>
#include <vector>

#include "hostos/avl/avl.h"
#include "qosea_classid.h"
#include "qosea_codes.h"
#include "qosea_debug.h"
#include "qosea_fixture.h"

namespace classid_test {

namespace {

class QoseaPcidTree : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dpa_qosea_pcid_tree_init(&t, 3), 0u); }
  void TearDown() override {
    // The search key is the tree's object but not in the tree: shutdown does not free it.
    if (t.tree == nullptr) return;
    EXPECT_EQ(avl_tree_free_object(t.tree, t.key), 0);
    EXPECT_EQ(avl_tree_shutdown(t.tree), 0);
  }
  uint64_t nodes() {
    uint64_t n = 0;
    EXPECT_EQ(avl_tree_count(t.tree, &n), 0);
    return n;
  }
  dnx_qosea_pcid_tree t{};
  int handles[8]{};
};

TEST_F(QoseaPcidTree, ALookupMissesUntilTheHandleIsAddedThenGivesItsClassId) {
  EXPECT_EQ(t.npu_id, 3);
  EXPECT_EQ(t.size, 0u);
  ASSERT_NE(t.key, nullptr);
  dnx_qosea_pcid_node *found = nullptr;
  EXPECT_EQ(dpa_qosea_pcid_lookup(&t, &handles[2], &found), 0x4f9a8a00u);
  EXPECT_EQ(found, nullptr);
  // Handles added out of address order; each is found by its address alone.
  for (int i : {5, 2, 7, 0}) ASSERT_EQ(dpa_qosea_pcid_add_to_tree(&t, &handles[i], 100u + i), 0u);
  EXPECT_EQ(t.size, 4u);
  EXPECT_EQ(nodes(), 4u) << "the search key is not a node of the tree";
  for (int i : {0, 2, 5, 7}) {
    ASSERT_EQ(dpa_qosea_pcid_lookup(&t, &handles[i], &found), 0u) << i;
    EXPECT_EQ(found->pclass_hd, &handles[i]);
    EXPECT_EQ(found->class_id, 100u + i);
  }
  EXPECT_EQ(dpa_qosea_pcid_lookup(&t, &handles[1], &found), 0x4f9a8a00u);
}

TEST_F(QoseaPcidTree, BadArgumentsAndDuplicatesAreRefusedAndChangeNothing) {
  dnx_qosea_pcid_node *found = nullptr;
  EXPECT_EQ(dpa_qosea_pcid_tree_init(nullptr, 0), QOSEA_INVALID_INPUT);
  EXPECT_EQ(dpa_qosea_pcid_add_to_tree(nullptr, &handles[0], 1), QOSEA_INVALID_INPUT);
  EXPECT_EQ(dpa_qosea_pcid_add_to_tree(&t, nullptr, 1), QOSEA_INVALID_INPUT);
  EXPECT_EQ(dpa_qosea_pcid_lookup(nullptr, &handles[0], &found), QOSEA_INVALID_INPUT);
  EXPECT_EQ(dpa_qosea_pcid_lookup(&t, nullptr, &found), QOSEA_INVALID_INPUT);
  EXPECT_EQ(dpa_qosea_pcid_lookup(&t, &handles[0], nullptr), QOSEA_INVALID_INPUT);
  EXPECT_EQ(dpa_qosea_pcid_tree_destroy_n_reinit(nullptr), QOSEA_INVALID_INPUT);
  EXPECT_EQ(t.size, 0u);
  // A second node for the same handle is the tree's refusal; the first stays, the size counts one.
  ASSERT_EQ(dpa_qosea_pcid_add_to_tree(&t, &handles[1], 7), 0u);
  EXPECT_EQ(dpa_qosea_pcid_add_to_tree(&t, &handles[1], 8), CERR_AVL_EXISTS);
  EXPECT_EQ(t.size, 1u);
  EXPECT_EQ(nodes(), 1u);
  ASSERT_EQ(dpa_qosea_pcid_lookup(&t, &handles[1], &found), 0u);
  EXPECT_EQ(found->class_id, 7u);
}

TEST_F(QoseaPcidTree, ReinitialisingAFullTreeLeavesAnEmptyTreeOfTheSameNpuWithAFreshKey) {
  for (int i = 0; i < 8; i++) ASSERT_EQ(dpa_qosea_pcid_add_to_tree(&t, &handles[i], i), 0u);
  ASSERT_EQ(dpa_qosea_pcid_tree_destroy_n_reinit(&t), 0u);
  EXPECT_EQ(t.npu_id, 3);
  EXPECT_EQ(t.size, 0u);
  ASSERT_NE(t.tree, nullptr);
  ASSERT_NE(t.key, nullptr);
  EXPECT_EQ(nodes(), 0u);
  dnx_qosea_pcid_node *found = nullptr;
  EXPECT_EQ(dpa_qosea_pcid_lookup(&t, &handles[4], &found), 0x4f9a8a00u);
  // The new tree takes nodes again.
  ASSERT_EQ(dpa_qosea_pcid_add_to_tree(&t, &handles[4], 44), 0u);
  ASSERT_EQ(dpa_qosea_pcid_lookup(&t, &handles[4], &found), 0u);
  EXPECT_EQ(found->class_id, 44u);
}

TEST_F(QoseaPcidTree, ReinitialisingAnEmptyTreeChangesNothing) {
  const dnx_qosea_pcid_tree before = t;
  ASSERT_EQ(dpa_qosea_pcid_tree_destroy_n_reinit(&t), 0u);
  EXPECT_EQ(t.tree, before.tree);
  EXPECT_EQ(t.key, before.key);
  EXPECT_EQ(t.size, 0u);
  EXPECT_EQ(t.npu_id, 3);
}

// The rate category's rows: creation and re-creation to the events buffer, a miss and a bad call to the errors one.
LC_CHILD(qosea_pcid_traces) {
  qoseatest::use_card();
  if (dpa_qosea_ltrace_init() != 0) return 1;
  dnx_qosea_pcid_tree t{};
  int h[2];
  dnx_qosea_pcid_node *found = nullptr;
  if (dpa_qosea_pcid_tree_init(&t, 5) != 0 || dpa_qosea_pcid_add_to_tree(&t, &h[0], 1) != 0) return 2;
  if (dpa_qosea_pcid_lookup(&t, &h[1], &found) != 0x4f9a8a00u) return 3;
  if (dpa_qosea_pcid_add_to_tree(&t, nullptr, 1) != QOSEA_INVALID_INPUT) return 4;
  if (dpa_qosea_pcid_tree_destroy_n_reinit(&t) != 0 || dpa_qosea_pcid_tree_destroy_n_reinit(&t) != 0) return 5;
  avl_tree_free_object(t.tree, t.key);
  avl_tree_shutdown(t.tree);
  // RATE 1 (2 words), RATE 3 (1) and RATE 1 of the re-creation, RATE 2 (1); RATE-ERR 55 (3) and 56 (2).
  const std::vector<uint64_t> evts{0x209000001ull, 0x109000003ull, 0x209000001ull, 0x109000002ull};
  const std::vector<uint64_t> errs{0x30a000037ull, 0x20a000038ull};
  if (qoseatest::trace_ids("qos_ea/int_evts") != evts) return 6;
  if (qoseatest::trace_ids("qos_ea/errors") != errs) return 7;
  return 0;
}

class QoseaPcidTrace : public qoseatest::QoseaTest {};

TEST_F(QoseaPcidTrace, TreeEventsAndFailuresWriteTheirRateRows) {
  EXPECT_EQ(lctest::run_child("qosea_pcid_traces"), 0);
}

TEST(QoseaPcidCompare, OrdersByHandleAddressAndStopsOnANullNode) {
  int a[2];
  dnx_qosea_pcid_node lo{&a[0], 9}, hi{&a[1], 1}, lo2{&a[0], 5};
  EXPECT_EQ(dpa_qosea_pcid_avl_compare_fn(&lo, &hi), AVL_CMP_LESS);
  EXPECT_EQ(dpa_qosea_pcid_avl_compare_fn(&hi, &lo), AVL_CMP_GREATER);
  EXPECT_EQ(dpa_qosea_pcid_avl_compare_fn(&lo, &lo2), AVL_CMP_EQUAL) << "the class id is not part of the key";
  EXPECT_DEATH(dpa_qosea_pcid_avl_compare_fn(nullptr, &lo), "");
}

}  // namespace

}  // namespace classid_test
