// The breakout, speed-breakout and speed items' apply handlers: real commits through the configuration database
// stand-in into the operation queue and the interface-manager simulator, completions as the dispatcher reports
// them, and the batches' edge cases called directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostos/settings/settings_ctl.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "optics_coh_records.h"
#include "optics_config.h"
#include "optics_queue.h"
#include "tests/opticsmgr/done/done_fixture.h"

namespace cfgtest {
namespace {

using queuetest::G;
// An apply that gives this result leaves its commit held until a completed request resumes it or
// it is aborted.
constexpr int kSuspended = static_cast<int>(CERR_SYSDB_BATCH_SUSPENDED);

// A null text becomes an empty value, which stands for the missing old value of a set or the
// missing new value of a delete. The length leaves out the terminating zero: 4x25 has length 4.
hostos_sysdb_val text(const char *s) {
  if (s == nullptr) return hostos_sysdb_val{};
  return hostos_sysdb_val{SYSDB_DATATYPE_STRING, s, static_cast<uint32_t>(strlen(s))};
}

class ApplyTest : public donetest::DoneTest {
 protected:
  // Four running ports with one interface each (handle 0x100 + port), the controller initialised, the manager's
  // registrations made.
  void start_card(const std::string &lines = "", const std::string &card_words = "") {
    start(queuetest::card_text(4, " nodeid=0x01000300" + card_words, "", lines));
    ctx_->instance_valid = 0;
    // These two flags open the way for requests. With init_done clear a breakout is stored and
    // nothing is queued, and with initialized clear as well a delete changes nothing.
    ctx_->initialized = 1;
    ctx_->card[0].controller[0].init_done = 1;
    for (uint32_t q = 0; q < 4; ++q) handles(q, 1);
    ASSERT_EQ(0, optics_sysdb_cfg_init(evm_));
    run();
  }
  // The port carries n interfaces: 0x100 + port, then 0x110 + 0x10 * port + i; the manager knows each.
  void handles(uint32_t q, uint8_t n) {
    // Port 1 with n = 3 has 0x101, 0x121 and 0x122. Entry 0 is the port's own interface, which a
    // breakout's delete leaves in place. The step of 0x10 per port keeps even the nine handles of
    // an eight-way split apart: port 1 ends at 0x128 and port 2's sub-interfaces start at 0x131.
    p(q)->ifh_count = n;
    for (uint8_t i = 0; i < n; ++i) {
      p(q)->ifhandles[i] = i == 0 ? 0x100 + q : 0x110 + 0x10 * q + i;
      known(p(q)->ifhandles[i]);
    }
  }
  static std::string path(uint32_t q, const char *leaf) {
    return "/cfg/if/act/Optics0_3_0_" + std::to_string(q) + "/" + leaf;
  }
  uint64_t commit(const std::vector<std::string> &paths, const std::vector<uint32_t> &events,
                  const std::vector<const char *> &olds, const std::vector<const char *> &news, uint8_t options = 0) {
    std::vector<hostos_sysdb_commit_item> items(paths.size());
    for (size_t i = 0; i < items.size(); ++i) {
      items[i].path = paths[i].c_str();
      items[i].event = events[i];
      items[i].old_v = text(olds[i]);
      items[i].new_v = text(news[i]);
      items[i].options = options;
    }
    // The marks are taken before the commit because its applies add to the same log and counters
    // as earlier commits in the test.
    log_mark_ = hostos_sysdb_ctl_call_log(nullptr, 0);
    resume_mark_[0] = hostos_sysdb_ctl_resumes(0);
    resume_mark_[1] = hostos_sysdb_ctl_resumes(1);
    const uint64_t id = hostos_sysdb_ctl_commit(items.data(), items.size());
    run();
    return id;
  }
  static uint32_t commit_state(uint64_t id) {
    hostos_sysdb_commit_info info{};
    EXPECT_EQ(0, hostos_sysdb_ctl_commit_info(id, &info));
    return info.state;
  }
  // Results of the applies of the last commit.
  std::vector<int> apply_rcs() const {
    std::vector<hostos_sysdb_call> v(hostos_sysdb_ctl_call_log(nullptr, 0));
    v.resize(hostos_sysdb_ctl_call_log(v.data(), v.size()));
    std::vector<int> out;
    for (size_t i = log_mark_; i < v.size(); ++i)
      if (v[i].kind == HOSTOS_SYSDB_CALL_APPLY) out.push_back(v[i].rc);
    return out;
  }
  // Owner-channel sends of the attribute, in order.
  static std::vector<int> sends_of(uint32_t attr) {
    // The result holds positions in the simulator's send record, for send_names() and
    // send_handles(); clearing that record makes them stale.
    std::vector<int> out;
    for (size_t i = 0; i < hostos_im_sends(); ++i) {
      hostos_im_send s{};
      if (hostos_im_send_get(i, &s) == 0 && s.attr == attr && s.count > 0) out.push_back(static_cast<int>(i));
    }
    return out;
  }
  // The names the interface manager had for the handles (known() names them by the handle's number): a delete
  // names the interfaces it removes.
  static std::vector<std::string> names_of(const std::vector<uint32_t> &handles) {
    std::vector<std::string> out;
    for (uint32_t ifh : handles) out.push_back("Optics0_3_0_" + std::to_string(ifh));
    return out;
  }
  // The ports of a send by name ("Optics0_3_0_<port>_<lane>").
  static std::vector<std::string> send_ports(int index) {
    std::vector<std::string> out;
    for (const std::string &n : send_names(index)) {
      // The loop stops at the third underscore. In Optics0_3_0_1_2 that is position 11, and the
      // text up to the next underscore is port 1. A name without a lane has no further underscore,
      // so the rest of it is taken; one with fewer than three is returned whole.
      size_t at = 0;
      for (int i = 0; i < 3 && at != std::string::npos; ++i) at = n.find('_', at + 1);
      out.push_back(at == std::string::npos ? n : n.substr(at + 1, n.find('_', at + 1) - at - 1));
    }
    return out;
  }
  // Resumes since the last commit, accepted and refused.
  uint64_t resumes() const { return hostos_sysdb_ctl_resumes(1) - resume_mark_[1]; }
  uint64_t refused_resumes() const { return hostos_sysdb_ctl_resumes(0) - resume_mark_[0]; }
  size_t log_mark_ = 0;
  uint64_t resume_mark_[2] = {0, 0};
  // Drops entries without reporting a completion, so the next round of a test finds its own
  // request at the head. Removing the head until the list is null also takes requests that waited
  // behind it.
  void clear_queues() {
    for (uint32_t q = 0; q < 4; ++q)
      while (p(q)->op_list != nullptr) remove_req_from_op_list(0, q, 0);
  }
  // A handler called directly, as the backend calls it, with an item of the given batch position.
  static sysdb_vrfn_item_t *item(const std::string &at, uint32_t event, const char *old_v, const char *new_v,
                                 uint8_t options = 0, uint32_t seq = 1, uint32_t num = 1, uint32_t size = 1) {
    // seq numbers the batch, num is the item's place in it and size its item count. Item 1 of 2 is
    // only gathered; the request goes out when num reaches size. A new seq starts a new batch.
    const hostos_sysdb_val o = text(old_v), n = text(new_v);
    return hostos_sysdb_ctl_item_build(at.c_str(), event, &o, &n, nullptr, options, seq, num, size);
  }
  static int apply(int (*fn)(sysdb_vrfn_item_t *, void *, void **), sysdb_vrfn_item_t *it, uint32_t q) {
    // The handler finds its port from the interface name in the first key. A q beyond the card's
    // four ports gives a well-formed name with no port behind it, which the error case uses.
    sysdb_backend_ifname_t rec{};
    snprintf(rec.name, sizeof rec.name, "Optics0_3_0_%u", q);
    void *keys[1] = {&rec};
    return fn(it, nullptr, keys);
  }
};

// ---- Breakout apply through commits ----

TEST_F(ApplyTest, TwoUnsplitPortsGoOutInOneCreateThatResumesTheCommitOnce) {
  start_card();
  // With the replies held back, the test can read the state between the create and its replies:
  // the commit held and the progress count still at 2.
  hostos_im_hold_replies(1);
  const uint64_t id = commit({path(0, "Breakout/breakout"), path(1, "Breakout/breakout")},
                             {SYSDB_EVENT_SET, SYSDB_EVENT_SET}, {nullptr, nullptr}, {"4x25", "4x25"});
  EXPECT_EQ(HOSTOS_SYSDB_COMMIT_HELD, commit_state(id));
  EXPECT_EQ((std::vector<int>{0, kSuspended}), apply_rcs()) << "the last item starts the bulk create";
  const std::vector<int> creates = sends_of(OPTICS_IM_ATTR_CREATE);
  ASSERT_EQ(1u, creates.size());
  const std::vector<std::string> ports = send_ports(creates[0]);
  EXPECT_NE(ports.end(), std::find(ports.begin(), ports.end(), "0"));
  EXPECT_NE(ports.end(), std::find(ports.begin(), ports.end(), "1"));
  EXPECT_TRUE(sends_of(OPTICS_IM_ATTR_DELETE).empty());
  for (uint32_t q : {0u, 1u}) {
    EXPECT_EQ((uint32_t)OPTICS_BO_4X25, p(q)->bo_type);
    EXPECT_EQ(1u, p(q)->bo_cli_type);
  }
  EXPECT_EQ(2u, ctx_->breakout_bulk_cfg_in_progress) << "the batch's size, counted at its first item";
  hostos_im_hold_replies(0);
  hostos_im_release_replies();
  run();
  EXPECT_EQ(0u, ctx_->breakout_bulk_cfg_in_progress) << "each port's create reply counts down";
  complete({0, 1}, 1);
  run();
  EXPECT_EQ(1u, resumes());
  EXPECT_EQ(0u, refused_resumes());
  EXPECT_EQ(HOSTOS_SYSDB_COMMIT_DONE, commit_state(id));
}

TEST_F(ApplyTest, TheSameBreakoutAgainWaitsForTheLastItemWhichStillSendsWhatTheOthersGathered) {
  start_card();
  handles(0, 5);
  p(0)->bo_type = OPTICS_BO_4X25;
  p(0)->bo_cli_type = 1;
  // Port 0 has to come last: it already has its 4x25, so its item adds nothing, yet as the batch's
  // last item it must send port 1's create and suspend. If it returned early with 0, the create
  // gathered for port 1 would stay unsent.
  const uint64_t id = commit({path(1, "Breakout/breakout"), path(0, "Breakout/breakout")},
                             {SYSDB_EVENT_SET, SYSDB_EVENT_MODIFY}, {nullptr, "4x25"}, {"4x25", "4x25"});
  EXPECT_EQ((std::vector<int>{0, kSuspended}), apply_rcs());
  const std::vector<int> creates = sends_of(OPTICS_IM_ATTR_CREATE);
  ASSERT_EQ(1u, creates.size());
  for (const std::string &port : send_ports(creates[0])) EXPECT_EQ("1", port) << "port 0 keeps its interfaces";
  EXPECT_EQ(nullptr, p(0)->op_list);
  complete({1}, 1);
  run();
  EXPECT_EQ(1u, resumes());
  EXPECT_EQ(HOSTOS_SYSDB_COMMIT_DONE, commit_state(id));
}

// A port split by its module (a native 2x100, not configured) takes a configured breakout.
TEST_F(ApplyTest, ASplitPortIsDeletedThenCreatedAndOnlyTheCreateResumes) {
  start_card();
  handles(1, 3);
  // bo_cli_type stays 0, which marks the split as not configured. The set then changes it to 1,
  // moves 2x100 into prev_bo_type and needs two requests, since 0x121 and 0x122 must be gone
  // before the new lanes are made.
  p(1)->bo_type = OPTICS_BO_2X100;
  const uint64_t id = commit({path(1, "Breakout/breakout")}, {SYSDB_EVENT_SET}, {nullptr}, {"4x10"});
  EXPECT_EQ((std::vector<int>{kSuspended}), apply_rcs());
  const std::vector<int> deletes = sends_of(OPTICS_IM_ATTR_DELETE);
  ASSERT_EQ(1u, deletes.size());
  EXPECT_EQ(names_of({0x121, 0x122}), send_names(deletes[0])) << "every sub-interface, the port's own one stays";
  EXPECT_TRUE(sends_of(OPTICS_IM_ATTR_CREATE).empty()) << "the create waits for the delete";
  EXPECT_EQ((uint32_t)OPTICS_BO_4X10, p(1)->bo_type);
  EXPECT_EQ((uint32_t)OPTICS_BO_2X100, p(1)->prev_bo_type);
  EXPECT_EQ(1u, p(1)->bo_cli_type);
  EXPECT_EQ(1u, p(1)->breakout_in_progress);
  // Reporting the delete done is what lets the waiting create out. The commit stays held, for a
  // resume here would end it before the new interfaces exist.
  complete({1}, 0);
  run();
  EXPECT_EQ(0u, resumes()) << "the delete does not resume the commit";
  EXPECT_EQ(1u, sends_of(OPTICS_IM_ATTR_CREATE).size());
  complete({1}, 1);
  run();
  EXPECT_EQ(1u, resumes());
  EXPECT_EQ(0u, refused_resumes());
  EXPECT_EQ(HOSTOS_SYSDB_COMMIT_DONE, commit_state(id));
}

TEST_F(ApplyTest, ARemovedBreakoutFallsBackToTheModulesOrThePlatformsSplit) {
  // A module in the cage (state 3) decides by its own type, and default_bo counts only with the
  // cage empty: the third case has the same default as the second, yet nothing is created. With
  // bandwidth_check set, even type 212, which gives 2x200 in the first case, creates nothing.
  struct Case {
    const char *what;
    uint32_t state, type, default_bo, bandwidth_check;
    uint32_t want_bo;  // created after the delete; 0: nothing created
  } cases[] = {
      {"2x200 module", 3, 212, 0, 0, OPTICS_BO_2X200},
      {"empty cage, platform default", 0, 0, OPTICS_BO_2X100, 0, OPTICS_BO_2X100},
      {"plain module", 3, 17, OPTICS_BO_2X100, 0, 0},
      {"2x200 module on a bandwidth-check platform", 3, 212, 0, 1, 0},
  };
  start_card();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    hostos_im_sends_clear();
    // Each round puts the port back to a configured 4x25, because the round before left it with
    // its fallback split. The sends are cleared for a like reason: one delete is expected per
    // round.
    handles(1, 5);
    p(1)->bo_type = OPTICS_BO_4X25;
    p(1)->bo_cli_type = 1;
    p(1)->breakout_in_progress = 0;
    p(1)->state = c.state;
    p(1)->optics_type = c.type;
    p(1)->default_bo_type = c.default_bo;
    ctx_->bandwidth_check = c.bandwidth_check;
    const uint64_t id = commit({path(1, "Breakout/breakout")}, {SYSDB_EVENT_DELETE}, {"4x25"}, {nullptr});
    EXPECT_EQ((std::vector<int>{kSuspended}), apply_rcs());
    EXPECT_EQ(0u, p(1)->bo_cli_type);
    ASSERT_EQ(1u, sends_of(OPTICS_IM_ATTR_DELETE).size());
    // The fallback create, if there is one, follows from this completion. Without one, the commit
    // has to finish on the delete alone.
    complete({1}, 0);
    run();
    if (c.want_bo == 0) {
      EXPECT_TRUE(sends_of(OPTICS_IM_ATTR_CREATE).empty());
      EXPECT_EQ(0u, p(1)->bo_type);
    } else {
      EXPECT_EQ(1u, sends_of(OPTICS_IM_ATTR_CREATE).size());
      EXPECT_EQ(c.want_bo, p(1)->bo_type);
      complete({1}, 1);
      run();
    }
    EXPECT_EQ(HOSTOS_SYSDB_COMMIT_DONE, commit_state(id));
    clear_queues();
  }
}

TEST_F(ApplyTest, OptionsMarkARollbackOrAnInsertionStyleChangeThatDoesNotHoldTheCommit) {
  start_card();
  struct Case {
    uint8_t options;
    uint8_t want_rollback;
    uint32_t want_op_type;
    // Whether the request carries the item in verify_info. An insertion's request does not, so its
    // commit is done at once instead of waiting for the completion.
    bool held;
  } cases[] = {{0, 0, OP_TYPE_BREAKOUT, true}, {SYSDB_ITEM_OPT_ROLLBACK, 1, OP_TYPE_BREAKOUT, true},
               {SYSDB_ITEM_OPT_INSERTION, 0, OP_TYPE_OIR, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.options));
    handles(2, 1);
    p(2)->bo_type = OPTICS_BO_NONE;
    p(2)->bo_cli_type = 0;
    const uint64_t id =
        commit({path(2, "Breakout/breakout")}, {SYSDB_EVENT_SET}, {nullptr}, {"4x25"}, c.options);
    ASSERT_NE(nullptr, p(2)->op_list);
    const optics_driver_controller_create_type *r = p(2)->op_list->create_req;
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(c.want_rollback, r->rollback_flag);
    EXPECT_EQ(c.want_op_type, r->op_type);
    EXPECT_EQ(c.held, r->verify_info != nullptr);
    EXPECT_EQ(c.held ? HOSTOS_SYSDB_COMMIT_HELD : HOSTOS_SYSDB_COMMIT_DONE, commit_state(id));
    if (c.held) hostos_sysdb_ctl_abort(id);
    run();
    clear_queues();
  }
}

