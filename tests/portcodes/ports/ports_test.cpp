// Port construction end to end, the local-port and group-id calculations, and the optics manager's events.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "catalogue.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/optics_dispatch/optics_dispatch_ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "model.h"
#include "portcodes/portcodes.h"
#include "ports.h"

namespace {

// One callback invocation, with the properties held by value so that they can be compared after
// the event has been handled.
struct call {
  uint8_t unit;
  uint16_t pp;
  velkor_fwdlib_port_props props;
};
// Global because the callback signature has no context argument. SetUp empties it, and a test that
// counts callbacks in several rounds must clear it between them.
std::vector<call> calls;

int record_cb(uint8_t unit, uint16_t pp, velkor_fwdlib_port_props props) {
  calls.push_back({unit, pp, props});
  return 0;
}

// Outputs of one construction, pre-filled with a pattern so that unwritten ones show.
struct outs {
  uint16_t sysport = 0xeeee, lpid = 0xeeee, pp = 0xeeee, channel = 0xeeee;
  uint8_t core = 0xee, nif = 0xee, nif_type = 0xee, lanes = 0xee;
  uint64_t bitmap = 0xeeee;
  uint32_t lane_bitmap = 0xeeeeeeee;
  // Unlike the other outputs this starts as zeros, not as a pattern; a test that needs to see
  // untouched properties fills it itself before constructing.
  velkor_fwdlib_port_props props{};
};

// Shared fixture: a card from the base class plus an event manager and a clean port library. Tests
// describe the board, start it, add a manager instance if they need one, then construct ports and
// inject events.
class Ports : public boardtest::Card {
 protected:
  void SetUp() override {
    Card::SetUp();
    evm_ = hostos_evm_new("ports_test");
    ASSERT_NE(nullptr, evm_);
    portcodes::ports::reset_for_tests();
    calls.clear();
  }
  // The resets come before the event manager is destroyed because registrations hold a pointer to
  // it. The null check covers a SetUp that stopped at its assertion, since TearDown still runs
  // then.
  void TearDown() override {
    hostos_optics_dispatch_ctl_reset();
    portcodes::ports::reset_for_tests();
    if (evm_ != nullptr) event_manager_destroy(evm_);
    Card::TearDown();
  }
  // Wraps the long argument list with the defaults that most tests want. Slot 2 is the default,
  // which is where the factor 2 in the expected system-port ids comes from. The sub-port is passed
  // on by address, so the by-value parameter gives the library a private copy.
  int construct(outs &o, uint8_t bay, uint8_t port, uint8_t speed, uint16_t sub = 0, uint8_t has_sub = 0,
                velkor_fwdlib_port_props_cb cb = record_cb, uint8_t slot = 2) {
    return dpa_fwdlib_construct_port_id(&o.sysport, &o.lpid, &o.pp, &o.core, &o.bitmap, &o.nif, &o.nif_type,
                                        &o.channel, &o.lanes, &o.lane_bitmap, &o.props, cb, evm_, 0, slot, bay,
                                        port, has_sub, &sub, speed);
  }
  static void manager_props(uint16_t port, uint16_t bay, uint32_t breakout_type, uint32_t port_mode,
                            uint32_t optics_type = 0x11) {
    velkor_fwdlib_port_props p{};
    p.optics_type = optics_type;
    p.npu_position = 0x22;
    p.inserted = 1;
    p.flags = 0x5a5a;  // the manager's word is replaced by the library's
    p.breakout_type = breakout_type;
    p.port_mode = port_mode;
    uint8_t raw[192];
    std::memcpy(raw, &p, sizeof raw);
    ASSERT_EQ(0, hostos_optics_dispatch_set_props(port, bay, raw));
  }
  // Takes a snapshot: the vector is sized from the current count and filled by index. Requests
  // made later do not appear in it, so tests call this again after each step they check.
  static std::vector<hostos_optics_dispatch_request> requests() {
    std::vector<hostos_optics_dispatch_request> v(hostos_optics_dispatch_requests());
    for (size_t i = 0; i < v.size(); i++) hostos_optics_dispatch_request_at(i, &v[i]);
    return v;
  }
  // The stand-in delivers on the registered manager: inject, then let the manager dispatch.
  int event(uint16_t port, uint16_t bay, uint8_t present, uint32_t value) {
    // The return value is the result of the injection, not of the dispatch. Callbacks have run by
    // the time this returns, because the event loop is drained first.
    const int n = hostos_optics_dispatch_event(port, bay, present, value);
    hostos_evm_run_until_idle(evm_);
    return n;
  }
  // Works as the event helper does: the state change is injected, then the loop is drained so that
  // its effects can be checked at once.
  int conn_state(uint32_t state) {
    const int n = hostos_optics_dispatch_conn_state(state);
    hostos_evm_run_until_idle(evm_);
    return n;
  }
  void *evm_ = nullptr;
};

TEST_F(Ports, GenericBoardEndToEnd) {
  board(VELKOR_BOARD_A01, 2);
  profile("slot", "2");
  ASSERT_EQ(0, start());
  ASSERT_EQ(0, hostos_optics_dispatch_set_instance(0, 1));
  // Port 7 is given NIF 5, the input to the lane arithmetic below.
  ASSERT_EQ(0, hostos_platform_set_nif(0, 7, 5));
  manager_props(7, 0, 0, 0);
  outs o;
  ASSERT_EQ(0, construct(o, 0, 7, DPA_FWDLIB_PORT_SPEED_10G));
  // Unit 7 / 6 = 1; lane X = 0 | (60 & 5 << 2) = 20: NIF 20, PP port 21, lane bitmap bit 20.
  EXPECT_EQ(21, o.pp);
  EXPECT_EQ(20, o.nif);
  EXPECT_EQ(2, o.nif_type);
  EXPECT_EQ(1, o.lanes);
  EXPECT_EQ(1u << 20, o.lane_bitmap);
  // The bitmap has one bit per unit, so unit 1 gives 1 << 1 = 2.
  EXPECT_EQ(2u, o.bitmap);
  EXPECT_EQ(0, o.channel);
  // Unit in the high byte, PP port in the low byte: (1 << 8) | 21 = 0x115.
  EXPECT_EQ(0x115, o.lpid);
  // 140-id blocks: (unit + 6 x slot) x 140 + PP port.
  EXPECT_EQ((1 + 6 * 2) * 140 + 21, o.sysport);
  uint8_t core = 0xee;
  ASSERT_EQ(0, velkor_fwdlib_nif_to_core(1, 5, &core, VELKOR_BOARD_A01));
  EXPECT_EQ(core, o.core);
  // The manager's record, completed here.
  EXPECT_EQ(0x11u, o.props.optics_type);
  EXPECT_EQ(1, o.props.inserted);
  // The flags are rebuilt from results: 4 for a non-zero ingress delay, 16 for a non-zero
  // timestamp adjustment, 2 for a channelized port. The 0x5a5a set by the helper must not survive.
  const uint32_t want_flags = (o.props.ingress_p2p_delay != 0 ? 4u : 0u) | (o.props.ts_adjust != 0 ? 16u : 0u) |
                              (velkor_fwdlib_is_channelized_port(VELKOR_BOARD_A01, 7, 0) ? 2u : 0u);
  EXPECT_EQ(want_flags, o.props.flags);
  EXPECT_EQ(velkor_fwdlib_get_bcm_ingressp2p_delay(0, 7, 2, 0), o.props.ingress_p2p_delay);
  // The port entry.
  portcodes::model::port_entry *e = nullptr;
  ASSERT_EQ(0, portcodes::model::entry(0, 7, &e));
  EXPECT_EQ(1u, e->unit);
  EXPECT_EQ(2u, e->speed);
  EXPECT_EQ(21u, e->pp_port[0]);
  // The entry must hold the same flags as the returned properties, because a removal event later
  // reports the entry's copy.
  EXPECT_EQ(want_flags, e->flags);
  EXPECT_EQ(&record_cb, e->props_cb);
  // One registration, one properties request in the manager's numbering.
  ASSERT_EQ(1u, hostos_optics_dispatch_registrations());
  hostos_optics_dispatch_reg reg{};
  ASSERT_EQ(0, hostos_optics_dispatch_registration(0, &reg));
  EXPECT_STREQ("velkor_fwdlib", reg.client);
  EXPECT_EQ(evm_, reg.evm);
  EXPECT_EQ(7u, reg.c7);
  EXPECT_EQ(1u, reg.c1);
  EXPECT_TRUE(reg.has_event_cb);
  const auto r = requests();
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ(0u, r[0].code);
  EXPECT_EQ(1u, r[0].count);
  EXPECT_EQ(7, r[0].port);
  EXPECT_EQ(0, r[0].instance);
  EXPECT_EQ(2, r[0].slot);
  // A second construction does not register again.
  ASSERT_EQ(0, construct(o, 0, 8, DPA_FWDLIB_PORT_SPEED_10G));
  EXPECT_EQ(1u, hostos_optics_dispatch_registrations());
}

// One board per class: the lanes come from the class's rules, the ids from the class's system-port block.
TEST_F(Ports, OneBoardPerClass) {
  // Slot 2 with unit 0 gives bases of 12 x 140 = 1680, 12 x 192 = 2304 and 16 x 300 = 4800. The
  // configurable board counts by slot alone, 2 x 144 = 288.
  const struct {
    uint32_t board;
    uint32_t base;  // system-port block base of unit 0 in slot 2
  } cases[] = {
      {VELKOR_BOARD_A01, (6 * 2) * 140},   {VELKOR_BOARD_J2_1, (6 * 2) * 140}, {VELKOR_BOARD_BAY_1, (6 * 2) * 192},
      {VELKOR_BOARD_P34, (6 * 2) * 140},   {VELKOR_BOARD_P54, (6 * 2) * 192},  {VELKOR_BOARD_P66, (6 * 2) * 192},
      {VELKOR_BOARD_B07, (8 * 2) * 300},   {VELKOR_BOARD_CONFIGURABLE, 144 * 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(portcodes::catalogue::of(c.board).name);
    // Each round starts from an empty model and platform, so that neither entries nor NIF
    // assignments of the previous board can satisfy the checks for the next.
    portcodes::model::reset_for_tests();
    hostos_platform_ctl_reset();
    board(c.board, 2);
    ASSERT_EQ(0, start());
    ASSERT_EQ(0, hostos_platform_set_nif(0, 1, 1));
    outs o;
    ASSERT_EQ(0, construct(o, 0, 1, DPA_FWDLIB_PORT_SPEED_40G));
    // The outputs began as 0xee patterns, so a value still equal to its pattern means that no lane
    // rule matched.
    EXPECT_NE(0xee, o.lanes);  // every class has a 40G rule
    EXPECT_NE(0xeeee, o.pp);
    EXPECT_EQ(1u, o.bitmap);
    // Port 1 is on unit 0, so the unit byte of the local port id is zero and only the low byte of
    // the PP port remains.
    EXPECT_EQ(o.pp & 0xff, o.lpid);
    EXPECT_EQ(static_cast<uint16_t>(c.base + o.pp), o.sysport);
    portcodes::model::port_entry *e = nullptr;
    ASSERT_EQ(0, portcodes::model::entry(0, 1, &e));
    // SFP ports keep their PP port at their mapped sub-port index.
    const uint32_t s = velkor_fwdlib_is_sfp_port(c.board, 1, 0, 4, 0) ? velkor_fwdlib_port_to_subport(c.board, 1, 0, 4, 0)
                                                                       : 0;
    // Stops the test before the index is used: the line below reads the entry's PP port array at
    // this position.
    ASSERT_LT(s, 8u);
    EXPECT_EQ(o.pp, e->pp_port[s]);
    EXPECT_EQ(4u, e->speed);
  }
}

TEST_F(Ports, PlatformLookupBoards) {
  const struct {
    char which;
    uint32_t board;
  } cases[] = {{'A', VELKOR_BOARD_PPA_1}, {'B', VELKOR_BOARD_PPB_1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(portcodes::catalogue::of(c.board).name);
    portcodes::model::reset_for_tests();
    hostos_platform_ctl_reset();
    board(c.board, 1);
    ASSERT_EQ(0, start());
    ASSERT_EQ(0, hostos_platform_set_nif(0, 1, 1));
    // In the order of the fields: PP port 33, channel 3, NIF 7, 4 lanes, NIF type 6, lane bitmap
    // 0xf0, group id 0. The values differ from the platform's NIF 1, so the checks show which
    // source was used.
    const hostos_platform_port_details d{33, 3, 7, 4, 6, 0xf0, 0};
    // The lookup is asked with the sub-port index (the mapped one on SFP ports).
    const uint32_t s = velkor_fwdlib_is_sfp_port(c.board, 1, 0, 2, 0) ? velkor_fwdlib_port_to_subport(c.board, 1, 0, 2, 0)
                                                                       : 0;
    ASSERT_EQ(0, hostos_platform_set_pp_lookup(c.which, c.board, 1, s, DPA_FWDLIB_PORT_SPEED_10G, &d));
    outs o;
    ASSERT_EQ(0, construct(o, 0, 1, DPA_FWDLIB_PORT_SPEED_10G));
    EXPECT_EQ(33, o.pp);
    EXPECT_EQ(3, o.channel);
    EXPECT_EQ(7, o.nif);
    EXPECT_EQ(4, o.lanes);
    EXPECT_EQ(6, o.nif_type);
    EXPECT_EQ(0xf0u, o.lane_bitmap);
    EXPECT_EQ(33, o.lpid);
    // No answer for another port: the NIF as given, the channel cleared, the rest the caller's.
    ASSERT_EQ(0, hostos_platform_set_nif(0, 2, 1));
    // Fresh outputs are needed here, since reusing the first set would hide which fields this
    // construction left alone.
    outs none;
    ASSERT_EQ(0, construct(none, 0, 2, DPA_FWDLIB_PORT_SPEED_10G));
    EXPECT_EQ(1, none.nif);
    EXPECT_EQ(0, none.channel);
    EXPECT_EQ(0xee, none.lanes);
  }
}

TEST_F(Ports, DataDrivenBoardThroughTheSystemDefinitions) {
  board(VELKOR_BOARD_DATA_DRIVEN, 1);
  profile("sysdef", "1");
  profile("sysdef_num_npus", "2");
  profile("sysdef_max_ports_per_unit", "16");
  profile("sysdef_max_npu", "2");
  profile("sysdef_max_sysports_per_npu", "100");
  ASSERT_EQ(0, start());
  // The last field is the front-port group id, which the group-id call further down must return
  // unchanged.
  const hostos_platform_port_details d{9, 0, 4, 2, 7, 0x3, 0x01000004};
  ASSERT_EQ(0, hostos_platform_set_port_details(0, 17, DPA_FWDLIB_PORT_SPEED_50G, 0, &d));
  ASSERT_EQ(0, hostos_platform_set_nif(0, 17, 1));
  outs o;
  ASSERT_EQ(0, construct(o, 0, 17, DPA_FWDLIB_PORT_SPEED_50G));
  // Unit 17 / 16 = 1; block (2 x slot 2 + unit 1) x 100.
  EXPECT_EQ(9, o.pp);
  EXPECT_EQ(4, o.nif);
  EXPECT_EQ(2, o.lanes);
  EXPECT_EQ(7, o.nif_type);
  EXPECT_EQ(3u, o.lane_bitmap);
  // Unit 1 in the high byte and PP port 9 in the low byte.
  EXPECT_EQ(0x109, o.lpid);
  EXPECT_EQ(5 * 100 + 9, o.sysport);
  uint16_t sub = 0, lpid = 0;
  ASSERT_EQ(0, velkor_fwdlib_calc_local_port_id(nullptr, &lpid, 0, 2, 0, 17, 0, &sub, DPA_FWDLIB_PORT_SPEED_50G));
  EXPECT_EQ(0x109, lpid);
  uint32_t g = 0;
  uint8_t lanes = 0;
  ASSERT_EQ(0, dnx_fwdlib_calc_front_port_group_id(&g, 0, 2, 0, 17, 0, &sub, &lanes, VELKOR_BOARD_DATA_DRIVEN, 1,
                                                   DPA_FWDLIB_PORT_SPEED_50G));
  EXPECT_EQ(0x01000004u, g);
  EXPECT_EQ(2, lanes);
  // Insertion: the sub-port range from the system definitions, checked against the limit.
  ASSERT_EQ(0, hostos_optics_dispatch_set_instance(0, 1));
  // The first construction ran without a manager instance, so the port is constructed again to
  // register for the events that follow.
  ASSERT_EQ(0, construct(o, 0, 17, DPA_FWDLIB_PORT_SPEED_50G));
  // A range of 0 to 1 yields two callbacks, one for each sub-port.
  ASSERT_EQ(0, hostos_platform_set_subport_range(0, 17, DPA_FWDLIB_PORT_SPEED_50G, 0, 1));
  ASSERT_EQ(1, event(17, 0, 1, 0));
  EXPECT_EQ(2u, calls.size());
  calls.clear();
  // The range now ends at 9, beyond the limit. The whole event is dropped, so not even sub-port 2
  // gets a callback.
  ASSERT_EQ(0, hostos_platform_set_subport_range(0, 17, DPA_FWDLIB_PORT_SPEED_50G, 2, 9));
  event(17, 0, 1, 0);
  EXPECT_TRUE(calls.empty());
}

TEST_F(Ports, WithoutAnOpticsManagerTheCallerPropertiesStay) {
  board(VELKOR_BOARD_A01, 1);
  ASSERT_EQ(0, start());
  outs o;
  // Fills the caller's properties with a recognisable byte, so that untouched fields read 0x33 or
  // 0x33333333 afterwards while the optics type and NPU position must have been cleared.
  std::memset(&o.props, 0x33, sizeof o.props);
  o.props.media_type = 0;
  ASSERT_EQ(0, construct(o, 0, 3, DPA_FWDLIB_PORT_SPEED_10G));
  EXPECT_EQ(0, portcodes::ports::dispatch_bound());
  EXPECT_EQ(0u, o.props.optics_type);
  EXPECT_EQ(0u, o.props.npu_position);
  EXPECT_EQ(0x33, o.props.inserted);  // the rest is the caller's
  EXPECT_EQ(0x33333333u, o.props.port_mode);
  EXPECT_EQ(1u, o.bitmap);
  // An instance that fails to register leaves the flag down too; a later one that works raises it.
  ASSERT_EQ(0, hostos_optics_dispatch_set_instance(0, 1));
  ASSERT_EQ(0, hostos_optics_dispatch_set_instance(1, 1));
  // Registration with instance 0 fails while instance 1 accepts. One success is enough to raise
  // the flag, and the first recorded registration is then the one for instance 1.
  ASSERT_EQ(0, hostos_optics_dispatch_ctl_fail(HOSTOS_OPTICS_DISPATCH_OP_REGISTER, 0, 5, 0, -1));
  ASSERT_EQ(0, construct(o, 0, 3, DPA_FWDLIB_PORT_SPEED_10G));
  EXPECT_EQ(1, portcodes::ports::dispatch_bound());
  hostos_optics_dispatch_reg reg{};
  ASSERT_EQ(0, hostos_optics_dispatch_registration(0, &reg));
  EXPECT_EQ(1u, reg.instance);
}

TEST_F(Ports, SingleNpuB02IsUnitZero) {
  // The rows cover one and three NPUs, and the expected unit is 0 in each, including ports 18 and
  // 20 on the three-NPU card.
  const struct {
    int npus;
    uint8_t port;
    uint8_t unit;
  } cases[] = {{1, 0, 0}, {1, 5, 0}, {3, 18, 0}, {3, 20, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.npus) + " NPUs, port " + std::to_string(c.port));
    portcodes::model::reset_for_tests();
    board(VELKOR_BOARD_B02, c.npus);
    ASSERT_EQ(0, start());
    ASSERT_EQ(0, hostos_platform_set_nif(0, c.port, 1));  // inside the board's NIF-to-core table
    outs o;
    ASSERT_EQ(0, construct(o, 0, c.port, DPA_FWDLIB_PORT_SPEED_10G));
    EXPECT_EQ(uint64_t{1} << c.unit, o.bitmap);
    // The unit sits above the low byte of the local port id, so shifting by 8 recovers it.
    EXPECT_EQ(c.unit, o.lpid >> 8);
  }
}

TEST_F(Ports, OutOfRangeIsRefusedWithNothingWritten) {
  const struct {
    uint32_t board;
    uint8_t bay, port, speed;
    uint16_t sub;
    uint8_t has_sub;
  } cases[] = {
      {VELKOR_BOARD_A01, 0, 250, DPA_FWDLIB_PORT_SPEED_10G, 0, 0},   // port beyond the table
      {VELKOR_BOARD_A01, 9, 0, DPA_FWDLIB_PORT_SPEED_10G, 0, 0},     // no such bay
      {VELKOR_BOARD_BAY_1, 7, 0, DPA_FWDLIB_PORT_SPEED_10G, 0, 0},
      {VELKOR_BOARD_P34, 0, 200, DPA_FWDLIB_PORT_SPEED_100G, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(portcodes::catalogue::of(c.board).name) + " bay " + std::to_string(c.bay) + " port " +
                 std::to_string(c.port));
    portcodes::model::reset_for_tests();
    hostos_optics_dispatch_ctl_reset();
    portcodes::ports::reset_for_tests();
    board(c.board, 2);
    ASSERT_EQ(0, start());
    ASSERT_EQ(0, hostos_optics_dispatch_set_instance(0, 1));
    outs o;
    EXPECT_EQ(22, construct(o, c.bay, c.port, c.speed, c.sub, c.has_sub));
    EXPECT_EQ(0xeeee, o.pp);
    EXPECT_EQ(0xeeeeu, o.bitmap);
    EXPECT_EQ(0u, o.props.optics_type);
    // The manager is present and would answer, so zero requests shows that the range check comes
    // before any properties are fetched.
    EXPECT_EQ(0u, hostos_optics_dispatch_requests());
  }
}

TEST_F(Ports, SubportBeyondTheLimitLeavesTheEntryUnchanged) {
  board(VELKOR_BOARD_A01, 1);
  ASSERT_EQ(0, start());
  outs o;
  // A valid construction fills the entry first, so that there is real content for a refused call
  // to damage.
  ASSERT_EQ(0, construct(o, 0, 4, DPA_FWDLIB_PORT_SPEED_10G, 0, 0));
  portcodes::model::port_entry *e = nullptr;
  ASSERT_EQ(0, portcodes::model::entry(0, 4, &e));
  const portcodes::model::port_entry before = *e;
  for (uint16_t sub : {5, 8, 300, 0xffff}) {
    SCOPED_TRACE(sub);
    outs bad;
    // The null callback is deliberate input: the entry already holds the recording callback, so a
    // refused call that stored its arguments too early would show up in the byte comparison.
    EXPECT_EQ(22, construct(bad, 0, 4, DPA_FWDLIB_PORT_SPEED_10G, sub, 1, nullptr));
    EXPECT_EQ(0, std::memcmp(&before, e, sizeof before));
    uint16_t lpid = 0xeeee;
    // The calculation must apply the same sub-port limit as the construction and leave both its
    // output and the entry as they were.
    EXPECT_EQ(22, velkor_fwdlib_calc_local_port_id(nullptr, &lpid, 0, 2, 0, 4, 1, &sub, DPA_FWDLIB_PORT_SPEED_10G));
    EXPECT_EQ(0xeeee, lpid);
    EXPECT_EQ(0, std::memcmp(&before, e, sizeof before));
  }
}

TEST_F(Ports, BayBoardFetchesAndReportsTheCardType) {
  board(VELKOR_BOARD_BAY_1, 1);
  ASSERT_EQ(0, start());
  ASSERT_EQ(0, hostos_optics_dispatch_set_instance(0, 1));
  // The fetch is enabled for this board type, and the manager's answer is then set for bay 1, the
  // bay used in the constructions below.
  ASSERT_EQ(0, hostos_platform_set_card_type_fetch(VELKOR_BOARD_BAY_1, 1));
  ASSERT_EQ(0, hostos_optics_dispatch_set_card_type(1, VELKOR_PA_12A));
  outs o;
  ASSERT_EQ(0, construct(o, 1, 2, DPA_FWDLIB_PORT_SPEED_10G));
  EXPECT_EQ(VELKOR_PA_12A, portcodes::model::card().slot_ports[1].bay_type);
  EXPECT_EQ(VELKOR_PA_12A, hostos_platform_bay_card_type(1));
  const auto r = requests();
  // Two requests in order: the port properties first, then code 11 for the card type, which
  // carries bay 1 in its instance field.
  ASSERT_EQ(2u, r.size());
  EXPECT_EQ(11u, r[1].code);
  EXPECT_EQ(1, r[1].instance);
  // A failed fetch gives card type 0.
  ASSERT_EQ(0, hostos_optics_dispatch_ctl_fail(HOSTOS_OPTICS_DISPATCH_OP_CARD_TYPE, HOSTOS_CTL_ANY, 61, 0, 1));
  // The construction still succeeds when the fetch fails. The type stored by the first
  // construction is overwritten with 0, both in the model and on the platform, instead of being
  // kept.
  ASSERT_EQ(0, construct(o, 1, 2, DPA_FWDLIB_PORT_SPEED_10G));
  EXPECT_EQ(0u, portcodes::model::card().slot_ports[1].bay_type);
  EXPECT_EQ(0, hostos_platform_bay_card_type(1));
}

// Insertion and removal tests on a started single-NPU card with one manager instance, so a test
// can construct its ports directly.
class Oir : public Ports {
 protected:
  void SetUp() override {
    // The base SetUp must run first: it creates the event manager that constructions register with
    // and clears the recorded calls.
    Ports::SetUp();
    board(VELKOR_BOARD_A01, 1);
    ASSERT_EQ(0, start());
    ASSERT_EQ(0, hostos_optics_dispatch_set_instance(0, 1));
  }
  // A 100G port constructed once per sub-port 0-3 so that its entry knows every PP port.
  void breakout_port(uint8_t port, uint32_t breakout_type, uint32_t port_mode) {
    // The manager's record is set before the loop because each construction fetches the properties
    // from it.
    manager_props(port, 0, breakout_type, port_mode);
    for (uint16_t s = 0; s < 4; s++) {
      outs o;
      ASSERT_EQ(0, construct(o, 0, port, DPA_FWDLIB_PORT_SPEED_100G, s, 1));
      pp_[s] = o.pp;
    }
  }
  // PP port returned for each sub-port, in sub-port order, for comparison with the callbacks.
  uint16_t pp_[4] = {};
};

TEST_F(Oir, InsertionCallsBackOncePerSubport) {
  breakout_port(4, 0, 10);
  // Injects directly instead of using the helper, which would drain the loop and hide whether the
  // callback ran too early.
  ASSERT_EQ(1, hostos_optics_dispatch_event(4, 0, 1, 0));
  EXPECT_TRUE(calls.empty());  // delivered by the registered manager, not on the injecting thread
  EXPECT_EQ(1, hostos_evm_run_until_idle(evm_));
  // Port mode 10 covers four sub-ports. The callbacks arrive in ascending sub-port order, each
  // with the PP port its construction returned.
  ASSERT_EQ(4u, calls.size());
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(pp_[i], calls[i].pp);
    EXPECT_EQ(1, calls[i].props.inserted);
    EXPECT_EQ(10u, calls[i].props.port_mode);
  }
}

TEST_F(Oir, RemovalKeepsBreakoutPortModeAndFlags) {
  breakout_port(4, 9, 0);
  portcodes::model::port_entry *e = nullptr;
  ASSERT_EQ(0, portcodes::model::entry(0, 4, &e));
  // A distinct value is planted in the entry, so matching flags in the callback can only have come
  // from there.
  e->flags = 0x16;
  ASSERT_EQ(1, event(4, 0, 0, 0));
  ASSERT_EQ(4u, calls.size());
  // The expected record is all zeros apart from the two fields set below. The manager still has an
  // optics type and position for the port, and the byte comparison proves that neither is reported
  // on removal.
  velkor_fwdlib_port_props want{};
  want.breakout_type = 9;
  want.flags = 0x16;
  for (const auto &c : calls) EXPECT_EQ(0, std::memcmp(&want, &c.props, sizeof want));
}

TEST_F(Oir, SubportRangeByPortModeAndBreakoutType) {
  // Both fields zero gives one sub-port; either field alone can widen the range, for example
  // breakout type 8 or port mode 3 to two. All four sub-ports are constructed in each round, so
  // the count depends on these fields and not on what was constructed.
  const struct {
    uint32_t bt, pm;
    size_t n;
  } cases[] = {{0, 0, 1}, {0, 3, 2}, {8, 0, 2}, {12, 0, 3}, {0, 9, 3}, {9, 0, 4}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.bt) + "/" + std::to_string(c.pm));
    calls.clear();
    breakout_port(5, c.bt, c.pm);
    event(5, 0, 1, 0);
    EXPECT_EQ(c.n, calls.size());
  }
}

