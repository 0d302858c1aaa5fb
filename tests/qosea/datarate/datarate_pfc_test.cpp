// The per-queue drops of PFC-enabled ports collected for the PFC watchdog, the ECN-marked counts of egress
// classes, and a policy de-programmed on the event thread while another thread runs the updates of the same NPU.
#include <errno.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "datarate_world.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "qosea_distrib.h"
#include "qosea_pfcwd.h"

namespace datarate_pfc_test {

namespace {

using namespace dataratetest;

class DataRateEgress : public DataRateWorld {
 protected:
  void TearDown() override {
    qosea_pfcwd_stop();
    DataRateWorld::TearDown();
  }
  // The watchdog's table (8-priority mode) without its thread, with the ports given PFC-enabled.
  void pfc_table(std::vector<uint32_t> ports) {
    ASSERT_EQ(hostos_syspro_set("config_get_is_pfc_supported", 1), 0);
    ASSERT_EQ(hostos_qosclient_ctl_set_feature("dpa_qosea_is_8p_mode", 1), 0);
    bool table = false;
    ASSERT_EQ(qosea_pfcwd_setup(&oper_ctx, evm_, &table), 0u);
    ASSERT_TRUE(table);
    for (uint32_t ifh : ports) {
      pfcwd_intf_qmsg m{};
      m.ifh = ifh;
      m.pfc = 1;
      m.pfc_wd = 1;
      m.pfc_wd_gl = 1;
      ASSERT_EQ(dpa_qosea_pfcwd_intf_add(&m), 0u);
      ASSERT_EQ(dpa_qosea_get_pfc_mode_for_ifh(ifh), 1u);
    }
  }
  if_qos *queued(uint32_t ifh, const char *name) {
    EXPECT_EQ(attach(ifh, 1, queues(name, 3)), 0u);
    if_qos *r = egress_rec(ifh);
    EXPECT_NE(r, nullptr);
    return r;
  }
  static std::vector<dpa_qosea_distrib_pfc_drop_st> local_table() {
    dpa_qosea_pfc_local_lock();
    std::vector<dpa_qosea_distrib_pfc_drop_st> t(dpa_qosea_pfc_local_drop_st_get(),
                                                 dpa_qosea_pfc_local_drop_st_get() + pfc_local_intf_count);
    dpa_qosea_pfc_local_unlock();
    return t;
  }
};

// Classes on queues 3 and 4 of one PFC-enabled port: one entry with both queues' tail drops; a port without PFC
// adds nothing.
TEST_F(DataRateEgress, APfcPortGetsOneEntryWithEachQueuesDrops) {
  pfc_table({kMain});
  if_qos *a = queued(kMain, "eq");
  if_qos *b = queued(kMain2, "eq");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  class_info *q0 = find_class(a, "q1"), *q1 = find_class(a, "q2");
  q0->queue_id = 3;
  q1->queue_id = 4;
  set_queue(a, 3, 100, 10000, 7, 700);
  set_queue(a, 4, 100, 10000, 9, 900);
  set_queue(b, 0, 100, 10000, 5, 500);
  set_queue(b, 1, 100, 10000, 5, 500);
  hostos_clock_advance_ns(30 * kSecond);
  update(a);
  update(b);
  const std::vector<dpa_qosea_distrib_pfc_drop_st> t = local_table();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].ifh, kMain);
  const uint64_t want[8] = {0, 0, 0, 7, 9, 0, 0, 0};
  for (int q = 0; q < 8; q++) EXPECT_EQ(t[0].taildrop[q], want[q]) << "queue " << q;
}

// The table holds 256 ports: a further one is skipped with a trace, one already in it still counts.
TEST_F(DataRateEgress, ThePfcTableKeepsItsBound) {
  pfc_table({kMain, kMain2});
  if_qos *a = queued(kMain, "eq");
  if_qos *b = queued(kMain2, "eq");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  class_info *c = find_class(a, "q1");
  set_queue(a, c->queue_id, 1, 100, 4, 400);
  class_info *cb = find_class(b, "q1");
  set_queue(b, cb->queue_id, 1, 100, 6, 600);
  // What earlier interfaces of this pass left: 255 others and kMain2.
  dpa_qosea_pfc_local_lock();
  dpa_qosea_distrib_pfc_drop_st *t = dpa_qosea_pfc_local_drop_st_get();
  for (uint32_t i = 0; i < QOSEA_PFC_LOCAL_DROPS_MAX; i++) {
    memset(&t[i], 0, sizeof t[i]);
    t[i].ifh = i == 77 ? kMain2 : 0x7000000 + i;
  }
  pfc_local_intf_count = QOSEA_PFC_LOCAL_DROPS_MAX;
  dpa_qosea_pfc_local_unlock();
  hostos_clock_advance_ns(30 * kSecond);
  update(a);
  update(b);
  const std::vector<dpa_qosea_distrib_pfc_drop_st> after = local_table();
  ASSERT_EQ(after.size(), QOSEA_PFC_LOCAL_DROPS_MAX);
  EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const auto &e) { return e.ifh == kMain; }), 0);
  EXPECT_EQ(after[77].taildrop[cb->queue_id], 6u);
  const std::vector<uint64_t> ids = trace_ids("qos_ea/errors");
  EXPECT_EQ(std::count(ids.begin(), ids.end(), qosea::tp::stats_err_pfc_local_full), 1);
}

