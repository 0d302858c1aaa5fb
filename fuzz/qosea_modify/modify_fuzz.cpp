// A sequence of policy modify calls, as the policy client makes them, on a small card: three ports carrying an
// ingress policer policy and an egress queueing policy as the input chooses, and a fourth without any. Each call
// takes its action, policy, target list (any handle, target type and direction) and one scripted failure of an
// object-store operation, a feature-manager operation or the client's verification from the input; the policy may
// change its shape first. After every call each NPU's list and table walk cleanly, hold only live records of the
// card's own ports, agree with each other, and every record is programmed, reset by a failed rollback, or marked
// dirty for the next restart. Each input starts from reset stand-ins and a fresh agent (contexts, window, TM state).
//
// Input: byte 0 the attached policies (bits 0-2 ingress on ports 0-2, bits 3-5 egress on ports 0-2), byte 1 the
// number of calls; per call: the action byte (below 0xF0: Verify, Apply or Rollback; else its low four bits), the
// policy byte (bit 0 egress, bit 1 a new shape of 2 + bits 2-4 classes first, bit 7 the policy no port carries),
// the failure byte (bits 0-1: none, object store, feature manager, verification; bits 2-4 the operation, bits 5-7
// the calls let through) and the target count (up to 5); per target the handle byte (0-3 the ports, 4 an unknown
// handle, 5 an NPU-less handle, else the port byte modulo 4), the direction byte and the target-type byte.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz/qosea_fuzz_rig.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/group/group.h"
#include "hostos/im/im.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/featmgr/featmgr_ctl.h"
#include "hostos/sim/group/group_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/shm/shm_ctl.h"
#include "qosea_ctx.h"
#include "qosea_defq.h"
#include "qosea_distrib.h"
#include "qosea_flags.h"
#include "qosea_hash.h"
#include "qosea_ifqos.h"
#include "qosea_iftree.h"
#include "qosea_init.h"
#include "qosea_lock.h"
#include "qosea_resolve.h"
#include "qosea_verify.h"
#include "qosea_modify.h"
#include "qosea_police.h"
#include "qosea_program.h"
#include "qosea_shm.h"
#include "qosea_tm.h"

