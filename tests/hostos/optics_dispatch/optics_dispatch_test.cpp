// The optics dispatch stand-in delivers injected events and connection states on the registered event manager.
#include <gtest/gtest.h>

#include <thread>

#include "hostos/evm/evm.h"
#include "hostos/optics_dispatch/optics_dispatch.h"
#include "hostos/sim/optics_dispatch/optics_dispatch_ctl.h"
#include "hostos_test.h"

namespace {

// The callbacks write these without a lock; that works because the injecting thread is joined
// before the manager runs them on the test's own thread.
std::thread::id seen_on;
uint32_t seen_port = 0, seen_type = 0, seen_state = 0;

// Stores the type as it arrives, so the cut to the low four bits is made before the callback: an
// injected 0x24 is seen here as 4.
void on_event(uint32_t, uint32_t port, uint32_t, uint32_t, uint32_t, uint32_t type) {
  seen_on = std::this_thread::get_id();
  seen_port = port;
  seen_type = type;
}
uint32_t on_conn(void *, const uint32_t *state, void *) {
  seen_state = *state;
  return *state;
}

class OpticsDispatch : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    seen_on = {};
    seen_port = seen_type = seen_state = 0;
  }
  // Gives -1 when the init fails or leaves no register function, otherwise the registration's own
  // result, so a caller's check for 0 covers both steps.
  int reg(void *evm) {
    optics_dispatch_ctx ctx{};
    if (optics_dispatch_dll_init(&ctx, 0) != 0 || ctx.register_fn == nullptr) return -1;
    void *h = nullptr;
    int64_t r = 0;
    return ctx.register_fn(evm, "t", on_conn, 7, on_event, &h, &r, 1);
  }
};

TEST_F(OpticsDispatch, DeliversOnTheRegisteredManagersThread) {
  ASSERT_EQ(0, hostos_optics_dispatch_set_instance(0, 1));
  void *evm = hostos_evm_new("od_test");
  ASSERT_NE(nullptr, evm);
  ASSERT_EQ(0, reg(evm));
  // An injection returns 1 with a manager registered and 0 without one, as the next test shows.
  std::thread other([] {
    EXPECT_EQ(1, hostos_optics_dispatch_event(5, 0, 1, 0x24));
    EXPECT_EQ(1, hostos_optics_dispatch_conn_state(4));
  });
  other.join();
  EXPECT_EQ(0u, seen_port);  // nothing ran on the injecting thread
  EXPECT_EQ(0u, seen_state);
  // One event and one connection state were queued, hence 2.
  EXPECT_EQ(2, hostos_evm_run_until_idle(evm));
  EXPECT_EQ(std::this_thread::get_id(), seen_on);
  EXPECT_EQ(5u, seen_port);
  EXPECT_EQ(4u, seen_type);  // bits 0-3
  EXPECT_EQ(4u, seen_state);
  event_manager_destroy(evm);
}

TEST_F(OpticsDispatch, RegistrationWithoutManagerGetsNothing) {
  ASSERT_EQ(0, hostos_optics_dispatch_set_instance(0, 1));
  ASSERT_EQ(0, reg(nullptr));
  EXPECT_EQ(0, hostos_optics_dispatch_event(5, 0, 1, 0));
  EXPECT_EQ(0, hostos_optics_dispatch_conn_state(2));
  EXPECT_EQ(0u, seen_port);
}

}  // namespace
