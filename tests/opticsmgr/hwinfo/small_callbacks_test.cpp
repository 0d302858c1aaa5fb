// The small callbacks of the table and the coherent side of the hardware-information callbacks, on a coherent
// card whose client library talks to the interface-manager simulator: state refresh, ready names, skip notices,
// delete from the EA, the statistics clear and a coherent port's record.
#include <algorithm>

#include "coh_fixture.h"
#include "hostos/chkpt/chkpt_ctl.h"
#include "hostos/sim/ptah/ptah_ctl.h"
#include "optics_coh_records.h"
#include "optics_events.h"
#include "optics_queue.h"
#include "optics_servers.h"

namespace cohtest {
namespace {

// The tests call the handlers directly or through the driver's forwarders, which find them in the
// callback table that SetUp() completes. Most build coherent ports with build_coh() first, then
// look at the handles, the port's queue, the traces or what reached the simulators. Messages to
// the interface manager appear in sends() only after run() has worked off the events, and
// hostos_im_sends_clear() must come before the call under test so that earlier messages don't
// count. Tests that change the HA role set it back to active at the end.
class SmallCallbacks : public CohTest {
 protected:
  void SetUp() override {
    CohTest::SetUp();
    // The library keeps the table's address: the forwarders reach these handlers through it.
    cbs_.set_controller_ready_info = optics_controller_ready_cb;
    cbs_.controller_delete_from_ea = optics_controller_delete_from_ea_cb;
  }
  static size_t count_of(const std::string &s, char c) { return static_cast<size_t>(std::count(s.begin(), s.end(), c)); }
};

TEST_F(SmallCallbacks, StateRefreshSendsOneUpdateOrNothing) {
  build_coh("0-3");
  port(0, 1)->state = OPTICS_STATE_PRESENT_INIT;
  port(0, 2)->state = OPTICS_STATE_XCVR_DISABLED;
  hostos_im_sends_clear();
  // The unknown handle sits between two good ones. One bad handle drops the whole request,
  // including the port already looked up before it.
  uint32_t three[3] = {kOptIfh + 1, 0x7777, kOptIfh + 2};
  optics_update_controller_state_cb(three, 3);
  run();
  EXPECT_EQ("", sends()) << "one unknown handle sends nothing";
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Fetch port number failed, err 0xe"));

  uint32_t two[2] = {kOptIfh + 1, kOptIfh + 2};
  optics_update_controller_state_cb(two, 2);
  run();
  // Both ports travel in one update message. Port 1, which has a module, is reported with state 1,
  // and port 2, whose transceiver is disabled, with state 0.
  EXPECT_EQ(1u, count_of(sends(), 'U'));
  EXPECT_TRUE(optest::has_trace_line(
      "optics", "Ctrl 0: Port 1: IFH 327681 (0x50001)controller_state_array 1cntrl_type 0"));
  EXPECT_TRUE(optest::has_trace_line(
      "optics", "Ctrl 0: Port 2: IFH 327682 (0x50002)controller_state_array 0cntrl_type 0"));
  optics_update_controller_state_cb(nullptr, 2);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Invalid i/p params in update controller state cb fn"));
}

struct Ready {
  const char *name;
  uint32_t role;
  // Where the handle must land: controller, port and slot of ifhandles (-1: the DSP handle; -2: nowhere).
  uint32_t ctrl, port;
  int slot;
};

// A ready name gives the handle's place: for Optics0_3_0_2 that is slot 3, controller 0, port 2,
// and a further number is the breakout lane. Lane n goes to handle slot n + 1, so lane 2 lands in
// slot 3, but only on a standby; an active node ignores lane names. Main names are taken in both
// roles.
TEST_F(SmallCallbacks, ReadyNamesLandOnlyWhereTheyName) {
  // The refused names cover the limits, with controller 16, port 104 and lane 8 each one too high,
  // and the form: a trailing underscore or letter, blanks, missing numbers and another prefix. The
  // two overlong numbers would be valid by value, 0 and 1, and are refused all the same.
  const Ready cases[] = {
      {"Optics0_3_0_2", OPTICS_HA_ROLE_ACTIVE, 0, 2, 0},
      {"Optics0_3_0_2_2", OPTICS_HA_ROLE_ACTIVE, 0, 2, -2},
      {"Optics0_3_0_2_2", OPTICS_HA_ROLE_STANDBY, 0, 2, 3},
      {"Optics0_3_0_2", OPTICS_HA_ROLE_STANDBY, 0, 2, 0},
      {"CoherentDSP0_3_0_1", OPTICS_HA_ROLE_ACTIVE, 0, 1, -1},
      {"Optics0_3_16_0", OPTICS_HA_ROLE_STANDBY, 0, 0, -2},
      {"Optics0_3_0_104", OPTICS_HA_ROLE_STANDBY, 0, 0, -2},
      {"Optics0_3_0_0_8", OPTICS_HA_ROLE_STANDBY, 0, 0, -2},
      {"Optics0_3_0_0_", OPTICS_HA_ROLE_STANDBY, 0, 0, -2},
      {"Optics0 3 0 0", OPTICS_HA_ROLE_STANDBY, 0, 0, -2},
      {"Optics000000000000000000000000000000_3_0_0", OPTICS_HA_ROLE_STANDBY, 0, 0, -2},
      {"Optics0_3_0_000000000000000000000000000001", OPTICS_HA_ROLE_STANDBY, 0, 0, -2},
      {"Optics0_3_0_0x", OPTICS_HA_ROLE_STANDBY, 0, 0, -2},
      {"Optics", OPTICS_HA_ROLE_STANDBY, 0, 0, -2},
      {"Ethernet0_3_0_0", OPTICS_HA_ROLE_STANDBY, 0, 0, -2},
      {"Optics0_9_0_0", OPTICS_HA_ROLE_STANDBY, 0, 0, -2},  // no card in slot 9
  };
  build_coh("0-3");
  create_dsp(port(0, 1));
  for (const Ready &c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.role == OPTICS_HA_ROLE_STANDBY ? " standby" : " active"));
    ctx_->ha_role = c.role;
    // Snapshot of every handle slot of the card, to see that nothing else changed.
    std::vector<uint32_t> before;
    // The snapshot is one flat list with OPTICS_MAX_IFH + 1 entries per port, the handle slots
    // first and the DSP handle last. The expected list below uses the same layout to find the one
    // entry that may change.
    for (uint32_t p = 0; p < 4; ++p) {
      before.insert(before.end(), port(0, p)->ifhandles, port(0, p)->ifhandles + OPTICS_MAX_IFH);
      before.push_back(port(0, p)->dsp_cfg->dsp_ifhandle);
    }
    // A ready name fills in a handle but must leave the port's handle count alone, including when
    // a lane slot is filled.
    const uint8_t counts = port(0, 2)->ifh_count;
    char names[1][OPTICS_IFNAME_SIZE] = {};
    snprintf(names[0], sizeof names[0], "%s", c.name);
    uint32_t h = 0x2000;
    optics_driver_set_controller_ready_info(1, &h, names);
    std::vector<uint32_t> want = before;
    if (c.slot >= 0) want[c.port * (OPTICS_MAX_IFH + 1) + static_cast<uint32_t>(c.slot)] = h;
    if (c.slot == -1) want[c.port * (OPTICS_MAX_IFH + 1) + OPTICS_MAX_IFH] = h;
    std::vector<uint32_t> after;
    for (uint32_t p = 0; p < 4; ++p) {
      after.insert(after.end(), port(0, p)->ifhandles, port(0, p)->ifhandles + OPTICS_MAX_IFH);
      after.push_back(port(0, p)->dsp_cfg->dsp_ifhandle);
    }
    EXPECT_EQ(want, after);
    EXPECT_EQ(counts, port(0, 2)->ifh_count);
    // Put the card back for the next name.
    for (uint32_t p = 0; p < 4; ++p) {
      // Without putting the handles back, the next round's snapshot would already contain 0x2000,
      // and a name wrongly accepted for that slot would go unnoticed.
      std::copy(before.begin() + p * (OPTICS_MAX_IFH + 1), before.begin() + p * (OPTICS_MAX_IFH + 1) + OPTICS_MAX_IFH,
                port(0, p)->ifhandles);
      port(0, p)->dsp_cfg->dsp_ifhandle = before[p * (OPTICS_MAX_IFH + 1) + OPTICS_MAX_IFH];
    }
  }
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Invalid Ifname Optics0_3_16_0, ifhandle 0x2000, index 0, rc 0x16"));
  EXPECT_TRUE(optest::has_trace_line("optics_err", "controller ready: Can't find card idx from slot 9"));
  EXPECT_TRUE(optest::has_trace_line(
      "optics", "received controller ready for ifname CoherentDSP0_3_0_1, ifhandle 0x2000, index 0, cntrl type 1. "
                "0/3/0/1 tuples 0, ntuple 0"));
  ctx_->ha_role = OPTICS_HA_ROLE_ACTIVE;
}

