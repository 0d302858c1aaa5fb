// Admin-state thread: its name and event manager, its loop (interrupted blocks go on, other failures end it), a
// failed event-manager creation, and record changes handed to the main event thread — concurrent admin requests
// and platform events leave no race and the records end as the serial order of their application.
#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostos/ctrace/ctrace.h"
#include "hostos/ctrace/ctrace_ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/evm/evm_ctl.h"
#include "hostos/thread/thread.h"
#include "hostos/thread/thread_ctl.h"
#include "optics_admin.h"
#include "optics_coh_records.h"
#include "optics_coherent.h"
#include "optics_core.h"
#include "optics_faults.h"
#include "optics_servers.h"
#include "optics_shmem_internal.h"
#include "opticsmgr_test.h"

namespace {

class AdminTest : public optest::OpticsMgrTest {
 protected:
  void SetUp() override {
    OpticsMgrTest::SetUp();
    uint32_t out = 0;
    ctx_->evh = event_manager_create(0, "/dev/optics_driver_0", 22, &out);
    ASSERT_NE(nullptr, ctx_->evh);
  }
  void TearDown() override {
    stop_admin();
    if (ctx_->evh != nullptr) event_manager_destroy(ctx_->evh);
    OpticsMgrTest::TearDown();
  }

  void start_admin() {
    ASSERT_EQ(0, optics_admin_state_thread_start(&tid_));
    running_ = true;
  }
  // Ends the thread's loop (its blocking call fails) and joins it.
  void stop_admin() {
    if (!running_) return;
    if (ctx_->admin_state_evh != nullptr) hostos_evm_stop(ctx_->admin_state_evh);
    join_admin();
  }
  void join_admin() {
    pthread_join(tid_, nullptr);
    running_ = false;
    if (ctx_->admin_state_evh != nullptr) event_manager_destroy(ctx_->admin_state_evh);
    ctx_->admin_state_evh = nullptr;
  }

  // Runs fn on the admin thread through its event manager and waits for it; gives the thread it ran on.
  pthread_t run_on_admin(std::function<void()> fn) {
    struct Job {
      std::function<void()> fn;
      pthread_t ran_on{};
      bool done = false;
      std::mutex mu;
      std::condition_variable cv;
    } job;
    job.fn = std::move(fn);
    EXPECT_EQ(0, hostos_evm_post(
                     ctx_->admin_state_evh,
                     [](void *p) {
                       auto *j = static_cast<Job *>(p);
                       j->fn();
                       std::lock_guard<std::mutex> lk(j->mu);
                       j->ran_on = pthread_self();
                       j->done = true;
                       j->cv.notify_one();
                     },
                     &job));
    std::unique_lock<std::mutex> lk(job.mu);
    job.cv.wait(lk, [&] { return job.done; });
    return job.ran_on;
  }


