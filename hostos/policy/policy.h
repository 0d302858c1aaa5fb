/* The QoS policy client (qos_client_*) and the policy walker (plwkr_*, plclnt_*): the client downloads policies to
 * the QoS agent, verifies them through the agent's verifier callbacks, tells the agent about policy modifications
 * and takes back their results; the walker reads a downloaded policy: its levels, classes, class maps, match
 * criteria, actions and parameters.
 *
 * Threads: calls are synchronous and may come from any thread; walk callbacks and verifiers run on the caller's
 * thread inside the call; the modify callback runs on the event manager given to qos_client_lib_init.
 *
 * Handles: a policy handle (the top level's policy-map handle, `pmaphd`), its policy-data handle, policy-map and
 * class-map handles are opaque values that change with every process; a handle the client does not know (stale
 * after a modification or a restart, foreign, NULL) gives an error code or NULL, never a crash. A policy-class
 * handle and an action handle point to the records below, whose leading fields callers may read.
 *
 * Results: 0 or an error code of the platform's scheme; the codes QOS_CLIENT_ERR_* are the client's own. */
#ifndef HOSTOS_POLICY_H
#define HOSTOS_POLICY_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* ---- Codes ---- */

/* A modification of the policy is going on: download again later. */
#define POLICYLIB_ERROR_MOD_IN_PROGRESS 0xcfeaa400u
/* The client's own codes. */
#define QOS_CLIENT_ERR_INVALID_ARG 0x4fe90200u    /* null or out-of-range argument */
#define QOS_CLIENT_ERR_BAD_HANDLE 0x4fe90400u     /* a handle the client does not know */
#define QOS_CLIENT_ERR_NO_POLICY 0x4fe90600u      /* no policy of that name */
#define QOS_CLIENT_ERR_NOT_DOWNLOADED 0x4fe90800u /* release without a download outstanding */
#define QOS_CLIENT_ERR_UNIT 0x4fe90a00u           /* unit not configured or not converted here */
#define QOS_CLIENT_ERR_RANGE 0x4fe90c00u          /* a converted value does not fit 32 bits */
#define QOS_CLIENT_ERR_NOT_INIT 0x4fe90e00u       /* qos_client_lib_init not called */
#define QOS_CLIENT_ERR_VERIFY 0x4fe91000u         /* a verifier refused without writing a status */
#define QOS_CLIENT_ERR_NO_MEMORY 12u

/* Action types. */
#define PLWKR_ACTION_MARK 2u
#define PLWKR_ACTION_WRED 4u
#define PLWKR_ACTION_PRIORITY 6u
#define PLWKR_ACTION_BW_REMAINING 8u
#define PLWKR_ACTION_MIN_BW 9u
#define PLWKR_ACTION_QUEUE_LIMIT 23u
#define PLWKR_ACTION_DROP 29u
#define PLWKR_ACTION_LLP 44u
#define PLWKR_ACTION_POLICE 46u
#define PLWKR_ACTION_SHAPE 47u
#define PLWKR_ACTION_SERVICE_POLICY 48u
#define PLWKR_ACTION_PFC 59u
/* Mark types. */
#define PLWKR_MARK_DSCP 1u
#define PLWKR_MARK_PREC 2u
#define PLWKR_MARK_MPLS_EXP_TOPMOST 3u
#define PLWKR_MARK_MPLS_EXP_IMPOSITION 4u
#define PLWKR_MARK_QOS_GROUP 5u
#define PLWKR_MARK_DISCARD_CLASS 6u
#define PLWKR_MARK_COS 7u
#define PLWKR_MARK_COS_INNER 8u
#define PLWKR_MARK_DSCP_TUNNEL 12u
#define PLWKR_MARK_PREC_TUNNEL 13u
#define PLWKR_MARK_DEI 14u
#define PLWKR_MARK_FORWARD_CLASS 16u
#define PLWKR_MARK_TRAFFIC_CLASS 18u
/* Police action types. */
#define PLWKR_POLICE_TRANSMIT 1u
#define PLWKR_POLICE_DROP 2u
#define PLWKR_POLICE_MARK 3u
/* Match types whose value shape is not a plain {count, values} list of bytes. */
#define PLWKR_MATCH_PROTOCOL 17u
#define PLWKR_MATCH_MPLS_DISPOSITION 24u
#define PLWKR_MATCH_DEI 29u
#define PLWKR_MATCH_DEI_INNER 30u
#define PLWKR_MATCH_VLAN 31u
#define PLWKR_MATCH_VLAN_INNER 32u
#define PLWKR_MATCH_QOS_GROUP 39u
#define PLWKR_MATCH_TRAFFIC_CLASS 40u
#define PLWKR_MATCH_IPV4_ACL 47u
#define PLWKR_MATCH_IPV6_ACL 48u
#define PLWKR_MATCH_DST_IPV4 63u
#define PLWKR_MATCH_DST_IPV6 65u

