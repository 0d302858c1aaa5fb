// Folds of raw readings into a class's two counter blocks, the sums of a policy's classes, the add of one instance
// into a gathered record, and the VOQ reading with its spreading of grouped counters.
#include <string.h>

#include <string>

#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/sim/stats/stats_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "qosea_fixture.h"
#include "qosea_defq.h"
#include "qosea_lock.h"
#include "qosea_stats_common.h"
#include "qosea_tm.h"
#include "qosea_world.h"

namespace stats_fold_test {

// C linkage makes this declaration name the program-wide variable although it sits inside a
// namespace; a plain extern here would declare a different one and fail to link.
extern "C" void *fwdlib_imc_attr_conn;

namespace {

using namespace qoseatest;

// The answer on WRED support is remembered between calls, so it is dropped on both sides of each
// test. Otherwise a test could run with the answer worked out for another test's platform
// settings.
class QoseaStatsFold : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    qosea_stats_wred_supported_forget();
  }
  void TearDown() override {
    qosea_stats_wred_supported_forget();
    QoseaTest::TearDown();
  }
};

// Builds a reading whose dp1 and dp2 values go into packet and byte counters alike, so the byte
// counts at those precedences are plain markers and not multiples of a packet size. Left at their
// defaults, the whole reading belongs to precedence 0.
dpa_qosea_voq_raw_stats voq_set(uint64_t tx_pkts, uint64_t tx_bytes, uint64_t drop_pkts, uint64_t drop_bytes,
                                uint64_t dp1 = 0, uint64_t dp2 = 0) {
  dpa_qosea_voq_raw_stats r{};
  r.tx_pkts = tx_pkts;
  r.tx_bytes = tx_bytes;
  r.drop_pkts = drop_pkts;
  r.drop_bytes = drop_bytes;
  // Drop precedences 1 and 2 carry dp1 and dp2 of each of the four counters.
  r.dp1_tx_pkts = r.dp1_tx_bytes = r.dp1_drop_pkts = r.dp1_drop_bytes = dp1;
  r.dp2_tx_pkts = r.dp2_tx_bytes = r.dp2_drop_pkts = r.dp2_drop_bytes = dp2;
  return r;
}

