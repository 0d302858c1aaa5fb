// Controller initialisation on described cards: the create request it queues (checked on the ports' queues and
// the interface manager's sends), the presence failure, restarts that find their interfaces, failing platform
// calls, the quad notice, the SecY record and the checkpoint tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ctrl_fixture.h"
#include "hostos/cerr/cerr.h"
#include "hostos/chkpt/chkpt_ctl.h"
#include "hostos/platform/platform.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "optics_ctrl_init.h"
#include "optics_ha.h"
#include "optics_lookup.h"

namespace ctrltest {
namespace {

// Ends in a newline so that the controller, port and module lines can be appended. The tests wrap
// it in std::string because two character arrays cannot be joined with +.
constexpr char kCard[] = "card slot=3 board_type=0x10 board_rev=1\n";

class CtrlInitTest : public CtrlTest {
 protected:
  // Builds the record's key for card 0 and tries to read it; the content is thrown away and only a
  // return code of 0 counts as present.
  static bool ha_record(uint32_t type, uint32_t ctrl, uint32_t port = 0) {
    std::vector<uint8_t> buf(8192);
    size_t len = buf.size();
    const uint32_t key = optics_chkpt_ha_key(type, 0, ctrl, port, 0);
    return chkpt_ctl_record_bykey(0, OPTICS_CHKPT_TBL_HA, key, nullptr, buf.data(), &len) == 0;
  }
  // A restart of a four-port card whose interfaces the interface manager holds (all, or all but the last).
  void restart_with(bool all_known) {
    start(std::string(kCard) + "ctrl 0 start=0 ports=4\nport 0 0-3 speed=100000000\nmodule 0 0-3 speed=100000000\n");
    // The name carries the slot, the controller and the port, so port 2 is Optics0_3_0_2. With
    // all_known false the loop stops after port 2, and port 3 is the one interface not found.
    for (uint32_t p = 0; p < (all_known ? 4u : 3u); ++p) im_holds("Optics0_3_0_" + std::to_string(p), 0x100 + p);
    // Has to be set before the initialisation below, which uses it to tell a respawn from a fresh
    // start; the fresh-start test leaves it alone.
    ctx_->restart_flag = 1;
    EXPECT_EQ(0, optics_card_init_controllers(0));
    ASSERT_NE(nullptr, head_create(0, 0));
  }
};

TEST_F(CtrlInitTest, PresenceFailureRaisesTheSyslogWithThePortRangeAndQueuesNothing) {
  // The syslog text opens with the node's name, so the node id must be that of kSlot for the
  // expected 0/3/CPU0 to come out.
  ctx_->nodeid = nodeid_create(0, kSlot, 0);
  start(std::string(kCard) + "ctrl 0 start=4 ports=4\nport 0 4-7 speed=100000000\nmodule 0 4-7 speed=100000000\n");
  hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_CTRL_OP, OPTICS_CTRL_OP_PRESENCE_GET), HOSTOS_CARD_KEY(0, -1), 5,
                       0, 1);
  // Cleared after the card is described, so that the single message expected below can only come
  // from the initialisation.
  syslog_ctl_clear();
  // A failed presence query is not a failed initialisation: the call still returns 0 and the
  // controller ends up present and initialised with its own checkpoint record. What is missing is
  // the create and the presence record.
  EXPECT_EQ(0, optics_card_init_controllers(0));
  run();

  const std::vector<porttest::Syslog> logs = syslogs();
  ASSERT_EQ(1u, logs.size());
  EXPECT_EQ(std::string("0/3/CPU0") + ". Unable to get optics presence from the hardware.  Affected port range: 4 - 7. "
                                "Reason: " + cerr_strerror(5),
            logs[0].text);
  EXPECT_EQ(2, logs[0].severity);
  EXPECT_EQ(0u, sends(OPTICS_IM_ATTR_CREATE));
  for (uint32_t p = 4; p < 8; ++p) EXPECT_EQ(nullptr, port(0, p)->op_list) << p;
  const Optics_Ctrl_ctx &ctrl = card()->controller[0];
  EXPECT_EQ(1u, ctrl.present);
  EXPECT_EQ(1u, ctrl.init_done);
  EXPECT_TRUE(ha_record(HA_TYPE_CTRLR, 0));
  EXPECT_FALSE(ha_record(HA_TYPE_PORT_PRESENCE, 0)) << "no presence to checkpoint";
  EXPECT_NE(OPTICS_DRIVER_STATE_INIT_FAILURE, card()->driver_state);
}