TEST_F(SmallCallbacks, ADspReadyNameIsCheckpointed) {
  build_coh("0-3");
  create_dsp(port(0, 1));
  char names[1][OPTICS_IFNAME_SIZE] = {"CoherentDSP0_3_0_1"};
  uint32_t h = 0x2468;
  optics_controller_ready_cb(1, &h, names);
  optics_chkpt_ha_dsp_cfg_rec rec{};
  std::vector<uint8_t> buf(8192);
  size_t len = buf.size();
  // The record is looked up under the key for card 0, controller 0, port 1. Finding it at all
  // shows that the handler stored it, as the test itself writes no checkpoint.
  const uint32_t key = optics_chkpt_ha_key(HA_TYPE_DSP_CFG, 0, 0, 1, 0);
  ASSERT_EQ(0, chkpt_ctl_record_bykey(0, OPTICS_CHKPT_TBL_HA, key, nullptr, buf.data(), &len));
  ASSERT_GE(len, sizeof rec);
  memcpy(&rec, buf.data(), sizeof rec);
  uint32_t stored = 0;
  // The record carries the configuration as raw bytes, so the handle is copied out from its offset
  // instead of being read through a cast pointer.
  memcpy(&stored, rec.dsp_cfg + offsetof(optics_dsp_cfg, dsp_ifhandle), sizeof stored);
  EXPECT_EQ(0x2468u, stored);
}

