/* Test control of the policy client and walker stand-in: an in-memory policy model that tests build with the C++
 * builder below, downloads and their releases, scripted download and verification results, recorded modify
 * statuses, and modify transactions driven from the test onto the agent's event manager.
 *
 * Decisions of this stand-in (not the platform's): the codes QOS_CLIENT_ERR_*, the unit table of
 * plwkr_get_param_in_new_unit2, the walker-variable encoding PLWKR_VAR_*, the order of the verifier calls (per
 * class: criteria, then each action followed by its items) and the records of policy.h. */
#ifndef HOSTOS_SIM_POLICY_CTL_H
#define HOSTOS_SIM_POLICY_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/sim/policy/policy.h"

HOSTOS_BEGIN_DECLS

/* ops of hostos_policy_ctl_fail / _calls. Key: hostos_ctl_key_name(policy name) where the op names one,
 * HOSTOS_CTL_ANY otherwise. An injected op answers err as its call answers errors; MAX_HIERARCHY answers 0,
 * GET_POLICY_DATA NULL. DOWNLOAD is one entry of qos_client_process_init_data: err becomes that entry's status
 * (POLICYLIB_ERROR_MOD_IN_PROGRESS, ...); PROCESS_INIT_DATA is the bulk status. */
enum hostos_policy_op {
  HOSTOS_POLICY_OP_LIB_INIT,
  HOSTOS_POLICY_OP_PROCESS_INIT_DATA,
  HOSTOS_POLICY_OP_DOWNLOAD,
  HOSTOS_POLICY_OP_GET_POLICY,
  HOSTOS_POLICY_OP_GET_POLICY_MAP_HD,
  HOSTOS_POLICY_OP_GET_POLICY_DATA,
  HOSTOS_POLICY_OP_FREE_POLICY,
  HOSTOS_POLICY_OP_VERIFY,
  HOSTOS_POLICY_OP_MODIFY_STATUS,
  HOSTOS_POLICY_OP_WALK,
  HOSTOS_POLICY_OP_MAX_HIERARCHY,
  HOSTOS_POLICY_OP_CHKSUM,
  HOSTOS_POLICY_OP_CHLD_CMAP,
  /* Readers (key HOSTOS_CTL_ANY): an injected reader answers its failure answer (NULL, 0, 0xffffffff), the
   * parameter calls answer err. */
  HOSTOS_POLICY_OP_NEXT_ACTION,
  HOSTOS_POLICY_OP_CLASS_CMAP,
  HOSTOS_POLICY_OP_NEXT_MATCH,
  HOSTOS_POLICY_OP_PMAP_NAME,
  HOSTOS_POLICY_OP_CMAP_NAME,
  HOSTOS_POLICY_OP_CMAP_DEFAULT,
  HOSTOS_POLICY_OP_CMAP_MODE,
  HOSTOS_POLICY_OP_NUM_L1_CLASSES,
  HOSTOS_POLICY_OP_TOTAL_CLASSES,
  HOSTOS_POLICY_OP_PARAM_CONVERT,
  HOSTOS_POLICY_OP_PARAM_COMPARE,
  HOSTOS_POLICY_OP_COUNT
};
HOSTOS_API int hostos_policy_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_policy_ctl_calls(int op);
/* Forgets every policy, download, script and record; handles of the old process stay unknown. */
HOSTOS_API void hostos_policy_ctl_reset(void);

/* What qos_client_lib_init was given (0 when it was not called). */
typedef struct hostos_policy_lib_init {
  void *evm;
  qos_client_modify_fn modify_cb;
  qos_client_lookup_fn lookup_cb;
  uint32_t ts_flag;
  uint32_t max_classes_per_lc;
  uint32_t max_intfs;
  uint32_t arg13;
  uint32_t arg8;
} hostos_policy_lib_init;
HOSTOS_API int hostos_policy_ctl_lib_init(hostos_policy_lib_init *out);

/* Downloads of (name, target) outstanding, releases made, and releases refused (none outstanding) in total. */
HOSTOS_API uint32_t hostos_policy_ctl_downloads(const char *name, const qos_client_target *target);
HOSTOS_API uint32_t hostos_policy_ctl_releases(const char *name, const qos_client_target *target);
HOSTOS_API uint32_t hostos_policy_ctl_bad_releases(void);
/* The policy references of the last qos_client_process_init_data, by entry (NULL past the end). */
HOSTOS_API void *hostos_policy_ctl_last_policy_ref(uint32_t entry);

/* The result of qos_client_verify_policy without verifiers, for (policy, bandwidth); bw UINT32_MAX: any
 * bandwidth. 0 by default. */
