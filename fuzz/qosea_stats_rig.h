// What the statistics-request fuzz targets share: an agent with a policy attached on a port's egress and ingress
// through its own attach, a second port without one, a bundle and a remote interface known to the interface
// manager and the port mapper, and its interface-manager server connection (replies go through it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/qosea_fuzz_rig.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "qosea_bndl_caps.h"
#include "qosea_caps.h"
#include "qosea_ctx.h"
#include "qosea_im.h"
#include "qosea_init.h"
#include "qosea_shm.h"

namespace qosea_stats_rig {

constexpr uint32_t kMain = 0x3000, kPlain = 0x3010, kBundle = 0x6000, kRemote = 0x3040, kUnknown = 0x3999;
constexpr uint32_t kIfhs[8] = {kMain, kPlain, kBundle, kRemote, kUnknown, 0, 0x3001, 0xffffffffu};

inline void intf(const char *target, uint32_t ifh, const char *name, uint16_t im_type, uint8_t remote = 0) {
  hostos_im_intf row{};
  row.ifh = ifh;
  snprintf(row.name, sizeof row.name, "%s", name);
  row.im_type = im_type;
  row.has_cid = 1;
  row.cid = 0x205;
  row.remote = remote;
  qosea_fuzz_check(hostos_im_add(&row) == 0, target, __LINE__);
  hostos_im_set_pic(ifh, 0x10);
  hostos_im_set_bandwidth(ifh, 100000000);
  if (im_type == HOSTOS_IM_TYPE_BUNDLE) return;
  dpa_pm_ifh_rec pm{};
  pm.port_key = ifh;
  pm.sub_ifh = PM_REC_MAPPED;
  hostos_portmapper_set(ifh, &pm);
}

inline uint32_t attach(uint32_t ifh, uint32_t dir, const char *policy) {
  std::vector<uint8_t> d(QOSEA_INIT_DATA_SIZE, 0);
  strncpy(reinterpret_cast<char *>(&d[QOSEA_INIT_DATA_POLICY_NAME]), policy, 63);
  memcpy(&d[4], &ifh, 4);
  qos_client_target t{};
  t.ifh = ifh;
  t.ma_caps = dir;
  dpa_qosea_pol_type_info pti{};
  pti.queueing = dir == 1 ? 1 : 0;
  return dpa_qosea_caps_add(ifh, 0, DNX_QOSEA_L3_MAIN_IF, dir, d.data(), &t,
                            reinterpret_cast<uint64_t>(hostos_policy::policy_handle(policy)), nullptr, &pti);
}

// One input's lifetime: its world is torn down (window, contexts, stand-ins, event manager) when it ends.
struct input_scope {
  void *evm = nullptr;
  input_scope() = default;
  input_scope(const input_scope &) = delete;
  input_scope &operator=(const input_scope &) = delete;
  ~input_scope() {
    qosea_shm_reset_for_test();
    qosea_ctx_reset_for_test();
    qosea_fuzz_reset_standins();
    if (evm != nullptr) event_manager_destroy(evm);
  }
};

// The world of one input; the event manager it made (destroyed by the caller's input_scope).
inline void *world(const char *target, uint8_t flags) {
  static const std::string board = std::to_string(static_cast<unsigned>(VELKOR_BOARD_J2_1));
  qosea_fuzz_check(hostos_platform_set("board_type", board.c_str()) == 0, target, __LINE__);
  hostos_syspro_set("qosea_get_is_rm_in_sdk", flags & 1);
  hostos_syspro_set("qosea_get_is_timestamp_supported", (flags >> 1) & 1);
  qosea_fuzz_check(qosea_fuzz_bind_im(), target, __LINE__);
  dpa_qosea_board_based_info_get(&oper_ctx.board);
  dnx_qosea_lag_profile.max_trunks = kQoseaFuzzMaxTrunks;
  dnx_qosea_lag_profile.max_members = 64;
  qosea_fuzz_check(dpa_qosea_oper_context_init() == 0, target, __LINE__);
  qosea_fuzz_check(qosea_fuzz_start_window(flags & 3) == 0, target, __LINE__);
  void *evm = hostos_evm_new("qosea_stats_fuzz");
  oper_ctx.evm = evm;
  qosea_fuzz_check(dpa_qosea_im_connect(&oper_ctx) >= 0, target, __LINE__);
  intf(target, kMain, "HundredGigE0/0/0/1", 1);
  intf(target, kPlain, "HundredGigE0/0/0/2", 1);
  intf(target, kBundle, "Bundle-Ether1", HOSTOS_IM_TYPE_BUNDLE);
  intf(target, kRemote, "HundredGigE0/1/0/0", 1, 1);
  hostos_syspro_set("qosea_get_max_intfs_per_lc_with_ing_policies", 100);
  hostos_syspro_set("qosea_get_max_intfs_per_lc_with_eg_policies", 100);
  using namespace hostos_policy;
  ClassDef cd;
  cd.name = "class-default";
  cd.class_default = true;
  ClassDef m = cd;
  m.actions = {action_mark({plwkr_mark_entry_t{PLWKR_MARK_TRAFFIC_CLASS, 0, 1, 0}})};
  qosea_fuzz_check(define(PolicyMapDef{"pq", {cd}, {}}) == 0, target, __LINE__);
  qosea_fuzz_check(define(PolicyMapDef{"pm", {m}, {}}) == 0, target, __LINE__);
  attach(kMain, 1, "pq");
  attach(kMain, 0, "pm");
  return evm;
}

}  // namespace qosea_stats_rig
