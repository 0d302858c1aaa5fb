// The agent thread loop of evm_loop.h: the dispatch loop and what ends it, an agent thread's hooks around its loop,
// its stop and join from every stage, and the check a periodic timer's handler makes on each pulse.
#include "hostos/evm/evm_loop.h"

#include <errno.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "evm_fixture.h"
#include "hostos/clock/clock.h"
#include "hostos/thread/thread_ctl.h"

namespace {

using evmtest::kSec;

class AgentLoop : public evmtest::EvmTest {};

// ---- The dispatch loop ----

struct posted {
  void *evm;
  std::vector<int> ran;
};

TEST_F(AgentLoop, DispatchRetriesInterruptedBlocksAndAnswersWhatEndedIt) {
  struct row {
    const char *name;
    int err, skip, count;   // injected block failures (0: none)
    int stop_after;         // the predicate stops once this many events ran (-1: never)
    bool last_stops;        // the third event stops the manager
    int result;
    std::vector<int> ran;
  };
  const row rows[] = {
      {"interrupted blocks are retried", EINTR, 0, 3, -1, true, ESHUTDOWN, {1, 2, 3}},
      {"any other failure ends it", EIO, 1, 1, -1, true, EIO, {1}},
      {"the predicate ends it before a block", 0, 0, 0, 2, false, 0, {1, 2}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    void *m = make();
    posted p{m, {}};
    for (int i = 1; i <= 3; ++i) {
      auto fn = +[](void *ctx) {
        auto *pp = static_cast<posted *>(ctx);
        pp->ran.push_back(static_cast<int>(pp->ran.size()) + 1);
      };
      ASSERT_EQ(0, hostos_evm_post(m, fn, &p));
    }
    if (r.last_stops) {
      ASSERT_EQ(0, hostos_evm_post(m, [](void *ctx) { hostos_evm_stop(static_cast<posted *>(ctx)->evm); }, &p));
    }
    if (r.count != 0) {
      ASSERT_EQ(0, hostos_evm_ctl_fail(HOSTOS_EVM_OP_BLOCK, reinterpret_cast<uintptr_t>(m), r.err, r.skip, r.count));
    }
    event_context_t loop{m, 0, nullptr, 0, 0, 0, 0};
    const int got = hostos::evm_dispatch(loop, [&] {
      return r.stop_after >= 0 && p.ran.size() >= static_cast<size_t>(r.stop_after);
    });
    EXPECT_EQ(r.result, got);
    EXPECT_EQ(r.ran, p.ran);
    hostos_evm_ctl_reset();
  }
}

// ---- Agent threads ----

// What the hooks saw, in order, and on which thread.
struct journal {
  std::mutex mu;
  std::vector<std::string> steps;
  std::thread::id setup_thread, event_thread;
  void *setup_evm = nullptr;
  void *teardown_evm = nullptr;
  std::string name;
  int setup_answer = 0;
  void add(const std::string &s) {
    std::lock_guard<std::mutex> lock(mu);
    steps.push_back(s);
  }
};

int setup_hook(void *arg, void *evm, event_context_t &loop) {
  auto *j = static_cast<journal *>(arg);
  j->setup_thread = std::this_thread::get_id();
  j->setup_evm = evm;
  char name[64] = "";
  if (hostos_thread_full_name(pthread_self(), name, sizeof name) == 0) j->name = name;
  static char buffer[256];
  loop.buffer = buffer;
  loop.size = sizeof buffer;
  j->add("setup");
  return j->setup_answer;
}
void ended_hook(void *arg, int err) { static_cast<journal *>(arg)->add("loop ended " + std::to_string(err)); }
void teardown_hook(void *arg, void *evm) {
  auto *j = static_cast<journal *>(arg);
  j->teardown_evm = evm;
  j->add("teardown");
}
void no_manager_hook(void *arg, int err) { static_cast<journal *>(arg)->add("no manager " + std::to_string(err)); }

constexpr const char *kEvmName = "/dev/agent_loop_test";
const hostos::agent_thread::spec kSpec{"agent loop test", 0, kEvmName, 0,
                                       {setup_hook, ended_hook, teardown_hook, no_manager_hook}};

// Waits until the thread has its manager (the bound only keeps a broken build from hanging the suite).
void *manager_of(const hostos::agent_thread &t) {
  for (int i = 0; i < 30000; ++i) {
    if (void *evm = t.evm()) return evm;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return nullptr;
}

hostos::agent_thread *g_started = nullptr;

TEST_F(AgentLoop, ThreadRunsItsHooksAndEventsOnItselfAndStopEndsAndJoinsIt) {
  journal j;
  hostos::agent_thread t(kSpec);
  ASSERT_EQ(0, t.start(&j));
  EXPECT_EQ(EBUSY, t.start(&j));
  void *evm = manager_of(t);
  ASSERT_NE(nullptr, evm);
  EXPECT_STREQ(kEvmName, hostos_evm_name(evm));
  std::promise<std::thread::id> where;
  auto got = where.get_future();
  auto tell = [](void *p) { static_cast<std::promise<std::thread::id> *>(p)->set_value(std::this_thread::get_id()); };
  ASSERT_EQ(0, hostos_evm_post(evm, tell, &where));
  ASSERT_TRUE(evmtest::arrives(got));
  const std::thread::id event_thread = got.get();

  t.stop();
  EXPECT_EQ((std::vector<std::string>{"setup", "loop ended " + std::to_string(ESHUTDOWN), "teardown"}), j.steps);
  EXPECT_NE(std::this_thread::get_id(), j.setup_thread);
  EXPECT_EQ(j.setup_thread, event_thread);
  EXPECT_EQ(evm, j.setup_evm);
  EXPECT_EQ(evm, j.teardown_evm);
  EXPECT_EQ("agent loop test", j.name);
  // The manager went with the thread; the record starts a new thread afresh.
  EXPECT_EQ(nullptr, t.evm());
  EXPECT_EQ(nullptr, hostos_evm_find(kEvmName));
  // Again, through an entry of the caller's own that runs the body.
  static hostos::agent_thread *entered = nullptr;
  entered = nullptr;
  journal again;
  auto entry = [](void *arg) -> void * {
    entered = g_started;
    return g_started->run(arg);
  };
  g_started = &t;
  ASSERT_EQ(0, t.start_by([&](pthread_t *id) { return hostos_thread_create_masked(id, nullptr, entry, &again); },
                          &again));
  ASSERT_NE(nullptr, manager_of(t));
  t.stop();
  EXPECT_EQ(&t, entered);
  EXPECT_EQ(j.steps, again.steps);
  g_started = nullptr;
}

// Every way a thread's life ends: what the hooks saw, and that stop() returns (the thread joined) in each.
TEST_F(AgentLoop, EveryEndOfTheThreadRunsTheRightHooksAndTheStopJoins) {
  const std::string shut = "loop ended " + std::to_string(ESHUTDOWN);
  struct row {
    const char *name;
    void (*arm)();
    int setup_answer;
    int start_rc;
    std::vector<std::string> steps;
  };
  const row rows[] = {
      // A stop that may come before the manager exists: set-up still runs, the loop ends at once.
      {"stop right after the start", [] {}, 0, 0, {"setup", shut, "teardown"}},
      {"set-up refuses", [] {}, 7, 0, {"setup", "teardown"}},
      {"a block fails", [] { hostos_evm_ctl_fail(HOSTOS_EVM_OP_BLOCK, HOSTOS_CTL_ANY, EIO, 0, 1); }, 0, 0,
       {"setup", "loop ended " + std::to_string(EIO), "teardown"}},
      {"no manager",
       [] { hostos_evm_ctl_fail(HOSTOS_EVM_OP_CREATE, hostos_ctl_key_name(kEvmName), EMFILE, 0, 1); }, 0, 0,
       {"no manager " + std::to_string(EMFILE)}},
      {"the thread cannot start", [] { hostos_thread_ctl_fail(HOSTOS_THREAD_OP_CREATE, HOSTOS_CTL_ANY, EAGAIN, 0, 1); },
       0, EAGAIN, {}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    journal j;
    j.setup_answer = r.setup_answer;
    hostos::agent_thread t(kSpec);
    r.arm();
    pthread_t id{};
    ASSERT_EQ(r.start_rc, t.start(&j, &id));
    EXPECT_EQ(r.start_rc == 0, id != pthread_t{});
    t.stop();
    EXPECT_EQ(r.steps, j.steps);
    EXPECT_EQ(nullptr, hostos_evm_find(kEvmName));
    t.stop();  // a second stop finds nothing to do
    hostos_evm_ctl_reset();
    hostos_thread_ctl_reset();
  }
}

// The body run on the caller's own thread: a stop from one of its events ends it there, with nothing to join.
hostos::agent_thread *g_own_thread = nullptr;
int setup_then_stop(void *arg, void *evm, event_context_t &loop) {
  if (hostos_evm_post(evm, [](void *) { g_own_thread->stop(); }, nullptr) != 0) return -1;
  return setup_hook(arg, evm, loop);
}

TEST_F(AgentLoop, BodyRunOnTheCallersThreadEndsOnAStopFromItsOwnEvent) {
  hostos::agent_thread t({nullptr, 0, kEvmName, 0, {setup_then_stop, ended_hook, teardown_hook, no_manager_hook}});
  g_own_thread = &t;
  journal j;
  EXPECT_EQ(nullptr, t.run(&j));
  EXPECT_EQ((std::vector<std::string>{"setup", "loop ended " + std::to_string(ESHUTDOWN), "teardown"}), j.steps);
  EXPECT_EQ(std::this_thread::get_id(), j.setup_thread);
  EXPECT_EQ(nullptr, hostos_evm_find(kEvmName));
  g_own_thread = nullptr;
}

// ---- The periodic timer's check ----

struct ticks {
  void *tree = nullptr;
  void *own = nullptr;
  std::vector<hostos::timer_tick> seen;
  std::vector<int> types;
};

int tick_handler(void *, void *ctx, int, int) {
  auto *t = static_cast<ticks *>(ctx);
  int type = -1;
  t->seen.push_back(hostos::timer_tick_check(t->tree, t->own, 0, &type));
  t->types.push_back(type);
  return 0;
}

// A foreign leaf that expires first is stopped by the check: else it would stay the first expired leaf and every
// later pulse would find it again instead of the own one.
TEST_F(AgentLoop, TimerCheckFindsItsOwnLeafAndStopsAForeignOne) {
  void *m = make();
  ticks t;
  const int code = event_async_attach(m, 128, tick_handler, &t);
  ASSERT_GT(code, 0);
  struct sigevent sev {};
  ASSERT_EQ(0, event_init_sigevent(code, &sev));
  t.tree = mgd_timer_tree_new(&sev, 0);
  ASSERT_NE(nullptr, t.tree);
  EXPECT_EQ(hostos::timer_tick::not_expired, hostos::timer_tick_check(t.tree, nullptr, 0));
  t.own = mgd_timer_leaf_new(t.tree, 0, 0, nullptr);
  void *foreign = mgd_timer_leaf_new(t.tree, 0, 1, nullptr);
  ASSERT_EQ(0, mgd_timer_leaf_start(t.own, mgd_timer_interval_t{10, 0}));
  ASSERT_EQ(0, mgd_timer_leaf_start(foreign, mgd_timer_interval_t{5, 0}));

  hostos_clock_advance_ns(5 * kSec);
  EXPECT_EQ(1, hostos_evm_run_until_idle(m));
  EXPECT_EQ(0, mgd_timer_leaf_running(foreign));
  hostos_clock_advance_ns(5 * kSec);
  EXPECT_EQ(1, hostos_evm_run_until_idle(m));
  EXPECT_EQ((std::vector<hostos::timer_tick>{hostos::timer_tick::foreign, hostos::timer_tick::due}), t.seen);
  EXPECT_EQ((std::vector<int>{1, 0}), t.types);
  mgd_timer_leaf_free(t.own);
  mgd_timer_leaf_free(foreign);
}

}  // namespace
