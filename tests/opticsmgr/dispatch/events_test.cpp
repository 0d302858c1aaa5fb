// Client events as registered clients receive them, and the platform callbacks that raise faults, syslog
// messages and events.
#include <gtest/gtest.h>

#include <errno.h>

#include <atomic>
#include <functional>
#include <thread>

#include "dispatch_fixture.h"
#include "hostos/evm/evm.h"
#include "hostos/syslog/syslog_ctl.h"
#include "optics_events.h"
#include "optics_faults.h"

namespace disptest {
namespace {

using optest::DispatchClient;

// Fixture for tests that read events back through a registered client. The client "listener"
// registers first and so holds slot 0, ahead of the clients a test adds; a walk over the table
// reaches it first.
class EventsTest : public DispatchTest {
 protected:
  // The base set-up has to run first because client_ comes from it. A failed registration here is
  // fatal, so gtest skips the test body rather than running it without a listener.
  void SetUp() override {
    DispatchTest::SetUp();
    ASSERT_EQ(0, client_->register_as("listener"));
  }
  // Insertion events handed on to the standby's request server (none is connected here, which it traces).
  static std::vector<std::string> standby() {
    // The standby is observed through the trace alone. The lines are not consumed by reading, so
    // the result grows over a test, and callers compare its size before and after a send.
    std::vector<std::string> out;
    for (const std::string &l : optest::trace_lines("optics"))
      if (l.rfind("Optics srv : ", 0) == 0 && l.find("Rack Client list is empty") != std::string::npos)
        out.push_back(l);
    return out;
  }
};

// Every notification against the bits it sets: slot 28-31, port 20-27, controller 16-19, second flag 12-15,
// first flag 8-11, type 0-3.
TEST_F(EventsTest, EachNotificationSetsItsBits) {
  // Worked example, first row: slot 3, port 2, controller 1, speed change 1, inserted 1, type 0
  // give 0x30000000 + 0x200000 + 0x10000 + 0x1000 + 0x100 = 0x30211100. The card, speed and media
  // calls turn a nonzero last argument (7, 5, 9) into flag 1, while optics_notify_clients masks
  // its fields: in the last row 0x12 becomes 2 and slot 0x13 becomes 3.
  struct Row {
    const char *name;
    std::function<void()> send;
    uint32_t want;
  } rows[] = {
      {"insertion with speed change", [] { optics_notify_clients(3, 2, 1, 1, 1, 0, nullptr); }, 0x30211100u},
      {"removal", [] { optics_notify_clients(3, 0x35, 0, 0, 0, 0, nullptr); }, 0x33500000u},
      {"card inserted", [] { optics_notify_clients_card_oir(3, 2, 7); }, 0x30020101u},
      {"card removed", [] { optics_notify_clients_card_oir(3, 2, 0); }, 0x30020001u},
      {"speed change", [] { optics_notify_clients_speed_change(3, 1, 0, 1, 0); }, 0x30101002u},
      {"speed change while inserted", [] { optics_notify_clients_speed_change(3, 1, 0, 0, 5); }, 0x30100102u},
      {"media type set", [] { optics_notify_clients_media_type(3, 2, 0, 9); }, 0x30200104u},
      {"media type cleared", [] { optics_notify_clients_media_type(3, 2, 0, 0); }, 0x30200004u},
      {"npu port", [] { optics_notify_clients(3, 1, 0, 0, 0, 5, nullptr); }, 0x30100005u},
      {"link down remote", [] { optics_notify_clients_type6(3, 1, 0, 0, 1); }, 0x30101006u},
      {"link up", [] { optics_notify_clients_type6(3, 1, 0, 1, 0); }, 0x30100106u},
      {"fields keep their low bits", [] { optics_notify_clients(0x13, 0xff, 0x12, 0x11, 0x12, 0x16, nullptr); },
       0x3ff21206u},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    r.send();
    // Reading takes the events out of the client's queue, so a one-element vector also proves that
    // the row sent nothing twice and left nothing for the next row.
    EXPECT_EQ(std::vector<uint32_t>{r.want}, client_->events());
  }
  // This value has its own layout: opcode 2 shifted left by 4 is 0x20, the low digit is 3, and the
  // other two arguments add 0x100 and 0x10000. The sum 65536 + 256 + 32 + 3 is the 65827 that the
  // later tests expect.
  EXPECT_EQ(0x10123u, optics_dying_gasp_event_value(2, 1, 1));
  EXPECT_EQ(65827u, optics_dying_gasp_event_value(2, 1, 1));
  expect_each_answered_once();
}

TEST_F(EventsTest, TheWalkStopsAtTheFirstFailedSendAndOnlyAFullOneTellsTheStandby) {
  // Registration order fixes the walk order: "listener" has id 0, "second" id 1 and "third" id 2.
  DispatchClient second(evm_), third(evm_);
  ASSERT_EQ(0, second.register_as("second"));
  ASSERT_EQ(0, third.register_as("third"));
  // The last two arguments skip one send and then fail one. The listener's send succeeds, the send
  // to "second" fails with EPIPE, and the walk returns that error.
  ASSERT_EQ(0, hostos_msg_ctl_fail(HOSTOS_MSG_OP_SEND_EVENT, HOSTOS_CTL_ANY, EPIPE, 1, 1));
  EXPECT_EQ(EPIPE, optics_notify_clients(kSlot, 2, 0, 0, 1, 0, nullptr));
  EXPECT_EQ(1u, client_->events().size());
  EXPECT_TRUE(second.events().empty());
  EXPECT_TRUE(third.events().empty()) << "the walk ended at the failed send";
  // The event was an insertion, so the standby would have heard of it had the walk reached its
  // end.
  EXPECT_TRUE(standby().empty());
  EXPECT_TRUE(optest::has_trace_line(
      "optics_err", "slot 3 port 2 inst 0 speed change 0 inserted 1 client_msg_type 0 msg_send_event to second (id=1) "
                    "returned error " +
                        std::string(cerr_strerror(EPIPE))));

  // The injected failure is used up, so the same kind of event now gets as far as "third" and
  // returns 0.
  EXPECT_EQ(0, optics_notify_clients(kSlot, 2, 0, 1, 1, 0, nullptr));
  EXPECT_EQ(1u, third.events().size());
  const std::vector<std::string> told = standby();
  ASSERT_EQ(1u, told.size());
  EXPECT_EQ("Optics srv : 0/0/2 speed_chg 1, Rack Client list is empty ", told[0]) << "card 0, controller 0, port 2";
  // The inserted flag is 1 here too, but the type is 2, so the count of standby lines stays at the
  // one from the previous send.
  optics_notify_clients(kSlot, 2, 0, 0, 1, 2, nullptr);
  EXPECT_EQ(1u, standby().size()) << "only insertion events go to the standby";
}

// The named events go to the client of exactly that name; a client in state 2 still receives.
TEST_F(EventsTest, NamedEventsGoToTheExactNameOnly) {
  // The names are near misses on purpose: "v" and "port" are leading parts of the two wanted
  // names, and "portmodes" is one letter longer than "portmode". A comparison limited to the
  // shorter length would deliver to them.
  DispatchClient v(evm_), port(evm_), longer(evm_);
  ASSERT_EQ(0, v.register_as("v"));
  ASSERT_EQ(0, port.register_as("port"));
  ASSERT_EQ(0, longer.register_as("portmodes"));
  EXPECT_EQ(11, optics_notify_dying_gasp_client(2, 1, 1)) << "no client of that name";
  optics_notify_portmode_client(kSlot, 5, 1, 1);
  EXPECT_TRUE(v.events().empty());
  EXPECT_TRUE(port.events().empty());
  EXPECT_TRUE(longer.events().empty());
  EXPECT_TRUE(client_->events().empty());

  // The dying-gasp and port-mode clients are processes of their own.
  DispatchClient dg(evm_);
  // The test's own process already holds four slots (listener, v, port, portmodes), which is its
  // full share, so a fifth name from it would be refused with 12. The identity must be changed
  // before register_as, since the share is checked there.
  ASSERT_TRUE(dg.as_process(600001));
  DispatchClient pm(evm_);
  ASSERT_TRUE(pm.as_process(600002));
  ASSERT_EQ(0, dg.register_as("vether_giport"));
  ASSERT_EQ(0, pm.register_as("portmode"));
  EXPECT_EQ(0, optics_notify_dying_gasp_client(2, 1, 1));
  EXPECT_EQ(std::vector<uint32_t>{65827u}, dg.events());
  EXPECT_TRUE(optest::has_trace_line("optics", "passed vrf_id:0x1 index:1 opcode:2"));
  optics_notify_portmode_client(kSlot, 5, 1, 1);
  // Slot 3, port 5, controller 1 and first flag 1, with type 0, make 0x30510100.
  EXPECT_EQ(std::vector<uint32_t>{0x30510100u}, pm.events());
  EXPECT_TRUE(v.events().empty());
  EXPECT_TRUE(client_->events().empty());

  // With nothing skipped, the very next send fails. A client that exists but cannot be reached
  // returns the send's error, unlike the 11 for a missing one.
  ASSERT_EQ(0, hostos_msg_ctl_fail(HOSTOS_MSG_OP_SEND_EVENT, HOSTOS_CTL_ANY, EPIPE, 0, 1));
  EXPECT_EQ(EPIPE, optics_notify_dying_gasp_client(2, 1, 1));
}

// The core hands client events to the dispatcher's walks; without them an event reaches no client and answers as an
// empty table does, and the insertion still goes on to the standby. Registered again, the walks carry it.
TEST_F(EventsTest, WithoutTheDispatchersWalksAnEventReachesNoClient) {
  DispatchClient dg(evm_);
  ASSERT_TRUE(dg.as_process(600003));
  ASSERT_EQ(0, dg.register_as("vether_giport"));
  // The destructor registers the walks again however the body is left, so the null senders cannot
  // carry over into a later test.
  struct Restore {
    ~Restore() { optics_notify_set_client_senders(optics_dispatch_client_senders()); }
  } restore;
  optics_notify_set_client_senders(nullptr);
  EXPECT_EQ(0, optics_notify_clients(kSlot, 2, 0, 0, 1, 0, nullptr));
  EXPECT_EQ(11, optics_notify_dying_gasp_client(2, 1, 1));
  optics_notify_portmode_client(kSlot, 5, 1, 1);
  EXPECT_TRUE(client_->events().empty());
  EXPECT_TRUE(dg.events().empty());
  EXPECT_EQ(1u, standby().size()) << "the standby hears of the insertion all the same";

  optics_notify_set_client_senders(optics_dispatch_client_senders());
  EXPECT_EQ(0, optics_notify_clients(kSlot, 2, 0, 0, 1, 0, nullptr));
  EXPECT_EQ(std::vector<uint32_t>{0x30200100u}, client_->events());
  // The general walk also reaches a client that has named events. Reading its queue here empties
  // it, so the dying-gasp check below sees 65827 alone.
  EXPECT_EQ(std::vector<uint32_t>{0x30200100u}, dg.events());
  EXPECT_EQ(0, optics_notify_dying_gasp_client(2, 1, 1));
  EXPECT_EQ(std::vector<uint32_t>{65827u}, dg.events());
}

// ---- Platform callbacks ----

class CallbackTest : public EventsTest {
 protected:
  // The key names controller 0 of the card in kSlot; the refusal cases below change one of the two
  // parts.
  static constexpr optics_pd_ctrl_id kKey = OPTICS_PD_KEY(0, kSlot);
  bool port_fault(uint32_t port, uint32_t f) { return declared(p(port), f); }
  bool phy_fault(uint32_t phy, uint32_t f) { return card()->controller[0].phy[phy].alarm_flags[f].declared != 0; }
};

TEST_F(CallbackTest, ModuleEventsRaiseAndClearTheirFaults) {
  // want_declared: the declarations the event makes, in order (a clear of 235 clears 236 and 234 first, each only
  // when it is raised, and 235 itself always).
  struct Row {
    // Event 1 drives fault 235, event 2 drives 234 and event 3 drives 236. Just the clear of 235
    // takes the others along: with all three raised the order is 236, 234, 235, whereas clearing
    // 234 leaves a raised 236 in place.
    int event;
    uint8_t raised;
    std::vector<uint32_t> set_before;
    std::vector<uint32_t> want_set;
    std::vector<uint32_t> want_declared;
  } rows[] = {
      {1, 1, {}, {235}, {235}},
      {1, 0, {235, 234, 236}, {}, {236, 234, 235}},
      {1, 0, {234}, {}, {234, 235}},
      {1, 0, {}, {}, {235}},
      {2, 1, {}, {234}, {234}},
      {2, 0, {234, 236}, {236}, {234}},
      {3, 1, {235}, {235, 236}, {236}},
      {3, 0, {236}, {}, {236}},
  };
  const uint32_t watched[] = {234, 235, 236};
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "event " << r.event << " raised " << (int)r.raised);
    // Faults outlive a row, so each row starts from a cleared port. This preparation declares
    // faults as well, which is why want_declared is compared with the declarations that follow the
    // callback's own trace line.
    for (uint32_t f : watched) optics_pfm_declare_fault(0, 0, f, "CLEAR", 0, 1);
    for (uint32_t f : r.set_before) ASSERT_EQ(0, optics_pfm_declare_fault(0, 0, f, "RAISE", 1, 1));
    uint8_t raised = r.raised;
    EXPECT_EQ(0, optics_pd_module_event_cb(kKey, 1, r.event, &raised));
    for (uint32_t f : watched)
      EXPECT_EQ(std::count(r.want_set.begin(), r.want_set.end(), f) != 0, port_fault(1, f)) << f;
    EXPECT_EQ(r.want_declared, declared_since("Controller 0 Port 1: Optics Module Event(", "Ctrl 0 Port 1"));
  }
  uint8_t raised = 1;
  EXPECT_EQ(22, optics_pd_module_event_cb(kKey, 1, 4, &raised)) << "unknown event";
  // Controller 0 has four ports, numbered 0 to 3, so 4 is the first number refused.
  EXPECT_EQ(22, optics_pd_module_event_cb(kKey, 4, 1, &raised)) << "port outside the controller";
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Controller 0 Port 4: Optics Module received ISR for an invalid port #"));
  // A disabled port is refused before a fault is declared: the call returns 22 and 235 stays
  // clear.
  p(2)->state = OPTICS_STATE_XCVR_DISABLED;
  EXPECT_EQ(22, optics_pd_module_event_cb(kKey, 2, 1, &raised));
  EXPECT_FALSE(port_fault(2, 235));
  EXPECT_EQ(22, optics_pd_module_event_cb(OPTICS_PD_KEY(16, kSlot), 1, 1, &raised)) << "controller beyond the records";
}

