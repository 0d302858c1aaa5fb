// Media type change on the virtual clock: phase 1 after the update, phases 2 and 3 from a client, the 40-second
// bound on the clients, and requests that find no change at the port's head.
#include <gtest/gtest.h>

#include "done_fixture.h"
#include "hostos/sim/card/card_ctl.h"
#include "optics_faults.h"
#include "optics_queue.h"

namespace donetest {
namespace {

// Port 1 has a module of type 17, one interface with handle 0x61 and a listening client. A test
// calls begin() to put the change at the head, then plays the client by calling the handler with a
// last argument of 0 for phase 2 and 1 for phase 3.
class MediaTypeTest : public DoneTest {
 protected:
  void SetUp() override {
    DoneTest::SetUp();
    if (no_presence_) {
      // Done before start(), so that the card lacks the operation from the moment it is started.
      ASSERT_EQ(0, hostos_card_null_op(HOSTOS_CARD_CTRL_OP, OPTICS_CTRL_OP_PRESENCE_GET, -1, -1));
    }
    start(queuetest::card_text(4, "", "", "module 0 1 type=17\n"));
    p(1)->ifhandles[0] = 0x61;
    p(1)->ifh_count = 1;
    p(1)->media_type = 1;
    listener();
  }
  // The media type change of port 1 runs at its head, its batch held by the port; with `complete` its update
  // completes, which runs phase 1.
  void begin(bool complete = true) {
    known(0x1001);
    ASSERT_EQ(0u, add_update_req_to_list(update_req({1}, OP_TYPE_MEDIA_TYPE_CHG)));
    // The update request is given no batch of its own. The port holds it, so resumed() tells when
    // the change lets go of the port's batch, not when the update completes.
    p(1)->media_type_sysdb_batch = &batch_.item;
    ASSERT_TRUE(optics_media_type_is_change(p(1)->op_list));
    if (complete) run();
  }
  size_t resumed() const { return resumes_of(&batch_.item); }
  // Returns the flag of each notification in order: {0} after phase 1, {0, 1} once phase 2 has
  // notified too. The slot, port and second value are checked on the way.
  std::vector<uint32_t> notified_flags() {
    std::vector<uint32_t> out;
    for (const optest::ClientEvent &e : heard(4)) {
      EXPECT_EQ(kSlot, e.slot);
      EXPECT_EQ(1u, e.port);
      EXPECT_EQ(0u, e.second);
      out.push_back(e.first);
    }
    return out;
  }
  // Call after begin(): the count of two relies on the change still being at the head.
  void create_behind() {
    ASSERT_EQ(0u, add_create_req_to_list(create_req({1}), 0));
    ASSERT_EQ(2u, queue_len(1));
  }
  // The create behind the change now runs at the head.
  void expect_create_started() {
    ASSERT_EQ(1u, queue_len(1));
    EXPECT_NE(nullptr, p(1)->op_list->create_req);
    // The timer shows that the create was started, not merely moved up to the head.
    EXPECT_NE(nullptr, p(1)->op_list->op_timer);
  }
  queuetest::Batch batch_;
  bool no_presence_ = false;
};

class MediaTypeNoPresenceTest : public MediaTypeTest {
 protected:
  // Set in the constructor because the base SetUp reads the flag, and gtest runs SetUp after
  // construction.
  MediaTypeNoPresenceTest() { no_presence_ = true; }
};

TEST_F(MediaTypeTest, AFailedUninitialisationEndsTheChangeInTheSameEvent) {
  // The update is left uncompleted, so the delete failure can be armed before run() reaches phase
  // 1.
  begin(false);
  create_behind();
  hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_DELETE), HOSTOS_CARD_KEY(0, 1), 5, 0, 1);
  const uint32_t type = p(1)->optics_type;
  run();
  EXPECT_EQ(1u, lines_with("optics_err", "Controller 0 Port 1, delete failed, err 5"));
  EXPECT_EQ(type, p(1)->optics_type);
  EXPECT_TRUE(notified_flags().empty()) << "no client hears of a change that did not happen";
  EXPECT_EQ(1u, resumed());
  EXPECT_EQ(nullptr, p(1)->media_type_sysdb_batch);
  expect_create_started();
}

TEST_F(MediaTypeTest, WithoutAClientTheChangeEndsAfterFortySeconds) {
  // Raised beforehand so that the check after begin() proves phase 1 clears it.
  ASSERT_EQ(0, optics_pfm_declare_fault(0, 0, OPTICS_FM_FAULT_PORT_MODE_MISMATCH, "RAISE", 1, 1));
  begin();
  EXPECT_FALSE(declared(p(1), OPTICS_FM_FAULT_PORT_MODE_MISMATCH));
  EXPECT_EQ(0u, p(1)->optics_type);
  EXPECT_EQ(std::vector<uint32_t>{0}, notified_flags());
  // A single leaf means the update's timer is gone and was not left running beside the new one.
  ASSERT_EQ(1u, leaves().size());
  EXPECT_EQ(p(1)->op_list->op_timer, leaves()[0].leaf) << "a fresh timer on the same head";
  // Stops at 39 seconds, where the change must still hold the head and its batch; the next second
  // reaches the bound.
  advance_s(OPTICS_MEDIA_TYPE_TIMEOUT_SEC - 1);
  EXPECT_EQ(1u, queue_len(1));
  EXPECT_EQ(0u, resumed());
  advance_s(1);
  EXPECT_EQ(0u, queue_len(1));
  EXPECT_EQ(1u, resumed());
  EXPECT_EQ(nullptr, p(1)->media_type_sysdb_batch);
}