TEST_F(ApplyTest, TheSkipKeyMakesBothBreakoutApplyHandlersNoOps) {
  start_card();
  ASSERT_EQ(0, hostos_settings_set("tarvo.eqo.kq.portmap.is_breakout_skip_reqd", "1"));
  for (auto fn : {optics_cfg_breakout_apply, optics_cfg_speed_bo_apply}) {
    EXPECT_EQ(0, apply(fn, item(path(1, "Breakout/breakout"), SYSDB_EVENT_SET, nullptr, "4x25"), 1));
    EXPECT_EQ(0u, p(1)->bo_type);
    EXPECT_EQ(nullptr, p(1)->op_list);
  }
  ASSERT_EQ(0, hostos_settings_set("tarvo.eqo.kq.portmap.is_breakout_skip_reqd", "0"));
  EXPECT_EQ(CERR_POSIX_EINVAL, apply(optics_cfg_speed_bo_apply,
                                 item(path(1, "Speed/breakout"), SYSDB_EVENT_SET, nullptr, "4x25"), 9))
      << "no such port";
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_cfg_breakout_apply(nullptr, nullptr, nullptr));
  EXPECT_EQ(CERR_POSIX_EINVAL, apply(optics_cfg_breakout_apply,
                                 item(path(1, "Breakout/breakout"), SYSDB_EVENT_SET, nullptr, "9x9"), 1))
      << "a value that names no breakout";
}

