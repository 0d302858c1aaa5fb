// The forwarder stand-in: events reach the notifier on the registering manager's thread, registration and port
// naming failures are injectable, namings are recorded in order.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/sim/fwd/fwd_ctl.h"
#include "hostos_test.h"

namespace {

struct Heard {
  std::mutex mu;
  std::vector<uint32_t> events;
  std::vector<std::thread::id> threads;
  static int cb(uint32_t event, void *ctx) {
    auto *h = static_cast<Heard *>(ctx);
    std::lock_guard l(h->mu);
    h->events.push_back(event);
    h->threads.push_back(std::this_thread::get_id());
    return 0;
  }
};

// A client thread that owns its manager, registers and dispatches until stopped.
class Client {
 public:
  explicit Client(Heard *heard) {
    std::atomic<int> ready{0};
    // Started in the body, not the initialiser list: thread_ is declared first, so the thread
    // could otherwise write evm_ and rc_ before their default values are set.
    thread_ = std::thread([this, heard, &ready] {
      evm_ = event_manager_create(12, "/dev/fwd_test", 0, nullptr);
      rc_ = fwd_register("DNX VLAN EA", evm_, &Heard::cb, heard);
      id_ = std::this_thread::get_id();
      // Stored last, so that evm_, rc_ and id_ are visible once the constructor sees it. The flag
      // lives on the constructor's stack, so the thread must not touch it after this.
      ready = 1;
      while (hostos_evm_run_one(evm_, -1) >= 0 && !stop_) {
      }
      event_manager_destroy(evm_);
    });
    while (ready == 0) std::this_thread::yield();
  }
  ~Client() {
    // Set before the post: the other way round, the loop could run the wake-up, still read false
    // and block again, and the join would hang.
    stop_ = true;
    hostos_evm_post(evm_, [](void *) {}, nullptr);  // wakes the loop so it sees the stop
    thread_.join();
  }
  int rc() const { return rc_; }
  std::thread::id id() const { return id_; }

 private:
  std::thread thread_;
  void *evm_ = nullptr;
  int rc_ = -1;
  std::thread::id id_;
  std::atomic<bool> stop_{false};
};

class Fwd : public lctest::HostosTest {};

TEST_F(Fwd, EventsRunOnTheRegisteringThreadInOrder) {
  // Declared outside the client's scope because the callback may write to it until the client's
  // destructor has joined the thread.
  Heard heard;
  {
    Client client(&heard);
    ASSERT_EQ(0, client.rc());
    ASSERT_EQ(1, hostos_fwd_registered("DNX VLAN EA", nullptr));
    for (uint32_t ev : {FWD_EVENT_CONNECT, FWD_EVENT_DISCONNECT, FWD_EVENT_CLOSE, 0x8000u})
      ASSERT_EQ(0, hostos_fwd_deliver("DNX VLAN EA", ev));
    // Delivery is asynchronous, so poll for about five seconds at most; if events are missing, the
    // comparison below fails instead of the test hanging.
    for (int i = 0; i < 5000; i++) {
      {
        std::lock_guard l(heard.mu);
        if (heard.events.size() == 4) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard l(heard.mu);
    EXPECT_EQ((std::vector<uint32_t>{0x1000, 0x2000, 0x4000, 0x8000}), heard.events);
    for (const auto &t : heard.threads) EXPECT_EQ(client.id(), t);
  }
  EXPECT_EQ(ENOENT, hostos_fwd_deliver("nobody", FWD_EVENT_CONNECT));
}

TEST_F(Fwd, RegisterChecksAndInjectedFailures) {
  void *evm = hostos_evm_new("fwd_reg");
  Heard heard;
  EXPECT_EQ(EINVAL, fwd_register(nullptr, evm, &Heard::cb, &heard));
  EXPECT_EQ(EINVAL, fwd_register("x", nullptr, &Heard::cb, &heard));
  EXPECT_EQ(EINVAL, fwd_register("x", evm, nullptr, &heard));
  ASSERT_EQ(0, hostos_fwd_ctl_fail(HOSTOS_FWD_OP_REGISTER, hostos_ctl_key_name("x"), 0x4c000011, 0, 1));
  EXPECT_EQ(0x4c000011, fwd_register("x", evm, &Heard::cb, &heard));
  EXPECT_EQ(0, hostos_fwd_registered("x", nullptr));
  ASSERT_EQ(0, fwd_register("x", evm, &Heard::cb, &heard));
  void *got = nullptr;
  EXPECT_EQ(1, hostos_fwd_registered("x", &got));
  EXPECT_EQ(evm, got);
  // Refused calls count too: three with bad arguments, the injected failure and the success.
  EXPECT_EQ(5u, hostos_fwd_ctl_calls(HOSTOS_FWD_OP_REGISTER));

  // An event posted before a reset is dropped: its client is gone.
  ASSERT_EQ(0, hostos_fwd_deliver("x", FWD_EVENT_CONNECT));
  hostos_fwd_ctl_reset();
  hostos_evm_run_until_idle(evm);
  EXPECT_TRUE(heard.events.empty());
  EXPECT_EQ(0, hostos_fwd_registered("x", nullptr));
  event_manager_destroy(evm);
}

TEST_F(Fwd, PortNamingsAreRecordedAndFailPerHandle) {
  // Skips one call for handle 0x200, then fails one. Naming 0x100 does not use up the skip, so
  // port 0x102 succeeds and 0x103 fails.
  ASSERT_EQ(0, hostos_fwd_ctl_fail(HOSTOS_FWD_OP_SPECIFY_PLIM, 0x200, 0x4c000022, 1, 1));
  EXPECT_EQ(0, fwd_specify_plim_interface(0x100, 0x801, 0));
  EXPECT_EQ(0, fwd_specify_plim_interface(0x200, 0x102, 0));
  EXPECT_EQ(0x4c000022, fwd_specify_plim_interface(0x200, 0x103, 0));
  EXPECT_EQ(EINVAL, fwd_specify_plim_interface(0, 1, 0));
  // Only the successful namings are kept, so index 1 is handle 0x200 with port 0x102.
  ASSERT_EQ(2u, hostos_fwd_plim_count());
  // Flags starts at 9 so that the 0 expected below must have been written by the query.
  uint32_t ifh = 0, flags = 9;
  uint16_t port = 0;
  ASSERT_EQ(0, hostos_fwd_plim_get(1, &ifh, &port, &flags));
  EXPECT_EQ(0x200u, ifh);
  EXPECT_EQ(0x102, port);
  EXPECT_EQ(0u, flags);
  EXPECT_EQ(ENOENT, hostos_fwd_plim_get(2, &ifh, &port, &flags));
  EXPECT_EQ(4u, hostos_fwd_ctl_calls(HOSTOS_FWD_OP_SPECIFY_PLIM));
}

}  // namespace