TEST_F(MediaTypeTest, PhaseOneLeavesTheTimerOfAnotherOperationAtTheHead) {
  ASSERT_EQ(0u, add_create_req_to_list(create_req({1}), 0));
  void *timer = p(1)->op_list->op_timer;
  ASSERT_NE(nullptr, timer);
  // Phase 1 is called directly while a create is at the head; replacing that timer would change
  // the bound of an operation that is not the media type change.
  EXPECT_EQ(0u, optics_driver_preconfig_media_type(0, 0, 1));
  EXPECT_EQ(timer, p(1)->op_list->op_timer);
  EXPECT_EQ(1u, leaves().size());
}

TEST_F(MediaTypeTest, PhaseTwoForARemovedModuleEndsTheChangeWithoutUpdateOrNotification) {
  begin();
  create_behind();
  // The module goes away between phase 1 and the client's answer.
  ASSERT_EQ(0, hostos_card_set_present(0, 1, 0));
  // Drops the sends made so far, so that -1 below means phase 2 itself sent no update.
  hostos_im_sends_clear();
  optics_media_type_change_handler(kSlot, 1, 0, 0);
  EXPECT_EQ(-1, last_send(OPTICS_IM_ATTR_UPDATE));
  EXPECT_EQ(std::vector<uint32_t>{0}, notified_flags());
  EXPECT_EQ(1u, resumed());
  expect_create_started();
}

TEST_F(MediaTypeTest, PhaseTwoBringsThePortUpAndPhaseThreeStartsTheNextOperation) {
  begin();
  create_behind();
  hostos_im_sends_clear();
  optics_media_type_change_handler(kSlot, 1, 0, 0);
  hostos_card_port_info info{};
  ASSERT_EQ(0, hostos_card_port_info_get(0, 1, &info));
  EXPECT_EQ(1u, info.media_type);
  EXPECT_TRUE(info.initialised);
  EXPECT_EQ((uint32_t)OPTICS_STATE_PRESENT_INIT, p(1)->state);
  // Phase 1 had set the type to 0, so 17 can only come from a new read of the module.
  EXPECT_EQ(17u, p(1)->optics_type) << "the module's type is read again";
  EXPECT_EQ(std::vector<uint32_t>{0x61}, send_handles(last_send(OPTICS_IM_ATTR_UPDATE)));
  EXPECT_EQ((std::vector<uint32_t>{0, 1}), notified_flags());
  EXPECT_EQ(2u, queue_len(1)) << "the change holds the head until it is done";
  optics_media_type_change_handler(kSlot, 1, 0, 1);
  EXPECT_EQ(1u, resumed());
  expect_create_started();
  // A repeated done request finds a create at the head and leaves it.
  port_op_req *head = p(1)->op_list;
  optics_media_type_change_handler(kSlot, 1, 0, 1);
  // Slot 9 matches no card, so the request ends with the error line checked below and port 1 is
  // untouched.
  optics_media_type_change_handler(9, 1, 0, 1);
  EXPECT_EQ(head, p(1)->op_list);
  EXPECT_EQ(1u, resumed());
  EXPECT_EQ(1u, lines_with("optics_err", "Can't find card idx from card slot 9 port 1 instance 0 media_type_chg_done 1"));
}

TEST_F(MediaTypeTest, InitFailuresRaiseTheSyslogAndOnlyNotSupportedRaisesTheFault) {
  struct Case {
    int err;
    bool unsupported;
  } cases[] = {{95, true}, {5, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.err);
    begin();
    hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_OIR_INIT), HOSTOS_CARD_KEY(0, 1), c.err, 0,
                         1);
    optics_media_type_change_handler(kSlot, 1, 0, 0);
    EXPECT_EQ((uint32_t)OPTICS_STATE_PRESENT, p(1)->state) << "an init failure leaves the port at state 2";
    EXPECT_EQ(c.unsupported, declared(p(1), OPTICS_FM_FAULT_UNSUPPORTED));
    const auto logs = syslogs();
    ASSERT_FALSE(logs.empty());
    // The newest entry is the one examined, since an earlier round may have logged a message of
    // its own.
    EXPECT_NE(std::string::npos,
              logs.back().text.find("Port 0/3/0/1, medta-type init failed, err " + std::to_string(c.err)))
        << logs.back().text;
    // Phase 3 ends the change even after a failed init, which empties the queue for the next
    // round's begin().
    optics_media_type_change_handler(kSlot, 1, 0, 1);
    ASSERT_EQ(0u, queue_len(1));
    if (c.unsupported) {
      // Cleared so that the second case starts without the fault and its absence there means
      // something.
      ASSERT_EQ(0, optics_pfm_declare_fault(0, 0, OPTICS_FM_FAULT_UNSUPPORTED, "CLEAR", 0, 1));
    }
  }
}

TEST_F(MediaTypeNoPresenceTest, PhaseTwoWithoutAPresenceOperationStillUpdatesRegistersAndNotifies) {
  begin();
  hostos_im_sends_clear();
  hostos_card_log_clear();
  optics_media_type_change_handler(kSlot, 1, 0, 0);
  EXPECT_EQ((uint32_t)OPTICS_STATE_NO_MODULE, p(1)->state);
  EXPECT_EQ(0u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_OIR_INIT, 0, 1)) << "no module to bring up";
  EXPECT_EQ(std::vector<uint32_t>{0x61}, send_handles(last_send(OPTICS_IM_ATTR_UPDATE)));
  EXPECT_EQ((std::vector<uint32_t>{0, 1}), notified_flags());
  // Unlike a module known to be removed, where phase 2 ends the change itself, an unknown presence
  // leaves the change at the head.
  EXPECT_EQ(1u, queue_len(1)) << "phase 3 ends the change";
  EXPECT_EQ(0u, resumed());
}

}  // namespace
}  // namespace donetest
