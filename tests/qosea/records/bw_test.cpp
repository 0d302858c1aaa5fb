// Parent and sub-interface bandwidth accounting.
#include <string>

#include "hostos/sim/syspro/syspro_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "qosea_bw.h"
#include "qosea_fixture.h"
#include "qosea_world.h"

namespace bw_test {

namespace {

using namespace qoseatest;

// Checks how each parent interface's entry in the NPU context sums the bandwidth of the records
// counted under it, with one sum per direction. Tests build records with sub and main_rec, which
// count nothing yet; dpa_qosea_par_child_info_entry_upd_add counts them and the matching remove
// takes them out. The over-subscription check runs before a new record is counted, because its
// bandwidth is passed in separately. An entry goes away with its last record, so tests keep the
// records they need counted and look the entry up again after each step.
constexpr uint32_t kParent = 0x1000, kSub1 = 0x1001, kSub2 = 0x1002;

class QoseaBw : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    ASSERT_EQ(world_up(), 0u);
    world_intf(kParent, "HundredGigE0/0/0/0", 1, 0);
    world_intf(kSub1, "HundredGigE0/0/0/0.1", HOSTOS_IM_TYPE_SUBINTF, 0, kParent);
    world_intf(kSub2, "HundredGigE0/0/0/0.2", HOSTOS_IM_TYPE_SUBINTF, 0, kParent);
    // The check is made only where the profile does not allow sub-interface over-subscription.
    ASSERT_EQ(hostos_syspro_set("qosea_get_is_subif_bw_over_supported", 0), 0);
    ctx_ = world_npu(0);
  }
  void TearDown() override {
    world_down();
    QoseaTest::TearDown();
  }
  // Direction 1, egress, is the default and also the index into the entry's per-direction arrays.
  // The levels are a bit mask: 0x1 is one level, 0x3 is two.
  if_qos *sub(uint32_t ifh, uint64_t bw, uint8_t levels, uint32_t dir = 1) {
    if_qos *r = world_record(ifh, dir, 0, DNX_QOSEA_L3_SUB_IF, nullptr, 0, kParent);
    r->intf_kbps = 1000000;
    r->propagated_bw = bw;
    r->prio_levels = levels;
    return r;
  }
  // The parent interface is its own parent here, so this record lands in the same entry as those
  // from sub.
  if_qos *main_rec(uint64_t bw, uint32_t dir) {
    if_qos *r = world_record(kParent, dir, 0, DNX_QOSEA_L3_MAIN_IF, nullptr, 0, kParent);
    r->propagated_bw = bw;
    return r;
  }
  // Searches afresh on each call and gives nullptr once the entry is freed. Keep no result across
  // a remove, as the slot can be taken by another parent.
  par_child_info *entry() {
    uint32_t i = dpa_qosea_par_child_info_entry_search(ctx_, kParent);
    return i == QOSEA_PCINFO_NONE ? nullptr : &ctx_->par_child_info_array[i];
  }
  // Reads messages by index until the first failing get and counts one mnemonic only, so other
  // messages do not disturb the tests. Clear the log first to count from zero.
  size_t warnings() {
    size_t n = 0;
    syslog_ctl_msg m;
    for (size_t i = 0; syslog_ctl_get(i, &m) == 0; ++i) n += std::string(m.mnemonic) == "POLICY_WARNING";
    return n;
  }
  npu_ctx *ctx_ = nullptr;
};

