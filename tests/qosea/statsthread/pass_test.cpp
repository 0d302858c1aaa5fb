// One collection pass: which records it reads, the local PFC drops it hands to the watchdog, and how it gives an
// NPU mutex to the event thread (and survives that thread removing the record under its cursor).
#include <algorithm>
#include <condition_variable>
#include <thread>

#include "../pfcwd/pfcwd_support.h"
#include "hostos/queue/queue.h"
#include "qosea_class.h"
#include "qosea_resolve.h"
#include "statsthread_support.h"

namespace qoseatest {
namespace {

// ---- Selection ----

struct selection_case {
  const char *name;
  uint32_t direction;
  uint32_t marking;
  uint32_t rm_in_sdk;
  uint32_t ea_type;  // 4: bundle member
  bool ingress_due, egress_due;
  uint32_t cem;
  uint32_t ecn_policy, ecn_platform;
  bool read;
};

const selection_case kSelectionCases[] = {
    {"egress marking, RM outside the SDK", 1, 1, 0, 0, true, true, 0, 1, 1, false},
    {"ingress bundle member", 0, 0, 0, 4, true, true, 0, 1, 1, false},
    {"egress marking bundle member, RM in the SDK", 1, 1, 1, 4, true, true, 0, 1, 1, false},
    {"egress marking, RM in the SDK", 1, 1, 1, 0, false, true, 0, 0, 0, true},
    {"egress bundle member, not marking", 1, 0, 1, 4, false, true, 0, 0, 0, true},
    {"ingress due", 0, 0, 0, 0, true, false, 0, 0, 0, true},
    {"ingress due, CEM", 0, 0, 0, 0, true, true, 1, 0, 0, false},
    {"ingress due, CEM, ECN counted", 0, 0, 0, 0, true, true, 1, 1, 1, true},
    {"ingress not due", 0, 0, 0, 0, false, true, 0, 0, 0, false},
    {"egress due", 1, 0, 0, 0, false, true, 0, 0, 0, true},
    {"egress not due", 1, 0, 0, 0, true, false, 0, 0, 0, false},
    {"egress not due, ECN policy, platform counts none", 1, 0, 0, 0, false, false, 0, 1, 0, false},
    {"egress not due, ECN policy, platform counts ECN", 1, 0, 0, 0, false, false, 0, 1, 1, true},
    {"egress not due, platform counts ECN, policy has none", 1, 0, 0, 0, false, false, 0, 0, 1, false},
};

// Every counter read of the stand-ins a data-rate update can make: policer readings, VOQ reads without the
// resource manager in the SDK, and the port statistics objects it reads in the SDK.
uint64_t counter_reads() {
  return hostos_stats_ctl_calls(HOSTOS_STATS_OP_SRM_READ) + hostos_stats_ctl_calls(HOSTOS_STATS_OP_SRM_VOQ_READ) +
         hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_TMPORTSTATS, HOSTOS_NPUOBJ_GET));
}

TEST_F(StatsThreadTest, ThePassReadsARecordAsTheSelectionRowsSay) {
  uint32_t ifh = 0x01000000;
  for (const selection_case &c : kSelectionCases) {
    SCOPED_TRACE(c.name);
    if_qos *r = record(++ifh, c.direction);
    ASSERT_NE(r, nullptr);
    r->ea_intf_type = c.ea_type;
    r->marking = c.marking;
    r->is_cem = c.cem;
    r->policy_type = c.ecn_policy;
    // A programmed policy with counters to read: egress queues on a VOQ base of their own, an ingress class on
    // its policer (a counter id with its base, so no base lookup comes first).
    r->hw_status_flag |= QOSEA_HW_PROGRAMMING_COMPLETE;
    if (c.direction == 1) {
      r->queueing = 1;
      r->voq_base = 0x2000 + 8 * (ifh & 0xFFu);
    } else {
      class_info *k = nullptr;
      ASSERT_EQ(dpa_qosea_class_info_alloc(&k, 0), 0u);
      k->class_id = 1;
      k->class_flags |= QOSEA_CF_LEAF;
      k->policer_id_slot = &k->policer_id;
      k->pol_stats_key.counter_id = 0x41;
      ASSERT_EQ(queue_enqueue(&r->class_list, k), 0);
      r->num_classes = 1;
    }
    ASSERT_EQ(hostos_syspro_set("qosea_get_is_rm_in_sdk", c.rm_in_sdk), 0);
    ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_is_ecn_marking_stats_enabled", c.ecn_platform), 0);
    // A period of 60 s is not due on a pass that finds 30 s elapsed.
    shmwin_ctx->stats_poll_period_1 = c.ingress_due ? 30 : 60;
    shmwin_ctx->stats_poll_period_2 = c.egress_due ? 30 : 60;
    shmwin_ctx->stats_poll_elapsed_1 = shmwin_ctx->stats_poll_elapsed_2 = 0;
    const uint64_t before = counter_reads();
    dpa_qosea_datarate_timer_hdlr(&oper_ctx);
    // One read of the record's counters or more (the SDK's objects are read per NPU), or none at all.
    EXPECT_EQ(counter_reads() - before > 0, c.read);
    dpa_qosea_remove_if_qos_from_list_by_npu_ctx(r, world_npu(0));
  }
}