TEST_F(CallbackTest, RetimerEventsRaiseAndClearTheirFaults) {
  // Event 5 drives fault 2, event 6 fault 1 and event 7 fault 3. Clearing 2 first clears 3 and
  // then 1, each if raised, giving 3, 1, 2; with none raised, 2 is still declared. Clearing 1
  // leaves a raised 3 alone.
  struct Row {
    int event;
    uint8_t raised;
    std::vector<uint32_t> set_before;
    std::vector<uint32_t> want_set;
    std::vector<uint32_t> want_declared;
  } rows[] = {
      {5, 1, {}, {2}, {2}},      {5, 0, {1, 2, 3}, {}, {3, 1, 2}}, {5, 0, {}, {}, {2}}, {6, 1, {}, {1}, {1}},
      {6, 0, {1, 3}, {3}, {1}}, {7, 1, {}, {3}, {3}},             {7, 0, {3}, {}, {3}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "event " << r.event << " raised " << (int)r.raised);
    for (uint32_t f = 1; f <= 3; ++f) optics_pfm_phy_declare_fault(0, 0, f, "CLEAR", 0, 1);
    for (uint32_t f : r.set_before) ASSERT_EQ(0, optics_pfm_phy_declare_fault(0, 0, f, "RAISE", 1, 1));
    uint8_t raised = r.raised;
    EXPECT_EQ(0, optics_pd_retimer_isr_cb(kKey, 1, r.event, &raised));
    for (uint32_t f = 1; f <= 3; ++f)
      EXPECT_EQ(std::count(r.want_set.begin(), r.want_set.end(), f) != 0, phy_fault(1, f)) << f;
    EXPECT_EQ(r.want_declared, declared_since("Controller 0 Inst 1: Retimer ISR event(", "Ctrl 0 PHY 1"));
  }
  uint8_t raised = 1;
  // Event 1 is valid for the module callback but not for this one, whose events are 5 to 7.
  EXPECT_EQ(22, optics_pd_retimer_isr_cb(kKey, 1, 1, &raised)) << "unknown event";
  EXPECT_EQ(22, optics_pd_retimer_isr_cb(kKey, 2, 5, &raised));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Controller 0 PHY instance 2/2: ISR received an invalid PHY number"));
}