  pthread_t tid_{};
  bool running_ = false;
};

TEST_F(AdminTest, ThreadIsNamedAndServesItsOwnManager) {
  ctx_->instance_valid = 1;
  ctx_->instance = 3;
  start_admin();
  ASSERT_NE(nullptr, ctx_->admin_state_evh);
  EXPECT_STREQ("/dev/optics_driver_admin_3", hostos_evm_name(ctx_->admin_state_evh));
  EXPECT_EQ(ctx_->admin_state_evh, hostos_evm_find("/dev/optics_driver_admin_3"));

  // Linux keeps 15 bytes of the name; traces keep all of it.
  char kernel_name[32] = {};
  ASSERT_EQ(0, pthread_getname_np(tid_, kernel_name, sizeof kernel_name));
  EXPECT_STREQ("optics_admin_st", kernel_name);
  char full[64] = {};
  ASSERT_EQ(0, hostos_thread_full_name(tid_, full, sizeof full));
  EXPECT_STREQ("optics_admin_state_thread", full);

  const event_context_t &b = ctx_->admin_evblock;
  EXPECT_EQ(ctx_->admin_state_evh, b.evm);
  EXPECT_NE(nullptr, b.buffer);
  EXPECT_EQ(4096u, b.size);
  EXPECT_EQ(0u, b.reserved0 | b.reserved1 | b.reserved2 | b.reserved3);
  EXPECT_TRUE(optest::has_trace_line("optics", "Optics dispatch admin init success"));

  // Events of its manager run on the thread itself, never on the poster's.
  EXPECT_TRUE(pthread_equal(tid_, run_on_admin([] {})));
  EXPECT_TRUE(pthread_equal(tid_, run_on_admin([] {})));
  EXPECT_EQ(0u, ctrace_ctl_line_count("optics_err"));
}

TEST_F(AdminTest, ManagerNameTakesTheInstanceOrZero) {
  struct Case {
    uint32_t valid, instance;
    const char *name;
  } cases[] = {
      {0, 5, "/dev/optics_driver_admin_0"},  // no instance from the program name
      {1, 0, "/dev/optics_driver_admin_0"},
      {1, 7, "/dev/optics_driver_admin_7"},
  };
  for (const Case &c : cases) {
    ctx_->instance_valid = c.valid;
    ctx_->instance = c.instance;
    start_admin();
    EXPECT_STREQ(c.name, hostos_evm_name(ctx_->admin_state_evh));
    stop_admin();
  }
}

TEST_F(AdminTest, InterruptedBlockGoesOnOtherFailureEndsTheThread) {
  start_admin();
  void *evm = ctx_->admin_state_evh;
  // Failures are set from the thread itself, so that they hit exactly its next blocking calls.
  int served = 0;
  run_on_admin([&] {
    ++served;
    ASSERT_EQ(0, hostos_evm_ctl_fail(HOSTOS_EVM_OP_BLOCK, reinterpret_cast<uintptr_t>(evm), EINTR, 0, 3));
  });
  run_on_admin([&] { ++served; });
  run_on_admin([&] { ++served; });
  EXPECT_EQ(3, served);
  EXPECT_EQ(0, hostos_evm_ctl_pending(evm));
  EXPECT_FALSE(optest::has_trace_line("optics_err", "Fatal error, admin dispatch thread exiting"));

  run_on_admin([&] {
    ++served;
    ASSERT_EQ(0, hostos_evm_ctl_fail(HOSTOS_EVM_OP_BLOCK, reinterpret_cast<uintptr_t>(evm), EIO, 0, 1));
  });
  join_admin();
  EXPECT_EQ(4, served);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Fatal error, admin dispatch thread exiting"));
  // The thread's message buffer went with it.
  EXPECT_EQ(nullptr, ctx_->admin_evblock.buffer);
}

TEST_F(AdminTest, FailedManagerCreationIsReportedAndTheThreadEnds) {
  hostos_evm_ctl_fail(HOSTOS_EVM_OP_CREATE, hostos_ctl_key_name("/dev/optics_driver_admin_0"), ENOMEM, 0, 1);
  testing::internal::CaptureStderr();
  ASSERT_EQ(0, optics_admin_state_thread_start(&tid_));
  pthread_join(tid_, nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos,
            err.find("optics_driver_admin_state_handler_thread: ctx->admin_state_evh is NULL\n"))
      << err;
  EXPECT_EQ(nullptr, ctx_->admin_state_evh);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Failed to init admin state dispatch"));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Fatal error, admin dispatch thread exiting"));
  EXPECT_EQ(nullptr, hostos_evm_find("/dev/optics_driver_admin_0"));
}

int record_thread(void *arg) {
  *static_cast<pthread_t *>(arg) = pthread_self();
  return 42;
}

TEST_F(AdminTest, WorkForTheMainThreadRunsThereAndGivesItsResult) {
  start_admin();
  const pthread_t main_thread = pthread_self();

  // On the main thread itself the work runs at once.
  pthread_t ran_on{};
  EXPECT_EQ(42, optics_run_on_main_thread(record_thread, &ran_on));
  EXPECT_TRUE(pthread_equal(main_thread, ran_on));
  EXPECT_EQ(22, optics_run_on_main_thread(nullptr, nullptr));

  // From the admin thread it is posted; the caller waits until the main event thread has run it.
  std::atomic<int> rc{0};
  pthread_t ran_on2{};
  std::thread poster([&] { run_on_admin([&] { rc = optics_run_on_main_thread(record_thread, &ran_on2); }); });
  ASSERT_EQ(1, hostos_evm_run_one(ctx_->evh, -1));
  poster.join();
  EXPECT_EQ(42, rc.load());
  EXPECT_TRUE(pthread_equal(main_thread, ran_on2));

  // Without a main event manager nothing is posted and the work does not run.
  void *evh = ctx_->evh;
  ctx_->evh = nullptr;
  int ran = 0;
  std::thread orphan([&] {
    rc = optics_run_on_main_thread(
        [](void *p) {
          ++*static_cast<int *>(p);
          return 0;
        },
        &ran);
  });
  orphan.join();
  ctx_->evh = evh;
  EXPECT_EQ(22, rc.load());
  EXPECT_EQ(0, ran);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Unable to hand admin work to the main event thread"));
}