/* Walk flags: 0x4 walks the given policy map's own classes only (no descent into child policies). */
#define PLWKR_WALK_ONE_LEVEL 0x4u

/* Modify actions and the flags of qos_client_modify_status. */
#define QOS_CLIENT_MODIFY_VERIFY 0u
#define QOS_CLIENT_MODIFY_APPLY 2u
#define QOS_CLIENT_MODIFY_ROLLBACK 3u
#define QOS_CLIENT_STATUS_VERIFY 0x201u
#define QOS_CLIENT_STATUS_APPLY 0x801u
#define QOS_CLIENT_STATUS_ROLLBACK 0x1001u

/* Verifier answers. */
#define QOS_CLIENT_VERIFY_REFUSE 1
#define QOS_CLIENT_VERIFY_ACCEPT 2

#define QOS_CLIENT_ERR_STR_SIZE 256u
#define PLWKR_CHKSUM_SIZE 16u
/* The walk stack has room for this many levels (four are legal; deeper policies can be built to be refused). */
#define PLWKR_WALK_MAX_DEPTH 8u

/* ---- Parameters ----
 *
 * A parameter is {value, unit}, also passed packed into one u64 (value in the low half, unit in the high half).
 * The client's conversion table (plwkr_get_param_in_new_unit2, plwkr_params_compare):
 *   1 B, 2 KB, 3 MB, 4 GB          bytes, factors of 1000
 *   5 bit/s, 6 kbit/s, 7 Mbit/s, 8 Gbit/s   bit rates, factors of 1000
 *   16 percent                      value percent of the reference, in the target unit
 *   22 ratio                        passed through unchanged as a weight (unit 22)
 * Units convert only within their family (bytes or bit rates). Unit 0 or above 23 is not configured; time (11,
 * 12), packets (14), packets per second (10) and every other unit are converted by the caller: all of them fail
 * with QOS_CLIENT_ERR_UNIT. Arithmetic is integer and truncating; a result above 32 bits fails with
 * QOS_CLIENT_ERR_RANGE. */
typedef struct plwkr_param {
  uint32_t value;
  uint32_t unit;
} plwkr_param_t;

#define PLWKR_UNIT_BYTES 1u
#define PLWKR_UNIT_KBYTES 2u
#define PLWKR_UNIT_MBYTES 3u
#define PLWKR_UNIT_GBYTES 4u
#define PLWKR_UNIT_BPS 5u
#define PLWKR_UNIT_KBPS 6u
#define PLWKR_UNIT_MBPS 7u
#define PLWKR_UNIT_GBPS 8u
#define PLWKR_UNIT_PPS 10u
#define PLWKR_UNIT_US 11u
#define PLWKR_UNIT_MS 12u
#define PLWKR_UNIT_PACKETS 14u
#define PLWKR_UNIT_PERCENT 16u
#define PLWKR_UNIT_RATIO 22u
#define PLWKR_PARAM_PACK(value, unit) (((uint64_t)(uint32_t)(unit) << 32) | (uint32_t)(value))

/* ---- Records of downloaded policies ---- */

