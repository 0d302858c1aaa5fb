// CITC handles and event queues fed from other threads, drained on the owner's thread.
#include <errno.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "evm_fixture.h"

namespace {

using evmtest::arrives;

// Passes messages from producer threads to a handler on the manager's thread, over CITC handles
// and over event queues. Only pointers travel: the receiver owns a message once it has taken it,
// and the sender keeps it when the put is refused. A CITC handler takes one message per call,
// whereas an event queue joins several messages into one wake-up, so its handler must drain.
// Handlers stop the manager at an expected count, which ends the loop and lets the test join the
// thread. Some tests use stack variables as messages, so there nothing may free them.
class Queues : public evmtest::EvmTest {};

// The inventory command message: {u64 argument, u32 command}, 16 bytes, allocated by the sender.
struct CitcMsg {
  uint64_t arg;
  uint32_t cmd;
};
// The two fields take 12 bytes; the 8-byte alignment of the first pads the struct to 16.
static_assert(sizeof(CitcMsg) == 16);

// The handler changes these fields without a lock on the levm thread; the test sets want
// beforehand and reads the rest after joining.
struct Inventory {
  void *citc = nullptr;
  void *levm = nullptr;
  std::thread::id thread;
  std::vector<uint64_t> args;
  int wrong_thread = 0;
  int empty_calls = 0;
  size_t want = 0;
};

void on_command(void *h, void *ctx) {
  auto *inv = static_cast<Inventory *>(ctx);
  if (std::this_thread::get_id() != inv->thread) inv->wrong_thread++;
  void *msg = nullptr;
  // An empty handle also answers 0, with a null message, so both have to be checked. The test
  // expects no empty calls, meaning one handler call for each message put.
  if (citc_get(h, &msg) != 0 || !msg) {
    inv->empty_calls++;
    return;
  }
  auto *m = static_cast<CitcMsg *>(msg);
  // Packs both fields into one number that can be checked: argument 1000 with command 1 gives
  // 10001, argument 5 with command 2 gives 52.
  inv->args.push_back(m->arg * 10 + m->cmd);
  delete m;  // the receiver frees
  if (inv->args.size() == inv->want) hostos_evm_stop(inv->levm);
}

TEST_F(Queues, CitcMessagesFromOtherThreadsRunTheHandlerOnTheLevmThread) {
  void *evm = make();
  Inventory inv;
  inv.levm = event_manager_levm_get(evm);
  ASSERT_EQ(citc_handle_create(640, 0, 640, 1, &inv.citc), 0);
  constexpr int kProducers = 3, kEach = 100;
  inv.want = kProducers * kEach;
  // One message queued before the handler is attached still reaches it.
  ASSERT_EQ(citc_put(inv.citc, new CitcMsg{1000, 1}), 0);
  // Counts the early message, making 301. The total must be final before the levm thread starts,
  // because the handler compares against it to decide when to stop.
  inv.want += 1;
  ASSERT_EQ(levm_attach_citc_handle(inv.levm, inv.citc, on_command, 2, &inv, 0, nullptr), 0);

  std::promise<int> rc;
  auto rc_f = rc.get_future();
  std::promise<void> started;
  std::thread levm_thread([&] {
    // Set before blocking, so the handler, which runs inside levm_block on this thread, always
    // finds the right id.
    inv.thread = std::this_thread::get_id();
    started.set_value();
    rc.set_value(levm_block(inv.levm));
  });
  started.get_future().wait();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        auto *m = new CitcMsg{(uint64_t)(p * kEach + i), 2};
        // EAGAIN leaves the message with the sender, so the same pointer can be offered again
        // without a new allocation.
        int r;
        while ((r = citc_put(inv.citc, m)) == EAGAIN) std::this_thread::yield();
        ASSERT_EQ(r, 0);
      }
    });
  for (auto &t : producers) t.join();
  ASSERT_TRUE(arrives(rc_f));
  levm_thread.join();
  EXPECT_EQ(rc_f.get(), 0);
  EXPECT_EQ(inv.wrong_thread, 0);
  EXPECT_EQ(inv.empty_calls, 0);
  std::set<uint64_t> got(inv.args.begin(), inv.args.end());
  // The packed values are all different: the producers' end in 2 and the early one in 1. A set of
  // 301 therefore means that no message was lost or delivered twice.
  EXPECT_EQ(got.size(), inv.want);
  EXPECT_EQ(inv.args.front(), 10001u);  // the early message first
  for (int i = 0; i < kProducers * kEach; ++i) EXPECT_TRUE(got.count((uint64_t)i * 10 + 2)) << i;
}

