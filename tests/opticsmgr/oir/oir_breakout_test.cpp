// Breakout events: the breakout a module implies, the two-way decision of an inserted module, the breakout
// delete's entries, its refusal behind a queued removal and its reference entry.
#include <gtest/gtest.h>

#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "oir_fixture.h"
#include "optics_config.h"
#include "optics_queue.h"
#include "tests/opticsmgr/support/opticsmgr_test.h"

namespace oirtest {
namespace {

// The loop runs past both ends of the known types, so a mapping that is too wide shows up as a
// nonzero answer for a neighbour.
TEST(BoTypeOfModule, ModuleTypesImplyTheirNativeSplit) {
  for (uint32_t t = 190; t < 225; ++t) {
    uint32_t want = 0;
    if (t >= 200 && t <= 203) want = OPTICS_BO_2X100;
    if (t == 212 || t == 213) want = OPTICS_BO_2X200;
    // 217 lies between accepted types and must still give 0, so a plain range check from 214 to
    // 219 would fail here.
    if ((t >= 214 && t <= 216) || t == 218 || t == 219) want = OPTICS_BO_CFG_ONLY;
    EXPECT_EQ(want, optics_bo_type_of_module(t)) << t;
  }
}

// The request expected at the head of the port's queue after the handler ran; kNone also means
// that no client heard an event.
enum class Op { kNone, kDelete, kCreate };

TEST_F(OirTest, TheTwoWayHandlerFollowsTheModuleTypeTheSpeedAndThePortMode) {
  // A return of 1 means the port was left alone, 0 that a request was queued. After a delete,
  // bo_type already holds the split the module type implies, even where the simulated speed caused
  // the delete: type 212 simulated to 100G still ends at 15, while plain type 17 ends at 0. On an
  // unsplit port a simulated speed can pick the split itself: on type 17, 800G gives 14 and 200G
  // gives 8.
  struct Case {
    const char *name;
    uint32_t bo;
    uint8_t ifh;
    uint32_t type;
    uint32_t kind, sim_speed, mode;
    uint32_t bandwidth_check;
    int want_rc;
    uint32_t want_bo;
    Op want_op;
  } cases[] = {
      {"2x200 module keeps its split", 15, 3, 212, 0, 0, 0, 0, 1, 15, Op::kNone},
      {"2x200 simulated to 400G keeps it", 15, 3, 212, 2, 400 * G, 0, 0, 1, 15, Op::kNone},
      {"2x200 simulated to 100G deletes", 15, 3, 212, 2, 100 * G, 0, 0, 0, 15, Op::kDelete},
      {"2x200 port, 2x400 module", 15, 3, 219, 0, 0, 0, 0, 0, 14, Op::kDelete},
      {"2x200 port, plain module", 15, 3, 17, 0, 0, 0, 0, 0, 0, Op::kDelete},
      {"2x400 port, 2x100 module", 14, 3, 200, 0, 0, 0, 0, 0, 8, Op::kDelete},
      {"2x400 module keeps its split", 14, 3, 214, 0, 0, 0, 0, 1, 14, Op::kNone},
      {"2x400 simulated to 800G keeps it", 14, 3, 214, 2, 800 * G, 0, 0, 1, 14, Op::kNone},
      {"2x400 simulated to 400G deletes", 14, 3, 214, 2, 400 * G, 0, 0, 0, 14, Op::kDelete},
      {"2x100 module keeps its split", 8, 3, 201, 0, 0, 0, 0, 1, 8, Op::kNone},
      {"2x100 port, 2x200 module", 8, 3, 213, 0, 0, 0, 0, 0, 15, Op::kDelete},
      {"4x25 port keeps any module", 5, 5, 219, 0, 0, 0, 0, 1, 5, Op::kNone},
      {"unsplit 2x400 module in mode 0", 0, 1, 219, 0, 0, 0, 0, 0, 14, Op::kCreate},
      {"unsplit 2x400 module in mode 2", 0, 1, 219, 0, 0, 2, 0, 1, 0, Op::kNone},
      {"unsplit 2x100 module", 0, 1, 202, 0, 0, 0, 0, 0, 8, Op::kCreate},
      {"unsplit 2x200 module", 0, 1, 212, 0, 0, 2, 0, 0, 15, Op::kCreate},
      {"simulated 800G on a plain module", 0, 1, 17, 2, 800 * G, 2, 0, 0, 14, Op::kCreate},
      {"simulated 200G on a plain module", 0, 0, 17, 2, 200 * G, 2, 0, 0, 8, Op::kCreate},
      {"plain module", 0, 1, 17, 0, 0, 0, 0, 1, 0, Op::kNone},
      {"2x100 module on a bandwidth-check platform", 0, 1, 200, 0, 0, 0, 1, 1, 0, Op::kNone},
  };
  begin();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share port 1, so earlier events are dropped here and queued requests at the end of
    // the loop; leftovers would upset the checks for one notice or an empty queue.
    forget_heard();
    handles(1, c.ifh);
    p(1)->bo_type = c.bo;
    p(1)->optics_type = c.type;
    p(1)->port_mode = c.mode;
    ctx_->bandwidth_check = c.bandwidth_check;
    // A value the handler must overwrite: the rows that queue a request check that it became 0.
    uint32_t err = 0xdead;
    EXPECT_EQ(c.want_rc, optics_breakout_2x_handler(0, 0, 1, &err, c.kind, c.sim_speed, nullptr));
    EXPECT_EQ(c.want_bo, p(1)->bo_type);
    const port_op_req *e = p(1)->op_list;
    switch (c.want_op) {
      case Op::kNone:
        EXPECT_EQ(nullptr, e);
        EXPECT_TRUE(notices().empty());
        break;
      case Op::kDelete:
        ASSERT_NE(nullptr, e);
        ASSERT_NE(nullptr, e->delete_req);
        EXPECT_EQ((uint32_t)OP_TYPE_OIR, e->delete_req->op_type) << "no configuration request";
        break;
      case Op::kCreate:
        ASSERT_NE(nullptr, e);
        EXPECT_NE(nullptr, e->create_req);
        break;
    }
    if (c.want_op != Op::kNone) {
      EXPECT_EQ(0u, err);
      ASSERT_EQ(1u, notices().size());
      EXPECT_EQ(1u, notices()[0].speed_changed);
      EXPECT_EQ(1u, notices()[0].inserted);
    }
    while (p(1)->op_list != nullptr) remove_req_from_op_list(0, 1, 0);
  }
}

TEST_F(OirTest, ThePlatformCanSayAPortNeedsNoTwoWayHandling) {
  // Both ports get the same module type and port mode and differ in the platform's twox answer, so
  // that alone explains why port 1 returns 1 with an empty queue and port 2 takes its split. The
  // null error pointer is accepted on both paths.
  begin("port 0 1 twox=0 twox_mode=1\nport 0 2 twox=1 twox_mode=1\n");
  for (uint32_t q : {1u, 2u}) {
    handles(q, 1);
    p(q)->optics_type = 219;
    p(q)->port_mode = 1;
  }
  EXPECT_EQ(1, optics_breakout_2x_handler(0, 0, 1, nullptr, 0, 0, nullptr));
  EXPECT_TRUE(optest::has_trace_line("optics", " 2x100G Handling not needed  for port 1, port_mode 1"));
  EXPECT_EQ(0u, queue_len(1));
  EXPECT_EQ(0, optics_breakout_2x_handler(0, 0, 2, nullptr, 0, 0, nullptr)) << "mode 1 asks with the fourth argument";
  EXPECT_EQ((uint32_t)OPTICS_BO_CFG_ONLY, p(2)->bo_type);
}

TEST_F(OirTest, ABreakoutDeleteHasAnEntryPerHandleAndEightWithoutHandles) {
  begin();
  struct Case {
    const char *name;
    uint8_t ifh;
    int32_t want_count;
  } cases[] = {{"no handles", 0, 8}, {"4x25", 5, 5}, {"8x50: nine handles", 9, 9}};
  // A port with handles gets one delete entry for each, including the ninth of an 8x50 port.
  // Without handles the request still has eight entries, each with handle 0.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    handles(1, c.ifh);
    p(1)->bo_type = c.ifh == 9 ? OPTICS_BO_8X50 : OPTICS_BO_4X25;
    optics_driver_controller_delete_type *out = nullptr;
    ASSERT_EQ(0, optics_breakout_delete(0, 0, 1, 0, OP_TYPE_OIR, nullptr, nullptr, &out, 0));
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(c.want_count, out->bulk_count);
    for (int32_t i = 0; i < out->bulk_count; ++i) {
      EXPECT_EQ(c.ifh == 0 ? 0u : p(1)->ifhandles[i], out->ifhandle_array[i]);
      EXPECT_EQ(1u, out->optics_num_optics_delete_type[i]);
      EXPECT_EQ(kSlot, out->slot_num_optics_delete_type[i]);
    }
    while (p(1)->op_list != nullptr) remove_req_from_op_list(0, 1, 0);
  }
}

