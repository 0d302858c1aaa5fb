// Raise and clear of one fault from two threads at once: the per-card lock keeps the flag, its checkpoint and
// the fault manager's state together (run under the thread sanitizer too).
#include <gtest/gtest.h>

#include <thread>

#include "faults_fixture.h"

namespace faults_test {
namespace {

using FaultsRaceTest = FaultsTest;

TEST_F(FaultsRaceTest, SimultaneousRaiseAndClearEndInOneAgreedState) {
  ASSERT_EQ(0, optics_pfm_alarm_init(0, evm_));
  constexpr int kRounds = 200;
  auto worker = [](int raise) {
    for (int i = 0; i < kRounds; ++i) optics_pfm_declare_fault(0, 1, 246, raise ? "RAISE" : "CLEAR", raise, 5);
  };
  std::thread a(worker, 1);
  std::thread b(worker, 0);
  a.join();
  b.join();
  EXPECT_EQ(flag(1, 5, 246).declared, fm_port_state(246, 5)) << "flag and fault manager agree";
  // The last action decides.
  ASSERT_EQ(0, optics_pfm_declare_fault(0, 1, 246, "RAISE", 1, 5));
  EXPECT_EQ(1, flag(1, 5, 246).declared);
  EXPECT_EQ(1, fm_port_state(246, 5));
  EXPECT_EQ(2u * kRounds + 1, hostos_fm_ctl_calls(HOSTOS_FM_OP_DECLARE));
}

}  // namespace
}  // namespace faults_test
