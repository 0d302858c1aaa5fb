// Managed timer trees, event timers and the POSIX-timer bridge on the virtual clock.
#include <errno.h>

#include <chrono>
#include <thread>
#include <tuple>
#include <vector>

#include "evm_fixture.h"
#include "hostos/clock/clock.h"

namespace {

using evmtest::kSec;

// Defaulted equality compares all four members, so one EXPECT_EQ against a hand-built vector
// checks order, context, clock reading and thread together.
struct Fired {
  int type;
  void *context;
  uint64_t at_ns;  // clock reading when the handler saw the leaf
  std::thread::id thread;
  bool operator==(const Fired &o) const = default;
};

// The callers' expiry handler: take expired leaves until none is left, stop and free each.
struct TreeState {
  // Has to be set before the first pulse is run, because drain_tree takes the tree from here and
  // ignores its own first argument.
  void *tree = nullptr;
  int pulses = 0;
  // Counts pulses that came while the tree had nothing expired: 0 after real expiries, 1 after a
  // pulse injected without one.
  int saw_not_expired = 0;
  // When false the handler only stops the leaves, so the test keeps valid handles it can start
  // again and must free itself.
  bool free_leaves = true;
  std::vector<Fired> fired;
};

// Runs once per pulse, not once per leaf, so it has to loop: two leaves that expired in one clock
// jump arrive with a single call.
int drain_tree(void *, void *ctx, int, int) {
  auto *s = static_cast<TreeState *>(ctx);
  s->pulses++;
  // Asked before the loop, since the loop empties the expired list and the answer would then be no
  // every time.
  if (!mgd_timer_tree_expired(s->tree)) s->saw_not_expired++;
  while (void *leaf = mgd_timer_tree_first_expired(s->tree)) {
    // Type and context are read before the free below; a freed leaf reports type -1.
    s->fired.push_back(Fired{mgd_timer_leaf_get_type(leaf), mgd_timer_leaf_get_context(leaf), hostos_clock_mono_ns(),
                             std::this_thread::get_id()});
    // Stopping takes the leaf off the expired list. Without it mgd_timer_tree_first_expired would
    // return the same leaf again and, with free_leaves false, the loop would not end.
    mgd_timer_leaf_stop(leaf);
    if (s->free_leaves) mgd_timer_leaf_free(leaf);
  }
  return 0;
}

// The second argument is nanoseconds added to the seconds: secs(2, 500000000) is 2.5 s.
mgd_timer_interval_t secs(uint64_t s, uint64_t ns = 0) { return mgd_timer_interval_t{s, ns}; }

class Timers : public evmtest::EvmTest {
 protected:
  // A tree on an async event of manager m (event type 0x80, the tree made on the returned event).
  void *tree_on_event(void *m, TreeState *s) {
    void *ev = nullptr;
    // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and this
    // helper returns a pointer.
    EXPECT_GT(event_async_attach_event(m, 0x80, drain_tree, s, &ev), 0);
    // The tree needs the event that the attach returns, so s->tree can only be filled after the
    // handler is attached. No pulse is run in between. The handler holds s by address, so s must
    // outlive every run of the manager.
    s->tree = mgd_timer_tree_new(ev, 0);
    EXPECT_NE(s->tree, nullptr);
    return s->tree;
  }
};

TEST_F(Timers, TreeLeavesFireInVirtualTimeOrderOnTheOwningThread) {
  // Real time, read only to show at the end that 1200 virtual seconds pass without any real
  // waiting.
  auto real0 = std::chrono::steady_clock::now();
  void *m = make("/dev/optics_driver_0");
  TreeState s;
  void *tree = tree_on_event(m, &s);
  // The clock stands still until it is advanced, so all three leaves count from exactly this
  // reading.
  uint64_t t0 = hostos_clock_mono_ns();
  // Only the addresses serve, as distinct contexts; the values are never read.
  int c1200, c15, c40;
  // Armed out of order on purpose.
  ASSERT_EQ(mgd_timer_leaf_start(mgd_timer_leaf_new(tree, 0, 3, &c1200), secs(1200)), 0);
  // The leaf handles are not kept, because drain_tree frees each one.
  ASSERT_EQ(mgd_timer_leaf_start(mgd_timer_leaf_new(tree, 0, 1, &c15), secs(15)), 0);
  ASSERT_EQ(mgd_timer_leaf_start(mgd_timer_leaf_new(tree, 0, 2, &c40), secs(40)), 0);

  // Stops one nanosecond short of the first deadline; the next nanosecond makes the leaf due, so a
  // leaf expires at its deadline and not after it.
  hostos_clock_advance_ns(15 * kSec - 1);
  EXPECT_EQ(hostos_evm_run_until_idle(m), 0);
  hostos_clock_advance_ns(1);
  EXPECT_EQ(hostos_evm_run_until_idle(m), 1);
  ASSERT_EQ(s.fired.size(), 1u);
  // One jump past both remaining leaves: one pulse, leaves handed over earliest first.
  hostos_clock_advance_ms(1185 * 1000);
  // 15 s + 1185 s = 1200 s, exactly the last deadline. The result is 1 although two leaves
  // expired, because it counts handler runs and not leaves.
  EXPECT_EQ(hostos_evm_run_until_idle(m), 1);

  auto me = std::this_thread::get_id();
  // Leaf 2 was due at 40 s but is recorded at 1200 s: at_ns is the clock when the handler ran, and
  // the clock had already made the whole jump.
  std::vector<Fired> want = {{1, &c15, t0 + 15 * kSec, me}, {2, &c40, t0 + 1200 * kSec, me},
                             {3, &c1200, t0 + 1200 * kSec, me}};
  EXPECT_EQ(s.fired, want);
  EXPECT_EQ(s.pulses, 2);
  EXPECT_EQ(s.saw_not_expired, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - real0, std::chrono::seconds(1));
}

TEST_F(Timers, StopRestartAndFree) {
  void *m = make();
  TreeState s;
  // Leaves a and b are used again after they fire, so the handler must not free them.
  s.free_leaves = false;
  void *tree = tree_on_event(m, &s);
  int ca, cb, cc;
  void *a = mgd_timer_leaf_new(tree, 0, 1, &ca);
  void *b = mgd_timer_leaf_new(tree, 0, 2, &cb);
  void *c = mgd_timer_leaf_new(tree, 0, 3, &cc);
  EXPECT_EQ(mgd_timer_leaf_running(a), 0);
  ASSERT_EQ(mgd_timer_leaf_start(a, secs(15)), 0);
  ASSERT_EQ(mgd_timer_leaf_start(b, secs(15)), 0);
  ASSERT_EQ(mgd_timer_leaf_start(c, secs(15)), 0);
  EXPECT_EQ(mgd_timer_leaf_running(a), 1);

  hostos_clock_advance_ms(10000);
  ASSERT_EQ(mgd_timer_leaf_stop(a), 0);         // stopped: never fires
  ASSERT_EQ(mgd_timer_leaf_start(b, secs(15)), 0);  // restarted: counts again from now (due at 25 s)
  ASSERT_EQ(mgd_timer_leaf_free(c), 0);         // freed while armed: never fires, handle is dead
  EXPECT_EQ(mgd_timer_leaf_running(a), 0);
  EXPECT_EQ(mgd_timer_leaf_get_type(c), -1);
  // A freed handle is recognised and refused with EINVAL, and later clock moves do not bring the
  // leaf back.
  EXPECT_EQ(mgd_timer_leaf_start(c, secs(1)), -1);
  EXPECT_EQ(errno, EINVAL);

  // The first deadline of all three, 15 s, has now passed. Silence here shows that stop, restart
  // and free each cancelled it.
  hostos_clock_advance_ms(10000);  // 20 s
  EXPECT_EQ(hostos_evm_run_until_idle(m), 0);
  EXPECT_TRUE(s.fired.empty());
  hostos_clock_advance_ms(5000);  // 25 s
  EXPECT_EQ(hostos_evm_run_until_idle(m), 1);
  ASSERT_EQ(s.fired.size(), 1u);
  // Only b is left: it was restarted at 10 s for another 15 s.
  EXPECT_EQ(s.fired[0].type, 2);

  // A stopped leaf can be started again, and keeps its context (which can be replaced).
  int other;
  // The context is replaced while the leaf is stopped; the handler then sees the new one when the
  // leaf fires at 26 s.
  ASSERT_EQ(mgd_timer_leaf_set_context(a, &other), 0);
  ASSERT_EQ(mgd_timer_leaf_start(a, secs(1)), 0);
  hostos_clock_advance_ms(1000);
  EXPECT_EQ(hostos_evm_run_until_idle(m), 1);
  ASSERT_EQ(s.fired.size(), 2u);
  EXPECT_EQ(s.fired[1].context, &other);
  // With free_leaves off these two are still the test's own; c was freed earlier.
  EXPECT_EQ(mgd_timer_leaf_free(a), 0);
  EXPECT_EQ(mgd_timer_leaf_free(b), 0);
}

TEST_F(Timers, ExpiredLeafStaysRunningUntilTheHandlerStopsIt) {
  void *m = make();
  void *ev = nullptr;
  // A handler that only counts: the leaf stays expired.
  int calls = 0;
  // The comma expression bumps the counter and yields 0 as the handler's result. The tree is not
  // touched, so nothing takes the leaf off the expired list.
  ASSERT_GT(event_async_attach_event(
                m, 0x80, [](void *, void *c, int, int) { return ++*static_cast<int *>(c), 0; }, &calls, &ev),
            0);
  void *tree = mgd_timer_tree_new(ev, 0);
  void *leaf = mgd_timer_leaf_new(tree, 0, 5, nullptr);
  ASSERT_EQ(mgd_timer_leaf_start(leaf, secs(40)), 0);
  hostos_clock_advance_ms(40000);
  EXPECT_EQ(hostos_evm_run_until_idle(m), 1);
  EXPECT_EQ(calls, 1);
  // Running means started and not yet stopped, so it stays 1 after the deadline has passed.
  EXPECT_EQ(mgd_timer_leaf_running(leaf), 1);
  EXPECT_EQ(mgd_timer_tree_expired(tree), 1);
  EXPECT_EQ(mgd_timer_tree_first_expired(tree), leaf);
  hostos_clock_advance_ms(40000);
  EXPECT_EQ(hostos_evm_run_until_idle(m), 0);  // one pulse per expiry, not per clock move
  // Restarting takes it off the expired list.
  ASSERT_EQ(mgd_timer_leaf_update(leaf, secs(0, 100000000)), 0);
  // Empty at once, before the clock moves: the update re-armed the leaf for 100 ms (100000000 ns)
  // from now.
  EXPECT_EQ(mgd_timer_tree_first_expired(tree), nullptr);
  hostos_clock_advance_ms(100);
  // The update makes it a new expiry, and that brings a new pulse, so calls goes from 1 to 2.
  EXPECT_EQ(hostos_evm_run_until_idle(m), 1);
  EXPECT_EQ(calls, 2);
  // Freeing an armed leaf needs no stop first, and the tree has nothing expired afterwards.
  mgd_timer_leaf_free(leaf);
  EXPECT_EQ(mgd_timer_tree_expired(tree), 0);
}

// The statistics-thread shape: a leaf re-armed from its own handler, 30 s first and 100 ms after.
TEST_F(Timers, HandlerRearmsItsLeafWithUpdate) {
  void *m = make("/dev/dnx_qosea_pfcwd");
  // The handler is attached before the tree exists, so it finds the tree through this record,
  // which is filled in below.
  struct Tick {
    void *tree = nullptr;
    std::vector<uint64_t> at;
  } tick;
  int code = event_async_attach(
      m, 128,
      [](void *, void *c, int, int) {
        auto *t = static_cast<Tick *>(c);
        void *leaf = mgd_timer_tree_first_expired(t->tree);
        // A pulse may come with nothing expired or with a leaf of another type; both are left
        // alone instead of being re-armed.
        if (!leaf || mgd_timer_leaf_get_type(leaf) != 1) return 0;
        t->at.push_back(hostos_clock_mono_ns());
        // One call both takes the leaf off the expired list and arms it again, counted from the
        // clock at this moment. No loop is needed, since the tree has a single leaf.
        mgd_timer_leaf_update(leaf, mgd_timer_interval_t{0, 100000000});
        return 0;
      },
      &tick);
  ASSERT_GT(code, 0);
  struct sigevent sev;
  // The other way to give a tree its trigger: the attach code is packed into a sigevent, where
  // tree_on_event passes the event itself.
  ASSERT_EQ(event_init_sigevent(code, &sev), 0);
  tick.tree = mgd_timer_tree_new(&sev, 0);
  ASSERT_NE(tick.tree, nullptr);
  void *leaf = mgd_timer_leaf_new(tick.tree, 0, 1, nullptr);
  uint64_t t0 = hostos_clock_mono_ns();
  ASSERT_EQ(mgd_timer_leaf_start(leaf, secs(30)), 0);
  hostos_clock_advance_ms(30000);
  EXPECT_EQ(hostos_evm_run_until_idle(m), 1);
  // The clock has to move in single 100 ms steps. One 500 ms jump would give one tick only, as the
  // leaf is re-armed when its handler runs.
  for (int i = 0; i < 5; ++i) {
    hostos_clock_advance_ms(100);
    EXPECT_EQ(hostos_evm_run_until_idle(m), 1);
  }
  std::vector<uint64_t> want;
  // Six ticks: i = 0 is t0 + 30 s, the first long wait, and i = 5 is t0 + 30.5 s.
  for (int i = 0; i < 6; ++i) want.push_back(t0 + 30 * kSec + (uint64_t)i * 100000000ull);
  EXPECT_EQ(tick.at, want);
  mgd_timer_leaf_free(leaf);
}

TEST_F(Timers, InjectedPulseWithoutExpiryAndLeafOfWrongType) {
  void *m = make("/dev/dnx_qosea_stats");
  TreeState s;
  void *tree = tree_on_event(m, &s);
  // Pulses the tree with no leaf in it, so the handler runs, finds nothing expired and must return
  // without taking a leaf.
  ASSERT_EQ(hostos_evm_ctl_pulse_tree(tree), 0);
  EXPECT_EQ(hostos_evm_run_until_idle(m), 1);
  EXPECT_EQ(s.pulses, 1);
  EXPECT_EQ(s.saw_not_expired, 1);
  EXPECT_TRUE(s.fired.empty());

  int ctx;
  // The injected leaf counts as expired from the start: it reaches the handler with no start call
  // and no clock move, carrying the type and context given here.
  void *odd = hostos_evm_ctl_inject_leaf(tree, 7, &ctx);
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(hostos_evm_run_until_idle(m), 1);
  ASSERT_EQ(s.fired.size(), 1u);
  EXPECT_EQ(s.fired[0].type, 7);
  EXPECT_EQ(s.fired[0].context, &ctx);
  EXPECT_EQ(mgd_timer_leaf_get_type(odd), -1);  // the handler freed it
}

TEST_F(Timers, ArmedLeavesCanBeInspected) {
  void *m = make();
  TreeState s;
  void *tree = tree_on_event(m, &s);
  uint64_t t0 = hostos_clock_mono_ns();
  int c1, c2;
  // Created and started first but due last, so that the listing below shows order by deadline and
  // not by creation or start.
  void *page20 = mgd_timer_leaf_new(tree, 0, 2, &c2);
  void *cool = mgd_timer_leaf_new(tree, 0, 1, &c1);
  ASSERT_EQ(mgd_timer_leaf_start(page20, secs(900, 1000)), 0);
  ASSERT_EQ(mgd_timer_leaf_start(cool, secs(2, 500000000)), 0);
  void *idle = mgd_timer_leaf_new(tree, 0, 9, nullptr);

  hostos_evm_leaf_info_t info[4];
  ASSERT_EQ(hostos_evm_ctl_leaves(m, info, 4), 2);  // the idle leaf is not listed
  EXPECT_EQ(info[0].leaf, cool);
  EXPECT_EQ(info[0].type, 1);
  EXPECT_EQ(info[0].context, &c1);
  // secs(2, 500000000) started at t0 is due at t0 + 2.5 s; the listing gives the absolute
  // deadline, not the time left.
  EXPECT_EQ(info[0].due_ns, t0 + 2 * kSec + 500000000ull);
  EXPECT_EQ(info[0].expired, 0);
  EXPECT_EQ(info[1].leaf, page20);
  EXPECT_EQ(info[1].due_ns, t0 + 900 * kSec + 1000);
  // Room for one entry only, yet the result is 2: it is the number of armed leaves, not of entries
  // written, so a caller can tell that its array was too small.
  EXPECT_EQ(hostos_evm_ctl_leaves(m, info, 1), 2);  // the count says more are there

  // Leaves are listed per manager, so a second manager shows none of the first one's.
  void *other = make();
  EXPECT_EQ(hostos_evm_ctl_leaves(other, info, 4), 0);
  mgd_timer_leaf_free(idle);
  mgd_timer_leaf_free(cool);
  mgd_timer_leaf_free(page20);
}

// The QSFP library shape: a tree made with no trigger, attached to a lightweight manager later.
TEST_F(Timers, TreeAttachedToLevmCallsItsHandler) {
  void *m = make();
  void *levm = event_manager_levm_get(m);
  ASSERT_NE(levm, nullptr);
  // Without a trigger the tree still accepts leaves and lets them expire; there is just no event
  // to pulse.
  void *tree = mgd_timer_tree_new(nullptr, 0);
  ASSERT_NE(tree, nullptr);
  void *leaf = mgd_timer_leaf_new(tree, 0, 1, nullptr);
  ASSERT_EQ(mgd_timer_leaf_start(leaf, secs(5)), 0);
  hostos_clock_advance_ms(5000);  // expires with nobody to tell
  EXPECT_EQ(hostos_evm_run_until_idle(m), 0);

  struct Seen {
    void *tree = nullptr;
    int calls = 0;
  } seen;
  // This handler gets the tree itself as first argument, where an async handler gets its context
  // second and two integers after it. It stops each leaf so that the loop ends, but frees none,
  // since the test still holds the handle.
  auto handler = [](void *t, void *c) {
    auto *s = static_cast<Seen *>(c);
    s->tree = t;
    s->calls++;
    while (void *l = mgd_timer_tree_first_expired(t)) mgd_timer_leaf_stop(l);
  };
  ASSERT_EQ(levm_attach_tree_timer(levm, tree, handler, &seen, 0, 0, nullptr), 0);
  EXPECT_EQ(hostos_evm_run_until_idle(m), 1);  // the leaf that expired before the attach
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.tree, tree);
  // A tree takes one attachment; the second is refused even with the same manager and handler.
  EXPECT_LT(levm_attach_tree_timer(levm, tree, handler, &seen, 0, 0, nullptr), 0);
  EXPECT_EQ(errno, EBUSY);
  int junk;
  // A fresh tree is used so that the refusal comes from the bad manager pointer and not from an
  // earlier attachment.
  EXPECT_LT(levm_attach_tree_timer(&junk, mgd_timer_tree_new(nullptr, 0), handler, nullptr, 0, 0, nullptr), 0);
  mgd_timer_leaf_free(leaf);
}

