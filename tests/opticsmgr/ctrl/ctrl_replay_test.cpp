// Controller replay (the create it queues, its resync marking and default breakouts) and shutdown (controllers
// taken offline, queued operations dropped or kept, driver states, the duplicate notification).
#include <gtest/gtest.h>

#include <algorithm>

#include "ctrl_fixture.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/optics_srv/optics_srv_ctl.h"
#include "optics_ctrl_init.h"
#include "optics_ctrl_replay.h"
#include "optics_ha.h"
#include "optics_lookup.h"
#include "optics_servers.h"

namespace ctrltest {
namespace {

// Controller 1 starts at port 8, which leaves a gap after controller 0's ports 0 and 1. Ports are
// indexed by these numbers, so its first port is optics[8] and not optics[0].
constexpr char kTwoCtrlCard[] =
    "card slot=3 board_type=0x10 board_rev=1\n"
    "ctrl 0 start=0 ports=2\nctrl 1 start=8 ports=4\n"
    "port 0 0-1 speed=100000000\nport 1 8-11 speed=100000000\n"
    "module 0 0-1 speed=100000000\nmodule 1 8-11 speed=100000000\n";

class CtrlReplayTest : public CtrlTest {
 protected:
  // The card's controllers initialised, their creates answered and nothing left queued.
  void init_card(const std::string &text) {
    start(text);
    ASSERT_EQ(0, optics_card_init_controllers(0));
    // The order matters: the event loop runs first so that the creates are sent and answered, then
    // the leftovers are dropped, and the send record is cleared last. Later counts of sends then
    // cover only what the test itself causes.
    run();
    drain();
    hostos_im_sends_clear();
  }
  static void forget_all_interfaces() {
    // Tries each handle from 1 up to 0xFFFFF and stops as soon as the simulator holds none. An
    // interface with a handle outside that range would be caught by the assertion after the loop.
    for (uint32_t ifh = 1; ifh < 0x100000 && hostos_im_count() > 0; ++ifh) {
      hostos_im_intf i{};
      if (hostos_im_get(ifh, &i) == 0) hostos_im_remove(ifh);
    }
    ASSERT_EQ(0u, hostos_im_count());
  }
  size_t queued_ops(uint32_t ctrl, uint32_t port) {
    size_t n = 0;
    // Counts running and waiting operations alike, since a started one stays at the head of the
    // list.
    for (const port_op_req *e = ctx_->card[0].controller[ctrl].optics[port].op_list; e != nullptr; e = e->next) ++n;
    return n;
  }
};

TEST_F(CtrlReplayTest, WithoutInitialisedControllersNothingIsReplayed) {
  // The card is described but not initialised, so the replay finds nothing to do; that is a
  // success with two trace lines, not an error.
  start(kTwoCtrlCard);
  EXPECT_EQ(0, optics_controllers_replay());
  EXPECT_TRUE(optest::has_trace_line("optics", "No cards found."));
  EXPECT_TRUE(optest::has_trace_line("optics", "card 0 Nothing to replay as no ctrls init are done"));
  EXPECT_EQ(0u, sends(OPTICS_IM_ATTR_CREATE));
  for (uint32_t p : {0u, 1u}) EXPECT_EQ(0u, queued_ops(0, p));
  EXPECT_EQ(0u, replay_in_progress);
}

// After the interface manager restarted with every interface still known, the replay is a resync on the short
// timer, in the card's controller order.
TEST_F(CtrlReplayTest, AReplayOfKnownInterfacesIsAResyncInControllerOrder) {
  init_card(kTwoCtrlCard);
  for (uint32_t p : {0u, 1u}) im_holds("Optics0_3_0_" + std::to_string(p), 0x100 + p);
  for (uint32_t p : {8u, 9u, 10u, 11u}) im_holds("Optics0_3_1_" + std::to_string(p), 0x100 + p);
  // Changed after the initialisation, so only the replay works through the controllers in this
  // order.
  card()->ctrl_order[0] = 1;  // controller 1 first
  card()->ctrl_order[1] = 0;
  EXPECT_EQ(0, optics_controllers_replay());
  // The head of controller 0's port 0 shows the entries of both controllers, because the replay
  // puts the whole card into one request: the four ports of controller 1 first, then the two of
  // controller 0. That is also why one send is expected below.
  const std::vector<Entry> want = {{1, 8, 0, 0}, {1, 9, 0, 0}, {1, 10, 0, 0}, {1, 11, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 0}};
  EXPECT_EQ(want, queued(0, 0));
  EXPECT_EQ(1u, head_create(0, 0)->is_resync);
  // Raised for a resync only; the replay of unknown interfaces in the next test leaves it at 0.
  EXPECT_EQ(1u, replay_in_progress);
  EXPECT_EQ(40u, timer_s());
  EXPECT_TRUE(
      optest::has_trace_line("optics", "IM resync case, interfaces present in dbhence reducing timer to 40 sec"));
  EXPECT_TRUE(optest::has_trace_line(
      "optics", "Optics controller create successful during resync i: 0, j: 12, card_idx: 0 num_controllers: 2"));
  EXPECT_EQ(1u, sends(OPTICS_IM_ATTR_CREATE));
}

TEST_F(CtrlReplayTest, AReplayOfUnknownInterfacesIsACreateOnTheLongTimer) {
  init_card(kTwoCtrlCard);
  forget_all_interfaces();  // the interface manager came back empty
  EXPECT_EQ(0, optics_controllers_replay());
  // Looks at controller 1's first port, to show that the later controller is part of the replayed
  // create as well.
  ASSERT_NE(nullptr, head_create(1, 8));
  EXPECT_EQ(0u, head_create(1, 8)->is_resync);
  EXPECT_EQ(0u, replay_in_progress);
  EXPECT_EQ(1200u, timer_s());
}

// Ports whose modules are of these types, initialised and then left without a breakout, replayed.
constexpr uint32_t kTypes[] = {200, 212, 201, 203};

class DefaultBreakoutTest : public CtrlReplayTest {
 protected:
  // Runs one replay over four ports whose module types come from kTypes by port number. The
  // argument goes into the card line and decides whether the platform refuses the default 2x100
  // breakout.
  void replay(uint32_t no_default_2x100) {
    std::string text = "card slot=3 board_type=0x10 board_rev=1 no_default_2x100=" +
                       std::to_string(no_default_2x100) +
                       "\nctrl 0 start=0 ports=4\nport 0 0-3 speed=400000000 speeds=100000000,400000000\n";
    for (uint32_t i = 0; i < 4; ++i)
      text += "module 0 " + std::to_string(i) + " type=" + std::to_string(kTypes[i]) + " speed=400000000\n";
    init_card(text);
    // Must come after init_card, since a breakout already set by the initialisation would hide
    // whether the replay picks the default.
    for (uint32_t i = 0; i < 4; ++i) port(0, i)->bo_type = OPTICS_BO_NONE;  // breakouts removed since
    ASSERT_EQ(0, optics_controllers_replay());
  }
  // The breakout entry of the port in the replayed create, if any.
  bool breakout_entry(uint32_t p, uint32_t bo_type) {
    const std::vector<Entry> got = queued(0, 0);
    // Every default these tests look for splits the port in two, so the entry sought has 2 lanes;
    // a breakout with another lane count would not be found.
    return std::find(got.begin(), got.end(), Entry{0, p, bo_type, 2}) != got.end();
  }
};

TEST_F(DefaultBreakoutTest, ModulesWithoutABreakoutTakeTheirDefaultOneOnReplay) {
  replay(0);
  // Indexed like kTypes: only type 212, on port 1, defaults to 2x200, and the other three take
  // 2x100. This is where the three and one trace lines counted below come from.
  const uint32_t want[] = {OPTICS_BO_2X100, OPTICS_BO_2X200, OPTICS_BO_2X100, OPTICS_BO_2X100};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(want[i], port(0, i)->bo_type) << kTypes[i];
    EXPECT_TRUE(breakout_entry(i, want[i])) << kTypes[i];
  }
  EXPECT_EQ(3u, lines_starting("optics", "Update breakout type 2x100"));
  EXPECT_EQ(1u, lines_starting("optics", "Update breakout type 2x200"));
}

TEST_F(DefaultBreakoutTest, ThePlatformCanRefuseTheDefault2x100) {
  replay(1);
  // The refusal covers only 2x100, so port 1 with type 212 still gets its 2x200 while the other
  // ports stay without a breakout.
  const uint32_t want[] = {OPTICS_BO_NONE, OPTICS_BO_2X200, OPTICS_BO_NONE, OPTICS_BO_NONE};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(want[i], port(0, i)->bo_type) << kTypes[i];
  EXPECT_TRUE(breakout_entry(1, OPTICS_BO_2X200));
  EXPECT_EQ(5u, queued(0, 0).size()) << "four main entries and one breakout";
}

TEST_F(CtrlReplayTest, ASecondShutdownNotificationIsOnlyCounted) {
  init_card(kTwoCtrlCard);
  optics_driver_uninit(0);
  const size_t uninits = calls(HOSTOS_CARD_CTRL_OP, OPTICS_CTRL_OP_CTRL_UNINIT);
  // One uninit for each of the two controllers. The second notification raises the shutdown count
  // to 2 but must leave this number as it is.
  EXPECT_EQ(2u, uninits);
  EXPECT_EQ(1u, optics_driver_shutdown_count());
  optics_driver_uninit(0);
  EXPECT_EQ(2u, optics_driver_shutdown_count());
  EXPECT_TRUE(optest::has_trace_line("optics", "Ignore duplicated shutdown notification, cnt 2"));
  EXPECT_EQ(uninits, calls(HOSTOS_CARD_CTRL_OP, OPTICS_CTRL_OP_CTRL_UNINIT));
}

TEST_F(CtrlReplayTest, KeepingTheCardsLeavesThemPresentWithTheirQueues) {
  start(kTwoCtrlCard);
  ASSERT_EQ(0, optics_card_init_controllers(0));  // the creates stay queued
  // The argument 1 keeps the cards: the controllers go offline and lose init_done, but the card
  // stays present and the queues and timers remain. Passing 0 drops them, as the next test shows.
  optics_driver_uninit(1);
  EXPECT_EQ(1u, card()->present);
  EXPECT_EQ(0u, ctx_->initialized);
  for (uint32_t c : {0u, 1u}) EXPECT_EQ(0u, card()->controller[c].init_done) << c;
  EXPECT_EQ(1u, queued_ops(0, 0));
  EXPECT_EQ(1u, queued_ops(1, 8));
  EXPECT_FALSE(leaves().empty());
  EXPECT_EQ(OPTICS_DRIVER_STATE_UNINIT_SUCCESS, card()->driver_state);
  size_t offline = 0;
  for (const std::string &l : boot_lines()) offline += l.rfind("Slot 3 Ctrl 1 is taking offline", 0) == 0 ? 1 : 0;
  EXPECT_EQ(1u, offline);
}

// keep 0: the controller that went offline (ports 8 to 11) loses its queued and started operations with their
// timers; the one whose ctrl_uninit failed keeps them, and the card ends in UNINIT FAILURE.
TEST_F(CtrlReplayTest, AShutdownDropsOnlyTheQueuesOfControllersThatWentOffline) {
  start(kTwoCtrlCard);
  ASSERT_EQ(0, optics_card_init_controllers(0));
  // Taken before the shutdown as the base for the comparison below. Initialisation gives each
  // controller its own create, so there are at least two timers.
  const size_t timers = leaves().size();
  ASSERT_GE(timers, 2u) << "both creates started";
  hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_CTRL_OP, OPTICS_CTRL_OP_CTRL_UNINIT), HOSTOS_CARD_KEY(0, -1), 5, 0,
                       1);
  optics_driver_uninit(0);
  for (uint32_t p = 8; p < 12; ++p) EXPECT_EQ(0u, queued_ops(1, p)) << p;
  // Controller 0 did not go offline, so the create is still queued on both of its ports.
  EXPECT_EQ(1u, queued_ops(0, 0));
  EXPECT_EQ(1u, queued_ops(0, 1));
  // The four ports of controller 1 share one create and one timer, so exactly one timer may
  // disappear although four queues are emptied.
  EXPECT_EQ(timers - 1, leaves().size()) << "controller 1's timer went, once";
  EXPECT_EQ(0u, card()->controller[1].op_pending[0]);
  EXPECT_NE(0u, card()->controller[0].op_pending[0]);
  EXPECT_GE(lines_starting("optics", "[CONTROLLER UNINIT] Controller 1 Port "), 1u);
  EXPECT_EQ(0u, lines_starting("optics", "[CONTROLLER UNINIT] Controller 0 Port "));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Controller 0: Optics Uninit failed. rc 0x5"));
  EXPECT_EQ(OPTICS_DRIVER_STATE_UNINIT_FAILURE, card()->driver_state);
  // The card is marked absent even though one controller failed to shut down; the failure shows in
  // the driver state.
  EXPECT_EQ(0u, card()->present);
}