TEST_F(ApplyTest, ABreakoutBeforeTheControllerStartsIsOnlyStored) {
  start_card();
  // With only init_done cleared, the breakout is kept in the port's fields and no request is
  // queued. The leaf settles the owner: bo_cli_type becomes 2 for the xponder leaf, where the
  // breakout leaf gives 1.
  ctx_->card[0].controller[0].init_done = 0;
  EXPECT_EQ(0, apply(optics_cfg_breakout_apply, item(path(1, "Xponder/xponder"), SYSDB_EVENT_SET, nullptr, "2x100"), 1));
  EXPECT_NE(0u, p(1)->bo_type);
  EXPECT_EQ(2u, p(1)->bo_cli_type) << "owned by the xponder leaf";
  EXPECT_EQ(nullptr, p(1)->op_list);
  ctx_->initialized = 0;
  EXPECT_EQ(0, apply(optics_cfg_breakout_apply, item(path(1, "Breakout/breakout"), SYSDB_EVENT_DELETE, "2x100",
                                                      nullptr), 1))
      << "a delete before start-up completed is ignored";
  EXPECT_EQ(2u, p(1)->bo_cli_type);
}

// The held item asked for a longer time-out; when it runs out the abort clears the item from the queued requests
// and their completions resume nothing.
TEST_F(ApplyTest, AnAbandonedBreakoutCommitLeavesRequestsThatResumeNothing) {
  start_card();
  handles(1, 3);
  p(1)->bo_type = OPTICS_BO_2X100;
  const uint64_t id = commit({path(1, "Breakout/breakout")}, {SYSDB_EVENT_SET}, {nullptr}, {"4x10"});
  ASSERT_EQ(HOSTOS_SYSDB_COMMIT_HELD, commit_state(id));
  // The two advances add up to 1221 seconds whatever the default hold time is. The first shows
  // that the commit outlives the default, the second that the longer time-out has run out.
  advance_s(HOSTOS_SYSDB_HOLD_TIMEOUT_S + 1);
  EXPECT_EQ(HOSTOS_SYSDB_COMMIT_HELD, commit_state(id)) << "the breakout's own time-out is longer";
  advance_s(1220 - HOSTOS_SYSDB_HOLD_TIMEOUT_S);
  EXPECT_EQ(HOSTOS_SYSDB_COMMIT_ABANDONED, commit_state(id));
  // The create waits behind the delete, so each entry is checked: a pointer left in either would
  // lead to an item whose commit is gone.
  for (const port_op_req *e = p(1)->op_list; e != nullptr; e = e->next) {
    if (e->create_req != nullptr) {
      EXPECT_EQ(nullptr, e->create_req->verify_info);
    }
    if (e->delete_req != nullptr) {
      EXPECT_EQ(nullptr, e->delete_req->verify_info);
    }
  }
  complete({1}, 0);
  run();
  complete({1}, 1);
  run();
  // Refused resumes are added in, so that an attempt on the abandoned commit would show as well.
  EXPECT_EQ(0u, resumes() + refused_resumes());
}