TEST_F(StatsThreadTest, ThePassWalksEveryNpuAndStopsAtOneWithoutAContext) {
  ASSERT_GE(oper_ctx.num_oper_npu_ctx, 2u);
  ASSERT_NE(record(0x01000001, 1, 0, 0), nullptr);
  ASSERT_NE(record(0x01000002, 1, 0, 1), nullptr);
  dpa_qosea_datarate_timer_hdlr(&oper_ctx);
  EXPECT_EQ(log_.take(), (std::vector<uint32_t>{0x01000001, 0x01000002}));
  // A window that holds fewer contexts than the agent counts NPUs: the pass ends at the first one missing.
  const uint32_t held = shmwin_ctx->npu_count;
  shmwin_ctx->npu_count = 1;
  dpa_qosea_datarate_timer_hdlr(&oper_ctx);
  shmwin_ctx->npu_count = held;
  EXPECT_EQ(log_.take(), (std::vector<uint32_t>{0x01000001}));
}

// ---- Local PFC drops ----

class StatsLocalPfc : public PfcwdTest {
 protected:
  void SetUp() override {
    PfcwdTest::SetUp();
    start();
    for (uint32_t p : {kPortA, kPortB, kPortC}) {
      port(p, p == kPortA ? "HundredGigE0/0/0/1" : p == kPortB ? "HundredGigE0/0/0/2" : "HundredGigE0/0/0/3", 1);
      add(p);
    }
    ASSERT_EQ(count(), 3u);
  }
  // What the data-rate step leaves in the local table for one interface.
  static void local_drops(uint32_t ifh, std::vector<uint64_t> drops) {
    dpa_qosea_pfc_local_lock();
    pfc_local_drop_stats[pfc_local_intf_count++] = drop_record(ifh, std::move(drops));
    dpa_qosea_pfc_local_unlock();
  }
  uint32_t my_node() const { return (oper_ctx.node_id >> 8) & 0xFFFFu; }
};

TEST_F(StatsLocalPfc, ThreeInterfacesGoToTheWatchdogAsOneMessageOfThisNodeAndTheTableEmpties) {
  local_drops(kPortA, {0, 0, 0, 5});
  local_drops(kPortB, {0, 0, 0, 0, 7});
  local_drops(kPortC, {1, 0, 0, 3, 4});
  dpa_qosea_datarate_timer_hdlr(&oper_ctx);
  EXPECT_EQ(pfc_local_intf_count, 0u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(pfc_local_drop_stats[i].ifh, 0u) << i;
  run();
  struct row {
    uint32_t ifh;
    uint32_t tc;
    uint64_t drops;
  };
  for (const row &r : {row{kPortA, 3, 5}, row{kPortB, 4, 7}, row{kPortC, 3, 3}, row{kPortC, 4, 4}}) {
    pfc_intf_entry *e = entry(r.ifh);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->node_drop_count, 1u) << std::hex << r.ifh;
    EXPECT_EQ(e->node_drops[0].node, my_node());
    EXPECT_EQ(e->node_drops[0].drops[r.tc], r.drops) << std::hex << r.ifh << " tc " << r.tc;
  }
  // The next pass has nothing to send: the entries keep what they had.
  dpa_qosea_datarate_timer_hdlr(&oper_ctx);
  run();
  EXPECT_EQ(entry(kPortA)->node_drops[0].drops[3], 5u);
}

// ---- Hand-off of the NPU mutex ----

constexpr uint32_t kR1 = 0x01000101, kR2 = 0x01000102, kR3 = 0x01000103, kR4 = 0x01000104;
constexpr uint32_t kMainMark = 0xAAAAAAAA;

