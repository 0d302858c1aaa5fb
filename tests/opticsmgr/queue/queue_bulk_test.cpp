// What keeps a bulk request cheap at the size of a card: the entries of one bulk create, delete or update read one
// request (each owns only its head record and the batch handles in it, and takes arrays of its own only to change
// them), and an operation writes each port's checkpoint record once.
#include <gtest/gtest.h>

#include <vector>

#include "hostos/chkpt/chkpt_ctl.h"
#include "optics_ha.h"
#include "optics_lookup.h"
#include "queue_fixture.h"

namespace queuetest {
namespace {

class BulkTest : public QueueTest {
 protected:
  // The port's HA record as the table holds it.
  static optics_chkpt_ha_port_rec port_record(uint32_t port) {
    optics_chkpt_ha_port_rec rec{};
    size_t len = sizeof rec;
    const uint32_t key = optics_chkpt_ha_key(HA_TYPE_PORT, 0, 0, port, 0);
    EXPECT_EQ(0, chkpt_ctl_record_bykey(0, OPTICS_CHKPT_TBL_HA, key, nullptr, &rec, &len)) << "port " << port;
    return rec;
  }
  // The packed record's member by value.
  static uint32_t op_type_of(uint32_t port) { return port_record(port).op_type; }
  static uint64_t saves() { return hostos_chkpt_ctl_calls(CHKPT_CTL_OP_SAVE); }
};

// Four ports behind busy heads, so that the bulk create waits in every queue: the entries read the same arrays,
// hold head records of their own, and a handle one entry gives up stays with the others. The request goes out
// whole once its ports are free, and its completion frees it once (the sanitizer builds see a second free).
TEST_F(BulkTest, TheEntriesOfABulkCreateShareItsArraysAndKeepTheirOwnBatchHandles) {
  start(card_text(4));
  for (uint32_t q = 0; q < 4; ++q) ASSERT_EQ(0u, add_create_req_to_list(create_req({q}), 0));
  Batch b;
  ASSERT_EQ(0u, add_create_req_to_list(create_req({0, 1, 2, 3}, OP_TYPE_SPEED_CHG, &b.item), 1));
  std::vector<port_op_req *> e;
  for (uint32_t q = 0; q < 4; ++q) {
    ASSERT_EQ(2u, queue_len(q));
    e.push_back(p(q)->op_list->next);
  }
  for (uint32_t q = 1; q < 4; ++q) {
    EXPECT_NE(e[0]->create_req, e[q]->create_req) << "port " << q << " owns its head record";
    EXPECT_EQ(e[0]->create_req->intf_attr_array, e[q]->create_req->intf_attr_array) << "port " << q;
    EXPECT_EQ(e[0]->create_req->contr_array, e[q]->create_req->contr_array) << "port " << q;
    EXPECT_EQ(4, e[q]->create_req->bulk_count);
  }
  optics_remove_verify_info_from_reqs(e[2], &b.item);
  EXPECT_EQ(nullptr, e[2]->create_req->verify_info);
  EXPECT_EQ(&b.item, e[3]->create_req->verify_info) << "a handle given up by one entry stays with the others";

  const size_t sent = sends(OPTICS_IM_ATTR_CREATE);
  complete({0, 1, 2, 3}, 1);
  EXPECT_EQ(sent + 1, sends(OPTICS_IM_ATTR_CREATE)) << "the bulk create went out once, from one entry";
  for (uint32_t q = 0; q < 4; ++q) EXPECT_EQ(1u, queue_len(q));
  complete({0, 1, 2, 3}, 1);
  for (uint32_t q = 0; q < 4; ++q) EXPECT_EQ(0u, queue_len(q));
  EXPECT_EQ(1u, resumes_of(&b.item));
}

// A port batch writes each port it saw saved once, at its end, with what the port holds then; nested batches
// write at the outermost end; outside a batch every save writes.
TEST_F(BulkTest, APortBatchWritesEachSavedPortOnceWithItsLastState) {
  start(card_text(4));
  const uint64_t before = saves();
  {
    optics::ChkptPortBatch outer;
    for (uint32_t t : {1u, 2u, 5u}) {
      p(0)->op_type = t;
      EXPECT_EQ(0, optics_chkpt_save_port(p(0)));
    }
    {
      optics::ChkptPortBatch inner;
      EXPECT_EQ(0, optics_chkpt_save_port(p(1)));
    }
    EXPECT_EQ(before, saves()) << "nothing is written before the outermost batch ends";
    p(1)->op_type = 7;
  }
  EXPECT_EQ(before + 2, saves()) << "one write for each port";
  EXPECT_EQ(5u, op_type_of(0));
  EXPECT_EQ(7u, op_type_of(1));
  EXPECT_EQ(0, optics_chkpt_save_port(p(0)));
  EXPECT_EQ(before + 3, saves());
}

// A bulk create over new interfaces: its reply hands the ports their handles, the dispatcher's completion retires
// it. The completion writes each port's record once, holding the port as the completion left it.
TEST_F(BulkTest, ACreateCompletionWritesEachPortRecordOnceWithWhatItLeft) {
  start(card_text(4));
  ASSERT_EQ(0u, add_create_req_to_list(create_req({0, 1, 2, 3}), 0));
  for (uint32_t q = 0; q < 4; ++q) EXPECT_EQ((uint32_t)OP_TYPE_OIR, op_type_of(q)) << "recorded at the start";
  run();
  const uint64_t before = saves();
  complete({0, 1, 2, 3}, 1);
  EXPECT_EQ(before + 4, saves());
  for (uint32_t q = 0; q < 4; ++q) {
    ASSERT_EQ(0u, queue_len(q)) << "port " << q;
    ASSERT_NE(0u, p(q)->ifhandles[0]) << "port " << q;
    const optics_chkpt_ha_port_rec rec = port_record(q);
    EXPECT_EQ(0u, uint32_t{rec.op_type}) << "port " << q;
    EXPECT_EQ(p(q)->ifhandles[0], uint32_t{rec.ifhandles[0]}) << "port " << q;
  }
}

// An update waiting behind busy heads: its entries read one set of arrays and own their head records. Port 0,
// whose handle the update left empty, starts it first and gets the handle filled in, in a copy of its own: the
// arrays the entries still waiting on the other ports read keep what the request said. The update goes out once;
// the waiting entries go when they reach their heads, the started one with its completion.
TEST_F(BulkTest, TheEntriesOfABulkUpdateShareItsArraysAndAStartFillsInItsOwnCopy) {
  start(card_text(4));
  for (uint32_t q = 0; q < 4; ++q) ASSERT_EQ(0u, add_create_req_to_list(create_req({q}), 0));
  optics_driver_controller_update_type *u = update_req({0, 1, 2, 3});
  u->ifhandle_array[0] = 0;
  Batch b;
  u->verify_info = &b.item;
  ASSERT_EQ(0u, add_update_req_to_list(u));
  std::vector<port_op_req *> e;
  for (uint32_t q = 0; q < 4; ++q) {
    ASSERT_EQ(2u, queue_len(q));
    e.push_back(p(q)->op_list->next);
  }
  const uint32_t *shared = e[0]->update_req->ifhandle_array;
  for (uint32_t q = 1; q < 4; ++q) {
    EXPECT_NE(e[0]->update_req, e[q]->update_req) << "port " << q << " owns its head record";
    EXPECT_EQ(shared, e[q]->update_req->ifhandle_array) << "port " << q;
    EXPECT_EQ(e[0]->update_req->optics_num_optics_update_type, e[q]->update_req->optics_num_optics_update_type);
  }
  EXPECT_EQ(nullptr, e[3]->update_req->verify_info) << "a waiting update carries no batch handle";

  p(0)->ifhandles[0] = 0x2000;
  const size_t sent = sends(OPTICS_IM_ATTR_UPDATE);
  complete({0}, 1);
  EXPECT_EQ(sent + 1, sends(OPTICS_IM_ATTR_UPDATE)) << "the bulk update went out from port 0's entry";
  ASSERT_EQ(e[0], p(0)->op_list);
  EXPECT_NE(shared, e[0]->update_req->ifhandle_array) << "the entry that filled in a handle has arrays of its own";
  EXPECT_EQ(0x2000u, e[0]->update_req->ifhandle_array[0]);
  EXPECT_EQ(0x1001u, e[0]->update_req->ifhandle_array[1]);
  for (uint32_t q = 1; q < 4; ++q) {
    ASSERT_EQ(2u, queue_len(q)) << "port " << q;
    EXPECT_EQ(shared, e[q]->update_req->ifhandle_array) << "port " << q;
  }
  EXPECT_EQ(0u, shared[0]) << "the shared arrays keep what the request said";

  complete({1, 2, 3}, 1);
  EXPECT_EQ(sent + 1, sends(OPTICS_IM_ATTR_UPDATE)) << "the copies that went out with it are not sent again";
  for (uint32_t q = 1; q < 4; ++q) EXPECT_EQ(0u, queue_len(q)) << "port " << q;
  complete({0, 1, 2, 3}, 0);
  EXPECT_EQ(0u, queue_len(0));
}

// A delete waiting behind busy heads: its entries read one set of lists. When it starts, the lists are rebuilt
// from the interfaces the ports hold then, in the sending entry's own copy; the other entries still read the
// request's lists, and every entry goes once when the delete completes.
TEST_F(BulkTest, TheEntriesOfABulkDeleteShareItsListsAndTheStartRewritesItsOwnCopy) {
  start(card_text(4));
  for (uint32_t q = 0; q < 4; ++q) ASSERT_EQ(0u, add_create_req_to_list(create_req({q}), 0));
  ASSERT_EQ(0u, add_delete_req_to_list(delete_req({0, 1, 2, 3}, {0x900, 0x901, 0x902, 0x903}), nullptr, 0));
  std::vector<port_op_req *> e;
  for (uint32_t q = 0; q < 4; ++q) {
    ASSERT_EQ(2u, queue_len(q));
    e.push_back(p(q)->op_list->next);
  }
  const uint32_t *shared = e[0]->delete_req->ifhandle_array;
  for (uint32_t q = 1; q < 4; ++q) {
    EXPECT_NE(e[0]->delete_req, e[q]->delete_req) << "port " << q << " owns its head record";
    EXPECT_EQ(shared, e[q]->delete_req->ifhandle_array) << "port " << q;
  }
  // The ports hold other interfaces by the time the delete starts.
  for (uint32_t q = 0; q < 4; ++q) {
    p(q)->ifh_count = 1;
    p(q)->ifhandles[0] = 0x100 + q;
    known(0x100 + q);
  }
  const size_t sent = sends(OPTICS_IM_ATTR_DELETE);
  complete({0, 1, 2, 3}, 1);
  EXPECT_EQ(sent + 1, sends(OPTICS_IM_ATTR_DELETE)) << "the bulk delete went out once";
  std::vector<const port_op_req *> own;
  for (uint32_t q = 0; q < 4; ++q) {
    ASSERT_EQ(1u, queue_len(q)) << "port " << q;
    if (p(q)->op_list->delete_req->ifhandle_array != shared) own.push_back(p(q)->op_list);
  }
  ASSERT_EQ(1u, own.size()) << "only the entry the delete went out from holds lists of its own";
  ASSERT_EQ(4, own[0]->delete_req->bulk_count);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(0x100u + i, own[0]->delete_req->ifhandle_array[i]) << "rewritten element " << i;
    EXPECT_EQ(0x900u + i, shared[i]) << "the shared lists keep what the request said, element " << i;
  }
  complete({0, 1, 2, 3}, 0);
  for (uint32_t q = 0; q < 4; ++q) EXPECT_EQ(0u, queue_len(q)) << "port " << q;
}

}  // namespace
}  // namespace queuetest