// A shutdown that keeps the cards waits for the queued work of every controller, and only for that; or until its
// time-out, which is reported.
class ShutdownWaitTest : public CtrlReplayTest {
 protected:
  static constexpr uint32_t kCardDownReq = 0x78;
  // Makes the first client in the node's list look as if it were waiting for a card-down answer,
  // without sending a request. The end of the shutdown answers it with this request id, by which
  // card_down_answers() finds the reply.
  void mark_card_down() {
    ASSERT_NE(nullptr, proxy_client());
    optics_srv_client *c = optics_srv_node_clients();
    c->card_down_pending = 1;
    c->card_down_req_id = kCardDownReq;
  }
  // The started operations of one controller finish, as the dispatcher reports them.
  void finish_ctrl(uint32_t ctrl) {
    // Each timer carries its operation as context. The operation belongs to the controller if its
    // owner is at the head of one of that controller's ports; timers of the other controller are
    // skipped.
    for (const hostos_evm_leaf_info_t &l : leaves()) {
      const auto *c = static_cast<const port_op_ctx *>(l.context);
      bool mine = false;
      for (const optics_ctx &q : card()->controller[ctrl].optics) mine = mine || q.op_list == c->owner;
      if (!mine) continue;
      // Copied out of the context first, so the arguments stay valid whatever completing the
      // operation does with that context.
      std::vector<uint8_t> slot(c->slot, c->slot + c->count), port(c->port, c->port + c->count),
          inst(c->ctrl, c->ctrl + c->count);
      optics_op_processing_done(slot.data(), port.data(), inst.data(), (int32_t)c->count, 1, c->owner->create);
    }
  }
  // The status of the card-down answers so far.
  std::vector<uint32_t> card_down_answers() {
    // Asks for the number of messages with no buffer, then fills one of that size. The index is
    // used again below to fetch the message's bytes, so the list must not be filtered or reordered
    // first.
    std::vector<hostos_optics_srv_msg> m(hostos_optics_srv_ctl_msgs(nullptr, 0));
    m.resize(hostos_optics_srv_ctl_msgs(m.data(), m.size()));
    std::vector<uint32_t> out;
    for (size_t i = 0; i < m.size(); ++i) {
      if (m[i].is_reply == 0 || m[i].kind != HOSTOS_OPTICS_SRV_REQ_card_cmd_msg || m[i].req_id != kCardDownReq)
        continue;
      std::vector<uint8_t> b(hostos_optics_srv_ctl_msg_bytes(i, nullptr, 0));
      hostos_optics_srv_ctl_msg_bytes(i, b.data(), b.size());
      vexl_card_cmd_msg_resp r{};
      EXPECT_EQ(0, vexl_card_cmd_msg_resp_decode_ext(&r, b.data(), b.size(), alloc_fn, nullptr, 0));
      // The status is copied before the decoded reply is released. Decoding and releasing must use
      // the matching pair alloc_fn and free_fn.
      out.push_back(r.rc);
      vexl_card_cmd_msg_resp_free_ext(&r, free_fn, nullptr, 0);
    }
    return out;
  }
  // calloc may return null for a size of 0, which could be taken for running out of memory, so at
  // least one byte is requested.
  static void *alloc_fn(uint64_t size, void *) { return calloc(1, size == 0 ? 1 : size); }
  static void free_fn(void *p, void *) { free(p); }
};