HOSTOS_API int hostos_policy_ctl_set_verify_result(const char *name, uint32_t bw, uint32_t code);
/* Verifier calls since the reset, by slot (0 action, 1 mark, 2 match, 3 police action, 4 WRED). */
HOSTOS_API uint64_t hostos_policy_ctl_verifier_calls(int slot);

/* The last qos_client_verify_policy call as the client took it (after its injected failure, if any, was
 * answered): the policy handle, a copy of the target and parameters, the verification flags, whether a verifier
 * table was given and the caller's context. 0, or ENOENT before any call since the reset. */
typedef struct hostos_policy_verify_call {
  void *policy_hd;
  qos_client_target target;
  qos_client_verify_params params;
  uint32_t ver_flags;
  int with_verifiers;
  void *ctx;
} hostos_policy_verify_call;
HOSTOS_API int hostos_policy_ctl_last_verify(hostos_policy_verify_call *out);

/* qos_client_modify_status records, in order. */
typedef struct hostos_policy_status_record {
  uint32_t tid;
  void *policy_hd;
  uint32_t flags;
  qos_client_status_info status_info;
} hostos_policy_status_record;
HOSTOS_API size_t hostos_policy_ctl_status_count(void);
HOSTOS_API int hostos_policy_ctl_status_get(size_t i, hostos_policy_status_record *out);

/* The walk flags of the last walk (the bits other than PLWKR_WALK_ONE_LEVEL change nothing else). */
HOSTOS_API uint32_t hostos_policy_ctl_last_walk_flags(void);

/* Walker variables resolved to 0 because the stack, depth or variable did not exist. */
HOSTOS_API uint64_t hostos_policy_ctl_bad_vars(void);

/* Posts the lookup callback onto the client's event manager with these arguments; its result and outputs are
 * kept for hostos_policy_ctl_lookup_result (the entries are freed by the stand-in). 0, or
 * QOS_CLIENT_ERR_NOT_INIT. */
HOSTOS_API int hostos_policy_ctl_lookup(uint32_t ifh, uint32_t main_ifh, uint32_t caps);
/* 1 when a posted lookup has run (result, count and a copy of up to max 136-byte entries), else 0. */
HOSTOS_API int hostos_policy_ctl_lookup_result(int *result, uint32_t *num, void *entries, uint32_t max);

HOSTOS_END_DECLS

#ifdef __cplusplus
#include <memory>
#include <string>
#include <variant>
#include <vector>

