// The class record of one class of an attached policy: a table of class settings against the record's fields,
// with the queue's rate profile, scheduler and policer as the NPU holds them.
#include <functional>

#include "edmintf_support.h"
#include "qosea_rate_profile.h"
#include "qosea_resolve.h"
#include "qosea_rsrc.h"
#include "qosea_wred.h"

namespace edmintf_record {

using namespace edmintftest;

// At the reference rate of 1,000,000 kbps this limit drains in a round number: 100000 * 8 = 800000
// bits at 1000 bits per microsecond is 800 microseconds.
constexpr uint32_t kQueueBytes = 100000;
// The four curves differ in each field, so a comparison against one of them also tells which index
// the fill picked.
constexpr wred_hw_profile kHw[4] = {{100, 200, 1}, {300, 400, 2}, {500, 600, 3}, {700, 800, 4}};

// Tests edit the live class record in place through c_, refill out_ and compare its fields. The
// helpers and fields are public because the table's lambdas reach them through a ClassRecord
// pointer, which protected access would refuse inside a TEST_F body.
class ClassRecord : public EdmIntf {
 protected:
  void SetUp() override {
    EdmIntf::SetUp();
    ASSERT_EQ(hostos_policy::define(egress_q("eq")), 0);
    ASSERT_EQ(attach(kMain, DNX_QOSEA_L3_MAIN_IF, 1, "eq"), 0u);
    r_ = rec(kMain, 1);
    ASSERT_NE(r_, nullptr);
    c_ = find_class(r_, "q1");
    ASSERT_NE(c_, nullptr);
    // 0xFFFFFFFF is the queue id of a class without a queue. The rate profile set next is stored
    // under this id, so a real queue is needed.
    ASSERT_NE(c_->queue_id, 0xFFFFFFFFu);
    profile(kQueueBytes);
    // A member-wise copy: putting it back restores flags, numbers and pointers, but not data that
    // a pointer leads to.
    saved_ = *c_;
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when an ASSERT ended SetUp early, so c_ can still be null. The
    // restore comes before the base teardown, so that the class no longer points at mark lists
    // local to a test.
    if (c_ != nullptr) *c_ = saved_;
    dpa_qosea_show_class_free(&out_);
    EdmIntf::TearDown();
  }

 public:
  // The queue's profile: max_byte bytes and the four hardware curves of kHw.
  void profile(uint32_t max_byte) {
    intf_rate_profile p{};
    p.max_byte = max_byte;
    memcpy(p.wred_array, kHw, sizeof kHw);
    // An ASSERT here leaves only this helper; the caller goes on. The key is taken from r_ and the
    // class's current queue_id, so the class must hold its real queue when this is called.
    ASSERT_EQ(dpa_qosea_intf_rate_profile_update_cosq(kMain, 0, r_->spi_id, dpa_qosea_get_spi_ifh_from_if_qos(r_),
                                                      c_->queue_id, 0, p),
              0u);
  }
  // Frees the previous result first, so it can be called repeatedly. Pointers taken from out_
  // before the call are dead afterwards, while a reference to out_ itself sees the new values.
  uint32_t fill(const dpa_qosea_sched_params *sched = nullptr) {
    dpa_qosea_show_class_free(&out_);
    return dpa_qosea_fill_show_bag_for_class(r_, c_, nullptr, &out_, sched);
  }
  // Gives the class one curve matched by value plus a default curve. The values argument is a
  // bitmap with bit n standing for value n: 0x6 sets bits 1 and 2 and shows as the range 1-2.
  static void wred_curve(class_info *c, uint64_t values, bool ecn = false) {
    c->mqc_action |= QOSEA_AF_WRED;
    cfg_wred *w = dpa_qosea_class_cfg_wred(c);
    *w = {};
    w->num_profiles = 1;
    w->profiles[0].type = QOSEA_WRED_TYPE_VALUES;
    w->profiles[0].values = values;
    w->profiles[0].min = {1000, PLWKR_UNIT_BYTES};
    w->profiles[0].max = {2000, PLWKR_UNIT_BYTES};
    w->profiles[0].prob = {5, PLWKR_UNIT_PERCENT};
    w->default_type = QOSEA_WRED_TYPE_DEFAULT;
    // The default's thresholds and probability differ from the curve's 1000, 2000 and 5, so a
    // check can tell which of the two a shown number came from.
    w->default_min = {3000, PLWKR_UNIT_BYTES};
    w->default_max = {4000, PLWKR_UNIT_BYTES};
    w->default_prob = {10, PLWKR_UNIT_PERCENT};
    w->ecn = ecn ? 1 : 0;
  }
  // Static, so that the table's lambdas without a capture can call it.
  static void hw_is(const dpa_qosea_show_wred_st &e, const wred_hw_profile &hw) {
    EXPECT_EQ(e.HardwareMinThresholdBytes, hw.min_threshold);
    EXPECT_EQ(e.HardwareMaxThresholdBytes, hw.max_threshold);
    EXPECT_EQ(e.HardwareDropProbability, hw.drop_probability);
  }

