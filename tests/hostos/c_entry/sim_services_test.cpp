// The simulated optics dispatch, message server and coherent SDK out of memory: each call answers ENOMEM and
// leaves no registration, request, sent buffer, device or laser state behind; the next call works.
#include <cerrno>
#include <cstdint>
#include <string>

#include "all_or_nothing.h"
#include "hostos/evm/evm.h"
#include "hostos/platform/platform.h"
#include "hostos/sim/cohsdk/cohsdk_ctl.h"
#include "hostos/sim/msgserver/msgserver_ctl.h"
#include "hostos/sim/optics_dispatch/optics_dispatch_ctl.h"
#include "hostos_test.h"

namespace {

class SimServicesOutOfMemory : public lctest::HostosTest {
 protected:
  void TearDown() override {
    hostos_ctl_reset_all();
    event_manager_destroy(evm_);
    HostosTest::TearDown();
  }
  void *evm_ = event_manager_create(0, "/dev/sim_oom", 0, nullptr);
};

TEST_F(SimServicesOutOfMemory, OpticsDispatchRegistersAndAnswersWholeOrNotAtAll) {
  ASSERT_EQ(0, hostos_optics_dispatch_set_instance(0, 1));
  ASSERT_EQ(0, hostos_optics_dispatch_set_card_type(2, 0x77));
  optics_dispatch_ctx ctx{};
  ASSERT_EQ(0, optics_dispatch_dll_init(&ctx, 0));
  ASSERT_NE(nullptr, ctx.register_fn);
  void *handle = nullptr;
  int64_t result = -1;
  const auto state = [&] {
    return std::to_string(hostos_optics_dispatch_registrations()) + " " +
           std::to_string(hostos_optics_dispatch_requests()) + " " + std::to_string((uintptr_t)handle);
  };
  lctest::expect_all_or_nothing(
      [&] { return ctx.register_fn(evm_, "oom", nullptr, 7, nullptr, &handle, &result, 1); }, state, ENOMEM, 0);
  EXPECT_EQ(0, result);

  // A card-type request: out of memory nothing is answered or logged. (The request's slot comes from the platform
  // identity, read once here: its own out-of-memory answer is its default and is shown in its own table.)
  platform_get_pd_slot_num();
  struct {
    uint8_t unused, bay, pad[6];
    uint32_t *card_type;
  } req{0, 2, {}, nullptr};
  uint32_t card_type = 0;
  req.card_type = &card_type;
  const auto answered = [&] { return state() + " " + std::to_string(card_type); };
  lctest::expect_all_or_nothing([&] { return optics_dispatch_op(handle, &req, 12); }, answered, ENOMEM, 0);
  EXPECT_EQ(0x77u, card_type);
}

TEST_F(SimServicesOutOfMemory, MessageServerInitAndSendAreWholeOrNotAtAll) {
  char name[64] = {};
  const auto server = [&] {
    name[0] = 0;
    const int rc = hostos_msgserver_init_info(nullptr, name, sizeof name, nullptr);
    return std::to_string(rc) + " " + name;
  };
  lctest::expect_all_or_nothing(
      [&] { return optics_srvr_ipc_init(evm_, "/dev/optics_server_with_a_long_name", 1); }, server, ENOMEM, 0);

  uint32_t conn = 0;
  ASSERT_EQ(0, hostos_msgserver_connect(0, nullptr, &conn));
  const auto sent = [&] { return std::to_string(hostos_msgserver_sent_count(conn)) + " " +
                                 std::to_string(hostos_msgserver_sent_total()); };
  const uint8_t reply[40] = {1, 2, 3};
  lctest::expect_all_or_nothing([&] { return optics_serv_send_data(reply, conn, sizeof reply); }, sent, ENOMEM, 0);
  EXPECT_EQ(1u, hostos_msgserver_sent_count(conn));
}

TEST_F(SimServicesOutOfMemory, CoherentSdkCallsLeaveNoTrace) {
  coh_sdk_device_record dev{};
  dev.slot = 4;
  const auto state = [] {
    coh_sdk_device_record seen{};
    uint8_t lasers[8] = {};
    int calls[64] = {};
    return std::to_string(coh_sdk_ctl_device(4, &seen)) + " " + std::to_string(coh_sdk_ctl_laser_states(4, lasers, 8)) +
           " " + std::to_string(coh_sdk_ctl_sequence(calls, 64));
  };
  lctest::expect_all_or_nothing([&] { return coh_sdk_device_create(&dev); }, state, ENOMEM, 0);
  const coh_sdk_laser_rec on{4, 2, 2};
  lctest::expect_all_or_nothing([&] { return coh_sdk_module_set_laser(&on); }, state, ENOMEM, 0);
  uint8_t lasers[8] = {};
  ASSERT_EQ(1u, coh_sdk_ctl_laser_states(4, lasers, 8));
  EXPECT_EQ(2, lasers[0]);
}

}  // namespace