// ---- Breakout batch ----

TEST_F(ApplyTest, ACreateResetsTheClientAdminStatesTheLaneBytesAndTheStatusBlockAndReportsARefusingModule) {
  start_card("port 0 1 lane_attr=0x5a\n");
  optics_ctx &q = *p(1);
  ASSERT_NE(nullptr, q.restart_rec);
  // The fields start with values that differ from the expected ones: admin states of 1 must become
  // 0, and the default lane byte 0x11 must lose to the platform's 0x5a.
  for (int c = 0; c < OPTICS_COH_CLIENTS; ++c) q.restart_rec->coh.client_admin_state[c] = 1;
  q.hw_status = static_cast<optics_hw_status *>(calloc(1, sizeof(optics_hw_status)));
  ASSERT_NE(nullptr, q.hw_status);
  // The pattern reaches past the part to be cleared, so byte 191 reading 0 and byte 192 reading
  // 0xaa fix the limit at exactly 192 bytes.
  memset(q.hw_status, 0xaa, 256);
  q.state = 3;
  q.lane_attr_default = 0x11;
  sysdb_vrfn_item_t *it = item(path(1, "Breakout/breakout"), SYSDB_EVENT_SET, nullptr, "4x25");
  EXPECT_EQ(kSuspended, optics_breakout_batch_add(0, 0, 1, OPTICS_BO_4X25, it, OPTICS_BO_BATCH_CREATE, 1, 1));
  for (int c = 0; c < OPTICS_COH_CLIENTS; ++c) {
    EXPECT_EQ(1u, q.restart_rec->coh.is_valid_client_admin_state[c]);
    EXPECT_EQ(0u, q.restart_rec->coh.client_admin_state[c]);
  }
  for (uint8_t b : q.lane_attr) EXPECT_EQ(0x5a, b);
  EXPECT_EQ(0, q.hw_status->status[0]);
  EXPECT_EQ(0, q.hw_status->status[191]);
  EXPECT_EQ(0xaa, q.hw_status->status[192]) << "only the first 192 bytes";
  // The simulated module accepts no breakout it has not run.
  const std::vector<std::string> refusals = [] {
    std::vector<std::string> v;
    for (const porttest::Syslog &s : syslogs())
      if (s.mnemonic == "BREAKOUT_NOT_SUPPORTED_ON_TRANSCEIVER") v.push_back(s.text);
    return v;
  }();
  ASSERT_EQ(1u, refusals.size());
  EXPECT_NE(std::string::npos, refusals[0].find("0/3/0/1")) << refusals[0];
  EXPECT_EQ(1u, hostos_card_log_count(HOSTOS_CARD_CARD_OP, 8, 0, 1)) << "the EMP data update";

  p(2)->lane_attr_default = 0x22;
  // The event decides whether the admin states are reset: the set above cleared them, while this
  // modify from 4x10 leaves the 1 in place. Its batch number is 2, apart from the first batch.
  sysdb_vrfn_item_t *modify = item(path(2, "Breakout/breakout"), SYSDB_EVENT_MODIFY, "4x10", "4x25", 0, 2);
  p(2)->restart_rec->coh.client_admin_state[0] = 1;
  (void)optics_breakout_batch_add(0, 0, 2, OPTICS_BO_4X25, modify, OPTICS_BO_BATCH_CREATE, 1, 1);
  EXPECT_EQ(1u, p(2)->restart_rec->coh.client_admin_state[0]) << "a modify keeps the admin states";
  for (uint8_t b : p(2)->lane_attr) EXPECT_EQ(0x22, b) << "no lane byte from the platform: the default";
}