TEST_F(OirTest, ABreakoutDeleteBehindAQueuedRemovalIsRefused) {
  begin();
  handles(1, 2);
  p(1)->bo_type = OPTICS_BO_2X100;
  // The first call leaves a removal in the queue, and that makes the breakout delete below fail
  // with EINVAL. The refused call adds no request, so the queue length stays 1.
  ASSERT_EQ(0, optics_breakout_delete(0, 0, 1, 0, OP_TYPE_OIR, nullptr, nullptr, nullptr, 0));
  ASSERT_EQ(3u, optics_get_last_breakout_op(0, 0, 1));
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_breakout_delete(0, 0, 1, 0, OP_TYPE_BREAKOUT, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(0u, p(1)->bo_type);
  EXPECT_EQ(1u, queue_len(1));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Delete oir in progress for port 1. Cannot proceed with breakout delete"));
}

TEST_F(OirTest, AnAssociatedPortDeleteMarksItsReferencePortAndWaitsThere) {
  begin();
  handles(0, 1);
  optics_cfg_item item{};
  // Bit 0x4 makes the request count as a removal and bit 0x8 sets its rollback flag; the item
  // itself is not kept in verify_info.
  item.options = 0x4 | 0x8;
  ASSERT_EQ(0, optics_breakout_delete(0, 0, 0, 2, OP_TYPE_DELETE_ASSO_PORT, &item, nullptr, nullptr, 0));
  ASSERT_EQ(1u, queue_len(0));
  const port_op_req *e = p(0)->op_list;
  // The fourth argument names port 2, so bit 2 of the first bitmap word is set (value 4). Port 2's
  // queue gets an entry whose reference is the address of port 0's entry, which ties the two
  // queues together.
  EXPECT_EQ(uint64_t{1} << 2, e->asso_port_bm[0]);
  EXPECT_EQ(0u, e->asso_port_bm[1]);
  EXPECT_EQ((uint32_t)OP_TYPE_OIR, e->delete_req->op_type) << "options bit 0x4: treated as a removal";
  EXPECT_EQ(nullptr, e->delete_req->verify_info);
  EXPECT_EQ(1u, e->delete_req->rollback_flag);
  ASSERT_EQ(1u, queue_len(2));
  EXPECT_EQ(e, p(2)->op_list->reference);
}

TEST_F(OirTest, ABreakoutCreateCarriesTheItemAndItsRollbackFlag) {
  begin();
  optics_cfg_item item{};
  item.options = 0x8;
  // With the replies held the create stays suspended in the queue, where its fields can be read.
  hostos_im_hold_replies(1);
  const int rc = optics_breakout_create(0, 0, 1, OPTICS_BO_4X25, &item, nullptr, 1);
  EXPECT_EQ(OPTICS_BATCH_SUSPENDED, rc);
  EXPECT_EQ((uint32_t)OPTICS_BO_4X25, p(1)->bo_type);
  ASSERT_EQ(1u, queue_len(1));
  const optics_driver_controller_create_type *r = p(1)->op_list->create_req;
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(1, r->bulk_count);
  // The request holds the caller's pointer, not a copy of the item.
  EXPECT_EQ(&item, r->verify_info);
  EXPECT_EQ(1u, r->rollback_flag);
  hostos_im_hold_replies(0);
  hostos_im_release_replies();
}

TEST_F(OirTest, AReinitialisingUpdateRemakesTheModuleOnlyWhenTheSpeedNeedsIt) {
  begin("module 0 1 type=17 speed=100000000\n");
  p(1)->state = OPTICS_STATE_PRESENT_INIT;
  handles(1, 2);
  hostos_im_hold_replies(1);
  // Round 0 goes from 100G to 40G and remakes the module; in round 1 the speed already matches, so
  // the platform operations are skipped. Both rounds still send an update, and with the replies
  // held both stay queued.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    hostos_card_log_clear();
    EXPECT_EQ(0, optics_port_reinit_update(0, 0, 1, 40 * G));
    const size_t remade = round == 0 ? 1 : 0;  // the second time the module already runs 40G
    EXPECT_EQ(remade, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_DELETE, 0, 1));
    EXPECT_EQ(remade, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_OIR_INIT, 0, 1));
    EXPECT_EQ(remade, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_TYPE, 0, 1));
  }
  ASSERT_EQ(2u, queue_len(1));
  const optics_driver_controller_update_type *u = p(1)->op_list->update_req;
  ASSERT_NE(nullptr, u);
  // The port has two handles, yet the request has a single entry, for the first one: 0x100 + 0x10
  // * 1 + 0.
  EXPECT_EQ(1, u->bulk_count);
  EXPECT_EQ((uint32_t)OP_TYPE_OIR, u->op_type);
  EXPECT_EQ(1u, u->speed_chg);
  EXPECT_EQ(0x110u, u->ifhandle_array[0]);
  EXPECT_EQ(40 * G, u->capabilities_array[0].speed);
  EXPECT_EQ(nullptr, u->verify_info);
  EXPECT_EQ(0, optics_port_reinit_update(0, 0, 2, 40 * G)) << "no interfaces: nothing to send";
  EXPECT_EQ(0u, queue_len(2));
  hostos_im_hold_replies(0);
  hostos_im_release_replies();
  run();
}

}  // namespace
}  // namespace oirtest
