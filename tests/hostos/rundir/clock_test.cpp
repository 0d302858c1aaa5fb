/*
 * Checks that virtual time stands still until a test advances it or sleeps, that monotonic and
 * wall time then move together, and that setting the wall time leaves monotonic time alone.
 * Listeners are called on each advance and each sleep. The last test runs without the fixture, on
 * the real clock, where advancing does nothing.
 */
#include <atomic>
#include <chrono>

#include "hostos/clock/clock.h"
#include "hostos_test.h"

namespace {

class ClockTest : public lctest::HostosTest {};

TEST_F(ClockTest, VirtualTimeMovesOnlyWhenAdvancedOrSlept) {
  ASSERT_TRUE(hostos_clock_is_virtual());
  uint64_t m0 = hostos_clock_mono_ns();
  uint64_t w0 = hostos_clock_wall_ns();
  EXPECT_EQ(hostos_clock_mono_ns(), m0);
  hostos_clock_advance_ms(1200 * 1000);
  EXPECT_EQ(hostos_clock_mono_ns() - m0, 1200ull * 1000000000ull);
  EXPECT_EQ(hostos_clock_wall_ns() - w0, 1200ull * 1000000000ull);

  auto real0 = std::chrono::steady_clock::now();
  hostos_sleep_ms(50 * 60 * 1000);  // a 50-minute wait costs no real time
  EXPECT_LT(std::chrono::steady_clock::now() - real0, std::chrono::seconds(1));
  // 1200 s advanced plus 3000 s slept make 4,200,000 ms.
  EXPECT_EQ(hostos_clock_mono_ms() - m0 / 1000000ull, 1200ull * 1000 + 50ull * 60 * 1000);
}

TEST_F(ClockTest, ListenersHearEveryMove) {
  std::atomic<int> calls{0};
  auto fn = [](void *ctx) { static_cast<std::atomic<int> *>(ctx)->fetch_add(1); };
  ASSERT_EQ(hostos_clock_listen(fn, &calls), 0);
  hostos_clock_advance_ms(15000);
  hostos_sleep_us(10);
  EXPECT_EQ(calls.load(), 2);
  // The listener is removed by the same function and context pair, before the counter it points to
  // goes out of scope.
  hostos_clock_unlisten(fn, &calls);
  hostos_clock_advance_ms(1);
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(ClockTest, TimeOfDayIsSettableWithoutMovingMonotonicTime) {
  uint64_t m0 = hostos_clock_mono_ns();
  hostos_clock_set_wall_ns(1700000000ull * 1000000000ull);
  struct timespec ts;
  hostos_clock_wall_ts(&ts);
  EXPECT_EQ(ts.tv_sec, 1700000000);
  EXPECT_EQ(ts.tv_nsec, 0);
  EXPECT_EQ(hostos_clock_mono_ns(), m0);
}

TEST(RealClock, MonotonicReadingsDoNotGoBack) {
  ASSERT_FALSE(hostos_clock_is_virtual());
  uint64_t a = hostos_clock_mono_ns();
  uint64_t b = hostos_clock_mono_ns();
  EXPECT_LE(a, b);
  hostos_clock_advance_ms(1000);  // no effect on the real clock
  EXPECT_LT(hostos_clock_mono_ns() - b, 500ull * 1000000ull);
}

}  // namespace
