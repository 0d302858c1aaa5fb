// The debug shell among other threads: a command waits for the context mutex with the wait announced to the
// host's monitor, another thread's prints never reach the command's buffer, and "interface rules" reports a copy
// of the cache slot while tear-down frees it.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "debug_test.h"
#include "glue/debug.h"
#include "glue/port.h"
#include "hostos/thread/thread_ctl.h"

namespace {

using debugtest::Result;
using vegatest::intf_cfg_for_mode;

class DebugThreads : public debugtest::DebugTest {};

TEST_F(DebugThreads, ABusyMutexIsAnnouncedThenWaitedFor) {
  expect_busy_mutex_announced(2654);

  // A free mutex is taken without an announcement.
  hostos_ptd_log_clear();
  run("fsm");
  hostos_ptd_record rec[8];
  EXPECT_EQ(hostos_ptd_log(rec, 8), 0u);
}

TEST_F(DebugThreads, OtherThreadsPrintsStayOutOfTheCommandsBuffer) {
  std::atomic<bool> done{false};
  std::thread flood([&] {
    // A print of the library from a thread that does not own the attached buffer.
    for (int i = 0; i < 20000 && !done.load(); ++i) VEGA_NS::za115050_parse_number_after_flag("x", "flood", 0);
  });
  for (int32_t capacity : {200, 4096}) {
    const Result r = run("diag dump", 0, 0, capacity);
    EXPECT_LT(r.size, capacity);
    EXPECT_TRUE(r.terminated);
    EXPECT_EQ(r.out.find("flood"), std::string::npos);
    EXPECT_EQ(r.out.rfind("CMD diag dump found \n", 0), 0u);
  }
  done = true;
  flood.join();
}

TEST_F(DebugThreads, InterfaceRulesRacingTearDown) {
  zerud_phy_intf_cfg cfg = intf_cfg_for_mode(0, 0x01);
  zerud_phy_port &p = make_port(0, 0, 0, {&cfg});
  vega_rules rules;
  memset(&rules, 0, sizeof rules);
  rules.ref_clk = 0x2625a;
  std::atomic<bool> done{false};
  std::thread teardown([&] {
    while (!done.load()) {
      VEGA_NS::cache_store(&p, 0, rules);
      zerud_phy_interface_disable(&p, &cfg);
    }
  });
  for (int i = 0; i < 40; ++i) {
    const Result r = run("interface rules hrx 0");
    // Either the whole cached record or the zeros of an empty slot, never a mixture or freed memory.
    const bool cached = r.out.find("ref_clk = 0x0002625a::") != std::string::npos;
    const bool empty = r.out.find("Warning no data in cache") != std::string::npos;
    EXPECT_NE(cached, empty) << i;
  }
  done = true;
  teardown.join();
}

}  // namespace
