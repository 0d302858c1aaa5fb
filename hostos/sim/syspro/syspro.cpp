// The system resource profile stand-in: one value per catalogue query from a named profile, per-name overrides and
// the control kit's injections. The values are ours (see syspro_ctl.h).
#include "hostos/sim/syspro/syspro_ctl.h"

#include <array>
#include <cerrno>
#include <map>
#include <cstring>
#include <mutex>
#include <string_view>
#include <type_traits>

#include "hostos/common/ctl_kit.h"

namespace {

// The count is the enumerator that ends the op enum, so the tables and override slots sized by it
// grow with the catalogue.
constexpr int kOps = HOSTOS_SYSPRO_OP_COUNT;

// The catalogue macro that makes the op enum also fills this table, so kNames[op] is the query
// behind op, spelled without the "syspro_" prefix.
constexpr const char *kNames[kOps] = {
#define SYSPRO_NAME(name, type, shape) #name,
    SYSPRO_CATALOGUE(SYSPRO_NAME)
#undef SYSPRO_NAME
};

// Distributed line card, 8 NPUs of 2 cores. The QoS limits keep the agent's window small: 4096 L3 interfaces
// per NPU give the if_qos table 4096 buckets (6144 with dual policies).
struct default_value {
  // Read only by the compile-time order check; lookups go by position.
  const char *name;
  uint64_t value;
};
// The row position is the op: profile_value indexes this table directly. A new catalogue query
// needs its row at the same place, or the build stops at the assertion below. Related rows have to
// agree, as the mask 0xff with its eight bits does with the 8 of config_get_max_num_npus.
constexpr default_value kDefaults[] = {
    {"config_get_all_npu_mask", 0xff},
    {"config_get_avail_npu_mask", 0xff},
    {"config_get_extended_lif_supported", 0},
    {"config_get_ftmh_dsp_ext_hdr_enabled", 0},
    {"config_get_ftmh_lb_ext_hdr_enabled", 1},
    {"config_get_ftmh_stacking_hdr_enabled", 0},
    {"config_get_is_asic_qax", 0},
    {"config_get_is_asic_qux", 0},
    {"config_get_is_eight_queue_hqos_supported", 0},
    {"config_get_is_pfc_supported", 1},
    {"config_get_is_platform_centralized", 0},
    {"config_get_is_platform_ofa_compliant", 1},
    {"config_get_is_rw_supported", 1},
    {"config_get_is_single_lc_datapath", 0},
    {"config_get_itmh2_hdr_support", 0},
    {"config_get_lb_capability", 1},
    {"config_get_lcvm_redundancy_on", 0},
    {"config_get_max_num_npus", 8},
    {"config_get_num_cores", 2},
    {"config_get_tm_port", 0},
    {"config_get_two_level_lb", 0},
    {"config_get_udh_hdr_support", 0},
    {"grid_get_bdl_lif_rid_level", 1},
    {"grid_get_inlif_res_pool_bank_19_max", 0x13fff},
    {"grid_get_inlif_res_pool_bank_19_min", 0x13000},
    {"grid_get_inlif_res_pool_bank_20_max", 0x14fff},
    {"grid_get_inlif_res_pool_bank_20_min", 0x14000},
    {"grid_get_inlif_res_pool_bank_25_max", 0x19fff},
    {"grid_get_inlif_res_pool_bank_25_min", 0x19000},
    {"grid_get_inlif_res_pool_bank_32_max", 0x20fff},
    {"grid_get_inlif_res_pool_bank_32_min", 0x20000},
    {"grid_get_l2_intf_subintf_lif_rid_level", 1},
    {"grid_get_l2_lif_rid_level", 1},
    {"grid_get_max_ecmp_path_num", 64},
    {"grid_get_rif_res_pool_bank_3_min", 0x3000},
    {"grid_get_rif_vsi_pool_start", 0x1000},
    {"helper_get_max_num_npus", 8},
    {"helper_get_platform_is_tamrik", 0},
    {"intf_get_default_ttl", 255},
    {"oam_get_oam_mlc_bundle", 0},
    {"qosea_get_create_unique_tc7_cgm_profile", 0},
    {"qosea_get_default_min_queue_len_ms", 1},
    {"qosea_get_default_queue_len_ms", 10},
    {"qosea_get_dynamic_policer_allocation", 0},
    {"qosea_get_fixed_tail_drop_thresh_for_red", 0},
    {"qosea_get_hybrid_classification", 0},
    {"qosea_get_ingress_voq_packet_len_adjust", 0},
    {"qosea_get_inlif_based", 0},
    {"qosea_get_is_8pq_hqos_supported", 0},
    {"qosea_get_is_dual_policy_supported", 0},
    {"qosea_get_is_mainif_subif_max_wt_different", 0},
    {"qosea_get_is_mainif_subif_policy_allowed", 1},
    {"qosea_get_is_parent_brr_for_mainif_supported", 1},
    {"qosea_get_is_parent_bw_br_supported", 1},
    {"qosea_get_is_parent_ipm_brr_for_subif_supported", 0},
    {"qosea_get_is_policer_marking_supported", 1},
    {"qosea_get_is_rm_in_sdk", 0},
    {"qosea_get_is_slot_num_derived_from_npu", 0},
    {"qosea_get_is_sub_with_priority_without_policer_supported", 0},
    {"qosea_get_is_subif_bw_over_supported", 1},
    {"qosea_get_is_subif_egress_qos_supported", 1},
    {"qosea_get_is_subif_queue_shape_supported", 1},
    {"qosea_get_is_subinterface_sys_port_needed", 0},
    {"qosea_get_is_timestamp_supported", 1},
    {"qosea_get_is_weight_inverted_in_ea", 0},
    {"qosea_get_local_sys_pointer_start", 0x3000},
    {"qosea_get_local_voq_pool_start", 0x8000},
    {"qosea_get_mainif_max_wt", 1024},
    {"qosea_get_match_vlan_unsupp", 0},
    {"qosea_get_max_burst", 0x7ffffff},
    {"qosea_get_max_cir", 400000000},
    {"qosea_get_max_classes_per_lc", 8192},
    {"qosea_get_max_classes_per_policy", 256},
    {"qosea_get_max_depth_supported", 3},
    {"qosea_get_max_intfs_per_lc_with_eg_policies", 4096},
    {"qosea_get_max_intfs_per_lc_with_ing_policies", 4096},
    {"qosea_get_max_layer3_intfs_per_lc", 8192},
    {"qosea_get_max_layer3_intfs_per_npu", 4096},
    {"qosea_get_max_leaf_policers_per_policy", 256},
    {"qosea_get_max_queue_limit", 1000000000},
    {"qosea_get_max_queues_per_policy", 8},
    {"qosea_get_min_burst", 1},
    {"qosea_get_min_cir", 0},
    {"qosea_get_min_queue_limit", 1},
    {"qosea_get_num_policer_stat_resources_default_qos_mode", 32768},
    {"qosea_get_num_policer_stat_resources_default_qos_mode_48k", 49152},
    {"qosea_get_num_policer_stat_resources_default_qos_mode_64k", 65536},
    {"qosea_get_num_policer_stat_resources_enhan_qos_mode", 16384},
    {"qosea_get_num_policer_stat_resources_enhan_qos_mode_48k", 24576},
    {"qosea_get_num_policer_stat_resources_enhan_qos_mode_64k", 32768},
    {"qosea_get_only_monotonic_priority_supported", 0},
    {"qosea_get_policer_stats_rm_enabled", 0},
    {"qosea_get_prio_default_queue_len_ms", 10},
    {"qosea_get_return_error_on_exceed_ql_max", 0},
    {"qosea_get_subif_max_wt", 1024},
    {"qosea_get_subif_unsupp", 0},
    {"qosea_get_tcam_based_classification", 0},
    {"scale_get_max_rif_or_vsi", 16384},
    {"scale_l2vpn_cap_get_max_ac_system", 65536},
    {"scale_l2vpn_cap_get_max_bd_system", 16384},
    {"scale_l2vpn_cap_get_max_mac_system", 262144},
    {"scale_l2vpn_cap_get_max_pw_system", 32768},
    {"stats_get_pseudo_intfs_stats_core", 0},
};

constexpr bool defaults_match_catalogue() {
  // The length is compared first, so the loop below cannot index past the shorter table.
  if (sizeof(kDefaults) / sizeof(kDefaults[0]) != kOps) return false;
  // string_view compares the characters; comparing the two pointers would only compare addresses.
  for (int i = 0; i < kOps; i++)
    if (std::string_view(kDefaults[i].name) != std::string_view(kNames[i])) return false;
  return true;
}
static_assert(defaults_match_catalogue(), "one default per catalogue query, in catalogue order");

// A profile is the distributed values with these changes.
struct change {
  // Resolved through op_of, so a misspelled name is caught at compile time.
  const char *name;
  uint64_t value;
};
// One named set of changes. The changes are borrowed from a constant table; a null pointer goes
// with a count of 0, and then the loops over it do not run.
struct profile {
  const char *name;
  const change *changes;
  size_t count;
};

// Two NPUs: the mask 0x3 has bits 0 and 1 set, and both max_num_npus queries answer 2. These four
// rows have to change together.
constexpr change kCentralized[] = {
    {"config_get_is_platform_centralized", 1}, {"config_get_is_single_lc_datapath", 1},
    {"config_get_all_npu_mask", 0x3},          {"config_get_avail_npu_mask", 0x3},
    {"config_get_max_num_npus", 2},            {"helper_get_max_num_npus", 2},
    {"qosea_get_is_slot_num_derived_from_npu", 1},
};
// The depth goes from 3 to 4; the queue shape row restates the distributed value.
constexpr change kHqos[] = {
    {"config_get_is_eight_queue_hqos_supported", 1}, {"qosea_get_max_depth_supported", 4},
    {"qosea_get_is_subif_queue_shape_supported", 1}, {"qosea_get_only_monotonic_priority_supported", 1},
};
// Shares the eight-queue switch with "hqos" but keeps the distributed depth of 3.
constexpr change k8p[] = {
    {"qosea_get_is_8pq_hqos_supported", 1},
    {"qosea_get_is_sub_with_priority_without_policer_supported", 1},
    {"config_get_is_eight_queue_hqos_supported", 1},
};
// Doubles the classes per policy from 256 to 512 besides turning its switches on.
constexpr change kPeering[] = {
    {"qosea_get_is_dual_policy_supported", 1}, {"qosea_get_max_classes_per_policy", 512},
    {"qosea_get_dynamic_policer_allocation", 1}, {"qosea_get_match_vlan_unsupp", 1},
};
constexpr change kRmInSdk[] = {
    {"qosea_get_is_rm_in_sdk", 1},
    {"qosea_get_policer_stats_rm_enabled", 1},
};
constexpr change kTcam[] = {
    {"qosea_get_tcam_based_classification", 1},
    {"qosea_get_hybrid_classification", 1},
    {"qosea_get_inlif_based", 1},
};
// The VOQ pool start moves from 0x8000 to 0x10000, a value that needs more than 16 bits.
constexpr change kGen2[] = {
    {"config_get_extended_lif_supported", 1}, {"config_get_itmh2_hdr_support", 1},
    {"config_get_udh_hdr_support", 1},        {"qosea_get_is_subinterface_sys_port_needed", 1},
    {"qosea_get_local_voq_pool_start", 0x10000},
};
// A single NPU with mask 0x1, so the interface limits per NPU and per line card are the same 2048.
constexpr change kRouter17[] = {
    {"config_get_is_platform_centralized", 1}, {"config_get_is_single_lc_datapath", 1},
    {"config_get_all_npu_mask", 0x1},          {"config_get_avail_npu_mask", 0x1},
    {"config_get_max_num_npus", 1},            {"helper_get_max_num_npus", 1},
    {"helper_get_platform_is_tamrik", 1},      {"qosea_get_max_layer3_intfs_per_npu", 2048},
    {"qosea_get_max_layer3_intfs_per_lc", 2048},
};

// The table argument must be a real array, because sizeof on a pointer would give a wrong count.
// The distributed row has no table and is written out by hand.
#define SYSPRO_PROFILE(name, table) {name, table, sizeof(table) / sizeof(table[0])}
// The distributed profile must stay at index 0: the initial state and the reset both point there.
// The other positions only set the order in which hostos_syspro_profile_name lists them.
constexpr profile kProfiles[] = {
    {"distributed", nullptr, 0},
    SYSPRO_PROFILE("centralized", kCentralized),
    SYSPRO_PROFILE("hqos", kHqos),
    SYSPRO_PROFILE("8p", k8p),
    SYSPRO_PROFILE("peering", kPeering),
    SYSPRO_PROFILE("rm_in_sdk", kRmInSdk),
    SYSPRO_PROFILE("tcam", kTcam),
    SYSPRO_PROFILE("gen2", kGen2),
    SYSPRO_PROFILE("router17", kRouter17),
};
#undef SYSPRO_PROFILE
constexpr int kProfileCount = static_cast<int>(sizeof(kProfiles) / sizeof(kProfiles[0]));

// Linear search that yields the index in kNames, or -1. It is constexpr so the assertion on the
// change tables can run it. Callers rule out a null name first, since a string_view cannot be
// built from one.
constexpr int op_of(std::string_view name) {
  // The prefix is 7 characters long and is dropped once: "syspro_qosea_get_max_cir" is looked up
  // as "qosea_get_max_cir".
  if (name.starts_with("syspro_")) name.remove_prefix(7);
  for (int i = 0; i < kOps; i++)
    if (name == kNames[i]) return i;
  return -1;
}

// Without this check a misspelled change would match no op in profile_value, and the profile would
// quietly answer the distributed value.
constexpr bool changes_name_queries() {
  for (const profile &p : kProfiles)
    for (size_t i = 0; i < p.count; i++)
      if (op_of(p.changes[i].name) < 0) return false;
  return true;
}
static_assert(changes_name_queries(), "every profile change names a catalogue query");

// The result points into the constant table, so it may be kept and read without the lock. Null
// stands for a null or unknown name; the match is exact, including case.
const profile *find_profile(const char *name) {
  if (!name) return nullptr;
  for (const profile &p : kProfiles)
    if (std::strcmp(p.name, name) == 0) return &p;
  return nullptr;
}

// The first change that resolves to op wins, else the distributed row answers:
// config_get_max_num_npus gives 2 under "centralized" and 8 under "hqos". The op must already be
// in range, as kDefaults is indexed unchecked.
uint64_t profile_value(const profile &p, int op) {
  for (size_t i = 0; i < p.count; i++)
    if (op_of(p.changes[i].name) == op) return p.changes[i].value;
  return kDefaults[op].value;
}

struct state {
  // Guards the profile pointer, the overrides and the rewrite rows; ctl is used without it.
  std::mutex mu;
  const profile *current = &kProfiles[0];
  // A separate flag, because 0 is a valid override and could not mean "none".
  bool overridden[kOps] = {};
  // Counts only while the flag of the same op is set; unset and reset leave the old number behind.
  uint64_t override_value[kOps] = {};
  hostos::ctl::control ctl{kOps};
  std::map<std::array<uint32_t, 6>, uint64_t> rw;  // VLAN rewrites a test set, by their six arguments
};

// Built on the first call, which C++ makes thread-safe, so it is ready even for a caller that runs
// during static initialisation.
state &st() {
  static state s;
  return s;
}

// One query: counted, possibly failed (0 with errno), else the override or the profile's value.
uint64_t answer(int op, uint64_t key) {
  state &s = st();
  if (auto err = s.ctl.enter(op, key)) {
    // errno is written only on this path. A caller that must tell a failed 0 from a real 0 has to
    // clear errno before the query.
    errno = *err;
    return 0;
  }
  std::lock_guard lock(s.mu);
  // The key plays no part here: an override answers for every id or unit.
  return s.overridden[op] ? s.override_value[op] : profile_value(*s.current, op);
}

// A rewrite question: a row the test set for exactly these arguments, else as any other query.
uint64_t answer_rw(int op, uint32_t tags, uint32_t push, uint32_t pop, uint32_t tunnel_tpid, uint32_t tpid,
                   uint32_t exact) {
  state &s = st();
  // The six arguments are not passed on as a key, so an injection cannot single out one rewrite.
  if (auto err = s.ctl.enter(op, hostos::ctl::any)) {
    errno = *err;
    return 0;
  }
  std::lock_guard lock(s.mu);
  // An exact row wins even over an override. The order of the six values must match
  // hostos_syspro_set_rw, or no row would be found.
  if (auto it = s.rw.find({tags, push, pop, tunnel_tpid, tpid, exact}); it != s.rw.end()) return it->second;
  return s.overridden[op] ? s.override_value[op] : profile_value(*s.current, op);
}

template <class T>
T as(uint64_t v) {
  // An int result is a yes or no: any nonzero value becomes 1, even 0x100000000, which a plain
  // cast would cut to 0. Other types keep their low bits, so 0x1ffffffff read as uint32_t is
  // 0xffffffff.
  if constexpr (std::is_same_v<T, int>) return v != 0 ? 1 : 0;
  return static_cast<T>(v);
}

}  // namespace

