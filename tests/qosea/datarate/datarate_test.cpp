// Data rates of one interface record: the policer-based reading of ingress classes on each platform kind, the
// growth of the cumulative blocks, the parent accumulation, the ingress drop report, the VOQ folds of egress
// queues with their rates, the centralized residual, ETM de-duplication, and the record left alone until its
// programming has finished.
#include <string.h>

#include <string>
#include <vector>

#include "datarate_world.h"

namespace datarate_test {

namespace {

using namespace dataratetest;

class DataRate : public DataRateWorld {};

// ---- the policer-based reading ----

enum class platform { a_router17, a_other, a_tcam, centralized };

void use_platform(platform p) {
  ASSERT_EQ(hostos_syspro_set("config_get_is_platform_centralized", p == platform::a_tcam || p == platform::centralized), 0);
  ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_qosea_is_tcam_based_npu", p == platform::a_tcam), 0);
  ASSERT_EQ(hostos_platform_set("router_type", p == platform::a_router17 ? "17" : "0"), 0);
}

// One reading of a class: green 100, non-green 40, green-dropped 10, non-green-dropped 15 packets (bytes x 10).
constexpr DataRateWorld::colours kReading{{100, 1000}, {40, 400}, {10, 100}, {15, 150}};

struct since_fields {
  uint64_t tx, police_drop, conform, exceed, violate;  // packets; bytes are ten times these
};

// policer: -1 none (the class keeps its policer counters but has no police action), else the policer type.
struct policer_row {
  const char *name;
  platform plat;
  int policer;
  since_fields want;
};

const policer_row kPolicerRows[] = {
    {"no policer, router 17", platform::a_router17, -1, {150, 15, 0, 0, 0}},
    {"no policer, platform A", platform::a_other, -1, {125, 15, 0, 0, 0}},
    {"no policer, TCAM centralized", platform::a_tcam, -1, {125, 15, 0, 0, 0}},
    {"no policer, centralized", platform::centralized, -1, {150, 15, 0, 0, 0}},
    {"type 0, router 17", platform::a_router17, 0, {125, 0, 125, 15, 0}},
    {"type 0, platform A", platform::a_other, 0, {125, 0, 125, 15, 0}},
    {"type 0, centralized", platform::centralized, 0, {125, 0, 125, 15, 0}},
    {"type 1, router 17", platform::a_router17, 1, {140, 15, 100, 40, 15}},
    {"type 1, platform A", platform::a_other, 1, {125, 15, 100, 25, 15}},
    {"type 1, centralized", platform::centralized, 1, {150, 15, 100, 50, 15}},
    {"type 2, router 17", platform::a_router17, 2, {140, 15, 100, 40, 15}},
    {"type 2, platform A", platform::a_other, 2, {125, 15, 100, 25, 15}},
    {"type 2, TCAM centralized", platform::a_tcam, 2, {125, 15, 100, 25, 15}},
    {"type 2, centralized", platform::centralized, 2, {150, 15, 100, 50, 15}},
};

void expect_fields(const class_info_stats *s, const since_fields &w, const char *what) {
  EXPECT_EQ(s->tx_pkts, w.tx) << what;
  EXPECT_EQ(s->tx_bytes, w.tx * 10) << what;
  EXPECT_EQ(s->police_drop_pkts, w.police_drop) << what;
  EXPECT_EQ(s->police_drop_bytes, w.police_drop * 10) << what;
  EXPECT_EQ(s->conform_pkts, w.conform) << what;
  EXPECT_EQ(s->exceed_pkts, w.exceed) << what;
  EXPECT_EQ(s->exceed_bytes, w.exceed * 10) << what;
  EXPECT_EQ(s->violate_pkts, w.violate) << what;
}

TEST_F(DataRate, PolicerReadingFollowsPlatformAndPolicerType) {
  ASSERT_EQ(attach(kMain, 0, policing("pol", 3)), 0u);
  if_qos *r = ingress_rec(kMain);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->hw_status_flag & QOSEA_HW_PROGRAMMING_COMPLETE, 0u);
  class_info *c = find_class(r, "p0");
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->policer_id_slot, nullptr);
  for (const policer_row &row : kPolicerRows) {
    SCOPED_TRACE(row.name);
    use_platform(row.plat);
    if (row.policer < 0) {
      c->mqc_action &= ~0x20u;
    } else {
      c->mqc_action |= 0x20u;
      c->rates.policer_type = static_cast<uint32_t>(row.policer);
    }
    update(r);  // completes the key's base where it has none yet
    set_policer(r, c, kReading);
    hostos_clock_advance_ns(30 * kSecond);
    update(r);
    expect_fields(since(c), row.want, row.name);
    // The cumulative block grows by the change of the since-clear fields.
    const class_info_stats before = *cum(c);
    const class_info_stats prev = *since(c);
    colours more = kReading;
    more.g[0] += 50;
    more.g[1] += 500;
    set_policer(r, c, more);
    hostos_clock_advance_ns(30 * kSecond);
    update(r);
    EXPECT_EQ(cum(c)->tx_pkts - before.tx_pkts, since(c)->tx_pkts - prev.tx_pkts);
    EXPECT_EQ(cum(c)->conform_pkts - before.conform_pkts, since(c)->conform_pkts - prev.conform_pkts);
    EXPECT_EQ(cum(c)->police_drop_pkts, before.police_drop_pkts);
    // Counters reset in the hardware: the cumulative block counts the new values from zero, never backwards.
    set_policer(r, c, colours{{5, 50}, {0, 0}, {0, 0}, {0, 0}});
    hostos_clock_advance_ns(30 * kSecond);
    const class_info_stats before_reset = *cum(c);
    update(r);
    EXPECT_EQ(since(c)->tx_pkts, 5u);
    EXPECT_EQ(cum(c)->tx_pkts, before_reset.tx_pkts + 5);
    EXPECT_GE(cum(c)->conform_pkts, before_reset.conform_pkts);
    set_policer(r, c, colours{});
  }
}

