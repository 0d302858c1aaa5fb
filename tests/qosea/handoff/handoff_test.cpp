// main_waiting: set by the event thread around its lock of the NPU mutex, read by the statistics thread; and the
// pass's wait for its turn, bounded on the agent's clock.
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "hostos/clock/clock.h"
#include "qosea_fixture.h"
#include "qosea_lock.h"
#include "qosea_shm.h"
#include "qosea_world.h"

namespace handoff_test {

namespace {

using namespace qoseatest;

class QoseaHandoff : public QoseaTest {
 protected:
  void TearDown() override {
    world_down();
    QoseaTest::TearDown();
  }
};

// A reader that holds the mutex sees the waiter's flag, yields, and the waiter gets the mutex and clears it.
TEST_F(QoseaHandoff, TheWaiterIsSeenAndServed) {
  ASSERT_EQ(world_up(), 0u);
  npu_ctx *ctx = world_npu(0);
  std::atomic<bool> holding{false}, done{false};
  std::atomic<int> seen{0};
  std::thread stats([&] {
    while (!done.load()) {
      EXPECT_EQ(dpa_qosea_pthread_mutex_lock(&ctx->mutex.m), 0u);
      holding.store(true);
      // Between two interfaces: give the mutex up while the event thread waits for it.
      while (dpa_qosea_npu_ctx_main_waiting(ctx) == 0 && !done.load()) std::this_thread::yield();
      if (!done.load()) seen.fetch_add(1);
      EXPECT_EQ(dpa_qosea_pthread_mutex_unlock(&ctx->mutex.m), 0u);
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 50; ++i) {
    while (!holding.load()) std::this_thread::yield();
    holding.store(false);
    ASSERT_EQ(dpa_qosea_npu_ctx_lock(ctx), 0u);
    EXPECT_EQ(dpa_qosea_npu_ctx_main_waiting(ctx), 0u);
    ASSERT_EQ(dpa_qosea_npu_ctx_unlock(ctx), 0u);
  }
  done.store(true);
  stats.join();
  EXPECT_GT(seen.load(), 0);
}

// The holder taking the mutex again (the pass's fill visits the NPUs of its interface) keeps the event thread's
// announcement: the pass still lets go after the interface it is reading.
TEST_F(QoseaHandoff, ALockByTheHolderKeepsAnotherThreadsAnnouncement) {
  ASSERT_EQ(world_up(), 0u);
  npu_ctx *ctx = world_npu(0);
  ASSERT_EQ(dpa_qosea_pthread_mutex_lock(&ctx->mutex.m), 0);
  std::thread main([ctx] {
    EXPECT_EQ(dpa_qosea_npu_ctx_lock(ctx), 0u);
    EXPECT_EQ(dpa_qosea_npu_ctx_unlock(ctx), 0u);
  });
  while (dpa_qosea_npu_ctx_main_waiting(ctx) == 0) std::this_thread::yield();
  {
    qosea_npu_lock again(ctx);
    EXPECT_TRUE(again.held());
  }
  EXPECT_EQ(dpa_qosea_npu_ctx_main_waiting(ctx), 1u);
  EXPECT_EQ(dpa_qosea_pthread_mutex_unlock(&ctx->mutex.m), 0);
  main.join();
  EXPECT_EQ(dpa_qosea_npu_ctx_main_waiting(ctx), 0u);
}

// Whether the thread is asleep (blocked), as the kernel reports it.
bool asleep(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'S';
}

// A waiter that never takes the mutex keeps the pass waiting for 100 ms of the agent's clock, however long that
// takes in real time; a waiter that takes it ends the wait at once.
TEST_F(QoseaHandoff, TheWaitsBoundIsTheAgentsClock) {
  hostos_clock_set_virtual(1);
  uint32_t waiting = 1;
  std::atomic<pid_t> tid{0};
  std::atomic<uint64_t> began{0}, ended{0};
  // The pass's wait on a thread of its own, returned once it sleeps in the wait.
  auto waiter = [&] {
    tid.store(0);
    ended.store(0);
    std::thread t([&] {
      tid.store(gettid());
      began.store(hostos_clock_mono_ns());
      dpa_qosea_mutex_handoff_wait(2, &waiting, 100);
      ended.store(hostos_clock_mono_ns());
    });
    while (tid.load() == 0 || !asleep(tid.load())) std::this_thread::yield();
    return t;
  };
  std::thread pass = waiter();
  hostos_clock_advance_ms(99);
  while (ended.load() == 0 && !asleep(tid.load())) std::this_thread::yield();
  EXPECT_EQ(ended.load(), 0u) << "ended before its bound";
  hostos_clock_advance_ms(1);
  pass.join();
  EXPECT_EQ(ended.load() - began.load(), 100000000u);

  // The waiter's turn: the flag read 0 and the signal end the wait with the clock standing still.
  std::thread again = waiter();
  std::atomic_ref<uint32_t>(waiting).store(0);
  dpa_qosea_mutex_handoff_signal(2);
  again.join();
  EXPECT_EQ(ended.load(), began.load());
  hostos_clock_set_virtual(0);
}

}  // namespace

}  // namespace handoff_test
