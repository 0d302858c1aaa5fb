// The policy client's modify callback: what each action refuses, the passes over local targets, the statuses and
// the error string the client gets, the put-back of the old policy after a failed Apply, and the first failure
// that a pass keeps.
#include <stdio.h>

#include "hostos/sim/pidb/pidb_ctl.h"
#include "modify_world.h"
#include "qosea_classify.h"

namespace handler_test {

namespace {

using namespace modifytest;

class ModifyHandler : public ModifyWorld {};

TEST_F(ModifyHandler, RefusedCallsSendNoStatus) {
  attach(ingress("rf", 3), kMain, kIngress);
  qos_client_target_array t = target(kMain, 0);
  char err[QOS_CLIENT_ERR_STR_SIZE];
  struct Case {
    const char *what;
    uint32_t action;
    bool null_info, null_err, null_targets;
    uint64_t policy;
    uint32_t code;
  };
  const Case cases[] = {
      {"invalid action", 1, false, false, false, policy_hd("rf"), 0x4F9B8200u},
      {"action above Rollback", 4, false, false, false, policy_hd("rf"), 0x4F9B8200u},
      {"no target info", 2, true, false, false, policy_hd("rf"), 0x4F9B8200u},
      {"no error string", 2, false, true, false, policy_hd("rf"), 0x4F9B8200u},
      {"no target array", 2, false, false, true, policy_hd("rf"), 0x4F9B8200u},
      {"unknown policy", 2, false, false, false, 0x5151, 0x4F9BA400u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    qos_client_target_info info{c.policy, 1, 0, c.null_targets ? nullptr : &t};
    EXPECT_EQ(static_cast<uint32_t>(dpa_qosea_modify_policy_handler(3, c.null_info ? nullptr : &info, c.action,
                                                                    c.null_err ? nullptr : err)),
              c.code);
    EXPECT_EQ(hostos_policy_ctl_status_count(), 0u);
  }
  EXPECT_EQ(hostos_featmgr_ctl_calls(HOSTOS_FEATMGR_MODIFY_START), 0u);
}

TEST_F(ModifyHandler, NoTargetsStillTellsTheFeatureManager) {
  attach(ingress("nt", 3), kMain, kIngress);
  for (uint32_t action : {QOSEA_MOD_VERIFY, QOSEA_MOD_APPLY}) {
    SCOPED_TRACE(action);
    const uint64_t start = hostos_featmgr_ctl_calls(HOSTOS_FEATMGR_MODIFY_START);
    const uint64_t done = hostos_featmgr_ctl_calls(HOSTOS_FEATMGR_MODIFY_DONE);
    std::string err;
    EXPECT_EQ(modify(action, "nt", {}, &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(hostos_featmgr_ctl_calls(HOSTOS_FEATMGR_MODIFY_START), start + 1);
    EXPECT_EQ(hostos_featmgr_ctl_calls(HOSTOS_FEATMGR_MODIFY_DONE), done + 1);
  }
  EXPECT_EQ(hostos_policy_ctl_status_count(), 0u);
}

TEST_F(ModifyHandler, TargetsOfOtherCardsAreNotReported) {
  constexpr uint32_t kRemote = 0x3100;
  world_intf(kRemote, "HundredGigE0/1/0/1", 1, 0);
  hostos_im_intf row{};
  ASSERT_EQ(hostos_im_get(kRemote, &row), 0);
  row.remote = 1;
  ASSERT_EQ(hostos_im_add(&row), 0);
  hostos_policy::define(ingress("rm", 3));
  for (uint32_t action : {QOSEA_MOD_VERIFY, QOSEA_MOD_APPLY}) {
    EXPECT_EQ(modify(action, "rm", {target(kRemote, 0), target(kRemote, 1)}), 0) << action;
  }
  EXPECT_EQ(hostos_policy_ctl_status_count(), 0u);
}

// Two interfaces share the feature manager's map of a policy that loses a class: the map takes the new class list
// before either interface attaches again, and each attachment holds exactly its three entries (the attach of a
// record with fewer classes than the map never reads past its results).
TEST_F(ModifyHandler, ApplyOfAShrunkPolicyRebuildsTheSharedMapFirst) {
  ASSERT_NE(attach(ingress("sh", 4), kMain, kIngress), nullptr);
  ASSERT_NE(attach(ingress("sh", 4), kMain2, kIngress), nullptr);
  const uint16_t h = dpa_fm_get_policymap_handle("sh", 0);
  ASSERT_NE(h, 0);
  ASSERT_EQ(hostos_featmgr_ctl_classes(h), 4u);
  ASSERT_EQ(hostos_policy::define(ingress("sh", 3)), 0);
  std::string err;
  // One target at a time, as the client may send them: the other interface still has the map meanwhile.
  ASSERT_EQ(modify(QOSEA_MOD_APPLY, "sh", {target(kMain, 0)}, &err), 0) << err;
  EXPECT_EQ(dpa_fm_get_policymap_handle("sh", 0), h);
  EXPECT_EQ(hostos_featmgr_ctl_classes(h), 3u);
  EXPECT_EQ(hostos_featmgr_ctl_pending("sh"), 0u);
  ASSERT_EQ(modify(QOSEA_MOD_APPLY, "sh", {target(kMain2, 0)}, &err), 0) << err;
  EXPECT_EQ(hostos_featmgr_ctl_classes(h), 3u);
  for (uint32_t ifh : {kMain, kMain2}) {
    if_qos *r = find(ifh, kIngress);
    ASSERT_NE(r, nullptr) << ifh;
    EXPECT_EQ(r->num_classes, 3u);
    hostos_featmgr_attachment a{};
    ASSERT_EQ(hostos_featmgr_ctl_attachment(ifh, 0, 0, 0, h, 0, 0, &a), 0) << ifh;
    EXPECT_EQ(a.entries, 3u) << ifh;
  }
}

TEST_F(ModifyHandler, ApplyReplacesTheIngressPolicyAndReportsEachTarget) {
  if_qos *a = attach(ingress("ap", 3), kMain, kIngress);
  if_qos *b = attach(ingress("ap", 3), kMain2, kIngress);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(a->num_classes, 3u);
  // The policy gains a class; Verify, then Apply, as the client drives them.
  ASSERT_EQ(hostos_policy::define(ingress("ap", 4)), 0);
  std::string err;
  ASSERT_EQ(modify(QOSEA_MOD_VERIFY, "ap", {target(kMain, 0), target(kMain2, 0)}, &err), 0) << err;
  ASSERT_EQ(modify(QOSEA_MOD_APPLY, "ap", {target(kMain, 0), target(kMain2, 0)}, &err), 0) << err;
  EXPECT_EQ(err, "");
  for (uint32_t ifh : {kMain, kMain2}) {
    if_qos *r = find(ifh, kIngress);
    ASSERT_NE(r, nullptr) << ifh;
    EXPECT_EQ(r->num_classes, 4u);
    EXPECT_NE(find_class(r, "p2"), nullptr);
    EXPECT_EQ(r->hw_status_flag, 0x07u);
    EXPECT_EQ(r->misc_status_flags & QOSEA_MISC_MODIFY_IN_PROGRESS, 0u);
  }
  // One record per interface, in the table and in the list.
  EXPECT_EQ(table().size(), 2u);
  EXPECT_EQ(list().size(), 2u);
  const auto st = statuses();
  ASSERT_EQ(st.size(), 4u);
  const char *pass[] = {"Verify", "Verify", "Apply", "Apply"};
  const uint32_t flags[] = {0x201, 0x201, 0x801, 0x801};
  for (size_t i = 0; i < st.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(st[i].tid, 7u);
    EXPECT_EQ(st[i].flags, flags[i]);
    EXPECT_EQ(st[i].status_info.count, i % 2 + 1);
    EXPECT_EQ(st[i].status_info.status, 0u);
    const std::string want = std::string("ifh: 0x") + (i % 2 ? "3010" : "3000") + ", dir: ingress, " + pass[i] +
                             " status: " + cerr_strerror(0);
    EXPECT_EQ(std::string(st[i].status_info.process_error_str), want);
  }
}

// Ingress ports beside kMain and kMain2, and one without any policy (its modify fails: no record).
class ModifyFailures : public ModifyHandler {
 protected:
  static constexpr uint32_t kPort3 = 0x3020, kPort4 = 0x3030, kBare = 0x3040;
  void SetUp() override {
    ModifyHandler::SetUp();
    main_port(kPort3, "HundredGigE0/0/0/3", 1);
    main_port(kPort4, "HundredGigE0/0/0/4", 1);
    main_port(kBare, "HundredGigE0/0/0/5", 1);
    for (uint32_t ifh : {kPort3, kPort4, kBare}) ASSERT_EQ(hostos_im_set_bandwidth(ifh, 100000000), 0);
  }
  static std::string text_of(uint32_t code) { return cerr_strerror(code); }
};

TEST_F(ModifyFailures, ApplyFailingOnTheThirdOfFiveRollsTheFirstThreeBack) {
  for (uint32_t ifh : {kMain, kMain2, kPort3, kPort4}) attach(ingress("af", 3), ifh, kIngress);
  ASSERT_EQ(hostos_policy::define(ingress("af", 4)), 0);
  std::string err;
  const int rc = modify(QOSEA_MOD_APPLY, "af",
                        {target(kMain, 0), target(kMain2, 0), target(kBare, 0), target(kPort3, 0), target(kPort4, 0)},
                        &err);
  const uint32_t code = QOSEA_NO_IF_QOS;
  EXPECT_EQ(static_cast<uint32_t>(rc), code);
  const std::string apply_text =
      "if: HundredGigE0/0/0/5 (ifh: 0x3040), dir: ingress, policy: af, Apply status: " + text_of(code);
  const std::string rollback_text =
      "if_name: HundredGigE0/0/0/5 (ifh: 0x3040), dir: ingress, policy: af, Rollback status: " + text_of(code);
  EXPECT_EQ(err, apply_text + ", " + rollback_text);
  const auto st = statuses();
  ASSERT_EQ(st.size(), 6u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(st[i].flags, 0x801u);
    EXPECT_EQ(st[i].status_info.count, i + 1);
    EXPECT_EQ(st[i + 3].flags, 0x1001u);
    EXPECT_EQ(st[i + 3].status_info.count, i + 1);
  }
  EXPECT_EQ(st[2].status_info.status, code);
  EXPECT_EQ(std::string(st[2].status_info.process_error_str), apply_text);
  EXPECT_EQ(st[5].status_info.status, code);
  EXPECT_EQ(std::string(st[5].status_info.process_error_str), rollback_text);
  // The targets after the failing one were not touched; the rolled-back ones hold one record each.
  EXPECT_EQ(find(kPort3, kIngress)->num_classes, 3u);
  EXPECT_EQ(find(kPort4, kIngress)->num_classes, 3u);
  EXPECT_EQ(table().size(), 4u);
  EXPECT_EQ(list().size(), 4u);
  EXPECT_EQ(syslogs("ROLLBACK_FAILURE_DURING_MODIFY").size(), 1u);
}

TEST_F(ModifyFailures, ARollbackThatCannotRestoreCleansTheRecordUp) {
  if_qos *r = attach(ingress("rb", 3), kMain, kIngress);
  ASSERT_NE(r, nullptr);
  // The restore's verification of the policy is refused.
  ASSERT_EQ(hostos_policy_ctl_fail(HOSTOS_POLICY_OP_VERIFY, HOSTOS_CTL_ANY, 0x4FE91C00, 0, 1), 0);
  std::string err;
  EXPECT_EQ(static_cast<uint32_t>(modify(QOSEA_MOD_ROLLBACK, "rb", {target(kMain, 0)}, &err)), 0x4FE91C00u);
  ASSERT_EQ(find(kMain, kIngress), r);
  EXPECT_EQ(r->hw_status_flag, 0u);
  EXPECT_NE(r->misc_status_flags & QOSEA_MISC_MODIFY_RESET, 0u);
  const uint8_t zero[16] = {};
  EXPECT_EQ(memcmp(r->pol_checksum, zero, sizeof zero), 0);
  for (class_info *c : classes(r)) EXPECT_EQ(c->queue_id, 0xFFFFFFFFu) << c->class_name;
  // Taken off the hardware: its results are detached and it left the statistics list.
  EXPECT_TRUE(list().empty());
  const auto logs = syslogs("ROLLBACK_FAILURE_DURING_MODIFY");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], "Error encountered during rollback of policy modification on interface: HundredGigE0/0/0/1 "
                     "(ifh: 0x3000), direction: ingress, error: " + text_of(0));
  EXPECT_EQ(err, "if_name: HundredGigE0/0/0/1 (ifh: 0x3000), dir: ingress, policy: rb, Rollback status: " +
                     text_of(0x4FE91C00));
  const auto st = statuses();
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].flags, 0x1001u);
}

// A pass keeps its first failure: what follows it never turns the result back to success.
TEST_F(ModifyFailures, APassKeepsItsFirstFailure) {
  constexpr uint32_t kRemote = 0x3100;
  world_intf(kRemote, "HundredGigE0/1/0/1", 1, 0);
  hostos_im_intf row{};
  ASSERT_EQ(hostos_im_get(kRemote, &row), 0);
  row.remote = 1;
  ASSERT_EQ(hostos_im_add(&row), 0);
  attach(ingress("ff", 3), kMain, kIngress);
  struct Case {
    const char *what;
    uint32_t action;
    std::vector<qos_client_target_array> targets;
    uint32_t code;  // of the interface without a record
  };
  const Case cases[] = {
      {"Verify: a failing target before a good one", QOSEA_MOD_VERIFY, {target(kBare, 0), target(kMain, 0)},
       QOSEA_NULL_POINTER},
      {"Rollback: a failing target before a good one", QOSEA_MOD_ROLLBACK, {target(kBare, 0), target(kMain, 0)},
       QOSEA_NO_IF_QOS},
      {"Rollback: a failing target before a remote one", QOSEA_MOD_ROLLBACK, {target(kBare, 0), target(kRemote, 0)},
       QOSEA_NO_IF_QOS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(static_cast<uint32_t>(modify(c.action, "ff", c.targets)), c.code);
    ASSERT_NE(find(kMain, kIngress), nullptr);
    EXPECT_EQ(table().size(), 1u);
  }
}

// An Apply whose VOQ data cannot reach the other nodes puts every target back, although each took the new policy,
// and answers the send's failure.
TEST_F(ModifyFailures, AnApplyWhoseRemoteNotificationFailsRollsEveryTargetBackAndAnswersTheSend) {
  // The send retries five times a second apart on the agent's clock.
  hostos_clock_set_virtual(1);
  for (uint32_t ifh : {kMain, kMain2}) {
    default_queues(ifh);
    ASSERT_NE(attach(egress("rn", 3), ifh, kEgress), nullptr) << ifh;
  }
  ASSERT_EQ(hostos_policy::define(egress("rn", 4, 15)), 0);
  hostos_group_captured_clear();
  // Every attempt of the Apply's send fails; the rollback's own send goes through.
  constexpr int kSendFailed = EAGAIN;
  ASSERT_EQ(hostos_group_ctl_fail(HOSTOS_GROUP_OP_SEND, HOSTOS_CTL_ANY, kSendFailed, 0, 6), 0);
  const uint64_t start = hostos_clock_mono_ns();
  std::string err;
  EXPECT_EQ(modify(QOSEA_MOD_APPLY, "rn", {target(kMain, 1), target(kMain2, 1)}, &err), kSendFailed);
  EXPECT_EQ(hostos_clock_mono_ns() - start, 5000000000ull) << "five retries a second apart";
  EXPECT_EQ(err, "") << "no target failed";
  const auto st = statuses();
  ASSERT_EQ(st.size(), 4u);
  const uint32_t flags[] = {0x801, 0x801, 0x1001, 0x1001};
  for (size_t i = 0; i < st.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(st[i].flags, flags[i]);
    EXPECT_EQ(st[i].status_info.count, i % 2 + 1);
    EXPECT_EQ(st[i].status_info.status, 0u);
  }
  // Only the rollback's VOQ data reached the other node.
  EXPECT_EQ(voq_opers(), std::vector<uint32_t>{2});
  for (uint32_t ifh : {kMain, kMain2}) EXPECT_NE(find(ifh, kEgress), nullptr) << ifh;
  EXPECT_EQ(list().size(), 2u);
  hostos_clock_set_virtual(0);
}

// A Rollback whose CEM target counts cannot be set puts nothing back (without them the CEM checks of the restore
// would refuse wrongly) and answers the count's failure, though the target before the CEM one is a good one.
uint32_t g_cem_internal = 0;
uint32_t cem_internal_of(uint32_t, uint32_t) { return g_cem_internal; }

TEST_F(ModifyFailures, ARollbackWhoseCemCountsCannotBeSetRestoresNothingAndAnswersThatFailure) {
  constexpr uint32_t kCem = 0x3700, kNoPort = 0x4f9b1600u;
  if_qos *r = attach(ingress("cc", 3), kMain, kIngress);
  ASSERT_NE(r, nullptr);
  world_intf(kCem, "CEM0_0_0_1", 1, 0);
  // The CEM client maps the interface to one whose port the database cannot give.
  g_cem_internal = kPort3;
  oper_ctx.cem_driver_client_ops->internal_ifh = cem_internal_of;
  ASSERT_EQ(hostos_pidb_ctl_fail(HOSTOS_PIDB_OP_PORT_ID, kPort3, static_cast<int>(kNoPort), 0, HOSTOS_CTL_UNTIL_CLEARED),
            0);
  const uint64_t attaches = hostos_featmgr_ctl_calls(HOSTOS_FEATMGR_ATTACH);
  const uint64_t detaches = hostos_featmgr_ctl_calls(HOSTOS_FEATMGR_DETACH);
  const uint32_t hw = r->hw_status_flag;
  std::string err;
  EXPECT_EQ(static_cast<uint32_t>(modify(QOSEA_MOD_ROLLBACK, "cc", {target(kMain, 0), target(kCem, 0)}, &err)), kNoPort);
  // Nothing was put back, on either target: no status, no feature-manager change, the record as it was.
  EXPECT_TRUE(statuses().empty());
  EXPECT_EQ(hostos_featmgr_ctl_calls(HOSTOS_FEATMGR_ATTACH), attaches);
  EXPECT_EQ(hostos_featmgr_ctl_calls(HOSTOS_FEATMGR_DETACH), detaches);
  EXPECT_EQ(find(kMain, kIngress), r);
  EXPECT_EQ(r->num_classes, 3u);
  EXPECT_EQ(r->hw_status_flag, hw);
  oper_ctx.cem_driver_client_ops->internal_ifh = nullptr;
}

TEST_F(ModifyFailures, AFailedOldPolicyRemovalAddsNothingOnTop) {
  attach(ingress("or", 3), kMain, kIngress);
  ASSERT_EQ(hostos_policy::define(ingress("or", 4)), 0);
  const uint64_t attaches = hostos_featmgr_ctl_calls(HOSTOS_FEATMGR_ATTACH);
  // The removal of the old policy's feature-manager results fails once.
  ASSERT_EQ(hostos_featmgr_ctl_fail(HOSTOS_FEATMGR_DETACH, HOSTOS_CTL_ANY, 0x4f9b1200, 0, 1), 0);
  EXPECT_EQ(static_cast<uint32_t>(modify(QOSEA_MOD_APPLY, "or", {target(kMain, 0)})), 0x4f9b1200u);
  // Nothing of the new policy reached the feature manager, and no record is left behind twice.
  EXPECT_EQ(hostos_featmgr_ctl_calls(HOSTOS_FEATMGR_ATTACH), attaches);
  EXPECT_LE(table().size(), 1u);
  EXPECT_EQ(table().size(), list().size());
}

// A re-add failing at a step of policy add leaves the new record in the table once, not in the list and never freed
// while reachable, and the rollback's clean-up finds it.
TEST_F(ModifyFailures, AFailedReAddLeavesOneFindableRecord) {
  attach(ingress("ra", 3), kMain, kIngress);
  attach(ingress("ra", 3), kMain2, kIngress);
  ASSERT_EQ(hostos_policy::define(ingress("ra", 4)), 0);
  // The policer programming of the re-add fails once.
  ASSERT_EQ(hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(tm_table("policer"), HOSTOS_NPUOBJ_GET), HOSTOS_CTL_ANY,
                                   0x4f9b1400, 0, 1),
            0);
  modify_req req{};
  req.action = QOSEA_MOD_APPLY;
  req.target.ifh = kMain;
  req.pmaphd = req.pdatahd = policy_hd("ra");
  snprintf(req.policy_name, sizeof req.policy_name, "ra");
  dpa_qosea_pol_type_info pti{};
  EXPECT_EQ(dpa_qosea_ingress_policy_modify(kMain, 0, kIngress, &req, &pti), 0x4f9b1400u);
  if_qos *r = find(kMain, kIngress);
  ASSERT_NE(r, nullptr);
  size_t in_table = 0;
  for (if_qos *p : table()) in_table += p->ifh == kMain;
  EXPECT_EQ(in_table, 1u);
  for (if_qos *p : list()) EXPECT_NE(p, r);
  EXPECT_NE(r->misc_status_flags & QOSEA_MISC_IN_HASH, 0u);
  // The rollback's clean-up reaches it through the table.
  req.action = QOSEA_MOD_ROLLBACK;
  EXPECT_EQ(dpa_qosea_intf_action(kMain, 0, kIngress, 0, dpa_qosea_modify_rollback_err_hndlr, &req, &pti), 0u);
  EXPECT_NE(r->misc_status_flags & QOSEA_MISC_MODIFY_RESET, 0u);
  EXPECT_EQ(r->hw_status_flag, 0u);
  // The other interface kept its policy.
  EXPECT_EQ(find(kMain2, kIngress)->hw_status_flag, 0x07u);
}

}  // namespace

}  // namespace handler_test
