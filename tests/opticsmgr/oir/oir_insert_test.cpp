// Insertion and removal through the gate on the simulated card: the OIR-disabled gate, the insertion's state
// table and failure paths, the faults and syslog messages, the speed consequences, the power budget and the
// removal's clean-up.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "hostos/sim/card/card_ctl.h"
#include "oir_fixture.h"
#include "optics_faults.h"
#include "tests/opticsmgr/support/opticsmgr_test.h"

namespace oirtest {
namespace {

// Tests append further card lines directly behind this text, so it has to end in a newline.
constexpr char kModules[] = "module 0 0-3 type=17 speed=100000000 name=QSFP-100G-SR4\n";

// The FPD code's answers on a card without FPD devices: one trace per port enable or disable it was asked for.
size_t fpd_port_calls() {
  size_t n = 0;
  for (const std::string &l : optest::trace_lines("optics")) n += l.rfind("No FPD FW upgd support, device", 0) == 0;
  return n;
}

TEST_F(OirTest, TheGateDropsEventsWhileOirIsDisabledAndMarksPresenceChanges) {
  begin(kModules);
  // The gate compares the event with the recorded state. An insertion disagrees with states 0 and
  // 1 and sets the dirty flag; in state 3 it agrees and is traced as spurious, with the flag left
  // at 0. A removal works the other way round, disagreeing with state 2 and agreeing with 0.
  struct Case {
    const char *name;
    uint32_t state;
    int inserted;
    uint8_t dirty_before;
    const char *want_trace;
    uint8_t want_dirty;
  } cases[] = {
      {"insert into an empty port", 0, 1, 0, "Ctrl 0 Port 1 :Insert event during oir disable. Dirty flag set.", 1},
      {"insert into a disabled port", 1, 1, 0, "Ctrl 0 Port 1 :Insert event during oir disable. Dirty flag set.", 1},
      {"second event", 0, 1, 1, "Ctrl 0 Port 1 :Insert event during oir disable. Dirty flag already set.", 1},
      {"insert confirms presence", 3, 1, 0, "Ctrl 0 Port 1 :Spurious Insert event during oir disable", 0},
      {"remove of a present module", 2, 0, 0, "Ctrl 0 Port 1 :Remove event during oir disable. Dirty flag set.", 1},
      {"remove confirms absence", 0, 0, 0, "Ctrl 0 Port 1 :Spurious Remove event during oir disable", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    p(1)->oir_disabled = 1;
    p(1)->oir_dirty = c.dirty_before;
    p(1)->state = c.state;
    EXPECT_EQ(0, c.inserted ? insert(1) : remove(1));
    EXPECT_EQ(c.state, p(1)->state) << "the event changes nothing else";
    EXPECT_EQ(c.want_dirty, p(1)->oir_dirty);
    EXPECT_TRUE(optest::has_trace_line("optics", c.want_trace));
  }
  EXPECT_TRUE(updates().empty());
  EXPECT_EQ(0u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_OIR_INIT));
}

TEST_F(OirTest, ARegularInsertionBringsTheModuleUpAndTellsEveryone) {
  begin(kModules);
  handles(1, 1);
  block_a(1, 0.0f, 0, "SN-0001");
  ASSERT_EQ(0, insert(1));
  EXPECT_EQ((uint32_t)OPTICS_STATE_PRESENT_INIT, p(1)->state);
  EXPECT_EQ(17u, p(1)->optics_type);
  const auto inserted = messages("TRANSCEIVER_INSERTED");
  ASSERT_EQ(1u, inserted.size());
  EXPECT_EQ("Optics module HundredGigE0/3/0/1 type QSFP-100G-SR4 serial number SN-0001 inserted ", inserted[0]);
  const auto ups = updates();
  ASSERT_EQ(2u, ups.size()) << "the first update, then the second one without a speed change";
  EXPECT_EQ(std::vector<uint32_t>{0x110}, ups[0]);
  const auto n = notices();
  ASSERT_EQ(1u, n.size());
  EXPECT_EQ(1u, n[0].port);
  EXPECT_EQ(1u, n[0].inserted);
  // begin() set the port to 100G, the module's own speed, so clients hear an insertion without a
  // speed change.
  EXPECT_EQ(0u, n[0].speed_changed);
  EXPECT_EQ(0u, n[0].event_type);
  EXPECT_EQ(100 * G, p(1)->restart_rec->new_speed);
  EXPECT_TRUE(checkpointed(p(1)));
  EXPECT_TRUE(optest::has_trace_line("optics", "Optics OIR inserted, port 0/3/0/1, SIM-OIR 0 from ClI 0"));
}

TEST_F(OirTest, SpuriousInsertionsChangeNothingButSpeedChangesAndConfiguredEnablesGoThrough) {
  begin(kModules);
  // A port in state 2 or 3 already has its module, so regular and simulated insertions are dropped
  // there. A simulated speed change has to pass in state 3, as it acts on a module that is already
  // up, and an insertion from configuration has to pass in state 1.
  struct Case {
    const char *name;
    uint32_t state;
    optics_oir_type_t kind;
    int from_config;
    bool goes_through;
  } cases[] = {
      {"regular into state 2", 2, OPTICS_OIR_REGULAR, 0, false},
      {"simulated OIR into state 3", 3, OPTICS_OIR_SIM_REGULAR, 0, false},
      {"speed change into state 3", 3, OPTICS_OIR_SIM_SPEED_CHANGE, 0, true},
      {"configured enable into state 1", 1, OPTICS_OIR_REGULAR, 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    hostos_card_log_clear();
    p(2)->state = c.state;
    EXPECT_EQ(0, insert(2, c.kind, 100 * G, c.from_config));
    EXPECT_EQ(c.goes_through ? 1u : 0u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_OIR_INIT, 0, 2));
    if (!c.goes_through) {
      EXPECT_EQ(c.state, p(2)->state);
    }
  }
  EXPECT_TRUE(optest::has_trace_line("optics", "Controller 0 Port 2: Spurious insertion notification"));
  EXPECT_EQ(1u, messages("TRANSCEIVER_ENABLED").size()) << "the configured enable";
  // The first insertion message comes from the speed change row, since the two rows before it were
  // dropped. No serial was written to the module, hence the two spaces.
  EXPECT_EQ("Optics module HundredGigE0/3/0/2 type QSFP-100G-SR4 serial number  inserted (Simulated Speed change OIR)",
            messages("TRANSCEIVER_INSERTED").at(0));
}

TEST_F(OirTest, ATransceiverDisabledPortOnlyReportsTheModule) {
  begin(kModules);
  handles(0, 2);
  // The insertion ends early on this flag: the syslog text carries N/A for type and serial and one
  // update goes out with both handles, but the module is not initialised and clients hear nothing.
  p(0)->restart_rec->transceiver_disable = 1;
  ASSERT_EQ(0, insert(0));
  EXPECT_EQ((uint32_t)OPTICS_STATE_XCVR_DISABLED, p(0)->state);
  EXPECT_EQ(std::vector<std::string>{"Optics module 0/3/0/0 type N/A serial number N/A inserted Module is configured "
                                     "as disabled"},
            messages("TRANSCEIVER_INSERTED"));
  const auto ups = updates();
  ASSERT_EQ(1u, ups.size());
  EXPECT_EQ((std::vector<uint32_t>{0x100, 0x101}), ups[0]);
  EXPECT_EQ(0u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_OIR_INIT));
  EXPECT_TRUE(notices().empty());
  // While the port is still disabled a repeated insertion is spurious, even one from
  // configuration, so no second message appears.
  ASSERT_EQ(0, insert(0, OPTICS_OIR_REGULAR, 0, 1));
  EXPECT_TRUE(optest::has_trace_line("optics", "Controller 0 Port 0: Spurious insertion notification for disabled optics"));
  EXPECT_EQ(1u, messages("TRANSCEIVER_INSERTED").size());
}

TEST_F(OirTest, AFailedInitialisationEndsOnAnEmptyCageAndGoesOnOnAFullOne) {
  begin(kModules);
  for (bool present : {false, true}) {
    SCOPED_TRACE(present ? "present" : "absent");
    const uint32_t q = present ? 3 : 1;  // port 3 lies in the first presence word too; bit q of word 0
    ASSERT_EQ(0, hostos_card_set_present(0, q, present ? 1 : 0));
    // Error 5 is injected with skip 0 and count 1, keyed to this port, so its next init fails
    // once.
    hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_OIR_INIT), HOSTOS_CARD_KEY(0, q), 5, 0, 1);
    EXPECT_EQ(0, insert(q));
    // After the failed init the cage decides. Empty: the platform's delete runs, the type is not
    // read and the port is in state 0. Full: the insertion goes on to read the type, and the port
    // stops at PRESENT instead of PRESENT_INIT.
    EXPECT_EQ(present ? 1u : 0u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_TYPE, 0, q));
    EXPECT_EQ(present ? 0u : 1u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_DELETE, 0, q));
    EXPECT_EQ(present ? (uint32_t)OPTICS_STATE_PRESENT : 0u, p(q)->state);
  }
  // The exact comparison also shows that port 1, whose cage was empty, wrote no such message; its
  // failure appears in the trace alone.
  EXPECT_EQ(std::vector<std::string>{"Optics Initialization failed Port 0/3/0/3, oir insert init failed, err 5\n "},
            messages("INIT_FAILED"));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Controller 0: Port 1 Optics Init failed on a port that is not present"));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Controller 0 Port 3, oir insert init failed, real error TRUE err 5"));
}

