// Request server: the servers of each scope, client bookkeeping, and the notifications pushed to clients.
#include <cstring>

#include "hostos/evm/evm.h"
#include "hostos/platform/platform.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/card/card_ctl.h"
#include "srv_fixture.h"

namespace srvtest {
namespace {

// The callback names a node server registers, in order and separated by single spaces. Tests
// compare the whole string, so adding, dropping or reordering a registration fails them. The first
// three names are all that a rack server registers, and the last is added only when the test hooks
// are on. The compiler joins the pieces, so the space that ends a piece must stay or two names
// would run together.
constexpr char kNodeSetters[] =
    "connect disconnect error optics_read_reg optics_write_reg optics_dom optics_oir upgrade_device furia_debug "
    "repeater_init optics_upgrade_en optics_qsfp_reset optics_qsfp_tx_disable optics_kestrum_read_reg "
    "optics_kestrum_write_reg phy port_enable optics card_cmd_msg driver_state_resp driver_state_register "
    "simulate_optics_oir";

// Names of the callbacks set on one server, in the form kNodeSetters uses. The fixed buffer must
// hold the full node list and its terminator, because the returned string ends at the first zero
// byte.
std::string setters(const void *server) {
  char buf[1024];
  hostos_optics_srv_ctl_setters(server, buf, sizeof buf);
  return buf;
}

// Asks for the count with a null buffer first, then fills a vector of that size. The second resize
// keeps the length equal to what the filling call reported.
std::vector<hostos_optics_srv_activation> activations() {
  std::vector<hostos_optics_srv_activation> a(hostos_optics_srv_ctl_activations(nullptr, 0));
  a.resize(hostos_optics_srv_ctl_activations(a.data(), a.size()));
  return a;
}

// Walks the next links to the null at the end, so an empty list, whose head is null, counts 0.
size_t list_len(const optics_srv_client *c) {
  size_t n = 0;
  for (; c != nullptr; c = c->next) ++n;
  return n;
}

using ServerTest = SrvTest;

TEST_F(ServerTest, EachScopeRegistersItsCallbacksInOrderAndActivatesItsEndpoint) {
  build(with_modules());
  // With instance_valid set, the instance number ends up in the service name: instance 2 gives
  // "optics_driver_2".
  ctx_->instance_valid = 1;
  ctx_->instance = 2;
  ASSERT_EQ(0, optics_srv_init(evm_, OPTICS_SRV_SCOPE_NODE));
  ASSERT_EQ(0, optics_srv_init(evm_, OPTICS_SRV_SCOPE_RACK));
  // An unsupported scope still returns 0, so the return code cannot show the refusal. The evidence
  // is the error trace and the counts of activations and servers, which stay at 2.
  ASSERT_EQ(0, optics_srv_init(evm_, 2));
  const auto a = activations();
  ASSERT_EQ(2u, a.size());
  EXPECT_EQ(kNodeSetters, setters(a[0].server));
  EXPECT_EQ("connect disconnect error", setters(a[1].server));
  // Activations come back in the order of the init calls, so a[0] is the node server and a[1] the
  // rack server.
  EXPECT_EQ(3u, a[0].endpoint.scope);
  EXPECT_EQ(1u, a[1].endpoint.scope);
  for (const auto &x : a) {
    EXPECT_EQ(1u, x.endpoint.entry_count);
    EXPECT_EQ(10u, x.endpoint.entry[0].value);
    EXPECT_STREQ("optics_driver_2", x.endpoint.entry[0].name);
  }
  // Only the rack endpoint carries an address, and it must equal the guest IP the platform
  // reports. The node endpoint leaves its address marked as absent.
  EXPECT_EQ(0u, a[0].endpoint.addr_present);
  uint32_t guest = 0;
  ASSERT_EQ(0, platform_get_guest_ip_addr(&guest));
  EXPECT_EQ(1u, a[1].endpoint.addr_present);
  EXPECT_EQ(guest, a[1].endpoint.addr);
  EXPECT_EQ(2u, hostos_optics_srv_ctl_servers());
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Optics srv : scope 2 is unsupported"));
  EXPECT_TRUE(optest::has_trace_line("optics", "Optics srv : NODE Scope Service Activated"));
  EXPECT_TRUE(optest::has_trace_line("optics", "Optics srv : RACK Scope Service Activated"));
}

TEST_F(ServerTest, ANonCentralizedInstanceNamesService0) {
  build(with_modules());
  ctx_->instance_valid = 0;
  // A non-zero instance is set on purpose: with instance_valid at 0 the name must end in 0, not in
  // 5.
  ctx_->instance = 5;
  ASSERT_EQ(0, optics_srv_init(evm_, OPTICS_SRV_SCOPE_NODE));
  EXPECT_STREQ("optics_driver_0", activations().at(0).endpoint.entry[0].name);
}

TEST_F(ServerTest, TheSimulatedInsertionIsRegisteredOnlyWithTheTestHooksOn) {
  // The handles are created directly instead of through optics_srv_init, so the hooks flag can be
  // passed to the registration as 0 and as 1. The rack list must be the same for both values,
  // since the flag matters only for the node scope.
  for (int hooks : {0, 1}) {
    SCOPED_TRACE(hooks);
    optics_srv_server_handle_t *h = nullptr;
    ASSERT_EQ(0, optics_srv_server_handle_create(&h, event_manager_levm_get(evm_), 0));
    ASSERT_EQ(0, optics_srv_register_callbacks(h, OPTICS_SRV_SCOPE_NODE, hooks));
    EXPECT_EQ(hooks != 0, setters(h).find("simulate_optics_oir") != std::string::npos);
    optics_srv_server_handle_t *r = nullptr;
    ASSERT_EQ(0, optics_srv_server_handle_create(&r, event_manager_levm_get(evm_), 0));
    ASSERT_EQ(0, optics_srv_register_callbacks(r, OPTICS_SRV_SCOPE_RACK, hooks));
    EXPECT_EQ("connect disconnect error", setters(r));
  }
}

TEST_F(ServerTest, ARackServerRefusesASimulatedInsertion) {
  build(with_modules());
  ASSERT_EQ(0, optics_srv_init(evm_, OPTICS_SRV_SCOPE_RACK));
  const uint32_t c = connect(OPTICS_SRV_SCOPE_RACK, peer_identity_t{PEER_NODE, 0, 0, ctx_->nodeid});
  ASSERT_NE(0u, c);
  vexl_optics_simulate_oir req{};
  vexl_optics_simulate_oir_set_optics_num(&req, 1);
  vexl_optics_simulate_oir_set_insert(&req, 1);
  // The rack server has no callback for this request, so the send itself reports ENOENT. The
  // delivered count of 0 confirms that no handler saw it.
  EXPECT_EQ(ENOENT, send(c, HOSTOS_OPTICS_SRV_REQ_simulate_optics_oir, req, vexl_optics_simulate_oir_encode_ext));
  EXPECT_EQ(0u, hostos_optics_srv_ctl_delivered());
}

TEST_F(ServerTest, FailuresToCreateOrActivateLeaveNoServer) {
  build(with_modules());
  // The injected code 12 shows up as 0xc in the trace, while init still returns 0. Callers
  // therefore learn of a failed start only from the trace and the absence of a server.
  hostos_optics_srv_ctl_server_fail(HOSTOS_OPTICS_SRV_SOP_HANDLE_CREATE, HOSTOS_CTL_ANY, 12, 0, 1);
  ASSERT_EQ(0, optics_srv_init(evm_, OPTICS_SRV_SCOPE_NODE));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Optics srv : Unable to create optics_srv handle. rc 0xc "));
  // This init gets past handle creation and fails one step later, at activation. The handle made
  // by then must not remain as a server: the count is 0, and a client connection gets the id 0.
  hostos_optics_srv_ctl_server_fail(HOSTOS_OPTICS_SRV_SOP_ACTIVATE, HOSTOS_CTL_ANY, 5, 0, 1);
  ASSERT_EQ(0, optics_srv_init(evm_, OPTICS_SRV_SCOPE_NODE));
  EXPECT_EQ(0u, hostos_optics_srv_ctl_servers());
  EXPECT_EQ(0u, hostos_optics_srv_ctl_client_connect(OPTICS_SRV_SCOPE_NODE, nullptr, 0));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Optics srv : Unable to activate service optics_srv "));
}

TEST_F(ServerTest, ARackServerWithoutTheGuestAddressStillActivates) {
  build(with_modules());
  // Losing the address costs the rack server only that part of its endpoint. The failure code 5 is
  // traced, addr_present stays 0, and activation goes ahead.
  hostos_platform_ctl_fail(hostos_platform_ctl_op("platform_get_guest_ip_addr"), HOSTOS_CTL_ANY, 5, 0, 1);
  ASSERT_EQ(0, optics_srv_init(evm_, OPTICS_SRV_SCOPE_RACK));
  ASSERT_EQ(1u, activations().size());
  EXPECT_EQ(0u, activations()[0].endpoint.addr_present);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Optics srv : Unable to get IP addr from platfor lib. rc 0x5"));
}

TEST_F(ServerTest, ClientsJoinTheirScopesListAndLeaveItOnDisconnection) {
  build(with_modules());
  ASSERT_EQ(0, optics_srv_init(evm_, OPTICS_SRV_SCOPE_NODE));
  ASSERT_EQ(0, optics_srv_init(evm_, OPTICS_SRV_SCOPE_RACK));
  const uint32_t n1 = connect(), n2 = connect();
  const uint32_t r1 = connect(OPTICS_SRV_SCOPE_RACK, peer_identity_t{PEER_NODE, 0, 0, ctx_->nodeid});
  const peer_identity_t p = allowed_peer();
  // A connection that fails with 7 still yields a non-zero id, but the client must not join the
  // list. After the events run, the node list holds just n1 and n2.
  EXPECT_NE(0u, hostos_optics_srv_ctl_client_connect(OPTICS_SRV_SCOPE_NODE, &p, 7));  // a failed connection
  run();
  EXPECT_EQ(2u, list_len(optics_srv_node_clients()));
  EXPECT_EQ(1u, list_len(optics_srv_rack_clients()));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Optics srv : error 0x7 during NODE client connection"));
  ASSERT_EQ(0, hostos_optics_srv_ctl_client_disconnect(n1, 0));
  // Error 3 on the disconnection is traced but does not keep the client: r1 leaves the rack list
  // and is destroyed just like n1, which left with 0.
  ASSERT_EQ(0, hostos_optics_srv_ctl_client_disconnect(r1, 3));
  run();
  EXPECT_EQ(1u, list_len(optics_srv_node_clients()));
  EXPECT_EQ(0u, list_len(optics_srv_rack_clients()));
  EXPECT_EQ(1, hostos_optics_srv_ctl_client_destroyed(n1));
  EXPECT_EQ(1, hostos_optics_srv_ctl_client_destroyed(r1));
  EXPECT_EQ(0, hostos_optics_srv_ctl_client_destroyed(n2));
  EXPECT_TRUE(optest::has_trace_line("optics", "client deleted"));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Optics srv : error 3 during client disconnection "));
  ASSERT_EQ(0, hostos_optics_srv_ctl_client_error(n2, 9));
  run();
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Optics srv : received generic NODE error 9 "));
}

TEST_F(ServerTest, DriverStateGoesOnlyToClientsThatAskedWithItsName) {
  start();
  const uint32_t asked = connect(), silent = connect();
  vexl_driver_state_register reg{};
  // 0x101 & 0xff is 1, so this client counts as registered. The other one sends 0, which is
  // answered with rc 0 as well but brings no state, neither now nor in the later sends.
  vexl_driver_state_register_set_send_driver_state(&reg, 0x101);  // the low 8 bits are kept
  ASSERT_EQ(0, send(asked, HOSTOS_OPTICS_SRV_REQ_driver_state_register, reg, vexl_driver_state_register_encode_ext));
  vexl_driver_state_register zero{};
  vexl_driver_state_register_set_send_driver_state(&zero, 0);
  ASSERT_EQ(0, send(silent, HOSTOS_OPTICS_SRV_REQ_driver_state_register, zero, vexl_driver_state_register_encode_ext));
  EXPECT_EQ(1u, count(asked, HOSTOS_OPTICS_SRV_NOTE_DRIVER_STATE));  // the current state at once
  EXPECT_EQ(0u, count(silent, HOSTOS_OPTICS_SRV_NOTE_DRIVER_STATE));
  for (uint32_t c : {asked, silent}) {
    auto r = last(c, HOSTOS_OPTICS_SRV_REQ_driver_state_register, vexl_driver_state_register_resp_decode_ext);
    ASSERT_EQ(0, r.rc);
    EXPECT_TRUE(vexl_has(r.rec.vexl_present, vexl_driver_state_register_resp__bit_rc));
    EXPECT_EQ(0u, r.rec.rc);
  }
  struct {
    uint32_t state;
    const char *name;
  } const cases[] = {{0, "UNKNOWN"}, {2, "INIT SUCCESS"}, {7, "INTF OPER IN PROG"}, {8, "Invalid state"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    optics_srv_send_driver_state(c.state);
    auto d = last(asked, HOSTOS_OPTICS_SRV_NOTE_DRIVER_STATE, vexl_driver_state_decode_ext);
    ASSERT_EQ(0, d.rc);
    EXPECT_EQ(c.state, d.rec.state);
    bool traced = false;
    // The match must begin at position 0 of the trace text, but whatever follows the word "client"
    // is left open.
    for (const std::string &l : optest::trace_lines("optics"))
      traced = traced || (l.find("Send state " + std::to_string(c.state) + ", " + c.name + " to client") == 0);
    EXPECT_TRUE(traced);
  }
  EXPECT_EQ(0u, count(silent, HOSTOS_OPTICS_SRV_NOTE_DRIVER_STATE));
}

TEST_F(ServerTest, ARegistrationSendsTheCardsCurrentState) {
  start();
  // The state is changed after start-up and before the registration, so the notification has to
  // read the card at that moment. A state remembered from start-up would fail here.
  card()->driver_state = OPTICS_DRIVER_STATE_INIT_FAILURE;
  const uint32_t c = connect();
  vexl_driver_state_register reg{};
  vexl_driver_state_register_set_send_driver_state(&reg, 1);
  ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_driver_state_register, reg, vexl_driver_state_register_encode_ext));
  auto d = last(c, HOSTOS_OPTICS_SRV_NOTE_DRIVER_STATE, vexl_driver_state_decode_ext);
  ASSERT_EQ(0, d.rc);
  EXPECT_EQ((uint32_t)OPTICS_DRIVER_STATE_INIT_FAILURE, d.rec.state);
}

TEST_F(ServerTest, TheDriverStateAnswerIsOnlyTraced) {
  start();
  const uint32_t c = connect();
  vexl_driver_state_resp resp{};
  vexl_driver_state_resp_set_rc(&resp, 4);
  const auto b = encode(resp, vexl_driver_state_resp_encode_ext);
  // The rc of 4 travels inside the encoded record, while flags 0x10 and return code 0x20 are
  // passed beside it. The trace must show all three together.
  ASSERT_EQ(0, hostos_optics_srv_ctl_driver_state_resp(c, b.data(), b.size(), 0x10, 0x20));
  run();
  bool traced = false;
  for (const std::string &l : optest::trace_lines("optics"))
    traced = traced || l.find("rc 0x4 flags 0x10 return_code 0x20") != std::string::npos;
  EXPECT_TRUE(traced);
  // Asking with a null buffer gives just the number of captured messages. Zero means the server
  // sent nothing back for the answer.
  std::vector<hostos_optics_srv_msg> m(hostos_optics_srv_ctl_msgs(nullptr, 0));
  EXPECT_TRUE(m.empty());
}

// Driver state is a read: a client the policy refuses is neither registered nor heard.
TEST_F(ServerTest, ARefusedClientNeitherRegistersForNorAnswersDriverState) {
  start();
  // Refusal is not a transport failure: the send succeeds and an answer arrives. r.rc tells
  // whether that answer was found and decoded, and r.rec.rc, here 1, is the server's verdict. A
  // later state change must not reach this client either.
  const uint32_t c = connect(OPTICS_SRV_SCOPE_NODE, refused_peer());
  vexl_driver_state_register reg{};
  vexl_driver_state_register_set_send_driver_state(&reg, 1);
  ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_driver_state_register, reg, vexl_driver_state_register_encode_ext));
  auto r = last(c, HOSTOS_OPTICS_SRV_REQ_driver_state_register, vexl_driver_state_register_resp_decode_ext);
  ASSERT_EQ(0, r.rc);
  EXPECT_EQ(1u, r.rec.rc);
  optics_srv_send_driver_state(2);
  EXPECT_EQ(0u, count(c, HOSTOS_OPTICS_SRV_NOTE_DRIVER_STATE));
  EXPECT_TRUE(traced("optics_err", "Optics srv : driver-state registration refused for client"));

  vexl_driver_state_resp resp{};
  vexl_driver_state_resp_set_rc(&resp, 4);
  const auto b = encode(resp, vexl_driver_state_resp_encode_ext);
  // The same answer from a permitted client is traced with its codes. From this client only the
  // refusal may appear, so the absence of the normal trace is checked too.
  ASSERT_EQ(0, hostos_optics_srv_ctl_driver_state_resp(c, b.data(), b.size(), 0x10, 0x20));
  run();
  EXPECT_FALSE(traced("optics", "Driver State Resp CB"));
  EXPECT_TRUE(traced("optics_err", "Optics srv : driver-state answer refused for client"));
}

