// Statistics requests of the event thread during a collection pass: every request kind that takes an NPU mutex
// announces its wait, so the pass lets go after the interface it is reading, whichever interface that is.
#include <sys/types.h>
#include <unistd.h>

#include <thread>

#include "../datarate/datarate_world.h"
#include "hostos/peer_policy/peer_policy.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "hostos/thread/thread_ctl.h"
#include "qosea_dpc.h"
#include "statsthread_support.h"

namespace request_test {

namespace {

using namespace dataratetest;

constexpr uint32_t kClasses = 3;

// The pass's first two reads on the statistics thread (the two egress interfaces, in list order) each stop at a
// gate; reads of other threads go through.
struct pass_gates {
  gate first, second;
  std::atomic<int> reads{0};
  std::atomic<pthread_t> pass_thread{};
  static void in_read(void *self) {
    auto *g = static_cast<pass_gates *>(self);
    if (g->reads.load() == 0) g->pass_thread.store(pthread_self());
    if (!pthread_equal(g->pass_thread.load(), pthread_self())) return;
    const int n = g->reads.fetch_add(1);
    if (n == 0) g->first.at();
    if (n == 1) g->second.at();
  }
};

// One request as its service delivers it to the agent's event manager.
struct request_case {
  const char *name;
  void (*send)(class RequestHandOff &t);
  void (*check)(class RequestHandOff &t);
};

class RequestHandOff : public DataRateWorld {
 protected:
  void SetUp() override {
    DataRateWorld::SetUp();
    // Plain ports to the port mapper: a handle it does not know counts as a bundle.
    for (uint32_t ifh : {kMain, kMain2}) {
      dpa_pm_ifh_rec pm{};
      pm.port_key = ifh;
      pm.sub_ifh = PM_REC_MAPPED;
      ASSERT_EQ(hostos_portmapper_set(ifh, &pm), 0);
    }
    ASSERT_EQ(dpa_qosea_qclient_util_register(evm_), 0u);
    // Two egress interfaces in NPU 0's list, in this order.
    for (uint32_t ifh : {kMain, kMain2}) {
      ASSERT_EQ(attach(ifh, 1, queues("eq" + std::to_string(ifh), kClasses)), 0u);
      if_qos *r = egress_rec(ifh);
      ASSERT_NE(r, nullptr);
      recs_.push_back(r);
    }
    ASSERT_EQ(world_npu(0)->stats_ll_head, recs_[0]);
    ASSERT_EQ(recs_[0]->ll_next, recs_[1]);
    start_stats_thread();
    event_thread_ = std::thread([this] {
      event_tid_.store(gettid());
      while (!quit_.load()) hostos_evm_run_one(evm_, -1);
    });
    while (event_tid_.load() == 0) sched_yield();
  }
  void TearDown() override {
    on_event([this] { quit_.store(true); });
    event_thread_.join();
    qosea_stats_thread_stop();
    hostos_stats_ctl_read_hook(HOSTOS_STATS_OP_SRM_VOQ_READ, HOSTOS_CTL_ANY, 0, 0, nullptr, nullptr);
    DataRateWorld::TearDown();
  }

  // Runs fn on the event thread after everything queued there before it, and waits for it.
  void on_event(std::function<void()> fn) { run_on(evm_, std::move(fn)); }

  // Whether the event thread has taken NPU 0's mutex after waiting for it, as the mutex monitor saw.
  bool event_thread_held_npu0() const {
    std::vector<hostos_ptd_record> log(HOSTOS_PTD_LOG_MAX);
    log.resize(hostos_ptd_log(log.data(), log.size()));
    for (const hostos_ptd_record &r : log)
      if (r.kind == HOSTOS_PTD_MUTEX_UNSET && r.tid == event_tid_.load() && r.object == &world_npu(0)->mutex.m)
        return true;
    return false;
  }
  static size_t count_of(const std::vector<uint64_t> &ids, uint64_t id) {
    return static_cast<size_t>(std::count(ids.begin(), ids.end(), id));
  }

