// The world of the programming-chain suites: contexts, window and TM state fresh for each case, interfaces with
// their default queues, policies from the policy model, and records carrying them ready for policy add.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "../resolve/resolve_support.h"
#include "hostos/sim/featmgr/featmgr_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "qosea_class.h"
#include "qosea_defq.h"
#include "qosea_fixture.h"
#include "qosea_flags.h"
#include "qosea_ifqos.h"
#include "qosea_police.h"
#include "qosea_resolve.h"
#include "qosea_tm.h"
#include "qosea_tm_store.h"
#include "qosea_world.h"

extern "C" void *fwdlib_imc_attr_conn;

namespace policytest {

using namespace qoseatest;
using namespace qosearesolve;

constexpr uint32_t kMain = 0x3000, kMain2 = 0x3010, kSub = 0x3001;
constexpr int32_t kAdjust = 24;
constexpr uint32_t kMatchDscp = 15;  // the policy model's DSCP criterion

class PolicyWorld : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    fwdlib_imc_attr_conn = nullptr;
    qosea_tm_reset_for_test();
    qosea_resolve_forget_rack();
    ASSERT_EQ(world_up(), 0u);
    main_port(kMain, "HundredGigE0/0/0/1", 1);
    main_port(kMain2, "HundredGigE0/0/0/2", 1);
    world_intf(kSub, "HundredGigE0/0/0/1.1", HOSTOS_IM_TYPE_SUBINTF, 0, kMain);
    ASSERT_EQ(hostos_syspro_set("qosea_get_ingress_voq_packet_len_adjust", kAdjust), 0);
  }
  // A main interface of the NPU with its PIC, local port id and L2 port object.
  static void main_port(uint32_t ifh, const char *name, uint16_t im_type) {
    world_intf(ifh, name, im_type, 0);
    // The schedulers take the port's unit from its local port id (unit in bits 8-10).
    hostos_im_intf row{};
    ASSERT_EQ(hostos_im_get(ifh, &row), 0);
    row.has_cid = 1;
    row.cid = 0x205;
    ASSERT_EQ(hostos_im_remove(ifh), 0);
    ASSERT_EQ(hostos_im_add(&row), 0);
    ASSERT_EQ(hostos_im_set_pic(ifh, 0x10), 0);
    l2port(ifh);
  }
  // The interface's L2 port object, as the platform has it before QoS takes its cascade entry.
  static void l2port(uint32_t ifh) {
    const uint32_t zero = 0;
    ASSERT_EQ(hostos_npuobj_ctl_put(tm_table("l2port"), &ifh, sizeof ifh, "policer_cascade_entry", 0, &zero, sizeof zero),
              0);
  }
  void TearDown() override {
    qosea_tm_reset_for_test();
    world_down();
    QoseaTest::TearDown();
  }

  // The default queues an interface has before any policy reaches it.
  static void default_queues(uint32_t ifh, uint8_t local_voq_switching = 0) {
    dpa_qosea_voq_create_req r;
    memset(&r, 0, sizeof r);
    r.ifh = ifh;
    r.slot = 3;
    r.npu = 2;  // the unit of the ports' local id 0x205
    r.max_bw_kbps = 100000000;
    r.port = 5;
    r.sys_port = 77;
    r.pp_port = 8;
    r.local_voq_switching = local_voq_switching;
    uint32_t voq = 0, conn = 0;
    ASSERT_EQ(dpa_qosea_default_queue_create(&r, &voq, &conn, 0, 1), 0u);
  }

  // A fresh record of the interface carrying the policy (defined in the policy model), not yet added.
  static if_qos *record(const PolicyMapDef &def, uint32_t ifh, uint32_t dir, uint32_t ea_type, uint32_t marking = 0,
                        uint32_t ul_ifh = 0, uint64_t kbps = 100000000) {
    dpa_qosea_pol_type_info pti{};
    pti.marking = marking;
    pti.queueing = dir == 1 && !marking ? 1 : 0;
    // A main interface is its own parent.
    if_qos *r = world_record(ifh, dir, 0, ea_type, &pti, ul_ifh, ea_type == DNX_QOSEA_L3_SUB_IF ? kMain : ifh);
    EXPECT_NE(r, nullptr);
    if (r == nullptr) return nullptr;
    const uint64_t hd = handle_of(def);
    EXPECT_NE(hd, 0u) << def.name;
    r->pmaphd = r->pdatahd = hd;
    r->intf_kbps = kbps;
    r->ifh_core_npu = {};
    name_record(r, def.name);
    return r;
  }

  static uint64_t policer_field(uint32_t ifh, uint32_t off, const char *field) {
    const dpa_qosea_policer_key k{ifh, 0, 0, 0, off};
    return tm_field("policer", k, field);
  }

  // The record's classes, depth first, parents before their children.
  static std::vector<class_info *> classes(if_qos *r) {
    std::vector<class_info *> out;
    collect(&r->class_list, out);
    return out;
  }
  static class_info *find_class(if_qos *r, const std::string &name) {
    for (class_info *c : classes(r))
      if (name == c->class_name) return c;
    return nullptr;
  }

  // Egress queueing policies with n leaves of their own traffic class, and ingress policer policies.
  static PolicyMapDef egress_queueing(const std::string &name, int n) {
    std::vector<ClassDef> cs;
    for (int i = 0; i < n - 1; ++i) {
      ClassDef c = klass("q" + std::to_string(i), {hostos_policy::action_bw_remaining(pct(10))});
      c.matches = {hostos_policy::match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS,
                                                  {{static_cast<uint8_t>(i), static_cast<uint8_t>(i)}})};
      cs.push_back(c);
    }
    cs.push_back(cdef());
    return pmap(name, cs);
  }
  static PolicyMapDef ingress_policing(const std::string &name, int n) {
    std::vector<ClassDef> cs;
    for (int i = 0; i < n - 1; ++i) {
      ClassDef c = klass("p" + std::to_string(i), {police(kbps(1000000 * (i + 1))), tc(static_cast<uint16_t>(i + 1))});
      c.matches = {hostos_policy::match_u8_ranges(kMatchDscp, {{static_cast<uint8_t>(i), static_cast<uint8_t>(i)}})};
      cs.push_back(c);
    }
    cs.push_back(cdef({police(kbps(500000)), tc(0)}));
    return pmap(name, cs);
  }

 private:
  static void collect(queue_type *q, std::vector<class_info *> &out) {
    for (auto *c = static_cast<class_info *>(queue_get_next(q, nullptr)); c != nullptr;
         c = static_cast<class_info *>(queue_get_next(q, c))) {
      out.push_back(c);
      collect(&c->child_list, out);
    }
  }
};

}  // namespace policytest
