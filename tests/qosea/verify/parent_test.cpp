// Whether the parent of a sub-interface, or the sub-interfaces of a main interface, already carry a policy: the
// answer read from the NPU's parent/sub-interface entries that attached records leave.
#include "qosea_bw.h"
#include "qosea_classify.h"
#include "verify_support.h"

namespace parent_test {

namespace {

using namespace qoseaverify;

constexpr uint32_t kSub2 = 0x3202;
constexpr uint32_t kUnknown = 0x3999;
constexpr uint32_t kVirtual = 0x3400;
constexpr uint32_t kUntouched = 7;

class VerifyParent : public VerifyTest {
 protected:
  npu_ctx *npu = nullptr;

  void SetUp() override {
    VerifyTest::SetUp();
    qoseatest::world_intf(kSub2, "HundredGigE0/0/0/5.20", 25, 0, kMain);
    npu = qoseatest::world_npu(0);
    ASSERT_NE(npu, nullptr);
  }
  // A record of ifh attached under its parent's entry (the parent of a main interface is itself).
  void attach(uint32_t ifh, uint32_t dir, uint32_t ea_type, bool marking = false) {
    dpa_qosea_pol_type_info pti{};
    pti.marking = marking ? 1 : 0;
    pti.queueing = marking ? 0 : 1;
    if_qos *rec = qoseatest::world_record(ifh, dir, 0, ea_type, &pti, 0, kMain);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(dpa_qosea_par_child_info_entry_upd_add(npu, rec), 0u);
  }
  uint32_t ask(uint32_t parent, uint32_t ea_type, uint32_t dir, uint32_t marking = 0) {
    uint32_t found = kUntouched;
    EXPECT_EQ(dpa_qosea_check_policy_on_parent_subintf(npu, parent, ea_type, dir, &found, marking), 0u);
    return found;
  }
};

TEST_F(VerifyParent, ASubInterfaceSeesItsParentsPolicyOfTheSameDirection) {
  attach(kMain, kEg, DNX_QOSEA_L3_MAIN_IF);
  EXPECT_EQ(ask(kMain, DNX_QOSEA_L3_SUB_IF, kEg), 1u);
  EXPECT_EQ(ask(kMain, DNX_QOSEA_L3_SUB_IF, kIn), kUntouched);  // nothing found: the caller's value stays
  EXPECT_EQ(ask(kMain, DNX_QOSEA_BUNDLE_SUB_IF, kEg), 1u);
  // The main interface itself has no sub-interface with a policy.
  EXPECT_EQ(ask(kMain, DNX_QOSEA_L3_MAIN_IF, kEg), kUntouched);
  // The egress marking policy is asked about apart.
  EXPECT_EQ(ask(kMain, DNX_QOSEA_L3_SUB_IF, kEg, 1), kUntouched);
}

TEST_F(VerifyParent, AMainInterfaceSeesItsSubInterfacesPolicies) {
  attach(kSub, kIn, DNX_QOSEA_L3_SUB_IF);
  attach(kSub2, kIn, DNX_QOSEA_L3_SUB_IF);
  EXPECT_EQ(ask(kMain, DNX_QOSEA_L3_MAIN_IF, kIn), 1u);
  EXPECT_EQ(ask(kMain, DNX_QOSEA_L3_MAIN_IF, kEg), kUntouched);
  EXPECT_EQ(ask(kMain, DNX_QOSEA_L3_SUB_IF, kIn), kUntouched);
}

TEST_F(VerifyParent, MarkingPoliciesAreCountedApart) {
  attach(kMain, kEg, DNX_QOSEA_L3_MAIN_IF, true);
  attach(kSub, kEg, DNX_QOSEA_L3_SUB_IF, true);
  EXPECT_EQ(ask(kMain, DNX_QOSEA_L3_SUB_IF, kEg, 1), 1u);
  EXPECT_EQ(ask(kMain, DNX_QOSEA_L3_MAIN_IF, kEg, 1), 1u);
  EXPECT_EQ(ask(kMain, DNX_QOSEA_L3_SUB_IF, kEg, 0), kUntouched);
  EXPECT_EQ(ask(kMain, DNX_QOSEA_L3_MAIN_IF, kEg, 0), kUntouched);
}

TEST_F(VerifyParent, NoEntryAnswersNotFoundAndOddQuestionsChangeNothing) {
  EXPECT_EQ(ask(kUnknown, DNX_QOSEA_L3_SUB_IF, kEg), 0u);
  attach(kMain, kEg, DNX_QOSEA_L3_MAIN_IF);
  // A direction without a slot in the entry finds nothing.
  EXPECT_EQ(ask(kMain, DNX_QOSEA_L3_SUB_IF, 2), kUntouched);
  // A virtual parent is not looked up at all.
  qoseatest::world_intf(kVirtual, "virtual0", DNX_IFH_TYPE_VIRTUAL, 0);
  ASSERT_EQ(dpa_qosea_ifh_is_virtual(kVirtual), 1);
  EXPECT_EQ(ask(kVirtual, DNX_QOSEA_L3_SUB_IF, kEg), kUntouched);
  // Without an output there is nothing to answer.
  EXPECT_EQ(dpa_qosea_check_policy_on_parent_subintf(npu, kMain, DNX_QOSEA_L3_SUB_IF, kEg, nullptr, 0), 0u);
}

// The parent check's one step into the records: the entry is searched only for a parent that is not virtual and only
// when an answer is wanted. A sub-interface's parent is the one its view knows (a view that says the parent is
// virtual is believed even where an entry bears the parent's handle); 0 names the interface itself.
TEST_F(VerifyParent, TheParentLookupSearchesOnlyAPlainParentWhenAsked) {
  attach(kMain, kEg, DNX_QOSEA_L3_MAIN_IF);
  const dpa_qosea_intf_view main = dpa_qosea_intf_view_bare(kMain);
  bool is_virtual = true;
  const uint32_t idx = dpa_qosea_par_child_info_parent_lookup(npu, main, 0, true, &is_virtual);
  EXPECT_FALSE(is_virtual);
  ASSERT_NE(idx, QOSEA_PCINFO_NONE);
  EXPECT_EQ(npu->par_child_info_array[idx].parent_ifh, kMain);
  EXPECT_EQ(dpa_qosea_par_child_info_parent_lookup(npu, main, 0, false, &is_virtual), QOSEA_PCINFO_NONE);
  EXPECT_EQ(dpa_qosea_par_child_info_parent_lookup(nullptr, main, 0, true, &is_virtual), QOSEA_PCINFO_NONE);
  dpa_qosea_intf_view sub = dpa_qosea_intf_view_bare(kSub2);
  EXPECT_EQ(dpa_qosea_par_child_info_parent_lookup(npu, sub, kMain, true, &is_virtual), idx);
  EXPECT_FALSE(is_virtual);
  sub.parent_ifh = kMain;
  sub.parent_virtual = true;
  sub.known = QOSEA_VIEW_PARENT | QOSEA_VIEW_PARENT_VIRTUAL;
  EXPECT_EQ(dpa_qosea_par_child_info_parent_lookup(npu, sub, kMain, true, &is_virtual), QOSEA_PCINFO_NONE);
  EXPECT_TRUE(is_virtual);
  // The sub-interface itself has no entry.
  EXPECT_EQ(dpa_qosea_par_child_info_parent_lookup(npu, dpa_qosea_intf_view_bare(kSub2), 0, true, &is_virtual),
            QOSEA_PCINFO_NONE);
  EXPECT_FALSE(is_virtual);
}

}  // namespace

}  // namespace parent_test
