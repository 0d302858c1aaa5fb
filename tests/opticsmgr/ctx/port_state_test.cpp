// The port's module state machine: every event from every state, as the table allows or refuses it, the names
// of states and events, the restore events of the states a checkpoint or the active manager sends, and the trace
// line of a transition.
#include <gtest/gtest.h>

#include <string>

#include "optics_core.h"
#include "opticsmgr_test.h"

namespace {

constexpr uint32_t kNo = OPTICS_STATE_NO_MODULE, kDis = OPTICS_STATE_XCVR_DISABLED, kPres = OPTICS_STATE_PRESENT,
                   kInit = OPTICS_STATE_PRESENT_INIT;
constexpr uint32_t kRefused = 99;  // in a row: the event is refused from that state

struct Row {
  optics_port_event event;
  const char *name;
  uint32_t after[OPTICS_PORT_STATE_COUNT];  // the state after the event, from NO_MODULE, DISABLED, PRESENT, INIT
};

// Written out from what each event means, not from the table of the code.
const Row kRows[] = {
    {OPTICS_PORT_EV_INSERT, "INSERT", {kPres, kPres, kPres, kPres}},
    {OPTICS_PORT_EV_INIT, "INIT", {kInit, kInit, kInit, kInit}},
    {OPTICS_PORT_EV_REMOVE, "REMOVE", {kRefused, kNo, kNo, kNo}},
    {OPTICS_PORT_EV_CLEAR, "CLEAR", {kNo, kNo, kNo, kNo}},
    {OPTICS_PORT_EV_DISABLE, "DISABLE", {kRefused, kRefused, kDis, kDis}},
    {OPTICS_PORT_EV_INSERT_DISABLED, "INSERT_DISABLED", {kDis, kDis, kDis, kDis}},
    {OPTICS_PORT_EV_ENABLE, "ENABLE", {kInit, kInit, kInit, kInit}},
    {OPTICS_PORT_EV_REINIT, "REINIT", {kInit, kInit, kInit, kInit}},
    {OPTICS_PORT_EV_MEDIA_CHANGE, "MEDIA_CHANGE", {kNo, kNo, kNo, kNo}},
    {OPTICS_PORT_EV_FW_RESET, "FW_RESET", {kDis, kDis, kDis, kDis}},
    {OPTICS_PORT_EV_RESTORE_NO_MODULE, "RESTORE_NO_MODULE", {kNo, kNo, kNo, kNo}},
    {OPTICS_PORT_EV_RESTORE_DISABLED, "RESTORE_DISABLED", {kDis, kDis, kDis, kDis}},
    {OPTICS_PORT_EV_RESTORE_PRESENT, "RESTORE_PRESENT", {kPres, kPres, kPres, kPres}},
    {OPTICS_PORT_EV_RESTORE_INIT, "RESTORE_INIT", {kInit, kInit, kInit, kInit}},
};
static_assert(sizeof kRows / sizeof kRows[0] == OPTICS_PORT_EV_COUNT, "a row per event");

using PortStateTest = optest::OpticsMgrTest;

TEST_F(PortStateTest, EveryEventFromEveryStateAsTheTableSays) {
  for (const Row &r : kRows) {
    EXPECT_STREQ(optics_port_event_name(r.event), r.name);
    for (uint32_t from = 0; from < OPTICS_PORT_STATE_COUNT; ++from) {
      SCOPED_TRACE(std::string(r.name) + " from " + optics_port_state_name(from));
      optics_ctx port{};
      port.port = 7;
      port.state = from;
      port.speed = 25;  // a neighbour member: a refused event must leave the whole record alone
      const int rc = port_event(&port, r.event);
      if (r.after[from] == kRefused) {
        EXPECT_EQ(rc, CERR_POSIX_EINVAL);
        EXPECT_EQ(port.state, from);
        EXPECT_TRUE(optest::has_trace_line("optics", std::string("Port 7: ") + r.name + " refused in state " +
                                                         optics_port_state_name(from)));
      } else {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(port.state, r.after[from]);
        EXPECT_TRUE(optest::has_trace_line("optics", std::string("Port 7: ") + r.name + ", state " +
                                                         optics_port_state_name(from) + " -> " +
                                                         optics_port_state_name(r.after[from])));
      }
      EXPECT_EQ(port.speed, 25u);
    }
  }
}

TEST_F(PortStateTest, NamesAndRestoreEvents) {
  EXPECT_STREQ(optics_port_state_name(kNo), "NO_MODULE");
  EXPECT_STREQ(optics_port_state_name(kDis), "XCVR_DISABLED");
  EXPECT_STREQ(optics_port_state_name(kPres), "PRESENT");
  EXPECT_STREQ(optics_port_state_name(kInit), "PRESENT_INIT");
  EXPECT_STREQ(optics_port_state_name(4), "UNKNOWN");
  EXPECT_STREQ(optics_port_event_name(OPTICS_PORT_EV_COUNT), "UNKNOWN");
  // A restore brings the port to the state it names, from any state; a value that is no state has no event.
  for (uint32_t s = 0; s < OPTICS_PORT_STATE_COUNT; ++s) {
    optics_ctx port{};
    port.state = (s + 1) % OPTICS_PORT_STATE_COUNT;
    ASSERT_EQ(port_event(&port, optics_port_restore_event(s)), 0);
    EXPECT_EQ(port.state, s);
  }
  EXPECT_EQ(optics_port_restore_event(4), OPTICS_PORT_EV_COUNT);
  optics_ctx port{};
  port.state = kPres;
  EXPECT_EQ(port_event(&port, optics_port_restore_event(0x100)), CERR_POSIX_EINVAL);
  EXPECT_EQ(port_event(nullptr, OPTICS_PORT_EV_INSERT), CERR_POSIX_EINVAL);
  EXPECT_EQ(port.state, kPres);
}

}  // namespace