TEST_F(ApplyTest, ADeleteOfAnEightWaySplitQueuesEveryHandleAndABatchDropsWhatAnOlderOneLeft) {
  start_card();
  handles(1, 9);
  p(1)->bo_type = OPTICS_BO_8X50;
  // Item 1 of a batch of 2 whose second item never comes, so port 1's eight handles are left
  // gathered.
  sysdb_vrfn_item_t *first = item(path(1, "Breakout/breakout"), SYSDB_EVENT_DELETE, "8x50", nullptr, 0, 1, 1, 2);
  EXPECT_EQ(0, optics_breakout_batch_add(0, 0, 1, OPTICS_BO_NONE, first, OPTICS_BO_BATCH_DELETE, 1, 1));
  EXPECT_EQ(nullptr, p(1)->op_list) << "gathered, not sent before the last item";
  // A new batch: the interrupted one's entries go.
  handles(2, 3);
  p(2)->bo_type = OPTICS_BO_2X50;
  // Batch number 2 replaces batch 1. The single delete names 0x131 and 0x132 only; with the old
  // entries kept, port 1's handles would go out with it.
  sysdb_vrfn_item_t *other = item(path(2, "Breakout/breakout"), SYSDB_EVENT_DELETE, "2x50", nullptr, 0, 2, 1, 1);
  EXPECT_EQ(kSuspended, optics_breakout_batch_add(0, 0, 2, OPTICS_BO_NONE, other, OPTICS_BO_BATCH_DELETE, 1, 1));
  const std::vector<int> deletes = sends_of(OPTICS_IM_ATTR_DELETE);
  ASSERT_EQ(1u, deletes.size());
  EXPECT_EQ(names_of({0x131, 0x132}), send_names(deletes[0]));
  clear_queues();
  hostos_im_sends_clear();
  sysdb_vrfn_item_t *eight = item(path(1, "Breakout/breakout"), SYSDB_EVENT_DELETE, "8x50", nullptr, 0, 3, 1, 1);
  EXPECT_EQ(kSuspended, optics_breakout_batch_add(0, 0, 1, OPTICS_BO_NONE, eight, OPTICS_BO_BATCH_DELETE, 1, 1));
  ASSERT_EQ(1u, sends_of(OPTICS_IM_ATTR_DELETE).size());
  EXPECT_EQ(names_of({0x121, 0x122, 0x123, 0x124, 0x125, 0x126, 0x127, 0x128}),
            send_names(sends_of(OPTICS_IM_ATTR_DELETE)[0]));
  EXPECT_EQ(CERR_POSIX_EINVAL,
            optics_breakout_batch_add(0, 0, 99, OPTICS_BO_NONE, eight, OPTICS_BO_BATCH_DELETE, 1, 1));
  EXPECT_EQ(CERR_POSIX_EINVAL,
            optics_breakout_batch_add(0, 0, 1, OPTICS_BO_NONE, nullptr, OPTICS_BO_BATCH_DELETE, 1, 1));
}

