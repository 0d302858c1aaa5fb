// Controller update completion: which change a port finishes by the update's operation type and flags.
#include <gtest/gtest.h>

#include "done_fixture.h"
#include "hostos/sim/card/card_ctl.h"

namespace donetest {
namespace {

class UpdateDoneTest : public DoneTest {
 protected:
  void SetUp() override {
    DoneTest::SetUp();
    start(queuetest::card_text(4));
  }
  static size_t port_op_calls(int op, int q) { return calls(HOSTOS_CARD_PORT_OP, op, 0, q); }
};

TEST_F(UpdateDoneTest, AnInsertionUpdateWithSpeedAndMediaChangesFinishesOnlyTheSpeedChange) {
  optics_driver_controller_update_type *u = update_copy({1}, OP_TYPE_OIR);
  u->speed_chg = 1;
  u->media_type_chg = 1;
  u->is_port_mode_chg = 1;
  optics_controller_update_done_cb(u);
  EXPECT_EQ(1u, port_op_calls(OPTICS_PD_OP_PORT_MODE_CONFIG, 1)) << "the speed change re-applies the breakout";
  EXPECT_EQ(0u, port_op_calls(OPTICS_PD_OP_DELETE, 1)) << "no media type change";
  EXPECT_EQ(0u, lines_with("optics", "handling port_mode for ctrl"));
  EXPECT_EQ(1u, lines_with("optics", "Controller update done cb for 1 ports, freed memory"));
}

TEST_F(UpdateDoneTest, ASpeedChangeOfAnItemBeingDeletedForgetsTheConfiguredSpeedBeforeRereadingIt) {
  // A card command's record is read through the copy only while the queued update it came from still carries it;
  // once that update was settled the record was answered and released, and the copy's pointer is stale.
  struct Case {
    const char *name;
    uint32_t item_event, rec_event;
    bool rec_queued;
    uint32_t want_changed, want_speed;
  } cases[] = {
      {"item kept", OPTICS_CFG_EVENT_MODIFY, 0, false, 1, 40 * G},
      {"item deleted", OPTICS_CFG_EVENT_DELETE, 0, false, 0, 100 * G},
      {"card command deleted", OPTICS_CFG_EVENT_SET, OPTICS_CFG_EVENT_DELETE, true, 0, 100 * G},
      {"card command already answered", OPTICS_CFG_EVENT_SET, OPTICS_CFG_EVENT_DELETE, false, 1, 40 * G},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    p(2)->is_speed_changed = 1;
    p(2)->config_speed = 40 * G;
    optics_cfg_item item{};
    item.whichevent = c.item_event;
    optics_sysdb_info rec{};
    rec.event = c.rec_event;
    if (c.rec_queued) {
      // Sent at once: the batch stays suspended until the update settles.
      ASSERT_EQ((uint32_t)OPTICS_BATCH_SUSPENDED,
                add_update_req_to_list(update_req({2}, OP_TYPE_SPEED_CHG, nullptr, &rec)));
      ASSERT_NE(nullptr, p(2)->op_list);
      ASSERT_EQ(&rec, p(2)->op_list->update_req->sysdb_info);
    }
    const size_t checks = lines_with("optics", "For Port 2, controller 0 default_speed");
    optics_driver_controller_update_type *u = update_copy({2}, OP_TYPE_SPEED_CHG);
    u->verify_info = &item;
    u->sysdb_info = c.rec_event != 0 ? &rec : nullptr;
    optics_controller_update_done_cb(u);
    EXPECT_EQ(c.want_changed, p(2)->is_speed_changed);
    EXPECT_EQ(c.want_speed, p(2)->speed);
    EXPECT_LE(checks + (c.want_changed == 0 ? 1u : 0u), lines_with("optics", "For Port 2, controller 0 default_speed"));
    // The record lives on this frame: the queued update leaves without settling it.
    while (p(2)->op_list != nullptr) remove_req_from_op_list(0, 2, 0);
  }
}

TEST_F(UpdateDoneTest, OtherOperationTypesAndUnknownCardsTouchNoPort) {
  for (uint32_t t : {OP_TYPE_BREAKOUT, OP_TYPE_ROLLBACK, OP_TYPE_CARD_DELETE, OP_TYPE_QUAD_RECONFIG,
                     OP_TYPE_DELETE_ASSO_PORT}) {
    SCOPED_TRACE(t);
    hostos_card_log_clear();
    optics_driver_controller_update_type *u = update_copy({0, 1}, t);
    u->speed_chg = u->media_type_chg = u->is_port_mode_chg = 1;
    optics_controller_update_done_cb(u);
    EXPECT_EQ(0u, hostos_card_log_size());
  }
  p(1)->speed = 1;
  optics_driver_controller_update_type *u = update_copy({0, 1}, OP_TYPE_SPEED_CHG);
  u->slot_num_optics_update_type[0] = 9;
  optics_controller_update_done_cb(u);
  EXPECT_EQ(1u, p(1)->speed) << "the first slot decides the card of every entry";
  EXPECT_EQ(1u, lines_with("optics_err", "Can't find card idx from update req. slot 9 index 0"));
  u = update_copy({0}, OP_TYPE_SPEED_CHG);
  free(u->slot_num_optics_update_type);
  u->slot_num_optics_update_type = nullptr;
  optics_controller_update_done_cb(u);
  EXPECT_EQ(1u, lines_with("optics_err", "No slot num array in update type in controller update cb fn"));
}

}  // namespace
}  // namespace donetest
