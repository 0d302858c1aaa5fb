// The internal hooks other stand-ins build on: post, fd watches, run_one / run_until_idle, thread binding.
#include <errno.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "evm_fixture.h"

namespace {

// Drives an event manager by hand from the test body, mostly one dispatch at a time, and checks
// what each hook returns. Callbacks reach their recording struct through the void* context and
// write down what they saw; the test compares it once the dispatch has returned. A manager from
// make() is destroyed in teardown, so a test that destroys one early must also call forget(). The
// first thread to dispatch becomes the manager's owner, which decides where later dispatch calls
// may come from.
class EvmHooks : public evmtest::EvmTest {};

struct Log {
  std::vector<int> order;
  std::vector<std::thread::id> threads;
};

struct Tagged {
  Log *log;
  int tag;
};

// Appends without a lock, so events sharing one Log must be dispatched on one thread, and the
// Tagged and its Log must outlive the dispatch.
void record(void *ctx) {
  auto *t = static_cast<Tagged *>(ctx);
  t->log->order.push_back(t->tag);
  t->log->threads.push_back(std::this_thread::get_id());
}

TEST_F(EvmHooks, PostsRunInOrderOnlyWhenDispatched) {
  void *m = make();
  Log log;
  Tagged a{&log, 1}, b{&log, 2}, c{&log, 3};
  ASSERT_EQ(hostos_evm_post(m, record, &a), 0);
  ASSERT_EQ(hostos_evm_post(m, record, &b), 0);
  ASSERT_EQ(hostos_evm_post(m, record, &c), 0);
  EXPECT_TRUE(log.order.empty());  // nothing runs on the posting call
  // A timeout of 0 polls: run_one answers 1 for an event run and 0 for none pending. Of three
  // posts one runs here, so run_until_idle then counts the remaining 2.
  EXPECT_EQ(hostos_evm_run_one(m, 0), 1);
  EXPECT_EQ(log.order, std::vector<int>({1}));
  EXPECT_EQ(hostos_evm_run_until_idle(m), 2);
  EXPECT_EQ(log.order, std::vector<int>({1, 2, 3}));
  EXPECT_EQ(hostos_evm_run_one(m, 0), 0);
}

TEST_F(EvmHooks, BadHandlesAreRefused) {
  // The address of a plain int is readable memory but no manager, so the hooks must recognise
  // handles rather than merely test for null.
  int junk = 0;
  EXPECT_EQ(hostos_evm_post(&junk, record, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(hostos_evm_post(nullptr, record, nullptr), -1);
  EXPECT_EQ(hostos_evm_run_one(&junk, 0), -1);
  EXPECT_EQ(hostos_evm_of(&junk), nullptr);
  void *m = make();
  EXPECT_EQ(hostos_evm_post(m, nullptr, nullptr), -1);
  EXPECT_EQ(hostos_evm_watch_fd(m, -1, EPOLLIN, [](void *, int, uint32_t) {}, nullptr), -1);
  EXPECT_EQ(hostos_evm_unwatch_fd(m, 12345), -1);
}

TEST_F(EvmHooks, BothFacesLeadToTheManagerAndNamesAreFound) {
  // Made without make(), so the fixture does not know this manager and the test has to destroy it
  // itself.
  void *m = hostos_evm_new("/dev/optics_driver_0");
  ASSERT_NE(m, nullptr);
  void *l = event_manager_levm_get(m);
  ASSERT_NE(l, nullptr);
  EXPECT_NE(l, m);
  EXPECT_EQ(hostos_evm_of(m), m);
  EXPECT_EQ(hostos_evm_of(l), m);
  EXPECT_EQ(hostos_evm_find("/dev/optics_driver_0"), m);
  EXPECT_EQ(hostos_evm_find("/dev/optics_driver_1"), nullptr);
  void *newer = make("/dev/optics_driver_0");
  EXPECT_EQ(hostos_evm_find("/dev/optics_driver_0"), newer);  // the newest of a name wins
  ASSERT_EQ(event_manager_destroy(newer), 0);
  forget(newer);
  EXPECT_EQ(hostos_evm_find("/dev/optics_driver_0"), m);
  ASSERT_EQ(event_manager_destroy(m), 0);
  EXPECT_EQ(hostos_evm_find("/dev/optics_driver_0"), nullptr);
  // Both stale handles must stop resolving, the levm face as well as the manager's own.
  EXPECT_EQ(hostos_evm_of(m), nullptr);
  EXPECT_EQ(hostos_evm_of(l), nullptr);
}

struct FdSeen {
  int fd = -1;
  uint32_t revents = 0;
  int calls = 0;
  std::thread::id thread;
};

// Reads the pending bytes so that the level-triggered watch falls quiet; left unread, the same
// byte would be reported on each further dispatch.
void on_fd(void *ctx, int fd, uint32_t revents) {
  auto *s = static_cast<FdSeen *>(ctx);
  s->fd = fd;
  s->revents = revents;
  s->calls++;
  s->thread = std::this_thread::get_id();
  char buf[16];
  ssize_t n = read(fd, buf, sizeof buf);
  (void)n;
}

TEST_F(EvmHooks, WatchedDescriptorReportsReadinessOnTheDispatchingThread) {
  void *m = make();
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  FdSeen seen;
  ASSERT_EQ(hostos_evm_watch_fd(m, p[0], EPOLLIN, on_fd, &seen), 0);
  EXPECT_EQ(hostos_evm_run_one(m, 0), 0);
  ASSERT_EQ(write(p[1], "x", 1), 1);
  // Waiting without limit is fine here because the byte is already in the pipe; the call before it
  // had to poll, as nothing was readable yet.
  EXPECT_EQ(hostos_evm_run_one(m, -1), 1);
  EXPECT_EQ(seen.fd, p[0]);
  EXPECT_TRUE(seen.revents & EPOLLIN);
  EXPECT_EQ(seen.thread, std::this_thread::get_id());
  EXPECT_EQ(hostos_evm_run_until_idle(m), 0);  // consumed: level-triggered, so nothing more
  ASSERT_EQ(hostos_evm_unwatch_fd(m, p[0]), 0);
  // This byte stays unread in the pipe, so a watch that survived the unwatch would raise the call
  // count to 2.
  ASSERT_EQ(write(p[1], "y", 1), 1);
  EXPECT_EQ(hostos_evm_run_until_idle(m), 0);
  EXPECT_EQ(seen.calls, 1);
  // A stopped manager takes no more posts.
  ASSERT_EQ(hostos_evm_stop(m), 0);
  EXPECT_EQ(hostos_evm_post(m, [](void *) {}, nullptr), -1);
  EXPECT_EQ(errno, ESHUTDOWN);
  EXPECT_EQ(hostos_evm_run_one(m, 0), -1);
  close(p[0]);
  close(p[1]);
}

TEST_F(EvmHooks, PostsFromManyThreadsAllRunOnTheOwner) {
  void *m = make();
  constexpr int kThreads = 4, kEach = 250;
  std::atomic<int> ran{0};
  std::atomic<bool> wrong_thread{false};
  std::thread::id owner;
  struct Ctx {
    std::atomic<int> *ran;
    std::atomic<bool> *wrong;
    std::thread::id *owner;
  } ctx{&ran, &wrong_thread, &owner};
  std::thread runner([&] {
    // Written before the first dispatch on this same thread, so callbacks running here can compare
    // against it without a lock. The loop may wait without limit: the counter grows inside
    // run_one, so after event 1000 (4 x 250) the condition fails before another wait.
    owner = std::this_thread::get_id();
    while (ran.load() < kThreads * kEach) ASSERT_GE(hostos_evm_run_one(m, -1), 0);
  });
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        ASSERT_EQ(hostos_evm_post(
                      m,
                      [](void *c) {
                        auto *x = static_cast<Ctx *>(c);
                        if (std::this_thread::get_id() != *x->owner) x->wrong->store(true);
                        x->ran->fetch_add(1);
                      },
                      &ctx),
                  0);
    });
  for (auto &t : posters) t.join();
  runner.join();
  EXPECT_EQ(ran.load(), kThreads * kEach);
  EXPECT_FALSE(wrong_thread.load());
}

TEST_F(EvmHooks, OnlyTheBoundThreadMayDispatch) {
  void *m = make();
  ASSERT_EQ(hostos_evm_run_until_idle(m), 0);  // binds to this thread
  int rc = 0, err = 0;
  std::thread other([&] {
    rc = hostos_evm_run_one(m, 0);
    // errno is per thread, so it has to be copied out before this thread ends.
    err = errno;
  });
  other.join();
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, EPERM);
  ASSERT_EQ(hostos_evm_ctl_release(m), 0);
  // After the release the next thread to dispatch is accepted. rc still holds -1 from the refused
  // call, so a 0 can only come from this one.
  std::thread taker([&] { rc = hostos_evm_run_one(m, 0); });
  taker.join();
  EXPECT_EQ(rc, 0);
}

}  // namespace
