// Show requests from outside into the agent's three show providers: any kind, request flags, entry limit, keys
// left out, path below either bind point and continuation name, run through the database stand-in into providers
// started on an agent with TM ports, destination maps, PFC classes and watchdog entries, and a window whose NPU 1
// holds QoS records with class trees (an ingress one, and the queuing and marking records of one egress direction),
// one class with a name of the whole 64 bytes and names that repeat at other levels. Every request must be
// answered with the reply's storage handed back (LSan finds a list, datalist or buffer left behind). Each input
// starts from reset stand-ins and fresh providers.
//
// Input: kind, flags, limit (2 bytes), missing-key mask, bind point (even: "/oper/dpa_qosea/<node>/", odd: the VOQ
// one), then the path below it up to a newline, then the continuation name (none when empty).
//
// Bit 1 of the bind-point byte selects the hardware-module mode instead: the rest of the input is a script of
// steps that store hardware-module items (numbers, tuples of any shape, malformed tuples, raw bytes) and global
// object fields, then a hardware-module get is asked. The agent also holds remote interfaces of another node (one
// without classes, one whose policy is unknown) and a registered shared policy instance.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/qosea_fuzz_rig.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "dnx_intf_types.h"
#include "hostos/platform/platform_ctl.h"
#include "portcodes/portcodes.h"
#include "qosea_class.h"
#include "qosea_ctx.h"
#include "qosea_destmap.h"
#include "qosea_ifqos.h"
#include "qosea_init.h"
#include "qosea_shm.h"
#include "qosea_edm.h"
#include "qosea_iftree.h"
#include "qosea_rate_profile.h"
#include "qosea_spi.h"
#include "hostos/sim/policy/policy_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "hostos/syspro/syspro.h"