/* The walk stack, one entry per depth (0 the level walked first). */
typedef struct plwkr_walk_entry {
  uint32_t class_id; /* 0 */
  uint32_t reserved; /* 4 */
  void *pmap_hd;     /* 8: the policy map of this level */
  void *pclass_hd;   /* 16: the class being visited at this level */
  void *cmap_hd;     /* 24: its class map */
} plwkr_walk_entry_t;
typedef struct plwkr_walk_stack {
  plwkr_walk_entry_t level[PLWKR_WALK_MAX_DEPTH];
} plwkr_walk_stack_t;

/* What a policy-class handle points to. */
typedef struct plwkr_pclass {
  uint8_t flags; /* 0: bit 0 colour-aware policing */
  uint8_t reserved[7];
} plwkr_pclass_t;

/* What an action handle points to (also handed out by plwkr_pclass_get_next_paction_data). */
typedef struct plwkr_paction {
  uint32_t type;  /* 0 */
  uint16_t flags; /* 4: bit 0 ECN on a WRED action */
  uint16_t reserved;
  void *data; /* 8: the action's data record below (NULL for actions without data) */
} plwkr_paction_t;
#define PLWKR_ACTION_FLAG_ECN 0x1u

/* Walker variables: a stored mark type (u32) or mark value (u16) holding one of these names the level's variable
 * of that index; plwkr_get_var_uint32_val / _uint8_val resolve it against the policy map of that level. */
#define PLWKR_VAR_U32(index) (0x80000000u | (uint32_t)(index))
#define PLWKR_VAR_U16(index) (0x8000u | (uint32_t)(index))

/* Priority {level}. */
typedef struct plwkr_priority_data {
  uint32_t level;
} plwkr_priority_data_t;

/* Bandwidth remaining (8), minimum bandwidth (9): the parameter first. */
typedef struct plwkr_bw_data {
  plwkr_param_t bw;
} plwkr_bw_data_t;

/* WRED: curves of 56 bytes with their match ranges. */
typedef struct plwkr_wred_range {
  uint8_t low;
  uint8_t high;
} plwkr_wred_range_t;
typedef struct plwkr_wred_curve {
  uint32_t type;                    /* 0 */
  uint32_t reserved4;
  uint32_t range_count;             /* 8 */
  uint32_t reserved12;
  const plwkr_wred_range_t *ranges; /* 16 */
  uint32_t reserved24;
  plwkr_param_t min;       /* 28 */
  plwkr_param_t max;       /* 36 */
  plwkr_param_t mark_prob; /* 44: the unit word at 48 is 0 when no probability is given */
  uint32_t reserved52;
} plwkr_wred_curve_t;
typedef struct plwkr_wred_data {
  uint32_t count;
  uint32_t reserved;
  const plwkr_wred_curve_t *curves;
} plwkr_wred_data_t;

/* Mark: 12-byte entries; type and value may name walker variables. */
typedef struct plwkr_mark_entry {
  uint32_t type;  /* 0 */
  uint32_t reserved4;
  uint16_t value; /* 8 */
  uint16_t reserved10;
} plwkr_mark_entry_t;
typedef struct plwkr_mark_data {
  uint32_t count;
  uint32_t reserved;
  const plwkr_mark_entry_t *entries;
} plwkr_mark_data_t;

/* Queue limit: 40-byte entries. */
typedef struct plwkr_qlimit_entry {
  uint32_t type; /* 0 */
  uint32_t reserved4;
  plwkr_param_t limit; /* 8 */
  uint8_t reserved16[16];
  const uint8_t *discard_class; /* 32: the discard-class value, or NULL */
} plwkr_qlimit_entry_t;
typedef struct plwkr_qlimit_data {
  uint32_t count;
  uint32_t reserved;
  const plwkr_qlimit_entry_t *entries;
} plwkr_qlimit_data_t;

