// Peer policy and time of day out of memory: a request is refused (failing closed), whatever the allow-list says,
// and the time of day keeps its setting; the next call works.
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "all_or_nothing.h"
#include "hostos/peer_policy/peer_policy.h"
#include "hostos/settings/settings_ctl.h"
#include "hostos/time/hostos_time.h"
#include "hostos/time/time_ctl.h"
#include "hostos_test.h"

namespace {

int g_lines = 0;

using PolicyOutOfMemory = lctest::HostosTest;

TEST_F(PolicyOutOfMemory, ARequestIsRefusedWithoutALine) {
  peer_policy_set_trace([](void *, const peer_identity_t *, const peer_request_t *, const char *) { ++g_lines; },
                        nullptr);
  peer_identity_t peer{};
  peer.kind = PEER_LOCAL;
  peer.uid = 0;
  peer.pid = getpid();
  peer_request_t req{};
  req.service = "optics_driver";
  req.req_class = PEER_CLASS_READ;
  ASSERT_EQ(PEER_POLICY_ALLOWED, peer_policy_check(&peer, &req));  // the platform settings are read once here
  lctest::expect_all_or_nothing([&] { return peer_policy_check(&peer, &req); }, [] { return g_lines; },
                                PEER_POLICY_REFUSED, PEER_POLICY_ALLOWED);
  peer_policy_set_trace(nullptr, nullptr);
}

// Out of memory while the settings are read must not look like "no allow-list set", whose default would let the
// platform user in where the list set leaves it out.
TEST_F(PolicyOutOfMemory, AnAllowListIsNeverTakenForUnset) {
  const uint32_t platform = (uint32_t)geteuid();
  ASSERT_EQ(0, hostos_settings_set("tarvo.eqo.kq.platform.peer_policy.optics_driver.card", "4242"));
  peer_identity_t peer{};
  peer.kind = PEER_LOCAL;
  peer.uid = platform;
  peer.pid = getpid();
  peer_request_t req{};
  req.service = "optics_driver";
  req.req_class = PEER_CLASS_CARD;
  ASSERT_EQ(PEER_POLICY_REFUSED, peer_policy_check(&peer, &req));
  const int allocations = lctest::fail_each_allocation([&] { return peer_policy_check(&peer, &req); },
                                                       [](int rc) { EXPECT_EQ(PEER_POLICY_REFUSED, rc); });
  EXPECT_GT(allocations, 0);
  ASSERT_EQ(0, hostos_settings_set("tarvo.eqo.kq.platform.peer_policy.optics_driver.card", "platform"));
  EXPECT_EQ(PEER_POLICY_ALLOWED, peer_policy_check(&peer, &req));
}

using TimeOutOfMemory = lctest::HostosTest;

// Only a new run directory costs the time-of-day unit memory: its first call in a test is the one that can fail.
TEST_F(TimeOutOfMemory, TheTimeOfDayKeepsItsSettingOrTakesTheNewOne) {
  lctest::expect_all_or_nothing([] { return hostos_ptp_set_tod(1000, 5); }, [] { return 0; }, ENOMEM, 0);
  ASSERT_EQ(0, spio_pd_hal_ptp_1588_tod_init());
  uint32_t sec = 0, nsec = 0;
  ASSERT_EQ(0, spio_pd_hal_ptp_get_1558_tod(&sec, &nsec));
  EXPECT_EQ(1000u, sec) << "the setting the call that worked made, kept by the calls after it";
}

}  // namespace