// Port modes decide each port's entries: a deleted port keeps only its main entry in the modes that keep it, an
// odd port in mode 7 gets none, and the mode's breakout preset is in place before the port is initialised (the
// port's default breakout 5 would otherwise have been taken).
TEST_F(CtrlInitTest, PortModesDecideTheEntriesOfTheSerialCreate) {
  start(std::string(kCard) +
        "ctrl 0 start=0 ports=6 early_cfg=0\n"
        "port 0 0-5 speed=400000000 speeds=100000000,400000000\n"
        "port 0 0 mode=9 bo=5\n"
        "port 0 1 mode=4 deleted_modes=4\n"
        "port 0 2 mode=8 deleted_modes=8\n"
        "port 0 3 mode=7\n"
        "port 0 4 mode=7\n"
        "module 0 0-5 speed=400000000\n");
  EXPECT_EQ(0, optics_card_init_controllers(0));
  run();
  // Port 0 takes the 3x100 preset of mode 9 over its described bo=5 and so has a main and a
  // breakout entry. Port 1 is deleted in mode 4 and gets nothing; port 2 is deleted in mode 8 and
  // keeps its main entry. In mode 7 the odd port 3 is skipped and the even port 4 stays. Port 5
  // has no mode and gets a plain main entry.
  const std::vector<Entry> want = {
      {0, 0, 0, 0}, {0, 0, OPTICS_BO_3X100, 3}, {0, 2, 0, 0}, {0, 4, 0, 0}, {0, 5, 0, 0}};
  EXPECT_EQ(want, queued(0, 0));
  EXPECT_EQ(OPTICS_BO_3X100, port(0, 0)->bo_type);
  hostos_card_port_info info{};
  // Read back from the platform's side, because the port context alone would not show which
  // breakout was handed over.
  ASSERT_EQ(0, hostos_card_port_info_get(0, 0, &info));
  EXPECT_EQ(OPTICS_BO_3X100, info.bo_type) << "the port mode was applied with the preset breakout";
  for (uint32_t p : {1u, 3u}) EXPECT_EQ(nullptr, port(0, p)->op_list) << "port " << p << " has no entry";
  // All five entries travel in one request, hence one send and not one for each port.
  EXPECT_EQ(1u, sends(OPTICS_IM_ATTR_CREATE));
  EXPECT_TRUE(ha_record(HA_TYPE_PORT_PRESENCE, 0));
  EXPECT_TRUE(ha_record(HA_TYPE_CTRLR, 0));
}

// The presets of the other modes, read from the ports before anything is sent.
TEST_F(CtrlInitTest, EachPortModePresetsItsBreakout) {
  // The row index is the port number: row 5 gives port 5 mode 9 and expects OPTICS_BO_3X100. Mode
  // 2, in the last row, is the counter-case that has no preset and leaves OPTICS_BO_NONE.
  struct Row {
    uint32_t mode, bo_type;
  } rows[] = {{3, OPTICS_BO_GAUI_2X100}, {4, OPTICS_BO_2X100}, {5, OPTICS_BO_4X10}, {6, OPTICS_BO_4X25},
              {8, OPTICS_BO_1X100},      {9, OPTICS_BO_3X100}, {10, OPTICS_BO_4X100}, {2, OPTICS_BO_NONE}};
  std::string text = std::string(kCard) + "ctrl 0 start=0 ports=8\nport 0 0-7 speed=100000000\n";
  for (uint32_t i = 0; i < 8; ++i) text += "port 0 " + std::to_string(i) + " mode=" + std::to_string(rows[i].mode) + "\n";
  start(text);  // no modules: port initialisation leaves the breakout as the preset made it
  EXPECT_EQ(0, optics_card_init_controllers(0));
  run();
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(rows[i].bo_type, port(0, i)->bo_type) << "mode " << rows[i].mode;
}

