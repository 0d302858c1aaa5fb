// The world of the interface and class show tests: the policy world's interfaces with their default queues and
// library policers, policies attached through the agent's own attach, and the show providers started on the
// test's event manager so that requests go through the database stand-in's request builder.
#pragma once

#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../edm/edm_support.h"
#include "../policy/policy_world.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/group/group.h"
#include "hostos/sim/group/group_ctl.h"
#include "qosea_distrib.h"
#include "hostos/platform/platform_ctl.h"
#include "qosea_bndl.h"
#include "qosea_bndl_caps.h"
#include "qosea_caps.h"
#include "qosea_edm_intf.h"
#include "qosea_im.h"
#include "qosea_pfcwd.h"
#include "qosea_shm.h"
#include "qosea_show_class.h"

namespace edmintftest {

using namespace policytest;
using qoseatest::decode;
using qoseatest::decoded;
using qoseatest::edm_printed;
using qoseatest::edm_show;
using qoseatest::show_answer;

constexpr uint32_t kBadKey = 0x40818800u, kNotFound = 0x40818600u, kOtherSlot = 0x40828600u;
constexpr uint32_t kNoPolicy = 0x4f9b9c00u;

class EdmIntf : public PolicyWorld {
 protected:
  void SetUp() override {
    PolicyWorld::SetUp();
    evm_ = hostos_evm_new("qosea_edmintf");
    ASSERT_NE(evm_, nullptr);
    oper_ctx.evm = evm_;
    ASSERT_GE(dpa_qosea_im_connect(&oper_ctx), 0);
    ASSERT_EQ(hostos_syspro_set("qosea_get_max_intfs_per_lc_with_ing_policies", 100), 0);
    ASSERT_EQ(hostos_syspro_set("qosea_get_max_intfs_per_lc_with_eg_policies", 100), 0);
    ASSERT_EQ(hostos_platform_set("rp", "0"), 0);
    ASSERT_EQ(hostos_platform_set("slot", "0"), 0);
    default_queues(kMain);
    default_queues(kMain2);
    for (uint32_t ifh : {kMain, kMain2}) {
      ASSERT_EQ(hostos_im_set_bandwidth(ifh, 100000000), 0);
    }
    debug_ctl_set_entry(&dnx_qosea_debug_flags[QOSEA_CAT_ERR], 1);
    debug_ctl_set_entry(&dnx_qosea_debug_flags[QOSEA_CAT_EDM], 1);
    qosea_edm_reset_for_test();
    ASSERT_EQ(dpa_qosea_edm_init(&oper_ctx), 0u);
    hostos_evm_run_until_idle(evm_);
    debug_ctl_output_clear();
  }
  void TearDown() override {
    qosea_show_fail_alloc_after(-1);
    qosea_edm_reset_for_test();
    PolicyWorld::TearDown();
    hostos_ctl_reset_all();
    event_manager_destroy(evm_);
  }

  show_answer show(int kind, const std::string &path, uint32_t missing = 0) {
    return edm_show(evm_, kind, path, 0, nullptr, missing);
  }
  static std::string hex(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "0x%x", v);
    return b;
  }

  // One attach of a defined policy through the interface attach; kind: 0 plain, 1 queuing, 2 marking of a
  // two-policy egress direction.
  static uint32_t attach(uint32_t ifh, uint32_t ea_type, uint32_t dir, const char *policy, int kind = 0,
                         uint32_t parent = 0, const char *spi = "") {
    std::vector<uint8_t> d(QOSEA_INIT_DATA_SIZE, 0);
    strncpy(reinterpret_cast<char *>(&d[QOSEA_INIT_DATA_POLICY_NAME]), policy, 63);
    strncpy(reinterpret_cast<char *>(&d[QOSEA_INIT_DATA_SPI_NAME]), spi, 79);
    const uint32_t p = parent != 0 ? parent : ifh;
    memcpy(&d[4], &p, 4);
    qos_client_target t{};
    t.ifh = ifh;
    t.ma_caps = dir;
    dpa_qosea_pol_type_info pti{};
    pti.queueing = kind == 1 || (kind == 0 && dir == 1) ? 1 : 0;
    pti.marking = kind == 2 ? 1 : 0;
    pti.dual_policy = kind != 0 ? 1 : 0;
    return dpa_qosea_caps_add(ifh, 0, ea_type, dir, d.data(), &t,
                              reinterpret_cast<uint64_t>(hostos_policy::policy_handle(policy)), nullptr, &pti);
  }
  // The interface manager's capability add of one entry (caps 165 ingress, 166 egress), handled as the dispatcher
  // hands it over; the entry's status.
  static int32_t im_add(uint32_t ifh, uint16_t caps, const char *policy) {
    hostos_im_ea_init init{ifh, 0, 0, 0, 0, 0, 1, policy, ""};
    hostos_im_ea_entry e{};
    e.ifh = ifh;
    e.caps_id = caps;
    e.init = &init;
    hostos_im_ea *m = hostos_im_ea_caps_add(&e, 1);
    EXPECT_NE(m, nullptr);
    if (m == nullptr) return -1;
    size_t len = 0;
    const uint8_t *bytes = hostos_im_ea_bytes(m, &len);
    // The message points at init data the builder owns: it is freed once handled.
    std::vector<uint8_t> copy(bytes, bytes + len);
    dpa_qosea_process_caps_add(copy.data(), static_cast<uint32_t>(len));
    hostos_im_ea_free(m);
    uint32_t got = 0, mc = 0;
    int32_t st = -1;
    EXPECT_EQ(hostos_im_ea_reply_entry(hostos_im_ea_replies() - 1, 0, &got, &st, nullptr, 0, &mc), 0);
    return st;
  }
  // The record of an interface direction on NPU 0 (sel: none, or the marking record of a two-policy direction).
  static if_qos *rec(uint32_t ifh, uint32_t dir, bool marking = false, uint8_t npu = 0) {
    dpa_qosea_pol_type_info m{};
    m.marking = 1;
    m.dual_policy = 1;
    if_qos *r = nullptr;
    EXPECT_EQ(dpa_qosea_if_qos_search(world_npu(npu), ifh, 0, 0, dir, &r, marking ? &m : nullptr), 0u);
    return r;
  }
  // Egress queueing with the traffic classes 1 and 2 in classes q1 and q2, and the class-default.
  // single: the form where the resource manager is in the SDK (a traffic-class match names its one value alone).
  static PolicyMapDef egress_q(const std::string &name, bool single = false) {
    std::vector<ClassDef> cs;
    for (uint8_t i = 1; i <= 2; ++i) {
      ClassDef c = klass("q" + std::to_string(i), {hostos_policy::action_bw_remaining(pct(10))});
      c.matches = {hostos_policy::match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS, {{i, single ? uint8_t{0} : i}})};
      cs.push_back(c);
    }
    cs.push_back(cdef());
    return pmap(name, cs);
  }
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  void *evm_ = nullptr;
};

}  // namespace edmintftest
