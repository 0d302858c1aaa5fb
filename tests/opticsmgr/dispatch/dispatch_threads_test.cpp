// Admin-state requests served on the admin-state thread while the main event thread takes module events, HI-BER
// reports and client registrations: every request is answered once and the records end as the serial order of
// the changes leaves them (the thread sanitizer build reports any unguarded access).
#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dispatch_fixture.h"
#include "hostos/evm/evm.h"
#include "hostos/msg/msg.h"
#include "hostos/sim/card/card_ctl.h"
#include "optics_admin.h"
#include "optics_events.h"
#include "optics_servers.h"

namespace disptest {
namespace {

constexpr optics_pd_ctrl_id kKey = OPTICS_PD_KEY(0, kSlot);

class DispatchThreads : public DispatchTest {
 protected:
  void TearDown() override {
    if (admin_running_) {
      hostos_evm_stop(ctx_->admin_state_evh);
      pthread_join(admin_tid_, nullptr);
      hostos_msg_channel_close(ctx_->admin_state_evh);
      event_manager_destroy(ctx_->admin_state_evh);
      ctx_->admin_state_evh = nullptr;
    }
    DispatchTest::TearDown();
  }
  void start_admin() {
    ctx_->use_admin_evm = 1;
    ASSERT_EQ(0, optics_admin_state_thread_start(&admin_tid_));
    admin_running_ = true;
    ASSERT_NE(nullptr, ctx_->admin_state_evh);
  }
  // Admin-state request of (port, admin state), as the main-port agent lays it out.
  static Req admin_req(uint16_t port, uint32_t state) {
    return Req().u32(20, state == 0 ? 1 : 0).u16(24, port).u16(26, 0).u32(28, 0).u16(32, kSlot).u32(36, state).u8(40, 0);
  }

  pthread_t admin_tid_{};
  bool admin_running_ = false;
};

TEST_F(DispatchThreads, AdminRequestsOnTheAdminThreadInterleaveWithMainThreadEventsAndRegistrations) {
  start_admin();
  const std::string admin_channel = hostos_evm_name(ctx_->admin_state_evh);
  constexpr int kRequests = 120;
  std::vector<int32_t> statuses(kRequests, -1);
  std::atomic<bool> done{false};
  std::atomic<int> failed_calls{0};
  // A client of the admin channel on its own thread: each request waits for the admin thread, which hands the
  // record changes to the main event thread below.
  std::thread agent([&] {
    hostos_msg_client_t *c = hostos_msg_client_open(admin_channel.c_str(), nullptr, 30000);
    if (c == nullptr) {
      failed_calls = -1;
      done = true;
      return;
    }
    for (int i = 0; i < kRequests; ++i) {
      const uint16_t port = static_cast<uint16_t>(1 + i % 3);
      const Req r = admin_req(port, static_cast<uint32_t>(i % 2));
      int32_t st = -1;
      if (hostos_msg_client_call(c, OPTICS_DISPATCH_MSG_TYPE(DISPATCH_SET_ADMIN_STATE), r.body.data(), r.body.size(),
                                 &st, nullptr, 0, nullptr, 30000) != 0)
        failed_calls.fetch_add(1);
      statuses[static_cast<size_t>(i)] = st;
    }
    hostos_msg_client_close(c);
    done = true;
  });

  // The main event thread: serves the hand-offs between module events, HI-BER reports and registrations.
  int round = 0;
  std::vector<std::string> names;
  while (!done) {
    hostos_evm_run_one(evm_, 5);
    const uint32_t port = 1 + static_cast<uint32_t>(round % 3);
    uint8_t raised = static_cast<uint8_t>(round % 2);
    EXPECT_EQ(0, optics_pd_module_event_cb(kKey, port, 2, &raised));
    if (round % 4 == 0) {
      EXPECT_EQ(0, optics_pd_hi_ber_isr_cb(kKey, port));
    }
    if (round % 8 == 0) {
      // A registration under one of a few names: a closed record is taken back by its next registration.
      optest::DispatchClient reg(evm_);
      EXPECT_TRUE(reg.ok());
      EXPECT_EQ(0, reg.register_as("agent" + std::to_string(round / 8 % 4)));
    }
    ++round;
  }
  agent.join();
  run();

  EXPECT_EQ(0, failed_calls.load());
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(0, statuses[static_cast<size_t>(i)]) << "request " << i;
  // Every module event and registration took its turn with admin requests in flight.
  EXPECT_GT(round, 0);
  expect_each_answered_once();
  // The last request of each port left its admin state: ports 1-3 got states in turn, the last of each port is
  // request kRequests-3..kRequests-1.
  for (int i = kRequests - 3; i < kRequests; ++i) {
    const uint32_t port = 1 + static_cast<uint32_t>(i % 3);
    hostos_card_port_info info{};
    ASSERT_EQ(0, hostos_card_port_info_get(0, port, &info));
    EXPECT_EQ(static_cast<uint32_t>(i % 2), info.admin_state) << "port " << port;
  }
}

}  // namespace
}  // namespace disptest