// ---- Speed ----

class SpeedApplyTest : public ApplyTest {
 protected:
  // Port 1 re-initialises its module for every speed change the platform is asked for, port 2 never; modules run
  // 50G on 50G ports.
  void SetUp() override {
    ApplyTest::SetUp();
    // Speeds are in units where 50000000 is 50G. Port 1's re-initialisation list has the speeds
    // the tests set; port 2's only entry is 7, which none of them asks for, so its module is left
    // alone.
    start_card("port 0 0-3 speeds=1000000,10000000,25000000,40000000,50000000,100000000\n"
               "module 0 0-3 speed=50000000\n"
               "port 0 1 reinit_speeds=4294967295,0,1000000,10000000,25000000,40000000,50000000,100000000\n"
               "port 0 2 reinit_speeds=7\n");
    for (uint32_t q = 0; q < 4; ++q) {
      p(q)->state = 3;
      p(q)->default_speed = 50 * G;
    }
  }
  // Reads one entry of the update at the head of the port's queue. Null means an empty queue, a
  // head that is no update, or an entry past bulk_count, so a test must check the pointer before
  // reading.
  const vexl_optics_icpe_intf_capabilities_data *head_caps(uint32_t q, uint32_t entry = 0) {
    const port_op_req *e = p(q)->op_list;
    if (e == nullptr || e->update_req == nullptr || (int32_t)entry >= e->update_req->bulk_count) return nullptr;
    return &e->update_req->capabilities_array[entry];
  }
};