TEST_F(SmallCallbacks, ASkipNoticeEndsTheHeadAndStartsTheNext) {
  build_coh("0-3");
  optics_ctx *p = port(0, 3);
  // The round without a timer has to come first. Trace lines stay from one round to the next, so a
  // stop message from the timer round would break the expectation that it is absent.
  for (bool with_timer : {false, true}) {
    SCOPED_TRACE(with_timer ? "head with a timer" : "head without a timer");
    // Two queued updates of the port: the head as if running, the next waiting.
    for (int k = 0; k < 2; ++k) {
      optics_driver_controller_update_type *u = optics_update_req_alloc(1);
      ASSERT_NE(nullptr, u);
      u->ifhandle_array[0] = p->ifhandles[0];
      u->slot_num_optics_update_type[0] = porttest::kSlot;
      u->op_type = OP_TYPE_OIR;
      auto *e = static_cast<port_op_req *>(calloc(1, sizeof(port_op_req)));
      e->update_req = u;
      add_pending_op_req_to_per_port_list(0, 3, 0, e);
    }
    port_op_req *head = p->op_list;
    ASSERT_NE(nullptr, head);
    // Marking the head as started makes it look like the operation in progress, which is what the
    // notice is meant to complete.
    head->op_started = 1;
    if (with_timer) {
      // The timer support must be initialised on an event manager before a timer can be set up for
      // the request.
      ASSERT_EQ(0, optics_op_complete_timer_init(ctx_->evh != nullptr ? ctx_->evh : evm_));
      head->op_timer = optics_op_timer_setup(head);
      ASSERT_NE(nullptr, head->op_timer);
    }
    hostos_im_sends_clear();
    // Only the low byte of the port and controller arguments counts: 0x103 means port 3 and 0x200
    // controller 0.
    optics_skip_intf_creation_done_cb(porttest::kSlot, 0x100 | 3, 0x200);
    ASSERT_NE(nullptr, p->op_list) << "the second entry stays";
    // The old head is compared by address only, since the entry has left the list and must not be
    // read any more.
    EXPECT_NE(head, p->op_list);
    EXPECT_EQ(nullptr, p->op_list->next);
    EXPECT_TRUE(optest::has_trace_line("optics", "[optics_op_processing_done]Starting next update op for port 3"));
    run();
    EXPECT_EQ("U", sends()) << "the next operation's update went out";
    EXPECT_EQ(with_timer, optest::has_trace_line("optics", "[optics_driver_skip_intf_creation_done] Stop timer since op is done"));
    // The second operation is under way by now, so its timer is released before its entry is
    // removed. The next round can then start from an empty queue.
    optics_op_timer_release(p->op_list);
    remove_req_from_op_list(0, 3, 0);
    run();
  }
  // A slot without a card, or a port beyond the records, changes nothing.
  optics_skip_intf_creation_done_cb(9, 3, 0);
  EXPECT_TRUE(optest::has_trace_line("optics_err",
                                     "[optics_driver_skip_intf_creation_done] Can't find card idx from slot 9"));
  optics_skip_intf_creation_done_cb(porttest::kSlot, 104, 0);
  optics_skip_intf_creation_done_cb(porttest::kSlot, 3, 16);
}

