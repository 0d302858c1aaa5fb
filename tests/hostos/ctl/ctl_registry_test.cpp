// Stand-ins register their resets; the fixture runs them all, so nothing injected in one case reaches the next.
#include <cerrno>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "hostos/common/ctl.h"
#include "hostos/platform/platform.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/ptah/ptah.h"
#include "hostos/sim/group/group_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos/sim/ptah/ptah_ctl.h"
#include "hostos/sim/stats/stats_ctl.h"
#include "hostos_test.h"

namespace {

const hostos_pidb_entry kRecord = [] {
  hostos_pidb_entry e{};
  e.info.ifh = 0x10;
  return e;
}();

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
  for (const char *s : {"chkpt", "cohsdk", "ctrace", "debug", "evm", "group", "im", "ltrace", "msg",
                        "msgserver", "optics_dispatch", "pidb", "platform", "portmapper", "procmgr", "ptah", "shm",
                        "stats", "syslog", "thread", "time"})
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

// The NPU-side stand-ins' own state, not only their injections, is gone in the next test.
TEST(CtlAcrossTests, NpuStandInsStartAfresh) {
  {
    Case first;
    first.SetUp();
    ASSERT_EQ(0, hostos_pidb_put(&kRecord));
    ASSERT_GT(hostos_group_join("G", 0x0102), 0);
    ASSERT_EQ(0, hostos_stats_counter_set(SRM_TYPE_VOQ, 0, 1, 0, 5));
    const dpa_pm_ifh_rec rec{};
    ASSERT_EQ(0, hostos_portmapper_set(0x10, &rec));
    first.TearDown();
  }
  Case second;
  second.SetUp();
  EXPECT_EQ(0u, hostos_pidb_count());
  EXPECT_EQ(0u, hostos_group_members("G"));
  EXPECT_EQ(0u, hostos_stats_counter_get(SRM_TYPE_VOQ, 0, 1, 0, nullptr));
  EXPECT_EQ(0u, hostos_portmapper_count());
  second.TearDown();
}

}  // namespace