TEST_F(Oir, EventFourAcknowledgesEvenWithoutCallback) {
  outs o;
  // The port is constructed with a null callback, so the event finds an entry with nobody to
  // notify.
  ASSERT_EQ(0, construct(o, 0, 6, DPA_FWDLIB_PORT_SPEED_10G, 0, 0, nullptr));
  const size_t before = requests().size();
  // 0x14 & 0xf = 4, so this is an event of type 4 with a further bit set above the type.
  ASSERT_EQ(1, event(6, 0, 1, 0x14));  // type = bits 0-3
  EXPECT_TRUE(calls.empty());
  const auto r = requests();
  ASSERT_EQ(before + 1, r.size());  // no properties fetched for a port without callback
  // The single new request is the acknowledgement, code 21, marked done for the same port. It must
  // be sent even though no callback was made.
  EXPECT_EQ(21u, r.back().code);
  EXPECT_EQ(6, r.back().port);
  EXPECT_EQ(1, r.back().done);
}

TEST_F(Oir, CardEventsStoreTheBayType) {
  ASSERT_EQ(0, hostos_optics_dispatch_set_card_type(0, VELKOR_PA_Q1));
  outs o;
  ASSERT_EQ(0, construct(o, 0, 6, DPA_FWDLIB_PORT_SPEED_10G));
  const size_t before = requests().size();
  // A value of 1 selects the card event. With the card present, its type is fetched from the
  // manager and stored in both the model and the platform.
  event(0, 0, 1, 1);
  EXPECT_EQ(VELKOR_PA_Q1, portcodes::model::card().slot_ports[0].bay_type);
  EXPECT_EQ(VELKOR_PA_Q1, hostos_platform_bay_card_type(0));
  event(0, 0, 0, 1);
  EXPECT_EQ(0u, portcodes::model::card().slot_ports[0].bay_type);
  // The count covers both events: one request for the present card and none for the absent one,
  // whose type is simply set to 0.
  EXPECT_EQ(before + 1, requests().size());  // absent: no request
}

