// What the statistics-thread tests share: the agent's contexts and window on the virtual clock, records in an
// NPU's list, the thread started as start-up starts it and stopped before the window goes, work run on the
// thread's own manager, and the records the pass hands to the data-rate update.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/clock/clock.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/evm/evm_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/sim/stats/stats_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "hostos/thread/thread.h"
#include "hostos/thread/thread_ctl.h"
#include "qosea_codes.h"
#include "qosea_ctx.h"
#include "qosea_fixture.h"
#include "qosea_ifqos.h"
#include "qosea_iftree.h"
#include "qosea_pfcwd.h"
#include "qosea_remote_stats.h"
#include "qosea_shm.h"
#include "qosea_stats_thread.h"
#include "qosea_tp.h"
#include "qosea_world.h"

namespace qoseatest {

// The records the pass handed to the update, in order (any thread).
class pass_log {
 public:
  static void observe(if_qos *rec, void *self) { static_cast<pass_log *>(self)->add(rec->ifh); }
  void add(uint32_t ifh) {
    std::lock_guard g(m_);
    ifhs_.push_back(ifh);
  }
  std::vector<uint32_t> take() {
    std::lock_guard g(m_);
    std::vector<uint32_t> out;
    out.swap(ifhs_);
    return out;
  }

 private:
  std::mutex m_;
  std::vector<uint32_t> ifhs_;
};

// Holds a reader inside the stand-in's read it is hooked into until released, and tells when it got there.
class gate {
 public:
  static void in_read(void *self) { static_cast<gate *>(self)->at(); }
  void at() {
    std::unique_lock l(m_);
    inside_ = true;
    cv_.notify_all();
    cv_.wait(l, [this] { return released_; });
  }
  void wait_inside() {
    std::unique_lock l(m_);
    cv_.wait(l, [this] { return inside_; });
  }
  void release() {
    std::lock_guard l(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool inside_ = false, released_ = false;
};

// Runs fn on the thread that dispatches evm, after everything queued there before it, and waits for it.
inline void run_on(void *evm, std::function<void()> fn) {
  struct job {
    std::function<void()> fn;
    std::promise<void> done;
  } j{std::move(fn), {}};
  auto fut = j.done.get_future();
  ASSERT_EQ(hostos_evm_post(
                evm,
                [](void *p) {
                  auto *jj = static_cast<job *>(p);
                  jj->fn();
                  jj->done.set_value();
                },
                &j),
            0);
  fut.wait();
}
inline void run_on_stats_thread(std::function<void()> fn) { run_on(qosea_stats_thread_evm(), std::move(fn)); }

// Starts the thread as start-up does and waits until it serves its manager (its timer then runs from the clock's
// present).
inline void start_stats_thread() {
  ASSERT_EQ(dpa_qosea_stats_thread_create(&oper_ctx), 0u);
  while (qosea_stats_thread_evm() == nullptr) sched_yield();
  run_on_stats_thread([] {});
}

class StatsThreadTest : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    hostos_clock_set_virtual(1);
    host_evm_ = hostos_evm_new("qosea_statsthread_host");
    ASSERT_EQ(world_up(), 0u);
    oper_ctx.evm = host_evm_;
    ASSERT_EQ(dpa_qosea_ltrace_init(), 0);
    qosea_stats_pass_observe(pass_log::observe, &log_);
  }
  void TearDown() override {
    qosea_stats_thread_stop();
    qosea_stats_pass_observe(nullptr, nullptr);
    world_down();
    event_manager_destroy(host_evm_);
    hostos_clock_set_virtual(0);
    QoseaTest::TearDown();
  }

  // A record of the NPU's list (appended at its tail).
  if_qos *record(uint32_t ifh, uint32_t direction, uint32_t ea_type = 0, uint8_t npu = 0) {
    char name[64];
    snprintf(name, sizeof name, "HundredGigE0/0/%u/%u", npu, ifh & 0xFFFFu);
    world_intf(ifh, name, 1, npu);
    if_qos *r = world_record(ifh, direction, npu, ea_type);
    if (r == nullptr) return nullptr;
    EXPECT_EQ(dpa_qosea_if_qos_insert_to_db(world_npu(npu), r), 0u);
    EXPECT_EQ(dpa_qosea_insert_if_qos_to_list_by_npu_ctx(r, world_npu(npu)), 0u);
    return r;
  }

  void start_thread() { start_stats_thread(); }
  void on_thread(std::function<void()> fn) { run_on_stats_thread(std::move(fn)); }
  // Thirty seconds later, once the thread has handled them.
  void tick() {
    hostos_clock_advance_ms(30000);
    on_thread([] {});
  }
  size_t syslogs(const std::string &text) const {
    std::ifstream in(root() + "/var/log/messages");
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) n += line.find(text) != std::string::npos;
    return n;
  }
  static size_t count_of(const std::vector<uint64_t> &ids, uint64_t id) {
    size_t n = 0;
    for (uint64_t v : ids) n += v == id;
    return n;
  }

  void *host_evm_ = nullptr;
  pass_log log_;
};

}  // namespace qoseatest