// The main thread stops serving while a worker waits for it: the worker is let go with ESHUTDOWN and its work never
// runs, not even when the manager is dispatched afterwards; later calls are refused the same way until a restart.
TEST_F(AdminTest, AStopLetsEveryWaiterGoAndItsWorkNeverRuns) {
  start_admin();
  std::atomic<int> ran{0};
  auto count = [](void *p) {
    ++*static_cast<std::atomic<int> *>(p);
    return 7;
  };
  std::atomic<int> rc{0};
  std::thread waiter([&] { rc = optics_run_on_main_thread(count, &ran); });
  // The work is posted (the waiter is inside the call) before the stop.
  while (hostos_evm_ctl_pending(ctx_->evh) == 0) std::this_thread::yield();
  optics_main_thread_stop();
  waiter.join();
  EXPECT_EQ(CERR_POSIX_ESHUTDOWN, rc.load());
  hostos_evm_run_until_idle(ctx_->evh);
  EXPECT_EQ(0, ran.load()) << "the posted work found no caller and did not run";
  std::thread late([&] { rc = optics_run_on_main_thread(count, &ran); });
  late.join();
  EXPECT_EQ(CERR_POSIX_ESHUTDOWN, rc.load());
  optics_main_thread_restart();
  std::thread again([&] { rc = optics_run_on_main_thread(count, &ran); });
  while (hostos_evm_run_one(ctx_->evh, 10) != 1) {
  }
  again.join();
  EXPECT_EQ(7, rc.load());
  EXPECT_EQ(1, ran.load());
}

// Before any admin-state thread exists, the process's first thread is the main one: work from a worker thread is
// still handed to it. Run in a fresh process, where nothing has been started yet.
LC_CHILD(work_before_admin_thread) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  uint32_t out = 0;
  ctx->evh = event_manager_create(0, "/dev/optics_driver_0", 22, &out);
  if (ctx->evh == nullptr) return 10;
  pthread_t ran_on{};
  if (optics_run_on_main_thread(record_thread, &ran_on) != 42 || !pthread_equal(ran_on, pthread_self())) return 11;
  int rc = 0;
  pthread_t ran_on2{};
  std::thread worker([&] {
    rc = optics_run_on_main_thread(record_thread, &ran_on2);
    hostos_evm_post(ctx->evh, [](void *) {}, nullptr);  // wakes the main thread also when nothing was posted
  });
  if (hostos_evm_run_one(ctx->evh, -1) != 1) return 12;
  worker.join();
  if (rc != 42) return 13;
  if (!pthread_equal(ran_on2, pthread_self())) return 14;
  event_manager_destroy(ctx->evh);
  return 0;
}

TEST_F(AdminTest, BeforeTheThreadStartsTheFirstThreadIsTheMainOne) {
  EXPECT_EQ(0, lctest::run_child("work_before_admin_thread"));
}

// ---- Concurrent admin requests and platform events on one port ----

constexpr uint32_t kAdminFault = 233;

// One change to the port record, applied on the main event thread.
struct Change {
  enum Kind { kAdmin, kOir } kind;
  int id;
  uint32_t value;  // admin state, or presence
};

// The port's state as the changes leave it; replaying the applied order on a fresh copy must give the same.
struct PortModel {
  uint32_t state = OPTICS_STATE_NO_MODULE;
  uint32_t admin_state = 0;
  uint8_t fault = 0;
  uint32_t history = 0;  // order-sensitive: any lost or reordered change shows
  void apply(const Change &c) {
    if (c.kind == Change::kAdmin) {
      admin_state = c.value;
      // Admin state 0 clears the admin fault; a raise needs a module.
      if (c.value == 0) fault = 0;
      else if (state == OPTICS_STATE_PRESENT) fault = 1;
    } else {
      state = c.value ? OPTICS_STATE_PRESENT : OPTICS_STATE_NO_MODULE;
    }
    history = history * 31u + (uint32_t)c.id * 2u + (c.kind == Change::kAdmin ? 1u : 0u);
  }
};

struct Shared {
  optics_ctx *port = nullptr;
  pthread_t main_thread{};
  std::atomic<int> off_main{0};     // changes applied anywhere but the main thread
  std::atomic<int> bad_result{0};   // results that did not come back to the requester
  // Main-thread only.
  std::vector<Change> applied;
  uint32_t history = 0;
  // Admin-thread only (read after it has ended).
  std::vector<int> admin_received;
} g;