 public:
  void deliver_dpc(uint32_t type) {
    hostos_im_dpc_cmd c{};
    c.ifh = type == 5 ? 0 : kMain;
    c.tag = 9;
    c.type = type;
    c.with_params = 1;
    c.intf_type = 1;
    c.ma_caps = 1;
    c.spi_name = "";
    // The delivered copy names the message's parameter block: the message lives until the request is done.
    dpc_msg_ = hostos_im_ea_dpc_cmds(&c, 1);
    ASSERT_EQ(hostos_im_ea_deliver(dpc_msg_), 1u);
  }
  void request_done() {
    hostos_im_ea_free(dpc_msg_);
    dpc_msg_ = nullptr;
  }
  void call_util(uint32_t type) {
    util_req_ = qos_client_util_req{};
    util_req_.util_ifh_arr = &util_ifh_;
    util_req_.ul_ifh_arr = &util_ul_;
    util_req_.util_status_array = &util_status_;
    util_req_.cmd_codes = &util_code_;
    util_req_.util_batch_size = 1;
    util_req_.ma_caps = 1;
    const peer_identity_t me{PEER_LOCAL, static_cast<uint32_t>(geteuid()), 1, 0};
    ASSERT_EQ(hostos_qosclient_ctl_util_call_as(type, &util_req_, &me), 0);
  }
  // The one reply of the DPC message: its result and, for a get, the classes of its bag.
  static void expect_dpc_reply(uint32_t kind, bool bag) {
    ASSERT_EQ(hostos_im_dpc_replies(), 1u);
    hostos_im_dpc_reply r{};
    ASSERT_EQ(hostos_im_dpc_reply_get(0, &r), 0);
    EXPECT_EQ(r.kind, kind);
    EXPECT_EQ(r.ifh, kMain);
    ASSERT_TRUE(r.has_result);
    EXPECT_EQ(r.result, 0u);
    if (!bag) return;
    std::vector<uint8_t> d(hostos_im_dpc_reply_data(0, nullptr, 0));
    hostos_im_dpc_reply_data(0, d.data(), d.size());
    ASSERT_GT(d.size(), 16u);
    EXPECT_EQ(classes_in_bag(d.data() + 12, static_cast<uint32_t>(d.size() - 16)), kClasses);
  }
  static uint64_t classes_in_bag(const void *bag, uint32_t len) {
    std::vector<hostos_sysdb_bag_field> f(4096);
    const long n = hostos_qosclient_ctl_stats_bag_decode(bag, len, f.data(), f.size());
    for (long i = 0; i < n; i++)
      if (std::string(f[i].name) == "Classes.count") return f[i].value;
    return 0;
  }
  void expect_util(uint32_t type) {
    int rc = -1;
    ASSERT_EQ(hostos_qosclient_ctl_util_result(type, &rc), 1);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(util_status_, 0);
    if (type != 0) return;
    ASSERT_NE(util_req_.util_result, nullptr);
    ASSERT_NE(util_req_.util_result[0], nullptr);
    EXPECT_EQ(classes_in_bag(util_req_.util_result[0], util_req_.util_result_size[0]), kClasses);
    free(util_req_.util_result[0]);
    free(util_req_.util_result);
    free(util_req_.util_result_size);
  }
  uint64_t voq_clears_before = 0;
  static uint64_t voq_clears() { return hostos_stats_ctl_calls(HOSTOS_STATS_OP_SRM_VOQ_CLEAR); }

