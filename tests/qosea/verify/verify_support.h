// The verification tests' world: the agent's contexts and window, a main interface and a sub-interface in the
// interface manager's table, policies of the policy model, and the switches the rules read.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "hostos/npuobj/npuobj.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "portcodes/portcodes.h"
#include "qosea_codes.h"
#include "qosea_fixture.h"
#include "qosea_tm.h"
#include "qosea_verify.h"
#include "qosea_world.h"

namespace qoseaverify {

using hostos_policy::ActionDef;
using hostos_policy::ClassDef;
using hostos_policy::Match;
using hostos_policy::PoliceDef;
using hostos_policy::PolicyMapDef;

constexpr uint32_t kMain = 0x3200;    // HundredGigE0/0/0/5, NPU 0
constexpr uint32_t kSub = 0x3201;     // its sub-interface
constexpr uint32_t kEtmMain = 0x3300; // a port whose ETM flag is set
constexpr uint32_t kIn = 0, kEg = 1;

inline plwkr_param_t kbps(uint32_t v) { return {v, PLWKR_UNIT_KBPS}; }
inline plwkr_param_t pps(uint32_t v) { return {v, PLWKR_UNIT_PPS}; }
inline plwkr_param_t pct(uint32_t v) { return {v, PLWKR_UNIT_PERCENT}; }

inline ClassDef klass(const std::string &name, std::vector<ActionDef> actions, std::vector<Match> matches = {}) {
  ClassDef c;
  c.name = name;
  c.class_default = name == "class-default";
  c.actions = std::move(actions);
  c.matches = std::move(matches);
  return c;
}
inline PolicyMapDef pmap(const std::string &name, std::vector<ClassDef> classes) {
  PolicyMapDef p;
  p.name = name;
  p.classes = std::move(classes);
  return p;
}
inline plwkr_police_action_t pact(uint32_t type) { return plwkr_police_action_t{type, 0, 0, 0, 0}; }
inline ActionDef police(plwkr_param_t rate, std::vector<plwkr_police_action_t> conform = {pact(PLWKR_POLICE_TRANSMIT)},
                        std::vector<plwkr_police_action_t> exceed = {pact(PLWKR_POLICE_DROP)}) {
  PoliceDef p;
  p.conform_rate = rate;
  p.conform = std::move(conform);
  p.exceed = std::move(exceed);
  return hostos_policy::action_police(p);
}
inline ActionDef mark(uint32_t type, uint16_t value) {
  return hostos_policy::action_mark({plwkr_mark_entry_t{type, 0, value, 0}});
}
// A top-level class-default with `top` actions over a child class-default with `child` actions.
inline PolicyMapDef two_levels(const std::string &name, std::vector<ActionDef> top, std::vector<ActionDef> child) {
  top.push_back(hostos_policy::action_service_policy(pmap(name + "-child", {klass("class-default", child)})));
  return pmap(name, {klass("class-default", top)});
}

inline void put_global(const char *field, uint32_t v) {
  const uint32_t key = 0;
  ASSERT_EQ(hostos_npuobj_ctl_put(hostos_npuobj_ctl_table_id("global"), &key, sizeof key, field, 0, &v, sizeof v), 0);
}
inline void put_tcam_type(uint32_t type) {
  const dpa_npu_key key{0, 0};
  ASSERT_EQ(hostos_npuobj_ctl_put(hostos_npuobj_ctl_table_id("npu"), &key, sizeof key, "tcam_type", 0, &type,
                                  sizeof type),
            0);
}
inline void set_syspro(const char *name, uint64_t v) { ASSERT_EQ(hostos_syspro_set(name, v), 0) << name; }
inline void set_feature(const char *name, uint64_t v) {
  ASSERT_EQ(hostos_qosclient_ctl_set_feature(name, v), 0) << name;
}

class VerifyTest : public qoseatest::QoseaTest {
 public:
  void SetUp() override {
    QoseaTest::SetUp();
    // The forwarding library keeps its interface-manager connections; the stand-ins were reset under them.
    fwdlib_imc_attr_conn = nullptr;
    dpa_fwdlib_deinit();
    ASSERT_EQ(qoseatest::world_up(), 0u);
    qoseatest::world_intf(kMain, "HundredGigE0/0/0/5", 15, 0);
    qoseatest::world_intf(kSub, "HundredGigE0/0/0/5.10", 25, 0, kMain);
    qoseatest::world_intf(kEtmMain, "HundredGigE0/0/0/7", 15, 0);
    const uint8_t on = 1;
    ASSERT_EQ(hostos_im_set_attr(kEtmMain, 131, &on, 1), 0);
    qosea_tm_reset_for_test();
    qosea_verify_reset_for_test();
  }
  void TearDown() override {
    qoseatest::world_down();
    QoseaTest::TearDown();
  }

  // Peering ACL mode on (the global object's ingress QoS model 1); the cached answer is forgotten first.
  static void peering_on() {
    qosea_tm_reset_for_test();
    put_global("ingress_qos_model", 1);
  }
  // An ETM port: second-generation ASIC in native mode without HQoS.
  static void etm_platform() { ASSERT_EQ(hostos_platform_use_profile("j2_gen2"), 0); }

  // A verification context for a policy defined now (pmaphd 0 when it does not build).
  static verify_ctx ctx_for(const PolicyMapDef &def, uint32_t ea_type = DNX_QOSEA_L3_MAIN_IF) {
    verify_ctx c{};
    if (hostos_policy::define(def) == 0) c.pmaphd = hostos_policy::policy_handle(def.name);
    c.policy_name = "pmap";
    c.intf_type = 15;
    c.ea_intf_type = ea_type;
    c.bw = 1000000;
    return c;
  }
  static qos_client_target target(uint32_t ifh, uint32_t dir, uint32_t type = 0) {
    qos_client_target t{};
    t.target_type = type;
    t.ifh = ifh;
    t.ma_caps = dir;
    return t;
  }
  // Verifies def on ifh in dir with the context's other inputs from `base`.
  static uint32_t verify(const PolicyMapDef &def, uint32_t dir, uint32_t ifh = kMain, verify_ctx *base = nullptr) {
    verify_ctx c = ctx_for(def);
    if (base != nullptr) {
      verify_ctx b = *base;
      b.pmaphd = c.pmaphd;
      b.policy_name = c.policy_name;
      c = b;
    }
    qos_client_target t = target(ifh, dir);
    const uint32_t rc = dpa_qosea_policy_verify(&c, &t);
    if (base != nullptr) *base = c;
    return rc;
  }
};

}  // namespace qoseaverify