/* Police: rates and bursts, then the three action lists of 16-byte entries. */
typedef struct plwkr_police_action {
  uint32_t type;      /* 0: PLWKR_POLICE_* */
  uint32_t mark_type; /* 4 */
  uint32_t reserved8;
  uint16_t value;     /* 12 */
  uint16_t reserved14;
} plwkr_police_action_t;
typedef struct plwkr_police_list {
  uint32_t count;
  uint32_t reserved;
  const plwkr_police_action_t *actions;
} plwkr_police_list_t;
typedef struct plwkr_police_data {
  plwkr_param_t conform_rate;  /* 0 */
  plwkr_param_t conform_burst; /* 8 */
  plwkr_param_t peak_rate;     /* 16 */
  plwkr_param_t peak_burst;    /* 24 */
  plwkr_police_list_t conform; /* 32 */
  plwkr_police_list_t exceed;  /* 48 */
  plwkr_police_list_t violate; /* 64 */
  const char *shared_bucket_name; /* 80: NULL when not shared */
  uint32_t shared_bucket_type;    /* 88: 1 uses a bucket defined elsewhere */
  uint32_t child_conform_aware;   /* 92: bit 0 */
} plwkr_police_data_t;

/* Shape {rate, burst}. */
typedef struct plwkr_shape_data {
  plwkr_param_t rate;
  plwkr_param_t burst;
} plwkr_shape_data_t;

/* Service policy (48): the child policy map. */
typedef struct plwkr_service_policy_data {
  void *pmap_hd;
} plwkr_service_policy_data_t;

/* Match values: {count, values}. Value shapes by match type: DSCP and traffic class {u8 min, u8 max}; precedence,
 * COS, EXP, discard class single bytes; protocol {u16, u16}; VLAN 6 bytes {u16 min, u16 max, u16}; inner VLAN
 * {u16 min, u16 max}; QoS group {u16 min, u16 max}; destination IPv4 {u32 address, u32 mask}; destination IPv6
 * 24 bytes with the prefix length at 16; ACLs a list of names (const char *). DEI and inner DEI hand the value byte
 * itself instead of this record; types 34 and 35 hand 12 bytes. */
typedef struct plwkr_match_values {
  uint32_t count;
  uint32_t reserved;
  const void *values;
} plwkr_match_values_t;
typedef struct plwkr_match_u8_range {
  uint8_t min;
  uint8_t max;
} plwkr_match_u8_range_t;
typedef struct plwkr_match_u16_range {
  uint16_t min;
  uint16_t max;
} plwkr_match_u16_range_t;
typedef struct plwkr_match_vlan {
  uint16_t min;
  uint16_t max;
  uint16_t reserved;
} plwkr_match_vlan_t;
typedef struct plwkr_match_ipv4 {
  uint32_t addr;
  uint32_t mask;
} plwkr_match_ipv4_t;
typedef struct plwkr_match_ipv6 {
  uint8_t addr[16];
  uint32_t prefix_len; /* 16 */
  uint32_t reserved;
} plwkr_match_ipv6_t;

/* ---- Policy client records ---- */

/* A target: an interface and a direction. */
typedef struct qos_client_target {
  uint32_t target_type; /* 0: 0 an interface */
  uint32_t reserved4;
  uint32_t ifh;     /* 8 */
  uint32_t ma_caps; /* 12: 0 ingress, 1 egress */
  uint8_t reserved16[16];
} qos_client_target;

/* One target of a modification (20 bytes). */
typedef struct qos_client_target_array {
  uint32_t reserved0;
  uint32_t ifh; /* 4 */
  uint32_t reserved8;
  uint32_t tgt_type;   /* 12 */
  uint32_t client_dir; /* 16: 0 ingress, 1 egress */
} qos_client_target_array;

/* What the modify callback gets. */
typedef struct qos_client_target_info {
  uint64_t policy_hd;    /* 0: the policy handle */
  uint32_t num_targets;  /* 8 */
  uint32_t modify_flags; /* 12: walk flags for this modification */
  qos_client_target_array *targets; /* 16 */
} qos_client_target_info;

typedef struct qos_client_verify_params {
  uint32_t bw;         /* kbps */
  uint32_t encap_type;
  uint32_t reserved;
  uint32_t dir;        /* 0 ingress, 1 egress, 2 other */
} qos_client_verify_params;