// A policed parent over two policed children: the parent's since-clear block
// takes its children's readings as its own policer says, and its cumulative block the sums of theirs.
TEST_F(DataRate, APolicedParentTakesItsChildrensReadings) {
  const PolicyMapDef child = policing("kids", 2);
  ASSERT_EQ(attach(kMain, 0, pmap("hier", {cdef({police(kbps(5000000)), hostos_policy::action_service_policy(child)})})),
            0u);
  if_qos *r = ingress_rec(kMain);
  ASSERT_NE(r, nullptr);
  use_platform(platform::a_other);
  class_info *parent = classes(r).at(0);
  ASSERT_EQ(parent->level, 0u);
  ASSERT_EQ(parent->class_flags & QOSEA_CF_LEAF, 0u);
  std::vector<class_info *> kids;
  for (class_info *c : classes(r))
    if (c->parent == parent) kids.push_back(c);
  ASSERT_EQ(kids.size(), 2u);
  parent->rates.policer_type = 1;
  for (class_info *k : kids) k->rates.policer_type = 1;
  update(r);
  for (class_info *k : kids) set_policer(r, k, kReading);
  hostos_clock_advance_ns(30 * kSecond);
  update(r);
  const class_info_stats *p = since(parent);
  EXPECT_EQ(p->conform_pkts, 200u);
  EXPECT_EQ(p->conform_bytes, 2000u);
  EXPECT_EQ(p->violate_pkts, 30u);
  EXPECT_EQ(p->police_drop_pkts, 30u);
  EXPECT_EQ(p->exceed_pkts, 50u);  // non-green less non-green-dropped, per child
  EXPECT_EQ(p->tx_pkts, since(kids[0])->tx_pkts + since(kids[1])->tx_pkts);
  EXPECT_EQ(p->total_drop_pkts, 30u);
  EXPECT_EQ(p->match_pkts, p->tx_pkts + p->total_drop_pkts);
  // A second, larger reading: the parent's cumulative counts are its children's cumulative sums.
  colours more = kReading;
  more.g[0] = 160;
  more.g[1] = 1600;
  for (class_info *k : kids) set_policer(r, k, more);
  hostos_clock_advance_ns(30 * kSecond);
  update(r);
  EXPECT_EQ(cum(parent)->tx_pkts, cum(kids[0])->tx_pkts + cum(kids[1])->tx_pkts);
  EXPECT_EQ(cum(parent)->match_pkts, cum(kids[0])->match_pkts + cum(kids[1])->match_pkts);
  EXPECT_EQ(cum(kids[0])->tx_pkts, 125u + 60u);
  EXPECT_EQ(since(parent)->conform_pkts, 320u);
}