  // r_ and c_ point into the attached policy's own records and are not freed here; out_ owns what
  // the fill allocates.
  if_qos *r_ = nullptr;
  class_info *c_ = nullptr;
  class_info saved_{};
  dpa_qosea_show_class_st out_{};
};

TEST_F(ClassRecord, EgressQueueClassGoldenTable) {
  // The values are distinct so that order and cut-off show: the first four entries survive as 10,
  // 11, precedence 2 and 13, and 14 is dropped.
  const plwkr_mark_entry_t five[] = {{PLWKR_MARK_DSCP, 0, 10, 0}, {PLWKR_MARK_DSCP, 0, 11, 0}, {PLWKR_MARK_PREC, 0, 2, 0},
                                     {PLWKR_MARK_DSCP, 0, 13, 0}, {PLWKR_MARK_DSCP, 0, 14, 0}};
  const plwkr_mark_data_t marks{5, 0, five};
  // Two traffic-class marks on purpose: only the first, 4, may appear in the record.
  const plwkr_mark_entry_t groups[] = {{PLWKR_MARK_COS, 0, 3, 0}, {PLWKR_MARK_TRAFFIC_CLASS, 0, 4, 0},
                                       {PLWKR_MARK_TRAFFIC_CLASS, 0, 6, 0}, {PLWKR_MARK_QOS_GROUP, 0, 9, 0}};
  const plwkr_mark_data_t grouped{4, 0, groups};
  using set_fn = std::function<void(ClassRecord *, class_info *)>;
  using check_fn = std::function<void(const dpa_qosea_show_class_st &)>;
  // One case: set edits the restored class, rc is the result expected of the fill, and check reads
  // the record, also after a fill that failed.
  struct row {
    const char *what;
    set_fn set;
    uint32_t rc;
    check_fn check;
  };
  const dpa_qosea_val_unit gig{1000000, PLWKR_UNIT_KBPS};
  const row rows[] = {
      {"queue limit 100000 bytes at 1,000,000 kbps", [&](ClassRecord *, class_info *c) { c->qlimit_ref_rate = gig; },
       0,
       [&](const dpa_qosea_show_class_st &o) {
         ASSERT_NE(o.HardwareQueueLimitMicroseconds, nullptr);
         EXPECT_EQ(*o.HardwareQueueLimitBytes, kQueueBytes);
         EXPECT_EQ(*o.HardwareQueueLimitMicroseconds, 800u);
         ASSERT_NE(o.EgressQueueID, nullptr);
         // The shown id is the VOQ base of the record plus the queue's offset, not the raw
         // queue_id.
         EXPECT_EQ(static_cast<uint32_t>(*o.EgressQueueID), r_->voq_base + dpa_qosea_get_queues_offset(c_->queue_id));
         EXPECT_EQ(o.WRED.count, 0u);
       }},
      {"a product beyond 32 bits and rounding to nearest",
       [&](ClassRecord *t, class_info *c) {
         // 4000000 bytes are 32,000,000 bits; at 3 kbps that is 10,666,666,666.67 microseconds.
         // The result is above 4,294,967,295, so 32-bit arithmetic would wrap, and the fraction
         // must round up to ...667.
         t->profile(4000000);
         c->qlimit_ref_rate = {3, PLWKR_UNIT_KBPS};
       },
       0, [](const dpa_qosea_show_class_st &o) { EXPECT_EQ(*o.HardwareQueueLimitMicroseconds, 10666666667u); }},
      {"reference rate 0", [](ClassRecord *, class_info *c) { c->qlimit_ref_rate = {}; }, QOSEA_INCONSISTENT_DB,
       [](const dpa_qosea_show_class_st &o) {
         // Without a rate the limit cannot be turned into time, so the fill fails and leaves the
         // byte limit out as well.
         EXPECT_EQ(o.HardwareQueueLimitBytes, nullptr);
         EXPECT_TRUE(edm_printed("qlimit_ref_kbps is 0"));
       }},
      {"one WRED curve on values 1-2, ECN off",
       [&](ClassRecord *, class_info *c) {
         c->qlimit_ref_rate = gig;
         wred_curve(c, 0x6);
       },
       0,
       [](const dpa_qosea_show_class_st &o) {
         // Configured curves come first and the default curve last.
         ASSERT_EQ(o.WRED.count, 2u);
         const dpa_qosea_show_wred_st &e = o.WRED.elems[0], &d = o.WRED.elems[1];
         EXPECT_EQ(e.WREDMatchType, QOSEA_WRED_TYPE_VALUES);
         ASSERT_EQ(e.WREDMatchValue.count, 1u);
         EXPECT_EQ(e.WREDMatchValue.elems[0].RangeStart, 1u);
         EXPECT_EQ(e.WREDMatchValue.elems[0].RangeEnd, 2u);
         EXPECT_EQ(e.ConfigMinThreshold.PolicyValue, 1000u);
         EXPECT_EQ(e.ConfigDropProbability.PolicyValue, 5u);
         // The range 1-2 shows the hardware curve at index 1, its first value, and not the one at
         // index 2.
         hw_is(e, kHw[1]);
         EXPECT_EQ(d.WREDMatchType, 6u);
         EXPECT_EQ(d.WREDMatchValue.count, 0u);
         // The default curve takes the last configured curve's thresholds (its type is not 5).
         EXPECT_EQ(d.ConfigMinThreshold.PolicyValue, 1000u);
         // Unlike the thresholds, the drop probability is the default's own 10, not the curve's 5.
         EXPECT_EQ(d.ConfigDropProbability.PolicyValue, 10u);
         hw_is(d, kHw[0]);
         EXPECT_EQ(o.ECNEnabled, 0u);
       }},
      {"a WRED range above 3 has no hardware curve",
       [&](ClassRecord *, class_info *c) {
         c->qlimit_ref_rate = gig;
         // Only values 0 to 3 have a hardware curve. Value 5 keeps its configured range in the
         // record but shows zeros for the hardware, while the default still shows curve 0.
         wred_curve(c, 1ull << 5);
       },
       0,
       [](const dpa_qosea_show_class_st &o) {
         ASSERT_EQ(o.WRED.count, 2u);
         hw_is(o.WRED.elems[0], wred_hw_profile{0, 0, 0});
         EXPECT_EQ(o.WRED.elems[0].WREDMatchValue.elems[0].RangeStart, 5u);
         hw_is(o.WRED.elems[1], kHw[0]);
       }},
      {"values 0-3 all used: the default curve is type 7 without hardware values",
       [&](ClassRecord *, class_info *c) {
         c->qlimit_ref_rate = gig;
         // Bits 0 to 3 claim the four hardware curves, which leaves none for the default: its type
         // turns from 6 to 7 and its hardware values are zero.
         wred_curve(c, 0xF);
       },
       0,
       [](const dpa_qosea_show_class_st &o) {
         ASSERT_EQ(o.WRED.count, 2u);
         EXPECT_EQ(o.WRED.elems[1].WREDMatchType, 7u);
         hw_is(o.WRED.elems[1], wred_hw_profile{0, 0, 0});
       }},
      {"ECN shows the default curve only",
       [&](ClassRecord *, class_info *c) {
         c->qlimit_ref_rate = gig;
         wred_curve(c, 0x6, true);
       },
       0,
       [](const dpa_qosea_show_class_st &o) {
         EXPECT_EQ(o.ECNEnabled, 1u);
         ASSERT_EQ(o.WRED.count, 1u);
         EXPECT_EQ(o.WRED.elems[0].WREDMatchType, 6u);
       }},
      {"five DSCP marks show four",
       [&](ClassRecord *, class_info *c) {
         c->qlimit_ref_rate = gig;
         // The class now points at a list on this test's stack. The restore before the next row,
         // or in TearDown, takes the pointer away again.
         c->mark_action = const_cast<plwkr_mark_data_t *>(&marks);
       },
       0,
       [](const dpa_qosea_show_class_st &o) {
         ASSERT_EQ(o.IPMark.count, 4u);
         // DSCP and precedence marks share the IPMark list and keep their configured order.
         EXPECT_EQ(o.IPMark.elems[2].MarkType, PLWKR_MARK_PREC);
         EXPECT_EQ(o.IPMark.elems[3].MarkValue, 13u);
         EXPECT_EQ(o.CommonMark.count, 0u);
       }},
      {"marks sorted by type, one traffic class",
       [&](ClassRecord *, class_info *c) {
         c->qlimit_ref_rate = gig;
         c->mark_action = const_cast<plwkr_mark_data_t *>(&grouped);
       },
       0,
       [](const dpa_qosea_show_class_st &o) {
         EXPECT_EQ(o.IPMark.count, 0u);
         ASSERT_EQ(o.CosMark.count, 1u);
         EXPECT_EQ(o.CosMark.elems[0].MarkValue, 3u);
         ASSERT_EQ(o.TrafficClass.count, 1u);
         EXPECT_EQ(o.TrafficClass.elems[0].MarkValue, 4u);
         ASSERT_EQ(o.QosGroup.count, 1u);
         EXPECT_EQ(o.QosGroup.elems[0].MarkValue, 9u);
       }},
      {"priority 7 shows 6, priority 1 shows 0",
       [&](ClassRecord *, class_info *c) {
         c->qlimit_ref_rate = gig;
         c->mqc_action |= QOSEA_AF_PRIORITY;
         c->prio_level = 7;
       },
       0,
       [&](const dpa_qosea_show_class_st &o) {
         ASSERT_NE(o.PriorityLevel, nullptr);
         EXPECT_EQ(*o.PriorityLevel, 6u);
         // The shown level is the configured one less 1, so 7 gives 6 and 1 gives 0. The second
         // case refills out_, which o refers to, so pointers read from o before are no longer
         // valid.
         c_->prio_level = 1;
         ClassRecord *self = this;
         ASSERT_EQ(self->fill(), 0u);
         EXPECT_EQ(*self->out_.PriorityLevel, 0u);
       }},
      {"remaining bandwidth in unit 22 shows unit 16, any other 15",
       [&](ClassRecord *, class_info *c) {
         c->qlimit_ref_rate = gig;
         c->mqc_action |= QOSEA_AF_BW_REM;
         c->cfg_bw_rem = {20, 22};
       },
       0,
       [&](const dpa_qosea_show_class_st &o) {
         EXPECT_EQ(*o.ConfigExcessBandwidthPercent, 20u);
         EXPECT_EQ(*o.ConfigExcessBandwidthUnit, 16u);
         c_->cfg_bw_rem = {20, PLWKR_UNIT_PERCENT};
         ASSERT_EQ(fill(), 0u);
         EXPECT_EQ(*out_.ConfigExcessBandwidthUnit, 15u);
       }},
      {"a class without a queue shows its parent scheduler",
       [&](ClassRecord *, class_info *c) { c->queue_id = 0xFFFFFFFFu; }, 0,
       [&](const dpa_qosea_show_class_st &o) {
         // The expected rate is read from the scheduler under the record's own keys, so the check
         // does not depend on a fixed number.
         dpa_qosea_parent_sched_params pp{};
         ASSERT_EQ(dpa_qosea_tm_parent_scheduler_get(kMain, 0, r_->spi_id, dpa_qosea_get_spi_ifh_from_if_qos(r_), &pp), 0u);
         EXPECT_EQ(o.EgressQueueID, nullptr);
         EXPECT_EQ(o.HardwareQueueLimitBytes, nullptr);
         ASSERT_NE(o.HardwareMaxRateKbps, nullptr);
         EXPECT_EQ(*o.HardwareMaxRateKbps, pp.max_bw);
         ASSERT_NE(o.HardwareMinRateKbps, nullptr);
         // 4294967295 is 0xFFFFFFFF, the id without a queue, in decimal.
         EXPECT_TRUE(edm_printed("has no queue. queue_id 4294967295. Adding to show bag as parent class."));
       }},
      {"a class-default parent without a queue shows no hardware values",
       [&](ClassRecord *, class_info *c) {
         c->queue_id = 0xFFFFFFFFu;
         // The missing queue alone would still show the parent scheduler, as in the row before;
         // the default flag without the leaf flag is what suppresses the hardware values here.
         c->class_flags = (c->class_flags | QOSEA_CF_DEFAULT) & ~QOSEA_CF_LEAF;
       },
       0, [](const dpa_qosea_show_class_st &o) { EXPECT_EQ(o.HardwareMaxRateKbps, nullptr); }},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    *c_ = saved_;
    // The order matters: the class is restored first because profile() uses its queue_id, which a
    // row may have set to 0xFFFFFFFF. The profile is reset before the row's set, which may install
    // its own.
    profile(kQueueBytes);
    // Cleared for each row, so a print that a check finds comes from this row's fill.
    debug_ctl_output_clear();
    r.set(this, c_);
    EXPECT_EQ(fill(), r.rc);
    r.check(out_);
    // The class name is expected in each row, including the one whose fill returns an error.
    EXPECT_STREQ(out_.ClassName, "q1");
  }
}

// Here the caller hands the scheduler values to the fill, so exact numbers can be expected.
TEST_F(ClassRecord, SchedulerValuesOfTheQueue) {
  // A rate of 0 would end the fill with QOSEA_INCONSISTENT_DB.
  c_->qlimit_ref_rate = {1000000, PLWKR_UNIT_KBPS};
  dpa_qosea_sched_params s{};
  const uint32_t cos = dpa_qosea_get_queues_offset(c_->queue_id);
  // Checked before the offset is used as an array index for the write below.
  ASSERT_LT(cos, 8u);
  // By the checks below, 5000 is the maximum rate, 1000 the minimum, 7 the weight and 4096 the
  // peak burst. The 99 sits next to the weight to catch a read of the wrong word.
  s.cosq_params[cos] = {0, 5000, 1000, 0, 99, 7, 0, 4096, 0};
  struct row {
    uint32_t conn_map;
    uint32_t low_shaper;
  } rows[] = {{63487, 0}, {63488, 1}};
  // The two connection maps are neighbours on either side of the limit: 63487 leaves the low
  // shaper off and 63488 turns it on.
  for (const row &r : rows) {
    SCOPED_TRACE(r.conn_map);
    s.conn_map = r.conn_map;
    ASSERT_EQ(fill(&s), 0u);
    EXPECT_EQ(out_.LowShaperEnabled, r.low_shaper);
    EXPECT_EQ(*out_.HardwareMaxRateKbps, 5000u);
    EXPECT_EQ(*out_.HardwareMinRateKbps, 1000u);
    EXPECT_EQ(*out_.HardwareShaperPeakBurstBytes, 4096u);
    // The weight the scheduler read fills, never the ratio word beside it.
    EXPECT_EQ(*out_.HardwareExcessBandwidthWeight, 7u);
    ASSERT_NE(out_.NetworkMinBandwidthKbps, nullptr);
    EXPECT_EQ(*out_.NetworkMinBandwidthKbps, c_->service_rate.value);
  }
  // A policy with a priority class but no policer shows no network minimum.
  r_->misc_status_flags |= QOSEA_MISC_HP_NO_POLICER;
  ASSERT_EQ(fill(&s), 0u);
  EXPECT_EQ(out_.NetworkMinBandwidthKbps, nullptr);
  // Cleared again so that the allocation loop also passes through the network minimum.
  r_->misc_status_flags &= ~QOSEA_MISC_HP_NO_POLICER;
  // Every allocation failure ends the fill with out of memory.
  for (int n = 0; n < 12; ++n) {
    SCOPED_TRACE(n);
    // Lets n allocations succeed and fails the next one. Raising n moves the failure one step
    // further into the fill, until a fill needs no more than n and returns 0, which ends the loop.
    qosea_show_fail_alloc_after(n);
    const uint32_t rc = fill(&s);
    // Switched off before the result is judged, so that only the fill meets the failure.
    qosea_show_fail_alloc_after(-1);
    if (rc == 0) break;
    EXPECT_EQ(rc, QOSEA_NO_MEMORY);
  }
}

// Ingress policers: a two-rate three-colour one and a one-rate two-colour one.
class PolicerRecord : public EdmIntf {
 protected:
  void SetUp() override {
    EdmIntf::SetUp();
    hostos_policy::PoliceDef two;
    two.conform_rate = kbps(1000000);
    two.peak_rate = kbps(2000000);
    two.conform = {pact(PLWKR_POLICE_TRANSMIT)};
    // Only the exceed action carries a mark, DSCP 10, so the test can see that marks stay with
    // their own action.
    two.exceed = {plwkr_police_action_t{PLWKR_POLICE_MARK, PLWKR_MARK_DSCP, 0, 10, 0}};
    two.violate = {pact(PLWKR_POLICE_DROP)};
    ClassDef t = klass("t", {hostos_policy::action_police(two), tc(1)});
    t.matches = {hostos_policy::match_u8_ranges(kMatchDscp, {{1, 1}})};
    ClassDef o = klass("o", {police(kbps(500000)), tc(2)});
    o.matches = {hostos_policy::match_u8_ranges(kMatchDscp, {{2, 2}})};
    ASSERT_EQ(hostos_policy::define(pmap("pp", {t, o, cdef({tc(0)})})), 0);
    ASSERT_EQ(attach(kMain2, DNX_QOSEA_L3_MAIN_IF, 0, "pp"), 0u);
    r_ = rec(kMain2, 0);
    ASSERT_NE(r_, nullptr);
  }
  void TearDown() override {
    dpa_qosea_show_class_free(&out_);
    EdmIntf::TearDown();
  }
  if_qos *r_ = nullptr;
  dpa_qosea_show_class_st out_{};
};

// The two classes share one ingress record: t has a peak rate and three actions, o a single rate.
// What belongs to the second rate or third colour must be a null pointer for o, not a zero value.
TEST_F(PolicerRecord, ThreeColourPolicersShowThreeActionsAndTwoColourOnesTwo) {
  class_info *t = find_class(r_, "t"), *o = find_class(r_, "o");
  ASSERT_NE(t, nullptr);
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(dpa_qosea_fill_show_bag_for_class(r_, t, nullptr, &out_, nullptr), 0u);
  EXPECT_EQ(out_.one_rate_two_color_pol, 0u);
  ASSERT_NE(out_.ConformAction, nullptr);
  ASSERT_NE(out_.ExceedAction, nullptr);
  ASSERT_NE(out_.ViolateAction, nullptr);
  EXPECT_EQ(out_.ConformAction->ActionType, PLWKR_POLICE_TRANSMIT);
  EXPECT_EQ(out_.ConformAction->Mark.count, 0u);
  EXPECT_EQ(out_.ExceedAction->ActionType, PLWKR_POLICE_MARK);
  ASSERT_EQ(out_.ExceedAction->Mark.count, 1u);
  EXPECT_EQ(out_.ExceedAction->Mark.elems[0].MarkType, PLWKR_MARK_DSCP);
  EXPECT_EQ(out_.ExceedAction->Mark.elems[0].MarkValue, 10u);
  EXPECT_EQ(out_.ViolateAction->ActionType, PLWKR_POLICE_DROP);
  ASSERT_NE(out_.ConfigPolicerPeakRate, nullptr);
  EXPECT_EQ(out_.ConfigPolicerPeakRate->PolicyValue, 2000000u);
  ASSERT_NE(out_.HardwarePolicerAverageRateKbps, nullptr);
  EXPECT_NE(*out_.HardwarePolicerAverageRateKbps, 0u);
  EXPECT_NE(out_.HardwarePolicerExcessBurstBytes, nullptr);
  // Filling a class with a policer also leaves bit 0 of pol_shown set on the interface record.
  EXPECT_NE(r_->pol_shown & 1, 0);

  ASSERT_EQ(dpa_qosea_fill_show_bag_for_class(r_, o, nullptr, &out_, nullptr), 0u);
  EXPECT_EQ(out_.one_rate_two_color_pol, 1u);
  EXPECT_NE(out_.ConformAction, nullptr);
  EXPECT_NE(out_.ExceedAction, nullptr);
  EXPECT_EQ(out_.ViolateAction, nullptr);
  EXPECT_EQ(out_.ConfigPolicerPeakRate, nullptr);
  EXPECT_EQ(out_.HardwarePolicerExcessBurstBytes, nullptr);
  ASSERT_NE(out_.ConfigPolicerAverageRate, nullptr);
  EXPECT_EQ(out_.ConfigPolicerAverageRate->PolicyValue, 500000u);
  EXPECT_EQ(out_.ConfigPolicerAverageRate->PolicyUnit, PLWKR_UNIT_KBPS);
  // No queue values on an ingress record.
  EXPECT_EQ(out_.EgressQueueID, nullptr);
  // The same record through the get: it encodes.
  const show_answer a = show(HOSTOS_SYSDB_SHOW_GET, "interfaces/" + hex(kMain2) + ",input/class/t");
  ASSERT_EQ(a.rc, 0);
  const decoded d = decode(a.value.data(), static_cast<uint32_t>(a.value.size()), dpa_qosea_show_class_st_bag);
  EXPECT_EQ(d.at("ViolateAction.ActionType"), PLWKR_POLICE_DROP);
}

TEST(ShowPolicerAction, ListsToActionRecords) {
  // Of six entries the second has mark type 0 and is skipped, so the precedence mark moves up to
  // index 1. Types 7 and 8 fill the remaining two places, and the last entry falls beyond the
  // limit of four.
  const plwkr_police_action_t marks[] = {{PLWKR_POLICE_MARK, PLWKR_MARK_DSCP, 0, 1, 0}, {PLWKR_POLICE_MARK, 0, 0, 9, 0},
                                         {PLWKR_POLICE_MARK, PLWKR_MARK_PREC, 0, 2, 0}, {PLWKR_POLICE_MARK, 7, 0, 3, 0},
                                         {PLWKR_POLICE_MARK, 8, 0, 4, 0},               {PLWKR_POLICE_MARK, 5, 0, 5, 0}};
  // The entry holds DSCP mark data although its action is drop, which shows that the action type
  // decides whether marks are copied.
  const plwkr_police_action_t drop[] = {{PLWKR_POLICE_DROP, PLWKR_MARK_DSCP, 0, 1, 0}};
  const plwkr_police_action_t odd[] = {{9, 0, 0, 0, 0}};
  struct row {
    const char *what;
    plwkr_police_list_t list;
    uint32_t type, marks;
  } rows[] = {
      {"empty list", {0, 0, nullptr}, 0, 0},
      {"drop copies no marks", {1, 0, drop}, PLWKR_POLICE_DROP, 0},
      {"marking: typed marks, at most four", {6, 0, marks}, PLWKR_POLICE_MARK, 4},
      {"unknown type", {1, 0, odd}, 0, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    dpa_qosea_show_action_st a{};
    // An empty list or an unknown action type is not an error: the call returns 0 and leaves type
    // 0 without marks.
    ASSERT_EQ(dpa_qosea_fill_show_policer_action(&r.list, &a), 0u);
    EXPECT_EQ(a.ActionType, r.type);
    EXPECT_EQ(a.Mark.count, r.marks);
    EXPECT_EQ(a.Mark.elems == nullptr, r.marks == 0);
    if (r.marks == 4) { EXPECT_EQ(a.Mark.elems[1].MarkType, PLWKR_MARK_PREC); }  // the untyped mark is skipped
    // The mark array belongs to the caller; free accepts the null pointer of the rows without
    // marks.
    free(a.Mark.elems);
  }
  // Type 6 passes through unchanged, while the unknown type 9 becomes 7.
  EXPECT_EQ(dpa_qosea_xlate_wred_type_2_show_wred_type(6), 6u);
  EXPECT_EQ(dpa_qosea_xlate_wred_type_2_show_wred_type(9), 7u);
}

}  // namespace edmintf_record