TEST_F(Oir, LinkLossMakesTheNextConstructionRegisterAgain) {
  outs o;
  ASSERT_EQ(0, construct(o, 0, 6, DPA_FWDLIB_PORT_SPEED_10G));
  ASSERT_EQ(1u, hostos_optics_dispatch_registrations());
  // States 1 and 3 leave the registration standing, so the constructions after them add none.
  for (uint32_t state : {1u, 3u}) {
    conn_state(state);
    ASSERT_EQ(0, construct(o, 0, 6, DPA_FWDLIB_PORT_SPEED_10G));
  }
  EXPECT_EQ(1u, hostos_optics_dispatch_registrations());
  // States 2 and 4 drop the binding. The count is taken anew in each round because registrations
  // accumulate: 1 to 2, then 2 to 3.
  for (uint32_t state : {2u, 4u}) {
    const size_t before = hostos_optics_dispatch_registrations();
    conn_state(state);
    EXPECT_EQ(0, portcodes::ports::dispatch_bound());
    ASSERT_EQ(0, construct(o, 0, 6, DPA_FWDLIB_PORT_SPEED_10G));
    EXPECT_EQ(before + 1, hostos_optics_dispatch_registrations());
  }
}

TEST_F(Ports, LocalPortIdMatchesTheConstruction) {
  board(VELKOR_BOARD_A01, 2);
  ASSERT_EQ(0, start());
  ASSERT_EQ(0, hostos_optics_dispatch_set_instance(0, 1));
  ASSERT_EQ(0, hostos_platform_set_nif(0, 9, 6));
  uint16_t sub = 0, lpid = 0xeeee;
  // Called before any construction, so the calculation has to register by itself. It does so under
  // its own client name and without an event callback.
  ASSERT_EQ(0, dnx_fwdlib_calc_local_port_id(nullptr, &lpid, 0, 2, 0, 9, 0, &sub, 0, DPA_FWDLIB_PORT_SPEED_40G));
  hostos_optics_dispatch_reg reg{};
  ASSERT_EQ(0, hostos_optics_dispatch_registration(0, &reg));
  EXPECT_STREQ("velkor_fwdlib_ifh_cid", reg.client);
  EXPECT_FALSE(reg.has_event_cb);
  outs o;
  ASSERT_EQ(0, construct(o, 0, 9, DPA_FWDLIB_PORT_SPEED_40G));
  // Both paths must agree on unit and PP port: port 9 / 6 is unit 1 in each.
  EXPECT_EQ(o.lpid, lpid);
  // Speed 0 is refused with 22.
  EXPECT_EQ(22, dnx_fwdlib_calc_local_port_id(nullptr, &lpid, 0, 2, 0, 9, 0, &sub, 0, 0));
}

