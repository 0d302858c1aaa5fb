// The callback table handed to the optics client library, and the platform-layer callbacks of the neighbour
// stand-ins: which slots are filled, who frees a returned request, and how events for unknown slots are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "hostos/ctrace/ctrace.h"
#include "hostos/ctrace/ctrace_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "optics_board_oir.h"
#include "optics_core.h"
#include "optics_events.h"
#include "optics_inventory.h"
#include "optics_lib_table.h"
#include "optics_queue.h"
#include "optics_role.h"
#include "optics_servers.h"
#include "optics_shmem_internal.h"
#include "opticsmgr_test.h"

namespace {

class CallbacksTest : public optest::OpticsMgrTest {
 protected:
  // Newest line of the buffer, or an empty string. The zero check must come first, as n - 1 on an
  // unsigned count would wrap.
  static std::string last_line(const char *buf) {
    const size_t n = ctrace_ctl_line_count(buf);
    if (n == 0) return {};
    char line[512];
    ctrace_ctl_line(buf, n - 1, line, sizeof line);
    return line;
  }
};

// calloc leaves the array pointers that a test doesn't set at null. The done handlers take the
// memory over, so a test must neither free it nor read it after the call.
template <typename T>
T *alloc_array(size_t n) {
  return static_cast<T *>(calloc(n, sizeof(T)));
}

TEST_F(CallbacksTest, TableFillLeavesSlotsFiveAndSixAndRefusesNull) {
  optics_driver_lib_callbacks_init(nullptr);
  EXPECT_EQ("Null fn ptr in init callback", last_line("optics_err"));

  optics_driver_lib_callbacks t;
  memset(&t, 0, sizeof t);
  // The two values are just marks to compare and are not called or followed. They replace the
  // zeros of memset because a fill that wrote null into these slots would otherwise go unseen.
  auto sentinel5 = reinterpret_cast<decltype(t.update_rx_line_state)>(0x5);
  t.update_rx_line_state = sentinel5;
  t.reserved6 = reinterpret_cast<void *>(0x6);
  optics_driver_lib_callbacks_init(&t);
  EXPECT_EQ(optics_driver_controller_create_done, t.create_done);
  EXPECT_EQ(optics_controller_delete_done_cb, t.delete_done);
  EXPECT_EQ(optics_controller_update_done_cb, t.update_done);
  EXPECT_EQ(optics_update_hw_info_cb, t.set_hw_info);
  EXPECT_EQ(optics_retrieve_hw_info_cb, t.get_hw_info);
  EXPECT_EQ(sentinel5, t.update_rx_line_state);
  EXPECT_EQ(reinterpret_cast<void *>(0x6), t.reserved6);
  EXPECT_EQ(optics_update_ready_cb, t.update_ready);
  EXPECT_EQ(optics_replay_interfaces_cb, t.replay_interfaces);
  EXPECT_EQ(optics_update_controller_state_cb, t.controller_state_update);
  EXPECT_EQ(optics_skip_intf_creation_done_cb, t.skip_intf_creation_done);
  EXPECT_EQ(optics_controller_ready_cb, t.set_controller_ready_info);
  EXPECT_EQ(optics_controller_delete_from_ea_cb, t.controller_delete_from_ea);
  EXPECT_EQ(optics_trig_hw_action_cb, t.trig_hw_action);

  // Called through the table, as the library would, to show that the slot leads to a working
  // function.
  t.update_ready(42);
  EXPECT_EQ("Update ready done for 42", last_line("optics"));
}

// The done handlers own the copies the library hands back; the sanitizer build's leak check sees any left over.
TEST_F(CallbacksTest, DoneHandlersReleaseTheWholeRequestCopy) {
  optics_driver_lib_callbacks t;
  memset(&t, 0, sizeof t);
  optics_driver_lib_callbacks_init(&t);

  auto *c = alloc_array<optics_driver_controller_create_type>(1);
  // Two entries, but just the second gets subport arrays, so the release has to visit both and
  // cope with the null pointers of the first.
  c->bulk_count = 2;
  c->intf_type = 122;
  c->contr_array = alloc_array<uint32_t>(2);
  c->breakout_array = alloc_array<uint32_t>(2);
  c->intf_attr_array = alloc_array<optics_driver_intf_attr_type>(2);
  c->intf_attr_array[1].subport_count = 4;
  c->intf_attr_array[1].subport_array = alloc_array<uint8_t>(4);
  c->intf_attr_array[1].subport_ifh_array = alloc_array<uint32_t>(4);
  c->intf_attr_array[1].subport_ifspeed_array = alloc_array<uint32_t>(4);
  c->intf_attr_array[1].subif_in_im_array = alloc_array<uint8_t>(4);
  // This request is refused for its slot, yet the copy must be released on that path too.
  t.create_done(c);
  EXPECT_EQ("Invalid card idx for Cntrl create done", last_line("optics_err")) << "slot 0 is no card's";

  auto *d = alloc_array<optics_driver_controller_delete_type>(1);
  d->bulk_count = 1;
  d->ifhandle_array = alloc_array<uint32_t>(1);
  d->slot_num_optics_delete_type = alloc_array<uint32_t>(1);
  d->controller_num_optics_delete_type = alloc_array<uint32_t>(1);
  d->optics_num_optics_delete_type = alloc_array<uint32_t>(1);
  d->brkt_delete_type = alloc_array<uint32_t>(1);
  d->op_type = 4;
  t.delete_done(d);
  EXPECT_EQ("Controller delete done cb for 1 ports, freed memory", last_line("optics"));

  auto *u = alloc_array<optics_driver_controller_update_type>(1);
  u->bulk_count = 1;
  u->ifhandle_array = alloc_array<uint32_t>(1);
  u->controller_state_array = alloc_array<uint32_t>(1);
  u->capabilities_array = alloc_array<vexl_optics_icpe_intf_capabilities_data>(1);
  u->slot_num_optics_update_type = alloc_array<uint32_t>(1);
  u->controller_num_optics_update_type = alloc_array<uint32_t>(1);
  u->optics_num_optics_update_type = alloc_array<uint32_t>(1);
  u->wrapper_bw = alloc_array<uint32_t>(1);
  t.update_done(u);

  // A copy with missing arrays, and none at all, are fine.
  t.create_done(alloc_array<optics_driver_controller_create_type>(1));
  t.delete_done(nullptr);
  t.update_done(nullptr);
}

TEST_F(CallbacksTest, PlatformEventsForAnUnknownSlotAreRefusedAndTraced) {
  // The key names a slot, not an index into the cards: slot 6 leads to card 3 here, and slot 7
  // belongs to no card.
  optics_card_ctx &card = ctx_->card[3];
  card.present = 1;
  card.slot = 6;
  uint8_t raised = 1;
  // known: the answer for the card's slot, whose controller 2 has no ports or retimers.
  struct Case {
    const char *name;
    // Lambdas without captures turn into plain function pointers, which brings callbacks with
    // different parameters to one form that the loop can call.
    int (*call)(optics_pd_ctrl_id key, uint32_t port, uint8_t *raised);
    int known;
  } cases[] = {
      {"oir", [](optics_pd_ctrl_id k, uint32_t p, uint8_t *) { return optics_pd_oir_cb(k, p, 1); }, 22},
      {"module", [](optics_pd_ctrl_id k, uint32_t p, uint8_t *r) { return optics_pd_module_event_cb(k, p, 3, r); },
       22},
      {"retimer", [](optics_pd_ctrl_id k, uint32_t p, uint8_t *r) { return optics_pd_retimer_isr_cb(k, p, 3, r); },
       22},
      {"npu", [](optics_pd_ctrl_id k, uint32_t p, uint8_t *) { return optics_pd_npu_port_notify_cb(k, p, 1); }, 0},
      {"hi-ber", [](optics_pd_ctrl_id k, uint32_t p, uint8_t *) { return optics_pd_hi_ber_isr_cb(k, p); }, 22},
      {"link", [](optics_pd_ctrl_id k, uint32_t p, uint8_t *) { return optics_pd_link_state_cb(k, p, 1, 0); }, 0},
      {"fru", [](optics_pd_ctrl_id k, uint32_t p, uint8_t *) { return optics_inv_unregister_fru_all(k, p); }, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.known, c.call(OPTICS_PD_KEY(2, 6), 11, &raised));
    EXPECT_EQ(22, c.call(OPTICS_PD_KEY(2, 7), 11, &raised));
    // Several rows give 22 for the known slot as well, since controller 2 is empty. The return
    // code alone can't tell the two refusals apart, so the trace line naming slot 7 is what shows
    // that the card lookup failed.
    EXPECT_EQ("Slot 7 Inst 2 Port 11 found invalid card idx", last_line("optics_err"));
  }
  // The counts below start from nothing, so messages sent by the earlier calls are cleared.
  syslog_ctl_set_rate_limit(0);
  syslog_ctl_clear();
  EXPECT_EQ(0, optics_pd_syslog_notify_cb(nullptr));
  EXPECT_EQ(0u, syslog_ctl_count()) << "no text, no message";
  // The error text is logged as it is, at level 3, while a notification goes out at level 6 with
  // "Optics Info: " put in front.
  EXPECT_EQ(0, optics_pd_syslog_error_cb("platform says no"));
  EXPECT_EQ(0, optics_pd_syslog_notify_cb("fan tray in"));
  ASSERT_EQ(2u, syslog_ctl_count());
  syslog_ctl_msg m{};
  ASSERT_EQ(0, syslog_ctl_get(0, &m));
  EXPECT_EQ(0x188a0010u, m.id);
  EXPECT_EQ(3, m.severity);
  EXPECT_STREQ("PLATFORM_ERROR", m.mnemonic);
  EXPECT_STREQ("platform says no", m.text);
  ASSERT_EQ(0, syslog_ctl_get(1, &m));
  EXPECT_EQ(0x188a000eu, m.id);
  EXPECT_EQ(6, m.severity);
  EXPECT_STREQ("NOTIFICATION_EVENT", m.mnemonic);
  EXPECT_STREQ("Optics Info: fan tray in", m.text);
}

// Only controller 0 of card 0 takes timing events.
TEST_F(CallbacksTest, TimingCallbackTakesPortsOfTheFirstControllerOnly) {
  optics_card_ctx &card = ctx_->card[0];
  card.present = 1;
  card.num_controllers = 2;
  card.controller[0].start_port = 0;
  // The accepted range runs from start_port up to but not including start_port + num_ports: 7 is
  // the last, 8 is refused. Ports 20 to 23 exist on controller 1 and are refused all the same.
  card.controller[0].num_ports = 8;
  card.controller[1].start_port = 20;
  card.controller[1].num_ports = 4;
  struct Case {
    uint32_t port;
    int want;
  } cases[] = {{0, 0}, {7, 0}, {8, 22}, {19, 22}, {20, 22}, {23, 22}, {24, 22}, {0xffffffffu, 22}};
  for (const Case &c : cases) {
    // The port travels in the second word of the descriptor. 0xffffffff checks that a huge port
    // number doesn't slip through, for instance by being taken as -1.
    uint32_t desc[4] = {0, c.port, 0, 1};
    EXPECT_EQ(c.want, optics_phy_timing_cb(desc, 0)) << c.port;
  }
  EXPECT_EQ(22, optics_phy_timing_cb(nullptr, 0));
}

// The board handler's own behaviour is the ctrl suite's; the checks of its arguments hold here too.
TEST_F(CallbacksTest, CoreStandInsCheckTheirArguments) {
  optics_card_ctx &card = ctx_->card[1];
  card.present = 1;
  card.slot = 4;
  // The key holds controller and slot, and both are checked: controllers 0 and 16 are refused for
  // slot 4, and controller 1, which is fine there, is refused for slot 5.
  EXPECT_EQ(22, optics_card_oir_handler(OPTICS_PD_KEY(15, 4), 0, 1, 0x3e8));  // removal of a board not present
  EXPECT_EQ(22, optics_card_oir_handler(OPTICS_PD_KEY(0, 4), 0, 0, 0x3e8));   // controller index below 1
  EXPECT_EQ(22, optics_card_oir_handler(OPTICS_PD_KEY(16, 4), 0, 0, 0x3e8));  // beyond the records
  EXPECT_EQ(22, optics_card_oir_handler(OPTICS_PD_KEY(1, 5), 0, 0, 0x3e8));   // unknown slot
  EXPECT_EQ(0, optics_card_oir_handler(OPTICS_PD_KEY(1, 4), 0, 2, 0x3e8));    // any other event is ignored
  // Neither a refusal nor an ignored event may change the card, so its controller count is still
  // 0.
  EXPECT_EQ(0u, card.num_controllers);
  // The two functions report null with different codes, 12 (ENOMEM) and 22 (EINVAL), so a caller
  // can't test for one value.
  EXPECT_EQ(12, optics_op_complete_timer_init(nullptr));
  EXPECT_EQ(22, optics_pm_connect(nullptr));
}

}  // namespace