TEST_F(ServerTest, OpTypesGoToEveryRackClientWithAllSixFields) {
  build(with_modules());
  ASSERT_EQ(0, optics_srv_init(evm_, OPTICS_SRV_SCOPE_NODE));
  ASSERT_EQ(0, optics_srv_init(evm_, OPTICS_SRV_SCOPE_RACK));
  const peer_identity_t standby{PEER_NODE, 0, 0, ctx_->nodeid};
  const uint32_t r1 = connect(OPTICS_SRV_SCOPE_RACK, standby), r2 = connect(OPTICS_SRV_SCOPE_RACK, standby);
  const uint32_t node = connect();
  // The arguments are optics 2, controller 1, op type 5, breakout type 6, ifh count 3 and the
  // in-progress flag 7, which arrives as 1. The values differ from one another so that swapped
  // arguments would show up in the checks below.
  optics_srv_send_op_type_to_standby(2, 1, 5, 6, 3, 7);
  for (uint32_t c : {r1, r2}) {
    auto d = last(c, HOSTOS_OPTICS_SRV_NOTE_OP_TYPE, vexl_op_type_decode_ext);
    ASSERT_EQ(0, d.rc);
    // 0x3f covers the six lowest presence bits, one for each field, so a field left unset by the
    // sender fails even if its value would read as 0.
    EXPECT_EQ(0x3fu, d.rec.vexl_present[0] & 0x3fu);
    EXPECT_EQ(2u, d.rec.optics_num);
    EXPECT_EQ(1u, d.rec.controller_num);
    EXPECT_EQ(5u, d.rec.op_type);
    EXPECT_EQ(6u, d.rec.breakout_type);
    EXPECT_EQ(3u, d.rec.ifh_count);
    EXPECT_EQ(1u, d.rec.breakout_in_progress);  // any non-zero flag goes as 1
  }
  EXPECT_EQ(0u, count(node, HOSTOS_OPTICS_SRV_NOTE_OP_TYPE));
  std::vector<hostos_optics_srv_msg> m(hostos_optics_srv_ctl_msgs(nullptr, 0));
  m.resize(hostos_optics_srv_ctl_msgs(m.data(), m.size()));
  for (const auto &x : m) EXPECT_EQ(0u, x.flags);
}

