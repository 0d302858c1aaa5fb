// The platform stand-ins the manager core calls (alarm library, PM engine, the optics service's server side) on the
// control kit: injections through the real entry points with the kit's skip and count, and registered resets.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "hostos/common/ctl.h"
#include "hostos/sim/optics_srv/optics_srv_ctl.h"
#include "hostos/sim/pm/pm_ctl.h"
#include "hostos/sim/ptah/ptah_ctl.h"
#include "optics_coherent.h"
#include "opticsmgr_test.h"

namespace {

using FailFn = int (*)(int, uint64_t, int, int, int);
using CallsFn = uint64_t (*)(int);

struct StandIn {
  const char *name;
  FailFn fail;
  CallsFn calls;
};
// The alarm library and the PM engine the coherent code calls are platform stand-ins of their own.
constexpr StandIn kPtah{"ptah", hostos_ptah_ctl_fail, hostos_ptah_ctl_calls};
constexpr StandIn kPm{"pm", hostos_pm_ctl_fail, hostos_pm_ctl_calls};
// The request server's replies go out through the optics service's server side.
constexpr StandIn kSrv{"optics_srv_server", hostos_optics_srv_ctl_server_fail, hostos_optics_srv_ctl_server_calls};

// An error none of the calls reports on its own.
constexpr int kInjected = EIO;

class NeighbourCtlTest : public optest::OpticsMgrTest {};

// Every op that can fail, through its entry point: the first call goes through (skip 1), the next fails with the
// injected code (count 1), the one after answers as before, and all of them are counted.
TEST_F(NeighbourCtlTest, EveryFailableOpFailsThroughItsEntryPointWithSkipAndCount) {
  struct Row {
    const char *what;
    StandIn svc;
    int op;
    int (*call)();
  };
  const Row rows[] = {
      {"alarm engine", kPtah, HOSTOS_PTAH_OP_MODULE_INIT, [] { return optics_ptah_init(0, "optics", 0); }},
      {"PM engine", kPm, HOSTOS_PM_OP_INIT, [] { return optics_pme_init(0, "optics", 0); }},
      {"upgrade reply", kSrv, HOSTOS_OPTICS_SRV_SOP_SEND,
       [] {
         vexl_upgrade_device_done m{};
         return optics_srv_upgrade_device_done(nullptr, &m, 1, 0, 7);
       }},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    hostos_ctl_reset_all();
    const int plain = r.call();
    ASSERT_NE(kInjected, plain);
    ASSERT_EQ(0, r.svc.fail(r.op, HOSTOS_CTL_ANY, kInjected, 1, 1));
    EXPECT_EQ(plain, r.call()) << "skipped";
    EXPECT_EQ(kInjected, r.call());
    EXPECT_EQ(plain, r.call()) << "count used up";
    EXPECT_EQ(4u, r.svc.calls(r.op));
  }
}

TEST_F(NeighbourCtlTest, UntilClearedFailsEveryCallAndCountZeroClears) {
  ASSERT_EQ(0, hostos_ptah_ctl_fail(HOSTOS_PTAH_OP_MODULE_INIT, HOSTOS_CTL_ANY, kInjected, 0, HOSTOS_CTL_UNTIL_CLEARED));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kInjected, optics_ptah_init(0, "optics", 0)) << i;
  ASSERT_EQ(0, hostos_ptah_ctl_fail(HOSTOS_PTAH_OP_MODULE_INIT, HOSTOS_CTL_ANY, kInjected, 0, 0));
  EXPECT_EQ(0, optics_ptah_init(0, "optics", 0));
  EXPECT_EQ(0, optics_pme_init(0, "optics", 0)) << "another op was never armed";
}

// An op cannot be failed with success, nor an op the stand-in does not have, nor with a skip or count outside the
// kit's meaning. A refused injection arms nothing.
TEST_F(NeighbourCtlTest, RefusedInjectionsArmNothing) {
  struct Row {
    const char *what;
    StandIn svc;
    int op;
    int err, skip, count;
  };
  const Row rows[] = {
      {"op below", kPtah, -1, kInjected, 0, 1},
      {"op past the end", kSrv, HOSTOS_OPTICS_SRV_SOP_COUNT, kInjected, 0, 1},
      {"negative skip", kPm, HOSTOS_PM_OP_INIT, kInjected, -1, 1},
      {"count below -1", kPm, HOSTOS_PM_OP_INIT, kInjected, 0, -2},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(EINVAL, r.svc.fail(r.op, HOSTOS_CTL_ANY, r.err, r.skip, r.count));
  }
  EXPECT_EQ(0, optics_pme_init(0, "optics", 0));

  EXPECT_EQ(0, optics_coh_hwinfo_default_update(0, nullptr)) << "no port: nothing to push";
  EXPECT_EQ(0u, hostos_optics_srv_ctl_server_calls(HOSTOS_OPTICS_SRV_SOP_COUNT)) << "no op, no count";
}

TEST(NeighbourCtlRegistry, EachStandInRegisteredItsReset) {
  const char *names[64];
  const size_t n = hostos_ctl_services(names, 64);
  ASSERT_LE(n, 64u);
  const std::set<std::string> have(names, names + n);
  for (const StandIn &s : {kPtah, kPm, kSrv}) EXPECT_TRUE(have.count(s.name)) << s.name;
}

// One case after another through the plain platform fixture, which knows nothing of the optics manager (CTest
// runs each real case in a process of its own): what the first arms and never clears, and the calls it makes, the
// second never sees, because the teardown ran every registered reset.
struct Case : lctest::HostosTest {
  void TestBody() override {}
  using HostosTest::SetUp;
  using HostosTest::TearDown;
};

TEST(NeighbourCtlAcrossTests, AnInjectedFaultIsGoneInTheNextTest) {
  {
    Case first;
    first.SetUp();
    ASSERT_EQ(0, hostos_pm_ctl_fail(HOSTOS_PM_OP_INIT, HOSTOS_CTL_ANY, kInjected, 0, HOSTOS_CTL_UNTIL_CLEARED));
    EXPECT_EQ(kInjected, optics_pme_init(0, "optics", 0));
    ASSERT_EQ(0, hostos_optics_srv_ctl_server_fail(HOSTOS_OPTICS_SRV_SOP_SEND, HOSTOS_CTL_ANY, kInjected, 0,
                                                  HOSTOS_CTL_UNTIL_CLEARED));
    vexl_upgrade_device_done m{};
    EXPECT_EQ(kInjected, optics_srv_upgrade_device_done(nullptr, &m, 1, 0, 1));
    first.TearDown();
  }
  Case second;
  second.SetUp();
  EXPECT_EQ(0u, hostos_pm_ctl_calls(HOSTOS_PM_OP_INIT)) << "counts start again";
  EXPECT_EQ(0u, hostos_optics_srv_ctl_server_calls(HOSTOS_OPTICS_SRV_SOP_SEND));
  EXPECT_EQ(0, optics_pme_init(0, "optics", 0));
  vexl_upgrade_device_done m{};
  EXPECT_EQ(EINVAL, optics_srv_upgrade_device_done(nullptr, &m, 1, 0, 1)) << "refused as without a fault: no such client";
  EXPECT_EQ(1u, hostos_optics_srv_ctl_server_calls(HOSTOS_OPTICS_SRV_SOP_SEND)) << "counted again";
  second.TearDown();
}

}  // namespace