TEST_F(SmallCallbacks, DeleteFromTheEaAnswersCardDownOnlyOnAStandbyGoingDown) {
  build_coh("0");
  // The reply needs both conditions, a standby role and a card being taken down. The first two
  // cases each miss one of them.
  struct Case {
    uint32_t role, state;
    uint64_t replies;
  } cases[] = {{OPTICS_HA_ROLE_ACTIVE, OPTICS_DRIVER_STATE_UNINIT_IN_PROG, 0},
               {OPTICS_HA_ROLE_STANDBY, OPTICS_DRIVER_STATE_INIT_SUCCESS, 0},
               {OPTICS_HA_ROLE_STANDBY, OPTICS_DRIVER_STATE_UNINIT_IN_PROG, 1}};
  // A client of the request server that asked for the card to go down: the answer clears its mark.
  optics_srv_reset();
  // The address of this variable serves as a distinct, non-null client handle; its content doesn't
  // matter.
  static int client_tag;
  optics_srv_connect_cb(reinterpret_cast<optics_srv_client_handle_t *>(&client_tag), nullptr, 0);
  optics_srv_client *client = optics_srv_node_clients();
  ASSERT_NE(nullptr, client);
  for (const Case &c : cases) {
    ctx_->ha_role = c.role;
    ctx_->card[0].driver_state = c.state;
    // A reply clears the mark, so it is set again for each case, and a mark still set after the
    // call means that no reply was sent.
    client->card_down_pending = 1;
    client->card_down_req_id = 9;
    optics_driver_controller_delete_from_ea(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(c.replies, client->card_down_pending == 0 ? 1u : 0u);
  }
  // Counting the traces over all three cases confirms that the one reply carried the request id
  // stored with the client.
  size_t sent = 0;
  for (const std::string &l : optest::trace_lines("optics"))
    sent += l.find("Sending Card Down reply. Req ID: 9.") != std::string::npos ? 1 : 0;
  EXPECT_EQ(1u, sent);
  optics_srv_reset();
  ctx_->ha_role = OPTICS_HA_ROLE_ACTIVE;
}

TEST_F(SmallCallbacks, StatisticsClearOnCoherentModulesOnly) {
  build_coh("0-1", 208, "module 0 2 type=10 speed=100000000\n");
  wire(0, 2, 10);
  hostos_ptah_port before{}, after{};
  for (uint32_t p : {0u, 1u}) create_dsp(port(0, p));
  hostos_ptah_port_get(kOptIfh, &before);
  // The first handle belongs to the port with a plain module. It is passed over without ending the
  // request, so the coherent port behind it is still cleared, exactly once.
  uint32_t h[3] = {kOptIfh + 2, kOptIfh, kOptIfh + 1};
  optics_trig_hw_action_cb(3, h, 3);
  hostos_ptah_port_get(kOptIfh, &after);
  EXPECT_EQ(before.stats_clears + 1, after.stats_clears);
  // An unknown handle stops the whole clear.
  hostos_ptah_port_get(kOptIfh + 1, &before);
  // Here the unknown handle comes first, so the good one behind it must not be reached.
  uint32_t h2[2] = {0x7777, kOptIfh + 1};
  optics_trig_hw_action_cb(2, h2, 2);
  hostos_ptah_port_get(kOptIfh + 1, &after);
  EXPECT_EQ(before.stats_clears, after.stats_clears);
  EXPECT_TRUE(optest::has_trace_line("optics_err", "Fetch port number failed. ifhandle 0x7777, index 0, err 0xe"));
}

TEST_F(SmallCallbacks, ACoherentPortsRecordsComeFromTheCoherentStatus) {
  build_coh("0");
  optics_ctx *p = port(0, 0);
  create_dsp(p);
  optics_hw_status_alarms st{};
  st.lane_count = 2;
  st.laser_bias = 50;
  st.dac_rate = 1;
  st.fec_mode = 2;
  st.module_temperature = 40.0f;
  optics_set_coh_hw_status_alarms_pme_counters(p, &st, OPTICS_COH_STORE_STATUS);
  // The bitmap is planted after the status is stored, so storing can't overwrite it.
  p->hw_status->optics_bmap = 0x55;
  hostos_card_log_clear();
  // Both handles belong to the same port but select different records: the first gives lanes,
  // temperature and alarms, the second the DSP part with no lanes.
  uint32_t h[2] = {p->ifhandles[0], p->dsp_cfg->dsp_ifhandle};
  std::vector<optics_hw_info_rec> r(2);
  memset(static_cast<void *>(r.data()), 0, 2 * sizeof r[0]);
  optics_retrieve_hw_info_cb(2, h, r.data());
  EXPECT_EQ(0u, calls(HOSTOS_CARD_PORT_OP, OPTICS_PD_OP_HW_STATUS_GET)) << "a coherent port's status is its own";
  EXPECT_EQ(2u, r[0].lane_count);
  // Plain modules number lanes from 0 in the same field, so the second entry would show 1 there.
  EXPECT_EQ(2u, r[0].lanes[1].lane) << "lane + 1: the coherent numbering";
  EXPECT_EQ(10, r[0].lanes[0].coh_laser_bias);
  EXPECT_STREQ("1x1.25", r[0].lanes[1].coh_dac_rate);
  EXPECT_EQ(773u, r[0].coh.code773);
  EXPECT_EQ(4000, r[0].temperature_x100);
  EXPECT_EQ(0x55u, r[0].alarm_bmap) << "the Optics bitmap read back";
  EXPECT_EQ(0u, r[0].port_flags_byte);
  EXPECT_EQ(0x2000u, r[1].dsp.dsp_fec) << "the CoherentDSP record";
  EXPECT_EQ(0u, r[1].lane_count);
}

}  // namespace
}  // namespace cohtest