// All four names are held, so the request is marked as a resync and gets 40 s where the next test
// gets 1200 s.
TEST_F(CtrlInitTest, ARestartThatFindsEveryInterfaceResyncsOnTheShortTimer) {
  restart_with(true);
  EXPECT_EQ(1u, head_create(0, 0)->is_resync);
  EXPECT_TRUE(optest::has_trace_line(
      "optics", "optics-driver respawned and all interfaces present in DB, hence reducing timer to 40 sec"));
  EXPECT_EQ(40u, timer_s());
  EXPECT_EQ(0u, first_ctrl_init_pending) << "the short timer was taken once";
}

// The resync mark belongs to the whole request, so three interfaces found out of four are not
// enough: the one missing name turns it into an ordinary create with the 1200 s timer.
TEST_F(CtrlInitTest, ARestartThatMissesOneInterfaceCreatesOnTheLongTimer) {
  restart_with(false);
  EXPECT_EQ(0u, head_create(0, 0)->is_resync);
  EXPECT_TRUE(optest::has_trace_line("optics", "optics-driver respawned and NOT all interfaces present in DB"));
  EXPECT_EQ(1200u, timer_s());
}

// The card has no modules, yet port 0 still has a create at its head: a main entry does not depend
// on a module being plugged in.
TEST_F(CtrlInitTest, AFreshStartSaysSoAndRunsTheLongTimer) {
  start(std::string(kCard) + "ctrl 0 start=0 ports=2\nport 0 0-1 speed=100000000\n");
  EXPECT_EQ(0, optics_card_init_controllers(0));
  EXPECT_TRUE(optest::has_trace_line("optics", "optics-driver fresh start"));
  EXPECT_EQ(0u, head_create(0, 0)->is_resync);
  EXPECT_EQ(1200u, timer_s());
}

// A failing ctrl_init ends that controller's initialisation with its code; the other controllers go on, the card
// ends in INIT FAILURE.
TEST_F(CtrlInitTest, AFailingCtrlInitLeavesTheControllerUninitialisedAndTheCardFailed) {
  start(std::string(kCard) +
        "ctrl 0 start=0 ports=2\nctrl 1 start=0 ports=2\nport 0 0-1 speed=100000000\nport 1 0-1 speed=100000000\n");
  // The key names controller 1 and no port, so controller 0 initialises normally and serves as the
  // comparison. The same failure is set up again for the second initialisation further down.
  hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_CTRL_OP, OPTICS_CTRL_OP_CTRL_INIT), HOSTOS_CARD_KEY(1, -1), 5, 0, 1);
  // The card returns the failing controller's code even though controller 0 succeeded.
  EXPECT_EQ(5, optics_card_init_controllers(0));
  const Optics_Ctrl_ctx &c0 = card()->controller[0], &c1 = card()->controller[1];
  EXPECT_EQ(1u, c0.init_done);
  EXPECT_EQ(0u, c1.init_done);
  EXPECT_EQ(0u, c1.present);
  EXPECT_EQ(nullptr, port(1, 0)->op_list);
  EXPECT_EQ(0u, calls(HOSTOS_CARD_CTRL_OP, OPTICS_CTRL_OP_PRESENCE_GET, 1)) << "nothing after the failed init";
  EXPECT_EQ(OPTICS_DRIVER_STATE_INIT_FAILURE, card()->driver_state);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Controller 1: Init failed. rc2 0x5"));
  EXPECT_FALSE(ha_record(HA_TYPE_CTRLR, 1));

  // Through the card's entry point: the failure is traced and the SecY driver still learns the card.
  hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_CTRL_OP, OPTICS_CTRL_OP_CTRL_INIT), HOSTOS_CARD_KEY(1, -1), 5, 0, 1);
  // Takes away the creates that controller 0 queued in the first pass, so the second
  // initialisation starts with empty queues.
  drain();
  optics_card_controllers_init(0);
  EXPECT_EQ(1u, hostos_card_log_count(HOSTOS_CARD_ENTRY, HOSTOS_CARD_E_SECY_INIT, -1, -1));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Optics Controllers init failed"));
}

