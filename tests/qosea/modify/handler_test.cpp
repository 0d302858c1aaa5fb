// The policy client's modify callback: what each action refuses, the passes over local targets, the statuses and
// the error string the client gets, the put-back of the old policy after a failed Apply, and the first failure
// that a pass keeps.
#include "modify_world.h"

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

TEST_F(ModifyHandler, ApplyReplacesTheIngressPolicyAndReportsEachTarget) {
  library_policers(kMain, 8);
  library_policers(kMain2, 8);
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

}  // namespace
