// The forwarding library's own entry points against the real dispatcher on a simulated card. The dispatch
// stand-in forwards instance 0 to the manager's channel, served by the test's main event manager; the library
// registers and is told of events on that same manager.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dispatch_fixture.h"
#include "hostos/evm/evm.h"
#include "hostos/msg/msg_ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/optics_dispatch/optics_dispatch_ctl.h"
#include "model.h"
#include "hostos/optics_dispatch/optics_dispatch.h"
#include "optics_events.h"
#include "portcodes/portcodes.h"
#include "ports.h"
#include "settings.h"

namespace disptest {
namespace {

constexpr uint8_t kPort = 2;  // a port of controller 0 = bay 0, numbered alike on both sides on this board

// The records the library hands its properties callback.
std::vector<velkor_fwdlib_port_props> props_calls;

int record_props(uint8_t, uint16_t, velkor_fwdlib_port_props props) {
  props_calls.push_back(props);
  return 0;
}

class EndToEnd : public DispatchTest {
 protected:
  // Modules of a known type, so that an insertion runs to its end.
  std::string card_description() const override {
    return "card slot=3 board_type=0x10 board_rev=1\nctrl 0 start=0 ports=4 phys=2\nport 0 0-3 speed=100000000\n"
           "module 0 0-3 type=17 speed=100000000\n";
  }
  void SetUp() override {
    DispatchTest::SetUp();
    portcodes::model::reset_for_tests();
    portcodes::settings::reset_for_tests();
    portcodes::ports::reset_for_tests();
    props_calls.clear();
    ASSERT_EQ(0, hostos_platform_set("board_type", std::to_string(VELKOR_BOARD_A01).c_str()));
    ASSERT_EQ(0, hostos_platform_set("npus", "2"));
    ASSERT_EQ(0, hostos_platform_set("board_revision", "1"));
    ASSERT_EQ(0, hostos_platform_set("slot", std::to_string(kSlot).c_str()));
    ASSERT_EQ(0, dpa_fwdlib_init());
    ASSERT_EQ(0, hostos_platform_set_nif(0, kPort, 5));
    ASSERT_EQ(0, hostos_optics_dispatch_set_instance(0, 1));
    ASSERT_EQ(0, hostos_optics_dispatch_set_forward(0, 1, evm_));
  }
  void TearDown() override {
    hostos_optics_dispatch_ctl_reset();  // closes the library's connection before the manager goes
    run();
    portcodes::ports::reset_for_tests();
    portcodes::model::reset_for_tests();
    portcodes::settings::reset_for_tests();
    DispatchTest::TearDown();
  }
  // The library's port construction, which registers it with the manager and asks for the port's properties.
  int construct(velkor_fwdlib_port_props *props) {
    uint16_t sysport = 0, lpid = 0, pp = 0, channel = 0, sub = 0;
    uint8_t core = 0, nif = 0, nif_type = 0, lanes = 0;
    uint64_t bitmap = 0;
    uint32_t lane_bitmap = 0;
    return dpa_fwdlib_construct_port_id(&sysport, &lpid, &pp, &core, &bitmap, &nif, &nif_type, &channel, &lanes,
                                        &lane_bitmap, props, record_props, evm_, 0, kSlot, 0, kPort, 0, &sub,
                                        DPA_FWDLIB_PORT_SPEED_10G);
  }
  // The dispatcher's client record of that name: its state, or 0 when there is none.
  static uint32_t client_state(const char *name) {
    uint32_t state = 0;
    optics_dispatch_clients_lock();
    for (optics_dispatch_client *c : optics_dispatch_clients)
      if (c != nullptr && c->name != nullptr && std::strcmp(c->name, name) == 0) state = c->state;
    optics_dispatch_clients_unlock();
    return state;
  }
  // The manager's own answer to request 0 for the port.
  std::vector<uint8_t> manager_record() {
    const Answer a = ask(DISPATCH_PORT_PROP, Req().u32(20, 1).u16(24, kPort).u16(26, 0).u16(32, kSlot).size(36));
    EXPECT_EQ(0, a.status);
    EXPECT_EQ(sizeof(optics_port_prop), a.data.size());
    return a.data;
  }
  static std::vector<hostos_optics_dispatch_request> forwarded() {
    std::vector<hostos_optics_dispatch_request> v(hostos_optics_dispatch_requests());
    for (size_t i = 0; i < v.size(); i++) hostos_optics_dispatch_request_at(i, &v[i]);
    return v;
  }
  // Requests of one code the manager's channel served, with their answers.
  static std::vector<hostos_msg_req_log_t> served(uint32_t code) {
    std::vector<hostos_msg_req_log_t> log(hostos_msg_ctl_requests(nullptr, 0));
    log.resize(hostos_msg_ctl_requests(log.data(), log.size()));
    std::vector<hostos_msg_req_log_t> out;
    for (const auto &e : log)
      if (e.type == OPTICS_DISPATCH_MSG_TYPE(code)) out.push_back(e);
    return out;
  }
};

TEST_F(EndToEnd, TheLibraryRegistersAndReadsTheManagersPortProperties) {
  // Values of the port's record that the library reads, set apart from zero.
  port(0, kPort)->bo_type = 3;
  port(0, kPort)->port_mode = 10;
  port(0, kPort)->media_type = 2;
  velkor_fwdlib_port_props built{};
  ASSERT_EQ(0, construct(&built));
  EXPECT_EQ(static_cast<uint32_t>(OPTICS_DISPATCH_CLIENT_REGISTERED), client_state("velkor_fwdlib"));
  ASSERT_EQ(1u, served(DISPATCH_CLIENT_REGISTER).size());

  const std::vector<uint8_t> rec = manager_record();
  ASSERT_EQ(sizeof(optics_port_prop), rec.size());
  velkor_fwdlib_port_props got{};
  std::memset(&got, 0xee, sizeof got);
  ASSERT_EQ(0, velkor_get_port_properties(kPort, 0, &got));
  const auto *g = reinterpret_cast<const uint8_t *>(&got);
  // The offsets the library reads carry the manager's values; its own words are left zero by the manager.
  for (size_t off : {0u, 4u, 8u, 100u, 108u, 116u}) {
    SCOPED_TRACE(off);
    EXPECT_EQ(0, std::memcmp(g + off, rec.data() + off, off == 8 ? 1 : 4));
  }
  EXPECT_EQ(1u, g[8]) << "the module is present";
  EXPECT_EQ(3u, optest::get32(rec, 100));
  EXPECT_EQ(10u, optest::get32(rec, 108));
  EXPECT_EQ(2u, optest::get32(rec, 116));
  for (size_t off : {56u, 68u, 76u}) EXPECT_EQ(0u, optest::get32(std::vector<uint8_t>(g, g + sizeof got), off)) << off;
  // The construction's copy too, before the library completes its own words.
  EXPECT_EQ(optest::get32(rec, 0), built.optics_type);
  EXPECT_EQ(1u, built.inserted);
  // Each query went to the manager as request 0 in its numbering and was answered once.
  const auto fw = forwarded();
  ASSERT_FALSE(fw.empty());
  for (const auto &r : fw)
    if (r.code == 0) {
      EXPECT_EQ(kPort, r.port);
      EXPECT_EQ(0u, r.instance);
      EXPECT_EQ(kSlot, r.slot);
      EXPECT_EQ(0, r.result);
    }
  expect_each_answered_once();
}

TEST_F(EndToEnd, ACardTypeQueryAnswersTheControllersCardType) {
  velkor_fwdlib_port_props built{};
  ASSERT_EQ(0, construct(&built));
  const uint32_t board = ctx_->card[0].controller[0].board_type;
  ASSERT_EQ(0, velkor_fwdlib_card_oir_handler(0, 1));
  EXPECT_EQ(board, portcodes::model::card().slot_ports[0].bay_type);
  const auto fw = forwarded();
  ASSERT_FALSE(fw.empty());
  EXPECT_EQ(11u, fw.back().code);
  EXPECT_EQ(0, fw.back().result);
  ASSERT_EQ(1u, served(DISPATCH_CARD_TYPE).size());
  expect_each_answered_once();
}

TEST_F(EndToEnd, AModuleInsertedOnTheCardReachesTheLibrarysInsertionHandler) {
  velkor_fwdlib_port_props built{};
  ASSERT_EQ(0, construct(&built));
  // The cage empties, then the module comes back; the platform layer reports each change to the manager.
  const optics_pd_ctrl_id key = OPTICS_PD_KEY(0, kSlot);
  ASSERT_EQ(0, hostos_card_set_present(0, kPort, 0));
  ASSERT_EQ(0, optics_pd_oir_cb(key, kPort, 0));
  run();
  props_calls.clear();
  const size_t before = forwarded().size();
  ASSERT_EQ(0, hostos_card_set_present(0, kPort, 1));
  ASSERT_EQ(0, optics_pd_oir_cb(key, kPort, 1));
  run();
  // Type 0, present 1, for that port and bay: the library fetched the port's properties and called its
  // properties callback with the module present; a type 0 event needs no acknowledgement.
  // What the manager sent the library: the insertion of that port on controller 0 (the library's bay 0).
  std::vector<hostos_msg_event_log_t> sent(hostos_msg_ctl_events(nullptr, 0));
  sent.resize(hostos_msg_ctl_events(sent.data(), sent.size()));
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(0, sent.back().result);
  const optest::ClientEvent e = optest::decode_event(sent.back().value);
  EXPECT_EQ(0u, e.type);
  EXPECT_EQ(1u, e.first);
  EXPECT_EQ(kPort, e.port);
  EXPECT_EQ(0u, e.ctrl);
  ASSERT_FALSE(props_calls.empty());
  EXPECT_EQ(1u, props_calls.back().inserted);
  const auto fw = forwarded();
  ASSERT_GT(fw.size(), before);
  for (size_t i = before; i < fw.size(); i++) {
    EXPECT_EQ(0u, fw[i].code) << i;
    EXPECT_EQ(kPort, fw[i].port);
    EXPECT_EQ(0u, fw[i].instance);
  }
  expect_each_answered_once();
}

TEST_F(EndToEnd, AMediaTypeEventIsAnsweredWithRequestTwentyOne) {
  velkor_fwdlib_port_props built{};
  ASSERT_EQ(0, construct(&built));
  ASSERT_TRUE(served(DISPATCH_MEDIA_TYPE_CHG).empty());
  optics_notify_clients_media_type(kSlot, kPort, 0, 1);
  run();
  const auto fw = forwarded();
  ASSERT_FALSE(fw.empty());
  EXPECT_EQ(21u, fw.back().code);
  EXPECT_EQ(kPort, fw.back().port);
  EXPECT_EQ(0u, fw.back().instance);
  EXPECT_EQ(1u, fw.back().done);
  EXPECT_EQ(0, fw.back().result);
  ASSERT_EQ(1u, served(DISPATCH_MEDIA_TYPE_CHG).size());
  EXPECT_TRUE(optest::has_trace_line("optics", "DISPATCH_MEDIA_TYPE_CHG port 2 instance 0 media_type_chg_done 1"));
  expect_each_answered_once();
}

}  // namespace
}  // namespace disptest
