// Port-mode change processing: the requests each old mode queues, the ports whose mode changes and what the
// platform records; mode 7; the serdes-sharing paths.
#include <gtest/gtest.h>

#include "hostos/cerr/cerr.h"
#include "optics_queue.h"
#include "port_mode_fixture.h"

namespace pmtest {
namespace {

// The first request queued at a port's head, of either kind.
struct Seen {
  char kind = '-';  // 'D', 'U' or '-'
  int32_t count = 0;
  // The breakouts are filled for deletes only, while handles and ports are filled for both kinds.
  std::vector<uint32_t> handles, bos, ports;
  std::vector<int> speed_none;
  uint32_t op_type = 0, flag = 0;
};

// Adds a scan of the queue heads to the fixture, so that a table row can state the one request it
// expects without naming the port or the request kind to look at.
class ChangeTest : public PortModeTest {
 protected:
  // Walks ports 0 to 7 and copies out the first head that is a delete or an update. A create at a
  // head is passed over, as is a request behind the head, so the queues must be empty before the
  // change under test.
  Seen seen() {
    Seen s;
    for (uint32_t q = 0; q < 8; ++q) {
      if (const optics_driver_controller_delete_type *d = head_delete(q)) {
        s.kind = 'D';
        s.count = d->bulk_count;
        for (int32_t i = 0; i < d->bulk_count; ++i) {
          s.handles.push_back(d->ifhandle_array[i]);
          s.bos.push_back(d->brkt_delete_type[i]);
          s.ports.push_back(d->optics_num_optics_delete_type[i]);
        }
        s.op_type = d->op_type;
        s.flag = d->is_port_mode_chg;
        return s;
      }
      if (const optics_driver_controller_update_type *u = head_update(q)) {
        s.kind = 'U';
        s.count = u->bulk_count;
        for (int32_t i = 0; i < u->bulk_count; ++i) {
          s.handles.push_back(u->ifhandle_array[i]);
          s.ports.push_back(u->optics_num_optics_update_type[i]);
          // Reduces the capability bit to 1 or 0, so rows can be compared as plain integers; 1
          // stands for a port set to no speed.
          s.speed_none.push_back(u->capabilities_array[i].f112 ? 1 : 0);
        }
        s.op_type = u->op_type;
        s.flag = u->is_port_mode_chg;
        return s;
      }
    }
    return s;
  }
};

TEST_F(ChangeTest, RequestTableByOldMode) {
  start_ports("", "", "port 0 4 mode_count=4\n");
  struct Row {
    const char *what;
    // The range sp to ep is what the change is called with. The group whose modes change can also
    // be taken from the platform, as with the count of 4 given for port 4 in mode 10.
    uint32_t old_mode, new_mode, sp, ep;
    char kind;
    std::vector<uint32_t> handles, bos;
    std::vector<int> speed_none;
    std::vector<uint32_t> modes;  // ports sp .. sp + 3 afterwards
  } rows[] = {
      {"1 to 2: the next port at speed 0", 1, 2, 0, 1, 'U', {0x110}, {}, {1}, {2, 2, 1, 1}},
      {"1 to 10: the platform's count of ports at speed 0", 1, 10, 4, 7, 'U', {0x510, 0x610, 0x710}, {},
       {1, 1, 1}, {10, 10, 10, 10}},
      {"1 to 5: first handles of the group", 1, 5, 0, 1, 'D', {0x100, 0x110}, {0, 0}, {}, {5, 5, 1, 1}},
      {"2: one update of the start port at its speed", 2, 6, 0, 1, 'U', {0x100}, {}, {0}, {6, 6, 2, 2}},
      {"3: the start port's sub-interfaces", 3, 0, 0, 1, 'D', {0x101, 0x102}, {0, 0}, {}, {0, 0, 3, 3}},
      {"4: every handle, breakout 0 then 8", 4, 0, 0, 1, 'D', {0x100, 0x101, 0x102, 0x110, 0x111},
       {0, 8, 8, 0, 8}, {}, {0, 0, 4, 4}},
      {"5: every handle of the start port", 5, 0, 0, 1, 'D', {0x100, 0x101, 0x102}, {0, 0, 0}, {}, {0, 0, 5, 5}},
      {"6: every handle of the start port", 6, 0, 0, 1, 'D', {0x100, 0x101, 0x102}, {0, 0, 0}, {}, {0, 0, 6, 6}},
      {"8: the first handle stays", 8, 0, 0, 1, 'D', {0x101, 0x102}, {0, 0}, {}, {0, 0, 8, 8}},
      {"12: the start port at its speed", 12, 0, 0, 1, 'U', {0x100}, {}, {0}, {0, 0, 12, 12}},
      {"13 to 12: the next port at speed 0", 13, 12, 0, 1, 'U', {0x110}, {}, {1}, {12, 12, 13, 13}},
      {"0 to 5: first handles, breakout 3", 0, 5, 0, 1, 'D', {0x100, 0x110}, {3, 3}, {}, {5, 5, 0, 0}},
      {"0 to 6: first handles, breakout 5", 0, 6, 0, 1, 'D', {0x100, 0x110}, {5, 5}, {}, {6, 6, 0, 0}},
      {"0 to 2: no request, the group takes the mode", 0, 2, 0, 1, '-', {}, {}, {}, {2, 2, 0, 0}},
      {"7: nothing", 7, 0, 0, 1, '-', {}, {}, {}, {7, 7, 7, 7}},
      {"13 to 0: nothing", 13, 0, 0, 1, '-', {}, {}, {}, {13, 13, 13, 13}},
      {"11 without serdes sharing: nothing", 11, 0, 0, 1, '-', {}, {}, {}, {11, 11, 11, 11}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    clear_queues();
    // All eight ports start in the old mode, so a port outside the changed group shows that mode
    // afterwards. From 1 to 2 on ports 0-1, the modes of ports 0-3 end as 2, 2, 1, 1.
    for (uint32_t q = 0; q < 8; ++q) {
      p(q)->port_mode = r.old_mode;
      // Cleared for each row because the 1 to 10 row expects the change itself to set it on port
      // 7.
      p(q)->end_of_group = 0;
      give(q, {0x100 + 0x100 * q, 0x101 + 0x100 * q, 0x102 + 0x100 * q});
    }
    // Replaces the three handles just given to the second port with two of its own. Port 1 then
    // has 0x110 and 0x111, which lets the mode 4 row show five handles from two ports in order.
    give(r.sp + 1, {0x110 + 0x100 * r.sp, 0x111 + 0x100 * r.sp});
    // One handle each for ports 5 to 7, matching the three updates that the four-port group
    // produces after its start port.
    if (r.sp == 4) give(5, {0x510}), give(6, {0x610}), give(7, {0x710});
    // The value is no mode text, which does no harm: the change takes both modes from its
    // arguments and uses the item for the event and for resuming the batch.
    sysdb_vrfn_item_t *it = item(SYSDB_EVENT_SET, nullptr, "x");
    // The new mode comes before the old one in the argument list; swapping them still compiles, as
    // both are plain integers.
    const int rc = optics_port_mode_change(0, r.sp, r.ep, r.new_mode, r.old_mode, it, nullptr, 0);
    const Seen s = seen();
    EXPECT_EQ(r.kind, s.kind);
    // A queued request means the batch must wait, so the change returns the suspend value; with
    // nothing queued it returns 0.
    EXPECT_EQ(r.kind == '-' ? 0 : static_cast<int>(kSuspend), rc);
    EXPECT_EQ(r.handles, s.handles);
    if (r.kind == 'D') {
      EXPECT_EQ(r.bos, s.bos);
    }
    if (r.kind == 'U') {
      EXPECT_EQ(r.speed_none, s.speed_none);
    }
    if (r.kind != '-') {
      EXPECT_EQ(6u, s.op_type);
      EXPECT_EQ(1u, s.flag);
      // The platform's record is checked on the configured ports sp to ep, and just for rows that
      // queue a request.
      for (uint32_t q = r.sp; q <= r.ep; ++q) EXPECT_EQ(r.new_mode, pd_mode(q)) << "platform, port " << q;
    }
    EXPECT_EQ(r.modes, modes(r.sp, r.sp + 3));
    if (r.old_mode == 1 && r.new_mode == 10) {
      EXPECT_EQ(1u, p(7)->end_of_group) << "the last port of the group";
    }
  }
}

// A modify moves the recorded modes from 5 to 6 on the two configured ports and does nothing else:
// no request, no platform call and a result of 0, although both ports carry interfaces.
TEST_F(ChangeTest, ModifyEventOnlyRecordsModes) {
  start_ports();
  give(0, {0x100});
  give(1, {0x110});
  sysdb_vrfn_item_t *it = item(SYSDB_EVENT_MODIFY, "4x10", "4x25");
  p(0)->port_mode = p(1)->port_mode = 5;
  EXPECT_EQ(0, optics_port_mode_change(0, 0, 1, 6, 5, it, nullptr, 0));
  EXPECT_EQ('-', seen().kind);
  EXPECT_EQ((std::vector<uint32_t>{6, 6, 0}), modes(0, 2));
  EXPECT_EQ(0u, pd_mode(0)) << "the platform is not told on a modify";
}

TEST_F(ChangeTest, DeletesAreSizedByTheHandlesThePortsCarry) {
  start_ports();
  // Nine interfaces on the start port and none on the end port. Old mode 5 deletes every handle of
  // the start port, so the request must hold nine entries and not a smaller fixed number.
  give(0, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  p(0)->port_mode = 5;
  EXPECT_EQ(static_cast<int>(kSuspend),
            optics_port_mode_change(0, 0, 1, 0, 5, item(SYSDB_EVENT_DELETE, "4x10", nullptr), nullptr, 0));
  EXPECT_EQ(9, seen().count);
  give(0, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(9, static_cast<int>(p(0)->ifh_count));
}

TEST_F(ChangeTest, ModeSevenSetDeleteAndStandby) {
  start_ports();
  sysdb_vrfn_item_t *set = item(SYSDB_EVENT_SET, nullptr, "4x10-4x25");
  // The end port has no interface: modes recorded, platform told, nothing deleted.
  EXPECT_EQ(0, optics_port_mode7_change(0, 0, 1, 7, 0, set, nullptr));
  EXPECT_EQ((std::vector<uint32_t>{7, 7}), modes(0, 1));
  EXPECT_EQ(7u, pd_mode(1));
  // The mark is set even though there was nothing to delete, since it records that the port is
  // gone in this mode.
  EXPECT_EQ(1u, p(1)->deleted_in_mode);
  EXPECT_EQ(nullptr, head_delete(1));
  // With interfaces: deleted with op type 7 and the start port as reference, the end port shut and its PHY off.
  give(3, {0x310});
  p(3)->state = OPTICS_STATE_PRESENT;
  // Empties the call log so that the count of shut calls below belongs to this change alone.
  hostos_card_log_clear();
  EXPECT_EQ(static_cast<int>(kSuspend), optics_port_mode7_change(0, 2, 3, 7, 0, set, nullptr));
  const optics_driver_controller_delete_type *gone = head_delete(3);
  ASSERT_NE(nullptr, gone);
  EXPECT_EQ(1, gone->bulk_count);
  EXPECT_EQ(0x310u, gone->ifhandle_array[0]);
  EXPECT_EQ(7u, gone->op_type);
  EXPECT_EQ(static_cast<void *>(set), gone->verify_info);
  hostos_card_port_info info{};
  ASSERT_EQ(0, hostos_card_port_info_get(0, 3, &info));
  EXPECT_EQ(1u, info.phy_disables);
  EXPECT_EQ(1u, card_calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_ADMIN_STATE_BY_IFNAME, 0, 3));
  // Delete: the end port is created again.
  clear_queues();
  sysdb_vrfn_item_t *del = item(SYSDB_EVENT_DELETE, "4x10-4x25", nullptr);
  EXPECT_EQ(static_cast<int>(kSuspend), optics_port_mode7_change(0, 2, 3, 0, 7, del, nullptr));
  ASSERT_NE(nullptr, head_create(3));
  EXPECT_EQ(1, head_create(3)->bulk_count);
  EXPECT_EQ(static_cast<void *>(del), head_create(3)->verify_info);
  EXPECT_EQ(0u, p(3)->deleted_in_mode);
  EXPECT_EQ(0u, pd_mode(3));
  // Standby: the two modes only.
  ctx_->ha_role = 2;
  EXPECT_EQ(0, optics_port_mode7_change(0, 4, 5, 7, 0, set, nullptr));
  EXPECT_EQ((std::vector<uint32_t>{7, 7}), modes(4, 5));
  // The standby records the modes and stops there: the platform still has mode 0 for port 4, and
  // port 5 is not marked as deleted.
  EXPECT_EQ(0u, pd_mode(4));
  EXPECT_EQ(0u, p(5)->deleted_in_mode);
}

TEST_F(ChangeTest, SerdesSharingRecreatesTheSharingPortsAndCombinesResults) {
  start_ports(" serdes_sharing=1", "", "port 0 0 serdes=4,5 speeds=400000000\n");
  give(0, {0x100});
  p(0)->port_mode = p(1)->port_mode = 2;
  // Ports 4 and 5 share serdes with port 0 and are marked as deleted by the earlier mode; this
  // mark is what makes the change create them again.
  p(4)->deleted_in_mode = p(5)->deleted_in_mode = 1;
  sysdb_vrfn_item_t *it = item(SYSDB_EVENT_DELETE, "400", nullptr);
  EXPECT_EQ(static_cast<int>(kSuspend), optics_port_mode_change(0, 0, 1, 0, 2, it, nullptr, 0));
  // Port 0's speed is refused in the new mode: its interfaces go first, the sharing ports wait for that delete.
  const optics_driver_controller_delete_type *d = head_delete(0);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(6u, d->op_type);
  EXPECT_EQ(nullptr, d->verify_info) << "with sharing ports the create carries the batch";
  ASSERT_NE(nullptr, p(4)->op_list);
  // The first entry on port 4 is a wait that points at port 0's delete, so the create cannot run
  // before the shared serdes are free.
  EXPECT_EQ(p(0)->op_list, p(4)->op_list->reference);
  const optics_driver_controller_create_type *c = nullptr;
  // The create sits behind that wait entry, so the list is searched and not just its head.
  for (const port_op_req *e = p(4)->op_list; e != nullptr && c == nullptr; e = e->next) c = e->create_req;
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(2, c->bulk_count);
  // The batch is carried by the last step of the chain. Had the delete carried it as well, the
  // batch would be resumed before ports 4 and 5 exist again.
  EXPECT_EQ(static_cast<void *>(it), c->verify_info);
  EXPECT_EQ((std::vector<uint32_t>{0, 0}), modes(4, 5));
  EXPECT_EQ(0u, p(4)->deleted_in_mode);
  EXPECT_TRUE(has_trace_line("optics", "Create Deleted Ports: Override sysdb rc to suspend"));
}

TEST_F(ChangeTest, SharingDeleteShutsTheSharingPortsAndRecreatesByModuleType) {
  start_ports(" serdes_sharing=1", "", "port 0 0 serdes=4,5\nmodule 0 0 speed=400000000\n");
  struct Row {
    uint32_t type;
    bool recreate;  // the port is created again at the module's breakout; else its own interfaces are deleted
    uint32_t bo;
  } rows[] = {{201, true, 8}, {212, true, 15}, {196, false, 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.type);
    clear_queues();
    hostos_card_log_clear();
    ctx_->card[0].controller[0].init_done = 1;
    give(0, {0x100});
    give(4, {0x400});
    give(5, {0x500});
    p(4)->state = OPTICS_STATE_PRESENT;
    p(5)->state = OPTICS_STATE_NO_MODULE;
    p(0)->state = OPTICS_STATE_PRESENT;
    p(0)->optics_type = r.type;
    p(0)->if_speed = 400 * queuetest::G;  // type 196 changes speed even when the module is no faster
    // Types 201 and 212 run at 100G under a 400G module, so the port has a speed change to make.
    if (r.type != 196) p(0)->if_speed = 100 * queuetest::G;
    sysdb_vrfn_item_t *it = item(SYSDB_EVENT_SET, nullptr, "400");
    // Called directly for port 0 and new mode 11, so the row sees the sharing step without the
    // rest of a mode change.
    EXPECT_EQ(static_cast<int>(kSuspend), optics_port_mode_sharing_delete(0, 0, 0, 11, it, nullptr, 0));
    const optics_driver_controller_delete_type *d = head_delete(4);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(7u, d->op_type);
    // Ports 4 and 5 go in one request, which is found at the head of port 4.
    EXPECT_EQ(2, d->bulk_count);
    EXPECT_EQ(nullptr, d->verify_info) << "the port's speed change carries the batch";
    EXPECT_EQ(1u, p(4)->deleted_in_mode);
    EXPECT_EQ(11u, p(0)->port_mode);
    EXPECT_EQ(11u, pd_mode(0));
    EXPECT_EQ(1u, card_calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_ADMIN_STATE_BY_IFNAME, 0, 4)) << "present: shut";
    EXPECT_EQ(0u, card_calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_ADMIN_STATE_BY_IFNAME, 0, 5)) << "no module";
    EXPECT_EQ(1u, card_calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_PORT_PHY_DISABLE, 0, 5)) << "PHY off all the same";
    if (r.recreate) {
      // The breakout follows the module type: 201 gives 8 and 212 gives 15.
      EXPECT_EQ(r.bo, p(0)->bo_type);
      const optics_driver_controller_create_type *c = nullptr;
      for (const port_op_req *e = p(0)->op_list; e != nullptr && c == nullptr; e = e->next) c = e->create_req;
      ASSERT_NE(nullptr, c);
    } else {
      // Any other module: the port's interfaces are deleted, behind its wait for the sharing ports' delete.
      const optics_driver_controller_delete_type *own = nullptr;
      // The first entry with a delete on port 0 is its own, behind the entry that waits for the
      // sharing ports. It carries the batch because it is the last step here.
      for (const port_op_req *e = p(0)->op_list; e != nullptr && own == nullptr; e = e->next) own = e->delete_req;
      ASSERT_NE(nullptr, own);
      EXPECT_EQ(static_cast<void *>(it), own->verify_info);
    }
  }
  EXPECT_TRUE(has_trace_line("optics", "Override sysdb rc to suspend"));
}

TEST_F(ChangeTest, LeavingNonStrictModeReconfiguresTheSharingPortsAndTheStandbyOnlyRecords) {
  start_ports(" serdes_sharing=1", "", "port 0 0 serdes=4\n");
  p(0)->port_mode = p(1)->port_mode = 11;
  hostos_card_log_clear();
  EXPECT_EQ(static_cast<int>(kSuspend),
            optics_port_mode_change(0, 0, 1, 0, 11, item(SYSDB_EVENT_DELETE, "400", nullptr), nullptr, 0));
  EXPECT_EQ(1u, card_calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_PORT_MODE_CONFIG, 0, 4));
  clear_queues();
  ctx_->ha_role = 2;
  // The first change has moved both ports out of mode 11, so the modes are set again for the
  // standby run.
  p(0)->port_mode = p(1)->port_mode = 11;
  p(4)->deleted_in_mode = 1;
  // The earlier run logged one configuration call for port 4; without clearing, the count below
  // would be 2.
  hostos_card_log_clear();
  EXPECT_EQ(0, optics_port_mode_change(0, 0, 1, 0, 11, item(SYSDB_EVENT_DELETE, "400", nullptr), nullptr, 0));
  for (uint32_t q = 0; q < 8; ++q) EXPECT_EQ(0u, queue_len(q)) << "nothing queued on the standby";
  // The mark is dropped although no create is queued, which keeps the standby's record in step
  // with the active side.
  EXPECT_EQ(0u, p(4)->deleted_in_mode);
  EXPECT_EQ(1u, card_calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_PORT_MODE_CONFIG, 0, 4));
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