TEST_F(Queues, CitcLimitsAndArguments) {
  void *h = nullptr;
  ASSERT_EQ(citc_handle_create(2, 0, 2, 1, &h), 0);
  // Stack messages work because citc_get hands back the very pointers that were put, in order, and
  // nothing here frees them.
  CitcMsg a{1, 1}, b{2, 1}, c{3, 1};
  EXPECT_EQ(citc_put(h, &a), 0);
  EXPECT_EQ(citc_put(h, &b), 0);
  EXPECT_EQ(citc_put(h, &c), EAGAIN);  // full: the sender keeps its message
  void *out = nullptr;
  EXPECT_EQ(citc_get(h, &out), 0);
  EXPECT_EQ(out, &a);
  EXPECT_EQ(citc_get(h, &out), 0);
  EXPECT_EQ(out, &b);
  EXPECT_EQ(citc_get(h, &out), 0);
  EXPECT_EQ(out, nullptr);  // empty is not a failure
  int junk;
  // The citc calls return their error code directly, unlike levm_attach_citc_handle below, which
  // answers -1.
  EXPECT_EQ(citc_put(&junk, &a), EINVAL);
  EXPECT_EQ(citc_put(h, nullptr), EINVAL);
  EXPECT_EQ(citc_get(&junk, &out), EINVAL);
  EXPECT_EQ(citc_get(h, nullptr), EINVAL);
  EXPECT_EQ(citc_handle_create(640, 0, 640, 1, nullptr), EINVAL);
  void *m = make();
  void *levm = event_manager_levm_get(m);
  auto noop = [](void *, void *) {};
  EXPECT_EQ(levm_attach_citc_handle(levm, &junk, noop, 2, nullptr, 0, nullptr), -1);
  EXPECT_EQ(levm_attach_citc_handle(levm, h, nullptr, 2, nullptr, 0, nullptr), -1);
  // A handle takes a single handler; attaching a second one is refused as busy.
  ASSERT_EQ(levm_attach_citc_handle(levm, h, noop, 2, nullptr, 0, nullptr), 0);
  EXPECT_EQ(levm_attach_citc_handle(levm, h, noop, 2, nullptr, 0, nullptr), -1);
  EXPECT_EQ(errno, EBUSY);
}

struct Watchdog {
  void *queue = nullptr;
  std::thread::id thread;
  int pulses = 0;
  int wrong_thread = 0;
  std::vector<int> got;
  // Zero means that drain_queue never stops the manager, for tests that dispatch by hand and leave
  // evm unset.
  size_t want = 0;
  void *evm = nullptr;
};

// Loops until the queue gives a null message, since one wake-up may stand for many. Messages must
// come from new int, because they are deleted here.
int drain_queue(void *, void *ctx, int, int) {
  auto *w = static_cast<Watchdog *>(ctx);
  w->pulses++;
  if (std::this_thread::get_id() != w->thread) w->wrong_thread++;
  void *msg;
  while (event_queue_dequeue(w->queue, &msg) == 0 && msg) {
    w->got.push_back(*static_cast<int *>(msg));
    delete static_cast<int *>(msg);  // ownership passed with the message
  }
  if (w->want && w->got.size() == w->want) hostos_evm_stop(w->evm);
  return 0;
}