// Every step that the controller's platform operations take, in order, with the values handed over.
TEST_F(CtrlInitTest, PlatformCallsCarryTheKeyPhyModeAndPlatformData) {
  start("card slot=3 board_type=0x10 board_rev=1 pd_shmem_size=2048\n"
        "ctrl 0 start=0 ports=2\nport 0 0-1 speed=100000000\nmodule 0 0 speed=100000000\n");
  // A value that can be recognised again in the argument of the logged ctrl_init call below; it
  // must be in the restart record before the initialisation reads it.
  restart_->card[0].card_restart.default_phy_mode = 7;
  EXPECT_EQ(0, optics_card_init_controllers(0));
  const uint8_t order[] = {OPTICS_CTRL_OP_CTRL_INIT, OPTICS_CTRL_OP_PRESENCE_GET, OPTICS_CTRL_OP_OIR_DETECT_ENABLE,
                           OPTICS_CTRL_OP_EVENT_NOTIF_REGISTER};
  std::vector<hostos_card_call> ctrl_calls;
  // Keeps only the four operations listed above, so other logged calls in between do not disturb
  // the comparison. A count of exactly four together with the matching order shows that each ran
  // once. A new controller operation goes unnoticed here until it is added to the list.
  for (size_t i = 0; i < hostos_card_log_size(); ++i) {
    hostos_card_call c{};
    if (hostos_card_log_get(i, &c) == 0 && c.kind == HOSTOS_CARD_CTRL_OP &&
        std::find(std::begin(order), std::end(order), c.op) != std::end(order))
      ctrl_calls.push_back(c);
  }
  ASSERT_EQ(4u, ctrl_calls.size());
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(order[i], ctrl_calls[i].op) << i;
  EXPECT_EQ(7u, ctrl_calls[0].arg) << "default PHY mode of the card's restart record";
  EXPECT_EQ(2048u, ctrl_calls[0].out) << "platform data size";
  // Only port 0 has a module in the description, which is why the two ports end in different
  // states.
  EXPECT_TRUE(OPTICS_STATE_IS_PRESENT(port(0, 0)->state));
  EXPECT_EQ(OPTICS_STATE_NO_MODULE, port(0, 1)->state);
  EXPECT_EQ(1u, port(0, 0)->restart_rec->power_budget_granted) << "granted without a power budget";
  const std::vector<std::string> boot = boot_lines();
  EXPECT_NE(boot.end(), std::find(boot.begin(), boot.end(), "Slot 3 Ctrl 0 Initialized"));
  EXPECT_NE(boot.end(), std::find(boot.begin(), boot.end(), "Slot 3 Optics controller create success"));
}

TEST_F(CtrlInitTest, ADisabledTransceiverAndAPowerBudgetAreRespected) {
  start(std::string(kCard) + "ctrl 0 start=0 ports=2 power_budget=1\nport 0 0-1 speed=100000000\n"
                             "module 0 0-1 speed=100000000\n");
  // Set after the card is described and before it is initialised. Port 1 has a module, so without
  // this flag it would come up present like port 0.
  port(0, 1)->restart_rec->transceiver_disable = 1;
  EXPECT_EQ(0, optics_card_init_controllers(0));
  EXPECT_TRUE(OPTICS_STATE_IS_PRESENT(port(0, 0)->state));
  EXPECT_EQ(OPTICS_STATE_XCVR_DISABLED, port(0, 1)->state);
  // The counterpart of the previous test, where the same field becomes 1 on a card described
  // without power_budget.
  EXPECT_EQ(0u, port(0, 0)->restart_rec->power_budget_granted) << "a power budget grants power itself";
}

TEST_F(CtrlInitTest, APortWithoutASpeedOperationRunsAtSpeedZero) {
  // Only port 1 of controller 0 loses its speed operation; port 0 keeps it and shows that the
  // trace line is not written for every port.
  ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_SPEED, 0, 1));
  start(std::string(kCard) + "ctrl 0 start=0 ports=2\nport 0 0-1 speed=100000000\nmodule 0 0-1 speed=100000000\n");
  EXPECT_EQ(0, optics_card_init_controllers(0));
  EXPECT_TRUE(optest::has_trace_line("optics", "Controller 0 Port 1: No optics speed Fn, speed 0"));
  EXPECT_EQ(0u, lines_starting("optics", "Controller 0 Port 0: No optics speed Fn"));
  // The missing speed does not take the port out of the create: the request at its head still
  // holds the main entries of both ports.
  EXPECT_EQ(2u, queued(0, 1).size());
}