// Two sub-interfaces of 400000 and 700000 kbit/s under 1000000: reported, warned only with mixed levels, never
// refused.
TEST_F(QoseaBw, OverSubscriptionWarnsOnlyWithMixedPriorityLevels) {
  // Bandwidth is the same in each row, so the levels alone decide: 0x1 with 0x3 or 0x2 makes two
  // distinct levels and warns, while equal masks, 0x0 included, stay silent.
  struct Row {
    uint8_t first_levels, second_levels;
    size_t warnings;
  } rows[] = {{0x1, 0x1, 0}, {0x1, 0x3, 1}, {0x1, 0x2, 1}, {0x0, 0x0, 0}};
  for (const Row &r : rows) {
    syslog_ctl_clear();
    if_qos *s1 = sub(kSub1, 400000, r.first_levels);
    ASSERT_EQ(dpa_qosea_par_child_info_subif_bw_used_check(s1, 1000000, 400000, 0, 1), 0u);
    ASSERT_EQ(dpa_qosea_par_child_info_entry_upd_add(ctx_, s1), 0u);
    if_qos *s2 = sub(kSub2, 700000, r.second_levels);
    // The entry holds 400000 at this point; 700000 more makes 1100000, which is 100000 over the
    // limit, yet the result is still 0.
    EXPECT_EQ(dpa_qosea_par_child_info_subif_bw_used_check(s2, 1000000, 700000, 0, 1), 0u);
    EXPECT_EQ(warnings(), r.warnings) << int(r.second_levels);
    ASSERT_EQ(dpa_qosea_par_child_info_entry_upd_add(ctx_, s2), 0u);
    EXPECT_EQ(entry()->propagated_bw_sum[1], 1100000u);
    // Both records must go, so that the entry is freed and the next row starts from an empty sum.
    ASSERT_EQ(dpa_qosea_par_child_info_entry_upd_remove(ctx_, s1), 0u);
    ASSERT_EQ(dpa_qosea_par_child_info_entry_upd_remove(ctx_, s2), 0u);
    EXPECT_EQ(entry(), nullptr);
  }
  // With over-subscription allowed by the profile, nothing is even checked.
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_subif_bw_over_supported", 1), 0);
  syslog_ctl_clear();
  // Levels 1 and 2 gave a warning in the table above, so silence here can only come from the
  // profile setting.
  if_qos *s1 = sub(kSub1, 400000, 1);
  ASSERT_EQ(dpa_qosea_par_child_info_entry_upd_add(ctx_, s1), 0u);
  EXPECT_EQ(dpa_qosea_par_child_info_subif_bw_used_check(sub(kSub2, 700000, 2), 1000000, 700000, 0, 1), 0u);
  EXPECT_EQ(warnings(), 0u);
}

TEST_F(QoseaBw, ParentRemovalRulesPerDirection) {
  // Egress with sub-interfaces counted: the parent's bandwidth is subtracted.
  if_qos *eg = main_rec(300000, 1), *in = main_rec(200000, 0);
  if_qos *s1 = sub(kSub1, 100000, 0);
  for (if_qos *r : {eg, in, s1}) ASSERT_EQ(dpa_qosea_par_child_info_entry_upd_add(ctx_, r), 0u);
  EXPECT_EQ(entry()->propagated_bw_sum[1], 400000u);
  EXPECT_EQ(entry()->propagated_bw_sum[0], 200000u);
  ASSERT_EQ(dpa_qosea_par_child_info_entry_upd_remove(ctx_, eg), 0u);
  // 400000 less the parent's 300000 leaves the 100000 of the sub-interface.
  EXPECT_EQ(entry()->propagated_bw_sum[1], 100000u);
  // Ingress: the sum stays.
  ASSERT_EQ(dpa_qosea_par_child_info_entry_upd_remove(ctx_, in), 0u);
  EXPECT_EQ(entry()->propagated_bw_sum[0], 200000u);
  EXPECT_EQ(entry()->main_if_qos[0], nullptr);
  // Egress without counted sub-interfaces: the sum becomes 0.
  ASSERT_EQ(dpa_qosea_par_child_info_entry_upd_remove(ctx_, s1), 0u);
  // The ingress sum was still 200000, so a leftover sum does not keep an entry alive; only records
  // do.
  ASSERT_EQ(entry(), nullptr);
  if_qos *eg2 = main_rec(300000, 1);
  ASSERT_EQ(dpa_qosea_par_child_info_entry_upd_add(ctx_, eg2), 0u);
  // Makes the sum 300005. Subtracting 300000 would leave 5, so the 0 expected below proves that
  // the sum is cleared and not reduced.
  entry()->propagated_bw_sum[1] += 5;  // left over from something counted earlier
  if_qos *m = main_rec(0, 0);
  m->marking = 1;  // keeps the entry alive
  ASSERT_EQ(dpa_qosea_par_child_info_entry_upd_add(ctx_, m), 0u);
  ASSERT_EQ(dpa_qosea_par_child_info_entry_upd_remove(ctx_, eg2), 0u);
  EXPECT_EQ(entry()->propagated_bw_sum[1], 0u);
  // No parent record to remove.
  EXPECT_EQ(dpa_qosea_par_child_info_entry_upd_remove(ctx_, eg2), QOSEA_INCONSISTENT_DB);
}