// The local-port calculation does not ask the PP_B lookup: the generic rows give its PP port, whatever the lookup
// would have answered for the construction.
TEST_F(Ports, LocalPortIdOnPpBTakesTheGenericRows) {
  board(VELKOR_BOARD_PPB_1, 1);
  ASSERT_EQ(0, start());
  ASSERT_EQ(0, hostos_platform_set_nif(0, 1, 1));
  const hostos_platform_port_details d{33, 3, 7, 4, 6, 0xf0, 0};
  for (uint8_t speed : {DPA_FWDLIB_PORT_SPEED_1G, DPA_FWDLIB_PORT_SPEED_10G, DPA_FWDLIB_PORT_SPEED_25G}) {
    SCOPED_TRACE(static_cast<int>(speed));
    const uint32_t s = velkor_fwdlib_is_sfp_port(VELKOR_BOARD_PPB_1, 1, 0, speed, 0)
                           ? velkor_fwdlib_port_to_subport(VELKOR_BOARD_PPB_1, 1, 0, speed, 0)
                           : 0;
    ASSERT_EQ(0, hostos_platform_set_pp_lookup('B', VELKOR_BOARD_PPB_1, 1, s, speed, &d));
    outs o;
    ASSERT_EQ(0, construct(o, 0, 1, speed));
    // Confirms that the lookup did answer the construction with 33, so a different PP port in the
    // calculation's result cannot be due to a missing answer.
    ASSERT_EQ(33, o.pp);
    uint16_t sub = 0, lpid = 0xeeee;
    ASSERT_EQ(0, dnx_fwdlib_calc_local_port_id(nullptr, &lpid, 0, 2, 0, 1, 0, &sub, 0, speed));
    // Generic single-lane row: X = (S & 3) | (60 & NIF 1 << 2) = (S & 3) | 4, PP port X + 4 x adjust 0 + 1.
    EXPECT_EQ(static_cast<uint16_t>((o.lpid & 0x700) | (((s & 3) | 4) + 1)), lpid);
  }
}