// ---- ECN ----

class Ecn : public DataRateEgress {
 protected:
  // The port's ECN statistics object of a queue, as the platform makes it; its handle names the counters.
  dpa_ecntxstats_key ecn_key(if_qos *r, uint32_t queue) {
    uint32_t port = 0;
    EXPECT_EQ(ifh_2_port_id(r->ifh, nullptr, &port), 0);
    dpa_ecntxstats_key k{};
    k.port_npu = (static_cast<uint64_t>(port) << 32) | r->npu_id;
    k.queue = queue;
    k.npu = r->npu_id;
    return k;
  }
  uint64_t ecn_object(if_qos *r, uint32_t queue) {
    dpa_ecntxstats_key k = ecn_key(r, queue);
    const uint64_t mask = 1;
    EXPECT_EQ(hostos_npuobj_ctl_put(DPA_TABLE_ID_ECNTXSTATS, &k, sizeof k, "npu_mask", 0, &mask, sizeof mask), 0);
    uint64_t hdl = 0;
    uint32_t uses = 0;
    EXPECT_EQ(hostos_npuobj_ctl_object(DPA_TABLE_ID_ECNTXSTATS, &k, sizeof k, &hdl, &uses), 0);
    return hdl;
  }
  // The record's ECN statistics on, and its class q2 an ECN class.
  static class_info *ecn_class(if_qos *r) {
    class_info *c = find_class(r, "q2");
    r->policy_type = 1;
    c->ecn = 1;
    return c;
  }
  static void set_ecn(if_qos *r, uint64_t hdl, uint64_t pkts, uint64_t bytes) {
    ASSERT_EQ(hostos_stats_counter_set(56, r->npu_id, hdl, 0, bytes), 0);
    ASSERT_EQ(hostos_stats_counter_set(56, r->npu_id, hdl, 1, pkts), 0);
  }
};

TEST_F(Ecn, MarkedCountsGrowTheCumulativeGroupsByTheirChange) {
  if_qos *r = queued(kMain, "eq");
  ASSERT_NE(r, nullptr);
  class_info *c = ecn_class(r);
  const uint64_t hdl = ecn_object(r, c->queue_id);
  ASSERT_NE(hdl, 0u);
  set_ecn(r, hdl, 40, 4000);
  update(r);
  set_ecn(r, hdl, 70, 7000);
  update(r);
  for (int g = 0; g < 3; g++) {
    EXPECT_EQ(since(c)->wred[g].w4_pkts, 70u) << g;
    EXPECT_EQ(since(c)->wred[g].w5_bytes, 7000u) << g;
    EXPECT_EQ(cum(c)->wred[g].w4_pkts, 70u) << g;
    EXPECT_EQ(cum(c)->wred[g].w5_bytes, 7000u) << g;
  }
  // A class without the ECN flag is not read.
  class_info *other = find_class(r, "q1");
  EXPECT_EQ(since(other)->wred[0].w4_pkts, 0u);
}

// An object without a handle, or none at all, leaves the counts where they were (a zero reading would make the
// cumulative counts restart), with a trace.
TEST_F(Ecn, AnObjectWithoutHandleIsNotRead) {
  if_qos *r = queued(kMain, "eq");
  ASSERT_NE(r, nullptr);
  class_info *c = ecn_class(r);
  const uint64_t hdl = ecn_object(r, c->queue_id);
  set_ecn(r, hdl, 40, 4000);
  update(r);
  ASSERT_EQ(cum(c)->wred[0].w4_pkts, 40u);
  dpa_ecntxstats_key k = ecn_key(r, c->queue_id);
  ASSERT_EQ(hostos_npuobj_ctl_drop_hdl(DPA_TABLE_ID_ECNTXSTATS, &k, sizeof k), 0);
  update(r);
  EXPECT_EQ(since(c)->wred[0].w4_pkts, 40u);
  EXPECT_EQ(cum(c)->wred[0].w4_pkts, 40u);
  std::vector<uint64_t> ids = trace_ids("qos_ea/errors");
  EXPECT_EQ(std::count(ids.begin(), ids.end(), qosea::tp::stats_err_ecn_no_hdl), 1);
  // The object gone: the get fails, the counts stay.
  c->queue_id = (c->queue_id + 1) % 8;
  update(r);
  EXPECT_EQ(cum(c)->wred[0].w4_pkts, 40u);
  ids = trace_ids("qos_ea/errors");
  EXPECT_EQ(std::count(ids.begin(), ids.end(), qosea::tp::stats_err_ecn_get), 1);
}