TEST_F(SpeedApplyTest, ARemovedSpeedGivesTheSpeedThePortFallsBackTo) {
  // On port 1 the fallback goes by the speed removed: 1G steps up to 10G, 10G to 25G and 40G to
  // 100G, 25G gives the default 50G, and after 100G nothing is sent. Port 2 needs no
  // re-initialisation, so it takes the module's 50G, and nothing is sent when it already runs
  // that.
  struct Case {
    const char *what;
    uint32_t port, prev;
    uint32_t want;  // 0: nothing sent
  } cases[] = {
      {"10G on a 50G port", 1, 10 * G, 25 * G},  {"1G on a 50G port", 1, 1 * G, 10 * G},
      {"40G", 1, 40 * G, 100 * G},                {"100G", 1, 100 * G, 0},
      {"25G: the default", 1, 25 * G, 50 * G},    {"no re-initialisation: the module's", 2, 10 * G, 50 * G},
      {"already at the module's speed", 2, 50 * G, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    p(c.port)->speed = c.prev;
    p(c.port)->is_speed_changed = 1;
    // The old text is 10G in each round; the results differ because they are worked out from the
    // port's speed field.
    sysdb_vrfn_item_t *it = item(path(c.port, "Speed/speed"), SYSDB_EVENT_DELETE, "10G", nullptr);
    const int rc = apply(optics_cfg_speed_apply, it, c.port);
    if (c.want == 0 || c.want == c.prev) {
      EXPECT_EQ(0, rc);
      EXPECT_EQ(nullptr, p(c.port)->op_list);
      EXPECT_EQ(0u, p(c.port)->is_speed_changed);
    } else {
      EXPECT_EQ(kSuspended, rc);
      const auto *caps = head_caps(c.port);
      ASSERT_NE(nullptr, caps);
      EXPECT_EQ(c.want, caps->speed);
      EXPECT_EQ((uint32_t)OP_TYPE_SPEED_CHG, p(c.port)->op_list->update_req->op_type);
      EXPECT_EQ(c.want, p(c.port)->config_speed) << "the port now runs the computed speed";
    }
    clear_queues();
  }
}

TEST_F(SpeedApplyTest, TheFirstNoneOnlyZeroesTheSpeedALaterNoneIsAnUpdateWithTheSpeedNoneByte) {
  p(1)->speed = 50 * G;
  // The port goes from 50G to 0 with no request and no suspension, so a commit would have nothing
  // to wait for. speed_applied is set although nothing is sent.
  EXPECT_EQ(0, apply(optics_cfg_speed_apply, item(path(1, "Speed/speed"), SYSDB_EVENT_SET, nullptr, "none"), 1));
  EXPECT_EQ(0u, p(1)->speed);
  EXPECT_EQ(1u, p(1)->speed_applied);
  EXPECT_EQ(nullptr, p(1)->op_list) << "no controller update";
  EXPECT_EQ(kSuspended,
            apply(optics_cfg_speed_apply, item(path(1, "Speed/speed"), SYSDB_EVENT_SET, nullptr, "40G", 0, 2), 1));
  ASSERT_NE(nullptr, head_caps(1));
  EXPECT_EQ(40 * G, head_caps(1)->speed);
  EXPECT_EQ(0, head_caps(1)->f112);
  clear_queues();
  p(1)->speed = 40 * G;
  // Capitals are accepted like the lower-case text. This time an update carries speed 0 together
  // with f112 at 1, whereas the 40G update had f112 at 0.
  EXPECT_EQ(kSuspended,
            apply(optics_cfg_speed_apply, item(path(1, "Speed/speed"), SYSDB_EVENT_SET, nullptr, "NONE", 0, 3), 1));
  ASSERT_NE(nullptr, head_caps(1));
  EXPECT_EQ(0u, head_caps(1)->speed);
  EXPECT_EQ(1, head_caps(1)->f112) << "speed none";
}

TEST_F(SpeedApplyTest, ABatchListsItsPortsAndSendsOneUpdateAtItsLastItem) {
  const uint64_t id = commit({path(0, "Speed/speed"), path(3, "Speed/speed")}, {SYSDB_EVENT_SET, SYSDB_EVENT_SET},
                             {nullptr, nullptr}, {"40G", "25G"});
  EXPECT_EQ((std::vector<int>{0, kSuspended}), apply_rcs());
  const std::vector<int> updates = sends_of(OPTICS_IM_ATTR_UPDATE);
  ASSERT_EQ(1u, updates.size());
  EXPECT_EQ((std::vector<uint32_t>{0x100, 0x103}), send_handles(updates[0]));
  // Both entries are read through port 0's queue: one request serves both ports, with entry 0 for
  // the 40G item and entry 1 for the 25G item.
  ASSERT_NE(nullptr, head_caps(0, 1));
  EXPECT_EQ(40 * G, head_caps(0, 0)->speed);
  EXPECT_EQ(25 * G, head_caps(0, 1)->speed);
  complete({0, 3}, 0);
  run();
  EXPECT_EQ(1u, resumes());
  EXPECT_EQ(HOSTOS_SYSDB_COMMIT_DONE, commit_state(id));
}

TEST_F(SpeedApplyTest, AFirstSpeedItemThatIsNotItemOneStillHasItsListsAndAModifyToTheSameTextChangesNothing) {
  // Batch 7 is first seen at item 2 of 2. The lists have to be set up on a new batch number, not
  // on item 1, or this item would have nowhere to put its speed.
  EXPECT_EQ(kSuspended, apply(optics_cfg_speed_apply,
                              item(path(1, "Speed/speed"), SYSDB_EVENT_SET, nullptr, "100G", 0, 7, 2, 2), 1));
  ASSERT_NE(nullptr, head_caps(1));
  EXPECT_EQ(100 * G, head_caps(1)->speed);
  clear_queues();
  p(2)->speed = 50 * G;
  // Equal old and new texts end the item with 0 even though the port runs 50G and the text says
  // 40G; is_speed_changed is still set.
  EXPECT_EQ(0, apply(optics_cfg_speed_apply, item(path(2, "Speed/speed"), SYSDB_EVENT_MODIFY, "40G", "40G", 0, 8), 2));
  EXPECT_EQ(nullptr, p(2)->op_list);
  EXPECT_EQ(1u, p(2)->is_speed_changed);
  p(2)->speed = 50 * G;
  EXPECT_EQ(kSuspended, apply(optics_cfg_speed_apply,
                              item(path(2, "Speed/speed"), SYSDB_EVENT_MODIFY, "50G", "40G", SYSDB_ITEM_OPT_ROLLBACK,
                                   9), 2));
  ASSERT_NE(nullptr, p(2)->op_list);
  EXPECT_EQ(1u, p(2)->op_list->update_req->rollback_flag);
  EXPECT_EQ(CERR_POSIX_EINVAL, optics_cfg_speed_apply(nullptr, nullptr, nullptr));
}

TEST_F(SpeedApplyTest, ReinitUpdateRemakesTheModuleWhenThePlatformAsksAndQueuesOneSpeedChangeUpdate) {
  hostos_card_port_info before{};
  ASSERT_EQ(0, hostos_card_port_info_get(0, 1, &before));
  EXPECT_EQ(0, optics_port_reinit_update(0, 0, 1, 40 * G));
  hostos_card_port_info after{};
  ASSERT_EQ(0, hostos_card_port_info_get(0, 1, &after));
  EXPECT_EQ(before.init_count + 1, after.init_count) << "uninitialised and initialised again";
  ASSERT_NE(nullptr, p(1)->op_list);
  const optics_driver_controller_update_type *u = p(1)->op_list->update_req;
  ASSERT_NE(nullptr, u);
  // No commit stands behind this update, so verify_info is null and the type is OP_TYPE_OIR;
  // speed_chg is what marks it as a speed change.
  EXPECT_EQ((uint32_t)OP_TYPE_OIR, u->op_type);
  EXPECT_EQ(1u, u->speed_chg);
  EXPECT_EQ(nullptr, u->verify_info);
  EXPECT_EQ(40 * G, u->capabilities_array[0].speed);
  ASSERT_EQ(0, hostos_card_port_info_get(0, 2, &before));
  EXPECT_EQ(0, optics_port_reinit_update(0, 0, 2, 40 * G));
  ASSERT_EQ(0, hostos_card_port_info_get(0, 2, &after));
  EXPECT_EQ(before.init_count, after.init_count) << "the platform needs no re-initialisation";
}

}  // namespace
}  // namespace cfgtest
