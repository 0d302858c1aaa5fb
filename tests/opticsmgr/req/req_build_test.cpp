// A port's create entry (lanes, speed, name parts, init block), the delete of a port's interfaces and a port's
// position, on a described card.
#include <gtest/gtest.h>

#include "optics_config.h"
#include "optics_events.h"
#include "optics_queue.h"
#include "tests/opticsmgr/port/port_fixture.h"

namespace porttest {
namespace {

// The cases come in two kinds. Some fill an entry of a create request directly and own that
// request, so they free it themselves. Others ask for the delete of a port's interfaces, which
// leaves an entry on the port's queue for the teardown to remove.
class ReqBuildTest : public PortTest {
 protected:
  // The queues are emptied before the base teardown, because the loop still needs the context and
  // its card.
  void TearDown() override {
    for (optics_ctx &q : ctx_->card[0].controller[0].optics)
      while (q.op_list != nullptr) remove_req_from_op_list(0, q.port, 0);
    PortTest::TearDown();
  }
  // One entry of port 0 with the breakout; the port starts at 100G with or without its module.
  optics_driver_controller_create_type *fill(uint32_t bo, bool present) {
    optics_ctx *p = port(0, 0);
    p->state = present ? OPTICS_STATE_PRESENT : OPTICS_STATE_NO_MODULE;
    p->speed = 100 * G;
    // The caller owns the returned request and releases it with optics_free_create_req.
    optics_driver_controller_create_type *r = optics_create_req_alloc(1, 0);
    // An ASSERT macro returns without a value on failure and would not compile in a function that
    // returns a pointer, so this check is an EXPECT and the caller gets the request either way.
    EXPECT_EQ(0, optics_fill_port_capabilities(r, 0, p, bo, OP_TYPE_BREAKOUT, 0));
    return r;
  }
};

// The breakout and the module's presence go in, and the other fields are what must come out. With
// zero lanes the entry has no subports and its speed is the port's own.
struct LaneRow {
  uint32_t bo;
  bool present;
  int32_t lane_speed;
  uint8_t lanes;
  uint32_t port_speed;
};

TEST_F(ReqBuildTest, BreakoutLanes) {
  build(small_card("", "", ""));
  ctx_->ctrl_init_pending = 1;  // the entry starts from the port's own speed
  // The port's speed is not simply lanes times lane speed. Breakout 7 gives two lanes of 100G in
  // both of its rows, yet the port goes to 400G without a module and stays at 100G with one.
  // Breakout 8 ends at 200G either way.
  const LaneRow rows[] = {
      {3, true, 10 * G, 4, 100 * G},  {5, true, 25 * G, 4, 100 * G},   {6, true, 50 * G, 2, 100 * G},
      {7, false, 100 * G, 2, 400 * G}, {7, true, 100 * G, 2, 100 * G}, {8, true, 100 * G, 2, 200 * G},
      {8, false, 100 * G, 2, 200 * G}, {9, false, 100 * G, 4, 400 * G}, {9, true, 100 * G, 4, 100 * G},
      {10, false, 50 * G, 8, 400 * G}, {11, false, 100 * G, 1, 400 * G}, {12, false, 100 * G, 3, 400 * G},
      {13, false, 100 * G, 8, 800 * G}, {14, false, 400 * G, 2, 800 * G}, {15, true, 200 * G, 2, 400 * G},
      {2, true, 100 * G, 0, 100 * G},  {16, false, 100 * G, 0, 100 * G},
  };
  // All rows share one port. Filling an entry changes the port's speed, so the helper sets it back
  // to 100G each time and a row does not depend on the one before.
  for (const LaneRow &row : rows) {
    SCOPED_TRACE(testing::Message() << "breakout " << row.bo << (row.present ? " present" : " absent"));
    optics_driver_controller_create_type *r = fill(row.bo, row.present);
    const optics_driver_intf_attr_type &e = r->intf_attr_array[0];
    // The flag is 2 even in the last two rows, which have no lanes, so it does not tell whether a
    // subport array exists.
    EXPECT_EQ(2, e.flag);
    EXPECT_EQ(row.lane_speed, e.speed);
    EXPECT_EQ(row.lanes, e.subport_count);
    // Lanes are numbered from 0. For a row with zero lanes the loop does not run, so the array is
    // not read.
    for (uint8_t l = 0; l < row.lanes; ++l) EXPECT_EQ(l, e.subport_array[l]);
    EXPECT_EQ(row.port_speed, port(0, 0)->speed);
    EXPECT_EQ((uint32_t)row.lane_speed, port(0, 0)->if_speed);
    EXPECT_EQ(row.bo, r->breakout_array[0]);
    optics_free_create_req(r);
  }
}

TEST_F(ReqBuildTest, EntryNamePartsSpeedAndInitBlock) {
  build(small_card(" port_offset=7", "", ""));
  ctx_->xcvr_disable_supported = 1;
  optics_ctx *p = port(0, 2);
  p->nominal_speed = 400 * G;
  optics_driver_controller_create_type *r = optics_create_req_alloc(2, 0);
  // The request has two entries and the second is filled, which shows that the index picks the
  // entry.
  ASSERT_EQ(0, optics_fill_port_capabilities(r, 1, p, 0, OP_TYPE_OIR, 0));
  const optics_driver_intf_attr_type &e = r->intf_attr_array[1];
  EXPECT_EQ(kSlot, e.slot);
  // Port 2 with the card's offset of 7 gives 9, so the number in the name differs from the index
  // the queue uses.
  EXPECT_EQ(9, e.port) << "named through port_location_get";
  EXPECT_EQ(0, e.instance);
  EXPECT_EQ(1, e.flag);
  EXPECT_EQ(OPTICS_INTF_TYPE_OPTICS, r->intf_type);
  // The field has a presence bit beside its value, and both have to be set.
  EXPECT_TRUE(vexl_has(e.init_data.vexl_present, vexl_optics_icpe_intf_init_data__bit_f8));
  EXPECT_EQ(1, e.init_data.f8);
  EXPECT_EQ(1, e.init_data.f5);
  EXPECT_EQ(1, e.init_data.f6);
  EXPECT_EQ(1, e.init_data.f7);
  // Index 2 is one past the end of a request for two ports. A bad index, a missing request and a
  // missing port are all refused with the same code.
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_fill_port_capabilities(r, 2, p, 0, 1, 0));
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_fill_port_capabilities(nullptr, 0, p, 0, 1, 0));
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_fill_port_capabilities(r, 0, nullptr, 0, 1, 0));
  optics_free_create_req(r);
}