/* One target's modify result, passed by value. */
typedef struct qos_client_status_info {
  uint32_t count;
  uint32_t status;
  char process_error_str[QOS_CLIENT_ERR_STR_SIZE];
} qos_client_status_info;

/* The download result of qos_client_process_init_data (64 bytes). The arrays and strings are malloc'ed by the
 * client and belong to the caller (free); status_array and err_buf are the caller's. */
typedef struct qos_client_secondary_policy {
  void *pmaphd;              /* 0 */
  char *policy_name;         /* 8 */
  uint8_t reserved16[8];
  uint32_t accounting_type;  /* 24 */
  uint32_t accounting_value; /* 28 */
} qos_client_secondary_policy;
typedef struct qos_client_multi_policy {
  uint16_t count; /* 0 */
  uint8_t reserved2[6];
  qos_client_secondary_policy *policies; /* 8 */
} qos_client_multi_policy;
typedef struct qos_client_init_data_result {
  void **pmaphd;             /* 0 */
  char **policy_names;       /* 8 */
  uint32_t count;            /* 16 */
  uint32_t reserved20;
  uint32_t *status_array;    /* 24 */
  char *err_buf;             /* 32: QOS_CLIENT_ERR_STR_SIZE bytes */
  qos_client_multi_policy *multi_policy; /* 40 */
  uint8_t reserved48[16];
} qos_client_init_data_result;
/* Where the client reads the policy name in an entry's init data. */
#define QOS_CLIENT_INIT_DATA_POLICY_NAME_OFFSET 32u
#define QOS_CLIENT_INIT_DATA_POLICY_NAME_SIZE 64u

/* ---- Callbacks ---- */

/* Modify callback: (transaction id, targets, QOS_CLIENT_MODIFY_*, 256-byte error text) -> code. */
typedef int (*qos_client_modify_fn)(uint32_t tid, qos_client_target_info *info, uint32_t action, char *err_str);
/* Policy lookup callback: which policy maps an interface carries (entries of 136 bytes, calloc'ed, the client
 * frees them). */
typedef int (*qos_client_lookup_fn)(uint32_t ifh, uint32_t main_ifh, uint32_t caps, uint32_t *num_out,
                                    void **pmap_arr_out);

/* Verifiers: 2 accepts, 1 refuses with the code written to *status. `unused` positions carry the class handle. */
typedef int (*qos_client_action_verify_fn)(qos_client_target *target, qos_client_verify_params *params,
                                           uint32_t level, uint32_t action_type, void *unused, void *action_data,
                                           uint32_t *status, void *ctx);
typedef int (*qos_client_mark_verify_fn)(qos_client_target *target, qos_client_verify_params *params, void *unused,
                                         plwkr_mark_entry_t *entry, uint32_t *status, void *ctx);
typedef int (*qos_client_match_verify_fn)(qos_client_target *target, qos_client_verify_params *params,
                                          void *unused1, uint32_t match_type, void *unused2,
                                          plwkr_match_values_t *values, uint32_t *status, void *ctx);
typedef int (*qos_client_police_action_verify_fn)(qos_client_target *target, qos_client_verify_params *params,
                                                  void *unused1, void *unused2, plwkr_police_action_t *action,
                                                  uint32_t *status);
typedef int (*qos_client_wred_verify_fn)(qos_client_target *target, qos_client_verify_params *params, void *unused,
                                         plwkr_wred_curve_t *curve, uint32_t *status);
typedef struct qos_client_verifiers {
  qos_client_action_verify_fn action;
  qos_client_mark_verify_fn mark;
  qos_client_match_verify_fn match;
  qos_client_police_action_verify_fn police_action;
  qos_client_wred_verify_fn wred;
} qos_client_verifiers;

/* Walk callback: (walk stack, depth, user data) -> 0 or a code that ends the walk. */
typedef int (*plwkr_walk_fn)(plwkr_walk_stack_t *stack, uint32_t depth, void *ctx);

/* ---- Policy client ---- */

/* Records the parameters; the modify callback runs on evm from now on. handle_buf (may be NULL) gets an opaque
 * word. 0, or QOS_CLIENT_ERR_INVALID_ARG (evm or modify_cb NULL). */