// The C++ builder: descriptions of policy maps that hostos_policy::define turns into downloadable policies.
namespace hostos_policy {

struct ClassMapDef;

// A match criterion: its values are count elements of the type's shape (policy.h), built by the helpers below.
struct Match {
  uint32_t type = 0;
  uint32_t flags = 0;
  uint32_t count = 0;
  std::vector<uint8_t> bytes;           // the values, packed in their shape
  std::vector<std::string> names;       // ACL criteria
  std::shared_ptr<ClassMapDef> nested;  // MPLS disposition
  bool direct = false;                  // the value itself is handed out (DEI, types 34/35)
};

// Single-byte values (precedence, COS, EXP, discard class).
HOSTOS_API Match match_bytes(uint32_t type, const std::vector<uint8_t> &values);
// {u8 min, u8 max} (DSCP, traffic class).
HOSTOS_API Match match_u8_ranges(uint32_t type, const std::vector<plwkr_match_u8_range_t> &values);
// {u16 min, u16 max} (QoS group, inner VLAN, protocol).
HOSTOS_API Match match_u16_ranges(uint32_t type, const std::vector<plwkr_match_u16_range_t> &values);
HOSTOS_API Match match_vlan(const std::vector<plwkr_match_vlan_t> &values);
HOSTOS_API Match match_ipv4(const std::vector<plwkr_match_ipv4_t> &values);
HOSTOS_API Match match_ipv6(const std::vector<plwkr_match_ipv6_t> &values);
HOSTOS_API Match match_acl(uint32_t type, const std::vector<std::string> &names);
// DEI / inner DEI: the byte itself.
HOSTOS_API Match match_dei(uint32_t type, uint8_t value);
// Types 34 and 35: twelve bytes.
HOSTOS_API Match match_raw12(uint32_t type, const uint8_t (&value)[12]);
HOSTOS_API Match match_mpls_disposition(const ClassMapDef &nested);

struct ClassMapDef {
  std::string name;
  uint32_t mode = 0;  // 0 match-any, 1 match-all
  std::vector<Match> matches;
};

struct PolicyMapDef;

struct WredCurveDef {
  uint32_t type = 0;
  std::vector<plwkr_wred_range_t> ranges;
  plwkr_param_t min{};
  plwkr_param_t max{};
  plwkr_param_t mark_prob{};  // unit 0: no probability
};
struct QueueLimitDef {
  uint32_t type = 0;
  plwkr_param_t limit{};
  bool has_discard_class = false;
  uint8_t discard_class = 0;
};
struct PoliceDef {
  plwkr_param_t conform_rate{};
  plwkr_param_t conform_burst{};
  plwkr_param_t peak_rate{};
  plwkr_param_t peak_burst{};
  std::vector<plwkr_police_action_t> conform, exceed, violate;
  std::string shared_bucket;  // empty: not shared
  uint32_t shared_bucket_type = 0;
  uint32_t child_conform_aware = 0;
};

struct ActionDef {
  uint32_t type = 0;
  uint16_t flags = 0;
  std::variant<std::monostate, plwkr_priority_data_t, plwkr_bw_data_t, std::vector<WredCurveDef>,
               std::vector<plwkr_mark_entry_t>, std::vector<QueueLimitDef>, PoliceDef, plwkr_shape_data_t,
               std::shared_ptr<PolicyMapDef>>
      data;
};
HOSTOS_API ActionDef action_plain(uint32_t type);  // drop, low-latency profile, PFC: no data
HOSTOS_API ActionDef action_priority(uint32_t level);
HOSTOS_API ActionDef action_bw_remaining(plwkr_param_t bw);
HOSTOS_API ActionDef action_min_bw(plwkr_param_t bw);
HOSTOS_API ActionDef action_wred(const std::vector<WredCurveDef> &curves, bool ecn = false);
HOSTOS_API ActionDef action_mark(const std::vector<plwkr_mark_entry_t> &entries);
HOSTOS_API ActionDef action_queue_limit(const std::vector<QueueLimitDef> &entries);
HOSTOS_API ActionDef action_police(const PoliceDef &police);
HOSTOS_API ActionDef action_shape(plwkr_param_t rate, plwkr_param_t burst);
HOSTOS_API ActionDef action_service_policy(const PolicyMapDef &child);

struct ClassDef {
  std::string name;  // also the class map's name
  bool class_default = false;  // also true for the name "class-default"
  uint8_t flags = 0;           // bit 0 colour-aware
  uint32_t mode = 0;
  std::vector<Match> matches;
  std::vector<ActionDef> actions;
};

struct PolicyMapDef {
  std::string name;
  std::vector<ClassDef> classes;
  std::vector<uint32_t> vars;  // the level's walker variables by index
};

// Defines (or redefines, without telling anybody) the policy of def.name. Up to PLWKR_WALK_MAX_DEPTH levels
// (a fifth level builds, so that a refusal of it can be tested). 0, or EINVAL (no name, too deep).
HOSTOS_API int define(const PolicyMapDef &def);
// The policy handle of a defined policy (no download), or NULL.
HOSTOS_API void *policy_handle(const std::string &name);

// A definition the client verifies for the policy of def.name in place of its committed one, as it does while a
// modification's Verify is pending: the walker and the downloads keep the committed definition. Kept until
// clear_proposed or the reset. 0, or EINVAL (no such policy, or a definition that does not build).
HOSTOS_API int set_proposed(const PolicyMapDef &def);
HOSTOS_API void clear_proposed(const std::string &name);

// A secondary policy handed with the download of a primary one.
struct Secondary {
  std::string name;  // a defined policy
  uint32_t accounting_type = 0;
  uint32_t accounting_value = 0;
};
// Secondary policies listed with every download of primary (empty: none).
HOSTOS_API void set_secondaries(const std::string &primary, const std::vector<Secondary> &secondaries);

// A modification driven from the test: the policy takes new_def, then the modify callback runs on the client's
// event manager with Verify, then (when Verify answered 0) Apply, then, when rollback is set and Apply answered
// 0, Rollback. A refused Verify, a failed Apply (or a failing Apply status report) and a Rollback put the old
// definition back first. Each step is posted when the previous one returned.
struct ModifyRequest {
  std::string policy;
  PolicyMapDef new_def;
  std::vector<qos_client_target_array> targets;
  uint32_t modify_flags = 0;
  bool rollback = false;
};
// The transaction id (> 0), or 0 (no such policy, client not initialised, bad definition).
HOSTOS_API uint32_t modify(const ModifyRequest &req);

struct ModifyPass {
  uint32_t action = 0;
  int result = 0;
  std::string err_str;
  std::vector<hostos_policy_status_record> statuses;  // modify statuses reported during this pass
};
struct ModifyReport {
  bool done = false;
  std::vector<ModifyPass> passes;
};
// 0, or ENOENT for an unknown transaction.
HOSTOS_API int modify_report(uint32_t tid, ModifyReport *out);

}  // namespace hostos_policy
#endif

#endif