// The ingress record reports the since-clear drops of its top-level classes to its collection tree, in a pass
// that cleared the trees' current drops only.
TEST_F(DataRate, IngressTopLevelDropsReachTheTreeWhenThePassClearedIt) {
  ASSERT_EQ(attach(kMain, 0, policing("pol", 3)), 0u);
  if_qos *r = ingress_rec(kMain);
  ASSERT_NE(r, nullptr);
  use_platform(platform::a_other);
  update(r);
  const uint64_t drops[3] = {5, 0, 7};
  std::vector<class_info *> top;
  for (class_info *c : classes(r))
    if (c->level == 0) top.push_back(c);
  ASSERT_EQ(top.size(), 3u);
  for (size_t i = 0; i < 3; i++) {
    top[i]->rates.policer_type = 1;
    set_policer(r, top[i], colours{{100, 1000}, {drops[i], drops[i] * 10}, {0, 0}, {drops[i], drops[i] * 10}});
  }
  hostos_clock_advance_ns(30 * kSecond);
  scol_data *n = nullptr;
  ASSERT_EQ(dpa_qosea_scol_interface_lookup(kMain, &world_npu(0)->scol_tree, &n), 0u);
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(dpa_qosea_scol_clear_all_current_cum_drop(), 0u);
  update(r, 0);
  EXPECT_EQ(n->in_current_cum_drop, 0u);
  update(r, 1);
  EXPECT_EQ(n->in_current_cum_drop, 12u);
  for (size_t i = 0; i < 3; i++) EXPECT_EQ(since(top[i])->total_drop_pkts, drops[i]);
  // A second pass over the same counters reports the same total: the drops are not counted again.
  ASSERT_EQ(dpa_qosea_scol_clear_all_current_cum_drop(), 0u);
  update(r, 1);
  EXPECT_EQ(n->in_current_cum_drop, 12u);
  for (size_t i = 0; i < 3; i++) EXPECT_EQ(since(top[i])->total_drop_pkts, drops[i]);
}

// A class whose reading fails keeps its counters, and its drops are not added again.
TEST_F(DataRate, AFailedReadingKeepsTheClassAsItWas) {
  ASSERT_EQ(attach(kMain, 0, policing("pol", 2)), 0u);
  if_qos *r = ingress_rec(kMain);
  ASSERT_NE(r, nullptr);
  use_platform(platform::a_other);
  class_info *c = find_class(r, "p0");
  ASSERT_NE(c, nullptr);
  c->rates.policer_type = 1;
  update(r);
  set_policer(r, c, kReading);
  hostos_clock_advance_ns(30 * kSecond);
  update(r);
  const class_info_stats s = *since(c), k = *cum(c);
  ASSERT_EQ(s.total_drop_pkts, 15u);
  ASSERT_EQ(hostos_stats_ctl_fail(HOSTOS_STATS_OP_SRM_READ, HOSTOS_CTL_ANY, EIO, 0, 4), 0);
  hostos_clock_advance_ns(30 * kSecond);
  update(r);
  update(r);
  EXPECT_EQ(memcmp(since(c), &s, offsetof(class_info_stats, tx_rate)), 0);
  EXPECT_EQ(memcmp(cum(c), &k, offsetof(class_info_stats, tx_rate)), 0);
  const std::vector<uint64_t> ids = trace_ids("qos_ea/errors");
  EXPECT_NE(std::find(ids.begin(), ids.end(), qosea::tp::stats_err_policer_read), ids.end());
}

