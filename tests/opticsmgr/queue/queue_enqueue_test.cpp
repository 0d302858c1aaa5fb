// Enqueue rules: who waits, who is sent and from which entry, one entry per port, batch handles of a request that
// waits, the pending bitmap with the card state, and the end of a shutdown.
#include <gtest/gtest.h>

#include "hostos/chkpt/chkpt.h"
#include "hostos/sim/optics_srv/optics_srv_ctl.h"
#include "optics_ha.h"
#include "optics_servers.h"
#include "queue_fixture.h"

namespace queuetest {
namespace {

// Every case begins with four ports on controller 0 and the library up. start() ends by clearing
// the send log, so the counts a case checks hold only its own requests.
class EnqueueTest : public QueueTest {
 protected:
  void SetUp() override {
    QueueTest::SetUp();
    start(card_text(4));
  }
  // The request server's client asked for the card to go down (the mark a CARD DOWN command leaves).
  static constexpr uint32_t kCardDownReq = 0x77;
  // proxy_client() has to come first: its first call starts the request server and connects the
  // client whose record is marked here. The mark is written straight into that record, so no
  // command travels through the server.
  void mark_card_down() {
    ASSERT_NE(nullptr, proxy_client());
    optics_srv_client *c = optics_srv_node_clients();
    c->card_down_pending = 1;
    c->card_down_req_id = kCardDownReq;
  }
};

// The first create occupies port 1, so the second request cannot start on all of its ports. It
// still takes a place on each of them, which gives the lengths 1, 2 and 1.
TEST_F(EnqueueTest, BulkCreateWithOneBusyPortWaitsEverywhereWithoutItsHandles) {
  ASSERT_EQ(0u, add_create_req_to_list(create_req({1}), 0));
  ASSERT_EQ(1u, sends(OPTICS_IM_ATTR_CREATE));
  Batch b;
  // The result is 0 and not OPTICS_BATCH_SUSPENDED although both handles are passed in. The copies
  // must therefore carry neither handle, and their type becomes OP_TYPE_OIR instead of the
  // breakout asked for.
  EXPECT_EQ(0u, add_create_req_to_list(create_req({0, 1, 2}, OP_TYPE_BREAKOUT, &b.item, b.proxy()), 0));
  EXPECT_EQ(1u, sends(OPTICS_IM_ATTR_CREATE)) << "nothing more is sent while port 1 is busy";
  EXPECT_EQ(1u, queue_len(0));
  EXPECT_EQ(2u, queue_len(1));
  EXPECT_EQ(1u, queue_len(2));
  // On port 1 the running create is the head, so the copy to look at is the one behind it; on
  // ports 0 and 2 the copy is itself the head.
  for (const port_op_req *e : {p(0)->op_list, p(1)->op_list->next, p(2)->op_list}) {
    EXPECT_EQ(OP_TYPE_OIR, e->create_req->op_type);
    EXPECT_EQ(nullptr, e->create_req->verify_info);
    EXPECT_EQ(nullptr, e->create_req->sysdb_info);
    EXPECT_EQ(1u, e->create);
    EXPECT_FALSE(e->running);
  }
  EXPECT_NE(nullptr, p(0)->op_list->op_timer) << "a head that cannot start holds its wait timer";
  EXPECT_NE(nullptr, p(2)->op_list->op_timer);
  EXPECT_EQ(nullptr, p(1)->op_list->next->op_timer) << "an entry behind the head holds none";
}

TEST_F(EnqueueTest, BulkCreateOverIdlePortsIsSentOnceFromTheLastEntry) {
  // The client has to exist before the enqueue to receive the type notes, of which the case
  // expects one for each of the three ports.
  optest::SrvClient standby(OPTICS_SRV_SCOPE_RACK);
  Batch b;
  // With all ports idle the request starts at once, so here the batch is suspended. One timer
  // guards the whole request, and it sits on port 2, the last port named.
  EXPECT_EQ((uint32_t)OPTICS_BATCH_SUSPENDED, add_create_req_to_list(create_req({0, 1, 2}, 1, &b.item), 0));
  EXPECT_EQ(1u, sends(OPTICS_IM_ATTR_CREATE));
  EXPECT_EQ(nullptr, p(0)->op_list->op_timer);
  EXPECT_EQ(nullptr, p(1)->op_list->op_timer);
  ASSERT_NE(nullptr, p(2)->op_list->op_timer);
  ASSERT_EQ(1u, leaves().size());
  EXPECT_EQ(p(2)->op_list->op_timer, leaves()[0].leaf);
  for (uint32_t q : {0u, 1u, 2u}) EXPECT_EQ(1u, p(q)->op_type) << "the started type is recorded on port " << q;
  EXPECT_EQ(3u, standby.notes(HOSTOS_OPTICS_SRV_NOTE_OP_TYPE).size());
}

// The three neighbouring elements for port 0 collapse into one entry. Of the values at indexes 1
// and 2 the later one, OPTICS_BO_4X100, is kept, while bulk_count stays 4 because the copy is not
// split by port.
TEST_F(EnqueueTest, LanesOfOnePortMakeOneEntryAndTheLastBreakoutWins) {
  optics_driver_controller_create_type *r = create_req({0, 0, 0, 1});
  r->breakout_array[1] = OPTICS_BO_4X25;
  r->breakout_array[2] = OPTICS_BO_4X100;
  ASSERT_EQ(0u, add_create_req_to_list(r, 0));
  EXPECT_EQ(1u, queue_len(0));
  EXPECT_EQ(1u, queue_len(1));
  EXPECT_EQ((uint32_t)OPTICS_BO_4X100, p(0)->op_list->breakout_type);
  EXPECT_EQ(4, p(0)->op_list->create_req->bulk_count) << "the entry holds the whole request";
}

// The four handles differ but the port is the same, so the queue gains one entry, with one timer
// and one send for all four.
TEST_F(EnqueueTest, DeleteOfFourSubPortsOfOnePortIsOneEntry) {
  EXPECT_EQ(0u, add_delete_req_to_list(delete_req({2, 2, 2, 2}, {0x21, 0x22, 0x23, 0x24}), nullptr, 0));
  EXPECT_EQ(1u, queue_len(2));
  EXPECT_NE(nullptr, p(2)->op_list->op_timer);
  EXPECT_EQ(1u, sends(OPTICS_IM_ATTR_DELETE));
}

TEST_F(EnqueueTest, RequestsNamingUnknownCardsOrPortsOutsideTheRecordsQueueNothing) {
  optics_driver_controller_create_type *c = create_req({0});
  // The three kinds report a bad entry differently: a create gives ENOMEM for an unknown card and
  // EINVAL for a port out of range, an update gives EINVAL, and a delete returns 0 and queues
  // nothing.
  c->intf_attr_array[0].slot = 9;
  EXPECT_EQ((uint32_t)CERR_POSIX_ENOMEM, add_create_req_to_list(c, 0));
  optics_driver_controller_create_type *c2 = create_req({0, 1});
  c2->intf_attr_array[1].port = 200;
  EXPECT_EQ((uint32_t)CERR_POSIX_EINVAL, add_create_req_to_list(c2, 0));
  optics_driver_controller_delete_type *d = delete_req({0, 1}, {1, 2});
  d->controller_num_optics_delete_type[0] = 16;
  d->slot_num_optics_delete_type[1] = 9;
  EXPECT_EQ(0u, add_delete_req_to_list(d, nullptr, 0));
  optics_driver_controller_update_type *u = update_req({0});
  u->optics_num_optics_update_type[0] = 104;
  EXPECT_EQ((uint32_t)CERR_POSIX_EINVAL, add_update_req_to_list(u));
  // Port 0 is a valid first entry in the second create, so an empty queue there shows that a
  // request refused at a later entry leaves nothing behind on the earlier ones.
  for (uint32_t q = 0; q < 4; ++q) EXPECT_EQ(0u, queue_len(q));
  EXPECT_EQ(0u, hostos_im_sends());
  EXPECT_EQ((uint32_t)CERR_POSIX_ENOMEM, add_create_req_to_list(nullptr, 0));
  EXPECT_EQ(0u, add_delete_req_to_list(nullptr, nullptr, 0));
  EXPECT_EQ((uint32_t)CERR_POSIX_ENOMEM, add_update_req_to_list(nullptr));
}

// A third argument of 0 sets the bit and 1 clears it. Each word covers 64 ports, so port 5 is bit
// 5 of word 0 and port 69 = 64 + 5 is bit 5 of word 1.
TEST_F(EnqueueTest, PendingBitsFollowThePortsAndDriveTheCardState) {
  mark_card_down();
  Optics_Ctrl_ctx &ctrl = card()->controller[0];
  optics_update_port_op_bitmap(&ctrl, 5, 0);
  optics_update_port_op_bitmap(&ctrl, 69, 0);
  EXPECT_EQ(uint64_t{1} << 5, ctrl.op_pending[0]);
  EXPECT_EQ(uint64_t{1} << 5, ctrl.op_pending[1]);
  EXPECT_EQ(0u, ctrl.op_pending[2]);
  EXPECT_EQ((uint32_t)OPTICS_DRIVER_STATE_INTF_OPER_IN_PROG, card()->driver_state);
  optics_update_port_op_bitmap(&ctrl, 5, 1);
  EXPECT_EQ(0u, ctrl.op_pending[0]);
  EXPECT_EQ(uint64_t{1} << 5, ctrl.op_pending[1]);
  // Word 0 is empty by now, but port 69 is still pending in word 1, so the state may not change
  // until every word is clear.
  EXPECT_EQ((uint32_t)OPTICS_DRIVER_STATE_INTF_OPER_IN_PROG, card()->driver_state);
  optics_update_port_op_bitmap(&ctrl, 69, 1);
  EXPECT_EQ((uint32_t)OPTICS_DRIVER_STATE_INIT_SUCCESS, card()->driver_state);
  EXPECT_EQ(0u, card_cmd_answers(kCardDownReq)) << "no card-down answer while the card runs";
}

TEST_F(EnqueueTest, TheLastOperationOfAShutdownEndsIt) {
  mark_card_down();
  ASSERT_EQ(0u, add_create_req_to_list(create_req({0}), 0));
  ASSERT_EQ(0u, add_delete_req_to_list(delete_req({1}, {0x11}), nullptr, 0));
  // Cleared only after both operations were queued, so they are already running when the shutdown
  // begins and it has to wait for them.
  ctx_->initialized = 0;  // a shutdown asked for the card
  complete({0}, 1);
  EXPECT_EQ(0u, card_cmd_answers(kCardDownReq)) << "port 1 still runs";
  EXPECT_NE(0u, chkpt_ha_tbl);
  complete({1}, 0);
  EXPECT_EQ(1u, card_cmd_answers(kCardDownReq)) << "the card-down request is answered";
  EXPECT_EQ(0u, chkpt_ha_tbl) << "the checkpoint tables are unregistered";
  ctx_->initialized = 1;
}

// Unlike a bulk create, an update does not wait until all its ports are free. The copy behind port
// 1's create only holds the place, and the timer goes to port 0, whose copy is a head.
TEST_F(EnqueueTest, AnUpdateOverOneBusyPortIsSentAtOnceAndTheBusyPortKeepsItsCopy) {
  ASSERT_EQ(0u, add_create_req_to_list(create_req({1}), 0));
  Batch b;
  EXPECT_EQ(0u, add_update_req_to_list(update_req({0, 1}, OP_TYPE_SPEED_CHG, &b.item)))
      << "a request that waits on a port does not suspend its batch";
  EXPECT_EQ(1u, sends(OPTICS_IM_ATTR_UPDATE));
  ASSERT_EQ(2u, queue_len(1));
  EXPECT_EQ(nullptr, p(1)->op_list->next->update_req->verify_info);
  EXPECT_EQ(nullptr, p(0)->op_list->update_req->verify_info) << "no copy may resume a batch never suspended";
  EXPECT_NE(nullptr, p(0)->op_list->op_timer);
}

// A request that names a port twice, apart, queues the second entry behind the first: the request goes out once,
// from an entry at the head of its port, no waiting entry holds a timer, and one completion drains both ports.
class TwiceApartTest : public EnqueueTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(TwiceApartTest, IsSentOnceFromAHeadEntryAndDrains) {
  // The last two zeros are neighbours and share an entry, but the 2 separates them from the first
  // zero. Four elements thus give two entries on port 0 and one on port 2.
  const std::vector<uint32_t> ports = {0, 2, 0, 0};
  const uint32_t attr = GetParam();
  const uint32_t is_create = attr == OPTICS_IM_ATTR_CREATE ? 1 : 0;
  // Starts as a failure, so a parameter that matches none of the three branches stops at the
  // assertion below.
  uint32_t rc = 1;
  if (attr == OPTICS_IM_ATTR_CREATE) rc = add_create_req_to_list(create_req(ports), 0);
  if (attr == OPTICS_IM_ATTR_DELETE) rc = add_delete_req_to_list(delete_req(ports, {1, 2, 3, 4}), nullptr, 0);
  if (attr == OPTICS_IM_ATTR_UPDATE) rc = add_update_req_to_list(update_req(ports));
  ASSERT_EQ(0u, rc);
  EXPECT_EQ(1u, sends(attr));
  ASSERT_EQ(2u, queue_len(0));
  ASSERT_EQ(1u, queue_len(2));
  EXPECT_EQ(nullptr, p(0)->op_list->next->op_timer) << "the waiting entry holds no timer";
  ASSERT_EQ(1u, leaves().size());
  EXPECT_TRUE(p(0)->op_list->op_timer == leaves()[0].leaf || p(2)->op_list->op_timer == leaves()[0].leaf)
      << "the timer belongs to a head entry";
  // Port 0 is named once although it holds two entries. The second must leave with the first, or
  // it would start as a new operation and raise the send count to 2.
  complete({0, 2}, is_create);
  EXPECT_EQ(0u, queue_len(2));
  EXPECT_EQ(0u, queue_len(0)) << "the second copy went out with the request: dropped, not sent again";
  EXPECT_EQ(1u, sends(attr));
}

INSTANTIATE_TEST_SUITE_P(Kinds, TwiceApartTest,
                         ::testing::Values(OPTICS_IM_ATTR_CREATE, OPTICS_IM_ATTR_DELETE, OPTICS_IM_ATTR_UPDATE));

}  // namespace
}  // namespace queuetest