TEST_F(QoseaBw, SecondAddFailsAndUncountedRemoveChangesNothing) {
  if_qos *s1 = sub(kSub1, 100000, 1);
  ASSERT_EQ(dpa_qosea_par_child_info_entry_upd_add(ctx_, s1), 0u);
  EXPECT_EQ(dpa_qosea_par_child_info_entry_upd_add(ctx_, s1), QOSEA_INCONSISTENT_DB);
  // The refused second add must leave the count at one.
  EXPECT_EQ(entry()->num_subifs[1], 1);
  if_qos *never = sub(kSub2, 50000, 1);
  // Removing a record that was not counted succeeds, but its 50000 must not be taken from the sum.
  ASSERT_EQ(dpa_qosea_par_child_info_entry_upd_remove(ctx_, never), 0u);
  EXPECT_EQ(entry()->propagated_bw_sum[1], 100000u);
  // Only 0 and 1 are valid directions, as they index the per-direction arrays.
  never->direction = 2;
  EXPECT_EQ(dpa_qosea_par_child_info_entry_upd_add(ctx_, never), QOSEA_INCONSISTENT_DB);
  if_qos *orphan = sub(kSub2, 50000, 1);
  // No entry exists for this parent, which gives a different error from an uncounted record under
  // a known parent.
  orphan->parent_ifh = 0x7777;
  EXPECT_EQ(dpa_qosea_par_child_info_entry_upd_remove(ctx_, orphan), QOSEA_NO_MBR_IF_QOS);
}

TEST_F(QoseaBw, EntriesAreFreedWithTheirLastRecordAndTheArrayCanFill) {
  // One record per parent: parents 1..pcinfo_len fill the array.
  std::vector<if_qos *> recs;
  for (uint32_t p = 1; p <= ctx_->pcinfo_len; ++p) {
    // The same sub-interface handle serves for all records, because entries are found by parent
    // handle alone.
    if_qos *r = sub(kSub1, 10, 0);
    r->parent_ifh = 0x10000 + p;
    ASSERT_EQ(dpa_qosea_par_child_info_entry_upd_add(ctx_, r), 0u) << p;
    recs.push_back(r);
  }
  EXPECT_EQ(ctx_->par_child_info_count, ctx_->pcinfo_len);
  if_qos *extra = sub(kSub2, 10, 0);
  extra->parent_ifh = 0x20000;
  EXPECT_EQ(dpa_qosea_par_child_info_entry_upd_add(ctx_, extra), QOSEA_INCONSISTENT_DB);
  // Freeing a middle entry keeps the used count; the freed slot is taken first.
  ASSERT_EQ(dpa_qosea_par_child_info_entry_upd_remove(ctx_, recs[3]), 0u);
  EXPECT_EQ(ctx_->par_child_info_count, ctx_->pcinfo_len);
  // A parent handle of 0 marks a free slot. Slot 3 held 0x10004, the fourth parent, since slots
  // fill in order from 0. The count is therefore the used extent of the array, not the number of
  // live entries.
  EXPECT_EQ(ctx_->par_child_info_array[3].parent_ifh, 0u);
  ASSERT_EQ(dpa_qosea_par_child_info_entry_upd_add(ctx_, extra), 0u);
  EXPECT_EQ(ctx_->par_child_info_array[3].parent_ifh, 0x20000u);
  // Freeing the last used entry shrinks the count by one.
  ASSERT_EQ(dpa_qosea_par_child_info_entry_upd_remove(ctx_, recs.back()), 0u);
  EXPECT_EQ(ctx_->par_child_info_count, ctx_->pcinfo_len - 1);
}

// More records of one level than an 8-bit counter holds: the level stays in the bitmap while any record uses it.
TEST_F(QoseaBw, PriorityCensusCountsThreeHundredRecords) {
  std::vector<if_qos *> recs;
  for (int i = 0; i < 300; ++i) {
    recs.push_back(sub(kSub1, 1, 0x1));
    ASSERT_EQ(dpa_qosea_par_child_info_entry_upd_add(ctx_, recs.back()), 0u);
  }
  // These bytes must stay 0, showing that counting past 255 spills nothing into them.
  EXPECT_EQ(entry()->rsvd89[0] | entry()->rsvd89[1] | entry()->rsvd89[2] | entry()->rsvd89[3], 0);
  // Not counted itself. Its 2000000 exceeds the limit of 1000000 alone, so each check below is
  // over-subscribed however few records remain.
  if_qos *probe = sub(kSub2, 2000000, 0x1);
  int reference = 300;
  syslog_ctl_clear();
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(dpa_qosea_par_child_info_entry_upd_remove(ctx_, recs[i]), 0u);
    --reference;
    // An 8-bit counter would hold 300 - 256 = 44 and reach 0 after 44 removals, dropping the level
    // with 256 records left. A freed entry counts as a cleared bit, which is right only when the
    // reference is 0.
    EXPECT_EQ(entry() != nullptr && (entry()->pri_level_bitmap & 1) != 0, reference > 0) << i;
    if (entry() == nullptr) break;
    EXPECT_EQ(entry()->pri_level_count[0], static_cast<uint32_t>(reference));
    // Over-subscribed on one level that equals the bitmap: never a warning while records remain.
    EXPECT_EQ(dpa_qosea_par_child_info_subif_bw_used_check(probe, 1000000, 2000000, 0, 1), 0u);
  }
  EXPECT_EQ(warnings(), 0u);
  // Shows that the loop ended at the last removal and not at an entry freed too early.
  EXPECT_EQ(reference, 0);
}

