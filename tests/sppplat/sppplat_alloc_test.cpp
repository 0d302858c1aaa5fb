// Registration with each calloc failing in turn (the trap table's among them): the code comes back and no general
// context, node or handler stays behind; with none failing, registration succeeds.
#include "calloc_fail.h"
#include "sppplat_world.h"

namespace {

using sppplat_test::World;
using RegistrationMemory = World;

TEST_F(RegistrationMemory, EachCallocFailureReturnsItsCodeAndLeavesNothing) {
  bool trap_table_failed = false;
  int n = 0;
  for (; n < 64; n++) {
    SCOPED_TRACE(n);
    calloc_fail_after(n);
    const int rc = hostos_spp_register();
    const bool pending = calloc_fail_pending() != 0;
    calloc_fail_after(-1);
    if (pending) {
      ASSERT_EQ(0, rc);
      break;
    }
    EXPECT_NE(0, rc);
    EXPECT_EQ(nullptr, gen());
    EXPECT_EQ(nullptr, hostos_spp_msg_handler(6));
    // Past the lookups and before any node: the trap table.
    if (rc == 12 && hostos_spp_lookups() == 155 && hostos_spp_node("client/inject") == nullptr) trap_table_failed = true;
    ASSERT_EQ(0, hostos_spp_unload());
    hostos_ctl_reset_all();
    ASSERT_EQ(0, hostos_spp_load(SPPPLAT_PATH)) << hostos_spp_last_error();
  }
  EXPECT_LT(n, 64);
  EXPECT_TRUE(trap_table_failed);
  EXPECT_NE(nullptr, gen());
}

}  // namespace
