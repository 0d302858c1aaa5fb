// Starting the next queued operation: breakout no-op deletes, deletes rebuilt from the ports' interfaces, bulk
// creates waiting for equal copies, reference heads, update handles, and the empty queue.
#include <gtest/gtest.h>

#include "hostos/sim/optics_srv/optics_srv_ctl.h"
#include "optics_events.h"
#include "optics_servers.h"
#include "queue_fixture.h"

namespace queuetest {
namespace {

// The usual pattern here is to put a create on an idle port so that it runs at once, queue the
// request under test behind it, and then complete the create. The completion is what makes the
// manager prepare and start the next entry, so what a case checks afterwards, the new head and the
// number of sends of each kind, is the work of that start.
class StartTest : public QueueTest {
 protected:
  void SetUp() override {
    QueueTest::SetUp();
    start(card_text(4));
  }
  // Handles fill the port's array from index 0, and the list must fit in the nine a port holds.
  // Elements beyond the new count keep what they had, so only the count tells how many are
  // current.
  void give_intfs(uint32_t port, std::initializer_list<uint32_t> handles, uint32_t bo = OPTICS_BO_NONE) {
    uint32_t i = 0;
    for (uint32_t h : handles) {
      p(port)->ifhandles[i++] = h;
      known(h);
    }
    p(port)->ifh_count = (uint8_t)i;
    p(port)->bo_type = bo;
  }
};

TEST_F(StartTest, ABreakoutDeleteOfAPortWithOneInterfaceIsSkippedAndTheNextEntryStarts) {
  give_intfs(0, {0x100}, OPTICS_BO_4X25);
  // This create keeps the port busy. Without it the delete would be the head as soon as it was
  // queued, and the start that follows a completion would not be exercised.
  ASSERT_EQ(0u, add_create_req_to_list(create_req({0}), 0));
  ASSERT_EQ(0u, add_delete_req_to_list(delete_req({0}, {0}, OP_TYPE_BREAKOUT), nullptr, 0));
  ASSERT_EQ(0u, add_update_req_to_list(update_req({0})));
  // One completion takes two entries off the queue: the finished create, and the delete, which
  // goes without a send. The update behind them is then the head and goes out within the same
  // call.
  complete({0}, 1);
  EXPECT_EQ(0u, sends(OPTICS_IM_ATTR_DELETE));
  ASSERT_EQ(1u, queue_len(0));
  EXPECT_NE(nullptr, p(0)->op_list->update_req);
  EXPECT_EQ(1u, sends(OPTICS_IM_ATTR_UPDATE));
}

TEST_F(StartTest, ADeleteIsRebuiltFromThePortsInterfacesAndGrownWhenThereAreMore) {
  ASSERT_EQ(0u, add_create_req_to_list(create_req({1}), 0));
  ASSERT_EQ(0u, add_delete_req_to_list(delete_req({1}, {0x77}), nullptr, 0));
  // The interfaces arrive after the delete was queued with the single handle 0x77, so the three
  // handles found below can only have been read from the port when the delete started.
  give_intfs(1, {0x110, 0x111, 0x112}, OPTICS_BO_4X25);
  complete({1}, 1);
  ASSERT_EQ(1u, queue_len(1));
  // The record is read from the queue after the start, since its arrays grew from one element to
  // three on the way.
  const optics_driver_controller_delete_type *d = p(1)->op_list->delete_req;
  ASSERT_EQ(3, d->bulk_count);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(0x110u + (uint32_t)i, d->ifhandle_array[i]);
    EXPECT_EQ(kSlot, d->slot_num_optics_delete_type[i]);
    EXPECT_EQ(1u, d->optics_num_optics_delete_type[i]);
    EXPECT_EQ((uint32_t)OPTICS_BO_4X25, d->brkt_delete_type[i]);
  }
  EXPECT_EQ(1u, sends(OPTICS_IM_ATTR_DELETE));
  EXPECT_TRUE(optest::has_trace_line("optics", "del_idx 3, bulk_count 1. realloc"));
}

TEST_F(StartTest, ABreakoutDeleteWritesNoHandleBeyondItsArrays) {
  ASSERT_EQ(0u, add_create_req_to_list(create_req({2}), 0));
  // Both elements name port 2, so the arrays have room for two handles while the port is about to
  // have five.
  ASSERT_EQ(0u, add_delete_req_to_list(delete_req({2, 2}, {0, 0}, OP_TYPE_BREAKOUT), nullptr, 0));
  give_intfs(2, {0x120, 0x121, 0x122, 0x123, 0x124}, OPTICS_BO_4X25);
  p(2)->ifh_count = 200;  // a count above the nine handles a port holds is read as nine
  complete({2}, 1);
  ASSERT_EQ(1u, queue_len(2));
  const optics_driver_controller_delete_type *d = p(2)->op_list->delete_req;
  EXPECT_EQ(2, d->bulk_count);
  // A breakout delete begins at the port's second handle: 0x120 at index 0 is left out, 0x121 and
  // 0x122 fill the two elements, and 0x123 and 0x124 find no room. Unlike the delete in the case
  // above, the request does not grow.
  EXPECT_EQ(0x121u, d->ifhandle_array[0]);
  EXPECT_EQ(0x122u, d->ifhandle_array[1]);
  EXPECT_EQ((uint32_t)OPTICS_BO_NONE, p(2)->bo_type);
}

TEST_F(StartTest, ABulkCreateStartsWhenItsOtherPortHoldsAnEqualCreateAndNotOtherwise) {
  struct Case {
    const char *name;
    bool equal;
  } cases[] = {{"equal", true}, {"different", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Both rounds run on one fixture, so the log is cleared to make the counts below belong to one
    // round: the create of port 0 alone gives 1, and the bulk create going out as well gives 2.
    hostos_im_sends_clear();
    ASSERT_EQ(0u, add_create_req_to_list(create_req({0}), 0));  // keeps port 0 busy
    optics_driver_controller_create_type *b = create_req({0, 1});
    ASSERT_EQ(0u, add_create_req_to_list(b, 0));  // copies on 0 (behind) and 1 (head, waiting)
    // The copies share the request's arrays; a head record of another kind makes port 1's create another one.
    if (!c.equal) p(1)->op_list->create_req->op_type = OP_TYPE_SPEED_CHG;
    complete({0}, 1);
    EXPECT_EQ(c.equal ? 2u : 1u, sends(OPTICS_IM_ATTR_CREATE));
    if (!c.equal) {
      EXPECT_TRUE(optest::has_trace_line(
          "optics", "[update_create_op_started_for_bulk_request]Ctrl 0 Port 1 is part of the bulk request of size 2. "
                    "But it has a create request at the head that is different"));
    }
    // In the second round the bulk copies are still queued. Both queues must be empty before a
    // round, or its first create would not start at once.
    for (uint32_t q : {0u, 1u})
      while (p(q)->op_list != nullptr) remove_req_from_op_list(0, q, 0);
  }
}

TEST_F(StartTest, AReferenceEntryAtTheHeadStartsNothing) {
  port_op_req *ref = nullptr;
  ASSERT_EQ(0, optics_ref_op_create(nullptr, &ref));
  // Port 3 is idle, so the reference entry becomes the head and the update queues behind it.
  add_pending_op_req_to_per_port_list(0, 3, 0, ref);
  ASSERT_EQ(0u, add_update_req_to_list(update_req({3})));
  // The start is called directly because no operation is running whose completion would lead to
  // it.
  optics_start_next_op(p(3), 0);
  EXPECT_EQ(0u, hostos_im_sends());
  EXPECT_EQ(ref, p(3)->op_list);
}

TEST_F(StartTest, AnUpdateElementWithoutAHandleGoesOutWithThePortsFirstHandle) {
  give_intfs(0, {0x500, 0x501});
  ASSERT_EQ(0u, add_create_req_to_list(create_req({0}), 0));
  ASSERT_EQ(0u, add_create_req_to_list(create_req({1}), 0));
  optics_driver_controller_update_type *u = update_req({0, 1});
  // Zero marks an element without a handle. Port 0 has two interfaces to choose from, and its
  // element must get 0x500, the one at index 0.
  u->ifhandle_array[0] = 0;
  u->ifhandle_array[1] = 0;
  ASSERT_EQ(0u, add_update_req_to_list(u));
  complete({0}, 1);
  ASSERT_NE(nullptr, p(0)->op_list);
  EXPECT_EQ(0x500u, p(0)->op_list->update_req->ifhandle_array[0]);
  EXPECT_EQ(0u, p(0)->op_list->update_req->ifhandle_array[1]) << "another port's element is left alone";
}

TEST_F(StartTest, AnEmptyQueueRecordsNoOperationAndTellsTheStandby) {
  // The client is connected before the create is queued, so that it receives the notes sent from
  // then on.
  optest::SrvClient standby(OPTICS_SRV_SCOPE_RACK);
  ASSERT_EQ(0u, add_create_req_to_list(create_req({2}, OP_TYPE_BREAKOUT), 0));
  EXPECT_EQ((uint32_t)OP_TYPE_BREAKOUT, p(2)->op_type);
  complete({2}, 1);
  EXPECT_EQ(0u, p(2)->op_type);
  const auto sent = standby.notes(HOSTOS_OPTICS_SRV_NOTE_OP_TYPE);
  ASSERT_FALSE(sent.empty());
  vexl_op_type last{};
  // Only the last note counts, as an earlier one may still tell of the create. It must name port 2
  // with operation type 0, the same value the port and its checkpoint record hold.
  ASSERT_EQ(0, vexl_op_type_decode_ext(&last, sent.back().data(), sent.back().size(),
                                       [](uint64_t, void *) -> void * { return nullptr; }, nullptr, 0));
  EXPECT_EQ(2u, last.optics_num);
  EXPECT_EQ(0u, last.op_type);
  optics_chkpt_ha_port_rec rec{};
  ASSERT_TRUE(checkpointed(p(2), &rec));
  const uint32_t saved = rec.op_type;
  EXPECT_EQ(0u, saved);
}

}  // namespace
}  // namespace queuetest