// Controllers other than the first tell the clients about ports whose quad runs at 10G.
TEST_F(CtrlInitTest, TenGigQuadsOfLaterControllersAreAnnounced) {
  start(std::string(kCard) +
        "ctrl 0 start=0 ports=2\nctrl 1 start=0 ports=3\nport 0 0-1 speed=100000000 quad=1\n"
        "port 1 0-2 speed=100000000\nport 1 0-1 quad=1\nport 1 2 quad=2\nmodule 1 1 speed=100000000\n");
  // Quad 1 runs at 10G on both controllers. Port 0 and port 1 of controller 0 use it too, but must
  // stay silent because the first controller is not announced. On controller 1 the ports 0 and 1
  // qualify, while port 2 sits on quad 2 and does not.
  card()->controller[0].quad_speed[1] = OPTICS_QUAD_SPEED_10G;
  card()->controller[1].quad_speed[1] = OPTICS_QUAD_SPEED_10G;
  // The client has to be listening before the initialisation, which is when the notices go out.
  listener();
  EXPECT_EQ(0, optics_card_init_controllers(0));
  const std::vector<optest::ClientEvent> got = heard(2);
  ASSERT_EQ(2u, got.size());
  // {slot, port, controller, speed changed, inserted}
  const uint32_t want[2][5] = {{3, 0, 1, 1, 0}, {3, 1, 1, 1, 1}};
  for (size_t i = 0; i < 2; ++i) {
    // An event carries the speed change in second and the insertion in first, so they are swapped
    // here to fit the rows. Only port 1 has a module and so reads as inserted.
    const uint32_t have[5] = {got[i].slot, got[i].port, got[i].ctrl, got[i].second, got[i].first};
    for (size_t a = 0; a < 5; ++a) EXPECT_EQ(want[i][a], have[a]) << i << "," << a;
  }
}

TEST_F(CtrlInitTest, ThePostFailoverConnectRunsOnceAndTheSecyRecordDescribesTheCard) {
  start(std::string(kCard) +
        "ctrl 0 start=0 ports=4\nctrl 1 start=8 ports=2\nport 0 0-3 speed=100000000\nport 1 8-9 speed=100000000\n");
  const uint64_t before = hostos_im_ctl_calls(HOSTOS_IM_CALL_REGISTER);
  // Measures how many register calls one connect costs, so the test need not know that number.
  optics_driver_lib_init_post_fo(evm_, 0);
  run();
  const uint64_t one_connect = hostos_im_ctl_calls(HOSTOS_IM_CALL_REGISTER) - before;
  ASSERT_GT(one_connect, 0u);
  // With this set, the card's initialisation does the connect itself and clears the flag. The
  // total since the start is then twice the measured cost: once for the direct call above and once
  // for this one.
  ctx_->post_fo_pending = 1;
  optics_card_controllers_init(0);
  run();
  EXPECT_EQ(0u, ctx_->post_fo_pending);
  EXPECT_EQ(2 * one_connect, hostos_im_ctl_calls(HOSTOS_IM_CALL_REGISTER) - before) << "one connect, not two";

  optics_secy_init_rec rec{};
  ASSERT_EQ(0, hostos_card_last_secy_rec(&rec));
  EXPECT_EQ(1u, rec.instance_valid);
  EXPECT_EQ(0u, rec.instance);
  EXPECT_EQ(2u, rec.num_controllers);
  EXPECT_EQ(4u, rec.num_ports[0]);
  // Controller 1 covers ports 8 and 9, so the record holds the number of its ports, 2, and not its
  // highest port number.
  EXPECT_EQ(2u, rec.num_ports[1]);
  EXPECT_EQ(0u, rec.num_ports[2]);
  EXPECT_EQ(0u, rec.zero);
  EXPECT_EQ(0u, ctx_->ctrl_init_pending);
}

// Three ways to be refused: a controller record that is not part of a card, a null pointer, and a
// card index one past the last. The empty platform log shows that the refusal comes before any
// platform call.
TEST_F(CtrlInitTest, ARecordThatIsNotABuiltControllerIsRefused) {
  start(std::string(kCard) + "ctrl 0 start=0 ports=2\nport 0 0-1 speed=100000000\n");
  Optics_Ctrl_ctx stray{};
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_controllers_init(&stray));
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_controllers_init(nullptr));
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_card_init_controllers(OPTICS_MAX_CARDS));
  EXPECT_EQ(0u, hostos_card_log_size());
}

}  // namespace
}  // namespace ctrltest