TEST_F(ServerTest, OirEventsGoToTheStandbyOnlyInCentralizedModeWithPropertiesForAPresentModule) {
  build(with_modules());
  ASSERT_EQ(0, optics_srv_init(evm_, OPTICS_SRV_SCOPE_NODE));
  ASSERT_EQ(0, optics_srv_init(evm_, OPTICS_SRV_SCOPE_RACK));
  // The arguments are slot, optics, controller, speed change and notify, whereas the trace prints
  // slot/controller/optics, hence 0/0/1. With no rack client connected yet, the event ends in this
  // trace.
  optics_srv_send_oir_event_to_standby(0, 1, 0, 0, 1);
  EXPECT_TRUE(optest::has_trace_line("optics", "Optics srv : 0/0/1 speed_chg 0, Rack Client list is empty "));
  const uint32_t r = connect(OPTICS_SRV_SCOPE_RACK, peer_identity_t{PEER_NODE, 0, 0, ctx_->nodeid});
  optics_ctx *p = port(0, 1);
  p->optics_type = 33;
  p->default_autoneg = 1;
  p->port_mode = 4;
  p->fec_supported = 1;
  p->fec_type = 2;
  p->fec_enable = 1;
  optics_srv_send_oir_event_to_standby(0, 1, 0, 1, 1);
  auto d = last(r, HOSTOS_OPTICS_SRV_NOTE_OIR_EVENT, vexl_optics_oir_event_decode_ext);
  ASSERT_EQ(0, d.rc);
  EXPECT_EQ(1u, d.rec.optics_num);
  EXPECT_EQ((uint32_t)OPTICS_STATE_PRESENT, d.rec.state);
  EXPECT_EQ(1u, d.rec.speed_chg);
  EXPECT_EQ(1u, d.rec.notify);
  ASSERT_TRUE(vexl_has(d.rec.vexl_present, vexl_optics_oir_event__bit_properties));
  EXPECT_EQ(33u, d.rec.properties.optics_type);
  EXPECT_EQ(4u, d.rec.properties.port_mode);
  EXPECT_EQ(2u, d.rec.properties.fec_type);
  EXPECT_EQ(0x7fu, d.rec.properties.vexl_present[0] & 0x7fu);

  // Without a module the event is still sent, but its properties are marked absent. The notify
  // field is marked present although its value is 0, so receivers can tell a zero from a missing
  // field.
  p->state = OPTICS_STATE_NO_MODULE;
  optics_srv_send_oir_event_to_standby(0, 1, 0, 0, 0);
  d = last(r, HOSTOS_OPTICS_SRV_NOTE_OIR_EVENT, vexl_optics_oir_event_decode_ext);
  ASSERT_EQ(0, d.rc);
  EXPECT_FALSE(vexl_has(d.rec.vexl_present, vexl_optics_oir_event__bit_properties));
  EXPECT_TRUE(vexl_has(d.rec.vexl_present, vexl_optics_oir_event__bit_notify));

  // None of the next three calls may add to this count. Slot 8 is the first one beyond the valid 0
  // to 7, and controller 15 has no context. The last call uses a valid port and a connected
  // client, so clearing instance_valid is the only thing that stops it.
  const size_t before = count(r, HOSTOS_OPTICS_SRV_NOTE_OIR_EVENT);
  optics_srv_send_oir_event_to_standby(8, 1, 0, 0, 0);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Optics srv : 8/0/1. slot >= Max(8)"));
  optics_srv_send_oir_event_to_standby(0, 1, 15, 0, 0);  // a controller without ports
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Optics srv : 0/15/1 speed_chg 0,  Optics_Ctrl_ctx is NULL"));
  ctx_->instance_valid = 0;
  optics_srv_send_oir_event_to_standby(0, 1, 0, 0, 0);
  EXPECT_EQ(before, count(r, HOSTOS_OPTICS_SRV_NOTE_OIR_EVENT));
}