// A record whose programming has not finished is left untouched: nothing is read or written.
TEST_F(DataRate, ARecordNotYetProgrammedIsLeftAlone) {
  ASSERT_EQ(attach(kMain, 0, policing("pol", 2)), 0u);
  if_qos *r = ingress_rec(kMain);
  ASSERT_NE(r, nullptr);
  class_info *c = find_class(r, "p0");
  update(r);
  set_policer(r, c, kReading);
  hostos_clock_advance_ns(30 * kSecond);
  const class_info_stats before = *since(c);
  r->hw_status_flag &= ~QOSEA_HW_PROGRAMMING_COMPLETE;
  const uint64_t reads = hostos_stats_ctl_calls(HOSTOS_STATS_OP_SRM_READ);
  update(r);
  EXPECT_EQ(hostos_stats_ctl_calls(HOSTOS_STATS_OP_SRM_READ), reads);
  EXPECT_EQ(memcmp(since(c), &before, sizeof before), 0);
  const std::vector<uint64_t> evts = trace_ids("qos_ea/int_evts");
  EXPECT_NE(std::find(evts.begin(), evts.end(), qosea::tp::stats_err_hw_not_programmed), evts.end());
  r->hw_status_flag |= QOSEA_HW_PROGRAMMING_COMPLETE;
  update(r);
  EXPECT_EQ(since(c)->tx_pkts, kReading.g[0] + 25);
}

TEST_F(DataRate, NullArgumentsAreRefusedWithATrace) {
  ASSERT_EQ(attach(kMain, 0, policing("pol", 2)), 0u);
  dpa_qosea_update_data_rate(nullptr, world_npu(0), 1);
  dpa_qosea_update_data_rate(rec_of(kMain, 0), nullptr, 1);
  const std::vector<uint64_t> ids = trace_ids("qos_ea/errors");
  EXPECT_EQ(std::count(ids.begin(), ids.end(), qosea::tp::stats_err_update_data_rate_input), 2);
}

// ---- egress queues ----

class EgressRate : public DataRateWorld {
 protected:
  if_qos *queued(int classes_n) {
    EXPECT_EQ(attach(kMain, 1, queues("eq", classes_n)), 0u);
    if_qos *r = egress_rec(kMain);
    EXPECT_NE(r, nullptr);
    if (r != nullptr) {
      EXPECT_NE(r->voq_base, 0u);
      EXPECT_NE(r->hw_status_flag & QOSEA_HW_PROGRAMMING_COMPLETE, 0u);
    }
    return r;
  }
  static std::vector<class_info *> leaves(if_qos *r) {
    std::vector<class_info *> out;
    for (class_info *c : classes(r))
      if (c->class_flags & QOSEA_CF_LEAF) out.push_back(c);
    return out;
  }
};