TEST_F(Timers, TreeTriggersAreChecked) {
  struct sigevent sev = {};
  EXPECT_EQ(mgd_timer_tree_new(&sev, 0), nullptr);  // not one of ours
  EXPECT_EQ(event_init_sigevent(999999, &sev), -1);
  void *m = make();
  int code = event_async_attach(m, 128, nullptr, nullptr);
  ASSERT_GT(code, 0);
  ASSERT_EQ(event_init_sigevent(code, &sev), 0);
  // Detached after the sigevent was filled: the structure still looks right, so the refusal below
  // shows that the code is looked up when the tree is made.
  ASSERT_EQ(event_async_detach(m, code), 0);
  EXPECT_EQ(mgd_timer_tree_new(&sev, 0), nullptr);  // its code is gone
  int junk;
  // A pointer that is no tree or leaf is refused with the failure value of each call: null where a
  // pointer is returned, -1 from stop.
  EXPECT_EQ(mgd_timer_leaf_new(&junk, 0, 1, nullptr), nullptr);
  EXPECT_EQ(mgd_timer_tree_first_expired(&junk), nullptr);
  EXPECT_EQ(mgd_timer_leaf_get_context(&junk), nullptr);
  EXPECT_EQ(mgd_timer_leaf_stop(&junk), -1);
}