TEST_F(ShutdownWaitTest, ItEndsWhenTheLastControllerIsDoneNotTheFirst) {
  start(kTwoCtrlCard);
  ASSERT_EQ(0, optics_card_init_controllers(0));  // a create started on each controller
  mark_card_down();
  optics_driver_uninit(1);
  ASSERT_NE(0u, card()->controller[0].op_pending[0]);
  ASSERT_NE(0u, card()->controller[1].op_pending[0]);
  // Controller 0 finishes first on purpose: an implementation that ended the wait at the first
  // idle controller would answer here and close the checkpoint tables too early.
  finish_ctrl(0);
  EXPECT_EQ(0u, card()->controller[0].op_pending[0]);
  EXPECT_TRUE(card_down_answers().empty()) << "controller 1 still has work";
  EXPECT_NE(0u, chkpt_ha_tbl) << "the checkpoint tables stay while work is left";
  finish_ctrl(1);
  EXPECT_EQ(std::vector<uint32_t>{0u}, card_down_answers());
  EXPECT_EQ(0u, chkpt_ha_tbl);
  // The time-out went with the end: nothing answers again later.
  hostos_clock_advance_ms(2000ull * OPTICS_SHUTDOWN_TIMEOUT_SEC);
  run();
  // Twice the 1200 s time-out has passed by now, so a timer left armed would have added a second
  // answer.
  EXPECT_EQ(1u, card_down_answers().size());
}

