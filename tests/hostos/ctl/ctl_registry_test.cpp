// Stand-ins register their resets; the fixture runs them all, so nothing injected in one case reaches the next.
#include <cerrno>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "hostos/common/ctl.h"
#include "hostos/platform/platform.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/ptah/ptah.h"
#include "hostos/sim/ptah/ptah_ctl.h"
#include "hostos_test.h"

namespace {

int g_resets = 0;
void count_reset() { g_resets++; }

std::set<std::string> services() {
  const char *names[64];
  const size_t n = hostos_ctl_services(names, 64);
  EXPECT_LE(n, 64u);
  return {names, names + (n < 64 ? n : 64)};
}

TEST(CtlRegistry, EveryStandInRegisteredItsReset) {
  const std::set<std::string> have = services();
  for (const char *s : {"card", "chkpt", "cohsdk", "ctrace", "debug", "evm", "im", "ltrace", "msg", "msgserver",
                        "optics_dispatch", "platform", "procmgr", "ptah", "shm", "syslog", "thread", "time"})
    EXPECT_TRUE(have.count(s)) << s;
}

TEST(CtlRegistry, ANewRegistrationIsResetWithTheOthers) {
  ASSERT_EQ(EINVAL, hostos_ctl_register(nullptr, count_reset));
  ASSERT_EQ(EINVAL, hostos_ctl_register("zz_test", nullptr));
  ASSERT_EQ(0, hostos_ctl_register("zz_test", count_reset));
  g_resets = 0;
  hostos_ctl_reset_all();
  EXPECT_EQ(1, g_resets);
  ASSERT_EQ(0, hostos_ctl_register("zz_test", count_reset));  // again: replaces, never runs twice
  hostos_ctl_reset_all();
  EXPECT_EQ(2, g_resets);
}

// One case after another, through the fixture's own set-up and teardown (CTest runs each case in a process of
// its own, so two real cases would not share a stand-in): what the first arms and never clears, the second never
// sees, because the teardown reset every registered stand-in.
struct Case : lctest::HostosTest {
  void TestBody() override {}
  using HostosTest::SetUp;
  using HostosTest::TearDown;
};

TEST(CtlAcrossTests, AnInjectedFaultIsGoneInTheNextTest) {
  {
    Case first;
    first.SetUp();
    ASSERT_EQ(0, hostos_ptah_ctl_fail(HOSTOS_PTAH_OP_GO_ACTIVE, HOSTOS_CTL_ANY, 16, 0, HOSTOS_CTL_UNTIL_CLEARED));
    ASSERT_EQ(0, hostos_platform_ctl_fail(hostos_platform_ctl_op("platform_am_i_lc"), HOSTOS_CTL_ANY, EIO, 0,
                                          HOSTOS_CTL_UNTIL_CLEARED));
    EXPECT_EQ(16, ptah_al_standby_go_active());
    EXPECT_EQ(0, platform_am_i_lc());
    first.TearDown();
  }
  Case second;
  second.SetUp();
  EXPECT_EQ(0u, hostos_ptah_ctl_calls(HOSTOS_PTAH_OP_GO_ACTIVE)) << "counts start again";
  EXPECT_EQ(0, ptah_al_standby_go_active());
  EXPECT_EQ(1, platform_am_i_lc());
  second.TearDown();
}

}  // namespace
