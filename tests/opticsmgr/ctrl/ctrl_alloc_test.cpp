// Controller initialisation that runs out of memory: each allocation of its own failed in turn returns 12, leaves
// the controller uninitialised and nothing queued (the sanitizer builds, without the calloc hook, check that what
// was allocated was freed on the other paths).
#include <gtest/gtest.h>

#include "ctrl_fixture.h"
#include "optics_ctrl_init.h"
#include "tests/support/calloc_fail.h"

namespace ctrltest {
namespace {

class CtrlAllocTest : public CtrlTest {};

TEST_F(CtrlAllocTest, EveryAllocationFailureReturnsTwelveAndQueuesNothing) {
  for (uint32_t threads : {0u, 1u}) {
    SCOPED_TRACE(threads);
    TearDown();
    SetUp();
    start("card slot=3 board_type=0x10 board_rev=1\nctrl 0 start=0 ports=3 threads=" + std::to_string(threads) +
          "\nport 0 0-2 speed=100000000\nmodule 0 0-2 speed=100000000\n");
    Optics_Ctrl_ctx &ctrl = card()->controller[0];
    int enomem = 0;
    for (int n = 0; n < 400; ++n) {
      ctrl.present = ctrl.init_done = 0;
      calloc_fail_after(n);
      const int rc = optics_controllers_init(&ctrl);
      const bool hit = !calloc_fail_pending();
      calloc_fail_after(-1);
      if (!hit) {
        ASSERT_EQ(0, rc);
        EXPECT_EQ(1u, ctrl.init_done);
        break;
      }
      if (rc == CERR_POSIX_ENOMEM) {
        ++enomem;
        EXPECT_EQ(0u, ctrl.init_done) << n;
        for (uint32_t p = 0; p < 3; ++p) EXPECT_EQ(nullptr, port(0, p)->op_list) << n << " port " << p;
      }
      drain();
    }
    // The request and its three arrays, the deleted-ports array, and with threads the two thread arrays.
    EXPECT_GE(enomem, threads ? 6 : 4);
  }
}

}  // namespace
}  // namespace ctrltest