namespace {

#define check(ok) qosea_fuzz_check((ok), "show_requests_fuzz", __LINE__)

constexpr uint32_t kPorts[] = {0x01000010, 0x01000020, 0x01000030};
const char *const kNames[] = {"HundredGigE0_0_0_0", "HundredGigE0_0_0_1", "HundredGigE0_0_0_2"};
constexpr uint32_t kBundle = 0x05000001;

void put32(uint32_t table, const void *key, size_t len, const char *field, uint32_t v) {
  check(hostos_npuobj_ctl_put(table, key, len, field, 0, &v, 4) == 0);
}

void seed() {
  const uint32_t tmport = hostos_npuobj_ctl_table_id("tmport"), destmap = hostos_npuobj_ctl_table_id("destmap");
  for (int i = 0; i < 3; ++i) {
    hostos_im_intf row{};
    row.ifh = kPorts[i];
    snprintf(row.name, sizeof row.name, "%s", kNames[i]);
    row.im_type = 1;
    row.npu = 1;
    check(hostos_im_add(&row) == 0);
    dpa_tmport_key k{};
    k.intf = kPorts[i];
    k.aggr_intf = i == 2 ? 0 : kBundle;
    put32(tmport, &k, sizeof k, "ifh", kPorts[i]);
    put32(tmport, &k, sizeof k, "aggr_intf", k.aggr_intf);
    put32(tmport, &k, sizeof k, "voq_base", 100 * (i + 1));
    const uint64_t dk = kPorts[i] | static_cast<uint64_t>(k.aggr_intf) << 32;
    put32(destmap, &dk, sizeof dk, "intf", kPorts[i]);
    put32(destmap, &dk, sizeof dk, "aggr_intf", k.aggr_intf);
    put32(DPA_TABLE_ID_PFC_WATCHDOG, &kPorts[i], 4, "intf", kPorts[i]);
    put32(DPA_TABLE_ID_PFC_WATCHDOG, &kPorts[i], 4, "pp_port", i);
    const uint32_t tc = static_cast<uint32_t>(i) + 3;
    put32(DPA_TABLE_ID_PFCTC, &tc, 4, "status", 1);
  }
}

// On the contexts and window of the input (the window outlives the input, as it outlives a restart, so what is
// already there is replaced or kept): remote interfaces of node 2 (0x20010 with three classes of "pq" and
// its queues, 0x20011 without classes, 0x20012 of an unknown policy) and an input instance "spi1".
void seed_agent() {
  check(qos_ea_instance_manager_init_globals() == 0);
  hostos_policy::PolicyMapDef p{"pq", {}, {}};
  for (const char *c : {"gold", "silver", "class-default"}) {
    hostos_policy::ClassDef d;
    d.name = c;
    p.classes.push_back(d);
  }
  check(hostos_policy::define(p) == 0);
  const struct {
    uint32_t ifh, classes;
    const char *policy;
  } nodes[] = {{0x20010, 3, "pq"}, {0x20011, 0, "pq"}, {0x20012, 2, "nosuch"}};
  for (const auto &n : nodes) {
    if_info info{};
    std::vector<dpa_qosea_rclass> slots(n.classes + 1);
    info.ifh = n.ifh;
    snprintf(info.u.remote_info.policy_name, 64, "%s", n.policy);
    info.u.remote_info.num_classes = n.classes;
    info.u.remote_info.num_voqs = n.classes;
    for (uint32_t i = 1; i <= n.classes; ++i) slots[i] = {1, i, i - 1, 1000 * i};
    info.u.remote_info.rclass_array = slots.data();
    check(dpa_qosea_if_tree_interface_add(QOSEA_IF_TREE_REMOTE, &info, 1) == 0);
  }
  dpa_qosea_voq_create_req req{};
  req.ifh = 0x20010;
  req.slot = 2;
  req.max_bw_kbps = 100000000;
  check(dpa_qosea_tm_remote_intf_create(&req, 0x800, 1, 0, 0) == 0);
  for (uint32_t cos = 0; cos < 3; ++cos) {
    intf_rate_profile rec{};
    rec.max_byte = 5000 * (cos + 1);
    check(dpa_qosea_intf_rate_profile_update_cosq(0x20010, 0, 0, 0, cos, 0, rec) == 0);
  }
  uint64_t id = 0;
  if (instance_manager_get_spi_id_by_name("spi1", 0, 0, &id) != 0) {
    spi_info info{"spi1", -1, 0xFFFFFFFFu, 0};
    if_qos *inst = nullptr, *other = nullptr;
    uint32_t first = 0;
    check(instance_manager_add_subint(&info, 0, 0, 0x51, 0, &inst, &other, &first) == 0);
  }
}

// The hardware-module items the status show reads, and the global object's fields it reads.
const char *const kHwItems[] = {
    "profile/qos/hqos-enable/all/0xffff", "profile/qos/physical-hqos-enable/all/0xffff",
    "profile/qos/wred-stats-enable/all/0xffff", "qos/qos_stats_model", "qos/arp_isis_prior_enable",
    "qos/conform_aware_policer", "qos/ecn_marking_stats", "qos/gre_exp_classification_enable",
    "qos/sha_pol_per_class_stats", "qos/ipv6/short", "qos/qos_ipv6_short_etm_profile/qos_ipv6_short_etm_profile",
    "qos/short_l2qos_enable/short_l2qos_enable", "qos/l2_match_dest_addr_v4v6", "profile/stats/counter_profile/0x0",
    "profile/qos/ingress-model/all/0xffff", "profile/qos/max-classmap-size/all/0xffff",
    "profile/qos/free-buffer-int-threshold/values", "profile/qos/qosg-dscp-mark-enable/values",
    "profile/qos/policer-scale/all/0xffff"};
const char *const kGlobalFields[] = {
    "hqos_enable", "physical_hqos_enable", "wred_stats_enable", "qos_stats_model", "arp_isis_prior_enable",
    "conform_aware_policer", "ecn_marking_stats", "gre_exp_cls_enable", "sha_pol_per_class_stats",
    "ipv6_qos_profile", "qos_ipv6_short_etm_profile", "short_l2qos_enable", "l2_match_dest_addr_v4v6",
    "stats_counter_profile", "ingress_qos_model", "max_classmap_size", "free_buffer_int_threshold",
    "policer_scale"};

// Steps: op byte (low 3 bits the kind, the rest picks the item or field), then the kind's bytes.
void hw_script(qosea_fuzz_reader &r) {
  const uint32_t global = hostos_npuobj_ctl_table_id("global");
  while (r.pos < r.n) {
    const uint8_t op = r.u8();
    const std::string path =
        std::string("/cfg/gl/early/hw-module/") + kHwItems[(op >> 3) % (sizeof kHwItems / sizeof *kHwItems)];
    switch (op & 7) {
      case 0: {
        const uint32_t v = r.u32();
        hostos_sysdb_ctl_item_set(path.c_str(), SYSDB_DATATYPE_UINT32, &v, 4);
        break;
      }
      case 1: {
        uint32_t vals[SYSDB_TUPLE_MAX_VALUES];
        const uint32_t count = 1 + r.u8() % SYSDB_TUPLE_MAX_VALUES;
        for (uint32_t i = 0; i < count; ++i) vals[i] = r.u32();
        check(hostos_sysdb_ctl_item_set_tuple(path.c_str(), vals, count) == 0);
        break;
      }
      case 2:
        check(hostos_sysdb_ctl_item_set_bad_tuple(path.c_str(), 1 + r.u8() % 2, 1 + r.u8() % 8) == 0);
        break;
      case 3: {
        std::string raw;
        for (uint32_t len = r.u8(); len > 0 && r.pos < r.n; --len) raw += static_cast<char>(r.u8());
        hostos_sysdb_ctl_item_set(path.c_str(), r.u8() & 1 ? SYSDB_DATATYPE_TUPLE : SYSDB_DATATYPE_UINT32,
                                  raw.data(), static_cast<uint32_t>(raw.size()));
        break;
      }
      case 4: {
        const uint32_t key = 0, v = r.u32();
        hostos_npuobj_ctl_put(global, &key, sizeof key,
                              kGlobalFields[(op >> 3) % (sizeof kGlobalFields / sizeof *kGlobalFields)], 0, &v, 4);
        break;
      }
      case 5: {
        const uint32_t key = 0;
        uint64_t v = r.u32();
        v |= static_cast<uint64_t>(r.u32()) << 32;
        hostos_npuobj_ctl_put(global, &key, sizeof key, "qosg_dscp_mark_map", 0, &v, 8);
        break;
      }
      case 6:
        hostos_sysdb_ctl_item_delete(path.c_str());
        break;
      default:
        hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(global, HOSTOS_NPUOBJ_GET), HOSTOS_CTL_ANY, 22, 0, 1);
        break;
    }
  }
}