TEST_F(EgressRate, RatesAreTheRateFunctionsOverTheQueueTimestamps) {
  if_qos *r = queued(3);
  ASSERT_NE(r, nullptr);
  class_info *c = find_class(r, "q2");
  ASSERT_NE(c, nullptr);
  ASSERT_LT(c->queue_id, 8u);
  set_queue(r, c->queue_id, 10, 1000, 2, 200);
  hostos_clock_advance_ns(30 * kSecond);
  update(r);
  EXPECT_EQ(since(c)->tx_pkts, 10u);
  EXPECT_EQ(since(c)->tail_drop_bytes, 200u);
  EXPECT_EQ(since(c)->total_drop_pkts, 2u);
  EXPECT_EQ(since(c)->match_pkts, 12u);
  const uint64_t t0 = since(c)->queue_ts;
  set_queue(r, c->queue_id, 40, 4000, 5, 800);
  hostos_clock_advance_ns(30 * kSecond);
  update(r);
  const uint64_t dt = since(c)->queue_ts - t0;
  ASSERT_EQ(dt, 30 * kSecond);
  // 3000 bytes in 30 s, 600 dropped.
  EXPECT_EQ(since(c)->tx_rate, srm_dpa_compute_data_rate(0, 4000, 1000, 0, 30, dt));
  EXPECT_EQ(since(c)->tx_rate, 800u);
  EXPECT_EQ(since(c)->tail_drop_rate, 160u);
  EXPECT_EQ(cum(c)->tx_rate, 800u);
  EXPECT_EQ(cum(c)->tx_pkts, 40u);
  // The hardware counters restarted below the last reading: both sides count the new 300 bytes from zero, and no
  // rate comes from a difference that went backwards.
  set_queue(r, c->queue_id, 3, 300, 0, 0);
  hostos_clock_advance_ns(30 * kSecond);
  update(r);
  EXPECT_EQ(since(c)->tx_pkts, 3u);
  EXPECT_EQ(cum(c)->tx_pkts, 43u);
  EXPECT_EQ(since(c)->tx_rate, 80u);
  EXPECT_EQ(cum(c)->tx_rate, 80u);
  EXPECT_EQ(since(c)->tail_drop_rate, 0u);
  // Counters cleared and read back without a timestamp: no time passed, the rates stay.
  ASSERT_EQ(srm_dpa_dpc_voq_stats_clear(r->voq_base, 9, 0, 0), 0);
  hostos_clock_advance_ns(30 * kSecond);
  update(r);
  EXPECT_EQ(since(c)->tx_pkts, 0u);
  EXPECT_EQ(since(c)->tx_rate, 80u);
  EXPECT_EQ(cum(c)->tx_rate, 80u);
  EXPECT_EQ(cum(c)->tx_pkts, 43u);
}

// On a centralized platform queue 0's entry holds the port's total (150 packets here: queue 0's own 100, queue 3's
// 30 and queue 5's 20). A queue-0 class shows what the other queues leave, read after them even when it is met
// first (the highest class index); each queue is taken out once; without a queue-0 class nothing is left over.
TEST_F(EgressRate, CentralizedQueueZeroShowsThePortTotalLessTheOtherQueues) {
  if_qos *r = queued(3);
  ASSERT_NE(r, nullptr);
  std::vector<class_info *> ls = leaves(r);
  ASSERT_EQ(ls.size(), 3u);
  ASSERT_EQ(ls[2]->class_id, r->num_classes);
  ASSERT_EQ(hostos_syspro_set("config_get_is_platform_centralized", 1), 0);
  set_queue(r, 0, 100, 10000, 10, 1000);
  set_queue(r, 3, 30, 3000, 3, 300);
  set_queue(r, 5, 20, 2000, 2, 200);
  struct row {
    const char *what;
    uint32_t queue[3];
    uint64_t tx[3];
  } rows[] = {
      {"queues 5, 3, 0", {5, 3, 0}, {20, 30, 100}},
      {"two classes on queue 3", {3, 3, 0}, {30, 30, 120}},
      {"no queue-0 class", {5, 3, 2}, {20, 30, 0}},
  };
  for (const row &w : rows) {
    for (size_t i = 0; i < 3; i++) ls[i]->queue_id = w.queue[i];
    hostos_clock_advance_ns(30 * kSecond);
    update(r);
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(since(ls[i])->tx_pkts, w.tx[i]) << w.what << " class " << i;
    if (w.queue[2] == 0) {
      EXPECT_EQ(since(ls[2])->tx_bytes, w.tx[2] * 100) << w.what;
      EXPECT_EQ(since(ls[2])->tail_drop_pkts, w.tx[2] / 10) << w.what;
    }
  }
}

// The record is not touched without a VOQ base or when it only marks.
TEST_F(EgressRate, NoVoqBaseOrMarkingOnlyReadsNothing) {
  if_qos *r = queued(3);
  ASSERT_NE(r, nullptr);
  class_info *c = find_class(r, "q2");
  set_queue(r, c->queue_id, 10, 1000, 0, 0);
  hostos_clock_advance_ns(30 * kSecond);
  const uint32_t base = r->voq_base;
  const uint64_t reads = hostos_stats_ctl_calls(HOSTOS_STATS_OP_SRM_VOQ_READ);
  r->voq_base = 0;
  update(r);
  r->voq_base = base;
  r->marking = 1;
  update(r);
  r->marking = 0;
  EXPECT_EQ(hostos_stats_ctl_calls(HOSTOS_STATS_OP_SRM_VOQ_READ), reads);
  EXPECT_EQ(since(c)->tx_pkts, 0u);
  update(r);
  EXPECT_EQ(since(c)->tx_pkts, 10u);
}