// What the standby's callbacks saw. The counters prove that each notification arrived exactly
// once, and op is a copy of the record, so it can be checked after the callback has returned.
struct Received {
  int op_types = 0;
  vexl_op_type op{};
  int oir_events = 0;
  bool properties = false;
};
// The callbacks below capture nothing, so they reach their results through this global. The test
// resets it before connecting, which keeps a repeated run from starting with old counts.
Received g_rx;

TEST_F(ServerTest, AStandbyClientInTheSameProcessReceivesTheNotificationsDecoded) {
  build(with_modules());
  ASSERT_EQ(0, optics_srv_init(evm_, OPTICS_SRV_SCOPE_NODE));
  ASSERT_EQ(0, optics_srv_init(evm_, OPTICS_SRV_SCOPE_RACK));
  g_rx = Received{};
  // The standby gets its own event manager, so two loops share the process and each has to be run
  // by hand. The standby's loop makes the connection, the bridge links it to the server, and run()
  // lets the server list the client. After the sends, the standby's loop runs again to fire the
  // callbacks.
  void *standby_evm = hostos_evm_new("standby-manager");
  optics_srv_handle_t *h = nullptr;
  ASSERT_EQ(0, optics_srv_handle_create(&h, event_manager_levm_get(standby_evm), 0));
  optics_srv_set_op_type_callback(h, [](optics_srv_handle_t *, const vexl_op_type *m, void *) {
    ++g_rx.op_types;
    g_rx.op = *m;
  });
  optics_srv_set_optics_oir_event_callback(h, [](optics_srv_handle_t *, const vexl_optics_oir_event *m, void *) {
    ++g_rx.oir_events;
    g_rx.properties = vexl_has(m->vexl_present, vexl_optics_oir_event__bit_properties) != 0;
  });
  vexl_cipc_endpoint ep{};
  vexl_cipc_endpoint_set_node_id(&ep, ctx_->nodeid);
  ASSERT_EQ(0, optics_srv_connect_with_endpoint(h, &ep, 0));
  hostos_evm_run_until_idle(standby_evm);
  hostos_optics_srv_conn conns[4];
  ASSERT_EQ(1u, hostos_optics_srv_ctl_connections(conns, 4));
  ASSERT_NE(0u, hostos_optics_srv_ctl_bridge(conns[0].id));
  run();
  ASSERT_EQ(1u, list_len(optics_srv_rack_clients()));
  optics_srv_send_op_type_to_standby(2, 0, 5, 6, 3, 1);
  optics_srv_send_oir_event_to_standby(0, 1, 0, 0, 1);
  hostos_evm_run_until_idle(standby_evm);
  EXPECT_EQ(1, g_rx.op_types);
  EXPECT_EQ(5u, g_rx.op.op_type);
  EXPECT_EQ(6u, g_rx.op.breakout_type);
  EXPECT_EQ(1u, g_rx.op.breakout_in_progress);
  EXPECT_EQ(1, g_rx.oir_events);
  EXPECT_TRUE(g_rx.properties);
  // The handle was created on the standby's event manager, so it is destroyed before that manager.
  optics_srv_handle_destroy(h);
  event_manager_destroy(standby_evm);
}

