// Exported functions that build texts on the heap, with every allocation failing: the failure is their -1, never an
// exception thrown through the C boundary, and the shell leaves its mutex free.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <cstddef>
#include <new>

#include "debug_test.h"

namespace {

std::atomic<bool> g_fail_new{false};

}  // namespace

// While armed, every allocation through the global operator new of this program fails, as it would when memory
// runs out. The prints go to a memory stream (malloc, not operator new), so only the code under test is refused.
void *operator new(std::size_t n) {
  if (g_fail_new.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (void *p = malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The pair allocates with malloc, so it frees with free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept { free(p); }
void operator delete(void *p, std::size_t) noexcept { free(p); }
#pragma GCC diagnostic pop

namespace {

class AllocFailure : public debugtest::DebugTest {
 protected:
  // Runs call with allocations failing; true when an exception came out of it.
  template <class F>
  static bool threw(F &&call) {
    bool out = false;
    g_fail_new = true;
    try {
      call();
    } catch (...) {
      out = true;
    }
    g_fail_new = false;
    return out;
  }
};

TEST_F(AllocFailure, ShellCommandFailsWithItsResultAndFreesTheMutex) {
  capture_stream();
  char buf[4096];
  int32_t size = sizeof buf;
  int rc = 0;
  EXPECT_FALSE(threw([&] { rc = zerud_phy_debug(0, 0, "autoneg status channel 1", buf, &size); }));
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(mutex_free());
}

TEST_F(AllocFailure, HistogramPlotAndLinkTableFailWithMinusOne) {
  capture_stream();
  uint32_t bins[VEGA_HIST_BINS] = {};
  bins[10] = 1u << 20;
  int rc = 0;
  EXPECT_FALSE(threw([&] { rc = vega_dsp_hist_ascii_plot(0, 1, VEGA_INTF_LRX, bins); }));
  EXPECT_EQ(rc, -1);
  vega_link_status_t st{};
  EXPECT_FALSE(threw([&] { rc = vega_link_status_print(0, &st); }));
  EXPECT_EQ(rc, -1);
  // With memory the same calls succeed.
  EXPECT_EQ(vega_dsp_hist_ascii_plot(0, 1, VEGA_INTF_LRX, bins), 0);
  EXPECT_EQ(vega_link_status_print(0, &st), 0);
}

}  // namespace