TEST_F(OirTest, ModuleFaultsAreRaisedOnce) {
  begin("module 0 0 type=0 speed=100000000\nmodule 0 1 type=17 unknown=1 speed=100000000\n"
        "module 0 2 type=17 speed=100000000\nmodule 0 3 type=17 unsupported=1 speed=100000000\n");
  // The first 2 is the port, the last the mode word that raises the amplifier and equaliser fault.
  // Each port has one cause of its own, so each list must hold exactly one fault.
  block_a(2, 0.0f, 2);
  for (uint32_t q = 0; q < 4; ++q) insert(q);
  EXPECT_EQ(std::vector<uint32_t>{OPTICS_FM_FAULT_TYPE}, raised(p(0)));
  EXPECT_EQ(0u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_HW_INFO, 0, 0)) << "type 0 ends the insertion";
  EXPECT_EQ(std::vector<uint32_t>{OPTICS_FM_FAULT_UNKNOWN_TYPE}, raised(p(1)));
  EXPECT_EQ(std::vector<uint32_t>{OPTICS_FM_FAULT_FIXED_AMP_AND_EQ_SETTING}, raised(p(2)));
  EXPECT_EQ(std::vector<uint32_t>{OPTICS_FM_FAULT_UNSUPPORTED}, raised(p(3))) << "95 with an accepted speed";
}

