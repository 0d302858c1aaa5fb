// The PHY host stub: recursive per-die locks across threads, underflows, injected failures, the rmw hook and
// the log records.
#include <errno.h>

#include <atomic>
#include <string>
#include <thread>

#include "hostos/sim/phyhost/phyhost_ctl.h"
#include "hostos/sim/retimer/retimer_ctl.h"
#include "hostos_test.h"

namespace {

// Both simulators are reset on either side of a test, because the tests compare absolute counts,
// such as 2 lock calls or 1 underflow, and must start from zero.
class PhyHost : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    hostos_phyhost_ctl_reset();
    hostos_retimer_ctl_reset();
  }
  void TearDown() override {
    hostos_phyhost_ctl_reset();
    hostos_retimer_ctl_reset();
    HostosTest::TearDown();
  }
};

// Two locks on 0x100 and one on 0x110 give depth 2 for the first word and 3 in total. The unlock
// below zero answers 1 and is counted, but the depth stays at 0. The highest depth is kept after
// the releases.
TEST_F(PhyHost, RecursivePerDieWord) {
  EXPECT_EQ(hostos_phyhost_lock(0x100), 0);
  EXPECT_EQ(hostos_phyhost_lock(0x100), 0);
  EXPECT_EQ(hostos_phyhost_lock(0x110), 0) << "bits 4-7 make another lock";
  EXPECT_EQ(hostos_phyhost_lock_depth(0x100), 2);
  EXPECT_EQ(hostos_phyhost_total_depth(), 3);
  EXPECT_EQ(hostos_phyhost_unlock(0x100), 0);
  EXPECT_EQ(hostos_phyhost_unlock(0x100), 0);
  EXPECT_EQ(hostos_phyhost_unlock(0x110), 0);
  EXPECT_EQ(hostos_phyhost_max_depth(0x100), 2);
  EXPECT_EQ(hostos_phyhost_lock_calls(0x100), 2u);
  EXPECT_EQ(hostos_phyhost_unlock(0x100), 1) << "below depth 0";
  EXPECT_EQ(hostos_phyhost_lock_depth(0x100), 0);
  EXPECT_EQ(hostos_phyhost_underflows(), 1u);
}

TEST_F(PhyHost, OtherThreadsBlockAndCannotRelease) {
  ASSERT_EQ(hostos_phyhost_lock(7), 0);
  std::atomic<bool> got{false};
  int foreign_unlock = 0;
  std::thread t([&] {
    // Comes before the lock on purpose: the refused unlock raises the underflow count, which is
    // the signal the main thread waits for.
    foreign_unlock = hostos_phyhost_unlock(7);
    hostos_phyhost_lock(7);
    got = true;
    hostos_phyhost_unlock(7);
  });
  // The other thread is refused its unlock and then waits for the lock; it cannot have it while held here.
  while (hostos_phyhost_underflows() == 0) std::this_thread::yield();
  // Holds whether the other thread already waits in its lock call or has not reached it yet, since
  // this thread still owns the lock.
  EXPECT_FALSE(got.load());
  EXPECT_EQ(hostos_phyhost_lock_depth(7), 1);
  EXPECT_EQ(hostos_phyhost_unlock(7), 0);
  // foreign_unlock is a plain int, so it may be read only after the join.
  t.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(foreign_unlock, 1);
  EXPECT_EQ(hostos_phyhost_lock_depth(7), 0);
}

TEST_F(PhyHost, InjectedFailures) {
  // The last three arguments are the code, the calls to let pass and the calls to fail: the lock
  // of 1 passes, those of 2 and 3 return 11, and the second try on 3 works.
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, HOSTOS_PHYHOST_ANY_DIE, 11, 1, 2);
  EXPECT_EQ(hostos_phyhost_lock(1), 0);
  EXPECT_EQ(hostos_phyhost_lock(2), 11);
  EXPECT_EQ(hostos_phyhost_lock(3), 11);
  EXPECT_EQ(hostos_phyhost_lock(3), 0);
  EXPECT_EQ(hostos_phyhost_lock_depth(2), 0) << "a failed lock takes nothing";
  // A count of -1 keeps failing until the injection is replaced, which the call with code 0 and
  // count 0 does further down.
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_UNLOCK, 3, 12, 0, -1);
  EXPECT_EQ(hostos_phyhost_unlock(3), 12);
  EXPECT_EQ(hostos_phyhost_unlock(3), 12);
  EXPECT_EQ(hostos_phyhost_lock_depth(3), 1) << "a failed unlock releases nothing";
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_UNLOCK, 3, 0, 0, 0);
  EXPECT_EQ(hostos_phyhost_unlock(3), 0);
  EXPECT_EQ(hostos_phyhost_unlock(1), 0);
  EXPECT_EQ(hostos_phyhost_underflows(), 0u);
}

