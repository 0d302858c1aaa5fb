// Controller delete completion: handle counts, the re-creation after a plain delete and a quad change, the
// breakout's speed follow-up and retimer restore, the inventory refresh and the CoherentDSP hand-off.
#include <gtest/gtest.h>

#include "done_fixture.h"
#include "hostos/sim/card/card_ctl.h"
#include "tests/opticsmgr/support/opticsmgr_test.h"

namespace donetest {
namespace {

// Hands finished delete requests from delete_copy straight to optics_controller_delete_done_cb and
// checks what follows from them. The operation type of the request, together with the state of the
// port, decides whether handles are kept, a create is queued, retimers are restored or the
// inventory is refreshed. The results are read from the port records, the queued operations, the
// card's log of calls and the trace. There is no common card: each test starts its own, because
// several need port modes, quads or deleted modes in the card text.
class DeleteDoneTest : public DoneTest {
 protected:
  // Calls of a card operation (number) or port operation (position) on controller 0, port q.
  static size_t card_op_calls(int op, int q) { return calls(HOSTOS_CARD_CARD_OP, op, 0, q); }
  static size_t port_op_calls(int op, int q) { return calls(HOSTOS_CARD_PORT_OP, op, 0, q); }
  // Counts over the whole trace, so a test with several cases has to subtract the count it took
  // before.
  static size_t speed_checks(uint32_t q) {
    return lines_with("optics", "For Port " + std::to_string(q) + ", controller 0 default_speed");
  }
  // Gives port q a main handle and four lane handles that show where they belong: port 1 gets
  // 0x510 for the main interface and 0x511 to 0x514 for its lanes.
  void give_lanes(uint32_t q) {
    for (uint32_t h = 0; h < 5; ++h) p(q)->ifhandles[h] = 0x500 + 0x10 * q + h;
    p(q)->ifh_count = 5;
  }
};

// The same card delete keeps the main interface while a breakout is in progress and forgets all
// five handles otherwise, so the flag on the port outranks the operation type.
TEST_F(DeleteDoneTest, TheDeleteDecidesHowManyHandlesThePortKeeps) {
  start(queuetest::card_text(4));
  struct Case {
    const char *name;
    uint32_t op_type;
    uint32_t bo_type;
    uint32_t bo_in_progress;
    uint8_t want_count;
    bool main_kept;
  } cases[] = {
      {"breakout delete keeps the main interface", OP_TYPE_BREAKOUT, OPTICS_BO_4X25, 0, 1, true},
      {"any delete while a breakout is in progress", OP_TYPE_CARD_DELETE, OPTICS_BO_4X25, 1, 1, true},
      {"port-mode delete of a 4x100 port", OP_TYPE_PORT_MODE_CHG, OPTICS_BO_4X100, 0, 1, true},
      {"card delete forgets everything", OP_TYPE_CARD_DELETE, OPTICS_BO_4X25, 0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    give_lanes(1);
    p(1)->bo_type = c.bo_type;
    p(1)->breakout_in_progress = c.bo_in_progress;
    p(1)->port_mode = 2;  // the port-mode branch ends at once in mode 2
    // The request names only lane handle 0x511, yet the card delete must clear the whole port:
    // what is kept does not depend on which handles the request lists.
    optics_controller_delete_done_cb(delete_copy({1}, c.op_type, {0x511}));
    EXPECT_EQ(c.want_count, p(1)->ifh_count);
    EXPECT_EQ(c.main_kept ? 0x510u : 0u, p(1)->ifhandles[0]);
    for (uint32_t h = 1; h < 5 && !c.main_kept; ++h) EXPECT_EQ(0u, p(1)->ifhandles[h]) << h;
    p(1)->breakout_in_progress = 0;
  }
}

TEST_F(DeleteDoneTest, APlainDeleteInPortMode5RecreatesThePortAndItsTenGigLanes) {
  start(queuetest::card_text(4, "", "", "port 0 1 mode=5\n"));
  give_lanes(1);
  optics_controller_delete_done_cb(delete_copy({1}, OP_TYPE_OIR, {0x510}));
  EXPECT_EQ(0u, p(1)->ifh_count);
  ASSERT_EQ(1u, queue_len(1));
  // Looked at before run(), while the new create still waits at the head of the queue. Its first
  // entry is the port itself, without breakout, and its second the 4X10 lanes, which together make
  // the five handles checked at the end.
  const optics_driver_controller_create_type *n = p(1)->op_list->create_req;
  ASSERT_NE(nullptr, n);
  ASSERT_EQ(2, n->bulk_count);
  EXPECT_EQ(0u, n->breakout_array[0]);
  EXPECT_EQ((uint32_t)OPTICS_BO_4X10, n->breakout_array[1]);
  run();  // the create goes out at once and completes
  EXPECT_EQ((uint32_t)OPTICS_BO_4X10, p(1)->bo_type);
  EXPECT_EQ(5, p(1)->ifh_count) << "main interface and four 10G lanes";
}

// With both ports left out, the new create has no entry to carry, so it is dropped as a whole.
// That is why the trace has one line and not one per port.
TEST_F(DeleteDoneTest, APlainDeleteOfPortsDeletedInTheirModeQueuesNothing) {
  start(queuetest::card_text(4, "", "", "port 0 2-3 deleted_modes=0\n"));
  optics_controller_delete_done_cb(delete_copy({2, 3}, OP_TYPE_OIR));
  EXPECT_EQ(0u, queue_len(2) + queue_len(3));
  EXPECT_EQ(1u, lines_with("optics_err", "No create. free create ptr"));
}

// The follow-up is skipped only when there is no new speed and the old one is the default.
// Otherwise a difference between the two queues a 2x create and the old speed takes the value of
// the new one: 100G to 40G leaves 40G, and 40G with no new speed leaves 0.
TEST_F(DeleteDoneTest, BreakoutDeleteFollowsASpeedChangeAndRestoresEachRetimerOnce) {
  start(queuetest::card_text(4));
  struct Case {
    const char *name;
    uint32_t old_speed, new_speed;
    size_t want_2x;
    size_t want_checks;  // per entry: port 0 is named twice
    uint32_t want_old;
  } cases[] = {
      {"equal speeds", 100 * G, 100 * G, 0, 2, 100 * G},
      {"speed changed", 100 * G, 40 * G, 1, 2, 40 * G},
      {"no new speed, old one the default", 100 * G, 0, 0, 0, 100 * G},
      {"no new speed, another old one", 40 * G, 0, 1, 2, 0},
  };
  // Only the address matters: it marks the creates that came from this request, so they can be
  // told from others in the queues.
  optics_cfg_item item{};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The card's log is cleared for each case so that its calls can be counted from zero. The
    // trace is not, hence the count taken next.
    hostos_card_log_clear();
    const size_t checks_before = speed_checks(0);
    p(0)->restart_rec->old_speed = c.old_speed;
    p(0)->restart_rec->new_speed = c.new_speed;
    // Two-way modules in unsplit ports: the 2x handler queues the 2x400 create itself, with the item.
    for (uint32_t q : {0u, 1u}) p(q)->optics_type = 219;
    // Port 0 is named twice, as when several of its interfaces are deleted. Its speed is checked
    // for both entries, but there must be one 2x create at most and one retimer restore.
    optics_driver_controller_delete_type *d = delete_copy({0, 0, 1}, OP_TYPE_BREAKOUT);
    d->verify_info = &item;
    optics_controller_delete_done_cb(d);
    size_t twox = 0;
    for (uint32_t q : {0u, 1u}) {
      for (port_op_req *e = p(q)->op_list; e != nullptr; e = e->next) {
        EXPECT_EQ(nullptr, e->delete_req) << "the 2x handler handled the port: no delete of its own";
        if (e->create_req != nullptr && e->create_req->verify_info == &item) ++twox;
      }
      while (p(q)->op_list != nullptr) remove_req_from_op_list(0, q, 0);
      // Leaves the port unsplit and its queue empty, as the next case expects to find it.
      p(q)->bo_type = OPTICS_BO_NONE;
    }
    ASSERT_EQ(c.want_2x, twox);
    EXPECT_EQ(c.want_checks, speed_checks(0) - checks_before);
    EXPECT_EQ(c.want_old, p(0)->restart_rec->old_speed);
    EXPECT_EQ(1u, card_op_calls(OPTICS_CARD_OP_BREAKOUT_APPLY, 0)) << "once per distinct port";
    EXPECT_EQ(1u, card_op_calls(OPTICS_CARD_OP_BREAKOUT_APPLY, 1));
    hostos_card_port_info info{};
    ASSERT_EQ(0, hostos_card_port_info_get(0, 0, &info));
    // Read from the simulated card and not from the port record, which the loop above has just
    // reset itself.
    EXPECT_EQ(0u, info.bo_type);
  }
}

// The speeds differ here too, but the module type is 17 instead of 219. The handler then declines
// the port, which is no failure, and the delete has to be queued by its caller.
TEST_F(DeleteDoneTest, TheTwoByHandlerLeavingThePortToTheCallerQueuesItsDelete) {
  start(queuetest::card_text(4));
  p(2)->restart_rec->old_speed = 100 * G;
  p(2)->restart_rec->new_speed = 400 * G;
  p(2)->ifhandles[0] = 0x62;
  p(2)->ifh_count = 1;
  p(2)->optics_type = 17;  // no two-way module: the 2x handler leaves the port to its caller
  optics_controller_delete_done_cb(delete_copy({2}, OP_TYPE_BREAKOUT));
  EXPECT_EQ(0u, lines_with("optics_err", "special handling failed"));
  ASSERT_EQ(1u, queue_len(2));
  EXPECT_NE(nullptr, p(2)->op_list->delete_req) << "the 2x handler left the delete to its caller";
}

// Ports 1 and 2 have quad numbers outside the controller and must lose only the speed setting, not
// the module initialisation. Port 3 has a valid quad, but its initialisation is made to fail.
TEST_F(DeleteDoneTest, QuadReinitialisationRaisesUnsupportedOnceAndIgnoresQuadsOutsideTheController) {
  start(queuetest::card_text(4, "", "", "port 0 1 quad=15\nport 0 2 quad=255\nport 0 3 quad=2\n"));
  card()->controller[0].quad_speed[2] = OPTICS_QUAD_SPEED_10G;
  hostos_card_ctl_fail(HOSTOS_CARD_OP(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_OIR_INIT), HOSTOS_CARD_KEY(0, 3), 95, 0, 2);
  // The second round meets a fault that is already raised. The counts of 2 below are one per
  // round, while the fault's own line must stay at 1.
  for (int round = 0; round < 2; ++round) {
    optics_driver_controller_delete_type *d = delete_copy({1, 2, 3}, OP_TYPE_OIR);
    // Turns the plain delete into one that initialises the modules again after a quad change.
    d->extra_arg1 = 1;
    optics_controller_delete_done_cb(d);
  }
  EXPECT_TRUE(declared(p(3), OPTICS_FM_FAULT_UNSUPPORTED));
  EXPECT_EQ(1u, lines_with("optics_err", "Controller 0 Port 3, quad change sfp init failed"))
      << "the second failure finds the fault raised";
  EXPECT_EQ(2u, port_op_calls(OPTICS_PD_OP_SET_SPEED, 3)) << "quad 2 at 10G";
  EXPECT_EQ(0u, port_op_calls(OPTICS_PD_OP_SET_SPEED, 1) + port_op_calls(OPTICS_PD_OP_SET_SPEED, 2));
  EXPECT_EQ(2u, lines_with("optics_err", "quad 15 outside the controller's quads"));
  EXPECT_EQ(2u, lines_with("optics_err", "quad 255 outside the controller's quads"));
  EXPECT_EQ(2u, port_op_calls(OPTICS_PD_OP_OIR_INIT, 1)) << "the module is still re-initialised";
}

// Both ports travel in a single create with two entries, found in port 0's queue, and it keeps the
// operation type of the delete.
TEST_F(DeleteDoneTest, AQuadChangeRecreatesEveryPortWithoutBreakout) {
  start(queuetest::card_text(4));
  optics_controller_delete_done_cb(delete_copy({0, 1}, OP_TYPE_QUAD_RECONFIG));
  ASSERT_EQ(1u, queue_len(0));
  const optics_driver_controller_create_type *n = p(0)->op_list->create_req;
  ASSERT_NE(nullptr, n);
  EXPECT_EQ(2, n->bulk_count);
  EXPECT_EQ((uint32_t)OP_TYPE_QUAD_RECONFIG, n->op_type);
  EXPECT_EQ(0u, n->breakout_array[0] + n->breakout_array[1]);
}

TEST_F(DeleteDoneTest, SeveralInterfacesOfAPortRefreshTheInventoryOnce) {
  start(queuetest::card_text(4));
  p(0)->bo_type = OPTICS_BO_4X25;
  p(0)->speed = 100 * G;
  p(0)->if_speed = 25 * G;
  // Four entries but two distinct ports, so the inventory line is expected twice. Port 0 also goes
  // back from its 25G lane speed to the port's 100G and loses its breakout.
  optics_controller_delete_done_cb(delete_copy({0, 0, 0, 1}, OP_TYPE_CARD_DELETE));
  EXPECT_EQ(2u, lines_with("optics", "Skipping controller create and updating the inventory"));
  EXPECT_EQ(1u, lines_with("optics", "already present for port 0 with speed 100G"));
  EXPECT_EQ(0u, p(0)->bo_type);
  EXPECT_EQ(100 * G, p(0)->if_speed);
  EXPECT_EQ(1u, lines_with("optics", "Controller 0 polling cleanup done"));
}

TEST_F(DeleteDoneTest, ACoherentDspDeleteIsHandedOnAndUnknownSlotsAreSkipped) {
  start(queuetest::card_text(4));
  optics_driver_controller_delete_type *d = delete_copy({0}, OP_TYPE_OIR);
  d->intf_type = OPTICS_INTF_TYPE_COH_DSP;
  optics_controller_delete_done_cb(d);
  EXPECT_EQ(1u, lines_with("optics", "CoherentDSP cntrl delete done"));
  d = delete_copy({0, 1}, OP_TYPE_CARD_DELETE);
  // Each entry is spoilt in its own way: the first names an unknown slot, the second an optics
  // number of 300 in a known slot. The traces checked below are those of the first.
  d->slot_num_optics_delete_type[0] = 9;
  d->optics_num_optics_delete_type[1] = 300;
  optics_controller_delete_done_cb(d);
  EXPECT_EQ(1u, lines_with("optics_err", "[optics_update_ifhcount] Can't find card idx from del req. del idx 0"));
  EXPECT_EQ(2u, lines_with("optics_err", "Can't find card idx from del req. slot 9 index 0")) << "the card branch and the refresh";
  optics_controller_delete_done_cb(nullptr);
  EXPECT_EQ(1u, lines_with("optics_err", "No cntrl delete type in controller delete cb fn"));
}

}  // namespace
}  // namespace donetest