TEST_F(OirTest, AnUnsupportedSpeedIsReportedAndRaised) {
  // The appended line limits port 1 to 40000000 while its module runs at 100000000. The insertion
  // still returns 0, so the mismatch has to be looked for in the syslog, the raised fault and the
  // unsaved speed.
  begin(kModules + std::string("port 0 1 speeds=40000000\n"));
  ASSERT_EQ(0, insert(1));
  EXPECT_EQ(std::vector<std::string>{"Optics speed 100000000kbps not supported on port 0/3/0/1"},
            messages("PORT_SPEED_MISMATCH"));
  EXPECT_EQ(std::vector<uint32_t>{OPTICS_FM_FAULT_UNSUPPORTED}, raised(p(1)));
  EXPECT_EQ(0u, p(1)->restart_rec->new_speed) << "an unaccepted speed is not saved";
}

TEST_F(OirTest, ASpeedChangeDeletesALoneInterfaceAndUpdatesABreakout) {
  begin(kModules);
  handles(1, 1);
  handles(2, 3);
  p(2)->bo_type = OPTICS_BO_4X25;
  for (uint32_t q : {1u, 2u}) {
    // The modules run at 100G, so starting from 40G makes both insertions a speed change.
    p(q)->speed = 40 * G;
    ASSERT_EQ(0, insert(q));
  }
  // The lone interface is taken down by a queued delete and misses its second update, while the
  // breakout keeps its interfaces and gets both. That makes one send for port 1 and two for port
  // 2, so index 2 is port 2's last.
  ASSERT_EQ(1u, queue_len(1));
  EXPECT_NE(nullptr, p(1)->op_list->delete_req);
  EXPECT_EQ(100 * G, p(1)->restart_rec->old_speed) << "the delete completion finds the speed applied";
  EXPECT_EQ(0u, queue_len(2));
  const auto ups = updates();
  ASSERT_EQ(3u, ups.size()) << "port 1: first update only; port 2: both";
  EXPECT_EQ((std::vector<uint32_t>{0x120, 0x121, 0x122}), ups[2]);
  hostos_card_port_info info{};
  ASSERT_EQ(0, hostos_card_port_info_get(0, 2, &info));
  EXPECT_EQ((uint32_t)OPTICS_BO_4X25, info.retimer_bo);
  const auto n = notices();
  ASSERT_EQ(2u, n.size());
  EXPECT_EQ(1u, n[0].speed_changed);
  EXPECT_EQ(1u, n[1].speed_changed);
}