// With ETM de-duplication two classes of one queue are both read and rated, but only the one met first (the higher
// class index) reaches its parent, by counts and by rates.
TEST_F(EgressRate, EtmDeduplicationLetsOneClassOfAQueueReachTheParent) {
  ASSERT_EQ(attach(kMain, 1, pmap("eh", {cdef({hostos_policy::action_service_policy(queues("eqc", 3))})})), 0u);
  if_qos *r = egress_rec(kMain);
  ASSERT_NE(r, nullptr);
  class_info *parent = classes(r).at(0);
  ASSERT_EQ(parent->class_flags & QOSEA_CF_LEAF, 0u);
  class_info *low = find_class(r, "q1"), *high = find_class(r, "q2");
  ASSERT_NE(low, nullptr);
  ASSERT_NE(high, nullptr);
  ASSERT_LT(low->class_id, high->class_id);
  low->queue_id = high->queue_id = 2;
  r->is_etm_enabled = 1;
  set_queue(r, 2, 10, 1000, 0, 0);
  set_queue(r, 0, 5, 500, 0, 0);
  hostos_clock_advance_ns(30 * kSecond);
  update(r);
  set_queue(r, 2, 40, 4000, 0, 0);
  set_queue(r, 0, 20, 2000, 0, 0);
  hostos_clock_advance_ns(30 * kSecond);
  update(r);
  EXPECT_EQ(since(low)->tx_pkts, 40u);
  EXPECT_EQ(since(high)->tx_pkts, 40u);
  EXPECT_EQ(since(low)->tx_rate, 800u);
  EXPECT_EQ(since(parent)->tx_pkts, 60u);
  EXPECT_EQ(since(parent)->tx_rate, 800u + 400u);
  EXPECT_EQ(cum(parent)->tx_rate, 800u + 400u);
  // Without de-duplication both classes count.
  r->is_etm_enabled = 0;
  update(r);
  EXPECT_EQ(since(parent)->tx_pkts, 100u);
}

// A traffic-class-range policy leaves its last class alone; the others are read.
TEST_F(EgressRate, ATrafficClassRangeSkipsTheLastClass) {
  if_qos *r = queued(3);
  ASSERT_NE(r, nullptr);
  std::vector<class_info *> ls = leaves(r);
  ASSERT_EQ(ls.size(), 3u);
  for (uint32_t q = 0; q < 3; q++) set_queue(r, q, 10, 1000, 0, 0);
  r->is_tc_range = 1;
  hostos_clock_advance_ns(30 * kSecond);
  update(r);
  for (class_info *c : ls) EXPECT_EQ(since(c)->tx_pkts, c->class_id == r->num_classes ? 0u : 10u) << c->class_name;
}

// Classes that refer to a shared bucket read it as the class that defines it.
TEST_F(DataRate, ASharedBucketsReferrerTakesTheDefinersPolicer) {
  ASSERT_EQ(attach(kMain, 0, policing("pol", 3)), 0u);
  if_qos *r = ingress_rec(kMain);
  ASSERT_NE(r, nullptr);
  class_info *def = find_class(r, "p0"), *ref = find_class(r, "p1"), *other = find_class(r, "class-default");
  r->has_shared_policer = 1;
  for (class_info *c : {def, ref, other}) strcpy(c->shared_pol_name, "bucket");
  def->shared_pol_role = 2;
  ref->shared_pol_role = 1;
  def->stats_index = 7;
  def->rates.policer_type = 2;
  def->policer_id = 0x321;
  other->stats_index = 9;
  update(r);
  EXPECT_EQ(ref->stats_index, 7u);
  EXPECT_EQ(ref->rates.policer_type, 2u);
  EXPECT_EQ(ref->policer_id, 0x321u);
  EXPECT_EQ(other->stats_index, 9u);
}

