// main_waiting: set by the event thread around its lock of the NPU mutex, read by the statistics thread.
#include <atomic>
#include <thread>

#include "qosea_fixture.h"
#include "qosea_lock.h"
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

}  // namespace

}  // namespace handoff_test