// 10G on the configurable board with ASIC type 0x100: ports 0-19 take their lane, 20-39 are logged as invalid and
// take lane 0, from 40 on lane 0 without a log.
TEST_F(Ports, LocalPortIdAt10GOnTheConfigurable0x100Board) {
  board(VELKOR_BOARD_CONFIGURABLE, 1);
  profile("asic_type", "256");
  ASSERT_EQ(0, start());
  // The limit is set to 0 for the loop and put back to 1 at the end, because the same message is
  // expected for three ports in quick succession.
  syslog_ctl_set_rate_limit(0);
  const uint8_t nif = 3;
  const struct {
    uint8_t port;
    bool odd_lane;  // lane S + 4 on odd ports below 20
    bool logged;
  } cases[] = {{2, false, false}, {3, true, false}, {19, true, false}, {20, false, true},
               {21, false, true}, {39, false, true}, {40, false, false}, {41, false, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.port));
    ASSERT_EQ(0, hostos_platform_set_nif(0, c.port, nif));
    // Cleared per port so that the count below belongs to this calculation alone.
    syslog_ctl_clear();
    const uint32_t s = c.port >= 20 ? 0
                       : velkor_fwdlib_is_sfp_port(VELKOR_BOARD_CONFIGURABLE, c.port, 0, 2, 0)
                           ? velkor_fwdlib_port_to_subport(VELKOR_BOARD_CONFIGURABLE, c.port, 0, 2, 0)
                           : 0;
    uint16_t sub = 0, lpid = 0xeeee;
    ASSERT_EQ(0, dnx_fwdlib_calc_local_port_id(nullptr, &lpid, 0, 2, 0, c.port, 0, &sub, 0,
                                               DPA_FWDLIB_PORT_SPEED_10G));
    // Unit 0, eight lanes per quad (the setting's default): PP port 8 x NIF + lane + 1.
    EXPECT_EQ(8u * nif + s + (c.odd_lane ? 4u : 0u) + 1u, lpid);
    if (c.logged) {
      ASSERT_EQ(1u, syslog_ctl_count());
      syslog_ctl_msg m{};
      ASSERT_EQ(0, syslog_ctl_get(0, &m));
      EXPECT_EQ(3, m.severity);
      EXPECT_STREQ("Invalid port configuraiton detected", m.text);
    } else {
      EXPECT_EQ(0u, syslog_ctl_count());
    }
  }
  syslog_ctl_set_rate_limit(1);
}