HOSTOS_API int qos_client_lib_init(void *evm, uint64_t zero, qos_client_modify_fn modify_cb,
                                   qos_client_lookup_fn lookup_cb, uint32_t ts_flag, uint32_t max_classes_per_lc,
                                   uint32_t max_intfs, uint32_t arg13, uint32_t arg8, void *handle_buf);
/* Downloads the policy of each entry (named at QOS_CLIENT_INIT_DATA_POLICY_NAME_OFFSET of its init data) for its
 * target; each download is one to release with qos_client_free_policy, secondary policies included. Fills result
 * (see above), one status per entry in result->status_array (0, QOS_CLIENT_ERR_NO_POLICY, or the client's own
 * refusal, such as POLICYLIB_ERROR_MOD_IN_PROGRESS). Returns the bulk status; a failed bulk downloads nothing
 * and leaves the arrays NULL. */
HOSTOS_API int qos_client_process_init_data(void **init_data, void **policy_refs, qos_client_target *targets,
                                            uint32_t count, uint32_t zero, qos_client_init_data_result *result);
/* The policy-data handle of a policy handle, or NULL. */
HOSTOS_API void *qos_client_get_policy_data(void *policy_hd);
/* Looks a policy up by name for a target without taking a reference (nothing to release). 0, or
 * QOS_CLIENT_ERR_NO_POLICY with a text in err_str (256 bytes, may be NULL). */
HOSTOS_API int qos_client_get_policy(const char *policy_name, qos_client_target *target, uint32_t zero,
                                     char *err_str, void **policy_hd);
/* The policy handle of a policy name (no reference taken). 0 or QOS_CLIENT_ERR_NO_POLICY (text in err_str). */
HOSTOS_API int qos_client_get_policy_map_hd(const char *policy_name, char *err_str, void **pmaphd);
/* Releases one download of (name, target). QOS_CLIENT_ERR_NOT_DOWNLOADED when none is outstanding. */
HOSTOS_API int qos_client_free_policy(const char *policy_name, qos_client_target *target, char *err_str);
/* Walks the policy and calls the verifiers for every match criterion, action, mark entry, police action
 * (conform, exceed, violate) and WRED curve of every class, in walk order (per class: criteria, then each action
 * followed by its items). The first verifier that does not accept ends the call with the status it wrote (its
 * return value when it wrote none) and a text in err_str. Without verifiers the scripted result of (policy,
 * bandwidth) is returned (0 by default). */
HOSTOS_API int qos_client_verify_policy(void *policy_hd, qos_client_target *target, qos_client_verify_params *params,
                                        char *err_str, const qos_client_verifiers *verifiers, uint32_t ver_flags,
                                        void *ctx);
/* Reports one target's modify result (flags QOS_CLIENT_STATUS_*). 0, or QOS_CLIENT_ERR_INVALID_ARG for other
 * flags, QOS_CLIENT_ERR_BAD_HANDLE for an unknown policy. */
HOSTOS_API int qos_client_modify_status(uint32_t tid, void *policy_hd, uint32_t flags,
                                        qos_client_status_info status_info);

/* ---- Policy walker ----
 * hd: a policy-map or policy-data handle. */

/* Depth first: a level's start callback before its first class, a class before the level of its child policy,
 * the end callback when the level is left. Class ids count from 1 in visiting order over the whole policy; in a
 * walk of a child policy map, or with PLWKR_WALK_ONE_LEVEL, a class's id is its policy-wide id minus the id of
 * the class that owns the walked level. The first non-zero callback result ends the walk and is returned. */
HOSTOS_API int plwkr_policy_map_do_for_all_classes(void *hd, plwkr_walk_fn sol, plwkr_walk_fn class_fn,
                                                   plwkr_walk_fn eol, void *ctx, uint32_t walk_flags);