// Queue ids 0 to 7 name the interface's VOQs; a class with a larger one is not read off them.
TEST_F(EgressRate, AClassWithoutAQueueIsNotReadOffTheVoqs) {
  if_qos *r = queued(3);
  ASSERT_NE(r, nullptr);
  class_info *c = find_class(r, "q2"), *other = find_class(r, "q1");
  for (uint32_t q = 0; q < 8; q++) set_queue(r, q, 10 + q, 1000, 0, 0);
  c->queue_id = 9;
  hostos_clock_advance_ns(30 * kSecond);
  update(r);
  EXPECT_EQ(since(c)->tx_pkts, 0u);
  EXPECT_EQ(since(other)->tx_pkts, 10u + other->queue_id);
}

// A parent whose class id is out of range ends the reading before anything changes: the child keeps its counters
// and its cumulative block loses nothing.
TEST_F(DataRate, AnInvalidParentClassIdChangesNothing) {
  ASSERT_EQ(attach(kMain, 0, pmap("hier", {cdef({police(kbps(5000000)),
                                                 hostos_policy::action_service_policy(policing("kids", 2))})})),
            0u);
  if_qos *r = ingress_rec(kMain);
  ASSERT_NE(r, nullptr);
  use_platform(platform::a_other);
  class_info *parent = classes(r).at(0), *kid = classes(r).at(1);
  ASSERT_EQ(kid->parent, parent);
  update(r);
  set_policer(r, kid, kReading);
  hostos_clock_advance_ns(30 * kSecond);
  const class_info_stats s = *since(kid), k = *cum(kid);
  const uint32_t id = parent->class_id;
  parent->class_id = r->num_classes + 1;
  class_info_stats acc_since{}, acc_cum{};
  EXPECT_NE(dpa_qosea_class_policer_stats_read(r, kid, &acc_since, &acc_cum), 0u);
  parent->class_id = id;
  EXPECT_EQ(memcmp(since(kid), &s, sizeof s), 0);
  EXPECT_EQ(memcmp(cum(kid), &k, sizeof k), 0);
  EXPECT_EQ(acc_since.conform_pkts, 0u);
  const std::vector<uint64_t> ids = trace_ids("qos_ea/errors");
  EXPECT_NE(std::find(ids.begin(), ids.end(), qosea::tp::stats_err_invalid_class_id), ids.end());
  // With the id back, the same reading goes through.
  EXPECT_EQ(dpa_qosea_class_policer_stats_read(r, kid, &acc_since, &acc_cum), 0u);
  EXPECT_EQ(acc_since.conform_pkts, kReading.g[0]);
}

// The trace keys the decoder reads these records by.
TEST(DataRateTrace, KeysAreTheDecodersContract) {
  const struct {
    uint64_t got, want;
  } rows[] = {
      {qosea::tp::stats_err_update_data_rate_input, 0x208000010ull},
      {qosea::tp::stats_err_class_array_alloc, 0x108000011ull},
      {qosea::tp::stats_err_hw_not_programmed, 0x408000006ull},
      {qosea::tp::stats_err_cntr_array_alloc, 0x308000052ull},
      {qosea::tp::stats_err_ecn_spa_id, 0x30800005Eull},
      {qosea::tp::stats_err_ecn_port_id, 0x30800005Full},
      {qosea::tp::stats_err_ecn_get, 0x308000060ull},
      {qosea::tp::stats_err_ecn_read, 0x308000061ull},
      {qosea::tp::stats_err_policer_read, 0x4050800000Dull},
      {qosea::tp::stats_err_invalid_class_id, 0x10050800000Full},
  };
  for (const auto &r : rows) EXPECT_EQ(r.got, r.want) << std::hex << r.want;
}

}  // namespace

}  // namespace datarate_test