// A long run drops what the stand-in captured; its counts of delivered, unanswered and twice-answered requests stay.
TEST_F(ServerTest, DroppedCapturesKeepTheRequestCounts) {
  start();
  const uint32_t c = connect();
  vexl_driver_state_register reg{};
  // Registering with 0 draws an answer but no state notification, so each send captures exactly
  // one message and the counts below stay exact.
  vexl_driver_state_register_set_send_driver_state(&reg, 0);
  ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_driver_state_register, reg, vexl_driver_state_register_encode_ext));
  ASSERT_EQ(1u, hostos_optics_srv_ctl_msgs(nullptr, 0));
  const uint64_t delivered = hostos_optics_srv_ctl_delivered();
  hostos_optics_srv_ctl_msgs_clear();
  EXPECT_EQ(0u, hostos_optics_srv_ctl_msgs(nullptr, 0));
  EXPECT_EQ(0u, hostos_optics_srv_ctl_msg_bytes(0, nullptr, 0));
  EXPECT_EQ(delivered, hostos_optics_srv_ctl_delivered());
  // After the clearing, message indexes start again at 0: the new answer is the only message and
  // has bytes at index 0. The delivered count goes on from its earlier value instead of
  // restarting.
  ASSERT_EQ(0, send(c, HOSTOS_OPTICS_SRV_REQ_driver_state_register, reg, vexl_driver_state_register_encode_ext));
  ASSERT_EQ(1u, hostos_optics_srv_ctl_msgs(nullptr, 0));
  EXPECT_NE(0u, hostos_optics_srv_ctl_msg_bytes(0, nullptr, 0));
  EXPECT_EQ(0, last(c, HOSTOS_OPTICS_SRV_REQ_driver_state_register, vexl_driver_state_register_resp_decode_ext).rc);
  EXPECT_EQ(delivered + 1, hostos_optics_srv_ctl_delivered());
}

TEST_F(ServerTest, ClearingCardCommandsForgetsEveryPendingMark) {
  start();
  connect();
  connect();
  // Marks both clients directly, without sending a card command. Two are needed to show that the
  // clearing walks the whole list and resets the request id along with the pending flag.
  for (optics_srv_client *c = optics_srv_node_clients(); c != nullptr; c = c->next) {
    c->card_down_pending = 1;
    c->card_down_req_id = 9;
  }
  optics_srv_clear_card_cmd_pending();
  for (optics_srv_client *c = optics_srv_node_clients(); c != nullptr; c = c->next) {
    EXPECT_EQ(0u, c->card_down_pending);
    EXPECT_EQ(0u, c->card_down_req_id);
  }
}

}  // namespace
}  // namespace srvtest