// Each of ports 0 and 1 shares serdes with one port of its own, so the change collects two
// results. A real failure must win over an earlier suspend, and the two must not be merged.
TEST_F(ChangeTest, SerdesSharingKeepsTheFirstFailureOfSeveralPorts) {
  start_ports(" serdes_sharing=1", "", "port 0 0-1 speeds=400000000\nport 0 0 serdes=4\nport 0 1 serdes=5\n");
  give(0, {0x100});
  give(1, {0x110});
  for (uint32_t q = 0; q < 2; ++q) p(q)->port_mode = 2;
  // A removal's delete queued on port 1 refuses its port-mode delete (22); port 0 before it was held (suspend).
  ASSERT_EQ(0u, add_delete_req_to_list(delete_req({1}, {0x111}, OPTICS_CFG_OP_CARD_DOWN), nullptr, 0));
  sysdb_vrfn_item_t *it = item(SYSDB_EVENT_DELETE, "400", nullptr);
  // Port 0 gives the suspend value and port 1 gives 22. Merged bit by bit they would be
  // 0x40829216, which is neither a valid suspend nor a known error to the caller.
  EXPECT_EQ(22, optics_port_mode_change(0, 0, 1, 0, 2, it, nullptr, 0)) << "not the OR of 0x40829200 and 22";
  EXPECT_TRUE(has_trace_line("optics_err", "Controller delete failed for port 1, err 22"));
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

TEST_F(ChangeTest, ACardCommandRecordIsAnsweredOnceWhenEveryOperationOfTheChangeCompleted) {
  start_ports(" serdes_sharing=1", "", "port 0 0 serdes=4 speeds=400000000\n");
  give(0, {0x100});
  p(0)->port_mode = p(1)->port_mode = 2;
  queuetest::Batch command;  // the card command's proxy record, answered through the request server
  optics_sysdb_info *rec = command.proxy();
  // The record takes the place of the database item, so the event that the change reads has to be
  // set on it.
  rec->event = SYSDB_EVENT_DELETE;
  // The item is null and the record is passed instead; the result is the same suspend value as for
  // a database item.
  EXPECT_EQ(static_cast<int>(kSuspend), optics_port_mode_change(0, 0, 1, 0, 2, nullptr, rec, 0));
  complete_all();
  for (uint32_t q = 0; q < 8; ++q) EXPECT_EQ(0u, queue_len(q)) << q;
  // The change may spread over several queued operations, yet the command gets a single answer,
  // counted after the queues have run empty.
  EXPECT_EQ(1u, command.answers());
}

}  // namespace
}  // namespace pmtest
