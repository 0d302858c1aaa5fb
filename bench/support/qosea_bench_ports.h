// The QoS benchmarks' ports for policy programming: the board limits start-up copies, and a main interface the
// programming chain can carry a policy on (local port id, PIC, bandwidth, L2 port object, default queues), and the
// builders of their policies. Header-only.
#pragma once

#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "hostos/im/im.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/syspro/syspro.h"
#include "qosea_ctx.h"
#include "qosea_defq.h"
#include "qosea_init.h"
#include "qosea_police.h"

inline void qosea_bench_board_limits() {
  // The LAG profile start-up reads from the platform: the window's bundle arrays are sized by it.
  dnx_qosea_lag_profile.max_trunks = 256;
  dnx_qosea_lag_profile.max_members = 64;
  dpa_qosea_board_based_info_get(&oper_ctx.board);  // as start-up reads them
}

// Port i of the NPU at handle ifh (the policer library makes its policers with the policy's cascade entry).
inline bool qosea_bench_policy_port(uint32_t ifh, uint32_t i) {
  hostos_im_intf row{};
  row.ifh = ifh;
  snprintf(row.name, sizeof row.name, "HundredGigE0/0/%u/%u", i / 36, i % 36);
  row.im_type = 1;
  row.has_cid = 1;
  row.cid = 0x200 | (i % 256);
  if (hostos_im_add(&row) != 0 || hostos_im_set_pic(ifh, 0x10) != 0 || hostos_im_set_bandwidth(ifh, 100000000) != 0)
    return false;
  const uint32_t l2 = hostos_npuobj_ctl_table_id("l2port");
  const uint32_t zero = 0;
  if (hostos_npuobj_ctl_put(l2, &ifh, sizeof ifh, "policer_cascade_entry", 0, &zero, sizeof zero) != 0) return false;
  dpa_qosea_voq_create_req r;
  memset(&r, 0, sizeof r);
  r.ifh = ifh;
  r.max_bw_kbps = 100000000;
  r.pp_port = static_cast<uint16_t>(i % 256);
  r.sys_port = static_cast<uint16_t>(1000 + i);
  uint32_t voq = 0, conn = 0;
  return dpa_qosea_default_queue_create(&r, &voq, &conn, 0, 1) == 0;
}

// NPU object calls of every table and operation since the store's reset.
inline uint64_t qosea_bench_npu_calls() {
  uint64_t n = 0;
  for (uint32_t table = 0; table < 1024; ++table)
    for (int oper = HOSTOS_NPUOBJ_CREATE; oper <= HOSTOS_NPUOBJ_BATCH_ENQ; ++oper)
      n += hostos_npuobj_ctl_calls(HOSTOS_NPUOBJ_OP(table, oper));
  return n;
}

// Policies of the benchmarks: a class with its actions and matches, a policer of one rate that drops the excess,
// a traffic-class mark.
namespace qosea_bench {
using namespace hostos_policy;
inline ClassDef klass(const std::string &name, std::vector<ActionDef> actions, std::vector<Match> matches = {}) {
  ClassDef c;
  c.name = name;
  c.class_default = name == "class-default";
  c.actions = std::move(actions);
  c.matches = std::move(matches);
  return c;
}
inline ActionDef police_kbps(uint32_t kbps) {
  PoliceDef p;
  p.conform_rate = {kbps, PLWKR_UNIT_KBPS};
  p.conform = {plwkr_police_action_t{PLWKR_POLICE_TRANSMIT, 0, 0, 0, 0}};
  p.exceed = {plwkr_police_action_t{PLWKR_POLICE_DROP, 0, 0, 0, 0}};
  return action_police(p);
}
inline ActionDef mark_tc(uint16_t tc) { return action_mark({plwkr_mark_entry_t{PLWKR_MARK_TRAFFIC_CLASS, 0, tc, 0}}); }
}  // namespace qosea_bench