// A tree's creation fails as injected for the manager its trigger pulses (with the errno given), and only for it;
// a manager keeps the creation flags it was made with.
TEST_F(Timers, TreeCreationFailsAsInjectedForItsManagerAndFlagsAreKept) {
  // Two different creating calls are used, so that the flags are shown to be kept through both.
  void *a = event_manager_create(0, "evm_flags_a", 0x38000004, nullptr);
  void *b = event_create_manager(0, "evm_flags_b", 0x10);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  uint32_t flags = 0;
  ASSERT_EQ(hostos_evm_ctl_create_flags(a, &flags), 0);
  EXPECT_EQ(flags, 0x38000004u);
  ASSERT_EQ(hostos_evm_ctl_create_flags(b, &flags), 0);
  EXPECT_EQ(flags, 0x10u);
  int junk = 0;
  // This control call returns the error number itself, not -1 with errno set.
  EXPECT_EQ(hostos_evm_ctl_create_flags(&junk, &flags), EINVAL);
  TreeState sa, sb;
  void *ev_a = nullptr, *ev_b = nullptr;
  ASSERT_GT(event_async_attach_event(a, 0x80, drain_tree, &sa, &ev_a), 0);
  ASSERT_GT(event_async_attach_event(b, 0x80, drain_tree, &sb, &ev_b), 0);
  // The failure is keyed by the manager's address, so it waits for a tree whose trigger belongs to
  // a.
  ASSERT_EQ(hostos_evm_ctl_fail(HOSTOS_EVM_OP_TIMER_TREE, reinterpret_cast<uintptr_t>(a), ENOMEM, 0, 1), 0);
  // Made first on purpose: it must succeed and must also leave the failure for a unused.
  EXPECT_NE(mgd_timer_tree_new(ev_b, 0), nullptr) << "another manager's tree";
  // Cleared so that ENOMEM below can only come from the failing call.
  errno = 0;
  EXPECT_EQ(mgd_timer_tree_new(ev_a, 0), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_NE(mgd_timer_tree_new(ev_a, 0), nullptr) << "one failure only";
  // One for b, one failed and one good for a: failed calls are counted too.
  EXPECT_EQ(hostos_evm_ctl_calls(HOSTOS_EVM_OP_TIMER_TREE), 3u);
  event_manager_destroy(a);
  event_manager_destroy(b);
}

// Event timers: handler(leaf, attach context), one expired leaf per event, the leaf already stopped.
TEST_F(Timers, EventTimerLeavesCallTheAttachedHandler) {
  void *m = make();
  // Parallel lists, with one entry in each per handler call.
  struct Seen {
    std::vector<void *> leaves;
    std::vector<int> running;
    std::vector<std::thread::id> threads;
  } seen;
  int id = event_timer_attach(
      m, 0,
      [](void *leaf, void *c) {
        auto *s = static_cast<Seen *>(c);
        s->leaves.push_back(leaf);
        // Read inside the handler, to show that the leaf was stopped before the call. A tree leaf
        // is still running at this point.
        s->running.push_back(mgd_timer_leaf_running(leaf));
        s->threads.push_back(std::this_thread::get_id());
      },
      &seen);
  ASSERT_GE(id, 0);
  int lctx;
  void *retry = event_timer_leaf_new(m, id, &lctx);
  void *later = event_timer_leaf_new(m, id, nullptr);
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(mgd_timer_leaf_get_context(retry), &lctx);
  // Started first but due at 25 ms, after the 20 ms of retry, so the handler order follows the
  // deadlines.
  ASSERT_EQ(mgd_timer_leaf_start(later, secs(0, 25000000)), 0);
  ASSERT_EQ(mgd_timer_leaf_start(retry, secs(0, 20000000)), 0);
  hostos_clock_advance_ms(30);
  // Both leaves expired in one jump, yet each has its own event: two runs return 1 and the third
  // finds nothing. A tree would have given one pulse for both.
  EXPECT_EQ(hostos_evm_run_one(m, 0), 1);
  EXPECT_EQ(hostos_evm_run_one(m, 0), 1);
  EXPECT_EQ(hostos_evm_run_one(m, 0), 0);
  EXPECT_EQ(seen.leaves, std::vector<void *>({retry, later}));
  EXPECT_EQ(seen.running, std::vector<int>({0, 0}));
  EXPECT_EQ(seen.threads[0], std::this_thread::get_id());

  // An event timer must have a handler, although event_async_attach accepts a null one.
  EXPECT_EQ(event_timer_attach(m, 0, nullptr, nullptr), -1);
  EXPECT_EQ(event_timer_leaf_new(m, id + 1000, nullptr), nullptr);
  void *m2 = make();
  EXPECT_EQ(event_timer_leaf_new(m2, id, nullptr), nullptr);  // the id belongs to m
  // The handler only records the leaves, so they are still the test's to free.
  mgd_timer_leaf_free(retry);
  mgd_timer_leaf_free(later);
}

TEST_F(Timers, PosixTimerBridgePulsesOnTheClock) {
  void *m = make();
  int pulses = 0;
  int code = event_async_attach(
      m, 128, [](void *, void *c, int, int) { return ++*static_cast<int *>(c), 0; }, &pulses);
  struct sigevent sev;
  ASSERT_EQ(event_init_sigevent(code, &sev), 0);
  timer_t id;
  ASSERT_EQ(hostos_timer_create(CLOCK_REALTIME, &sev, &id), 0);

  // The interval comes first and the first expiry second: due after 6 s and every 6 s from then
  // on.
  struct itimerspec periodic = {{6, 0}, {6, 0}};
  ASSERT_EQ(hostos_timer_settime(id, 0, &periodic, nullptr), 0);
  hostos_clock_advance_ms(5999);
  EXPECT_EQ(hostos_evm_run_until_idle(m), 0);
  hostos_clock_advance_ms(1);
  EXPECT_EQ(hostos_evm_run_until_idle(m), 1);
  hostos_clock_advance_ms(6000);
  EXPECT_EQ(hostos_evm_run_until_idle(m), 1);
  hostos_clock_advance_ms(60000);  // ten periods in one jump: one pulse
  EXPECT_EQ(hostos_evm_run_until_idle(m), 1);
  EXPECT_EQ(pulses, 3);
  struct itimerspec now;
  ASSERT_EQ(hostos_timer_gettime(id, &now), 0);
  // 72 s have passed, an exact multiple of the period, so a full 6 s is left until the next
  // expiry.
  EXPECT_EQ(now.it_value.tv_sec, 6);
  EXPECT_EQ(now.it_interval.tv_sec, 6);

  struct itimerspec off = {};
  struct itimerspec old;
  // The setting replaced by this call is handed back through old, which therefore still shows the
  // 6 s period.
  ASSERT_EQ(hostos_timer_settime(id, 0, &off, &old), 0);  // arming with 0 stops
  EXPECT_EQ(old.it_interval.tv_sec, 6);
  hostos_clock_advance_ms(600000);
  EXPECT_EQ(hostos_evm_run_until_idle(m), 0);

  // A zero interval makes it a one-shot of 360 s, so an hour on the clock brings one pulse and not
  // ten.
  struct itimerspec once = {{0, 0}, {360, 0}};
  ASSERT_EQ(hostos_timer_settime(id, 0, &once, nullptr), 0);
  hostos_clock_advance_ms(3600000);
  EXPECT_EQ(hostos_evm_run_until_idle(m), 1);
  EXPECT_EQ(pulses, 4);

  // Absolute expiry on the wall clock.
  struct itimerspec abs = {};
  // The division drops the fraction of the current second, so the deadline is at most 10 s away
  // and the 10 s advance is sure to reach it.
  abs.it_value.tv_sec = (time_t)(hostos_clock_wall_ns() / kSec) + 10;
  ASSERT_EQ(hostos_timer_settime(id, TIMER_ABSTIME, &abs, nullptr), 0);
  hostos_clock_advance_ms(10000);
  EXPECT_EQ(hostos_evm_run_until_idle(m), 1);

  ASSERT_EQ(hostos_timer_settime(id, 0, &periodic, nullptr), 0);
  // The timer expires here, but the manager is not run before the delete, so its pulse is still
  // waiting.
  hostos_clock_advance_ms(6000);
  ASSERT_EQ(hostos_timer_delete(id), 0);  // the pending pulse goes with it
  EXPECT_EQ(hostos_evm_run_until_idle(m), 0);
  // Three periodic pulses, one one-shot and one absolute; the deleted timer added none.
  EXPECT_EQ(pulses, 5);
  EXPECT_EQ(hostos_timer_settime(id, 0, &periodic, nullptr), -1);
  EXPECT_EQ(hostos_timer_delete(id), -1);
}

TEST_F(Timers, PosixTimerArgumentsAreChecked) {
  void *m = make();
  // No pulse is ever run here, so the event needs no handler.
  int code = event_async_attach(m, 128, nullptr, nullptr);
  struct sigevent good;
  ASSERT_EQ(event_init_sigevent(code, &good), 0);
  struct sigevent sig = {};
  sig.sigev_notify = SIGEV_SIGNAL;
  sig.sigev_signo = SIGALRM;
  timer_t id;
  EXPECT_EQ(hostos_timer_create(CLOCK_PROCESS_CPUTIME_ID, &good, &id), -1);
  EXPECT_EQ(hostos_timer_create(CLOCK_MONOTONIC, &sig, &id), -1);  // no kernel signals
  EXPECT_EQ(hostos_timer_create(CLOCK_MONOTONIC, nullptr, &id), -1);
  EXPECT_EQ(hostos_timer_create(CLOCK_MONOTONIC, &good, nullptr), -1);
  ASSERT_EQ(hostos_timer_create(CLOCK_MONOTONIC, &good, &id), 0);
  // One more than the largest valid nanosecond count, 999999999.
  struct itimerspec bad = {{0, 0}, {1, 1000000000}};
  EXPECT_EQ(hostos_timer_settime(id, 0, &bad, nullptr), -1);
  bad.it_value = {-1, 0};
  EXPECT_EQ(hostos_timer_settime(id, 0, &bad, nullptr), -1);
  EXPECT_EQ(hostos_timer_settime(id, 0, nullptr, nullptr), -1);
  EXPECT_EQ(hostos_timer_settime((timer_t)(uintptr_t)0xdead, 0, &bad, nullptr), -1);
  EXPECT_EQ(hostos_timer_delete(id), 0);
}

// Leaves of a manager that was destroyed never call into it.
TEST_F(Timers, DestroyedManagerGetsNoExpiries) {
  void *m = make();
  TreeState s;
  void *tree = tree_on_event(m, &s);
  void *leaf = mgd_timer_leaf_new(tree, 0, 1, nullptr);
  ASSERT_EQ(mgd_timer_leaf_start(leaf, secs(15)), 0);
  // The leaf is still armed when its manager goes away.
  ASSERT_EQ(event_manager_destroy(m), 0);
  forget(m);
  // The clock reaches the deadline with no manager left to run, so only the advance itself could
  // call the handler, and it must not.
  hostos_clock_advance_ms(15000);
  EXPECT_TRUE(s.fired.empty());
  EXPECT_EQ(mgd_timer_leaf_free(leaf), 0);  // the leaf itself is still the caller's to free
}

}  // namespace