TEST_F(Ports, GroupIds) {
  board(VELKOR_BOARD_B15, 2);
  ASSERT_EQ(0, start());
  // Precondition for the ids below, which are built from NIF & 15 on a board for which this query
  // answers 0.
  ASSERT_EQ(0, dpa_fwdlib_is_ext_nif_system_portid(VELKOR_BOARD_B15));
  ASSERT_EQ(0, hostos_platform_set_nif(0, 40, 21));
  uint16_t sub = 0;
  uint32_t g = 0xeeeeeeee;
  uint8_t lanes = 0xee;
  // Unit 40 / 34 = 1, core 0, NIF 21 & 15 = 5.
  ASSERT_EQ(0, dnx_fwdlib_calc_front_port_group_id(&g, 0, 2, 0, 40, 0, &sub, &lanes, VELKOR_BOARD_B15, 1,
                                                   DPA_FWDLIB_PORT_SPEED_10G));
  // The unit is in the top byte and the group in the low bits: 1 << 24 plus 5.
  EXPECT_EQ(0x01000005u, g);
  EXPECT_EQ(1, lanes);
  ASSERT_EQ(0, dnx_fwdlib_calc_front_port_group_id(&g, 0, 2, 0, 40, 0, &sub, &lanes, VELKOR_BOARD_B15, 1,
                                                   DPA_FWDLIB_PORT_SPEED_40G));
  // The same port at 40G adds 0x10 to the group, 0x10 + 5 = 0x15, and reports four lanes.
  EXPECT_EQ(0x01000015u, g);
  EXPECT_EQ(4, lanes);
  // The adjustment is set for NIF 21, the port's own NIF, and enters the 25G result as 3 + 5 = 8.
  ASSERT_EQ(0, hostos_platform_set_nif_adjust(21, 3));
  ASSERT_EQ(0, dnx_fwdlib_calc_front_port_group_id(&g, 0, 2, 0, 40, 0, &sub, &lanes, VELKOR_BOARD_B15, 1,
                                                   DPA_FWDLIB_PORT_SPEED_25G));
  EXPECT_EQ(0x01000008u, g);  // adjust + (NIF & 15)
  // The pattern is restored so that the refusal with 95 can be seen to write no group id.
  g = 0xeeeeeeee;
  EXPECT_EQ(95, dnx_fwdlib_calc_front_port_group_id(&g, 0, 2, 0, 40, 0, &sub, &lanes, VELKOR_BOARD_B15, 1,
                                                    DPA_FWDLIB_PORT_SPEED_200G));
  EXPECT_EQ(0xeeeeeeeeu, g);
  EXPECT_EQ(95, dnx_fwdlib_calc_front_port_group_id(&g, 0, 2, 0, 40, 0, &sub, &lanes, VELKOR_BOARD_PPA_1, 1,
                                                    DPA_FWDLIB_PORT_SPEED_10G));
  // Another board type: its own answer (P34: the unit alone, lanes untouched; not this card, so no NPUs and
  // unit 0).
  lanes = 0xee;
  ASSERT_EQ(0, dnx_fwdlib_calc_front_port_group_id(&g, 0, 2, 0, 40, 0, &sub, &lanes, VELKOR_BOARD_P34, 1,
                                                   DPA_FWDLIB_PORT_SPEED_100G));
  EXPECT_EQ(0u, g);
  EXPECT_EQ(0xee, lanes);
  // The card's model keeps its own board type and NPU count: a construction afterwards uses them.
  EXPECT_EQ(static_cast<uint32_t>(VELKOR_BOARD_B15), portcodes::model::card().board_type);
  EXPECT_EQ(2, portcodes::model::card().num_npus);
  outs o;
  // Port 40 / 34 is unit 1, hence bitmap 2. Had the P34 query above changed the card's board type
  // or NPU count, this result would no longer be certain.
  ASSERT_EQ(0, construct(o, 0, 40, DPA_FWDLIB_PORT_SPEED_10G));
  EXPECT_EQ(2u, o.bitmap);
}

}  // namespace
