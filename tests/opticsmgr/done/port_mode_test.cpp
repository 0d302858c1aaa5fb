// Port-mode changes after their first half: the re-creation a port-mode delete's completion queues, the follow-up
// that gives the neighbours their speed or breakout, and the removal of intermediate port-mode deletes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "done_fixture.h"
#include "hostos/sim/card/card_ctl.h"
#include "optics_queue.h"

namespace donetest {
namespace {

// The helpers build completed deletes and queue entries by hand and look up what a completion
// queued at a port. The pointers that queued_create and queued_update return belong to the queue,
// so they are valid only until their entry is removed.
class PortModeTest : public DoneTest {
 protected:
  // A completed port-mode delete of the ports (first port first), as the library hands it back.
  static optics_driver_controller_delete_type *mode_delete(const std::vector<uint32_t> &ports) {
    optics_driver_controller_delete_type *d = delete_copy(ports, OP_TYPE_PORT_MODE_CHG);
    // delete_copy sets the operation type but not this flag, so it is set here as well.
    d->is_port_mode_chg = 1;
    return d;
  }
  // The create queued at the port (head or behind), or NULL.
  const optics_driver_controller_create_type *queued_create(uint32_t q) {
    // The search starts at the head, so with several creates queued the one nearest the head is
    // returned.
    for (const port_op_req *e = p(q)->op_list; e != nullptr; e = e->next)
      if (e->create_req != nullptr) return e->create_req;
    return nullptr;
  }
  const optics_driver_controller_update_type *queued_update(uint32_t q) {
    for (const port_op_req *e = p(q)->op_list; e != nullptr; e = e->next)
      if (e->update_req != nullptr) return e->update_req;
    return nullptr;
  }
  static std::vector<uint32_t> entry_ports(const optics_driver_controller_create_type *n) {
    std::vector<uint32_t> out;
    for (int32_t i = 0; i < n->bulk_count; ++i) out.push_back(n->intf_attr_array[i].port);
    return out;
  }
  static std::vector<uint32_t> breakouts(const optics_driver_controller_create_type *n) {
    // The breakouts run parallel to the entries, one for each, so bulk_count bounds both arrays.
    return std::vector<uint32_t>(n->breakout_array, n->breakout_array + n->bulk_count);
  }
  // A queue entry holding a port-mode delete (or an update) of the port, appended behind what is there.
  void append(uint32_t q, bool port_mode_delete, void *vi = nullptr, void *si = nullptr) {
    // Zeroed, so the request pointers not set below stay NULL and the lookups above pass over
    // them.
    auto *e = static_cast<port_op_req *>(calloc(1, sizeof(port_op_req)));
    if (port_mode_delete) {
      e->delete_req = delete_copy({q}, OP_TYPE_PORT_MODE_CHG);
      e->delete_req->is_port_mode_chg = 1;
      e->delete_req->verify_info = vi;
      e->delete_req->sysdb_info = si;
    } else {
      // vi and si are used for deletes alone; an update entry drops them.
      e->update_req = update_copy({q}, OP_TYPE_OIR);
    }
    add_pending_op_req_to_per_port_list(0, q, 0, e);
  }
};

// A port that needs both its main interface and its lanes gets two entries, one with breakout 0
// and one with the lane breakout. Mode 4 with a mode count of 2 does this for ports 0 and 1, which
// gives ports {0, 0, 1, 1}.
TEST_F(PortModeTest, ThePortModeOfTheFirstPortDecidesTheRecreation) {
  start(queuetest::card_text(8, "", "",
                             "port 0 4 mode=5\nport 0 6 mode=1\nport 0 0 mode=4 mode_count=2\nport 0 2 mode=6\n"));
  struct Case {
    const char *name;
    uint32_t port;
    uint32_t bo_before;
    std::vector<uint32_t> want_ports, want_bo;
  } cases[] = {
      {"mode 5: the port and its 4x10 lanes", 4, 0, {4, 4}, {0, OPTICS_BO_4X10}},
      {"mode 6: the port and its 4x25 lanes", 2, 0, {2, 2}, {0, OPTICS_BO_4X25}},
      {"mode 1 with 4x25: the port and the next without breakout", 6, OPTICS_BO_4X25, {6, 7}, {0, 0}},
      {"mode 4 over two ports: each with and without 2x100", 0, 0, {0, 0, 1, 1},
       {0, OPTICS_BO_2X100, 0, OPTICS_BO_2X100}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the completion runs because mode 1 depends on it: with 4x25 the create for ports
    // 6 and 7 is queued, while the next test's 2x100 leaves the work to the follow-up.
    p(c.port)->bo_type = c.bo_before;
    optics_controller_delete_done_cb(mode_delete({c.port}));
    const optics_driver_controller_create_type *n = queued_create(c.port);
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(c.want_ports, entry_ports(n));
    EXPECT_EQ(c.want_bo, breakouts(n));
    EXPECT_EQ((uint32_t)OP_TYPE_PORT_MODE_CHG, n->op_type);
  }
}

TEST_F(PortModeTest, ModesWithoutARecreationQueueNothingAndTheRefreshStillRunsOncePerPort) {
  start(queuetest::card_text(8, "", "", "port 0 3 mode=2\nport 0 5 mode=1\n"));
  // Port 3 is listed twice, yet one refresh line is expected.
  optics_controller_delete_done_cb(mode_delete({3, 3}));
  EXPECT_EQ(0u, queue_len(3));
  EXPECT_EQ(1u, lines_with("optics", "Skipping controller create and updating the inventory"));
  // Mode 1 with a breakout that keeps the main interface is the follow-up's: the next port is updated.
  p(5)->bo_type = OPTICS_BO_GAUI_2X100;
  optics_controller_delete_done_cb(mode_delete({5}));
  EXPECT_EQ(nullptr, queued_create(5));
  EXPECT_EQ(1u, lines_with("optics", "handling port_mode for ctrl 0, port 5, mode 1"));
  EXPECT_NE(nullptr, queued_update(6));
}

TEST_F(PortModeTest, TheFollowUpTurnsTheNeighbourIntoAFasterPort) {
  start(queuetest::card_text(8, "", "", "port 0 5 mode=2\nport 0 3 mode=12\n"));
  struct Case {
    const char *name;
    uint32_t port;
    uint32_t want_speed;
    size_t want_led;
  } cases[] = {{"mode 2: 400G and the LED", 5, 400 * G, 1}, {"mode 12: 50G", 3, 50 * G, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that the LED count does not include the previous one.
    hostos_card_log_clear();
    // In modes 2 and 12 the neighbour is the port below: a change of port 5 speeds up port 4 and a
    // change of port 3 speeds up port 2. The handles 0x704 and 0x702 let the update be traced to
    // its port.
    const uint32_t before = c.port - 1;
    p(before)->ifhandles[0] = 0x700 + before;
    optics_port_mode_change_handler(0, 0, c.port, 1, OP_TYPE_PORT_MODE_CHG, nullptr, nullptr);
    EXPECT_EQ(c.want_speed, p(before)->speed);
    EXPECT_EQ(c.want_speed, p(before)->if_speed);
    const optics_driver_controller_update_type *u = queued_update(before);
    ASSERT_NE(nullptr, u);
    EXPECT_EQ(1, u->bulk_count);
    EXPECT_EQ(0x700 + before, u->ifhandle_array[0]);
    EXPECT_EQ(c.want_speed, u->capabilities_array[0].speed);
    EXPECT_EQ(0u, u->is_port_mode_chg);
    EXPECT_EQ(c.want_led, calls(HOSTOS_CARD_CTRL_OP, OPTICS_CTRL_OP_SET_LED_STATUS));
  }
  // The same port with the fourth argument 0 instead of 1 stops at the skip line.
  optics_port_mode_change_handler(0, 0, 5, 0, OP_TYPE_PORT_MODE_CHG, nullptr, nullptr);
  EXPECT_EQ(1u, lines_with("optics", "Skip Port mode chng handling for port 5 and mode 2"));
}

TEST_F(PortModeTest, ModesThreeEightNineTenRecreateTheBreakoutOfTheGroupsPort) {
  start(queuetest::card_text(8, "", "", "port 0 5 mode_count=4\nport 0 3 mode_count=3\nport 0 6 mode_count=2\n"));
  struct Case {
    uint32_t mode;
    uint32_t port;  // its port-mode query answers 4 (port 5), 3 (port 3) or 2 (port 6)
    uint32_t want_port;
    uint32_t want_bo;
  } cases[] = {{3, 5, 0, OPTICS_BO_GAUI_2X100}, {8, 3, 0, OPTICS_BO_1X100}, {9, 5, 0, OPTICS_BO_3X100},
               {10, 3, 0, OPTICS_BO_4X100},     {10, 6, 5, OPTICS_BO_4X100}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " port " << c.port);
    for (uint32_t q = 0; q < 8; ++q) {
      // The mode is written to all eight ports by hand, and the queues are emptied so that
      // queued_create cannot find a create from an earlier round.
      p(q)->port_mode = c.mode;
      while (p(q)->op_list != nullptr) remove_req_from_op_list(0, q, 0);
    }
    // Without this flag the follow-up skips the port, as the last check shows with port 4.
    p(c.port)->port_mode_recreate_bo = 1;
    optics_port_mode_change_handler(0, 0, c.port, 1, OP_TYPE_PORT_MODE_CHG, nullptr, nullptr);
    // The create may be queued at another port than the changed one: in mode 10, port 6 has its
    // create at port 5 and port 3 at port 0.
    const optics_driver_controller_create_type *n = queued_create(c.want_port);
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(1, n->bulk_count);
    EXPECT_EQ(c.want_bo, n->breakout_array[0]);
    EXPECT_EQ(c.want_bo, p(c.want_port)->bo_type);
  }
  p(4)->port_mode_recreate_bo = 0;
  optics_port_mode_change_handler(0, 0, 4, 1, OP_TYPE_PORT_MODE_CHG, nullptr, nullptr);
  // Port 4 is still in mode 10 from the last round of the loop.
  EXPECT_EQ(1u, lines_with("optics", "Skip Port mode chng handling for port 4, mode 10"));
}

TEST_F(PortModeTest, TheNeighboursQueuedCopiesDoNotSettleTheBatch) {
  start(queuetest::card_text(8, "", "", "port 0 4-6 mode=1\nport 0 4 mode_count=3\n"));
  queuetest::Batch b;
  struct Case {
    const char *name;
    uint32_t bo;
    std::vector<bool> kept;  // ports 5 and 6
  } cases[] = {{"no breakout: two ports", 0, {false}}, {"2x100: the group's last port keeps them", 7, {false, true}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t q = 4; q < 7; ++q)
      while (p(q)->op_list != nullptr) remove_req_from_op_list(0, q, 0);
    // Set again in each round because the follow-up resets it to 0.
    p(4)->bo_type = c.bo;
    optics_port_mode_change_handler(0, 0, 4, 1, OP_TYPE_PORT_MODE_CHG, &b.item, b.proxy());
    EXPECT_EQ(0u, p(4)->bo_type);
    // kept has one flag for each updated port from port 5 on, and its length is also the expected
    // bulk_count. {false} expects one port without the batch; {false, true} expects two, with the
    // batch and its proxy on port 6 alone, so that the batch is not settled by port 5's copy.
    for (size_t i = 0; i < c.kept.size(); ++i) {
      const optics_driver_controller_update_type *u = queued_update(5 + (uint32_t)i);
      ASSERT_NE(nullptr, u) << 5 + i;
      EXPECT_EQ((int32_t)c.kept.size(), u->bulk_count);
      EXPECT_EQ(c.kept[i] ? static_cast<void *>(&b.item) : nullptr, u->verify_info) << 5 + i;
      EXPECT_EQ(c.kept[i] ? static_cast<void *>(b.proxy()) : nullptr, u->sysdb_info) << 5 + i;
    }
  }
}

TEST_F(PortModeTest, NeighboursOutsideTheControllerAreRefused) {
  start(queuetest::card_text(8, "", "", "port 0 7 mode=1\nport 0 0 mode=2\n"));
  // Mode 1 looks upwards and mode 2 downwards: port 7 asks for port 8 and port 0 for port -1, both
  // outside the range 0 to 7.
  optics_port_mode_change_handler(0, 0, 7, 1, OP_TYPE_PORT_MODE_CHG, nullptr, nullptr);
  optics_port_mode_change_handler(0, 0, 0, 1, OP_TYPE_PORT_MODE_CHG, nullptr, nullptr);
  EXPECT_EQ(1u, lines_with("optics_err", "port 8 outside controller 0's ports, follow-up refused"));
  EXPECT_EQ(1u, lines_with("optics_err", "port -1 outside controller 0's ports, follow-up refused"));
  for (uint32_t q = 0; q < 8; ++q) EXPECT_EQ(0u, queue_len(q)) << q;
}

TEST_F(PortModeTest, IntermediatePortModeDeletesGoAndTheBatchesOnlyTheyCarriedAreResumed) {
  start(queuetest::card_text(8));
  queuetest::Batch alone, shared;
  // This delete becomes the head, which must survive. The next two are the intermediate ones to be
  // removed, and the update behind them must stay.
  append(1, true);
  append(1, true, &alone.item, alone.proxy());
  append(1, true, &shared.item, nullptr);
  append(1, false);
  append(2, true, &shared.item, nullptr);  // another port still carries this one
  port_op_req *head = p(1)->op_list;
  optics_driver_controller_delete_type *d = mode_delete({1});
  optics_remove_intermediate_reqs(d);
  // The removal only reads the ports from the request, so the test still has to free it, unlike a
  // copy handed to a completion.
  optics_free_delete_req(d);
  ASSERT_EQ(2u, queue_len(1));
  EXPECT_EQ(head, p(1)->op_list);
  // The update has moved up directly behind the head: four entries less the two removed.
  EXPECT_NE(nullptr, p(1)->op_list->next->update_req);
  EXPECT_EQ(1u, lines_with("optics", "Current queue for port 1: List:DDD"));
  EXPECT_EQ(1u, lines_with("optics", "Removed intermediate requests,count:2 for port 1"));
  EXPECT_EQ(1u, resumes_of(&alone.item));
  EXPECT_EQ(1u, alone.answers()) << "the card command only it carried is answered";
  // Port 2's delete still refers to this batch, so resuming it now would be too early.
  EXPECT_EQ(0u, resumes_of(&shared.item));
  EXPECT_EQ(1u, queue_len(2));
}

}  // namespace
}  // namespace donetest