TEST_F(PhyHost, ControlKitCountsRefusesUnknownOpsAndResets) {
  EXPECT_EQ(hostos_phyhost_lock(4), 0);
  EXPECT_EQ(hostos_phyhost_lock(5), 0);
  EXPECT_EQ(hostos_phyhost_unlock(4), 0);
  EXPECT_EQ(hostos_phyhost_ctl_calls(HOSTOS_PHYHOST_OP_LOCK), 2u);
  EXPECT_EQ(hostos_phyhost_ctl_calls(HOSTOS_PHYHOST_OP_UNLOCK), 1u);
  EXPECT_EQ(hostos_phyhost_ctl_fail(3, HOSTOS_CTL_ANY, 1, 0, 1), EINVAL);
  EXPECT_EQ(hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 6, 1, 0, -1), 0);
  EXPECT_EQ(hostos_phyhost_lock(6), 1);
  EXPECT_EQ(hostos_phyhost_unlock(5), 0);
  // Goes through the reset common to the control kits instead of the one for this stub, and must
  // clear the call counts as well as the endless failure armed for die 6.
  hostos_ctl_reset_all();
  EXPECT_EQ(hostos_phyhost_ctl_calls(HOSTOS_PHYHOST_OP_LOCK), 0u);
  EXPECT_EQ(hostos_phyhost_lock(6), 0) << "the reset forgets the injection";
  EXPECT_EQ(hostos_phyhost_unlock(6), 0);
}

// Die 0x2f0 reaches the chip added as 0x200, so bits 4-7 do not select a chip although they do
// select a lock. The arguments are value, then mask: 0x1234 keeps 0x1034 outside mask 0x0f00 and
// takes 0x0f00 from 0xff00, which gives 0x1f34.
TEST_F(PhyHost, RmwMergesIntoTheSimulatedChip) {
  ASSERT_EQ(hostos_retimer_add_die(0x200, nullptr), 0);
  hostos_retimer_poke(0x200, 0x1e0100, 0x1234);
  hostos_phyhost_rmw(0x2f0, 0x1e0100, 0xff00, 0x0f00);
  EXPECT_EQ(hostos_retimer_peek(0x200, 0x1e0100), 0x1f34);
  EXPECT_EQ(hostos_phyhost_rmw_calls(), 1u);
}

TEST_F(PhyHost, LogRecordsNameAndText) {
  // Returns the length of the formatted text, 54 with its newline. The record's name is taken from
  // the first %s argument.
  EXPECT_EQ(hostos_phyhost_log("%s: [CRITICAL]Could not obtain lock on die %x\n", "vega_lock", 0x301u), 54);
  hostos_phyhost_log("%s: plain\n", "f");
  ASSERT_EQ(hostos_phyhost_log_count(), 2u);
  // Eight bytes leave room for seven characters and the terminator, hence "vega_lo".
  char name[16], text[8];
  ASSERT_EQ(hostos_phyhost_log_get(0, name, sizeof name, text, sizeof text), 0);
  EXPECT_EQ(std::string(name), "vega_lock");
  EXPECT_EQ(std::string(text), "vega_lo") << "cut and terminated";
  char full[128];
  ASSERT_EQ(hostos_phyhost_log_get(0, nullptr, 0, full, sizeof full), 0);
  EXPECT_EQ(std::string(full), "vega_lock: [CRITICAL]Could not obtain lock on die 301\n");
  EXPECT_EQ(hostos_phyhost_log_get(2, name, sizeof name, full, sizeof full), -1);
  hostos_phyhost_log_clear();
  EXPECT_EQ(hostos_phyhost_log_count(), 0u);
}

TEST_F(PhyHost, PortLogRecordsInstanceAndPortApart) {
  EXPECT_EQ(hostos_phyhost_port_log("%s: EVT Inst %d, Port %d:die 0x%x\n", "op", 31, 1, 0x1f01u), 35);
  hostos_phyhost_port_log("%s: no port prefix %d\n", "other", 5);
  ASSERT_EQ(hostos_phyhost_port_log_count(), 2u);
  EXPECT_EQ(hostos_phyhost_log_count(), 0u) << "the device log is apart";
  char name[16], text[64];
  int instance = 0, port = 0;
  ASSERT_EQ(hostos_phyhost_port_log_get(0, name, sizeof name, &instance, &port, text, sizeof text), 0);
  EXPECT_EQ(std::string(name), "op");
  EXPECT_EQ(instance, 31);
  EXPECT_EQ(port, 1);
  EXPECT_EQ(std::string(text), "op: EVT Inst 31, Port 1:die 0x1f01\n");
  ASSERT_EQ(hostos_phyhost_port_log_get(1, nullptr, 0, &instance, &port, text, sizeof text), 0);
  // Without the "EVT Inst, Port" prefix both numbers read -1, so the 5 in the text is not mistaken
  // for a port.
  EXPECT_EQ(instance, -1);
  EXPECT_EQ(port, -1);
  EXPECT_EQ(std::string(text), "other: no port prefix 5\n");
  EXPECT_EQ(hostos_phyhost_port_log_get(2, nullptr, 0, nullptr, nullptr, text, sizeof text), -1);
  hostos_phyhost_ctl_reset();
  EXPECT_EQ(hostos_phyhost_port_log_count(), 0u);
}

}  // namespace