extern "C" {

#define SYSPRO_KEY_NONE (hostos::ctl::any)
// The key and answer macros use the parameter names of their shape, here id, so they expand
// correctly only inside a function that has those parameters.
#define SYSPRO_KEY_RACK_ID (static_cast<uint64_t>(id))
#define SYSPRO_KEY_TM_PORT (static_cast<uint64_t>(unit))
#define SYSPRO_KEY_RW (hostos::ctl::any)
#define SYSPRO_ANSWER_NONE(op) answer(op, SYSPRO_KEY_NONE)
#define SYSPRO_ANSWER_RACK_ID(op) answer(op, SYSPRO_KEY_RACK_ID)
#define SYSPRO_ANSWER_TM_PORT(op) answer(op, SYSPRO_KEY_TM_PORT)
#define SYSPRO_ANSWER_RW(op) answer_rw(op, tags, push, pop, tunnel_tpid, tpid, exact)
// Defines one public query per catalogue row by pasting its type and shape into macro names. A row
// of shape NONE calls answer with the any key; an RW row calls answer_rw. A new shape therefore
// needs both its argument list and its SYSPRO_ANSWER_ macro.
#define SYSPRO_DEFINE(name, type, shape)                                                                    \
  SYSPRO_T_##type syspro_##name SYSPRO_ARGS_##shape {                                                      \
    return as<SYSPRO_T_##type>(SYSPRO_ANSWER_##shape(HOSTOS_SYSPRO_OP_##name));                              \
  }
