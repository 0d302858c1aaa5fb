// Alarm-service switch-over hook: every call is recorded with its time on the one clock; failures are injected.
#include "hostos/clock/clock.h"
#include "hostos/ptah/ptah.h"
#include "hostos/sim/ptah/ptah_ctl.h"
#include "hostos_test.h"

namespace {

class PtahTest : public lctest::HostosTest {};

TEST_F(PtahTest, CallsAreRecordedWithTheirTime) {
  EXPECT_EQ(hostos_ptah_ctl_calls(HOSTOS_PTAH_OP_GO_ACTIVE), 0u);
  EXPECT_EQ(hostos_ptah_go_active_last_ns(), 0u);
  // Moves the clock off its start so that the recorded time cannot be mistaken for the 0 reported
  // before the first call.
  hostos_clock_advance_ms(250);
  uint64_t t = hostos_clock_mono_ns();
  EXPECT_EQ(ptah_al_standby_go_active(), 0);
  EXPECT_EQ(hostos_ptah_ctl_calls(HOSTOS_PTAH_OP_GO_ACTIVE), 1u);
  EXPECT_EQ(hostos_ptah_go_active_last_ns(), t);
}

TEST_F(PtahTest, InjectedFailuresRunOutOrLastUntilReset) {
  // With skip 0 and count 2, the first two calls return 16 and the third goes through with 0.
  hostos_ptah_ctl_fail(HOSTOS_PTAH_OP_GO_ACTIVE, HOSTOS_CTL_ANY, 16, 0, 2);
  EXPECT_EQ(ptah_al_standby_go_active(), 16);
  EXPECT_EQ(ptah_al_standby_go_active(), 16);
  EXPECT_EQ(ptah_al_standby_go_active(), 0);
  hostos_ptah_ctl_fail(HOSTOS_PTAH_OP_GO_ACTIVE, HOSTOS_CTL_ANY, 5, 0, -1);
  for (int i = 0; i < 3; i++) EXPECT_EQ(ptah_al_standby_go_active(), 5);
  // Failed calls count as well: three from the first script and three from the second make 6.
  EXPECT_EQ(hostos_ptah_ctl_calls(HOSTOS_PTAH_OP_GO_ACTIVE), 6u);
  hostos_ptah_ctl_reset();
  EXPECT_EQ(ptah_al_standby_go_active(), 0);
  // The reset dropped both the endless injection and the earlier count of 6.
  EXPECT_EQ(hostos_ptah_ctl_calls(HOSTOS_PTAH_OP_GO_ACTIVE), 1u);
}

}  // namespace
