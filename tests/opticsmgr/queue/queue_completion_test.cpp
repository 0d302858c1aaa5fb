// Completion and timers: who is retired, which batch is resumed and how often, what starts next, the timer's
// duration, and the operation type a port reports.
#include <gtest/gtest.h>

#include "optics_lookup.h"
#include "optics_events.h"
#include "queue_fixture.h"

namespace queuetest {
namespace {

// Covers what happens when a queued port operation completes or its timer expires. Each test
// queues create, delete or update requests on a four-port card, then reports completion for a set
// of ports with a flag that says whether it was for a create. A matching head entry is retired and
// the port's next request starts with a timer of its own. A request may carry a batch, which is
// resumed only once no queued request carries it any more. Requests queued on a busy port wait, so
// the order of the enqueue calls matters.
class CompletionTest : public QueueTest {
 protected:
  void SetUp() override {
    QueueTest::SetUp();
    start(card_text(4));
  }
};

TEST_F(CompletionTest, ACreateOfTwoPortsCompletesBothAndEachPortStartsItsNext) {
  Batch b;
  p(1)->ifhandles[0] = 0x11;  // a queued delete is rebuilt from the port's interfaces when it starts
  p(1)->ifh_count = 1;
  // The result is "suspended" because the request carries a batch and starts at once. The two
  // requests below return 0 and wait behind it.
  ASSERT_EQ((uint32_t)OPTICS_BATCH_SUSPENDED, add_create_req_to_list(create_req({0, 1}, 1, &b.item, b.proxy()), 0));
  ASSERT_EQ(0u, add_update_req_to_list(update_req({0})));
  ASSERT_EQ(0u, add_delete_req_to_list(delete_req({1}, {0x11}), nullptr, 0));
  EXPECT_EQ(0u, sends(OPTICS_IM_ATTR_UPDATE) + sends(OPTICS_IM_ATTR_DELETE));
  complete({0, 1}, 1);
  EXPECT_EQ(1u, resumes_of(&b.item));
  EXPECT_EQ(1u, b.answers()) << "the card command behind the batch is answered once";
  ASSERT_EQ(1u, queue_len(0));
  ASSERT_EQ(1u, queue_len(1));
  EXPECT_NE(nullptr, p(0)->op_list->update_req);
  EXPECT_NE(nullptr, p(1)->op_list->delete_req);
  EXPECT_EQ(1u, sends(OPTICS_IM_ATTR_UPDATE));
  EXPECT_EQ(1u, sends(OPTICS_IM_ATTR_DELETE));
  // Two timers remain, one for the update on port 0 and one for the delete on port 1.
  EXPECT_EQ(2u, leaves().size()) << "the finished create's timer is gone, each new operation has its own";
}

// A completion must match the kind of the head entry. Here the flag is 0 and the head is a create,
// so both the entry and its running timer stay.
TEST_F(CompletionTest, ANonCreateCompletionLeavesACreateHeadAlone) {
  ASSERT_EQ(0u, add_create_req_to_list(create_req({2}), 0));
  port_op_req *head = p(2)->op_list;
  complete({2}, 0);
  EXPECT_EQ(head, p(2)->op_list);
  EXPECT_NE(nullptr, head->op_timer);
  EXPECT_EQ(1u, leaves().size());
}

TEST_F(CompletionTest, TheFirstOperationAfterARestartGetsFortySecondsTheNextTwentyMinutes) {
  // This flag is used up by the first operation that starts, so port 0 gets 40 seconds and port 1
  // the full 20 minutes.
  first_ctrl_init_pending = 1;
  ASSERT_EQ(0u, add_create_req_to_list(create_req({0}), 0));
  ASSERT_EQ(0u, add_create_req_to_list(create_req({1}), 0));
  EXPECT_EQ(0u, first_ctrl_init_pending);
  const auto l = leaves();
  ASSERT_EQ(2u, l.size());
  EXPECT_EQ(p(0)->op_list->op_timer, l[0].leaf) << "the 40-second timer is due first";
  // Twenty minutes are 1200 s, and 1200 - 40 = 1160 s, written in nanoseconds.
  EXPECT_EQ(1160ull * 1000000000ull, l[1].due_ns - l[0].due_ns);
  advance_s(40);
  EXPECT_EQ(0u, queue_len(0)) << "expired after 40 s";
  EXPECT_EQ(1u, queue_len(1));
  // Unlike the flag above, this one is not used up by an operation, so ports 2 and 3 both get the
  // short timer. By the end 80 s have passed, well short of port 1's 1200.
  replay_in_progress = 1;
  ASSERT_EQ(0u, add_create_req_to_list(create_req({2}), 0));
  ASSERT_EQ(0u, add_create_req_to_list(create_req({3}), 0));
  replay_in_progress = 0;
  advance_s(40);
  EXPECT_EQ(0u, queue_len(2) + queue_len(3)) << "every operation started during a replay gets 40 s";
  EXPECT_EQ(1u, queue_len(1));
}

struct OpTypeCase {
  const char *name;
  int head;  // 0 empty, 1 create, 2 delete, 3 update
  uint32_t op_type;
  uint32_t rollback;
  uint8_t is_create;
  uint32_t want;
};

// A rollback flag outranks the request's own type. A delete or create head answers only when
// is_create agrees with it, while an update head answers either way. With no matching head the
// type saved in the port is returned.
TEST_F(CompletionTest, OperationTypeOfAPort) {
  const OpTypeCase cases[] = {
      {"card delete reported as removal", 2, OP_TYPE_CARD_DELETE, 0, 0, OP_TYPE_OIR},
      {"delete rollback", 2, OP_TYPE_BREAKOUT, 1, 0, OP_TYPE_ROLLBACK},
      {"create rollback", 1, OP_TYPE_BREAKOUT, 1, 1, OP_TYPE_ROLLBACK},
      {"create", 1, OP_TYPE_BREAKOUT, 0, 1, OP_TYPE_BREAKOUT},
      {"update whatever is asked", 3, OP_TYPE_SPEED_CHG, 0, 1, OP_TYPE_SPEED_CHG},
      {"delete asked as create: the saved type", 2, OP_TYPE_QUAD_RECONFIG, 0, 1, 6},
      {"empty queue: the saved type", 0, 0, 0, 0, 6},
  };
  for (const OpTypeCase &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.head == 1) {
      optics_driver_controller_create_type *r = create_req({3}, c.op_type);
      r->rollback_flag = c.rollback;
      add_create_req_to_list(r, 0);
    } else if (c.head == 2) {
      optics_driver_controller_delete_type *r = delete_req({3}, {0x31}, c.op_type);
      r->rollback_flag = c.rollback;
      add_delete_req_to_list(r, nullptr, 0);
    } else if (c.head == 3) {
      add_update_req_to_list(update_req({3}, c.op_type));
    }
    // Set after the request is queued, so that a type recorded when the request starts cannot
    // replace the value the fallback cases look for.
    p(3)->op_type = 6;
    const uint8_t port = 3;
    const uint8_t inst = 0;
    EXPECT_EQ(c.want, optics_driver_get_op_type(kSlot, &port, &inst, 1, c.is_create));
    while (p(3)->op_list != nullptr) remove_req_from_op_list(0, 3, 0);
  }
  const uint8_t port = 3;
  const uint8_t inst = 0;
  // An unknown slot is an error, whereas a port count of zero simply gives type 0.
  EXPECT_EQ((uint32_t)CERR_POSIX_EINVAL, optics_driver_get_op_type(9, &port, &inst, 1, 0));
  EXPECT_EQ(0u, optics_driver_get_op_type(kSlot, &port, &inst, 0, 0));
}

TEST_F(CompletionTest, ABatchStillCarriedByAnotherQueuedRequestIsNotResumedYet) {
  Batch b;
  ASSERT_EQ(0u, add_create_req_to_list(create_req({1}), 0));  // port 1 busy
  ASSERT_EQ((uint32_t)OPTICS_BATCH_SUSPENDED, add_create_req_to_list(create_req({0}, 1, &b.item), 0));
  // Returns 0 although it carries the batch, because it has to wait behind port 1's first create.
  ASSERT_EQ(0u, add_create_req_to_list(create_req({1}, 1, &b.item), 1));  // waits, keeps its batch
  complete({0}, 1);
  EXPECT_EQ(0u, resumes_of(&b.item)) << "port 1 still carries it";
  // This retires the create without a batch and starts the waiting one, whose completion below is
  // the one that resumes the batch.
  complete({1}, 1);
  ASSERT_NE(nullptr, p(1)->op_list);
  EXPECT_NE(nullptr, p(1)->op_list->op_timer);
  complete({1}, 1);
  EXPECT_EQ(1u, resumes_of(&b.item));
}

// A delete resumes its batch only if the item's delete_resume is set. The speed update finishes on
// a non-create completion and the port-mode update on a create completion. Port 1's entry is
// retired as well, even though its batch is not resumed.
TEST_F(CompletionTest, DeleteAndUpdateBatchRules) {
  Batch del, keep, speed, mode;
  del.item.delete_resume = 1;
  ASSERT_EQ((uint32_t)OPTICS_BATCH_SUSPENDED,
            add_delete_req_to_list(delete_req({0}, {0x01}, OP_TYPE_OIR, &del.item), nullptr, 0));
  keep.item.delete_resume = 0;
  ASSERT_EQ((uint32_t)OPTICS_BATCH_SUSPENDED,
            add_delete_req_to_list(delete_req({1}, {0x11}, OP_TYPE_OIR, &keep.item), nullptr, 0));
  ASSERT_EQ((uint32_t)OPTICS_BATCH_SUSPENDED, add_update_req_to_list(update_req({2}, OP_TYPE_SPEED_CHG, &speed.item)));
  ASSERT_EQ((uint32_t)OPTICS_BATCH_SUSPENDED,
            add_update_req_to_list(update_req({3}, OP_TYPE_PORT_MODE_CHG, &mode.item)));
  complete({0, 1, 2}, 0);
  complete({3}, 1);
  EXPECT_EQ(1u, resumes_of(&del.item));
  EXPECT_EQ(0u, resumes_of(&keep.item)) << "its item does not allow it";
  EXPECT_EQ(1u, resumes_of(&speed.item));
  EXPECT_EQ(1u, resumes_of(&mode.item)) << "port-mode update on a create";
  for (uint32_t q = 0; q < 4; ++q) EXPECT_EQ(0u, queue_len(q));
}

TEST_F(CompletionTest, ReferenceEntriesAreReleasedWithTheEntryTheyWaitFor) {
  port_op_req *last = nullptr;
  ASSERT_EQ(0u, add_delete_req_to_list(delete_req({0}, {0x01}, OP_TYPE_DELETE_ASSO_PORT), &last, 0));
  ASSERT_NE(nullptr, last);
  // Bit 2 names port 2 as waiting for this delete. Completion uses it to find the reference entry
  // there, so it has to be set before the delete completes.
  last->asso_port_bm[0] |= uint64_t{1} << 2;
  port_op_req *ref = nullptr;
  ASSERT_EQ(0, optics_ref_op_create(last, &ref));
  // The reference entry goes in ahead of the update and holds port 2 until port 0's delete is
  // done.
  add_pending_op_req_to_per_port_list(0, 2, 0, ref);
  ASSERT_EQ(0u, add_update_req_to_list(update_req({2})));
  EXPECT_EQ(0u, sends(OPTICS_IM_ATTR_UPDATE)) << "port 2 waits behind its reference entry";
  complete({0}, 0);
  EXPECT_EQ(1u, queue_len(2));
  EXPECT_NE(nullptr, p(2)->op_list->update_req);
  EXPECT_EQ(1u, sends(OPTICS_IM_ATTR_UPDATE));
  EXPECT_TRUE(optest::has_trace_line("optics", "Ctrl 0 Port 2 found and removed noop"));
}

// When a port skips interface creation, the completion of its create is told to the client
// registered as "portmode" and not to the ordinary listener.
TEST_F(CompletionTest, SkipCreationPortsTellThePortModeClient) {
  p(1)->skip_intf_create = 1;
  listener();
  optest::DispatchClient portmode(evm_);
  ASSERT_EQ(0, portmode.register_as("portmode"));
  ASSERT_EQ(0u, add_create_req_to_list(create_req({1}), 0));
  complete({1}, 1);
  const std::vector<uint32_t> got = portmode.events();
  // Stops the test here if nothing arrived, since the next line reads the first element.
  ASSERT_EQ(1u, got.size());
  const optest::ClientEvent e = optest::decode_event(got[0]);
  EXPECT_EQ(kSlot, e.slot);
  EXPECT_EQ(1u, e.port);
  EXPECT_EQ(0u, e.ctrl);
  EXPECT_EQ(1u, e.first) << "is_create";
  EXPECT_EQ(0u, e.type);
  EXPECT_TRUE(heard(0).empty()) << "only the port-mode client hears it";
}

}  // namespace
}  // namespace queuetest