// Two readings are folded into the same pair of blocks. The since-clear block takes the latest
// reading as it is, while the cumulative block grows by the difference between the reading and the
// since-clear value, which is why both blocks must be passed together and kept from one fold to
// the next.
TEST_F(QoseaStatsFold, VoqFoldGrowsTheCumulativeBlockByTheChangeAndWredOnlyWhereSupported) {
  struct row {
    const char *what;
    const char *router_type, *asic_type, *native;
    int wred_enabled;
    bool wred;
  };
  // WRED counts as supported with router type 17 alone, or with ASIC type 256 when native mode and
  // the WRED statistics feature are both on. The last two rows each take away one of those two
  // conditions.
  const row rows[] = {
      {"plain platform", "0", "8193", "0", 0, false},
      {"router type 17", "17", "8193", "0", 0, true},
      {"ASIC 256 native, WRED statistics on", "0", "256", "1", 1, true},
      {"ASIC 256 native, WRED statistics off", "0", "256", "1", 0, false},
      {"ASIC 256 not native", "0", "256", "0", 1, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(hostos_platform_set("router_type", r.router_type), 0);
    ASSERT_EQ(hostos_platform_set("asic_type", r.asic_type), 0);
    ASSERT_EQ(hostos_platform_set("native_mode", r.native), 0);
    ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_is_wred_stats_enabled", r.wred_enabled), 0);
    // Must follow the settings above: without it the fold would go on using the answer found for
    // the previous row.
    qosea_stats_wred_supported_forget();
    EXPECT_EQ(dpa_qosea_common_is_wred_supported(), r.wred);

    class_info_stats since{}, cum{};
    // First reading: 100 packets sent and 70 dropped, 10 and 20 of each at drop precedences 1 and 2.
    const dpa_qosea_voq_raw_stats first = voq_set(100, 6400, 70, 4480, 10, 20);
    dpa_qosea_common_copy_voq_stats(&since, &cum, &first, 5);
    // The police counters the fold does not own are cleared in the since-clear block.
    since.police_drop_pkts = 99;
    // Against the first reading this adds 50 packets, 3200 bytes, 20 drops and 1280 dropped bytes,
    // so the cumulative packets go 100 + 50 = 150 and not 100 + 150 = 250.
    const dpa_qosea_voq_raw_stats second = voq_set(150, 9600, 90, 5760, 15, 25);
    dpa_qosea_common_copy_voq_stats(&since, &cum, &second, 6);
    EXPECT_EQ(cum.tx_pkts, 150u);
    EXPECT_EQ(cum.tx_bytes, 9600u);
    EXPECT_EQ(cum.tail_drop_pkts, 90u);
    EXPECT_EQ(cum.tail_drop_bytes, 5760u);
    EXPECT_EQ(since.tx_pkts, 150u);
    EXPECT_EQ(since.tail_drop_bytes, 5760u);
    EXPECT_EQ(since.police_drop_pkts, 0u);
    EXPECT_EQ(cum.queue_ts, 6u);
    EXPECT_EQ(since.queue_ts, 6u);
    // For the second reading class 0 gets 150 - 15 - 25 = 110 sent packets and 90 - 15 - 25 = 50
    // drops. Classes 1 and 2 take the dp1 and dp2 values directly.
    if (r.wred) {
      // Discard class 0 is what precedences 1 and 2 leave of the totals.
      EXPECT_EQ(cum.wred[0].tx_pkts, 150u - 15 - 25);
      EXPECT_EQ(cum.wred[1].tx_pkts, 15u);
      EXPECT_EQ(cum.wred[2].drop_bytes, 25u);
      EXPECT_EQ(cum.wred[0].drop_pkts, 90u - 15 - 25);
      EXPECT_EQ(since.wred[0].drop_pkts, 90u - 15 - 25);
      EXPECT_EQ(since.wred[2].tx_bytes, 25u);
    } else {
      // The reading does carry 15 and 25 at precedences 1 and 2, so zeros here show that the fold
      // left the WRED part out, not that there was nothing to fold.
      EXPECT_EQ(cum.wred[0].tx_pkts, 0u);
      EXPECT_EQ(since.wred[1].tx_pkts, 0u);
    }
  }
}

// A reading below the stored since-clear value cannot be a growth of it, so a plain unsigned
// difference would wrap to a huge number. The fold then takes the whole new reading as the change:
// 1000 + 30 = 1030 packets and 64000 + 1920 = 65920 bytes.
TEST_F(QoseaStatsFold, VoqFoldAfterAHardwareClearCountsTheNewReadingOnly) {
  class_info_stats since{}, cum{};
  const dpa_qosea_voq_raw_stats before = voq_set(1000, 64000, 10, 640);
  dpa_qosea_common_copy_voq_stats(&since, &cum, &before, 1);
  // The counters were cleared in the hardware: the reading restarts below the since-clear value.
  const dpa_qosea_voq_raw_stats after = voq_set(30, 1920, 2, 128);
  dpa_qosea_common_copy_voq_stats(&since, &cum, &after, 2);
  EXPECT_EQ(cum.tx_pkts, 1030u);
  EXPECT_EQ(cum.tx_bytes, 65920u);
  EXPECT_EQ(cum.tail_drop_pkts, 12u);
  // The since-clear block follows the hardware down to 30, which makes it the right base for the
  // next difference.
  EXPECT_EQ(since.tx_pkts, 30u);
}

// A time older than the stored one is not kept, and neither is the stored one: both blocks end at
// 0. The counters are folded regardless. The platform is set to centralized because the police
// fold in the second half does nothing elsewhere.
TEST_F(QoseaStatsFold, TimestampGoingBackwardsZeroesTheStoredOneAndStillFolds) {
  ASSERT_EQ(hostos_syspro_set("config_get_is_platform_centralized", 1), 0);
  class_info_stats since{}, cum{};
  since.queue_ts = cum.queue_ts = 500;
  const dpa_qosea_voq_raw_stats r = voq_set(10, 640, 1, 64);
  dpa_qosea_common_copy_voq_stats(&since, &cum, &r, 400);
  EXPECT_EQ(cum.queue_ts, 0u);
  EXPECT_EQ(since.queue_ts, 0u);
  EXPECT_EQ(cum.tx_pkts, 10u);
  EXPECT_EQ(since.tx_pkts, 10u);

  class_info_stats ps{}, pc{};
  ps.queue_ts = ps.policer_ts = pc.queue_ts = pc.policer_ts = 900;
  // The fields run conformed bytes, conformed packets, dropped bytes, dropped packets.
  const dpa_qosea_policer_raw_stats p{6400, 100, 640, 10};
  dpa_qosea_common_copy_egress_police_stats(&ps, &pc, 0, &p, 800);
  EXPECT_EQ(pc.queue_ts, 0u);
  EXPECT_EQ(pc.policer_ts, 0u);
  EXPECT_EQ(ps.queue_ts, 0u);
  EXPECT_EQ(pc.conform_pkts, 100u);
  EXPECT_EQ(ps.police_drop_pkts, 10u);
  // Forwards again: both take the new time.
  dpa_qosea_common_copy_egress_police_stats(&ps, &pc, 0, &p, 1000);
  // The backwards call left 0 behind, so 1000 is a step forwards again and is stored in the queue
  // and policer times alike.
  EXPECT_EQ(pc.queue_ts, 1000u);
  EXPECT_EQ(ps.policer_ts, 1000u);
}

// The colour mode decides where policer drops are counted besides police_drop: mode 0 books them
// as exceeded, modes 1 and 2 as violated, and mode 3 as neither.
TEST_F(QoseaStatsFold, PoliceFoldByColourModeOnlyOnACentralizedPlatform) {
  // Expected exceeded and violated packets after both readings. In mode 0 the cumulative count is
  // 10 from the first reading, 5 added by hand and 40 - 10 = 30 from the second, 45 in all, while
  // the since-clear count is simply the last reading's 40.
  struct row {
    uint32_t mode;
    uint64_t cum_exceed, cum_violate, since_exceed, since_violate;
  };
  // First reading 100 conformed and 10 dropped, second 300 and 40; 5 exceeded packets are added in between.
  const row rows[] = {
      {0, 10 + 5 + 30, 0, 40, 0},
      {1, 0, 10 + 30, 0, 40},
      {2, 0, 10 + 30, 0, 40},
      {3, 5, 0, 0, 0},
  };
  ASSERT_EQ(hostos_syspro_set("config_get_is_platform_centralized", 1), 0);
  for (const row &r : rows) {
    SCOPED_TRACE("colour mode " + std::to_string(r.mode));
    class_info_stats since{}, cum{};
    const dpa_qosea_policer_raw_stats first{6400, 100, 640, 10}, second{19200, 300, 2560, 40};
    dpa_qosea_common_copy_egress_police_stats(&since, &cum, r.mode, &first, 1);
    // The extra 5 tells three behaviours apart: mode 0 grows the field and keeps them, modes 1 and
    // 2 set the field to zero, and mode 3 does not touch it, so exactly 5 remain.
    cum.exceed_pkts += 5;
    dpa_qosea_common_copy_egress_police_stats(&since, &cum, r.mode, &second, 2);
    // Sent packets follow the conformed count of the policer, 300 here; no VOQ reading is
    // involved.
    EXPECT_EQ(cum.tx_pkts, 300u);
    EXPECT_EQ(cum.conform_bytes, 19200u);
    EXPECT_EQ(cum.police_drop_pkts, 40u);
    EXPECT_EQ(cum.exceed_pkts, r.cum_exceed);
    EXPECT_EQ(cum.violate_pkts, r.cum_violate);
    EXPECT_EQ(since.tx_pkts, 300u);
    EXPECT_EQ(since.conform_pkts, 300u);
    EXPECT_EQ(since.police_drop_bytes, 2560u);
    EXPECT_EQ(since.exceed_pkts, r.since_exceed);
    EXPECT_EQ(since.violate_pkts, r.since_violate);
  }
  // Elsewhere the egress police fold leaves the blocks alone.
  ASSERT_EQ(hostos_syspro_set("config_get_is_platform_centralized", 0), 0);
  // Fresh blocks are needed, since zeros after a nonzero reading are the proof that nothing was
  // written.
  class_info_stats since{}, cum{};
  const dpa_qosea_policer_raw_stats p{6400, 100, 640, 10};
  dpa_qosea_common_copy_egress_police_stats(&since, &cum, 0, &p, 1);
  EXPECT_EQ(cum.tx_pkts, 0u);
  EXPECT_EQ(since.conform_pkts, 0u);
}

// Covers the whole life of a policer's counters under one key: seeded in the simulation, read,
// cleared, read again, then the refusals.
TEST_F(QoseaStatsFold, PolicerCountersAreReadAndClearedByTheClassKey) {
  srm_policer_stats_key key{};
  key.tgt_ifh = 0x1000;
  key.npu_id = 2;
  key.stats_type = SRM_TYPE_POLICER;
  key.counter_id = (4u << 12) | 0x10;
  // The simulation files counters under an id derived from the key. Seeding, counting clears and
  // planting failures all use this id, while the agent's functions are given the key itself.
  const uint64_t id = hostos_stats_key_of(SRM_TYPE_POLICER, &key);
  // Each word gets its own value, 100 to 107, so a swapped or skipped word shows up with its
  // index.
  for (uint32_t i = 0; i < 8; i++) ASSERT_EQ(hostos_stats_counter_set(SRM_TYPE_POLICER, 2, id, i, 100 + i), 0);
  uint64_t v[8] = {}, ts = 0;
  ASSERT_EQ(dpa_qosea_common_stats_read_with_ts(SRM_TYPE_POLICER, 2, &key, v, &ts, 0), 0u);
  for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(v[i], 100 + i) << "word " << i;
  // Another counter id is another policer.
  srm_policer_stats_key other = key;
  // Nothing was seeded under this id, yet the read succeeds. The array still holds 100 in its
  // first word from the read above, so the 0 expected below must have been written by this read.
  other.counter_id++;
  ASSERT_EQ(dpa_qosea_common_stats_read_with_ts(SRM_TYPE_POLICER, 2, &other, v, &ts, 0), 0u);
  EXPECT_EQ(v[0], 0u);
  ASSERT_EQ(dpa_qosea_common_stats_clear(SRM_TYPE_POLICER, 2, &key), 0u);
  // One call to clear must reach the simulated hardware exactly once, and under the same id as the
  // seeded counters.
  EXPECT_EQ(hostos_stats_clears(SRM_TYPE_POLICER, 2, id), 1u);
  ASSERT_EQ(dpa_qosea_common_stats_read_with_ts(SRM_TYPE_POLICER, 2, &key, v, &ts, 0), 0u);
  EXPECT_EQ(v[0], 0u);
  // Refusals: no key, and the resource manager's own failures, returned as they are.
  EXPECT_EQ(dpa_qosea_common_stats_read_with_ts(SRM_TYPE_POLICER, 2, nullptr, v, &ts, 0), 0x4f9b8200u);
  ASSERT_EQ(0, hostos_stats_ctl_fail(HOSTOS_STATS_OP_SRM_READ, id, 0x4f000088, 0, 1));
  EXPECT_EQ(dpa_qosea_common_stats_read_with_ts(SRM_TYPE_POLICER, 2, &key, v, &ts, 0), 0x4f000088u);
  ASSERT_EQ(0, hostos_stats_ctl_fail(HOSTOS_STATS_OP_SRM_CLEAR, id, 0x4f000099, 0, 1));
  EXPECT_EQ(dpa_qosea_common_stats_clear(SRM_TYPE_POLICER, 2, &key), 0x4f000099u);
}

// Fills only the counters that a class owns, at 64 bytes a packet. Total drops and matched counts
// stay zero because the aggregation has to derive them.
class_info_stats leaf_block(uint64_t tx, uint64_t tail, uint64_t police) {
  class_info_stats s{};
  s.tx_pkts = tx;
  s.tx_bytes = tx * 64;
  s.tail_drop_pkts = tail;
  s.tail_drop_bytes = tail * 64;
  s.police_drop_pkts = police;
  s.police_drop_bytes = police * 64;
  return s;
}

// Total drops are tail plus police drops, and matched is that total plus what was sent. For the
// first class this gives 5 + 7 = 12 drops, 112 matched packets and 112 * 64 = 7168 matched bytes.
TEST_F(QoseaStatsFold, FlatPolicyTotalsAndMatchedInBothBlocks) {
  struct row {
    uint64_t tx, tail, police;
  };
  const row classes[] = {{100, 5, 7}, {0, 3, 0}, {40, 0, 9}};
  class_info_stats since_acc{}, cum_acc{};
  uint64_t tx = 0, total = 0;
  for (const row &r : classes) {
    // The cumulative block is twice the since-clear one, so mixing up the two would fail every
    // nonzero check below.
    class_info_stats since = leaf_block(r.tx, r.tail, r.police), cum = leaf_block(r.tx * 2, r.tail * 2, r.police * 2);
    // One call does two jobs: it completes both blocks in place and adds them to the accumulators,
    // which therefore must start at zero and live across the loop.
    dpa_qosea_common_aggregate_non_hier_class_stats(0x1000, 0, 1, &since, &cum, &since_acc, &cum_acc);
    EXPECT_EQ(since.total_drop_pkts, r.tail + r.police);
    EXPECT_EQ(since.match_pkts, r.tail + r.police + r.tx);
    EXPECT_EQ(since.match_bytes, (r.tail + r.police + r.tx) * 64);
    EXPECT_EQ(cum.total_drop_bytes, (r.tail + r.police) * 2 * 64);
    EXPECT_EQ(cum.match_pkts, (r.tail + r.police + r.tx) * 2);
    tx += r.tx;
    total += r.tail + r.police;
  }
  // Over the three classes 140 packets were sent and 12 + 3 + 9 = 24 dropped, so 164 matched; the
  // cumulative side has twice that, 164 * 2 * 64 = 20992 bytes.
  EXPECT_EQ(since_acc.tx_pkts, tx);
  EXPECT_EQ(since_acc.total_drop_pkts, total);
  EXPECT_EQ(since_acc.match_pkts, tx + total);
  EXPECT_EQ(cum_acc.match_bytes, (tx + total) * 2 * 64);
  // Without accumulators the blocks are still completed.
  class_info_stats since = leaf_block(1, 2, 3), cum = leaf_block(1, 2, 3);
  dpa_qosea_common_aggregate_non_hier_class_stats(0x1000, 0, 1, &since, &cum, nullptr, nullptr);
  EXPECT_EQ(cum.match_pkts, 6u);
}

// The order matters: each child is aggregated first, which fills the accumulators, and only then
// is the parent computed from them. The parent takes sent, dropped, matched and policer counts
// from its children, but keeps its own tail drops and queue time.
TEST_F(QoseaStatsFold, ParentOfTwoLevelsIsTheSumOfItsChildrenExceptItsTailDrops) {
  class_info_stats since_acc{}, cum_acc{};
  class_info_stats kids_since[2] = {leaf_block(100, 4, 6), leaf_block(50, 1, 2)};
  class_info_stats kids_cum[2] = {leaf_block(300, 8, 12), leaf_block(150, 2, 4)};
  kids_since[0].conform_pkts = 90;
  kids_since[1].conform_pkts = 45;
  kids_cum[0].conform_pkts = 270;
  kids_since[0].exceed_pkts = 6;
  kids_since[0].policer_ts = 70;
  for (int i = 0; i < 2; i++)
    dpa_qosea_common_aggregate_non_hier_class_stats(0x1000, 0, 2 + i, &kids_since[i], &kids_cum[i], &since_acc, &cum_acc);
  // The statistics pass adds the children's policer counters into the accumulators too.
  for (int i = 0; i < 2; i++) {
    // The parent is later expected to have exactly 6 + 2 = 8 police drops, which holds only
    // because the child aggregation does not add this field to the accumulators itself. Adding it
    // in both places would give 16.
    since_acc.police_drop_pkts += kids_since[i].police_drop_pkts;
    since_acc.conform_pkts += kids_since[i].conform_pkts;
    since_acc.exceed_pkts += kids_since[i].exceed_pkts;
    // Only the first child has a cumulative conformed count, so the parent's comes to 270 + 0.
    cum_acc.conform_pkts += kids_cum[i].conform_pkts;
  }
  since_acc.policer_ts = 70;
  cum_acc.policer_ts = 70;
  // The parent's own 33 and 77 tail drops differ from the children's sums of 5 and 10, so an
  // overwrite or an addition would be noticed.
  class_info_stats parent_since = leaf_block(0, 33, 0), parent_cum = leaf_block(0, 77, 0);
  parent_since.queue_ts = 12;
  dpa_qosea_common_aggregate_hier_class_stats(0x1000, 0, 1, &parent_since, &parent_cum, &since_acc, &cum_acc);
  EXPECT_EQ(parent_since.tx_pkts, 150u);
  EXPECT_EQ(parent_since.match_pkts, 150u + 4 + 6 + 1 + 2);
  // The sum is 4 + 6 + 1 + 2 = 13. The parent's own 33 tail drops are in neither this total nor
  // the matched count of 163.
  EXPECT_EQ(parent_since.total_drop_pkts, 13u);
  EXPECT_EQ(parent_since.police_drop_pkts, 8u);
  EXPECT_EQ(parent_since.conform_pkts, 135u);
  EXPECT_EQ(parent_since.exceed_pkts, 6u);
  EXPECT_EQ(parent_cum.tx_pkts, 450u);
  EXPECT_EQ(parent_cum.conform_pkts, 270u);
  EXPECT_EQ(parent_since.tail_drop_pkts, 33u) << "its own tail drops stay";
  EXPECT_EQ(parent_cum.tail_drop_pkts, 77u);
  EXPECT_EQ(parent_since.queue_ts, 12u);
  EXPECT_EQ(parent_since.policer_ts, 70u);
  EXPECT_EQ(parent_cum.policer_ts, 70u);
  // The children's policer time going backwards zeroes the parent's.
  since_acc.policer_ts = 60;
  // The parent blocks still hold 70 from the first call. The since-clear accumulator now brings 60
  // and resets its block, while the cumulative accumulator still brings 70, and an equal time is
  // kept.
  dpa_qosea_common_aggregate_hier_class_stats(0x1000, 0, 1, &parent_since, &parent_cum, &since_acc, &cum_acc);
  EXPECT_EQ(parent_since.policer_ts, 0u);
  EXPECT_EQ(parent_cum.policer_ts, 70u) << "the cumulative one only moves forwards";
}

// Members of a bundle share the w4 and w5 counters, so each member reads the same value and adding
// them all would count it several times. They are taken from the first member only; the other
// counters are added for each member.
TEST_F(QoseaStatsFold, InstanceAddCountsSharedWredCountersOncePerBundle) {
  struct row {
    const char *what;
    uint32_t ul_ifh, first_member;
    uint64_t w4_after_two;
  };
  // With 3 in the shared counter, two separate adds give 6. In a bundle the first member gives 3
  // and the next nothing, and if no call is marked as the first member the result stays 0.
  const row rows[] = {
      {"an interface on its own", 0, 0, 2 * 3},
      {"bundle, first member then another", 0x2000, 1, 3},
      {"bundle members, none first", 0x2000, 0, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    class_info_stats src = leaf_block(10, 1, 2), dst{};
    src.tx_rate = 11;
    src.wred[1].tx_pkts = 4;
    src.wred[1].w4_pkts = 3;
    src.wred[2].w5_bytes = 3;
    src.queue_ts = 77;
    src.policer_ts = 66;
    // Ingress: no queue limit is looked up.
    dpa_qosea_common_copy_add_stats(0x1000, r.ul_ifh, 0, 0, 0, 0, 1, -1, &src, &dst, r.first_member);
    // The second instance is never marked as first, so in the bundle rows the first call alone
    // decides the shared counters.
    dpa_qosea_common_copy_add_stats(0x1001, r.ul_ifh, 0, 0, 0, 0, 1, -1, &src, &dst, 0);
    EXPECT_EQ(dst.tx_pkts, 20u);
    EXPECT_EQ(dst.police_drop_bytes, 2u * 2 * 64);
    EXPECT_EQ(dst.tx_rate, 22u);
    EXPECT_EQ(dst.wred[1].tx_pkts, 8u);
    EXPECT_EQ(dst.wred[1].w4_pkts, r.w4_after_two);
    EXPECT_EQ(dst.wred[2].w5_bytes, r.w4_after_two);
    // Times are carried over and not summed: after two adds this is still 77, not 154.
    EXPECT_EQ(dst.queue_ts, 77u);
    EXPECT_EQ(dst.policer_ts, 66u);
    EXPECT_EQ(dst.qlimit_hw, 0u);
  }
}

// ---- On the agent's contexts and window: the VOQ reading of an interface, the rate profile ----

class QoseaStatsVoqRead : public QoseaTest {
 protected:
  static constexpr uint32_t kIfh = 0x6000, kBase = 0x800;
  void SetUp() override {
    QoseaTest::SetUp();
    ASSERT_EQ(world_up(), 0u);
    world_intf(kIfh, "HundredGigE0_0_0_0", 1, 0);
    dpa_qosea_voq_to_npu_core(kIfh, kBase, &npu_, &core_);
  }
  void TearDown() override {
    world_down();
    QoseaTest::TearDown();
  }
  // Hardware set s of the SDK's object on NPU 0: tx packets s + 1, tx bytes (s + 1) * 100, drops s and s * 10.
  void seed_sdk_sets(uint32_t sets) {
    const dpa_tmportstats_key k{kBase, 28, 0, 0};
    for (uint32_t s = 0; s < sets; s++) {
      // The word order is tx bytes, tx packets, drop bytes, drop packets. Each set takes 12 words
      // of the field, of which the first four are seeded: set 1 puts 200, 2, 10, 1 at words 12 to
      // 15.
      const uint64_t v[4] = {(s + 1) * 100, s + 1, s * 10, s};
      for (uint32_t c = 0; c < 4; c++)
        ASSERT_EQ(0, hostos_npuobj_ctl_put(DPA_TABLE_ID_TMPORTSTATS, &k, sizeof k, "stats_val_sdk", s * 12 + c, &v[c],
                                           sizeof v[c]));
    }
  }
  uint8_t npu_ = 0, core_ = 0;
};

// When queues share counters, the hardware holds one set per group, and the read copies that set
// to each queue of the group. With 8 queues in groups of 2, queues 4 and 5 both get set 2, that is
// 3 packets and 300 bytes.
TEST_F(QoseaStatsVoqRead, GroupedCountersAreSpreadOverTheQueuesOfTheirGroup) {
  struct row {
    const char *what;
    uint32_t queues, grp;
    int source[8];  // hardware set behind each queue's reading (-1: none)
  };
  const row rows[] = {
      {"group of 2, 8 queues", 8, 2, {0, 0, 1, 1, 2, 2, 3, 3}},
      {"group of 4, 8 queues", 8, 4, {0, 0, 0, 0, 1, 1, 1, 1}},
      {"group of 2, 4 queues", 4, 2, {0, 1, -1, -1, -1, 0, 1, 1}},
      {"group of 1", 8, 1, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  ASSERT_EQ(hostos_syspro_set("qosea_get_is_rm_in_sdk", 1), 0);
  ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_qosea_get_last_rsvd_voq", kBase - 1), 0);
  // Seeded once for all rows; only the queue count and group size change, so differing results
  // come from the spreading alone.
  seed_sdk_sets(8);
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_qosea_get_queues_per_intf", r.queues), 0);
    ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_qosea_get_counter_grp_size", r.grp), 0);
    // Zeroed for each row, so a value left by the row before cannot pass for a fresh one.
    dpa_qosea_voq_raw_stats sets[8] = {};
    uint64_t ts = 1;
    ASSERT_EQ(dpa_qosea_common_voq_stats_read(kIfh, 0, kBase, sets, 8, &ts), 0u);
    for (int q = 0; q < 8; q++) {
      // Packets are seeded as set number plus one, so set 0 reads as 1 and stays distinct from a
      // queue that gets nothing and must read 0.
      const uint64_t want = r.source[q] < 0 ? 0 : static_cast<uint64_t>(r.source[q]) + 1;
      EXPECT_EQ(sets[q].tx_pkts, want) << "queue " << q;
      EXPECT_EQ(sets[q].tx_bytes, want * 100) << "queue " << q;
    }
  }
}

// Set 0 becomes the interface total while the other sets keep their own queue's values. Packets
// add up as 1 + 2 + ... + 8 = 36, bytes as 36 * 1000, and drops as 8 * 2 = 16.
TEST_F(QoseaStatsVoqRead, CentralizedPlatformSumsEverySetIntoSetZero) {
  ASSERT_EQ(hostos_syspro_set("config_get_is_platform_centralized", 1), 0);
  for (uint32_t q = 0; q < 8; q++) {
    const uint64_t key = HOSTOS_STATS_VOQ_KEY(core_, kBase + q);
    // Word 0 is tx bytes, 1 tx packets, 3 drop packets and 4 the tx bytes of precedence 1. Word 4
    // is seeded to show where the summing stops: it stays 5 and does not become 40.
    ASSERT_EQ(hostos_stats_counter_set(SRM_TYPE_VOQ, npu_, key, 0, 1000 * (q + 1)), 0);
    ASSERT_EQ(hostos_stats_counter_set(SRM_TYPE_VOQ, npu_, key, 1, q + 1), 0);
    ASSERT_EQ(hostos_stats_counter_set(SRM_TYPE_VOQ, npu_, key, 3, 2), 0);
    ASSERT_EQ(hostos_stats_counter_set(SRM_TYPE_VOQ, npu_, key, 4, 5), 0);
  }
  dpa_qosea_voq_raw_stats sets[8] = {};
  // The caller may pass a null timestamp when it does not need the time.
  ASSERT_EQ(dpa_qosea_common_voq_stats_read(kIfh, 0, kBase, sets, 8, nullptr), 0u);
  EXPECT_EQ(sets[0].tx_bytes, 36000u);
  EXPECT_EQ(sets[0].tx_pkts, 36u);
  EXPECT_EQ(sets[0].drop_pkts, 16u);
  EXPECT_EQ(sets[0].dp1_tx_bytes, 5u) << "only the first four counters are summed";
  EXPECT_EQ(sets[3].tx_pkts, 4u);
}

// A failed profile read must leave no trace: the destination keeps 4096, and the source stays at
// 0, which means not cached, so a later add can try again.
TEST_F(QoseaStatsVoqRead, InstanceAddKeepsTheDestinationLimitWhenTheRateProfileCannotBeRead) {
  class_info_stats src{}, dst{};
  dst.qlimit_hw = 4096;
  // Egress with a queue, but the interface has no TM port: the profile read fails.
  dpa_qosea_common_copy_add_stats(0x1000, 0, 0, 0, 1, 0, 1, 3, &src, &dst, 0);
  EXPECT_EQ(dst.qlimit_hw, 4096u);
  EXPECT_EQ(src.qlimit_hw, 0u);
  // A limit already cached in the source is handed on without a read.
  src.qlimit_hw = 1500;
  dpa_qosea_common_copy_add_stats(0x1000, 0, 0, 0, 1, 0, 1, 3, &src, &dst, 0);
  // The interface still has no TM port, so a read would have failed and left 4096. Getting 1500
  // shows that the cached value was used, and that it replaces the old limit instead of being
  // added to it.
  EXPECT_EQ(dst.qlimit_hw, 1500u);
}

TEST_F(QoseaStatsVoqRead, InstanceAddReadsTheHardwareQueueLimitOnceAndHandsItOn) {
  // The interface's TM port with its default queues, as the QoS client library's VOQ create makes it.
  fwdlib_imc_attr_conn = nullptr;
  // The TM state outlives a test, so it is reset here and again at the end, to start from nothing
  // and leave nothing to later tests.
  qosea_tm_reset_for_test();
  ASSERT_EQ(hostos_syspro_set("qosea_get_default_queue_len_ms", 10), 0);
  dpa_qosea_voq_create_req req;
  memset(&req, 0, sizeof req);
  req.ifh = kIfh;
  req.slot = 3;
  req.max_bw_kbps = 100000000;
  req.port = 5;
  req.sys_port = 77;
  req.pp_port = 8;
  uint32_t voq = 0, conn = 0;
  ASSERT_EQ(dpa_qosea_default_queue_create(&req, &voq, &conn, 0, 1), 0u);
  intf_rate_profile prof{};
  // The expected limit is read from the profile of the same queue, 3, that the adds below name.
  ASSERT_EQ(dpa_qosea_rate_profile_get(kIfh, 0, 0, 0, 3, &prof), 0u);
  // The limits in the blocks start at 0, so a zero here would let the comparisons below pass
  // without any read having happened.
  ASSERT_NE(prof.max_byte, 0u);
  const int get_op = HOSTOS_NPUOBJ_OP(hostos_npuobj_ctl_table_id("tmrateprofile"), HOSTOS_NPUOBJ_GET);
  class_info_stats src{}, dst{};
  // Taken after the test's own profile read, so only the reads made by the adds are counted.
  const uint64_t gets = hostos_npuobj_ctl_calls(get_op);
  dpa_qosea_common_copy_add_stats(kIfh, 0, 0, 0, 1, 0, 1, 3, &src, &dst, 0);
  EXPECT_EQ(src.qlimit_hw, prof.max_byte) << "cached in the source block";
  EXPECT_EQ(dst.qlimit_hw, prof.max_byte);
  EXPECT_EQ(hostos_npuobj_ctl_calls(get_op), gets + 1);
  // A fresh destination with the same source: the limit can now come only from the source's cache,
  // and the call count must not move.
  class_info_stats dst2{};
  dpa_qosea_common_copy_add_stats(kIfh, 0, 0, 0, 1, 0, 1, 3, &src, &dst2, 0);
  EXPECT_EQ(dst2.qlimit_hw, prof.max_byte);
  EXPECT_EQ(hostos_npuobj_ctl_calls(get_op), gets + 1) << "read once";
  // Bundle-type interfaces and ingress take no limit.
  class_info_stats bundle{};
  // Dropping the cached limit makes the next two checks meaningful: with nothing to hand on, a
  // nonzero result could come only from a lookup.
  src.qlimit_hw = 0;
  // This call differs from the successful one above only in its interface type, 2 instead of 0;
  // the next differs only in direction, 0 for ingress.
  dpa_qosea_common_copy_add_stats(kIfh, 0, 0, 0, 1, 2, 1, 3, &src, &bundle, 0);
  dpa_qosea_common_copy_add_stats(kIfh, 0, 0, 0, 0, 0, 1, 3, &src, &bundle, 0);
  EXPECT_EQ(bundle.qlimit_hw, 0u);
  qosea_tm_reset_for_test();
}

// A base VOQ of zero and an array of 4 sets where 8 are needed are refused with different codes. A
// failure of the read underneath is handed back unchanged.
TEST_F(QoseaStatsVoqRead, RefusedReads) {
  dpa_qosea_voq_raw_stats sets[8] = {};
  EXPECT_EQ(dpa_qosea_common_voq_stats_read(kIfh, 0, 0, sets, 8, nullptr), 0x4f9b9800u);
  EXPECT_EQ(dpa_qosea_common_voq_stats_read(kIfh, 0, kBase, sets, 4, nullptr), 0x4f9b8200u);
  ASSERT_EQ(0, hostos_stats_ctl_fail(HOSTOS_STATS_OP_SRM_VOQ_READ, kBase, 0x4f000033, 0, 1));
  EXPECT_EQ(dpa_qosea_common_voq_stats_read(kIfh, 0, kBase, sets, 8, nullptr), 0x4f000033u);
}

}  // namespace

}  // namespace stats_fold_test