TEST_F(Queues, EventQueueCoalescesWakeUpsUntilDrained) {
  void *m = make("/dev/dnx_qosea_pfcwd");
  Watchdog w;
  w.thread = std::this_thread::get_id();
  int code = event_async_attach(m, 128, drain_queue, &w);
  struct sigevent sev;
  // The attach code goes into the sigevent and the queue is built on that, so an enqueue wakes
  // drain_queue through this manager.
  ASSERT_EQ(event_init_sigevent(code, &sev), 0);
  w.queue = event_queue_create(&sev, 0);
  ASSERT_NE(w.queue, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(event_queue_enqueue(w.queue, new int(i)), 0);
  EXPECT_EQ(hostos_evm_run_until_idle(m), 1);  // one wake-up for three messages
  EXPECT_EQ(w.got, std::vector<int>({0, 1, 2}));
  // Once the queue has been drained, the next message raises a wake-up of its own, which brings
  // the pulses to 2.
  ASSERT_EQ(event_queue_enqueue(w.queue, new int(3)), 0);
  EXPECT_EQ(hostos_evm_run_until_idle(m), 1);
  EXPECT_EQ(w.pulses, 2);
  EXPECT_EQ(w.wrong_thread, 0);
}

TEST_F(Queues, EventQueueFailuresLeaveTheMessageWithTheProducer) {
  void *m = make();
  int code = event_async_attach(m, 128, nullptr, nullptr);
  struct sigevent sev;
  ASSERT_EQ(event_init_sigevent(code, &sev), 0);
  // A bound of one message: the second enqueue fails with EAGAIN, and b was not taken.
  void *q = event_queue_create(&sev, 1);
  ASSERT_NE(q, nullptr);
  int a = 1, b = 2;
  EXPECT_EQ(event_queue_enqueue(q, &a), 0);
  EXPECT_EQ(event_queue_enqueue(q, &b), -1);
  EXPECT_EQ(errno, EAGAIN);
  void *out;
  ASSERT_EQ(event_queue_dequeue(q, &out), 0);
  EXPECT_EQ(out, &a);
  // Without its event the queue could never wake a reader, so it refuses further messages with
  // EPIPE instead of collecting them.
  ASSERT_EQ(event_async_detach(m, code), 0);
  EXPECT_EQ(event_queue_enqueue(q, &b), -1);  // nobody left to drain it
  EXPECT_EQ(errno, EPIPE);
  int junk;
  EXPECT_EQ(event_queue_enqueue(&junk, &b), -1);
  EXPECT_EQ(event_queue_dequeue(&junk, &out), -1);
  EXPECT_EQ(event_queue_dequeue(q, nullptr), -1);
  // A zeroed sigevent was never filled by event_init_sigevent, so it names no event that a queue
  // could deliver to.
  struct sigevent foreign = {};
  EXPECT_EQ(event_queue_create(&foreign, 0), nullptr);
  EXPECT_EQ(event_queue_create(nullptr, 0), nullptr);
}

// A plain destroy leaves the timers and queues that delivered to the manager allocated and inert (a product may
// still hold them); destroying it with its sources frees them, and their handles answer EINVAL. Another manager's
// tree and queue stay as they were.
TEST_F(Queues, DestroyingAManagerWithItsSourcesFreesItsTreesAndQueuesOnly) {
  struct Made {
    void *m, *tree, *leaf, *queue;
  };
  // Builds a manager with a tree, a running 5 s leaf and a queue, all on one event. With keep
  // false the fixture forgets the manager, because the test destroys it itself.
  auto make_sources = [&](bool keep) {
    Made r{make(), nullptr, nullptr, nullptr};
    if (!keep) forget(r.m);
    const int code = event_async_attach(r.m, 128, nullptr, nullptr);
    struct sigevent sev;
    EXPECT_EQ(event_init_sigevent(code, &sev), 0);
    r.tree = mgd_timer_tree_new(&sev, 0);
    r.leaf = r.tree != nullptr ? mgd_timer_leaf_new(r.tree, 0, 1, nullptr) : nullptr;
    r.queue = event_queue_create(&sev, 0);
    EXPECT_NE(r.leaf, nullptr);
    EXPECT_NE(r.queue, nullptr);
    EXPECT_EQ(mgd_timer_leaf_start(r.leaf, mgd_timer_interval_t{5, 0}), 0);
    return r;
  };
  const Made plain = make_sources(false), whole = make_sources(false), other = make_sources(true);
  int msg = 7;
  ASSERT_EQ(event_manager_destroy(plain.m), 0);
  EXPECT_EQ(mgd_timer_leaf_running(plain.leaf), 1) << "kept, inert";
  // The leaf still answers as a valid handle after its manager is gone. Below, the same call on a
  // leaf freed with its manager gives -1 and EINVAL.
  EXPECT_EQ(mgd_timer_leaf_stop(plain.leaf), 0);
  EXPECT_EQ(event_queue_enqueue(plain.queue, &msg), -1);
  EXPECT_EQ(errno, EPIPE) << "a queue nobody drains, but a queue";

  ASSERT_EQ(hostos_evm_ctl_destroy_with_sources(whole.m), 0);
  EXPECT_EQ(mgd_timer_leaf_stop(whole.leaf), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(mgd_timer_leaf_new(whole.tree, 0, 1, nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(event_queue_enqueue(whole.queue, &msg), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(hostos_evm_ctl_destroy_with_sources(whole.m), -1) << "no longer a manager";
  EXPECT_EQ(errno, EINVAL);

  EXPECT_EQ(mgd_timer_leaf_running(other.leaf), 1);
  // The third manager's queue still takes a message and gives back the same pointer, so destroying
  // the other two did not reach it.
  EXPECT_EQ(event_queue_enqueue(other.queue, &msg), 0);
  void *out = nullptr;
  ASSERT_EQ(event_queue_dequeue(other.queue, &out), 0);
  EXPECT_EQ(out, &msg);
}

// An owner that ends frees its own tree and queue: a queue only once drained (its messages are the owner's to free),
// a wake-up of either that was not dispatched yet goes with it, and their handles answer EINVAL afterwards.
TEST_F(Queues, AnOwnerFreesItsTreeAndItsDrainedQueue) {
  void *m = make("/dev/dnx_qosea_pfcwd");
  Watchdog w;
  w.thread = std::this_thread::get_id();
  // The queue and the tree share this one event, so a wake-up from either would run drain_queue
  // and show up in pulses.
  const int code = event_async_attach(m, 128, drain_queue, &w);
  struct sigevent sev;
  ASSERT_EQ(event_init_sigevent(code, &sev), 0);
  w.queue = event_queue_create(&sev, 0);
  void *tree = mgd_timer_tree_new(&sev, 0);
  void *leaf = tree != nullptr ? mgd_timer_leaf_new(tree, 0, 1, nullptr) : nullptr;
  ASSERT_NE(w.queue, nullptr);
  ASSERT_NE(leaf, nullptr);
  ASSERT_EQ(mgd_timer_leaf_start(leaf, mgd_timer_interval_t{5, 0}), 0);

  // Lives on the stack while drain_queue deletes what it takes, so the test must take it back
  // before anything is dispatched.
  int msg = 1;
  ASSERT_EQ(event_queue_enqueue(w.queue, &msg), 0);
  // Raises the tree's wake-up without moving the clock. With the queue's own that makes 2 pending,
  // neither of them dispatched.
  ASSERT_EQ(hostos_evm_ctl_pulse_tree(tree), 0);
  EXPECT_EQ(hostos_evm_ctl_pending(m), 2);
  EXPECT_EQ(event_queue_destroy(w.queue), -1);
  EXPECT_EQ(errno, EBUSY) << "a message is still queued";
  void *out = nullptr;
  ASSERT_EQ(event_queue_dequeue(w.queue, &out), 0);
  EXPECT_EQ(out, &msg);
  // Taking the message out does not cancel the queue's wake-up; destroying the queue does, and
  // freeing the tree removes the other one.
  EXPECT_EQ(event_queue_destroy(w.queue), 0);
  EXPECT_EQ(mgd_timer_tree_free(tree), 0);
  EXPECT_EQ(hostos_evm_ctl_pending(m), 0) << "neither wake-up is dispatched any more";
  EXPECT_EQ(hostos_evm_run_until_idle(m), 0);
  EXPECT_EQ(w.pulses, 0);

  EXPECT_EQ(event_queue_enqueue(w.queue, &msg), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(event_queue_destroy(w.queue), -1);
  EXPECT_EQ(errno, EINVAL);
  // Asking whether a freed leaf is running gives a plain 0, whereas stopping it is an error.
  EXPECT_EQ(mgd_timer_leaf_running(leaf), 0);
  EXPECT_EQ(mgd_timer_leaf_stop(leaf), -1) << "the leaf went with its tree";
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(mgd_timer_tree_free(tree), -1);
  EXPECT_EQ(errno, EINVAL);
  int junk = 0;
  EXPECT_EQ(mgd_timer_tree_free(&junk), -1);
  EXPECT_EQ(event_queue_destroy(nullptr), -1);
}

TEST_F(Queues, EventQueueFedFromOtherThreads) {
  void *m = make();
  Watchdog w;
  w.evm = m;
  constexpr int kProducers = 4, kEach = 200;
  // Set to 800 before the owner starts. The drain that reaches this count stops the manager, which
  // is what lets owner.join() return.
  w.want = kProducers * kEach;
  int code = event_async_attach(m, 128, drain_queue, &w);
  struct sigevent sev;
  ASSERT_EQ(event_init_sigevent(code, &sev), 0);
  w.queue = event_queue_create(&sev, 0);
  std::promise<void> started;
  std::thread owner([&] {
    // Stored before the loop begins and before any producer exists, so drain_queue never compares
    // with an unset id.
    w.thread = std::this_thread::get_id();
    started.set_value();
    levm_block(event_manager_levm_get(m));
  });
  started.get_future().wait();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) ASSERT_EQ(event_queue_enqueue(w.queue, new int(p * kEach + i)), 0);
    });
  for (auto &t : producers) t.join();
  owner.join();
  EXPECT_EQ(w.wrong_thread, 0);
  std::set<int> got(w.got.begin(), w.got.end());
  // Producers number their messages from p * 200, so the 800 values do not overlap and a full set
  // means none was lost or repeated.
  EXPECT_EQ(got.size(), w.want);
  // Only an upper limit can be checked: how many messages share a wake-up depends on how the
  // threads are scheduled.
  EXPECT_LE(w.pulses, (int)w.want);
}

}  // namespace