TEST_F(CallbackTest, HiBerIsRaisedOnceAndNeverClearedHere) {
  EXPECT_EQ(0, optics_pd_hi_ber_isr_cb(kKey, 3));
  EXPECT_TRUE(port_fault(3, OPTICS_FM_FAULT_HI_BER));
  // The count is taken after the first raise, so an equal count later shows that the repeat
  // neither declared nor traced anything, though it still returned 0.
  const size_t lines = optest::trace_lines("optics").size();
  EXPECT_EQ(0, optics_pd_hi_ber_isr_cb(kKey, 3));
  EXPECT_TRUE(port_fault(3, OPTICS_FM_FAULT_HI_BER));
  EXPECT_EQ(lines, optest::trace_lines("optics").size()) << "a raised fault is left alone";
  EXPECT_EQ(22, optics_pd_hi_ber_isr_cb(kKey, 9));
  EXPECT_TRUE(optest::has_trace_line(
      "optics_err", "Controller 0 Port 9: Optics Module received ISR for an port # greater than # of ports (4)"));
}

TEST_F(CallbackTest, NpuAndLinkEventsReachTheClients) {
  // An unknown code is traced as an error yet answered with 0, so the caller cannot tell from the
  // result that no event went out.
  EXPECT_EQ(0, optics_pd_npu_port_notify_cb(kKey, 2, 1));
  EXPECT_TRUE(client_->events().empty()) << "code 1 sends nothing";
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Ctrl 0 Port 2: Unknown NPU port notification 1"));
  EXPECT_EQ(0, optics_pd_npu_port_notify_cb(kKey, 2, 0));
  EXPECT_EQ(std::vector<uint32_t>{0x30200005u}, client_->events());
  EXPECT_EQ(0, optics_pd_link_state_cb(kKey, 1, 0, 1));
  EXPECT_EQ(std::vector<uint32_t>{0x30101006u}, client_->events());
  EXPECT_TRUE(optest::has_trace_line("optics", "Card 0 Controller: 0 port_num: 1 LINK STATE event reason: Remote fault"));
  EXPECT_EQ(0, optics_pd_link_state_cb(kKey, 1, 1, 0));
  EXPECT_EQ(std::vector<uint32_t>{0x30100106u}, client_->events());
  EXPECT_TRUE(optest::has_trace_line("optics", "Card 0 Controller 0 port_num 1: LINK STATE event link_state Up"));
  // The reason's low byte lands in the second flag: 0x302 keeps 0x02, giving 0x30102006, and the
  // trace text is chosen from that 2 as well.
  EXPECT_EQ(0, optics_pd_link_state_cb(kKey, 1, 0, 0x302));
  EXPECT_EQ(std::vector<uint32_t>{0x30102006u}, client_->events()) << "the reason's low byte";
  EXPECT_TRUE(optest::has_trace_line("optics", "Card 0 Controller: 0 port_num: 1 LINK STATE event reason: Local fault"));
}