 protected:
  std::vector<if_qos *> recs_;
  std::thread event_thread_;
  std::atomic<pid_t> event_tid_{0};
  std::atomic<bool> quit_{false};
  hostos_im_ea *dpc_msg_ = nullptr;
  qos_client_util_req util_req_{};
  uint32_t util_ifh_ = kMain, util_ul_ = 0, util_code_ = 0;
  int32_t util_status_ = 0;
};

const request_case kRequests[] = {
    {"statistics get", [](RequestHandOff &t) { t.deliver_dpc(0); },
     [](RequestHandOff &) { RequestHandOff::expect_dpc_reply(0, true); }},
    {"statistics clear", [](RequestHandOff &t) { t.deliver_dpc(1); },
     [](RequestHandOff &t) {
       RequestHandOff::expect_dpc_reply(1, false);
       EXPECT_EQ(RequestHandOff::voq_clears() - t.voq_clears_before, 1u);
     }},
    {"clear of every interface", [](RequestHandOff &t) { t.deliver_dpc(5); },
     [](RequestHandOff &t) {
       EXPECT_EQ(hostos_im_dpc_replies(), 0u) << "a clear of everything is not answered";
       EXPECT_EQ(RequestHandOff::voq_clears() - t.voq_clears_before, 2u);
     }},
    {"utility statistics", [](RequestHandOff &t) { t.call_util(0); },
     [](RequestHandOff &t) { t.expect_util(0); }},
    {"utility clear", [](RequestHandOff &t) { t.call_util(1); },
     [](RequestHandOff &t) {
       t.expect_util(1);
       EXPECT_EQ(RequestHandOff::voq_clears() - t.voq_clears_before, 1u);
     }},
};

// The pass is held inside the read of the first interface; the request arrives and waits for NPU 0's mutex. Once
// that read ends, the request is served before the pass reads the second interface.
TEST_F(RequestHandOff, EachRequestIsServedAfterTheInterfaceThePassIsReading) {
  for (const request_case &c : kRequests) {
    SCOPED_TRACE(c.name);
    pass_gates gates;
    ASSERT_EQ(hostos_stats_ctl_read_hook(HOSTOS_STATS_OP_SRM_VOQ_READ, HOSTOS_CTL_ANY, 0, 0, pass_gates::in_read, &gates),
              0);
    hostos_ptd_log_clear();
    hostos_im_dpc_replies_clear();
    const std::vector<uint64_t> evts_before = trace_ids("qos_ea/int_evts");
    voq_clears_before = voq_clears();
    hostos_clock_advance_ms(30000);
    gates.first.wait_inside();
    c.send(*this);
    // The request blocks on the mutex the pass holds (or, wrongly, gets past it without waiting).
    std::atomic<bool> dispatched{false};
    std::thread marker([&] { on_event([&] { dispatched.store(true); }); });
    while (hostos_ptd_open_blocks() == 0 && !dispatched.load()) sched_yield();
    EXPECT_FALSE(dispatched.load()) << "the request never waited for the mutex";
    gates.first.release();
    gates.second.wait_inside();
    // Inside the second interface: the pass gave the mutex up once, and the request has had it.
    const std::vector<uint64_t> evts = trace_ids("qos_ea/int_evts");
    EXPECT_EQ(count_of(evts, qosea::tp::stats_unlock_for_main) - count_of(evts_before, qosea::tp::stats_unlock_for_main),
              1u);
    EXPECT_EQ(count_of(evts, qosea::tp::stats_relock) - count_of(evts_before, qosea::tp::stats_relock), 1u);
    EXPECT_TRUE(event_thread_held_npu0());
    gates.second.release();
    marker.join();
    request_done();
    run_on_stats_thread([] {});
    hostos_stats_ctl_read_hook(HOSTOS_STATS_OP_SRM_VOQ_READ, HOSTOS_CTL_ANY, 0, 0, nullptr, nullptr);
    EXPECT_EQ(gates.reads.load(), 2) << "the pass read both interfaces";
    EXPECT_EQ(dpa_qosea_npu_ctx_main_waiting(world_npu(0)), 0u);
    c.check(*this);
  }
}

}  // namespace

}  // namespace request_test
