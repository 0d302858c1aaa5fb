// The inventory thread hands in and releases sensor ids while the pollers notify the same sensor record: every
// side takes the port's DOM mutex, so the thread sanitizer sees no race and every notification names ids of one
// set.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "env_fixture.h"
#include "hostos/thread/thread_ctl.h"
#include "optics_hw_status_alarms.h"

namespace {

using envtest::EnvTest;
using envtest::PortIds;

TEST_F(EnvTest, SettersAndReleaseDuringPollsShareTheDomMutex) {
  init_env();
  ASSERT_EQ(0, optics_env_port_timer_start(0));
  port(0, 1).state = OPTICS_STATE_PRESENT;
  optics_hw_status_alarms &d = pf_->dom[1];
  d.lane_count = 4;
  d.vdm_valid = 1;
  d.temperature = 20.0f;
  PortIds a(1, 0), b(1, 1);
  a.hand_in(0, 0, 1);
  std::atomic<bool> stop{false};
  std::atomic<int> polls{0};
  std::thread inventory([&] {
    for (int i = 0; i < 200; ++i) {
      while (polls.load() < 2 * i) std::this_thread::yield();  // polls run between the setters
      (i % 2 == 0 ? b : a).hand_in(0, 0, 1);
      if (i % 50 == 49) optics_env_port_release(h_, 0, 0, 1);
    }
    stop = true;
  });
  // The alarm poll thread's poller against the main thread's.
  auto poller = [&] {
    while (!stop) {
      optics_lib_env_inv_poller(0, 0, 1);
      polls++;
    }
  };
  std::thread ptah(poller);
  poller();
  inventory.join();
  ptah.join();
  EXPECT_GT(hostos_cpmi_requests(HOSTOS_CPMI_REQ_REGISTER_SENSOR), 0u);
  EXPECT_EQ(4u, hostos_cpmi_requests(HOSTOS_CPMI_REQ_UNREGISTER_EID));
  EXPECT_EQ(0u, rec(0, 1).ids_known) << "the last release leaves the record empty";
}

TEST_F(EnvTest, ABusyDomMutexIsAnnouncedToTheMutexMonitor) {
  init_env();
  optics_ctx &p = port(0, 1);
  hostos_ptd_log_clear();
  ASSERT_EQ(0, pthread_mutex_lock(&p.dom_lock));
  std::thread poller([] { optics_lib_env_inv_poller(0, 0, 1); });
  while (hostos_ptd_open_blocks() == 0) std::this_thread::yield();
  hostos_ptd_record log[4];
  ASSERT_EQ(1u, hostos_ptd_log(log, 4));
  EXPECT_EQ(HOSTOS_PTD_MUTEX_SET, log[0].kind);
  EXPECT_STREQ("optics_lib_env_inv_poller", log[0].fn);
  EXPECT_EQ(&p.dom_lock, log[0].object);
  pthread_mutex_unlock(&p.dom_lock);
  poller.join();
  EXPECT_EQ(0, hostos_ptd_open_blocks());
  EXPECT_EQ(0, hostos_ptd_unbalanced());
}

}  // namespace
