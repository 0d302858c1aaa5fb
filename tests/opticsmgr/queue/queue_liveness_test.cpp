// The rules that keep every port moving: a silent interface manager, a refused delete start, an update sent while
// some of its ports are busy, a card that names ports through a translation, an enqueue that fails part-way, a
// single-port request queued behind a bulk request started from another port, a bulk create queued behind an
// equal one, a head that cannot start yet, and a completion that names only some of a running request's ports.
#include <gtest/gtest.h>

#include "hostos/sim/im/im_ctl.h"
#include "hostos/thread/thread_ctl.h"
#include "queue_fixture.h"

namespace queuetest {
namespace {

class LivenessTest : public QueueTest {};

TEST_F(LivenessTest, ASilentInterfaceManagerCostsTwentyMinutesThenTheNextOperationStarts) {
  start(card_text(4));
  hostos_im_set_creates_without_data(1);  // a failed create sends no controller update of its own
  Batch b;
  ASSERT_EQ((uint32_t)OPTICS_BATCH_SUSPENDED, add_create_req_to_list(create_req({0}, 1, &b.item), 0));
  ASSERT_EQ(0u, add_update_req_to_list(update_req({0})));
  advance_s(1199);
  EXPECT_EQ(2u, queue_len(0));
  EXPECT_EQ(0u, sends(OPTICS_IM_ATTR_UPDATE));
  advance_s(1);
  ASSERT_EQ(1u, queue_len(0)) << "the create head is retired by its own timer";
  EXPECT_NE(nullptr, p(0)->op_list->update_req);
  EXPECT_NE(nullptr, p(0)->op_list->op_timer);
  EXPECT_EQ(1u, sends(OPTICS_IM_ATTR_UPDATE));
  EXPECT_EQ(1u, resumes_of(&b.item));
  EXPECT_TRUE(optest::has_trace_line("optics", "[optics_op_complete_timer_hdlr] Timer expired event"));

  // Alone in its queue: the reply that comes after the expiry finds the port idle and frees nothing again.
  ASSERT_EQ(0u, add_create_req_to_list(create_req({1}), 0));
  advance_s(1200);
  ASSERT_EQ(0u, queue_len(1));
  complete({1}, 1);
  EXPECT_EQ(0u, queue_len(1));
  EXPECT_EQ(0u, p(1)->op_type);
  EXPECT_EQ(1u, resumes_of(&b.item));
}

TEST_F(LivenessTest, ARefusedDeleteStartCompletesAtOnceAndTheNextOperationStarts) {
  start(card_text(4));
  Batch b;
  b.item.delete_resume = 1;
  p(0)->ifhandles[0] = 0x100;
  p(0)->ifh_count = 1;
  ASSERT_EQ(0u, add_create_req_to_list(create_req({0}), 0));
  ASSERT_EQ((uint32_t)OPTICS_BATCH_SUSPENDED,
            add_delete_req_to_list(delete_req({0}, {0x100}, OP_TYPE_OIR, &b.item), nullptr, 1))
      << "it keeps its batch while it waits";
  ASSERT_EQ(0u, add_update_req_to_list(update_req({0})));
  hostos_im_ctl_fail(HOSTOS_IM_CALL_SEND_BY_NAME, HOSTOS_CTL_ANY, 22, 0, 1);
  hostos_im_ctl_fail(HOSTOS_IM_CALL_SEND_BY_HANDLE, HOSTOS_CTL_ANY, 22, 0, 1);
  complete({0}, 1);
  ASSERT_EQ(1u, queue_len(0)) << "the refused delete is gone within the same event";
  EXPECT_NE(nullptr, p(0)->op_list->update_req);
  EXPECT_NE(nullptr, p(0)->op_list->op_timer);
  EXPECT_EQ(1u, resumes_of(&b.item));
  EXPECT_EQ(1u, leaves().size()) << "the refused delete's timer was released once";
}

TEST_F(LivenessTest, AnUpdateSentWhileItsLastPortIsBusyGoesOutOnceAndItsTimerRetiresOnlyItsOwnWork) {
  start(card_text(4));
  hostos_im_set_creates_without_data(1);  // only the test's own update is counted
  ASSERT_EQ(0u, add_create_req_to_list(create_req({1}), 0));
  advance_s(100);
  ASSERT_EQ(0u, add_update_req_to_list(update_req({0, 1})));
  EXPECT_EQ(1u, sends(OPTICS_IM_ATTR_UPDATE));
  ASSERT_NE(nullptr, p(0)->op_list->op_timer) << "the timer sits on a head";
  ASSERT_EQ(2u, queue_len(1));
  EXPECT_EQ(nullptr, p(1)->op_list->next->op_timer);
  complete({1}, 1);
  EXPECT_EQ(0u, queue_len(1)) << "the busy port's copy already went out with the request";
  EXPECT_EQ(1u, sends(OPTICS_IM_ATTR_UPDATE));
  advance_s(500);
  ASSERT_EQ(0u, add_create_req_to_list(create_req({1}), 0));
  advance_s(700);  // the update's 1,200 s are over, the new create's are not
  EXPECT_EQ(0u, queue_len(0));
  ASSERT_EQ(1u, queue_len(1));
  EXPECT_NE(nullptr, p(1)->op_list->op_timer) << "another port's running operation is not retired";
}

TEST_F(LivenessTest, ATranslatedCardCompletesTheRightPortWhenAnUpdateExpires) {
  offset_ = 10;
  start(card_text(16, " port_offset=10"));
  ASSERT_EQ(0u, add_update_req_to_list(update_req({12})));
  advance_s(600);
  ASSERT_EQ(0u, add_create_req_to_list(create_req({2}), 0));
  ASSERT_EQ(1u, queue_len(2));
  advance_s(600);
  EXPECT_EQ(0u, queue_len(12)) << "the update's own port is completed";
  ASSERT_EQ(1u, queue_len(2)) << "raw numbers would have named port 2";
  EXPECT_NE(nullptr, p(2)->op_list->op_timer);
  complete({2}, 1);
  EXPECT_EQ(0u, queue_len(2));
}

TEST_F(LivenessTest, AnEnqueueThatFailsPartWayLeavesNoEntryAndNoWorker) {
  start(card_text(4, "", " threads=1"));
  // A card the request does not know, on its third port.
  optics_driver_controller_update_type *u = update_req({0, 1, 2}, OP_TYPE_SPEED_CHG);
  u->slot_num_optics_update_type[2] = 9;
  EXPECT_EQ((uint32_t)CERR_POSIX_EINVAL, add_update_req_to_list(u));
  // A worker that cannot be started, on the second port (once the workers the start left idle have ended).
  optics_workers_stop();
  hostos_thread_ctl_fail(HOSTOS_THREAD_OP_CREATE, HOSTOS_CTL_ANY, 11, 1, 1);
  EXPECT_EQ((uint32_t)CERR_POSIX_ENOMEM, add_update_req_to_list(update_req({0, 1, 2}, OP_TYPE_SPEED_CHG)));
  EXPECT_TRUE(optest::has_trace_line("optics", "JOIN INIT THREAD: Controller 0 Optics 0"))
      << "the worker started before the failure is joined";
  for (uint32_t q = 0; q < 4; ++q) EXPECT_EQ(0u, queue_len(q)) << "port " << q;
  EXPECT_EQ(0u, card()->controller[0].op_pending[0]);
  EXPECT_EQ(0u, hostos_im_sends());
  ASSERT_EQ(0u, add_update_req_to_list(update_req({1})));
  EXPECT_EQ(1u, sends(OPTICS_IM_ATTR_UPDATE)) << "nothing is left to wait behind";
}

TEST_F(LivenessTest, ASinglePortRequestBehindABulkRequestStartedFromAnotherPortIsStarted) {
  start(card_text(4));
  p(1)->ifhandles[0] = 0x11;
  p(1)->ifh_count = 1;
  ASSERT_EQ(0u, add_create_req_to_list(create_req({1}), 0));     // X keeps port 1 busy
  ASSERT_EQ(0u, add_create_req_to_list(create_req({0, 1}), 0));  // B waits on both
  ASSERT_EQ(0u, add_update_req_to_list(update_req({0})));         // S behind B on port 0
  ASSERT_EQ(0u, add_delete_req_to_list(delete_req({1}, {0x11}), nullptr, 0));  // behind B on port 1
  complete({1}, 1);  // X done: B starts from port 1
  EXPECT_EQ(2u, sends(OPTICS_IM_ATTR_CREATE));
  EXPECT_EQ(0u, p(0)->op_list->next->op_started) << "S is not a copy of what follows B on port 1";
  complete({0, 1}, 1);  // B done
  EXPECT_EQ(1u, sends(OPTICS_IM_ATTR_UPDATE)) << "S starts on its own port";
  EXPECT_EQ(1u, sends(OPTICS_IM_ATTR_DELETE));
  EXPECT_NE(nullptr, p(0)->op_list->op_timer);
}

// A bulk delete D over ports 0 and 1 while port 1 runs an update U whose timer outlasts D's wait: D's copy at the
// head of port 0 cannot start, and holds its wait timer. U ending in time starts D (the wait goes); U outlasting the
// wait fails D at its end: D's batch is settled, port 0 moves on, and port 1 drops its copy when U ends.
class WaitTest : public QueueTest {
 protected:
  void run_case(unsigned u_ends_after_s) {
    start(card_text(4));
    for (uint32_t q : {0u, 1u}) {
      p(q)->ifhandles[0] = 0x100 + q;
      p(q)->ifh_count = 1;
      known(0x100 + q);
    }
    ASSERT_EQ(0u, add_update_req_to_list(update_req({1})));
    port_op_req *u = p(1)->op_list;
    u->op_timer = optics_op_timer_setup_secs(u, 10 * OPTICS_OP_WAIT_SEC);
    Batch b;
    b.item.delete_resume = 1;
    ASSERT_EQ((uint32_t)OPTICS_BATCH_SUSPENDED,
              add_delete_req_to_list(delete_req({0, 1}, {0x100, 0x101}, OP_TYPE_OIR, &b.item), nullptr, 1));
    ASSERT_EQ(1u, queue_len(0));
    const port_op_req *d = p(0)->op_list;
    EXPECT_FALSE(d->running);
    ASSERT_NE(nullptr, d->op_timer) << "a head that cannot start holds its wait timer";
    EXPECT_EQ(2u, leaves().size());
    advance_s(u_ends_after_s);
    complete({1}, 0);
    if (u_ends_after_s < OPTICS_OP_WAIT_SEC) {
      EXPECT_EQ(1u, sends(OPTICS_IM_ATTR_DELETE)) << "D starts once port 1 is free";
      ASSERT_EQ(1u, queue_len(0));
      EXPECT_TRUE(p(0)->op_list->running);
      EXPECT_EQ(1u, leaves().size()) << "the wait timer went when D started";
      complete({0, 1}, 0);
    } else {
      EXPECT_EQ(0u, sends(OPTICS_IM_ATTR_DELETE)) << "failed, never sent";
      EXPECT_TRUE(optest::has_trace_line("optics_err", "Ctrl 0 Port 0: head cannot start, failed"));
    }
    EXPECT_EQ(0u, queue_len(0));
    EXPECT_EQ(0u, queue_len(1)) << "port 1 dropped its copy or ran it";
    EXPECT_TRUE(leaves().empty());
    EXPECT_EQ(1u, resumes_of(&b.item)) << "D's batch is settled once";
  }
};

TEST_F(WaitTest, AHeadThatCannotStartIsStartedWhenItsPortsFreeAndItsWaitTimerGoes) { run_case(100); }

TEST_F(WaitTest, AHeadThatCannotStartIsFailedWhenItsWaitRunsOutAndItsBatchSettledOnce) {
  run_case(OPTICS_OP_WAIT_SEC + 10);
}

// Two equal bulk creates A and B over ports 0 and 1, queued behind X on port 0. A starts from port 0; when it
// finishes (or its start is refused), port 0 is retired first and B is tried from there while port 1 still holds
// A's finishing copy, which B must not take for its own: B's real copy on port 1 would then wait forever.
TEST_F(LivenessTest, ABulkCreateBehindAnEqualOneDoesNotTakeItsFinishingCopyForItsOwn) {
  start(card_text(4));
  struct Case {
    const char *name;
    bool refused;  // A's start is refused, so that A finishes inside X's completion
  } cases[] = {{"A completes", false}, {"A is refused", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    hostos_im_sends_clear();
    ASSERT_EQ(0u, add_create_req_to_list(create_req({0}), 0));     // X
    ASSERT_EQ(0u, add_create_req_to_list(create_req({0, 1}), 0));  // A waits
    ASSERT_EQ(0u, add_create_req_to_list(create_req({0, 1}), 0));  // B, equal to A
    if (c.refused) {
      hostos_im_ctl_fail(HOSTOS_IM_CALL_SEND_BY_NAME, HOSTOS_CTL_ANY, 22, 0, 1);
      hostos_im_ctl_fail(HOSTOS_IM_CALL_SEND_BY_HANDLE, HOSTOS_CTL_ANY, 22, 0, 1);
    }
    complete({0}, 1);  // X done: A starts from port 0
    if (!c.refused) {
      ASSERT_EQ(2u, queue_len(1));
      complete({0, 1}, 1);  // A done
    }
    // B runs on both ports, sent once, with one timer.
    for (uint32_t q : {0u, 1u}) {
      ASSERT_EQ(1u, queue_len(q)) << "port " << q;
      EXPECT_EQ(1u, p(q)->op_list->running) << "port " << q;
    }
    EXPECT_EQ(c.refused ? 2u : 3u, sends(OPTICS_IM_ATTR_CREATE));
    EXPECT_EQ(1u, leaves().size());
    complete({0, 1}, 1);  // B done
    EXPECT_EQ(0u, queue_len(0));
    EXPECT_EQ(0u, queue_len(1)) << "port 1 stayed blocked";
    EXPECT_TRUE(leaves().empty());
    for (uint32_t q : {0u, 1u})
      while (p(q)->op_list != nullptr) remove_req_from_op_list(0, q, 0);
  }
}

// A delete completion naming a described port and a port of a controller the card does not have: the re-creation
// it builds names only the described port, and nothing waits on a port no completion names.
class UndescribedTest : public QueueTest {
 protected:
  void run_case(uint32_t op_type) {
    start(card_text(4));
    optics_driver_controller_delete_type *d = optics_delete_req_alloc(2);
    d->bulk_count = 2;
    d->intf_type = OPTICS_INTF_TYPE_OPTICS;
    d->op_type = op_type;
    const uint32_t ctrls[2] = {0, 3};
    for (uint32_t i = 0; i < 2; ++i) {
      d->slot_num_optics_delete_type[i] = 3;
      d->controller_num_optics_delete_type[i] = ctrls[i];
      d->optics_num_optics_delete_type[i] = 1 - i;
      d->ifhandle_array[i] = 0x100 + i;
    }
    optics_controller_delete_done_cb(d);
    run();
    EXPECT_EQ(0u, queue_len(0)) << "port 0 was not named";
    ASSERT_EQ(1u, queue_len(1));
    EXPECT_EQ(1, p(1)->op_list->create_req->bulk_count);
    EXPECT_EQ(1u, sends(OPTICS_IM_ATTR_CREATE));
    advance_s(OPTICS_OP_TIMEOUT_SEC + 1);
    for (uint32_t q = 0; q < 4; ++q) EXPECT_EQ(0u, queue_len(q)) << "port " << q;
    EXPECT_EQ(0u, card()->controller[0].op_pending[0]);
  }
};

TEST_F(UndescribedTest, APlainDeleteRecreatesOnlyDescribedPorts) { run_case(OP_TYPE_OIR); }
TEST_F(UndescribedTest, AQuadChangeRecreatesOnlyDescribedPorts) { run_case(OP_TYPE_QUAD_RECONFIG); }

// What a completion leaves of a running request (the copy holding its timer among the ports it names or not)
// stays guarded by one timer of the whole operation time, which retires it when it runs out: no port waits for good.
class PartialCompletionTest : public QueueTest {
 protected:
  void run_case(const std::vector<uint32_t> &done, const std::vector<uint32_t> &left) {
    start(card_text(4));
    ASSERT_EQ(0u, add_create_req_to_list(create_req({0, 1, 2, 3}), 0));
    ASSERT_EQ(1u, leaves().size());
    first_ctrl_init_pending = 1;  // a restart since the request started
    complete(done, 1);
    EXPECT_EQ(1u, first_ctrl_init_pending) << "the restart's short time stays for the next operation";
    first_ctrl_init_pending = 0;
    for (uint32_t q : done) EXPECT_EQ(0u, queue_len(q)) << "port " << q;
    for (uint32_t q : left) EXPECT_EQ(1u, queue_len(q)) << "port " << q;
    EXPECT_EQ(1u, leaves().size()) << "one timer for the rest of the request";
    advance_s(1199);
    for (uint32_t q : left) EXPECT_EQ(1u, queue_len(q)) << "port " << q << ": a whole timeout from the completion";
    advance_s(1);
    for (uint32_t q : left) EXPECT_EQ(0u, queue_len(q)) << "port " << q << " retired by the timer";
    EXPECT_EQ(0u, leaves().size());
  }
};

TEST_F(PartialCompletionTest, TheCopyHoldingTheTimerAmongThoseDone) { run_case({0, 3}, {1, 2}); }
TEST_F(PartialCompletionTest, OnlyTheCopyHoldingTheTimerDone) { run_case({3}, {0, 1, 2}); }
TEST_F(PartialCompletionTest, TheCopyHoldingTheTimerNotAmongThoseDone) { run_case({1, 2}, {0, 3}); }

}  // namespace
}  // namespace queuetest
