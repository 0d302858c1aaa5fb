// What the remote-statistics tests share: the agent's contexts and window on node 0x0001 with its VOQ group, a
// test member of the group on node 0x0002 that captures what is sent, remote nodes built straight into the tree
// with their TM port's VOQ base, and the VOQ counters the statistics stand-in gives for them.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/procmgr/procmgr_ctl.h"
#include "hostos/sim/group/group_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/sim/stats/stats_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "hostos/stats/stats.h"
#include "qosea_ctx.h"
#include "qosea_distrib.h"
#include "qosea_fixture.h"
#include "qosea_iftree.h"
#include "qosea_pfcwd.h"
#include "qosea_remote_stats.h"
#include "qosea_shm.h"
#include "qosea_tm_store.h"
#include "qosea_tp.h"
#include "qosea_world.h"

extern "C" {
extern dpa_qosea_distrib_pfc_drop_st *pfc_remote_drop_stats;
extern uint32_t pfc_remote_intf_count;
}

namespace qoseatest {

inline constexpr uint16_t kLocalNode = 0x0001, kPeerNode = 0x0002;
// The NPU and core the VOQ reads of a remote interface go to (its VOQs are on every NPU).
inline constexpr uint32_t kAnyNpu = 9;

// One class slot of a remote node: leaf flag, class id, traffic class, action flags, TC-range word.
struct rclass_spec {
  uint32_t leaf;
  uint32_t class_id;
  uint32_t tc;
  uint32_t action = 0;
  uint32_t tc_range = 0;
};

struct node_spec {
  uint32_t ifh;
  uint32_t bndl_ifh = 0;
  std::vector<rclass_spec> classes;
  uint8_t pfc = 0;
  uint32_t stats_off = 0;
  uint32_t voq_group = 0;  // the TM port's VOQ base / 8; 0: no TM port
  const char *policy = "rpol";
};

// Adds the node (its slots copied into the window) and, with a VOQ group, its TM port; returns the tree's node.
inline if_info *add_node(const node_spec &s) {
  std::vector<dpa_qosea_rclass> slots(s.classes.size() + 1);
  for (const rclass_spec &c : s.classes) {
    dpa_qosea_rclass &k = slots.at(c.class_id);
    k.valid = c.leaf;
    k.class_id = c.class_id;
    k.cosq = c.tc;
    k.mqc_action = c.action;
    k.ts_tc = c.tc_range;
  }
  if_info info{};
  info.ifh = s.ifh;
  info.bndl_ifh = s.bndl_ifh;
  info.nodeid = kPeerNode;
  info.is_etm_enabled = s.stats_off;
  snprintf(info.u.remote_info.policy_name, sizeof info.u.remote_info.policy_name, "%s", s.policy);
  info.u.remote_info.num_classes = static_cast<uint32_t>(s.classes.size());
  info.u.remote_info.num_voqs = static_cast<uint32_t>(s.classes.size());
  info.u.remote_info.max_levels = 1;
  info.u.remote_info.status_flags = QOSEA_RIF_PROGRAMMED;
  info.u.remote_info.pfc = s.pfc;
  info.u.remote_info.rclass_array = slots.data();
  EXPECT_EQ(dpa_qosea_if_tree_interface_add(QOSEA_IF_TREE_REMOTE, &info, 0), 0u);
  if (s.voq_group != 0) {
    const dpa_tmport_key k = port_key(s.ifh);
    EXPECT_EQ(hostos_npuobj_ctl_put(tm_table("tmport"), &k, sizeof k, "voq_base", 0, &s.voq_group, 4), 0);
  }
  void *n = nullptr;
  EXPECT_EQ(dpa_qosea_if_tree_interface_lookup(s.ifh, 0, 0, &n), 0u);
  return static_cast<if_info *>(n);
}

inline dpa_qosea_rclass_stats &slot_stats(if_info *node, uint32_t class_id) {
  return *dpa_qosea_rclass_stats_of(&node->u.remote_info.rclass_array[class_id]);
}

// The transmitted and tail-drop packets and bytes the NPU gives for queue tc of the VOQ base.
inline void voq_counters(uint32_t voq_base, uint32_t tc, uint64_t tx_pkts, uint64_t tx_bytes, uint64_t drop_pkts = 0,
                         uint64_t drop_bytes = 0) {
  const uint64_t key = HOSTOS_STATS_VOQ_KEY(0, voq_base + tc);
  ASSERT_EQ(hostos_stats_counter_set(SRM_TYPE_VOQ, kAnyNpu, key, 0, tx_bytes), 0);
  ASSERT_EQ(hostos_stats_counter_set(SRM_TYPE_VOQ, kAnyNpu, key, 1, tx_pkts), 0);
  ASSERT_EQ(hostos_stats_counter_set(SRM_TYPE_VOQ, kAnyNpu, key, 2, drop_bytes), 0);
  ASSERT_EQ(hostos_stats_counter_set(SRM_TYPE_VOQ, kAnyNpu, key, 3, drop_pkts), 0);
}

class QoseaRemoteStats : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    hostos_group_set_local_node(kLocalNode);
    evm_ = hostos_evm_new("qosea_remotestats");
    ASSERT_EQ(world_up(), 0u);
    oper_ctx.evm = evm_;
    ASSERT_EQ(dpa_qosea_ltrace_init(), 0);
    ASSERT_EQ(dpa_qosea_distrib_init(), 0u);
    peer_ = hostos_group_join(QOSEA_VOQ_GROUP_NAME, kPeerNode);
    ASSERT_GT(peer_, 0);
    drops_.assign(QOSEA_PFC_REMOTE_DROPS_MAX, dpa_qosea_distrib_pfc_drop_st{});
    pfc_remote_drop_stats = drops_.data();
    pfc_remote_intf_count = 0;
  }
  void TearDown() override {
    pfc_remote_drop_stats = nullptr;
    pfc_remote_intf_count = 0;
    world_down();
    hostos_ctl_reset_all();
    event_manager_destroy(evm_);
    QoseaTest::TearDown();
  }
  // The payloads of operation-6 messages the peer received, in order.
  std::vector<std::vector<uint8_t>> pfc_messages() const {
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i < hostos_group_captured(); ++i) {
      hostos_group_msg m{};
      std::vector<uint8_t> buf(1 << 20);
      const int64_t len = hostos_group_captured_get(i, &m, buf.data(), buf.size());
      if (len < 4 || m.type == 48) continue;
      buf.resize(static_cast<size_t>(len));
      uint32_t oper = 0;
      memcpy(&oper, buf.data(), 4);
      if (oper == VOQ_PFC_DROPSTATS) out.push_back(buf);
    }
    return out;
  }
  static size_t count_of(const std::vector<uint64_t> &ids, uint64_t id) {
    size_t n = 0;
    for (uint64_t v : ids) n += v == id;
    return n;
  }
  void *evm_ = nullptr;
  int peer_ = 0;
  std::vector<dpa_qosea_distrib_pfc_drop_st> drops_;
};

}  // namespace qoseatest
