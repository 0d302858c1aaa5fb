// Port-mode items: the mode strings, the verification's refusals, the apply through real commits and the countdown
// of the pre-configured items that the card's controller start waits for.
#include <gtest/gtest.h>

#include "hostos/cerr/cerr.h"
#include "optics_config.h"
#include "port_mode_fixture.h"

namespace pmtest {
namespace {

// Ports 0-3 belong to quad 1 and ports 4-7 to quad 2, so the case for ports 0-1 sets
// quad_speed[1]. The last line makes the platform refuse mode 9, the mode of "3x100", at port 2;
// the refusal case therefore uses ports 2-3.
constexpr char kQuads[] = "port 0 0-3 quad=1\nport 0 4-7 quad=2\nport 0 2 mode_refuse=9\n";

// A text matches a table entry when it equals the entry's first characters, so a short text can
// hit several entries and the table order decides. "4x1" fits both "4x10" and "4x100" and gives 5,
// the mode of "4x10". A text longer than the entries, such as "4x1000", matches nothing and gives
// 15.
TEST_F(PortModeTest, ModeStringsAreMatchedOverTheirOwnLengthFirstMatchWins) {
  start_ports();
  struct Case {
    const char *text;
    // The expected results for a second argument of 0 and of 1. They differ for "2x100" and its
    // prefix "2x", where mode 4 has the operating mode 3 that "2x100-PAM4" also has.
    uint32_t mode, opermode;
  } cases[] = {
      {"none", 0, 0},       {"40-100", 1, 1}, {"400", 2, 2},   {"2x100-PAM4", 3, 3}, {"2x100", 4, 3},
      {"4x10", 5, 5},       {"4x25", 6, 6},   {"4x10-4x25", 7, 7}, {"1x100", 8, 8}, {"3x100", 9, 9},
      {"4x100", 10, 10},    {"50", 12, 12},   {"25", 13, 13},  {"4x1", 5, 5},       {"2x", 4, 3},
      {"", 0, 0},           {"4", 1, 1},      {"4x1000", 15, 15}, {"800", 15, 15},   {"none ", 15, 15},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.mode, optics_port_mode_from_str(c.text, 0)) << '"' << c.text << '"';
    EXPECT_EQ(c.opermode, optics_port_mode_from_str(c.text, 1)) << '"' << c.text << '"';
  }
  // A null text is answered with 15, the same value as a text that matches no entry, so it must
  // not be dereferenced.
  EXPECT_EQ(15u, optics_port_mode_from_str(nullptr, 0));
  // The flag changes what "400" maps to, from 2 to 11, for both values of the second argument.
  ctx_->non_strict_400g = 1;
  EXPECT_EQ(11u, optics_port_mode_from_str("400", 0));
  EXPECT_EQ(1u, optics_port_mode_from_str("40", 0)) << "a prefix of \"40-100\" comes first";
  EXPECT_EQ(11u, optics_port_mode_from_str("400", 1));
}

TEST_F(PortModeTest, VerificationRefusesEachStepWithItsText) {
  start_ports("", "", kQuads);
  Optics_Ctrl_ctx &c0 = card()->controller[0];
  c0.init_done = 1;
  struct Case {
    const char *what;
    uint32_t event;
    // A null pointer here becomes an empty database value in item(), which is how a set without an
    // old value and a delete without a new one are expressed.
    const char *old_v, *new_v;
    // The range and controller reach the handler through the key array. The path inside the built
    // item stays at 0/1/0 whatever these values are, so a case selects its ports here.
    uint32_t sp, ep, ctrl;
    // A plain function pointer, so the lambdas in the table cannot capture; the fixture is passed
    // in, and its public at() and ctrl0() give them the state they change.
    void (*setup)(PortModeTest *);
    Verdict want;
  } cases[] = {
      {"mode none", SYSDB_EVENT_SET, nullptr, "none", 0, 1, 0, nullptr, {22, 0, "Invalid port mode selected"}},
      {"no such mode", SYSDB_EVENT_SET, nullptr, "x", 0, 1, 0, nullptr, {22, 0, "Invalid port mode selected"}},
      {"quad at 10G", SYSDB_EVENT_SET, nullptr, "2x100", 0, 1, 0,
       [](PortModeTest *t) { t->ctrl0()->quad_speed[1] = OPTICS_QUAD_SPEED_10G; },
       {22, 0, "quad is already configured for this port"}},
      {"controller 16", SYSDB_EVENT_SET, nullptr, "2x100", 0, 1, 16, nullptr,
       {22, 0, "Not a MPA supported board.Use CLI without instance parameter."}},
      {"end port beyond", SYSDB_EVENT_SET, nullptr, "2x100", 6, 8, 0, nullptr, {22, 0, "Not a valid port within range"}},
      {"end before start", SYSDB_EVENT_SET, nullptr, "2x100", 3, 2, 0, nullptr,
       {22, 0, "Not a valid port within range"}},
      {"start far beyond", SYSDB_EVENT_SET, nullptr, "2x100", 0xffffffffu, 1, 0, nullptr,
       {22, 0, "Not a valid port within range"}},
      {"the platform refuses", SYSDB_EVENT_SET, nullptr, "3x100", 2, 3, 0, nullptr,
       {22, 0, "Port mode 9 not supported on ports 2-3"}},
      {"both ports in the mode", SYSDB_EVENT_SET, nullptr, "2x100", 0, 1, 0,
       [](PortModeTest *t) { t->at(0)->port_mode = t->at(1)->port_mode = 4; }, {0, 1, ""}},
      {"default-mode conflict", SYSDB_EVENT_SET, nullptr, "2x100", 0, 1, 0,
       [](PortModeTest *t) { t->at(0)->port_mode = 5; },
       {22, 0,
        "Cannot configure new port as port_mode is already applied.Please remove old port_mode before configuring "
        "new port mode"}},
      {"breakout guard", SYSDB_EVENT_SET, nullptr, "2x100", 0, 1, 0,
       [](PortModeTest *t) { t->at(1)->bo_type = OPTICS_BO_4X25; },
       {22, 0,
        "Cannot configure port mode when breakout/xponder is already configured.Please remove any breakout before "
        "configuring port mode"}},
      {"old mode lets a breakout pass", SYSDB_EVENT_SET, "4x25", "2x100", 0, 1, 0,
       [](PortModeTest *t) { t->at(1)->bo_type = OPTICS_BO_4X25; }, {0, 1, ""}},
      {"mode 7 deleted under a breakout", SYSDB_EVENT_DELETE, "4x10-4x25", "4x10-4x25", 0, 1, 0,
       [](PortModeTest *t) {
         // The breakout sits on the start port, and both ports are put in mode 7, so the delete
         // names the mode that is really there and the refusal can come from the breakout alone.
         t->at(0)->bo_type = OPTICS_BO_2X100;
         t->at(0)->port_mode = t->at(1)->port_mode = 7;
       },
       {22, 0,
        "Cannot revert port mode config when breakout is already configured.Remove breakout on start port before "
        "configuring port mode"}},
      {"delete of a mode not there", SYSDB_EVENT_DELETE, "2x100", nullptr, 0, 1, 0,
       [](PortModeTest *t) { t->at(0)->port_mode = 4; }, {22, 0, "port mode not already configured."}},
      {"delete of the mode there", SYSDB_EVENT_DELETE, "2x100", nullptr, 0, 1, 0,
       [](PortModeTest *t) { t->at(0)->port_mode = t->at(1)->port_mode = 4; }, {0, 1, ""}},
      {"adapter case: absent board, modify", SYSDB_EVENT_MODIFY, nullptr, "2x100", 50, 60, 1, nullptr, {0, 1, ""}},
      {"absent board, set", SYSDB_EVENT_SET, nullptr, "2x100", 50, 60, 1, nullptr,
       {22, 0, "Not a valid port within range"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one started card, so modes, breakouts and quad speeds go back to 0 first.
    // Without this, the 10G quad of the third case would still be there for the later "2x100"
    // cases.
    for (uint32_t q = 0; q < 8; ++q) p(q)->port_mode = p(q)->bo_type = 0;
    for (uint32_t &s : c0.quad_speed) s = 0;
    // Runs after the resets, which would otherwise wipe what it sets, and before the verification
    // that reads it.
    if (c.setup != nullptr) c.setup(this);
    const Verdict v = verify(item(c.event, c.old_v, c.new_v), c.sp, c.ep, c.ctrl);
    EXPECT_EQ(c.want.rc, v.rc);
    // When the handler leaves the argument alone, verdict() reports the database's sentinel, so an
    // expected 0 proves that the handler wrote the refusal itself.
    EXPECT_EQ(c.want.accepted, v.accepted);
    EXPECT_EQ(c.want.message, v.message);
  }
  // A card without the platform's check.
  optics_pd_fn &check = card()->card_ops[OPTICS_CARD_OP_PD_PORT_MODE_CHECK - 1];
  // Operation numbers start at 1, hence the index minus one. The entry is put back straight after
  // the one call, before the expectations, so the "400" verification further down has the
  // platform's check again.
  const optics_pd_fn saved = check;
  check = nullptr;
  const Verdict v = verify(item(SYSDB_EVENT_SET, nullptr, "2x100"), 0, 1, 0);
  check = saved;
  EXPECT_EQ("Configuration not supported on this card", v.message);
  EXPECT_EQ(0u, v.accepted);
  // "400" is mode 11 on a non-strict platform: both ports in 11 are already there.
  ctx_->non_strict_400g = 1;
  p(0)->port_mode = p(1)->port_mode = 11;
  const Verdict ns = verify(item(SYSDB_EVENT_SET, nullptr, "400"), 0, 1, 0);
  EXPECT_EQ(0, ns.rc);
  EXPECT_EQ(1u, ns.accepted);
  // The trace shows which path accepted the item: both ports already had the new mode, so this was
  // not an ordinary change that happened to pass.
  EXPECT_TRUE(has_trace_line("optics", "start_port 0 start_port_portmode 11 ,end port 1 end_port_portmode 11,"
                                       "new_portmode 11.Portmode already applied."));
}

TEST_F(PortModeTest, TheCountdownRunsTheDeferredStartOnceAndNeverGoesBelowZero) {
  start_ports();
  // Static because deferred_init is a plain function pointer and its lambda cannot capture a
  // local. A static outlives the test body, so it is cleared before use.
  static std::vector<uint32_t> started;
  started.clear();
  card()->deferred_init = [](uint32_t k) { started.push_back(k); };
  card()->pending_cfg_count = 3;
  // Refused (counted), refused at step 1 of another card layout is not possible here; two applied.
  EXPECT_EQ(22, verify(item(SYSDB_EVENT_SET, nullptr, "x"), 0, 1, 0).rc);
  // A refused item will never reach the apply, so the verification has to count it itself: 3
  // becomes 2. Otherwise one bad item would keep the controllers waiting for good.
  EXPECT_EQ(2u, card()->pending_cfg_count);
  EXPECT_EQ(0, apply(item(SYSDB_EVENT_SET, nullptr, "none"), 0, 1, 0)) << "the default mode: nothing to do";
  // The first apply took the count from 2 to 1, so the start must still be held back.
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(0, apply(item(SYSDB_EVENT_SET, nullptr, "none"), 2, 3, 0));
  // The second apply takes the count from 1 to 0, and that step calls the start with card index 0.
  EXPECT_EQ(std::vector<uint32_t>{0}, started);
  EXPECT_TRUE(has_trace_line("optics", "All port mode config replayed. continue with init. idx 0"));
  EXPECT_EQ(0u, card()->pending_cfg_count);
  // One refusal and one apply after the count has reached 0: neither may lower it again or start
  // the controllers a second time.
  EXPECT_EQ(22, verify(item(SYSDB_EVENT_SET, nullptr, "x"), 0, 1, 0).rc);
  EXPECT_EQ(0, apply(item(SYSDB_EVENT_SET, nullptr, "none"), 0, 1, 0));
  EXPECT_EQ(0u, card()->pending_cfg_count) << "a count at 0 is never lowered";
  EXPECT_EQ(std::vector<uint32_t>{0}, started);
  card()->deferred_init = nullptr;
  // With no function registered, reaching 0 must be harmless: the apply still returns 0 and a
  // trace line is all that is left.
  card()->pending_cfg_count = 1;
  EXPECT_EQ(0, apply(item(SYSDB_EVENT_SET, nullptr, "none"), 0, 1, 0));
  EXPECT_TRUE(has_trace_line("optics", "All port mode config replayed. No CB to continue with init. idx 0"));
}

TEST_F(PortModeTest, PreConfiguredItemsReplayedAtRegistrationCountDownToTheControllerStart) {
  start_ports();
  static std::vector<uint32_t> started;
  started.clear();
  optics_card_ctx &card0 = *card();
  card0.deferred_init = [](uint32_t k) { started.push_back(k); };
  // Set before the restore runs, so that the controller start is being deferred when the items are
  // counted.
  ctx_->defer_ctrl_init = 1;
  const std::string node_el = node();
  // Three pre-configured items; the registration replays the two applied ones, the database refuses the third.
  const char *groups[] = {"port_config/2/3/0/mode/speed", "port_config/4/5/0/mode/speed",
                          "port_config/0/1/0/mode/speed"};
  // The first two groups are written under both pre and act, the third under pre alone. That makes
  // five database items but three pre-configured ones, and just two that can be replayed as
  // applied.
  for (int i = 0; i < 3; ++i)
    for (const char *where : {"/cfg/node/pre/", "/cfg/node/act/"}) {
      if (i == 2 && std::string(where) == "/cfg/node/act/") continue;
      ASSERT_EQ(0, hostos_sysdb_ctl_item_set((std::string(where) + node_el + "/" + groups[i]).c_str(), 2, "2x100", 5));
    }
  ASSERT_EQ(0, optics_preconfig_restore(evm_));
  // Read before run(), while no replayed item has been handled yet, so the count still covers the
  // three items under pre.
  EXPECT_EQ(3u, card0.pending_cfg_count);
  run();
  EXPECT_EQ(2u, calls(HOSTOS_SYSDB_CALL_APPLY).size());
  // The two replayed applies lower the count from 3 to 1; the third item has no act entry and so
  // is not replayed.
  EXPECT_EQ(1u, card0.pending_cfg_count);
  EXPECT_EQ((std::vector<uint32_t>{4, 4, 4, 4}), modes(2, 5));
  EXPECT_TRUE(started.empty());
  // Plays the part of the database's refusal of the third item. It is the refusal, not an apply,
  // that brings the count from 1 to 0 and releases the start.
  EXPECT_EQ(22, verify(item(SYSDB_EVENT_SET, nullptr, "x"), 0, 1, 0).rc);
  EXPECT_EQ(0u, card0.pending_cfg_count);
  EXPECT_EQ(std::vector<uint32_t>{0}, started) << "the controllers start once, after the third item";
}

TEST_F(PortModeTest, ASetHeldByTheSuspendResultIsResumedOnceWhenItsOperationsComplete) {
  start_ports();
  ASSERT_EQ(0, optics_sysdb_cfg_init(evm_));
  ASSERT_EQ(0, optics_preconfig_restore(evm_));
  give(0, {0x100, 0x101, 0x102});
  give(1, {0x110});
  p(0)->port_mode = p(1)->port_mode = 9;  // 3x100: the start port's sub-interfaces go
  hostos_sysdb_commit_item del{};
  const std::string path = "/cfg/node/act/" + node() + "/port_config/0/1/0/mode/speed";
  del.path = path.c_str();
  del.event = SYSDB_EVENT_DELETE;
  del.old_v = text("3x100");
  const uint64_t id = hostos_sysdb_ctl_commit(&del, 1);
  run();
  hostos_sysdb_commit_info info{};
  ASSERT_EQ(0, hostos_sysdb_ctl_commit_info(id, &info));
  ASSERT_EQ(HOSTOS_SYSDB_COMMIT_HELD, info.state) << info.text;
  const optics_driver_controller_delete_type *d = head_delete(0);
  ASSERT_NE(nullptr, d);
  // The delete request carries the held item, which is how its completion finds the commit to
  // resume.
  EXPECT_EQ(static_cast<void *>(info.held), d->verify_info);
  // Leaving mode 9 deletes 0x101 and 0x102; the first handle, 0x100, stays.
  EXPECT_EQ(2, d->bulk_count);
  // The new mode is recorded when the request is queued, not when it completes, so it already
  // reads 0 while the commit is held.
  EXPECT_EQ(0u, p(0)->port_mode);
  // Every operation the change (and the core's follow-up) queued completes, head by head.
  complete_all();
  EXPECT_EQ(1u, hostos_sysdb_ctl_resumes(1));
  EXPECT_EQ(0u, hostos_sysdb_ctl_resumes(0)) << "no refused resume";
  ASSERT_EQ(0, hostos_sysdb_ctl_commit_info(id, &info));
  EXPECT_EQ(HOSTOS_SYSDB_COMMIT_DONE, info.state);
}

TEST_F(PortModeTest, InsertionOptionDoesNotHoldTheBatchAndRollbackIsCarried) {
  start_ports();
  give(0, {0x100, 0x101});
  give(1, {0x110});
  p(0)->port_mode = p(1)->port_mode = 8;
  sysdb_vrfn_item_t *it = item(SYSDB_EVENT_DELETE, "1x100", nullptr, SYSDB_ITEM_OPT_INSERTION);
  EXPECT_EQ(0, apply(it, 0, 1, 0));
  ASSERT_NE(nullptr, head_delete(0));
  // With the insertion option the apply returns 0, so the batch is not waiting. The request must
  // then carry no item, or its completion would resume a batch that was never held.
  EXPECT_EQ(nullptr, head_delete(0)->verify_info);
  EXPECT_EQ(1u, head_delete(0)->op_type);
  // Takes the first request off the queue so that the next head is the rollback's own. The modes
  // are set to 8 again because the first apply has already moved them.
  remove_req_from_op_list(0, 0, 0);
  p(0)->port_mode = p(1)->port_mode = 8;
  sysdb_vrfn_item_t *rb = item(SYSDB_EVENT_DELETE, "1x100", nullptr, SYSDB_ITEM_OPT_ROLLBACK);
  EXPECT_EQ(static_cast<int>(kSuspend), apply(rb, 0, 1, 0));
  ASSERT_NE(nullptr, head_delete(0));
  EXPECT_EQ(1u, head_delete(0)->rollback_flag);
  EXPECT_EQ(static_cast<void *>(rb), head_delete(0)->verify_info);
  EXPECT_EQ(6u, head_delete(0)->op_type);
}

}  // namespace
}  // namespace pmtest
