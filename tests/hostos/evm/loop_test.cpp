// Manager life cycle and the callers' event loops: event_block + kq_event_dispatch, levm_block, stop, destroy,
// injected failures, and managers running on their own threads while the test thread moves the clock.
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "evm_fixture.h"
#include "hostos/clock/clock.h"

namespace {

using evmtest::arrives;

// Runs managers through the loops a caller would write and checks how those loops end. A loop
// blocks until an event is pending, dispatches it and blocks again; a stop or a destroy makes the
// next block fail, which is how the thread gets out. Tests with a second thread publish its id or
// state through promises and atomics, and read plain results after joining it. Failures are
// injected per manager, by name for creation and by address for blocking.
class Loop : public evmtest::EvmTest {};

// The main-thread loop of the callers: block, dispatch one, retry EINTR, leave on any other failure.
struct LoopResult {
  int eintr_retries = 0;
  int dispatched = 0;
  int final_errno = 0;
};

// Returns only when event_block fails with something other than EINTR, so the manager must be
// stopped, destroyed or given such a failure, or the caller hangs. A failed block is never
// followed by a dispatch.
LoopResult run_caller_loop(void *evm) {
  char buf[4096];
  event_context_t rec = {evm, 0, buf, sizeof buf, 0, 0, 0};
  LoopResult r;
  for (;;) {
    if (event_block(&rec) == -1) {
      if (errno == EINTR) {
        r.eintr_retries++;
        continue;
      }
      // Saved at once, before another call can overwrite errno.
      r.final_errno = errno;
      return r;
    }
    if (kq_event_dispatch(&rec, 0) == 0) r.dispatched++;
  }
}

TEST_F(Loop, CreateShapesAndNames) {
  int out = 0;
  char attr[24] = {};
  struct Shape {
    const char *name;
    void *evm;
  } shapes[] = {
      {"/dev/optics_driver_0", event_manager_create(0, "/dev/optics_driver_0", 22, &out)},
      {"/dev/optics_driver_admin_0", event_manager_create(0, "/dev/optics_driver_admin_0", 22, &out)},
      {"/dev/dnx_qosea_stats", event_manager_create(0, "/dev/dnx_qosea_stats", 0x38000004, nullptr)},
      {"/dev/dnx_eth_ea_plat", event_manager_create(12, "/dev/dnx_eth_ea_plat", 0, nullptr)},
      {"/ether_ea_debug", event_manager_create(6, "/ether_ea_debug", 0xF800000F, nullptr)},
      {"/dev/chan/ether_stat", event_manager_create(0, "/dev/chan/ether_stat", 0x1008, attr)},
      {"/dev/dnx_l2fib_mac_event", event_manager_create(0, "/dev/dnx_l2fib_mac_event", 0, nullptr)},
      {"/oper/snoop_lc_trace/", event_manager_create(6, "/oper/snoop_lc_trace/", 0xf800000f, nullptr)},
  };
  for (auto &s : shapes) {
    ASSERT_NE(s.evm, nullptr) << s.name;
    EXPECT_EQ(hostos_evm_find(s.name), s.evm) << s.name;
  }
  EXPECT_EQ(out, 0);  // the output word and the attribute record are left alone
  void *anon = event_manager_create(0, nullptr, 1, nullptr);
  // A manager from this second creation call is an ordinary one: it resolves to itself and is
  // destroyed in the same way.
  void *ptah = event_create_manager(0, nullptr, 0);
  ASSERT_NE(anon, nullptr);
  ASSERT_NE(ptah, nullptr);
  EXPECT_NE(anon, ptah);
  EXPECT_EQ(hostos_evm_of(ptah), ptah);
  // These managers were created directly, not through make(), so teardown would not destroy them.
  for (auto &s : shapes) EXPECT_EQ(event_manager_destroy(s.evm), 0);
  EXPECT_EQ(event_manager_destroy(anon), 0);
  EXPECT_EQ(event_manager_destroy(ptah), 0);
  EXPECT_EQ(event_manager_destroy(ptah), -1);  // already gone
  EXPECT_EQ(hostos_evm_find("/dev/optics_driver_0"), nullptr);
}

TEST_F(Loop, InjectedCreateFailureHitsOnlyTheNamedManagerOnce) {
  // The last argument is how many times the failure strikes. With 1, the differently named manager
  // below does not use it up, the first matching create fails, and the second matching create
  // succeeds.
  hostos_evm_ctl_fail(HOSTOS_EVM_OP_CREATE, hostos_ctl_key_name("/dev/dnx_eth_ea_plat"), 0, 0, 1);
  void *other = make("/dev/optics_driver_0");
  EXPECT_NE(other, nullptr);
  // A marker value: finding 0 afterwards proves that the failing create wrote errno, rather than
  // leaving it as it was.
  errno = 1234;
  EXPECT_EQ(event_manager_create(12, "/dev/dnx_eth_ea_plat", 0, nullptr), nullptr);
  EXPECT_EQ(errno, 0);  // a failure that says nothing
  EXPECT_NE(make("/dev/dnx_eth_ea_plat"), nullptr);

  // A null name has a key of its own, which matches managers created without a name. The
  // event_create_manager and levm_create calls below meet the same injected create failure as
  // event_manager_create.
  hostos_evm_ctl_fail(HOSTOS_EVM_OP_CREATE, hostos_ctl_key_name(nullptr), ENOMEM, 0, 1);
  errno = 0;
  EXPECT_EQ(event_create_manager(0, nullptr, 0), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  hostos_evm_ctl_fail(HOSTOS_EVM_OP_CREATE, hostos_ctl_key_name("optics-fpd-levm"), EAGAIN, 0, 1);
  EXPECT_EQ(levm_create("optics-fpd-levm"), nullptr);
  EXPECT_EQ(errno, EAGAIN);
}

TEST_F(Loop, CallerLoopRetriesEintrAndEndsOnOtherFailures) {
  void *m = make("/dev/optics_driver_0");
  int ran = 0;
  ASSERT_EQ(hostos_evm_post(m, [](void *c) { ++*static_cast<int *>(c); }, &ran), 0);
  // Keyed by the manager's address, so blocking on other managers is unaffected. The loop meets
  // three EINTRs, then dispatches the counting post and the stopping post, which makes 2
  // dispatched, and the next block reports ESHUTDOWN.
  ASSERT_EQ(hostos_evm_ctl_fail(HOSTOS_EVM_OP_BLOCK, reinterpret_cast<uintptr_t>(m), EINTR, 0, 3), 0);
  // After the post, the loop would block for ever: stop it from the handler.
  ASSERT_EQ(hostos_evm_post(m, [](void *e) { hostos_evm_stop(e); }, m), 0);
  LoopResult r = run_caller_loop(m);
  EXPECT_EQ(r.eintr_retries, 3);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(r.dispatched, 2);
  EXPECT_EQ(r.final_errno, ESHUTDOWN);

  // A fresh manager is needed because the first one is stopped and would answer ESHUTDOWN whatever
  // was injected.
  void *m2 = make();
  ASSERT_EQ(hostos_evm_ctl_fail(HOSTOS_EVM_OP_BLOCK, reinterpret_cast<uintptr_t>(m2), EIO, 0, 1), 0);
  char buf[16];
  event_context_t rec = {m2, 0, buf, sizeof buf, 0, 0, 0};
  EXPECT_EQ(event_block(&rec), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(event_block(nullptr), -1);
  // The record itself is well formed, but its manager field points at another record, so the
  // handle inside it must be checked too.
  event_context_t junk = {&rec, 0, buf, sizeof buf, 0, 0, 0};
  EXPECT_EQ(event_block(&junk), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(Loop, DispatchRunsExactlyOnePendingEvent) {
  void *m = make();
  int ran = 0;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(hostos_evm_post(m, [](void *c) { ++*static_cast<int *>(c); }, &ran), 0);
  char buf[64];
  event_context_t rec = {m, 0, buf, sizeof buf, 0, 0, 0};
  // Blocking with events pending returns at once and leaves the queue as it is: the count is still
  // 3 afterwards, and each dispatch then takes one.
  ASSERT_EQ(event_block(&rec), 0);
  EXPECT_EQ(ran, 0);  // blocking does not run anything
  EXPECT_EQ(hostos_evm_ctl_pending(m), 3);
  ASSERT_EQ(kq_event_dispatch(&rec, 0), 0);
  EXPECT_EQ(ran, 1);
  ASSERT_EQ(kq_event_dispatch(&rec, 0), 0);
  ASSERT_EQ(kq_event_dispatch(&rec, 0), 0);
  EXPECT_EQ(ran, 3);
  ASSERT_EQ(kq_event_dispatch(&rec, 0), 0);  // nothing pending: returns at once
  EXPECT_EQ(ran, 3);
}

// Filled by the manager's thread without a lock. The test thread reads the vectors only after
// joining it; until then the promises are the only signal between the two.
struct Owned {
  std::thread::id manager_thread;
  std::vector<int> types;
  std::vector<std::thread::id> threads;
  std::vector<uint64_t> at;
  void *tree = nullptr;
  std::promise<void> step[3];  // one per leaf seen
};

// Takes every expired leaf, since one wake-up may stand for several. Freeing a leaf removes it
// from the tree, which is what lets the loop end.
int owned_handler(void *evm, void *ctx, int, int) {
  auto *o = static_cast<Owned *>(ctx);
  while (void *leaf = mgd_timer_tree_first_expired(o->tree)) {
    o->types.push_back(mgd_timer_leaf_get_type(leaf));
    o->threads.push_back(std::this_thread::get_id());
    o->at.push_back(hostos_clock_mono_ns());
    mgd_timer_leaf_free(leaf);
    // Signals after the entries are stored, so the waiting thread moves the clock only once this
    // leaf's time is on record. The first leaf makes the size 1 and sets step[0]; the bound keeps
    // the index inside the three promises.
    if (o->types.size() <= 3) o->step[o->types.size() - 1].set_value();
    // Stopping from inside the handler is what ends run_caller_loop on this thread.
    if (o->types.size() == 3) hostos_evm_stop(evm);
  }
  return 0;
}

// The 15 s / 40 s / 1,200 s operation timers on a manager that runs its own loop, while this thread moves the
// clock; the loop also meets injected EINTRs.
TEST_F(Loop, OwnThreadManagerFiresTimersWhileTheTestMovesTheClock) {
  auto real0 = std::chrono::steady_clock::now();
  void *m = make("/dev/optics_driver_0");
  Owned o;
  void *ev = nullptr;
  // The attach fills ev, and the tree is built on it, so an expiring leaf wakes owned_handler on
  // the manager's thread.
  ASSERT_GT(event_async_attach_event(m, 0x80, owned_handler, &o, &ev), 0);
  o.tree = mgd_timer_tree_new(ev, 0);
  uint64_t t0 = hostos_clock_mono_ns();
  // Started out of order, 1200 s first, so the firing order 1, 2, 3 has to come from the deadlines
  // and not from the order of the starts.
  const std::pair<int, uint64_t> legs[] = {{3, 1200}, {1, 15}, {2, 40}};
  for (auto [type, s] : legs)
    ASSERT_EQ(mgd_timer_leaf_start(mgd_timer_leaf_new(o.tree, 0, type, nullptr), mgd_timer_interval_t{s, 0}), 0);
  // Set before the owner thread starts, so its first two blocks are the ones that fail.
  ASSERT_EQ(hostos_evm_ctl_fail(HOSTOS_EVM_OP_BLOCK, reinterpret_cast<uintptr_t>(m), EINTR, 0, 2), 0);

  std::promise<std::thread::id> started;
  auto started_f = started.get_future();
  std::promise<LoopResult> result;
  auto result_f = result.get_future();
  std::thread owner([&] {
    started.set_value(std::this_thread::get_id());
    result.set_value(run_caller_loop(m));
  });
  // Taking the futures after the thread has started is fine, because no leaf can expire until this
  // thread moves the clock.
  std::future<void> steps[3] = {o.step[0].get_future(), o.step[1].get_future(), o.step[2].get_future()};
  ASSERT_TRUE(arrives(started_f));
  std::thread::id owner_id = started_f.get();
  // Steps between deadlines, not the deadlines themselves: 15 s, then 25 s more to reach 40 s,
  // then 1160 s more to reach 1200 s.
  const uint64_t moves_ms[] = {15000, 25000, 1160000};
  for (int i = 0; i < 3; ++i) {
    // Stops 1 ms short of the deadline before the final step. A leaf that fired early would record
    // 14.999 s instead of 15 s and fail the comparison of times below.
    hostos_clock_advance_ms(moves_ms[i] - 1);
    hostos_clock_advance_ms(1);
    ASSERT_TRUE(arrives(steps[i])) << "leaf " << i;
  }
  ASSERT_TRUE(arrives(result_f));
  owner.join();
  LoopResult r = result_f.get();

  EXPECT_EQ(r.eintr_retries, 2);
  EXPECT_EQ(r.final_errno, ESHUTDOWN);
  EXPECT_EQ(o.types, std::vector<int>({1, 2, 3}));
  for (auto id : o.threads) EXPECT_EQ(id, owner_id);
  EXPECT_NE(owner_id, std::this_thread::get_id());
  // Each leaf fired at its own virtual time (the clock waits for it before moving on).
  EXPECT_EQ(o.at, std::vector<uint64_t>({t0 + 15 * evmtest::kSec, t0 + 40 * evmtest::kSec, t0 + 1200 * evmtest::kSec}));
  // Twenty virtual minutes must pass in under a real second, which shows that no wait slept for
  // its true length.
  EXPECT_LT(std::chrono::steady_clock::now() - real0, std::chrono::seconds(1));
}

// Several managers on several threads at once; each callback lands on its own manager's thread.
TEST_F(Loop, SeveralManagersOnSeveralThreads) {
  constexpr int kMgrs = 3, kPosts = 200;
  struct Mgr {
    void *evm;
    std::thread::id thread;
    std::atomic<int> ran{0};
    std::atomic<int> wrong{0};
  } mgrs[kMgrs];
  for (auto &g : mgrs) g.evm = make();
  std::vector<std::thread> threads;
  std::vector<std::promise<void>> ready(kMgrs);
  for (int i = 0; i < kMgrs; ++i)
    threads.emplace_back([&, i] {
      mgrs[i].thread = std::this_thread::get_id();
      ready[i].set_value();
      levm_block(event_manager_levm_get(mgrs[i].evm));
    });
  // Each thread has stored its id before it signals, so no callback can compare against an id that
  // is not yet set.
  for (auto &p : ready) p.get_future().wait();
  auto cb = [](void *c) {
    auto *g = static_cast<Mgr *>(c);
    if (std::this_thread::get_id() != g->thread) g->wrong++;
    // Two posters send 100 events each to every manager, 200 in all, so the stop comes from the
    // last event and none is left behind. The thread check is counted first, so the last event is
    // covered as well.
    if (++g->ran == kPosts) hostos_evm_stop(g->evm);
  };
  std::vector<std::thread> posters;
  for (int p = 0; p < 2; ++p)
    posters.emplace_back([&] {
      for (int i = 0; i < kPosts / 2; ++i)
        for (auto &g : mgrs) ASSERT_EQ(hostos_evm_post(g.evm, cb, &g), 0);
    });
  for (auto &t : posters) t.join();
  for (auto &t : threads) t.join();
  for (auto &g : mgrs) {
    EXPECT_EQ(g.ran.load(), kPosts);
    EXPECT_EQ(g.wrong.load(), 0);
  }
}

// A levm made on its own has a manager behind it, found under the levm's name, and destroying the
// levm ends both. That differs from a levm obtained from an existing manager, whose end leaves the
// manager alive.
TEST_F(Loop, LevmCreatedAloneBlocksUntilStoppedAndIsFreedWithItsFace) {
  void *levm = levm_create("optics-fpd-levm");
  ASSERT_NE(levm, nullptr);
  void *m = hostos_evm_of(levm);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(hostos_evm_find("optics-fpd-levm"), m);
  std::promise<int> rc;
  auto rc_f = rc.get_future();
  std::thread client([&] { rc.set_value(levm_block(levm)); });
  // The levm handle is accepted for posting and stopping as well. It does not matter whether the
  // client is blocking yet: a post that comes first stays queued until it is.
  ASSERT_EQ(hostos_evm_post(levm, [](void *l) { hostos_evm_stop(l); }, levm), 0);
  ASSERT_TRUE(arrives(rc_f));
  client.join();
  EXPECT_EQ(rc_f.get(), 0);
  EXPECT_EQ(levm_destroy(levm), 0);
  EXPECT_EQ(hostos_evm_of(levm), nullptr);
  EXPECT_EQ(hostos_evm_find("optics-fpd-levm"), nullptr);
  // A destroyed levm is refused at once instead of blocking for ever.
  EXPECT_EQ(levm_block(levm), -1);
}

TEST_F(Loop, LevmFaceOfAManagerEndsBeforeTheManager) {
  void *m = make();
  void *levm = event_manager_levm_get(m);
  ASSERT_NE(levm, nullptr);
  EXPECT_EQ(levm_destroy(m), -1);  // the evm face is not a levm
  ASSERT_EQ(levm_destroy(levm), 0);
  EXPECT_EQ(hostos_evm_of(levm), nullptr);
  EXPECT_EQ(hostos_evm_of(m), m);  // the manager lives on
  // Once its levm has been destroyed, a manager does not hand out a new one.
  EXPECT_EQ(event_manager_levm_get(m), nullptr);
  int junk;
  EXPECT_EQ(event_manager_levm_get(&junk), nullptr);
}

TEST_F(Loop, HandlerMayDestroyItsOwnManager) {
  void *m = make();
  // The handler destroys the manager, so the fixture must not destroy it again in teardown.
  forget(m);
  int after = 0;
  ASSERT_EQ(hostos_evm_post(m, [](void *e) { event_manager_destroy(e); }, m), 0);
  ASSERT_EQ(hostos_evm_post(m, [](void *c) { ++*static_cast<int *>(c); }, &after), 0);
  // The dispatch still reports its one event, although the manager was gone by the time the
  // handler returned.
  EXPECT_EQ(hostos_evm_run_one(m, 0), 1);
  EXPECT_EQ(hostos_evm_run_one(m, 0), -1);  // gone, and its queued event with it
  EXPECT_EQ(after, 0);
}

TEST_F(Loop, DestroyWakesAThreadBlockedOnTheManager) {
  void *m = make();
  forget(m);
  // Carries the result together with errno, since errno belongs to the blocking thread and cannot
  // be read from the test thread.
  std::promise<std::pair<int, int>> res;
  auto res_f = res.get_future();
  std::promise<void> blocking;
  std::thread t([&] {
    char buf[16];
    event_context_t rec = {m, 0, buf, sizeof buf, 0, 0, 0};
    // Posting to itself first proves the thread owns the manager before the test destroys it.
    hostos_evm_post(m, [](void *p) { static_cast<std::promise<void> *>(p)->set_value(); }, &blocking);
    event_block(&rec);
    kq_event_dispatch(&rec, 0);
    // The first block and dispatch consumed the thread's own post, so nothing is pending and only
    // the destroy can bring this call back.
    int rc = event_block(&rec);
    res.set_value({rc, errno});
  });
  auto blocking_f = blocking.get_future();
  ASSERT_TRUE(arrives(blocking_f));
  ASSERT_EQ(event_manager_destroy(m), 0);
  ASSERT_TRUE(arrives(res_f));
  t.join();
  auto [rc, err] = res_f.get();
  EXPECT_EQ(rc, -1);
  // Either value is right: the destroy may arrive while the thread is waiting, or just before it
  // enters event_block with a handle that no longer exists.
  EXPECT_TRUE(err == ESHUTDOWN || err == EINVAL);
}

// A card-style dispatcher (block, dispatch, end on ESHUTDOWN, block again on anything else) busy in a slow handler
// when its owner shuts the manager down: stopping and waiting lets it learn of the stop while the manager still
// exists, so it ends instead of calling on into a destroyed one.
TEST_F(Loop, StopAndWaitReturnsOnceTheDispatcherHasLetGo) {
  void *m = make();
  forget(m);
  std::atomic<bool> in_handler{false}, handler_done{false};
  std::atomic<int> last_errno{0};
  std::thread t([&] {
    char buf[16];
    event_context_t rec = {m, 0, buf, sizeof buf, 0, 0, 0};
    // Bounded, so the thread still ends if ESHUTDOWN never comes and each block keeps failing with
    // something else.
    for (int i = 0; i < 1000; ++i) {
      if (event_block(&rec) != 0) {
        last_errno = errno;
        if (errno == ESHUTDOWN) return;
        continue;
      }
      kq_event_dispatch(&rec, 0);
    }
  });
  struct Flags {
    std::atomic<bool> *in, *done;
  } flags{&in_handler, &handler_done};
  ASSERT_EQ(hostos_evm_post(
                m,
                [](void *c) {
                  auto *f = static_cast<Flags *>(c);
                  *f->in = true;
                  // Long enough for the test thread to ask for the stop while this handler is
                  // still running.
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  *f->done = true;
                },
                &flags),
            0);
  while (!in_handler) std::this_thread::yield();
  // Returns 0 only after the dispatcher has left the handler and been told of the stop, hence
  // handler_done is already true. The destroy below can then no longer overtake a thread that is
  // about to block again.
  EXPECT_EQ(hostos_evm_ctl_stop_and_wait(m, 30000), 0);
  EXPECT_TRUE(handler_done);
  ASSERT_EQ(event_manager_destroy(m), 0);
  t.join();
  EXPECT_EQ(last_errno, ESHUTDOWN);

  // With no dispatcher the wait times out after 20 ms, but the stop itself holds: run_one then
  // answers -1. That refusal counts as telling the dispatcher, so the second wait succeeds. The
  // results are returned directly, not through errno.
  void *idle = make();
  EXPECT_EQ(hostos_evm_ctl_stop_and_wait(idle, 20), ETIMEDOUT) << "nobody dispatches it";
  EXPECT_EQ(hostos_evm_run_one(idle, 0), -1);
  EXPECT_EQ(hostos_evm_ctl_stop_and_wait(idle, 20), 0) << "told now";
  EXPECT_EQ(hostos_evm_ctl_stop_and_wait(&flags, 20), EINVAL);
}

struct FileSeen {
  void *evm = nullptr;
  std::vector<uint32_t> masks;
  std::vector<void *> cookies;
  // Starts at a value that is neither 0 nor -1, so a handler that never tried to attach again can
  // be told from one that tried and failed.
  int reattach = -2;
};

void on_socket(const event_file_event_t *ev) {
  auto *s = static_cast<FileSeen *>(ev->cookie);
  s->masks.push_back(ev->mask);
  s->cookies.push_back(ev->cookie);
  if (ev->mask & EVENT_FILE_READ) {
    char buf[64];
    ssize_t n = read(ev->fd, buf, sizeof buf);
    (void)n;
  }
  // An exception ends the attachment, so the handler has to ask for the descriptor again if it
  // wants more events.
  if (ev->mask & EVENT_FILE_EXCEPT) s->reattach = event_file_attach(ev->evm, ev->fd, 9, on_socket, s);
}

TEST_F(Loop, FileEventsCarryTheMaskAndExceptionsDetach) {
  void *m = make("/dev/dnx_l2fib_mac_event");
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  FileSeen seen;
  ASSERT_EQ(event_file_attach(m, sv[0], EVENT_FILE_READ | EVENT_FILE_EXCEPT, on_socket, &seen), 0);
  ASSERT_EQ(write(sv[1], "abc", 3), 3);
  EXPECT_EQ(hostos_evm_run_until_idle(m), 1);
  ASSERT_EQ(seen.masks.size(), 1u);
  EXPECT_EQ(seen.masks[0], EVENT_FILE_READ);
  EXPECT_EQ(seen.cookies[0], &seen);

  close(sv[1]);  // the peer goes away: an exception, after which the handler attaches again
  // A single dispatch, not run_until_idle: the handler attaches the socket again while its peer is
  // still gone, so it would be ready again straight away. The detach below comes before the idle
  // check for the same reason.
  EXPECT_EQ(hostos_evm_run_one(m, 0), 1);
  ASSERT_EQ(seen.masks.size(), 2u);
  EXPECT_TRUE(seen.masks[1] & EVENT_FILE_EXCEPT);
  EXPECT_EQ(seen.reattach, 0);
  ASSERT_EQ(event_file_detach(m, sv[0]), 0);
  EXPECT_EQ(hostos_evm_run_until_idle(m), 0);
  close(sv[0]);

  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_EQ(event_file_attach(m, p[0], 0, on_socket, &seen), -1);      // no event asked for
  EXPECT_EQ(event_file_attach(m, p[0], 0x100, on_socket, &seen), -1);  // unknown bit
  EXPECT_EQ(event_file_attach(m, p[0], 9, nullptr, &seen), -1);
  EXPECT_EQ(event_file_attach(m, -1, 9, on_socket, &seen), -1);
  std::string path = root() + "/plain";
  int f = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(f, 0);
  EXPECT_EQ(event_file_attach(m, f, 9, on_socket, &seen), -1);  // regular files cannot be waited on
  close(f);
  close(p[0]);
  close(p[1]);
}

TEST_F(Loop, RealClockTimerDueNowFires) {
  // Leaves virtual time, so the leaf is judged against the real clock. An interval of zero is due
  // at once, which is why the unlimited wait below comes back.
  hostos_clock_set_virtual(0);
  void *m = make();
  int calls = 0;
  int id = event_timer_attach(m, 0, [](void *, void *c) { ++*static_cast<int *>(c); }, &calls);
  void *leaf = event_timer_leaf_new(m, id, nullptr);
  ASSERT_EQ(mgd_timer_leaf_start(leaf, mgd_timer_interval_t{0, 0}), 0);
  EXPECT_EQ(hostos_evm_run_one(m, -1), 1);
  EXPECT_EQ(calls, 1);
  mgd_timer_leaf_free(leaf);
}

}  // namespace