TEST_F(OirTest, APortDeletedInItsModeTellsNoClient) {
  // Port 1 is described as deleted in mode 0. Insertion and removal still return 0 there, but no
  // event goes out.
  begin(kModules + std::string("port 0 1 deleted_modes=0\n"));
  ASSERT_EQ(0, insert(1));
  ASSERT_EQ(0, remove(1));
  EXPECT_TRUE(notices().empty());
  EXPECT_TRUE(optest::has_trace_line("optics", "optics inserted on deleted port, not doing client_notify()"));
  EXPECT_TRUE(optest::has_trace_line("optics", "optics removed from deleted port, not doing client_notify()"));
}

TEST_F(OirTest, ACoherentModuleEnablesItsFpdOnAControllerThatCarriesOne) {
  begin("module 0 0-1 type=207 speed=100000000\n");
  // The support flag counts at the time of each event, so switching it between calls lets port 0
  // come and go with support and port 1 without. The trace count reaches 1 after the insertions
  // and 2 after the removals, with port 1 adding nothing.
  card()->controller[0].qdd_fw_upgrade_support = 1;
  ASSERT_EQ(0, insert(0));
  card()->controller[0].qdd_fw_upgrade_support = 0;
  ASSERT_EQ(0, insert(1));
  EXPECT_EQ(1u, fpd_port_calls()) << "enabled once";
  ASSERT_EQ(0, remove(1));
  card()->controller[0].qdd_fw_upgrade_support = 1;
  ASSERT_EQ(0, remove(0));
  EXPECT_EQ(2u, fpd_port_calls()) << "then disabled once";
}

TEST_F(OirTest, RemovalClearsTheModuleButNotThePortsLaneSettings) {
  begin(kModules);
  handles(1, 1);
  ASSERT_EQ(0, insert(1));
  ASSERT_EQ(0, optics_pfm_declare_fault(0, 0, OPTICS_FM_FAULT_HI_BER, "RAISE", 1, 1));
  ASSERT_EQ(0, optics_pfm_declare_fault(0, 0, OPTICS_FM_FAULT_UNSUPPORTED, "RAISE", 1, 1));
  // The 0xab fill makes a skipped clear of an_info visible, while the 7 and 9 below must come
  // through the removal unchanged.
  memset(p(1)->an_info, 0xab, sizeof p(1)->an_info);
  p(1)->fec_enable = 7;
  p(1)->lane_words[0] = 9;
  hostos_im_sends_clear();
  ASSERT_EQ(0, remove(1));
  EXPECT_EQ(0u, p(1)->state);
  EXPECT_TRUE(raised(p(1)).empty());
  // The removal shifts the current values back: the speed moves from new_speed to old_speed and
  // type 17 to prev_optics_type, and the current fields become 0.
  EXPECT_EQ(100 * G, p(1)->restart_rec->old_speed);
  EXPECT_EQ(0u, p(1)->restart_rec->new_speed);
  EXPECT_EQ(17u, p(1)->prev_optics_type);
  EXPECT_EQ(0u, p(1)->optics_type);
  const uint8_t zero[OPTICS_AN_INFO_SIZE] = {};
  EXPECT_EQ(0, memcmp(zero, p(1)->an_info, sizeof zero));
  EXPECT_EQ(7u, p(1)->fec_enable);
  EXPECT_EQ(9u, p(1)->lane_words[0]);
  EXPECT_EQ(std::vector<std::string>{"Optics module HundredGigE0/3/0/1 type QSFP-100G-SR4 serial number  removed "},
            messages("TRANSCEIVER_REMOVED"));
  ASSERT_EQ(1u, updates().size());
  EXPECT_EQ(0u, notices().back().inserted);
  ASSERT_EQ(0, remove(1));
  EXPECT_TRUE(optest::has_trace_line("optics", "Controller 0 Port 1: Spurious removal notification"));
}