class StatsHandOff : public StatsThreadTest {
 protected:
  void SetUp() override {
    StatsThreadTest::SetUp();
    for (uint32_t ifh : {kR1, kR2, kR3, kR4}) {
      if_qos *r = record(ifh, 1);
      ASSERT_NE(r, nullptr);
      // Programmed egress queues: the update reads each record's VOQs once.
      r->hw_status_flag |= QOSEA_HW_PROGRAMMING_COMPLETE;
      r->queueing = 1;
      r->voq_base = 0x3000 + 8 * (ifh & 0xFFu);
      recs_.push_back(r);
    }
  }
  // Holds the pass inside the read of record i's queues.
  void hold_in(gate &g, size_t i) {
    ASSERT_EQ(hostos_stats_ctl_read_hook(HOSTOS_STATS_OP_SRM_VOQ_READ, recs_[i]->voq_base, 0, 1, gate::in_read, &g), 0);
  }
  static uint64_t voq_reads() { return hostos_stats_ctl_calls(HOSTOS_STATS_OP_SRM_VOQ_READ); }
  // The event thread's side: announce the wait, block on the NPU mutex until the pass gives it up, do the work,
  // let go.
  std::thread main_thread(std::function<void(npu_ctx *)> work) {
    return std::thread([this, work] {
      npu_ctx *ctx = world_npu(0);
      ASSERT_EQ(dpa_qosea_npu_ctx_lock(ctx), 0u);
      log_.add(kMainMark);
      work(ctx);
      dpa_qosea_npu_ctx_unlock(ctx);
    });
  }
  static void wait_announced(npu_ctx *ctx) {
    while (dpa_qosea_npu_ctx_main_waiting(ctx) == 0) sched_yield();
  }
  std::vector<if_qos *> recs_;
};

TEST_F(StatsHandOff, TheEventThreadGetsTheMutexBeforeTheNextInterfaceIsRead) {
  gate g;
  hold_in(g, 1);
  start_thread();
  const uint64_t before = voq_reads();
  hostos_clock_advance_ms(30000);
  g.wait_inside();
  uint64_t read_when_main_ran = 0;
  std::thread main = main_thread([&](npu_ctx *) { read_when_main_ran = voq_reads() - before; });
  wait_announced(world_npu(0));
  g.release();
  main.join();
  on_thread([] {});
  // The event thread ran once interface 2 was read and before interface 3 was.
  EXPECT_EQ(read_when_main_ran, 2u);
  EXPECT_EQ(voq_reads() - before, 4u);
  EXPECT_EQ(log_.take(), (std::vector<uint32_t>{kR1, kR2, kMainMark, kR3, kR4}));
  const std::vector<uint64_t> evts = trace_ids("qos_ea/int_evts");
  EXPECT_EQ(count_of(evts, qosea::tp::stats_unlock_for_main), 1u);
  EXPECT_EQ(count_of(evts, qosea::tp::stats_relock), 1u);
  EXPECT_EQ(dpa_qosea_npu_ctx_main_waiting(world_npu(0)), 0u);
}

TEST_F(StatsHandOff, RemovingTheRecordUnderTheCursorWhileYieldedMovesThePassToItsSuccessor) {
  gate g;
  hold_in(g, 1);
  start_thread();
  const uint64_t before = voq_reads();
  hostos_clock_advance_ms(30000);
  g.wait_inside();
  if_qos *r3 = recs_[2];
  std::thread main = main_thread([r3](npu_ctx *ctx) {
    EXPECT_EQ(ctx->stats_ll_cursor, r3);
    dpa_qosea_remove_if_qos_from_list_by_npu_ctx(r3, ctx);
  });
  wait_announced(world_npu(0));
  g.release();
  main.join();
  on_thread([] {});
  EXPECT_EQ(log_.take(), (std::vector<uint32_t>{kR1, kR2, kMainMark, kR4}));
  EXPECT_EQ(voq_reads() - before, 3u);
  // The next tick walks what is left.
  tick();
  EXPECT_EQ(log_.take(), (std::vector<uint32_t>{kR1, kR2, kR4}));
  EXPECT_EQ(voq_reads() - before, 6u);
}

TEST_F(StatsHandOff, AnIdlePassNeverGivesTheMutexUp) {
  start_thread();
  const uint64_t before = voq_reads();
  for (int t = 0; t < 3; ++t) tick();
  EXPECT_EQ(log_.take().size(), 12u);
  EXPECT_EQ(voq_reads() - before, 12u);
  EXPECT_EQ(count_of(trace_ids("qos_ea/int_evts"), qosea::tp::stats_unlock_for_main), 0u);
}

}  // namespace
}  // namespace qoseatest