TEST_F(QoseaBw, BundleAggregateAddAndRemove) {
  world_intf(0x6000, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE, 0);
  if_qos *bm = world_record(0x6000, 1, 0, DNX_QOSEA_BUNDLE_IF, nullptr, 0, 0x6000);
  bm->propagated_bw = 500;
  ASSERT_EQ(dpa_qosea_par_child_info_entry_upd_add(ctx_, bm), 0u);
  bm->propagated_bw = 800;
  EXPECT_EQ(dpa_qosea_par_child_info_aggr_bw_upd_remove(ctx_, bm), 0u);
  EXPECT_EQ(dpa_qosea_par_child_info_aggr_bw_upd_add(ctx_, bm), 0u);
  const uint32_t i = dpa_qosea_par_child_info_entry_search(ctx_, 0x6000);
  ASSERT_NE(i, QOSEA_PCINFO_NONE);
  // The remove must have cleared the sum: 500 - 800 + 800 would give 500, not 800. No
  // sub-interface was counted, so this is the same rule as for a main interface.
  EXPECT_EQ(ctx_->par_child_info_array[i].propagated_bw_sum[1], 800u);
  if_qos *bs = world_record(0x6001, 1, 0, DNX_QOSEA_BUNDLE_SUB_IF, nullptr, 0, 0x6000);
  bs->propagated_bw = 100;
  EXPECT_EQ(dpa_qosea_par_child_info_aggr_bw_upd_remove(ctx_, bs), QOSEA_NULL_POINTER);  // not counted
  EXPECT_EQ(dpa_qosea_par_child_info_aggr_bw_upd_add(ctx_, bs), 0u);
  EXPECT_EQ(dpa_qosea_par_child_info_aggr_bw_upd_add(ctx_, bs), QOSEA_NULL_POINTER);
  // 800 plus 100 counted once; the refused second add would have made it 1000.
  EXPECT_EQ(ctx_->par_child_info_array[i].propagated_bw_sum[1], 900u);
  if_qos *plain = sub(kSub1, 5, 0);
  // The aggregate calls take bundle records only, so a plain sub-interface is refused.
  EXPECT_EQ(dpa_qosea_par_child_info_aggr_bw_upd_add(ctx_, plain), QOSEA_INVALID_INPUT);
  bs->parent_ifh = 0x6999;
  // With the flags cleared, nothing left from the earlier add can explain the refusal, only the
  // parent without an entry.
  bs->misc_status_flags = 0;
  EXPECT_EQ(dpa_qosea_par_child_info_aggr_bw_upd_add(ctx_, bs), QOSEA_NULL_POINTER);
}

TEST_F(QoseaBw, BulkModifyUsesAndUpdatesItsCopy) {
  if_qos *s1 = sub(kSub1, 400000, 1);
  ASSERT_EQ(dpa_qosea_par_child_info_entry_upd_add(ctx_, s1), 0u);
  ASSERT_EQ(dpa_qosea_par_child_info_prepare_bulk_modify(), 0u);
  EXPECT_EQ(entry()->bulk_modify_sum, 400000u);
  // The record's old 400000 is replaced, not added to: 400000 - 400000 + 900000 = 900000. Only the
  // bulk copy moves; the live sum stays at 400000.
  EXPECT_EQ(dpa_qosea_par_child_info_subif_bw_used_check(s1, 1000000, 900000, 1, 0), 0u);
  EXPECT_EQ(entry()->bulk_modify_sum, 900000u);
  EXPECT_EQ(entry()->propagated_bw_sum[1], 400000u);
}

}  // namespace

}  // namespace bw_test