TEST_F(ReqBuildTest, AConfiguredSpeedOfZeroGivesNoSpeed) {
  build(small_card("", "", ""));
  optics_ctx *p = port(0, 1);
  p->is_speed_changed = 1;
  // Zero is a configured value here and must be taken as it is: neither the entry nor the port
  // falls back to another speed.
  p->config_speed = 0;
  optics_driver_controller_create_type *r = optics_create_req_alloc(1, 0);
  ASSERT_EQ(0, optics_fill_port_capabilities(r, 0, p, 0, OP_TYPE_OIR, 0));
  EXPECT_EQ(0, r->intf_attr_array[0].speed);
  EXPECT_EQ(0u, p->speed);
  optics_free_create_req(r);
}

TEST_F(ReqBuildTest, DeleteOfAPortWithoutInterfaces) {
  build(small_card("", "", ""));
  EXPECT_EQ(0u, optics_delete_port_intfs(port(0, 3), 0, nullptr, nullptr));
  ASSERT_NE(nullptr, port(0, 3)->op_list);
  const optics_driver_controller_delete_type *d = port(0, 3)->op_list->delete_req;
  // With no interfaces known the delete still goes on the queue, sized for the nine handles a port
  // can hold. Every handle is zero, but slot and port number are filled in for each element.
  ASSERT_EQ(9, d->bulk_count);
  EXPECT_EQ((uint32_t)OP_TYPE_OIR, d->op_type);
  EXPECT_EQ(OPTICS_INTF_TYPE_OPTICS, d->intf_type);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(0u, d->ifhandle_array[i]);
    EXPECT_EQ(kSlot, d->slot_num_optics_delete_type[i]);
    EXPECT_EQ(3u, d->optics_num_optics_delete_type[i]);
  }
}

TEST_F(ReqBuildTest, DeleteOfAPortModeChangeCarriesTheHandlesAndKeepsItsBatch) {
  build(small_card("", "", ""));
  optics_ctx *p = port(0, 1);
  p->ifhandles[0] = 0x40;
  p->ifhandles[1] = 0x41;
  p->ifh_count = 2;
  p->bo_type = OPTICS_BO_2X100;
  optics_cfg_item item{};
  port_op_req *last = nullptr;
  // With a batch item the call returns the suspended code instead of 0, and the queued record
  // keeps the item's address in verify_info. The third argument receives the new entry, here the
  // head of an idle port.
  EXPECT_EQ((uint32_t)OPTICS_BATCH_SUSPENDED, optics_delete_port_intfs(p, 0, &last, &item));
  ASSERT_EQ(p->op_list, last);
  const optics_driver_controller_delete_type *d = last->delete_req;
  ASSERT_EQ(2, d->bulk_count);
  EXPECT_EQ(0x40u, d->ifhandle_array[0]);
  EXPECT_EQ(0x41u, d->ifhandle_array[1]);
  // The breakout type is repeated for each handle, so the second element is as good a witness as
  // the first.
  EXPECT_EQ((uint32_t)OPTICS_BO_2X100, d->brkt_delete_type[1]);
  EXPECT_EQ((uint32_t)OP_TYPE_PORT_MODE_CHG, d->op_type);
  EXPECT_EQ(&item, d->verify_info);
}

TEST_F(ReqBuildTest, PositionOfAPort) {
  build(small_card("", " position=17", ""));
  EXPECT_EQ(17u, get_optics_position(kSlot, 3, 0));
  // Ports 0 to 3 exist, so 4 is the first invalid number. Zero is the answer for whatever cannot
  // be found, be it port, slot or controller, so a caller cannot tell it from a real position of
  // 0.
  EXPECT_EQ(0u, get_optics_position(kSlot, 4, 0)) << "one past the controller's last port";
  EXPECT_EQ(0u, get_optics_position(kSlot + 1, 0, 0));
  EXPECT_EQ(0u, get_optics_position(kSlot, 0, 16));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Invalid port number 4 in get_optics_position"));
}

}  // namespace
}  // namespace porttest