// The argument names of each shape are read only by that shape's key.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
SYSPRO_CATALOGUE(SYSPRO_DEFINE)
#pragma GCC diagnostic pop
#undef SYSPRO_DEFINE

int hostos_syspro_use_profile(const char *name) {
  // The profile table is constant, so the search needs no lock; only the switch of the pointer
  // does.
  const profile *p = find_profile(name);
  if (!p) return EINVAL;
  std::lock_guard lock(st().mu);
  st().current = p;
  return 0;
}

// The text belongs to the constant table and stays valid after the lock is released, though a
// later switch does not change it.
const char *hostos_syspro_profile(void) {
  std::lock_guard lock(st().mu);
  return st().current->name;
}

int hostos_syspro_profile_count(void) { return kProfileCount; }

const char *hostos_syspro_profile_name(int index) {
  return index >= 0 && index < kProfileCount ? kProfiles[index].name : nullptr;
}

// Null is caught here for the callers that pass their name straight through, such as set and
// unset.
int hostos_syspro_op(const char *name) { return name ? op_of(name) : -1; }

const char *hostos_syspro_op_name(int op) { return op >= 0 && op < kOps ? kNames[op] : nullptr; }

int hostos_syspro_profile_value(const char *profile_name, const char *name, uint64_t *out) {
  const int op = hostos_syspro_op(name);
  if (op < 0 || !out) return EINVAL;
  const profile *p = nullptr;
  if (profile_name) {
    p = find_profile(profile_name);
  } else {
    // The lock covers just the read of the pointer; the profile behind it never changes.
    std::lock_guard lock(st().mu);
    p = st().current;
  }
  // Only an unknown profile name gets here with null, as the profile in use is always set.
  if (!p) return EINVAL;
  *out = profile_value(*p, op);
  return 0;
}