TEST_F(OirTest, AFirmwareUpgradeSilencesHardwareEventsButNotConfiguredOnes) {
  begin(kModules);
  ASSERT_EQ(0, insert(1));
  // With the flag set, the hardware removal and insertion return 0 without a message. The removal
  // from configuration passes and is logged as TRANSCEIVER_DISABLED, not as removed.
  p(1)->fw_upgrade_in_progress = 1;
  ASSERT_EQ(0, remove(1));
  ASSERT_EQ(0, insert(1));
  ASSERT_EQ(0, remove(1, 1));
  EXPECT_EQ(1u, messages("TRANSCEIVER_INSERTED").size()) << "only the one before the upgrade";
  EXPECT_TRUE(messages("TRANSCEIVER_REMOVED").empty());
  EXPECT_EQ(1u, messages("TRANSCEIVER_DISABLED").size());
  EXPECT_EQ((uint32_t)OPTICS_STATE_PRESENT_INIT, p(1)->state) << "a configured disable leaves the state to its caller";
}

TEST_F(OirTest, PowerIsBudgetedOnlyForModulesAboveTheDefaultDraw) {
  // 2 W on a unit of 2 makes 100 percent; a unit of 0 cannot be divided by, so the request becomes
  // 200 percent and an error line is traced. A module at default power has its grant at once and
  // reaches PRESENT_INIT, while the others stay in PRESENT with the grant flag at 0.
  struct Case {
    const char *name;
    float power;
    uint32_t unit;
    uint32_t want_state;
    const char *want_trace;
  } cases[] = {
      {"default power", 0.0f, 2, OPTICS_STATE_PRESENT_INIT, "Optics operating at default power port 1 power 0"},
      {"2 W on unit 2", 2.0f, 2, OPTICS_STATE_PRESENT, "Power budget request for port 1: 100 percent"},
      {"2 W on unit 0", 2.0f, 0, OPTICS_STATE_PRESENT, "Power budget request for port 1: 200 percent"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    begin(kModules, "", " power_budget=1 pol_factor=" + std::to_string(c.unit));
    block_a(1, c.power);
    ASSERT_EQ(0, insert(1));
    EXPECT_EQ(c.want_state, p(1)->state);
    EXPECT_EQ(c.power == 0.0f ? 1u : 0u, p(1)->restart_rec->power_budget_granted);
    EXPECT_TRUE(optest::has_trace_line("optics", c.want_trace));
    if (c.unit == 0) {
      EXPECT_EQ(1u, lines_with("optics_err", "Controller 0 Port 1: power budget unit is 0, asking for 200"));
    }
    ASSERT_EQ(0, remove(1));
    EXPECT_EQ(0u, p(1)->restart_rec->power_budget_granted);
  }
}

TEST_F(OirTest, PowerBudgetSkipsFastModulesDisabledPortsAndBadIndexes) {
  begin(kModules + std::string("port 0 2 max_speed=40000000\n"), "", " power_budget=1 pol_factor=2");
  p(2)->state = OPTICS_STATE_PRESENT;
  // A return of 1 means the port is left out of power budgeting. An empty cage and an index out of
  // range give 0 just like an eligible port, so 0 alone does not prove that a module can be
  // budgeted.
  EXPECT_EQ(1, optics_power_budget_check(0, 0, 2));
  EXPECT_TRUE(optest::has_trace_line("optics", "Port 2 Module speed 100000000 is greater than allowed speed 40000000, SKIP"));
  EXPECT_EQ(0, optics_power_budget_check(0, 0, 1));
  p(1)->restart_rec->transceiver_disable = 1;
  EXPECT_EQ(1, optics_power_budget_check(0, 0, 1));
  ASSERT_EQ(0, hostos_card_set_present(0, 3, 0));
  EXPECT_EQ(0, optics_power_budget_check(0, 0, 3));
  EXPECT_TRUE(optest::has_trace_line("optics", "Controller 0: Port 3 optics module id not present"));
  EXPECT_EQ(0, optics_power_budget_check(8, 0, 1));
  EXPECT_EQ(0, optics_power_budget_check(0, 16, 1));
  EXPECT_EQ(0, optics_power_budget_check(0, 0, 104));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Invalid parameters card indx 0 Ctrl # 0 port # 104."));
  block_a(2, 3.0f);
  // An insertion into PRESENT would be dropped as spurious, so the port is emptied first. At 3 W
  // the module is above the default draw, and it is the speed check that keeps it from asking for
  // power.
  p(2)->state = OPTICS_STATE_NO_MODULE;
  ASSERT_EQ(0, insert(2));
  EXPECT_TRUE(optest::has_trace_line("optics", "Skip power budget request for port 2"));
}

TEST_F(OirTest, BadIndexesAndRj45PortsAreRefusedBeforeAnyWork) {
  begin(kModules);
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_module_oir_process(0, 16, 1, 1, OPTICS_OIR_SIM_REGULAR, 0, 0));
  // Port 4 is the first one past the card's four ports.
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_module_oir_process(0, 0, 4, 1, OPTICS_OIR_REGULAR, 0, 0));
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_oir_disable_filter(0, 0, 200, 0, OPTICS_OIR_REGULAR, 0, 0));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Optics inserted in invalid port 4 card 0 controller 0"));
  // Media type 1 means RJ45 here: the insertion returns 0 like a success, yet the state stays 0
  // and neither reset nor init is called.
  p(1)->media_type = 1;
  EXPECT_EQ(0, insert(1));
  EXPECT_EQ(0u, p(1)->state);
  EXPECT_TRUE(optest::has_trace_line(
      "optics", "Controller 0 Port 1: media type is configured as RJ45, optics init/de-init will be handled when "
                "media type config is removed"));
  EXPECT_EQ(0u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_RESET) + calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_OIR_INIT));
}

