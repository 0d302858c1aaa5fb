// Two threads sending to two dies draw their request numbers from the one counter: never the same number twice.
#include <set>
#include <thread>
#include <vector>

#include "vega_test.h"

namespace {

class ThreadsV0 : public vegatest::VegaTest {};

TEST_F(ThreadsV0, TwoDiesNeverShareARequestNumber) {
  hostos_retimer_die_cfg cfg;
  hostos_retimer_die_cfg_default(&cfg);
  cfg.app_running = 1;
  ASSERT_EQ(hostos_retimer_add_die(1, &cfg), 0);
  hostos_retimer_personality(1, HOSTOS_RETIMER_FW_OLDER);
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