TEST_F(ShutdownWaitTest, WorkThatOutlastsTheTimeOutEndsItReportedAsTimedOut) {
  start(kTwoCtrlCard);
  ASSERT_EQ(0, optics_card_init_controllers(0));
  // Behind controller 0's running create, one more that will run a full operation time.
  ASSERT_EQ(0u, add_create_req_to_list(create_req({0}), 0));
  // Controller 1 is idle before the shutdown begins, so only controller 0 can hold it up and only
  // controller 0 may be named in the time-out message.
  finish_ctrl(1);
  mark_card_down();
  optics_driver_uninit(1);
  // Stops at 1199 s, one second short of the time-out, where no answer may exist yet. The further
  // 1000 ms then reach exactly 1200 s.
  hostos_clock_advance_ms(1000ull * (OPTICS_SHUTDOWN_TIMEOUT_SEC - 1));
  run();
  EXPECT_TRUE(card_down_answers().empty());
  ASSERT_NE(0u, card()->controller[0].op_pending[0]) << "the second create runs";
  hostos_clock_advance_ms(1000);
  run();
  EXPECT_EQ(std::vector<uint32_t>{(uint32_t)ETIMEDOUT}, card_down_answers());
  EXPECT_EQ(1u, lines_starting("optics_err", "Shutdown timed out after 1200 s: card 0 controller 0 still has queued "
                                             "operations"));
  EXPECT_EQ(0u, lines_starting("optics_err", "Shutdown timed out after 1200 s: card 0 controller 1"));
  // The checkpoint tables go at the time-out as well, although controller 0 still has work queued.
  EXPECT_EQ(0u, chkpt_ha_tbl);
}

}  // namespace
}  // namespace ctrltest