/* The same walk; sol and eol may be NULL, target is not read. */
HOSTOS_API int plwkr_policy_map_do_for_all_classes2(void *hd, plwkr_walk_fn sol, plwkr_walk_fn class_fn,
                                                    plwkr_walk_fn eol, qos_client_target *target, void *ctx,
                                                    uint32_t walk_flags);
/* The action after prev (NULL: the first) with its type, data and flags word (extra); NULL after the last or for
 * an unknown handle (the outputs are then left alone). */
HOSTOS_API void *plwkr_pclass_get_next_paction_data(void *pclass_hd, void *prev, uint32_t walk_flags,
                                                    uint32_t *action_type, void **action_data, uint32_t *extra);
/* The class's class map, or NULL. */
HOSTOS_API void *plwkr_pclass_get_cmap_data_hd(void *pclass_hd, uint32_t walk_flags);
/* The criterion after prev (NULL: the first) with its type, values and flags; NULL after the last. */
HOSTOS_API void *plwkr_cmap_get_next_cmatch_data(void *cmap_hd, void *prev, uint32_t walk_flags,
                                                 uint32_t *match_type, void **match_value, uint32_t *match_flags);
/* The nested class map of an MPLS-disposition criterion. 0, QOS_CLIENT_ERR_BAD_HANDLE, or
 * QOS_CLIENT_ERR_INVALID_ARG (not such a criterion, or chld NULL). */
HOSTOS_API int plclnt_cmap_get_chld_data_hd(void *cmatch_hd, uint32_t walk_flags, void **chld);
/* Names (valid while the policy keeps its definition), or NULL. */
HOSTOS_API const char *plwkr_pmap_get_name(void *hd, uint32_t walk_flags);
HOSTOS_API const char *plwkr_cmap_get_name(void *cmap_hd, uint32_t walk_flags);
/* Non-zero for the class-default class. */
HOSTOS_API int plwkr_cmap_is_class_default(void *cmap_hd, uint32_t walk_flags);
/* 0 match-any, 1 match-all; 0xffffffff for an unknown handle. */
HOSTOS_API uint32_t plwkr_cmap_get_mode(void *cmap_hd, uint32_t walk_flags);
/* Levels of the policy (0 on failure), top-level classes, all classes (0 for an unknown handle). */
HOSTOS_API uint32_t plwkr_pmap_get_max_hierarchy(void *hd, uint32_t walk_flags);
HOSTOS_API uint32_t plwkr_pmap_get_num_l1_classes(void *hd, uint32_t walk_flags);
HOSTOS_API uint32_t plwkr_pmap_get_total_num_classes2(void *hd, uint32_t walk_flags);
/* 16 bytes from the policy's content (names, structure, actions, criteria, parameters), never from handles. */
HOSTOS_API int plwkr_pmap_get_chk_sum_dep_obj(void *hd, uint8_t *chk_sum, uint32_t walk_flags);
/* 0 when equal, else non-zero (also when either is NULL). */
HOSTOS_API int plwkr_compare_chk_sum(const uint8_t *a, const uint8_t *b);
/* Converts param into out->unit (preset by the caller), percent and ratio taken of ref. 0 or a code above. */
HOSTOS_API int plwkr_get_param_in_new_unit2(uint64_t param, plwkr_param_t *out, uint64_t ref);
/* *cmp = -1, 0 or 1 as a is below, equal to or above b (percent of ref). 0 or a code above. */
HOSTOS_API int plwkr_params_compare(uint64_t a, uint64_t b, uint64_t ref, int32_t *cmp);
/* The stored value, or the variable it names resolved at that depth of the walk stack (0 when it cannot be). */
HOSTOS_API uint32_t plwkr_get_var_uint32_val(uint32_t stored, const plwkr_walk_stack_t *stack, uint32_t depth);
HOSTOS_API uint8_t plwkr_get_var_uint8_val(uint32_t stored, const plwkr_walk_stack_t *stack, uint32_t depth);

HOSTOS_END_DECLS