TEST_F(CallbackTest, TheOirCallbackGoesThroughTheGate) {
  auto oir_traces = [] {
    std::vector<std::string> got;
    for (const std::string &l : optest::trace_lines("optics"))
      if (l.rfind("Optics OIR ", 0) == 0 || l.find("event during oir disable") != std::string::npos) got.push_back(l);
    return got;
  };
  // A port whose insertion events are disabled only marks itself dirty.
  p(2)->oir_disabled = 1;
  // The test sends the opposite of the port's present state, so the event is a real change
  // whichever state the fixture starts with.
  const bool present = OPTICS_STATE_IS_PRESENT(p(2)->state);
  EXPECT_EQ(0, optics_pd_oir_cb(kKey, 2, present ? 0 : 1));
  EXPECT_EQ(1, p(2)->oir_dirty);
  EXPECT_EQ(std::vector<std::string>{std::string("Ctrl 0 Port 2 :") + (present ? "Remove" : "Insert") +
                                     " event during oir disable. Dirty flag set."},
            oir_traces());
  // Enabled again, the event reaches the handler as a plain (not simulated, not configured) one.
  p(2)->oir_disabled = 0;
  p(2)->oir_dirty = 0;
  EXPECT_EQ(0, optics_pd_oir_cb(kKey, 2, present ? 0 : 1));
  const std::vector<std::string> got = oir_traces();
  // The trace still holds the line from the disabled port at index 0, so the handler's line is the
  // second one.
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(0u, got[1].rfind(std::string("Optics OIR ") + (present ? "removed" : "inserted") + ", port ", 0)) << got[1];
  EXPECT_NE(std::string::npos, got[1].find("/2, SIM-OIR 0 from ClI 0")) << got[1];
  EXPECT_EQ(22, optics_pd_oir_cb(OPTICS_PD_KEY(0, kSlot + 1), 2, 1)) << "an unknown card";
}

// A callback from another thread runs on the main event thread, which the caller waits for.
TEST_F(CallbackTest, ACallbackFromAnotherThreadRunsOnTheMainThread) {
  // Both values cross threads. rc is stored before done, so once the loop sees done, the result is
  // there to read.
  std::atomic<int> rc{-1};
  std::atomic<bool> done{false};
  std::thread platform([&] {
    rc = optics_pd_hi_ber_isr_cb(kKey, 2);
    done = true;
  });
  // This thread is the main event thread and has not run the manager yet, so the handed-over
  // callback cannot have taken effect.
  EXPECT_FALSE(port_fault(2, OPTICS_FM_FAULT_HI_BER));
  while (!done) hostos_evm_run_one(evm_, 10);
  // Joining before the loop would hang: the platform thread waits for work that this thread does
  // in hostos_evm_run_one.
  platform.join();
  EXPECT_EQ(0, rc.load());
  EXPECT_TRUE(port_fault(2, OPTICS_FM_FAULT_HI_BER));
}

}  // namespace
}  // namespace disptest