// ---- de-programming beside a pass ----

// The event thread removes a policy (its removal takes the record's last counts under the NPU mutex) while a
// second thread keeps walking the NPU's records and updating each under that mutex, and empties the PFC table as
// the pass does.
TEST_F(DataRateEgress, APolicyRemovedWhileAnotherThreadUpdatesTheSameNpu) {
  pfc_table({kMain, kMain2});
  if_qos *a = queued(kMain, "eq");
  if_qos *b = queued(kMain2, "eq2");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  for (uint32_t q = 0; q < 8; q++) {
    set_queue(a, q, 10, 1000, 1, 100);
    set_queue(b, q, 10, 1000, 1, 100);
  }
  npu_ctx *ctx = world_npu(0);
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> passes{0};
  std::thread pass([&] {
    while (!stop.load()) {
      ASSERT_EQ(dpa_qosea_pthread_mutex_lock(&ctx->mutex.m), 0);
      for (if_qos *r = ctx->stats_ll_head; r != nullptr; r = r->ll_next) dpa_qosea_update_data_rate(r, ctx, 1);
      dpa_qosea_pfc_local_lock();
      pfc_local_intf_count = 0;
      dpa_qosea_pfc_local_unlock();
      ASSERT_EQ(dpa_qosea_pthread_mutex_unlock(&ctx->mutex.m), 0);
      passes++;
      // The pass's hand-off: a waiting event thread gets the mutex before the next walk.
      while (dpa_qosea_npu_ctx_main_waiting(ctx) != 0 && !stop.load()) std::this_thread::yield();
    }
  });
  while (passes.load() < 3) std::this_thread::yield();
  EXPECT_EQ(detach(kMain, 1, "eq"), 0u);
  const uint32_t after = passes.load();
  while (passes.load() < after + 3) std::this_thread::yield();
  stop = true;
  pass.join();
  EXPECT_EQ(rec_of(kMain, 1), nullptr);
  class_info *c = find_class(b, "q1");
  EXPECT_EQ(since(c)->tx_pkts, 10u);
}

// An update called from outside the pass waits for the NPU mutex the pass holds, and announces that it waits so
// that the pass lets go after its current interface; inside the pass (the mutex already held) it goes straight on.
TEST_F(DataRateEgress, AnUpdateFromOutsideThePassWaitsForTheNpuMutex) {
  if_qos *r = queued(kMain, "eq");
  ASSERT_NE(r, nullptr);
  class_info *c = find_class(r, "q1");
  set_queue(r, c->queue_id, 10, 1000, 0, 0);
  npu_ctx *ctx = world_npu(0);
  ASSERT_EQ(dpa_qosea_pthread_mutex_lock(&ctx->mutex.m), 0);  // the pass, in the middle of an interface
  std::atomic<bool> done{false};
  std::thread outside([&] {
    dpa_qosea_update_data_rate(r, ctx, 1);
    done = true;
  });
  while (dpa_qosea_npu_ctx_main_waiting(ctx) == 0 && !done.load()) std::this_thread::yield();
  EXPECT_FALSE(done.load());
  EXPECT_EQ(since(c)->tx_pkts, 0u);
  ASSERT_EQ(dpa_qosea_pthread_mutex_unlock(&ctx->mutex.m), 0);
  outside.join();
  EXPECT_EQ(since(c)->tx_pkts, 10u);
  EXPECT_EQ(dpa_qosea_npu_ctx_main_waiting(ctx), 0u);
  // The pass's own call: the mutex is this thread's already.
  set_queue(r, c->queue_id, 20, 2000, 0, 0);
  ASSERT_EQ(dpa_qosea_pthread_mutex_lock(&ctx->mutex.m), 0);
  dpa_qosea_update_data_rate(r, ctx, 1);
  EXPECT_EQ(dpa_qosea_npu_ctx_main_waiting(ctx), 0u);
  ASSERT_EQ(dpa_qosea_pthread_mutex_unlock(&ctx->mutex.m), 0);
  EXPECT_EQ(since(c)->tx_pkts, 20u);
}

}  // namespace

}  // namespace datarate_pfc_test