namespace {

constexpr const char *kTarget = "qosea_modify_fuzz";
constexpr uint32_t kPorts = 4, kFirst = 0x3000, kUnknown = 0x7777, kNoNpu = 0x00FF0001;
const char *const kPolicy[2] = {"fz-in", "fz-eg"};
constexpr uint32_t kMatchDscp = 15;  // the policy model's DSCP criterion

void check(bool ok, int line) { qosea_fuzz_check(ok, kTarget, line); }

hostos_policy::ClassDef klass(const std::string &name, std::vector<hostos_policy::ActionDef> actions,
                              std::vector<hostos_policy::Match> matches = {}) {
  hostos_policy::ClassDef c;
  c.name = name;
  c.class_default = name == "class-default";
  c.actions = std::move(actions);
  c.matches = std::move(matches);
  return c;
}

hostos_policy::ActionDef police_kbps(uint32_t kbps) {
  hostos_policy::PoliceDef p;
  p.conform_rate = {kbps, PLWKR_UNIT_KBPS};
  p.conform = {plwkr_police_action_t{PLWKR_POLICE_TRANSMIT, 0, 0, 0, 0}};
  p.exceed = {plwkr_police_action_t{PLWKR_POLICE_DROP, 0, 0, 0, 0}};
  return hostos_policy::action_police(p);
}

// An ingress policer policy or an egress queueing policy of `classes` classes; shape changes the rates.
hostos_policy::PolicyMapDef policy(const char *name, bool egress, uint32_t classes, uint32_t shape) {
  using namespace hostos_policy;
  PolicyMapDef p{name, {}, {}};
  for (uint8_t i = 0; i + 1 < classes; ++i) {
    if (egress)
      p.classes.push_back(klass("q" + std::to_string(i), {action_bw_remaining({5u + 5u * shape, PLWKR_UNIT_PERCENT})},
                                {match_u8_ranges(PLWKR_MATCH_TRAFFIC_CLASS, {{uint8_t(i + 1), uint8_t(i + 1)}})}));
    else
      p.classes.push_back(klass("p" + std::to_string(i),
                                {police_kbps(1000000u * (i + 1 + shape)),
                                 action_mark({plwkr_mark_entry_t{PLWKR_MARK_TRAFFIC_CLASS, 0, uint16_t(i + 1), 0}})},
                                {match_u8_ranges(kMatchDscp, {{i, i}})}));
  }
  p.classes.push_back(klass("class-default",
                            egress ? std::vector<ActionDef>{}
                                   : std::vector<ActionDef>{police_kbps(500000),
                                                            action_mark({plwkr_mark_entry_t{PLWKR_MARK_TRAFFIC_CLASS, 0, 0, 0}})}));
  return p;
}

uint64_t handle_of(const char *name) { return reinterpret_cast<uint64_t>(hostos_policy::policy_handle(name)); }

// A main port of NPU 0 the programming chain can carry a policy on.
bool port_up(uint32_t i) {
  const uint32_t ifh = kFirst + i;
  hostos_im_intf row{};
  row.ifh = ifh;
  snprintf(row.name, sizeof row.name, "HundredGigE0/0/0/%u", i);
  row.im_type = 1;
  row.has_cid = 1;
  row.cid = 0x200 | (i + 4);
  if (hostos_im_add(&row) != 0 || hostos_im_set_pic(ifh, 0x10) != 0 || hostos_im_set_bandwidth(ifh, 100000000) != 0)
    return false;
  const uint32_t l2 = hostos_npuobj_ctl_table_id("l2port");
  const uint32_t zero = 0;
  if (hostos_npuobj_ctl_put(l2, &ifh, sizeof ifh, "policer_cascade_entry", 0, &zero, sizeof zero) != 0) return false;
  dpa_qosea_voq_create_req r;
  memset(&r, 0, sizeof r);
  r.ifh = ifh;
  r.max_bw_kbps = 100000000;
  r.pp_port = static_cast<uint16_t>(i + 4);
  r.sys_port = static_cast<uint16_t>(1000 + i);
  uint32_t voq = 0, conn = 0;
  return dpa_qosea_default_queue_create(&r, &voq, &conn, 0, 1) == 0;
}

bool agent_up(void *evm) {
  static const std::string board = std::to_string(static_cast<unsigned>(VELKOR_BOARD_J2_1));
  if (hostos_platform_set("board_type", board.c_str()) != 0) return false;
  for (uint32_t i = 0; i < kPorts; ++i)
    if (!port_up(i)) return false;
  if (!qosea_fuzz_bind_im()) return false;
  dnx_qosea_lag_profile.max_trunks = kQoseaFuzzMaxTrunks;
  dnx_qosea_lag_profile.max_members = 64;
  dpa_qosea_board_based_info_get(&oper_ctx.board);
  if (dpa_qosea_oper_context_init() != 0 || qosea_fuzz_start_window(0) != 0) return false;
  // The egress changes go to another node as VOQ_MOD.
  hostos_group_set_local_node(0x0001);
  oper_ctx.evm = evm;
  if (dpa_qosea_distrib_init() != 0 || hostos_group_join(QOSEA_VOQ_GROUP_NAME, 0x0002) <= 0) return false;
  hostos_evm_run_until_idle(evm);
  return true;
}

// The policy attached as capability add leaves it.
bool attach(uint32_t port, uint32_t dir) {
  npu_ctx *ctx = nullptr;
  if_qos *rec = nullptr;
  if (dpa_qosea_npu_context_get(0, &ctx) != 0 || dpa_qosea_if_qos_alloc(&rec) != 0) return false;
  const uint8_t sum[16] = {1};
  dpa_qosea_accounting acct{1, 0};
  dpa_qosea_pol_type_info pti{};
  pti.queueing = dir;
  const uint32_t ifh = kFirst + port;
  const uint64_t hd = handle_of(kPolicy[dir]);
  if (dpa_qosea_if_qos_init(rec, dir, dir, hd, hd, ifh, 0, 1, 0, 100000000, 0, ifh, 1, 0, sum, kPolicy[dir], 0,
                            dir ? 166 : 165, &acct, &pti, nullptr, nullptr, nullptr) != 0) {
    dpa_qosea_if_qos_free(rec);
    return false;
  }
  rec->ifh_core_npu = {};
  return dpa_qosea_policy_add(ctx, rec, 0, 0) == 0;
}

// One scripted failure: an operation of the object store on one of the policy's TM tables, of the feature manager,
// or the client's verification of the policy at the ports' rate. clear() takes it back after the call.
struct injection {
  int kind = 0, op = 0;
  const char *policy = nullptr;
  void make(uint8_t f, const char *name) {
    static const char *const kTables[] = {"tmport", "tmcos", "tmrateprofile", "policer", "tmvoq", "tmsched",
                                          "l2port", "tmdestmap"};
    const int which = (f >> 2) & 7, skip = f >> 5;
    kind = f & 3;
    policy = name;
    if (kind == 1) {
      const uint32_t table = hostos_npuobj_ctl_table_id(kTables[which]);
      op = HOSTOS_NPUOBJ_OP(table, which & 1 ? HOSTOS_NPUOBJ_UPDATE : HOSTOS_NPUOBJ_CREATE);
      if (table == 0 || hostos_npuobj_ctl_fail(op, HOSTOS_CTL_ANY, EIO, skip, 1) != 0) kind = 0;
    } else if (kind == 2) {
      op = HOSTOS_FEATMGR_ADD_CLASS + which % (HOSTOS_FEATMGR_OP_COUNT - HOSTOS_FEATMGR_ADD_CLASS);
      hostos_featmgr_ctl_fail(op, HOSTOS_CTL_ANY, EIO, skip, 1);
    } else if (kind == 3) {
      hostos_policy_ctl_set_verify_result(name, 100000000, which & 1 ? 0x4FE91C00u : 0x4FE91E00u);
    }
  }
  void clear() const {
    if (kind == 1) hostos_npuobj_ctl_fail(op, HOSTOS_CTL_ANY, EIO, 0, 0);
    if (kind == 2) hostos_featmgr_ctl_fail(op, HOSTOS_CTL_ANY, EIO, 0, 0);
    if (kind == 3) hostos_policy_ctl_set_verify_result(policy, 100000000, 0);
  }
};

// The card's own handles: a record of anything else was never attached.
bool known(uint32_t ifh) { return ifh >= kFirst && ifh < kFirst + kPorts; }

// Each NPU's list and table: bounded walks, live records of the card's ports only, the same records in both (a
// failed re-add may leave one in the table only, for the rollback to find), each programmed, reset or dirty.
void check_database() {
  for (uint32_t n = 0; n < oper_ctx.num_oper_npu_ctx; ++n) {
    npu_ctx *ctx = nullptr;
    check(dpa_qosea_npu_context_get(static_cast<uint8_t>(n), &ctx) == 0, __LINE__);
    std::set<if_qos *> listed, hashed;
    size_t steps = 0;
    for (if_qos *p = dpa_qosea_first_if_qos_get_by_npu_ctx(ctx); p != nullptr; p = p->ll_next) {
      check(++steps < 64, __LINE__);  // a cycle or a stranger
      check(listed.insert(p).second, __LINE__);
    }
    dpa_qosea_hash_walk(
        ctx->if_qos_hash_table,
        [](void *rec, void *user) -> int {
          static_cast<std::set<if_qos *> *>(user)->insert(static_cast<if_qos *>(rec));
          return 0;
        },
        &hashed);
    for (if_qos *p : listed) check(hashed.count(p) == 1, __LINE__);
    for (if_qos *p : hashed) {
      check(known(p->ifh) && p->npu_id == n && p->direction <= 1, __LINE__);
      const bool programmed = (p->hw_status_flag & QOSEA_HW_PROGRAMMING_COMPLETE) != 0;
      const bool reset = (p->misc_status_flags & QOSEA_MISC_MODIFY_RESET) != 0;
      check(programmed || reset || p->dirty == 1, __LINE__);
      // One record per interface and direction.
      for (if_qos *q : hashed)
        if (q != p) check(q->ifh != p->ifh || q->direction != p->direction, __LINE__);
    }
  }
  shmwin_heap_info info{};
  check(shmwin_ctl_heap_check(dpa_qosea_shmwin_context_get()->id, &info) == 0, __LINE__);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  void *evm = nullptr;
  struct ResetAfterInput {
    void **evm;
    ~ResetAfterInput() {
      qosea_distrib_timer_reset_for_test();
      qosea_tm_reset_for_test();
      qosea_shm_reset_for_test();
      qosea_ctx_reset_for_test();
      qosea_resolve_forget_rack();
      qosea_verify_reset_for_test();
      qosea_local_voq_pool_forget();
      qosea_fuzz_reset_standins();
      if (*evm != nullptr) event_manager_destroy(*evm);
    }
  } reset_after_input{&evm};
  if (size < 2) return 0;
  qosea_fuzz_private_run_dir(kTarget);
  qosea_fuzz_reader in{data, size};
  const uint8_t attached = in.u8();
  const uint32_t calls = 1 + in.u8() % 4;
  evm = hostos_evm_new(kTarget);
  check(evm != nullptr, __LINE__);
  check(agent_up(evm), __LINE__);
  check(hostos_policy::define(policy(kPolicy[0], false, 4, 0)) == 0, __LINE__);
  check(hostos_policy::define(policy(kPolicy[1], true, 4, 0)) == 0, __LINE__);
  check(hostos_policy::define(policy("fz-none", true, 3, 0)) == 0, __LINE__);
  for (uint32_t p = 0; p < 3; ++p)
    for (uint32_t dir = 0; dir < 2; ++dir)
      if ((attached >> (p + 3 * dir)) & 1) check(attach(p, dir), __LINE__);
  check_database();

  for (uint32_t c = 0; c < calls && in.pos < size; ++c) {
    const uint8_t a = in.u8(), pol = in.u8(), fail = in.u8();
    const uint32_t action =
        a < 0xF0 ? (a % 3 == 0 ? QOSEA_MOD_VERIFY : a % 3 == 1 ? QOSEA_MOD_APPLY : QOSEA_MOD_ROLLBACK) : a & 0x0F;
    const uint32_t egress = pol & 1;
    const char *name = (pol & 0x80) != 0 ? "fz-none" : kPolicy[egress];
    // A new shape of 2 to 9 classes: policies grow and shrink under the interfaces that carry them.
    if ((pol & 2) != 0) check(hostos_policy::define(policy(name, egress, 2 + ((pol >> 2) & 7), c & 1)) == 0, __LINE__);
    std::vector<qos_client_target_array> targets(in.u8() % 6);
    for (qos_client_target_array &t : targets) {
      const uint8_t h = in.u8();
      t.ifh = h < 4 ? kFirst + h : h == 4 ? kUnknown : h == 5 ? kNoNpu : kFirst + h % kPorts;
      t.client_dir = in.u8();
      t.tgt_type = in.u8();
    }
    injection inj;
    inj.make(fail, name);
    qos_client_target_array none{};
    qos_client_target_info info{handle_of(name), static_cast<uint32_t>(targets.size()), 0,
                                targets.empty() ? &none : targets.data()};
    char err[QOS_CLIENT_ERR_STR_SIZE];
    memset(err, 0, sizeof err);
    dpa_qosea_modify_policy_handler(static_cast<uint32_t>(c + 1), &info, action, err);
    check(memchr(err, 0, sizeof err) != nullptr, __LINE__);  // the client's string stays one
    inj.clear();  // the scripted failure belongs to this call only
    hostos_evm_run_until_idle(evm);
    check_database();
  }
  return 0;
}
