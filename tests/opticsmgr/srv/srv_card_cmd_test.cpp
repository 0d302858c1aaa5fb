// Card commands of a centralized instance through the request server stand-in, over the queue's card and the real
// client library: the gates, CARD DOWN and its later answer, the port-mode verify, apply (answered at once or when
// its operations complete) and sync end.
#include "hostos/settings/settings_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "optics_faults.h"
#include "srv_card_fixture.h"

namespace cardcmd {
namespace {

// Each gate is tried with an otherwise acceptable request, so the return code shows which one
// stopped it: 22 for an instance that isn't centralized and for an unknown command, 14 for a slot
// that isn't local. Every case also checks the shutdown count, because a gate that answers an
// error but still starts the shutdown would be just as wrong.
TEST_F(CardCmdTest, GatesOfEveryCardCommand) {
  begin();
  struct Case {
    const char *name;
    uint32_t centralized;
    vexl_card_cmd_msg m;
    uint32_t rc;
  } cases[] = {
      {"not centralized", 0, msg(OPTICS_CARD_CMD_CARD_DOWN), 22},
      {"another slot", 1, msg(OPTICS_CARD_CMD_CARD_DOWN, 5), 14},
      {"unknown command", 1, msg(9), 22},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // instance_valid is what makes the instance count as centralized here, so it is set afresh for
    // each case before the request goes out.
    ctx_->instance_valid = c.centralized;
    const uint32_t id = send(c.m);
    EXPECT_EQ(c.rc, answer_rc(id));
    EXPECT_EQ(0u, optics_driver_shutdown_count()) << "the card stays up";
  }
  EXPECT_TRUE(has_trace_line("optics_err", "Card Request for Slot 0. Cmd 0. Unsuppprted on non-centralize"));
  EXPECT_TRUE(has_trace_line("optics_err", "Card Request for Slot 5. Cmd 0, CARD DOWN. But local slot is 0"));
  EXPECT_TRUE(has_trace_line("optics_err", "Card Request for Slot 0. Unsupported Cmd 9"));
  // A peer the policy refuses gets 1 and nothing is done.
  ctx_->instance_valid = 1;
  // The second field is the user id, as the getuid() in a later test shows. This peer can still
  // connect and send; it is the command that gets refused.
  const peer_identity_t stranger{PEER_LOCAL, 4242, 101, 0};
  const uint32_t other = hostos_optics_srv_ctl_client_connect(OPTICS_SRV_SCOPE_NODE, &stranger, 0);
  run();
  EXPECT_EQ(1u, answer_rc(send(msg(OPTICS_CARD_CMD_CARD_DOWN), other)));
  EXPECT_EQ(0u, optics_driver_shutdown_count());
}

// Follows one CARD DOWN from request to answer. The handles of all ports are gathered into one
// delete operation, port state and raised faults are cleared at once, and the answer waits until
// complete_all() has finished the queued work.
TEST_F(CardCmdTest, CardDownDeletesEveryHandleAndIsAnsweredWhenTheLastOperationEnds) {
  begin();
  give(0, {0x100, 0x101});
  give(3, {0x130});
  // Of the numbers passed, 5 is the alarm index and the final 2 the port, which is why
  // p(2)->alarm_flags[5] is checked below. The retimer fault likewise lands in alarm_flags[1] of
  // phy 0.
  ASSERT_EQ(0, optics_pfm_declare_fault(0, 0, 5, "RAISE", 1, 2));
  ASSERT_EQ(0, optics_pfm_phy_declare_fault(0, 0, 1, "RAISE", 1, 0));
  const uint32_t id = send(msg(OPTICS_CARD_CMD_CARD_DOWN));
  EXPECT_TRUE(answers(id).empty()) << "answered only when the card has gone down";
  // One delete of op type 4 with every handle of controller 0, at the head of the first port's queue.
  const optics_driver_controller_delete_type *d = head_delete(0);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ((uint32_t)OP_TYPE_CARD_DELETE, d->op_type);
  ASSERT_EQ(3, d->bulk_count);
  // Handles are collected in port order: the two of port 0 come first, then port 3's, and the
  // ports between them that have none leave no gap.
  EXPECT_EQ(0x100u, d->ifhandle_array[0]);
  EXPECT_EQ(0x101u, d->ifhandle_array[1]);
  EXPECT_EQ(0x130u, d->ifhandle_array[2]);
  EXPECT_EQ(3u, d->optics_num_optics_delete_type[2]);
  // All eight ports are reset, not just ports 0 and 3, which had handles.
  for (uint32_t q = 0; q < 8; ++q) {
    EXPECT_EQ(0u, p(q)->state) << q;
    EXPECT_EQ(0u, p(q)->optics_type) << q;
    EXPECT_EQ('\0', p(q)->optics_type_str[0]) << q;
  }
  EXPECT_EQ(0u, p(2)->alarm_flags[5].declared) << "raised port fault cleared";
  EXPECT_EQ(0u, card()->controller[0].phy[0].alarm_flags[1].declared) << "raised retimer fault cleared";
  EXPECT_FALSE(has_trace_line("optics_err", "optics_pfm_phy_declare_fault failed")) << "retimer faults are 1..3";
  EXPECT_EQ(1u, optics_driver_shutdown_count());
  EXPECT_TRUE(traced_part("optics", "Optics srv : card command by client")) << "the requester is traced";
  // A second CARD DOWN of the same client while it goes down.
  EXPECT_EQ(1u, answer_rc(send(msg(OPTICS_CARD_CMD_CARD_DOWN))));
  // The count is taken before the operations complete, since their completion is what drops the
  // client library's registration.
  const size_t im_regs = hostos_im_registrations(nullptr, 0);
  ASSERT_GT(im_regs, 0u) << "the client library listens to the interface manager";
  complete_all();
  EXPECT_EQ(im_regs - 1, hostos_im_registrations(nullptr, 0)) << "the client library was uninitialised";
  const auto done = answers(id);
  ASSERT_EQ(1u, done.size()) << "the first CARD DOWN is answered once the card's operations are done";
  EXPECT_EQ(0u, done[0]->rec.rc);
  EXPECT_EQ(OPTICS_CARD_CMD_CARD_DOWN, done[0]->rec.cmd);
  EXPECT_EQ(0u, done[0]->rec.slot);
  EXPECT_EQ(0u, optics_srv_node_clients()->card_down_pending);
}

TEST_F(CardCmdTest, CardDownWithoutHandlesNamesEachPortAndOnAStandbyOnlyMarksTheCard) {
  begin();
  const uint32_t id = send(msg(OPTICS_CARD_CMD_CARD_DOWN));
  const optics_driver_controller_delete_type *d = head_delete(0);
  ASSERT_NE(nullptr, d);
  // With no handles to delete the operation is still queued, so there is something whose
  // completion can trigger the answer.
  EXPECT_EQ(8, d->bulk_count) << "one entry per port";
  complete_all();
  EXPECT_EQ(1u, answers(id).size());

  // The first half took the card down, so its traces are undone by hand: queue, shutdown count,
  // initialized flag and pending mark. Otherwise the checks below could not tell the standby's
  // behaviour from what the active did.
  clear_queues();
  optics_driver_shutdown_count_reset();
  ctx_->initialized = 1;
  optics_srv_node_clients()->card_down_pending = 0;
  ctx_->ha_role = OPTICS_HA_ROLE_STANDBY;
  // Starting from INIT_SUCCESS makes sure the state seen after the request was set by that
  // request.
  card()->driver_state = OPTICS_DRIVER_STATE_INIT_SUCCESS;
  const uint32_t standby = send(msg(OPTICS_CARD_CMD_CARD_DOWN));
  EXPECT_EQ((uint32_t)OPTICS_DRIVER_STATE_UNINIT_IN_PROG, card()->driver_state);
  EXPECT_EQ(0u, optics_driver_shutdown_count()) << "the standby leaves the shutdown to the active";
  EXPECT_EQ(nullptr, p(0)->op_list);
  EXPECT_TRUE(answers(standby).empty());
  // Nothing answers the standby's request in this test, so the pending mark is cleared by hand.
  optics_srv_node_clients()->card_down_pending = 0;
}

TEST_F(CardCmdTest, CardDownFromAClientNotInTheListIsRefusedAtOnce) {
  begin();
  // The connection is there but the server lost its record (a failed allocation at connect time).
  const peer_identity_t peer{PEER_LOCAL, (uint32_t)getuid(), 102, 0};
  const uint32_t other = hostos_optics_srv_ctl_client_connect(OPTICS_SRV_SCOPE_NODE, &peer, 0);
  // The server has to take in the connection before its records are dropped; handled after the
  // reset, the connect could list the client after all.
  run();
  ASSERT_NE(0u, other);
  optics_srv_reset();
  optics_srv_connect_cb(proxy_client(), nullptr, 0);  // only the fixture's client is listed again
  EXPECT_EQ(22u, answer_rc(send(msg(OPTICS_CARD_CMD_CARD_DOWN), other)));
  EXPECT_EQ(0u, optics_driver_shutdown_count()) << "the card is not taken down";
}

// A client the policy refuses for card commands learns that and nothing else: not whether the slot it named is this
// instance's, nor whether the instance is centralized.
TEST_F(CardCmdTest, ARefusedClientLearnsOnlyTheRefusal) {
  // The policy is checked before the other gates. Slot 5 and the non-centralized instance, which
  // give 14 and 22 to an accepted client, must both give PEER_POLICY_REFUSED here.
  begin();
  ASSERT_EQ(0, hostos_settings_set("tarvo.eqo.kq.platform.peer_policy.optics_srv.card", "4242424"));
  struct Case {
    const char *what;
    uint32_t slot;
    uint32_t centralized;
  } cases[] = {{"this instance's slot", 0, 1}, {"another slot", 5, 1}, {"not centralized", 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ctx_->instance_valid = c.centralized;
    EXPECT_EQ((uint32_t)PEER_POLICY_REFUSED, answer_rc(send(msg(OPTICS_CARD_CMD_CARD_DOWN, c.slot))));
    EXPECT_EQ(0u, optics_driver_shutdown_count()) << "the card is not taken down";
  }
  ctx_->instance_valid = 1;
}

// In a verify answer rc is the verdict, 1 for accepted and 0 for refused, the reverse of an apply,
// where 0 means success.
TEST_F(CardCmdTest, PortModeVerifyAnswersTheVerdictAndText) {
  begin();
  struct Case {
    const char *name;
    uint32_t cmd;
    const char *new_v;
    uint32_t accepted;
    const char *text;
  } cases[] = {
      {"refused", OPTICS_CARD_CMD_PORT_MODE_VERIFY, "x", 0, "Invalid port mode selected"},
      {"accepted", OPTICS_CARD_CMD_PORT_MODE_VERIFY_QUERY, "2x100", 1, nullptr},
  };
  p(0)->port_mode = p(1)->port_mode = 4;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = answers(send(mode_msg(c.cmd, SYSDB_EVENT_SET, nullptr, c.new_v)));
    ASSERT_EQ(1u, a.size());
    const vexl_card_cmd_msg_resp &r = a[0]->rec;
    EXPECT_EQ(c.accepted, r.rc);
    EXPECT_EQ(c.cmd, r.cmd);
    // The error text is present only with a refusal. It is compared by errmsg_len, so the test
    // doesn't depend on a terminating zero.
    EXPECT_EQ(c.text != nullptr, vexl_has(r.vexl_present, vexl_card_cmd_msg_resp__bit_errmsg));
    if (c.text != nullptr) {
      EXPECT_EQ(c.text, std::string(reinterpret_cast<const char *>(r.errmsg), r.errmsg_len));
    }
    EXPECT_EQ(0u, r.start_port);
    EXPECT_EQ(1u, r.end_port);
    EXPECT_TRUE(vexl_has(r.vexl_present, vexl_card_cmd_msg_resp__bit_controller_num));
  }
  // The size is the length of the value without a terminator: "2x100" gives 5.
  EXPECT_TRUE(has_trace_line("optics", "Port Mode Verify for Slot 0. sz 5, newvalue: 2x100"));
}

// Covers the three ways an apply can end: refused with nothing queued, answered at once because
// the ports already have the mode, or suspended until its deletes complete.
TEST_F(CardCmdTest, PortModeApplyRefusedAnsweredAtOnceOrWhenItsOperationsComplete) {
  begin();
  // Refused by the verification.
  EXPECT_EQ(OPTICS_SRV_PORT_MODE_REFUSED, answer_rc(send(mode_msg(OPTICS_CARD_CMD_PORT_MODE_APPLY,
                                                                  SYSDB_EVENT_SET, nullptr, "x"))));
  EXPECT_EQ(nullptr, p(0)->op_list);
  // Nothing to change: answered at once.
  p(0)->port_mode = p(1)->port_mode = 4;
  const auto now = answers(send(mode_msg(OPTICS_CARD_CMD_PORT_MODE_APPLY, SYSDB_EVENT_SET, nullptr, "2x100")));
  ASSERT_EQ(1u, now.size());
  EXPECT_EQ(0u, now[0]->rec.rc);
  // A change that deletes interfaces suspends: the answer comes when its operations are done.
  give(0, {0x100, 0x101, 0x102});
  give(1, {0x110});
  p(0)->port_mode = p(1)->port_mode = 9;
  // A delete event carries the old value and no new one. Because the ports hold interfaces, the
  // request has to wait for their removal.
  const uint32_t id = send(mode_msg(OPTICS_CARD_CMD_PORT_MODE_APPLY, SYSDB_EVENT_DELETE, "3x100", nullptr));
  EXPECT_TRUE(answers(id).empty());
  ASSERT_NE(nullptr, head_delete(0));
  EXPECT_NE(nullptr, head_delete(0)->sysdb_info) << "the proxy record travels with the request";
  EXPECT_TRUE(has_trace_line("optics", "Port Mode Apply for Slot 0. Req ID " + std::to_string(id) + ". suspend"));
  complete_all();
  const auto later = answers(id);
  ASSERT_EQ(1u, later.size()) << "answered once";
  const vexl_card_cmd_msg_resp &r = later[0]->rec;
  EXPECT_EQ(OPTICS_CARD_CMD_PORT_MODE_APPLY, r.cmd);
  EXPECT_EQ(0u, r.slot);
  EXPECT_EQ(0u, r.rc);
  // 0x77 is binary 01110111 and bit n-1 stands for field n, so the one clear bit among the lower
  // seven, bit 3, means field 4 is absent.
  EXPECT_EQ(0x77u, r.vexl_present[0]) << "fields 1, 2, 3, 5, 6 and 7";
  EXPECT_EQ(1u, r.end_port);
}

// Sync end is answered 0 and clears the wait flag in all three cases, but only an active instance
// that was waiting goes on to register.
TEST_F(CardCmdTest, PortModeSyncEnd) {
  begin();
  struct Case {
    const char *name;
    uint32_t role, wait;
    const char *trace;
    bool registers;
  } cases[] = {
      {"flag clear", OPTICS_HA_ROLE_ACTIVE, 0, "Slot 0. ACTIVE. Wait: FALSE. Port Mode Sync End", false},
      {"standby with the flag", OPTICS_HA_ROLE_STANDBY, 1, "Slot 0. STANDBY. Wait: TRUE. Port Mode Sync End", false},
      {"active with the flag", OPTICS_HA_ROLE_ACTIVE, 1, "Slot 0. ACTIVE. Wait: TRUE. Port Mode Sync End", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ctx_->ha_role = c.role;
    ctx_->port_mode_sync_wait = c.wait;
    // The call counter keeps growing across the cases, so each one compares against its own
    // starting value.
    const uint64_t before = hostos_sysdb_ctl_calls(HOSTOS_SYSDB_OP_FNS_INIT);
    EXPECT_EQ(0u, answer_rc(send(msg(OPTICS_CARD_CMD_PORT_MODE_SYNC_END))));
    EXPECT_EQ(0u, ctx_->port_mode_sync_wait);
    EXPECT_TRUE(has_trace_line("optics", c.trace));
    EXPECT_EQ(c.registers, hostos_sysdb_ctl_calls(HOSTOS_SYSDB_OP_FNS_INIT) != before)
        << "the postponed configuration registration runs";
  }
}

}  // namespace
}  // namespace cardcmd