// The record change itself: runs on the main event thread and writes the real port record.
int apply_change(void *arg) {
  const Change &c = *static_cast<const Change *>(arg);
  if (!pthread_equal(pthread_self(), g.main_thread)) g.off_main.fetch_add(1);
  optics_ctx &p = *g.port;
  if (c.kind == Change::kAdmin) {
    p.coh_cfg->optics_pm_admin_state = (uint8_t)c.value;
    if (c.value == 0)
      optics_pfm_declare_fault(0, 0, kAdminFault, "CLEAR", 0, p.port);
    else if (p.state == OPTICS_STATE_PRESENT)
      optics_pfm_declare_fault(0, 0, kAdminFault, "RAISE", 1, p.port);
  } else {
    p.state = c.value ? OPTICS_STATE_PRESENT : OPTICS_STATE_NO_MODULE;
  }
  g.history = g.history * 31u + (uint32_t)c.id * 2u + (c.kind == Change::kAdmin ? 1u : 0u);
  g.applied.push_back(c);
  return c.id;
}

// The admin-state request as the dispatcher serves it on the admin thread: it hands the change over and answers
// with the result.
void admin_request(void *arg) {
  Change *c = static_cast<Change *>(arg);
  g.admin_received.push_back(c->id);
  if (optics_run_on_main_thread(apply_change, c) != c->id) g.bad_result.fetch_add(1);
}

TEST_F(AdminTest, ConcurrentAdminRequestsAndPlatformEventsEndAsTheSerialOrder) {
  optics_card_ctx &card = ctx_->card[0];
  card.present = 1;
  card.num_controllers = 1;
  Optics_Ctrl_ctx &ctl = card.controller[0];
  ctl.card = &card;
  ctl.num_ports = 8;
  optics_ctx &port = ctl.optics[4];
  port.port = 4;
  port.controller = &ctl;
  optics_coh_cfg coh{};
  port.coh_cfg = &coh;
  std::vector<optics_pfm_alarm_flag> flags(OPTICS_MAX_FAULTS);
  port.alarm_flags = flags.data();

  g.off_main = 0;
  g.bad_result = 0;
  g.applied.clear();
  g.history = 0;
  g.admin_received.clear();
  g.port = &port;
  g.main_thread = pthread_self();
  start_admin();
  void *admin_evm = ctx_->admin_state_evh;

  constexpr int kClients = 4, kPerClient = 50, kOir = 100;
  std::vector<Change> admin(kClients * kPerClient);
  for (int i = 0; i < (int)admin.size(); ++i) admin[i] = {Change::kAdmin, i, (uint32_t)(i * 7 % 3)};
  std::vector<Change> oir(kOir);
  for (int i = 0; i < kOir; ++i) oir[i] = {Change::kOir, i, (uint32_t)(i % 2 == 0)};

  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t)
    clients.emplace_back([&, t] {
      for (int i = 0; i < kPerClient; ++i)
        ASSERT_EQ(0, hostos_evm_post(admin_evm, admin_request, &admin[t * kPerClient + i]));
    });
  // Module insertions and removals arrive on a platform thread and are handed over the same way.
  std::thread platform([&] {
    for (Change &c : oir)
      if (optics_run_on_main_thread(apply_change, &c) != c.id) g.bad_result.fetch_add(1);
  });

  // The main event thread serves until every change has been applied.
  while (g.applied.size() < admin.size() + oir.size()) ASSERT_EQ(1, hostos_evm_run_one(ctx_->evh, -1));
  for (auto &t : clients) t.join();
  platform.join();
  stop_admin();

  EXPECT_EQ(0, g.off_main.load());
  EXPECT_EQ(0, g.bad_result.load());

  // Each source keeps its own order: admin requests in the order the admin thread received them, platform
  // events in the order they were sent.
  std::vector<int> admin_applied, oir_applied;
  for (const Change &c : g.applied) (c.kind == Change::kAdmin ? admin_applied : oir_applied).push_back(c.id);
  EXPECT_EQ(g.admin_received, admin_applied);
  std::vector<int> oir_sent;
  for (const Change &c : oir) oir_sent.push_back(c.id);
  EXPECT_EQ(oir_sent, oir_applied);

  // The record ends exactly as the applied order, replayed one change at a time, leaves it.
  PortModel serial;
  for (const Change &c : g.applied) serial.apply(c);
  EXPECT_EQ(serial.history, g.history);
  EXPECT_EQ(serial.state, port.state);
  EXPECT_EQ(serial.admin_state, (uint32_t)coh.optics_pm_admin_state);
  EXPECT_EQ(serial.fault, flags[kAdminFault].declared);
}

}  // namespace
