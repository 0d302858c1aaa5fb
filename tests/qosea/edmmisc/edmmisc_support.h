// What the remote-interface and status show tests share: the show fixture with the agent's trace buffers open and
// the shared-policy-instance tables bound, remote interfaces of another node in the tree with their TM ports and
// rate profiles, and if_qos records in an NPU's list.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../edm/edm_support.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "qosea_destmap.h"
#include "qosea_iftree.h"
#include "qosea_rate_profile.h"
#include "qosea_spi.h"

namespace qoseatest {

// A handle of node 2 (rack and slot in bits 16-31): not an interface of this card.
inline constexpr uint32_t remote_handle(uint16_t low) { return 0x00020000u | low; }

// A flat policy whose classes are named as given (the last one class-default), class ids 1.. in order.
inline void flat_policy(const std::string &name, const std::vector<std::string> &classes) {
  hostos_policy::PolicyMapDef p{name, {}, {}};
  for (const std::string &c : classes) {
    hostos_policy::ClassDef d;
    d.name = c;
    d.class_default = c == "class-default";
    p.classes.push_back(d);
  }
  ASSERT_EQ(hostos_policy::define(p), 0);
}

// One remote interface: n classes on queues 0.. (queue limit 1000 * (i + 1), curves i * 10 + 1..3).
struct remote_node {
  if_info info{};
  std::vector<dpa_qosea_rclass> slots;
  remote_node(uint32_t ifh, const char *policy, uint32_t classes, uint8_t pfc = 0) {
    info.ifh = ifh;
    info.nodeid = 2;
    snprintf(info.u.remote_info.policy_name, 64, "%s", policy);
    info.u.remote_info.num_classes = classes;
    info.u.remote_info.num_voqs = classes;
    info.u.remote_info.max_levels = 1;
    info.u.remote_info.status_flags = QOSEA_RIF_PROGRAMMED;
    info.u.remote_info.pfc = pfc;
    info.u.remote_info.port_info.ifh = ifh;
    slots.resize(classes + 1);
    for (uint32_t i = 1; i <= classes; ++i) {
      slots[i].valid = 1;
      slots[i].class_id = i;
      slots[i].cosq = i - 1;
      slots[i].queue_limit = 1000 * (i + 1);
      for (uint32_t k = 0; k < 4; ++k) slots[i].hw_wred_curves[k] = {i * 10 + k, i * 10 + k + 1, k + 2};
    }
    info.u.remote_info.rclass_array = slots.data();
  }
  void add() { ASSERT_EQ(dpa_qosea_if_tree_interface_add(QOSEA_IF_TREE_REMOTE, &info, 0), 0u); }
};

// The TM port of a remote interface and the rate profile of each of its first n queues: maximum bytes
// 5000 * (cos + 1), WRED curves (100 * cos + k, 100 * cos + k + 50, k).
inline void remote_queues(uint32_t ifh, uint32_t n) {
  dpa_qosea_voq_create_req req{};
  req.ifh = ifh;
  req.rack = 0;
  req.slot = 2;
  req.max_bw_kbps = 100000000;
  req.port = 10;
  ASSERT_EQ(dpa_qosea_tm_remote_intf_create(&req, 0x800, 0x3, 0, 0), 0u);
  for (uint32_t cos = 0; cos < n; ++cos) {
    intf_rate_profile rec{};
    rec.max_byte = 5000 * (cos + 1);
    for (uint32_t k = 0; k < 4; ++k) rec.wred_array[k] = {100 * cos + k, 100 * cos + k + 50, k};
    ASSERT_EQ(dpa_qosea_intf_rate_profile_update_cosq(ifh, 0, 0, 0, cos, 0, rec), 0u) << cos;
  }
}

class EdmMiscTest : public EdmTest {
 protected:
  void SetUp() override {
    EdmTest::SetUp();
    ASSERT_EQ(dpa_qosea_ltrace_init(), 0);
    ASSERT_EQ(qos_ea_instance_manager_init_globals(), 0u);
    start();
  }
  void TearDown() override {
    qos_ea_ltr[0] = qos_ea_ltr[1] = nullptr;
    qos_ea_ltr_ptr = nullptr;
    EdmTest::TearDown();
  }
  decoded get_record(const std::string &path, const bag_desc_t &desc, int *rc) {
    const show_answer a = show(HOSTOS_SYSDB_SHOW_GET, path);
    *rc = a.rc;
    return decode(a.value.data(), static_cast<uint32_t>(a.value.size()), desc);
  }
};

}  // namespace qoseatest