#ifdef __cplusplus
#include <cstddef>
#define HOSTOS_POLICY_ASSERT_(c, m) static_assert(c, m)
#else
#define HOSTOS_POLICY_ASSERT_(c, m) _Static_assert(c, m)
#endif
HOSTOS_POLICY_ASSERT_(sizeof(plwkr_param_t) == 8, "parameter pair");
HOSTOS_POLICY_ASSERT_(sizeof(plwkr_walk_entry_t) == 32, "walk stack entry");
HOSTOS_POLICY_ASSERT_(sizeof(plwkr_wred_curve_t) == 56, "WRED curve");
HOSTOS_POLICY_ASSERT_(offsetof(plwkr_wred_curve_t, ranges) == 16, "WRED ranges");
HOSTOS_POLICY_ASSERT_(offsetof(plwkr_wred_curve_t, min) == 28, "WRED min");
HOSTOS_POLICY_ASSERT_(offsetof(plwkr_wred_curve_t, max) == 36, "WRED max");
HOSTOS_POLICY_ASSERT_(offsetof(plwkr_wred_curve_t, mark_prob) == 44, "WRED mark probability");
HOSTOS_POLICY_ASSERT_(offsetof(plwkr_wred_curve_t, mark_prob.unit) == 48, "WRED probability unit");
HOSTOS_POLICY_ASSERT_(sizeof(plwkr_mark_entry_t) == 12, "mark entry");
HOSTOS_POLICY_ASSERT_(offsetof(plwkr_mark_entry_t, value) == 8, "mark value");
HOSTOS_POLICY_ASSERT_(sizeof(plwkr_qlimit_entry_t) == 40, "queue-limit entry");
HOSTOS_POLICY_ASSERT_(offsetof(plwkr_qlimit_entry_t, limit) == 8, "queue limit pair");
HOSTOS_POLICY_ASSERT_(offsetof(plwkr_qlimit_entry_t, discard_class) == 32, "queue-limit discard class");
HOSTOS_POLICY_ASSERT_(sizeof(plwkr_police_action_t) == 16, "police action");
HOSTOS_POLICY_ASSERT_(offsetof(plwkr_police_action_t, value) == 12, "police mark value");
HOSTOS_POLICY_ASSERT_(offsetof(plwkr_police_data_t, conform) == 32, "police lists");
HOSTOS_POLICY_ASSERT_(sizeof(plwkr_match_vlan_t) == 6, "VLAN value");
HOSTOS_POLICY_ASSERT_(sizeof(plwkr_match_ipv6_t) == 24, "IPv6 value");
HOSTOS_POLICY_ASSERT_(offsetof(plwkr_match_ipv6_t, prefix_len) == 16, "IPv6 prefix length");
HOSTOS_POLICY_ASSERT_(sizeof(qos_client_target) == 32, "target");
HOSTOS_POLICY_ASSERT_(offsetof(qos_client_target, ifh) == 8, "target ifh");
HOSTOS_POLICY_ASSERT_(offsetof(qos_client_target, ma_caps) == 12, "target caps");
HOSTOS_POLICY_ASSERT_(sizeof(qos_client_target_array) == 20, "modify target entry");
HOSTOS_POLICY_ASSERT_(sizeof(qos_client_target_info) == 24, "target info");
HOSTOS_POLICY_ASSERT_(sizeof(qos_client_verify_params) == 16, "verify parameters");
HOSTOS_POLICY_ASSERT_(sizeof(qos_client_status_info) == 264, "status info");
HOSTOS_POLICY_ASSERT_(sizeof(qos_client_secondary_policy) == 32, "secondary policy");
HOSTOS_POLICY_ASSERT_(offsetof(qos_client_secondary_policy, accounting_type) == 24, "accounting type");
HOSTOS_POLICY_ASSERT_(sizeof(qos_client_multi_policy) == 16, "multi-policy element");
HOSTOS_POLICY_ASSERT_(sizeof(qos_client_init_data_result) == 64, "download result");
HOSTOS_POLICY_ASSERT_(offsetof(qos_client_init_data_result, multi_policy) == 40, "multi-policy array");
HOSTOS_POLICY_ASSERT_(offsetof(plwkr_paction_t, data) == 8, "action data");
#undef HOSTOS_POLICY_ASSERT_

#endif
