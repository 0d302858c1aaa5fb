// Two threads on one die, and on two dies: every exchange holds the die lock across its request and reply, so
// each thread gets its own replies; in the older build, two threads sending to two dies draw their request numbers
// from the one counter and never get the same number twice.
#include <set>
#include <thread>
#include <vector>

#include "vega_test.h"

namespace {

class Threads : public vegatest::VegaTest {};

TEST_F(Threads, MemoryReadsAndBufferRequestsOnOneDieGetTheirOwnReplies) {
  std::vector<uint32_t> pattern(16);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = 0xc0de0000u + static_cast<uint32_t>(i);
  ASSERT_EQ(hostos_retimer_mcu_write(0, 0x20000400, pattern.data(), pattern.size()), 0);
  int reader_bad = 0, buffer_bad = 0;
  std::thread reader([&] {
    for (int i = 0; i < 200; ++i) {
      std::vector<uint32_t> got(16);
      if (vega_mcu_memory_get(0, 0x20000400, got.data(), 16) != 0 || got != pattern) ++reader_bad;
    }
  });
  std::thread buffers([&] {
    for (int i = 0; i < 200; ++i) {
      uint32_t addr = 0;
      uint16_t size = 0;
      if (vega_mcu_get_buffer_address(0, 1, &addr, &size) != 0 || addr != 0x20010000u || size != 1024) ++buffer_bad;
    }
  });
  reader.join();
  buffers.join();
  EXPECT_EQ(reader_bad, 0);
  EXPECT_EQ(buffer_bad, 0);
  EXPECT_EQ(hostos_retimer_mbox_request_count(0), 400u);
}

TEST_F(Threads, TwoDiesAtOnce) {
  ASSERT_EQ(hostos_retimer_add_die(0x100, nullptr), 0);
  hostos_retimer_run_application(0x100, 20);
  int bad[2] = {0, 0};
  auto work = [&](uint32_t die, int slot) {
    for (uint32_t i = 0; i < 100; ++i) {
      const uint32_t w[2] = {die + i, ~i};
      uint32_t back[2] = {};
      if (vega_mcu_pif_write(die, 0x20000800, w, 2) || vega_mcu_pif_read(die, 0x20000800, back, 2) ||
          back[0] != w[0] || back[1] != w[1])
        ++bad[slot];
      vega_ireg_write(die, 4, i);
      if (vega_ireg_read(die, 4) != i) ++bad[slot];
    }
  };
  std::thread a(work, 0u, 0), b(work, 0x100u, 1);
  a.join();
  b.join();
  EXPECT_EQ(bad[0], 0);
  EXPECT_EQ(bad[1], 0);
}

// The older firmware numbers every request from one counter the dies share.
VEGA_OLDER_TEST_F(Threads, TwoDiesNeverShareARequestNumber) {
  add_running_die(1);
  constexpr int per_thread = 100;  // together below 256: every number drawn must differ
  auto run = [](uint32_t die, int *failures) {
    for (int i = 0; i < per_thread; ++i) {
      uint32_t addr = 0;
      uint16_t size = 0;
      if (vega_mcu_get_buffer_address(die, 1, &addr, &size) != 0) ++*failures;
    }
  };
  int failures[2] = {0, 0};
  std::thread t0(run, 0u, &failures[0]);
  std::thread t1(run, 1u, &failures[1]);
  t0.join();
  t1.join();
  EXPECT_EQ(failures[0], 0);
  EXPECT_EQ(failures[1], 0);
  std::set<uint32_t> ids;
  for (uint32_t die : {0u, 1u}) {
    ASSERT_EQ(hostos_retimer_mbox_request_count(die), static_cast<size_t>(per_thread));
    for (size_t i = 0; i < per_thread; ++i) {
      uint32_t w[2] = {};
      size_t n = 0;
      ASSERT_EQ(hostos_retimer_mbox_request_get(die, i, w, 2, &n), 0);
      EXPECT_TRUE(ids.insert(w[0] >> 24).second) << "number " << (w[0] >> 24) << " drawn twice";
    }
  }
}

}  // namespace