int hostos_syspro_set(const char *name, uint64_t value) {
  const int op = hostos_syspro_op(name);
  if (op < 0) return EINVAL;
  std::lock_guard lock(st().mu);
  // The value is stored in full and cut to the result type when a query answers. Setting it again
  // replaces the earlier one.
  st().overridden[op] = true;
  st().override_value[op] = value;
  return 0;
}

int hostos_syspro_unset(const char *name) {
  const int op = hostos_syspro_op(name);
  if (op < 0) return EINVAL;
  std::lock_guard lock(st().mu);
  // Succeeds without an override too. The next answer comes from the profile in use by then, not
  // the one in use when the override was set.
  st().overridden[op] = false;
  return 0;
}

int hostos_syspro_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return st().ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_syspro_ctl_calls(int op) { return st().ctl.calls.calls(op); }

void hostos_syspro_ctl_reset(void) {
  state &s = st();
  s.ctl.reset();
  std::lock_guard lock(s.mu);
  s.current = &kProfiles[0];
  // Clearing the flags is enough, since an override value is not read without its flag.
  for (int i = 0; i < kOps; i++) s.overridden[i] = false;
  s.rw.clear();
}

int hostos_syspro_set_rw(uint32_t tags, uint32_t push, uint32_t pop, uint32_t tunnel_tpid, uint32_t tpid,
                         uint32_t exact, int supported) {
  state &s = st();
  std::lock_guard lock(s.mu);
  // Setting the same six arguments again replaces the row. A stored 0 is an answer of its own,
  // unlike a missing row, which falls back to the override or the profile.
  s.rw[{tags, push, pop, tunnel_tpid, tpid, exact}] = supported != 0 ? 1 : 0;
  return 0;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(syspro, hostos_syspro_ctl_reset)
