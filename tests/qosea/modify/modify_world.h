// The world of the modify suites: the programming-chain world with policies attached to interfaces through policy
// add (as capability add leaves them), the policy client's modify callback driven with a target list, and readers
// of what the card holds afterwards.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "../policy/policy_world.h"
#include "hostos/evm/evm.h"
#include "hostos/group/group.h"
#include "hostos/sim/group/group_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "qosea_distrib.h"
#include "qosea_hash.h"
#include "qosea_modify.h"
#include "qosea_program.h"
#include "qosea_shm.h"

namespace modifytest {

using namespace policytest;


class ModifyWorld : public PolicyWorld {
 protected:
  void SetUp() override {
    PolicyWorld::SetUp();
    // The ports run at the rate the records are made for.
    for (uint32_t ifh : {kMain, kMain2}) ASSERT_EQ(hostos_im_set_bandwidth(ifh, 100000000), 0);
    // The agent is in the node group, and another node listens: the modify's VOQ data reaches it.
    hostos_group_set_local_node(0x0001);
    evm_ = hostos_evm_new("qosea_modify");
    oper_ctx.evm = evm_;
    ASSERT_EQ(dpa_qosea_distrib_init(), 0u);
    ASSERT_GT(hostos_group_join(QOSEA_VOQ_GROUP_NAME, 0x0002), 0);
    hostos_evm_run_until_idle(evm_);
    hostos_group_captured_clear();
    // Every message is kept: the limited ones too.
    syslog_ctl_set_rate_limit(0);
    syslog_ctl_clear();
  }

  void TearDown() override {
    PolicyWorld::TearDown();
    hostos_ctl_reset_all();
    event_manager_destroy(evm_);
  }

  // The VOQ operations of the node-to-node messages the other node got, in order.
  static std::vector<uint32_t> voq_opers() {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < hostos_group_captured(); ++i) {
      hostos_group_msg m{};
      const int64_t n = hostos_group_captured_get(i, &m, nullptr, 0);
      if (m.type == GROUP_MSG_MEMBERSHIP || n < 4) continue;
      std::vector<uint8_t> b(static_cast<size_t>(n));
      hostos_group_captured_get(i, &m, b.data(), b.size());
      uint32_t oper = 0;
      memcpy(&oper, b.data(), sizeof oper);
      out.push_back(oper);
    }
    return out;
  }

  void *evm_ = nullptr;

  // The policy attached on the interface as capability add leaves it: a record in the table and the list.
  if_qos *attach(const PolicyMapDef &def, uint32_t ifh, uint32_t dir, uint32_t ea_type = DNX_QOSEA_L3_MAIN_IF) {
    if_qos *r = record(def, ifh, dir, ea_type);
    if (r == nullptr) return nullptr;
    r->pmaphd = r->pdatahd = policy_hd(def.name);
    EXPECT_EQ(dpa_qosea_policy_add(world_npu(0), r, 0, 0), 0u) << ifh;
    return r;
  }

  static uint32_t ul_or(uint32_t ifh) { return ifh; }

  static uint64_t policy_hd(const std::string &name) {
    return reinterpret_cast<uint64_t>(hostos_policy::policy_handle(name));
  }

  static qos_client_target_array target(uint32_t ifh, uint32_t client_dir) {
    return qos_client_target_array{0, ifh, 0, 0, client_dir};
  }

  // One call of the callback as the client makes it; err gets the error string.
  static int modify(uint32_t action, const std::string &policy, std::vector<qos_client_target_array> targets,
                    std::string *err = nullptr, uint32_t tid = 7) {
    qos_client_target_array none{};
    qos_client_target_info info{policy_hd(policy), static_cast<uint32_t>(targets.size()), 0,
                                targets.empty() ? &none : targets.data()};
    char buf[QOS_CLIENT_ERR_STR_SIZE];
    memset(buf, 'x', sizeof buf);
    const int rc = dpa_qosea_modify_policy_handler(tid, &info, action, buf);
    if (err != nullptr) *err = std::string(buf, strnlen(buf, sizeof buf));
    return rc;
  }

  // The record of (ifh, dir) on NPU 0 as the table has it (the egress kind from pti), or null.
  static if_qos *find(uint32_t ifh, uint32_t dir, uint32_t ul_ifh = 0) {
    dpa_qosea_pol_type_info pti{};
    pti.queueing = dir == kEgress ? 1 : 0;
    if_qos *r = nullptr;
    EXPECT_EQ(dpa_qosea_if_qos_search(world_npu(0), ifh, 0, ul_ifh, dir, &r, &pti), 0u);
    return r;
  }

  // Every record of NPU 0's table, one entry per record it holds.
  static std::vector<if_qos *> table() {
    std::vector<if_qos *> out;
    dpa_qosea_hash_walk(
        world_npu(0)->if_qos_hash_table,
        [](void *rec, void *user) -> int {
          static_cast<std::vector<if_qos *> *>(user)->push_back(static_cast<if_qos *>(rec));
          return 0;
        },
        &out);
    return out;
  }
  static std::vector<if_qos *> list() {
    std::vector<if_qos *> out;
    for (if_qos *p = dpa_qosea_first_if_qos_get_by_npu_ctx(world_npu(0)); p != nullptr; p = p->ll_next) out.push_back(p);
    return out;
  }

  static std::vector<hostos_policy_status_record> statuses() {
    std::vector<hostos_policy_status_record> out;
    for (size_t i = 0; i < hostos_policy_ctl_status_count(); ++i) {
      hostos_policy_status_record r{};
      EXPECT_EQ(hostos_policy_ctl_status_get(i, &r), 0);
      out.push_back(r);
    }
    return out;
  }

  // Syslog messages of the mnemonic since the fixture began (or the last clear).
  static std::vector<std::string> syslogs(const char *mnemonic) {
    std::vector<std::string> out;
    for (size_t i = 0; i < syslog_ctl_count(); ++i) {
      syslog_ctl_msg m{};
      if (syslog_ctl_get(i, &m) == 0 && strcmp(m.mnemonic, mnemonic) == 0) out.push_back(m.text);
    }
    return out;
  }

  // An egress queueing policy of n classes: n - 1 on traffic classes 1.. with bandwidth remaining (step percent
  // more for each; 0: 10 each), and the default.
  static PolicyMapDef egress(const std::string &name, int n, uint32_t step = 0) {
    std::vector<ClassDef> cs;
    for (int i = 0; i < n - 1; ++i) {
      const uint32_t percent = step == 0 ? 10 : step * static_cast<uint32_t>(i + 1);
      ClassDef c = klass("q" + std::to_string(i), {hostos_policy::action_bw_remaining(pct(percent))});
      c.matches = {hostos_policy::match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS,
                                                  {{static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 1)}})};
      cs.push_back(c);
    }
    cs.push_back(cdef());
    return pmap(name, cs);
  }

  // An ingress policer policy of n classes whose policers are 1, 2, .. Mbit/s times the scale.
  static PolicyMapDef ingress(const std::string &name, int n, uint32_t scale = 1) {
    PolicyMapDef d = ingress_policing(name, n);
    for (size_t i = 0; i + 1 < d.classes.size(); ++i)
      d.classes[i].actions[0] = police(kbps(1000000 * static_cast<uint32_t>(i + 1) * scale));
    return d;
  }
};

}  // namespace modifytest