class_info *add_class(if_qos *rec, class_info *parent, const char *name, uint32_t id) {
  class_info *c = nullptr;
  check(dpa_qosea_class_info_alloc(&c, 0) == 0);
  snprintf(c->class_name, sizeof c->class_name, "%s", name);
  c->class_id = id;
  c->queue_id = 0xFFFFFFFFu;
  c->parent = parent;
  c->level = parent != nullptr ? parent->level + 1 : 0;
  c->class_flags = 1;  // a leaf until it gets a child
  if (parent != nullptr) parent->class_flags &= ~1u;
  queue_init(&c->child_list, 0);
  queue_enqueue(parent != nullptr ? &parent->child_list : &rec->class_list, c);
  ++rec->num_classes;
  return c;
}

// A record of ifh on NPU 1: c1 holding c2 and a class with a 64-byte name, then c2 and the class-default on top.
void record(uint32_t ifh, uint32_t direction, uint32_t marking) {
  if_qos *rec = nullptr;
  check(dpa_qosea_if_qos_alloc(&rec) == 0);
  const uint8_t sum[16] = {1};
  dpa_qosea_accounting acct{1, 20};
  dpa_qosea_pol_type_info pti{};
  pti.marking = marking;
  pti.queueing = direction == 1 && marking == 0 ? 1 : 0;
  pti.dual_policy = direction;
  check(dpa_qosea_if_qos_init(rec, direction, direction, 0, 0, ifh, 0, 1, DNX_QOSEA_L3_MAIN_IF, 1000000, 0, ifh, 1, 1,
                              sum, marking != 0 ? "mk" : "pm", 0, direction == 0 ? 165 : 166, &acct, &pti, nullptr,
                              nullptr, nullptr) == 0);
  rec->marking = pti.marking;
  rec->queueing = pti.queueing;
  rec->dual_policy = pti.dual_policy;
  class_info *c1 = add_class(rec, nullptr, "c1", 1);
  add_class(rec, c1, "c2", 2);
  add_class(rec, c1, std::string(64, 'n').c_str(), 3);
  add_class(rec, nullptr, "c2", 4);
  add_class(rec, nullptr, "class-default", 5);
  npu_ctx *ctx = nullptr;
  check(dpa_qosea_npu_context_get(1, &ctx) == 0);
  check(dpa_qosea_if_qos_insert_to_db(ctx, rec) == 0);
  check(dpa_qosea_insert_if_qos_to_list_by_npu_ctx(rec, ctx) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // What the input made goes with it: the agent's registrations, its window and contexts, the manager they were
  // made on, the stand-ins' records.
  struct ResetAfterInput {
    void *evm = nullptr;
    ~ResetAfterInput() {
      qosea_edm_reset_for_test();
      qosea_shm_reset_for_test();
      qosea_ctx_reset_for_test();
      if (evm != nullptr) event_manager_destroy(evm);
      qosea_fuzz_reset_standins();
    }
  } reset_after_input;
  qosea_fuzz_private_run_dir("qosea_show_requests_fuzz");
  hostos_ctl_reset_all();
  static const std::string board = std::to_string(static_cast<unsigned>(VELKOR_BOARD_J2_1));
  check(hostos_platform_set("board_type", board.c_str()) == 0);
  check(qosea_fuzz_bind_im());
  dpa_qosea_board_based_info_get(&oper_ctx.board);
  dnx_qosea_lag_profile.max_trunks = kQoseaFuzzMaxTrunks;
  dnx_qosea_lag_profile.max_members = 64;
  check(dpa_qosea_oper_context_init() == 0);
  check(qosea_fuzz_start_window(0) == 0);
  qosea_edm_reset_for_test();
  void *evm = hostos_evm_new("show_requests_fuzz");
  check(evm != nullptr);
  reset_after_input.evm = evm;
  oper_ctx.evm = evm;
  seed();
  seed_agent();
  record(kPorts[0], 0, 0);
  record(kPorts[1], 1, 0);
  record(kPorts[1], 1, 1);
  check(dpa_qosea_edm_init(&oper_ctx) == 0);
  hostos_evm_run_until_idle(evm);

  qosea_fuzz_reader r{data, size};
  int kind = r.u8() % 3;
  const uint32_t flags = r.u8();
  const uint16_t limit = r.u16();
  const uint32_t missing = r.u8();
  const uint8_t bind = r.u8();
  const bool voq = (bind & 3) == 1;
  std::string rel, last;
  if ((bind & 2) != 0) {
    hw_script(r);
    kind = HOSTOS_SYSDB_SHOW_GET;
    rel = "hwmodule_status";
  } else {
    while (r.pos < size && data[r.pos] != '\n') rel += static_cast<char>(r.u8());
    r.u8();
    while (r.pos < size) last += static_cast<char>(r.u8());
  }
  rel = rel.substr(0, rel.find('\0'));
  last = last.substr(0, last.find('\0'));
  const std::string path = std::string(voq ? "/oper/dpa_qosea/voq/" : "/oper/dpa_qosea/") + "node0_0_CPU0/" + rel;
  hostos_sysdb_show_req req{kind, path.c_str(), flags, limit, last.empty() ? nullptr : last.c_str()};
  const uint64_t id = hostos_sysdb_ctl_show_missing(&req, missing);
  check(id != 0);
  hostos_evm_run_until_idle(evm);
  hostos_sysdb_show_result res{};
  check(hostos_sysdb_ctl_show_result(id, &res) == 0);
  check(res.answered == 1);
  // An answer that failed carries nothing.
  if (res.rc != 0) check(res.value == nullptr && res.entries == 0);
  return 0;
}