TEST_F(OirTest, EmptyPlatformOperationsTakeTheFailurePath) {
  // Both operations are emptied before begin() and are still empty on the card it builds. The cage
  // is full, so the missing init does not end the insertion; the type read is reached as well, and
  // its missing operation raises the type fault.
  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_OIR_INIT, 0, 1));
  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_TYPE, 0, 1));
  begin(kModules);
  EXPECT_EQ(CERR_POSIX_EOPNOTSUPP, insert(1));
  EXPECT_EQ(std::vector<uint32_t>{OPTICS_FM_FAULT_TYPE}, raised(p(1)));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Controller 0 Port 1: platform operation optics_oir_init is empty"));
}

// Events of one port from three threads run one after the other on the main event thread: the port ends in the
// state of the last event each thread sent, with nothing left half done.
TEST_F(OirTest, EventsFromOtherThreadsRunOneAfterTheOtherOnTheMainThread) {
  begin(kModules);
  // Counts the workers that have sent their events. The main thread keeps running the event
  // manager until it reaches 3, so the joins below cannot wait on events that nobody handles.
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&done] {
      for (int i = 0; i < 20; ++i) {
        optics_oir_disable_filter(0, 0, 1, 1, OPTICS_OIR_REGULAR, 0, 0);
        optics_oir_disable_filter(0, 0, 1, 0, OPTICS_OIR_REGULAR, 0, 0);
      }
      done.fetch_add(1);
    });
  while (done.load() < 3) hostos_evm_run_until_idle(evm_);
  for (auto &t : threads) t.join();
  run();
  // However the threads interleave, the last of the 120 events is a removal, so the port ends
  // empty. Spurious events write no inserted or removed message, so the logged ones alternate from
  // an insertion to a removal and their counts match.
  EXPECT_EQ(0u, p(1)->state) << "every thread ended with a removal";
  EXPECT_EQ(0u, p(1)->optics_type);
  EXPECT_EQ(messages("TRANSCEIVER_INSERTED").size(), messages("TRANSCEIVER_REMOVED").size());
}

}  // namespace
}  // namespace oirtest
