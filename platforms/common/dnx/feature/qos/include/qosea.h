/* libqosea, the QoS agent's core: what the host and the agent's other libraries see of it. */
#ifndef QOSEA_H
#define QOSEA_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/featmgr/featmgr.h"
#include "hostos/ltrace/ltrace.h"
#include "hostos/policy/policy.h"
#include "hostos/syslog/syslog.h"

/* The exported names; libqosea.map lists the same names. */
#define QOSEA_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Diagnostics ---- */

/* One debug category as the debug service keeps it: the next category, the enable word the service writes when
 * an operator switches the category on, and the registration values. */
typedef struct dnx_qosea_debug_entry {
  struct dnx_qosea_debug_entry *next; /* null in the last */
  uint64_t enabled;
  uint32_t index;
  uint32_t level; /* 7 */
  const char *keyword;
  uint32_t arg5; /* 2 */
  uint32_t arg6; /* 2 */
  uint32_t arg7; /* 5 */
  uint32_t reserved0;
  uint64_t reserved[2];
} dnx_qosea_debug_entry;

#define DNX_QOSEA_DEBUG_COUNT 20
#define DNX_QOSEA_DEBUG_PATH "/debug/qos/control/hardware"

QOSEA_API extern dnx_qosea_debug_entry dnx_qosea_debug_flags[DNX_QOSEA_DEBUG_COUNT];

/* Trace buffers: 0 "qos_ea/errors", 1 "qos_ea/int_evts"; the pointer is set once both are open. */
QOSEA_API extern ltrace_handle_t qos_ea_ltr[2];
QOSEA_API extern ltrace_handle_t *qos_ea_ltr_ptr;

/* ---- PFC watchdog (8-priority mode): this card's and the remote ports' PFC drops (256 and 3,840 records of 72
 * bytes; null outside 8-priority mode), the remote record count, and per NPU unit and PP port 66100 once the
 * port's NPU PFC statistics object exists ---- */
struct dpa_qosea_distrib_pfc_drop_st;
QOSEA_API extern struct dpa_qosea_distrib_pfc_drop_st *pfc_local_drop_stats;
QOSEA_API extern struct dpa_qosea_distrib_pfc_drop_st *pfc_remote_drop_stats;
QOSEA_API extern uint32_t pfc_remote_intf_count;
QOSEA_API extern uint32_t pfc_stat_entry[8][256];

/* ---- Queue and scheduler id chains: per physical port of an NPU context, 64-byte records in the window ---- */

struct npu_ctx;
struct dpa_qosea_intf_default_qids;
/* Links a zeroed record right after the port's slot. 0, 0x4f9b8200 (no such context or port), or the window
 * allocator's code. */
QOSEA_API int dpa_qosea_interface_qid_schid_create(struct npu_ctx *ctx, uint32_t port,
                                                   struct dpa_qosea_intf_default_qids **record);
/* The first record from the port's slot on whose key equals: 0, else 0xFFFFFFFF. */
QOSEA_API int dpa_qosea_interface_qid_schid_search(struct npu_ctx *ctx, uint32_t key, uint32_t port,
                                                   struct dpa_qosea_intf_default_qids **record);
/* Unlinks, clears and frees the first chained record with the key; no match does nothing. */
QOSEA_API void dpa_qosea_interface_qid_schid_delete(struct npu_ctx *ctx, uint32_t key, uint32_t port);

/* ---- Syslog catalogue: the records (ids 0x19090000 to 0x19090012), the rate-limit records and their getters ---- */

QOSEA_API extern const eqo_msg_rec_type eqo_msg_rec_dpa_qosea_bandwidth_range;
QOSEA_API const eqo_msg_rec_type *eqo_msg_rec_dpa_qosea_bandwidth_range_getfn(void);
QOSEA_API extern const eqo_msg_rec_type eqo_msg_rec_dpa_qosea_bandwidth_ratio;
QOSEA_API const eqo_msg_rec_type *eqo_msg_rec_dpa_qosea_bandwidth_ratio_getfn(void);
QOSEA_API extern const eqo_msg_rec_type eqo_msg_rec_dpa_qosea_bandwidth_remaining_ratio;
QOSEA_API const eqo_msg_rec_type *eqo_msg_rec_dpa_qosea_bandwidth_remaining_ratio_getfn(void);
QOSEA_API extern const eqo_msg_rec_type eqo_msg_rec_dpa_qosea_database_corrupted;
QOSEA_API const eqo_msg_rec_type *eqo_msg_rec_dpa_qosea_database_corrupted_getfn(void);
QOSEA_API extern eqo_msg_limit_type eqo_msg_limit_dpa_qosea_database_corrupted;
QOSEA_API eqo_msg_limit_type *eqo_msg_limit_dpa_qosea_database_corrupted_getfn(void);
QOSEA_API extern const eqo_msg_rec_type eqo_msg_rec_dpa_qosea_database_reset_failure;
QOSEA_API const eqo_msg_rec_type *eqo_msg_rec_dpa_qosea_database_reset_failure_getfn(void);
QOSEA_API extern eqo_msg_limit_type eqo_msg_limit_dpa_qosea_database_reset_failure;
QOSEA_API eqo_msg_limit_type *eqo_msg_limit_dpa_qosea_database_reset_failure_getfn(void);
QOSEA_API extern const eqo_msg_rec_type eqo_msg_rec_dpa_qosea_debug_init_fail;
QOSEA_API const eqo_msg_rec_type *eqo_msg_rec_dpa_qosea_debug_init_fail_getfn(void);
QOSEA_API extern const eqo_msg_rec_type eqo_msg_rec_dpa_qosea_failure_during_modify;
QOSEA_API const eqo_msg_rec_type *eqo_msg_rec_dpa_qosea_failure_during_modify_getfn(void);
QOSEA_API extern eqo_msg_limit_type eqo_msg_limit_dpa_qosea_failure_during_modify;
QOSEA_API eqo_msg_limit_type *eqo_msg_limit_dpa_qosea_failure_during_modify_getfn(void);
QOSEA_API extern const eqo_msg_rec_type eqo_msg_rec_dpa_qosea_im_caps_resync_failure;
QOSEA_API const eqo_msg_rec_type *eqo_msg_rec_dpa_qosea_im_caps_resync_failure_getfn(void);
QOSEA_API extern eqo_msg_limit_type eqo_msg_limit_dpa_qosea_im_caps_resync_failure;
QOSEA_API eqo_msg_limit_type *eqo_msg_limit_dpa_qosea_im_caps_resync_failure_getfn(void);
QOSEA_API extern const eqo_msg_rec_type eqo_msg_rec_dpa_qosea_inconsistency;
QOSEA_API const eqo_msg_rec_type *eqo_msg_rec_dpa_qosea_inconsistency_getfn(void);
QOSEA_API extern const eqo_msg_rec_type eqo_msg_rec_dpa_qosea_init_error;
QOSEA_API const eqo_msg_rec_type *eqo_msg_rec_dpa_qosea_init_error_getfn(void);
QOSEA_API extern const eqo_msg_rec_type eqo_msg_rec_dpa_qosea_ltrace_init_fail;
QOSEA_API const eqo_msg_rec_type *eqo_msg_rec_dpa_qosea_ltrace_init_fail_getfn(void);
QOSEA_API extern const eqo_msg_rec_type eqo_msg_rec_dpa_qosea_policy_warning;
QOSEA_API const eqo_msg_rec_type *eqo_msg_rec_dpa_qosea_policy_warning_getfn(void);
QOSEA_API extern const eqo_msg_rec_type eqo_msg_rec_dpa_qosea_rollback_failure_during_modify;
QOSEA_API const eqo_msg_rec_type *eqo_msg_rec_dpa_qosea_rollback_failure_during_modify_getfn(void);
QOSEA_API extern eqo_msg_limit_type eqo_msg_limit_dpa_qosea_rollback_failure_during_modify;
QOSEA_API eqo_msg_limit_type *eqo_msg_limit_dpa_qosea_rollback_failure_during_modify_getfn(void);
QOSEA_API extern const eqo_msg_rec_type eqo_msg_rec_dpa_qosea_shmwin_critical_error;
QOSEA_API const eqo_msg_rec_type *eqo_msg_rec_dpa_qosea_shmwin_critical_error_getfn(void);
QOSEA_API extern eqo_msg_limit_type eqo_msg_limit_dpa_qosea_shmwin_critical_error;
QOSEA_API eqo_msg_limit_type *eqo_msg_limit_dpa_qosea_shmwin_critical_error_getfn(void);
QOSEA_API extern const eqo_msg_rec_type eqo_msg_rec_dpa_qosea_shmwin_error;
QOSEA_API const eqo_msg_rec_type *eqo_msg_rec_dpa_qosea_shmwin_error_getfn(void);
QOSEA_API extern eqo_msg_limit_type eqo_msg_limit_dpa_qosea_shmwin_error;
QOSEA_API eqo_msg_limit_type *eqo_msg_limit_dpa_qosea_shmwin_error_getfn(void);
QOSEA_API extern const eqo_msg_rec_type eqo_msg_rec_dpa_qosea_voq_msg_error;
QOSEA_API const eqo_msg_rec_type *eqo_msg_rec_dpa_qosea_voq_msg_error_getfn(void);
QOSEA_API extern const eqo_msg_rec_type eqo_msg_rec_dpa_qosea_voq_processing_error;
QOSEA_API const eqo_msg_rec_type *eqo_msg_rec_dpa_qosea_voq_processing_error_getfn(void);
QOSEA_API extern const eqo_msg_rec_type eqo_msg_rec_dpa_qosea_voq_prog_error;
QOSEA_API const eqo_msg_rec_type *eqo_msg_rec_dpa_qosea_voq_prog_error_getfn(void);
QOSEA_API extern const eqo_msg_rec_type eqo_msg_rec_dpa_qosea_voq_reset_error;
QOSEA_API const eqo_msg_rec_type *eqo_msg_rec_dpa_qosea_voq_reset_error_getfn(void);

/* ---- Operational context and shared-memory window ---- */

/* The process-wide operational context (rebuilt at every start) and the header of the "dpa_qosea_shm" window
 * (null until the window is open); their layouts are the agent's own. */
struct dpa_qosea_oper_ctx;
struct dpa_qosea_shmwin_hdr;
QOSEA_API extern struct dpa_qosea_oper_ctx oper_ctx;
QOSEA_API extern struct dpa_qosea_shmwin_hdr *shmwin_ctx;

/* ---- Policy-class id tree ---- */

/* Per NPU, the class id the rate resolution gave each policy-class handle of the walker (records in
 * qosea_classid.h). Results: 0, 0x4f9b8200 for a null argument, 0x4f9a8a00 for a handle never added, or the AVL
 * library's code. The compare answers 0, 1, 2 as the AVL library expects. */
struct dnx_qosea_pcid_tree;
struct dnx_qosea_pcid_node;
QOSEA_API int dpa_qosea_pcid_avl_compare_fn(const void *node1, const void *node2);
QOSEA_API uint32_t dpa_qosea_pcid_tree_init(struct dnx_qosea_pcid_tree *pcid_tree, uint8_t npu_id);
QOSEA_API uint32_t dpa_qosea_pcid_add_to_tree(struct dnx_qosea_pcid_tree *pcid_tree, void *pclass_hd,
                                              uint32_t class_id);
QOSEA_API uint32_t dpa_qosea_pcid_lookup(struct dnx_qosea_pcid_tree *pcid_tree, void *pclass_hd,
                                         struct dnx_qosea_pcid_node **found);
QOSEA_API uint32_t dpa_qosea_pcid_tree_destroy_n_reinit(struct dnx_qosea_pcid_tree *pcid_tree);

/* ---- Policer and statistics resource bank ---- */

/* The bank in the window (layout in qosea_bank.h), the peering-model value and the policy's class maximum - 1,
 * both read again at every bank start-up. */
struct dpa_qosea_res_bank;
QOSEA_API extern struct dpa_qosea_res_bank *res_bank;
QOSEA_API extern uint32_t is_peering_enabled;
QOSEA_API extern uint32_t max_classes_per_policy;

/* ---- Shared policy instances and the traffic manager ---- */

/* The window's shared-policy-instance id list (layout in qosea_bitlist.h), bound at every start. */
struct bitlist;
QOSEA_API extern struct bitlist *instance_id_bl;
/* The largest inverse weight ratio the scheduler hardware takes: 4096, or 63 from TM start-up when HQoS, native
 * NPU mode or physical HQoS is on. */
QOSEA_API extern int32_t DNX_QOSEA_MAX_WEIGHT_RATIO;
/* ---- Rate resolution ---- */

/* The node's rack (read once; sys_plat_rack_valid set then), the core count of the NPU of the interface being
 * resolved (rewritten by every resolution), and the verifier's view of the top-level shared policer bucket name
 * and packets-per-second police state, both cleared before each resolution. Used on the event thread only. */
QOSEA_API extern uint32_t sys_plat_rack_valid;
QOSEA_API extern uint32_t sys_plat_rack;
QOSEA_API extern uint8_t sys_plat_core_cnt;
QOSEA_API extern char par_sbuck_name[65];
QOSEA_API extern uint32_t par_pps_configured;

/* ---- Schedulers and rate profiles of an interface's TM port (read by the show code) ---- */

/* One COS queue's scheduling values (40 bytes). */
typedef struct dpa_qosea_cosq_params {
  uint32_t priority_level;      /* 0 none; 1 and 2 the levels the defaults use */
  uint32_t max_bw;              /* shaping rate, kbps */
  uint32_t min_bw;              /* minimum bandwidth, kbps */
  uint32_t pad12;
  uint64_t min_bw_ratio;        /* inverse ratio handed to the hardware (low 32 bits) */
  int32_t weight;               /* bandwidth-remaining weight; the inverse weight after an update */
  uint32_t low_latency_profile;
  uint32_t shaper_burst;
  uint32_t pad36;
} dpa_qosea_cosq_params;

/* The scheduler parameters of one interface (344 bytes), index of cosq_params = COS 0..7. */
typedef struct dpa_qosea_sched_params {
  uint32_t voq_base;
  uint32_t conn_map;
  dpa_qosea_cosq_params cosq_params[8];
  uint32_t is_min_bw_mode;
  uint32_t for_etm_rcy;         /* tested as a byte: 1 = the recycle hierarchy */
  uint32_t local_voq_switching;
  uint32_t pad340;
} dpa_qosea_sched_params;

/* The parent scheduler; gp_ values belong to the grandparent level. */
typedef struct dpa_qosea_parent_sched_params {
  uint32_t max_bw;
  uint32_t shaper_burst;
  uint32_t min_bw;
  uint32_t gp_max_bw;
  uint32_t gp_shaper_burst;
  uint32_t gp_min_bw;
} dpa_qosea_parent_sched_params;

/* One hardware WRED curve (12 bytes). */
typedef struct wred_hw_profile {
  uint32_t min_threshold;       /* bytes */
  uint32_t max_threshold;       /* bytes */
  uint32_t drop_probability;    /* percent */
} wred_hw_profile;

/* A queue's rate profile (76 bytes). */
typedef struct intf_rate_profile {
  uint32_t min_byte;
  uint32_t max_byte;            /* the queue limit */
  uint32_t min_desc;
  uint32_t max_desc;
  uint32_t port_speed;          /* kbps; not part of the profile's key */
  uint8_t ecn;
  uint8_t pad21[3];
  uint32_t cos;                 /* 7 for the unique COS-7 default profile, else 0 */
  wred_hw_profile wred_array[4];
} intf_rate_profile;

/* Reads the eight class schedulers of an interface into p (conn_map from COS 7; min_bw_ratio not read). 0,
 * 0x4f9b8200 for a null record, 0x4f9b9600 when no client object can be made, or the first failing read's code. */
QOSEA_API uint32_t dpa_qosea_tm_scheduler_get(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                              dpa_qosea_sched_params *p);
/* Reads the parent scheduler (HQoS, physical HQoS or an ETM port), else the TM port's shaper into max_bw and min_bw
 * of a cleared record. 0 or the failing code. */
QOSEA_API uint32_t dpa_qosea_tm_parent_scheduler_get(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id,
                                                     uint32_t spi_ifh, dpa_qosea_parent_sched_params *pp);
/* The rate profile behind one COS of an interface's TM port, as configured / as programmed: sizes, descriptors,
 * port speed and the four curves; ecn and cos are left as they were. 0 or the failing code. */
QOSEA_API uint32_t dpa_qosea_rate_profile_get(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                              uint32_t cos, intf_rate_profile *out);
QOSEA_API uint32_t dpa_qosea_hw_rate_profile_get(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id,
                                                 uint32_t spi_ifh, uint32_t cos, intf_rate_profile *out);
/* ---- COS/TC inheritance ---- */

/* The sub-interfaces of a main interface whose destination maps inherit its traffic-class match flags, as the
 * node-to-node VOQ messages carry them (16408 bytes). */
#define DPA_QOSEA_MAX_SUB_IFHS 4096u
typedef struct sub_ifhs_data {
  uint32_t ul_ifh;
  uint32_t is_tc_range;  /* the record is filled */
  uint32_t is_bun_subif; /* the sub-interfaces hang below a bundle member */
  uint8_t p_match;       /* the flags of the sub-interface's own policy; 0xFF none */
  uint8_t match;         /* in a kept copy: the flags to apply */
  uint8_t reserved[2];
  uint32_t count;        /* used entries of sub_ifhs, at most DPA_QOSEA_MAX_SUB_IFHS */
  uint32_t sub_ifhs[DPA_QOSEA_MAX_SUB_IFHS];
  uint32_t parent_ifh;
} sub_ifhs_data;
/* A received record whose inheritance could not be applied yet, kept (heap copy, at most one) for the next local
 * destination-map creation of its interface; null when none. The show and statistics code read it. */
QOSEA_API extern sub_ifhs_data *dist_sub_ifhs_data;
/* ---- Policy verification ---- */

/* The five verifiers handed to qos_client_verify_policy, in the slot order action, mark, match, police action,
 * WRED. Each sets *status to 0 first and answers 2 to accept or 1 to refuse with the code in *status; the mark
 * verifier answers 22 without a verification context. The context is the agent's verify_ctx (qosea_verify.h). */
QOSEA_API extern const qos_client_verifiers dpa_qosea_policy_verifiers;
QOSEA_API int dpa_qosea_action_type_verify(qos_client_target *target, qos_client_verify_params *params,
                                           uint32_t level, uint32_t action_type, void *unused, void *action_data,
                                           uint32_t *status, void *ctx);
QOSEA_API int dpa_qosea_mark_type_verify(qos_client_target *target, qos_client_verify_params *params, void *unused,
                                         plwkr_mark_entry_t *entry, uint32_t *status, void *ctx);
QOSEA_API int dpa_qosea_match_type_verify(qos_client_target *target, qos_client_verify_params *params,
                                          void *unused1, uint32_t match_type, void *unused2,
                                          plwkr_match_values_t *values, uint32_t *status, void *ctx);
QOSEA_API int dpa_qosea_police_action_type_verify(qos_client_target *target, qos_client_verify_params *params,
                                                  void *unused1, void *unused2, plwkr_police_action_t *action,
                                                  uint32_t *status);
QOSEA_API int dpa_qosea_wred_verify(qos_client_target *target, qos_client_verify_params *params, void *unused,
                                    plwkr_wred_curve_t *curve, uint32_t *status);

/* ---- Class-map match data: one copy routine per match type ----
 *
 * Each fills one 104-byte entry of a dpa_fm_match_data from the walker's match value ({count, values}; the value
 * byte itself for DEI) and answers 0, 0x4f9ba000 for a missing value, 0x4f9ad400 for more values than the entry
 * holds (nothing copied then), or the limits below. The ACL routines fill one entry per name from *index on, with
 * the criterion's type and flags, and move *index past them (0x4f9a9400 past the eighth entry). */
struct class_info;
QOSEA_API uint32_t dpa_qosea_cmap_ipv4_dscp_copy(const plwkr_match_values_t *value, void *entry);
QOSEA_API uint32_t dpa_qosea_cmap_ipv4_prec_copy(const plwkr_match_values_t *value, void *entry);
QOSEA_API uint32_t dpa_qosea_cmap_ipv6_dscp_copy(const plwkr_match_values_t *value, void *entry);
QOSEA_API uint32_t dpa_qosea_cmap_ipv6_prec_copy(const plwkr_match_values_t *value, void *entry);
QOSEA_API uint32_t dpa_qosea_cmap_dscp_copy(const plwkr_match_values_t *value, void *entry);
QOSEA_API uint32_t dpa_qosea_cmap_prec_copy(const plwkr_match_values_t *value, void *entry);
QOSEA_API uint32_t dpa_qosea_cmap_proto_copy(const plwkr_match_values_t *value, void *entry);
QOSEA_API uint32_t dpa_qosea_cmap_mpls_exp_top_copy(const plwkr_match_values_t *value, void *entry);
QOSEA_API uint32_t dpa_qosea_cmap_cos_copy(const plwkr_match_values_t *value, void *entry);
QOSEA_API uint32_t dpa_qosea_cmap_cos_inner_copy(const plwkr_match_values_t *value, void *entry);
QOSEA_API uint32_t dpa_qosea_cmap_dei_copy(const void *value, void *entry);
QOSEA_API uint32_t dpa_qosea_cmap_dei_in_copy(const void *value, void *entry);
QOSEA_API uint32_t dpa_qosea_cmap_vlan_copy(const plwkr_match_values_t *value, void *entry);
QOSEA_API uint32_t dpa_qosea_cmap_vlan_inner_copy(const plwkr_match_values_t *value, void *entry);
/* Egress takes one value (more: 0x4f9ba000); the class's QoS-group value becomes the first minimum. */
QOSEA_API uint32_t dpa_qosea_cmap_qos_grp_copy(const plwkr_match_values_t *value, void *entry,
                                               struct class_info *cls, uint32_t direction);
/* One value becomes the class's traffic class; several set the class's range flag and mask (minimums 0-7). */
QOSEA_API uint32_t dpa_qosea_cmap_traffic_class_copy(const plwkr_match_values_t *value, void *entry,
                                                     struct class_info *cls);
QOSEA_API uint32_t dpa_qosea_cmap_disc_cls_copy(const plwkr_match_values_t *value, void *entry);
QOSEA_API uint32_t dpa_qosea_cmap_ipv4_acl_copy(const plwkr_match_values_t *value, dpa_fm_match_data *md,
                                                uint32_t match_type, uint32_t match_flags, uint32_t *index);
QOSEA_API uint32_t dpa_qosea_cmap_ipv6_acl_copy(const plwkr_match_values_t *value, dpa_fm_match_data *md,
                                                uint32_t match_type, uint32_t match_flags, uint32_t *index);
QOSEA_API uint32_t dpa_qosea_cmap_dst_addr_ipv4_copy(const plwkr_match_values_t *value, void *entry);
QOSEA_API uint32_t dpa_qosea_cmap_dst_addr_ipv6_copy(const plwkr_match_values_t *value, void *entry);
/* The nested class map of an MPLS-disposition criterion: its criteria (DSCP and precedence kinds only, else
 * 0x4f9bd600) take the next entries from *index on, marked nested; sets the class's and the record's flag. */
QOSEA_API uint32_t dpa_qosea_cmap_mpls_disp_copy(void *cmatch_hd, dpa_fm_match_data *md, uint32_t walk_flags,
                                                 struct class_info *cls, uint32_t *index);
/* ---- Policers and the class tree (the show and statistics code read them) ---- */

struct if_qos;
struct class_info;
struct dpa_qosea_policer_req;
struct dpa_qosea_policer_resp;
/* Reads one policer as programmed: rates in kbps, bursts in bytes, the policer type. 0 or the object client's code;
 * the response is left alone on failure. */
QOSEA_API uint32_t dpa_qosea_policer_get(struct dpa_qosea_policer_req *req, struct dpa_qosea_policer_resp *resp);
/* Puts the policer of a class back to its default rates (100 Gbit/s, the board's largest burst). */
QOSEA_API uint32_t dpa_qosea_policer_resource_cfg_default(struct if_qos *rec, struct class_info *cls);
/* Re-links the mark and police action data of every class of a record after a restart and clears its
 * restore bit (0x10 of misc_status_flags). */
QOSEA_API uint32_t dpa_qosea_policy_pi_cfg_restore(struct if_qos *rec);
/* Registers (enable non-zero) or removes the Ethernet-encapsulation (70) and control-parent (4) attribute
 * notifications of the sub-interfaces under count main interfaces, skipping mains whose status is not 0; each main's
 * result goes into statuses. ok_count: how many statuses were 0 before (count: all). Returns the code of the
 * control-parent registration call; 0x4f9b8200 for bad arguments, 0x4f9b9600 out of memory. */
QOSEA_API int dpa_qosea_im_subid_register(uint32_t count, const uint32_t *main_ifhs, int32_t *statuses,
                                          uint32_t ok_count, int enable);
/* Zeroes the current cumulative drops of the interface's statistics-collection node (the record's tree by its
 * interface type). 0x4f9b5200 when the interface has no node. */
QOSEA_API uint32_t dpa_qosea_scol_clear_current_cum_drop(struct if_qos *rec);

/* ---- Start-up ---- */

/* The plug-in entry: the host calls it once, on its event thread, with its event manager. 0, or the code of the
 * first step that fails (the steps before it are not undone). */
QOSEA_API uint32_t dpa_qosea_init(void *evm);
/* The NPU's LAG profile, filled at start-up: four u32 {marker 0xd69b6776 once filled, max trunks, max members per
 * bundle, lag-id level}. */
struct dnx_bm_profile_t;
QOSEA_API extern struct dnx_bm_profile_t dnx_qosea_lag_profile;

/* ---- Statistics ---- */

struct if_qos;
struct class_info;
/* Zeroes the policer statistics key of a policed class. 0, or 0x4f9ba000 for a null record or a class without a
 * policer statistics record. */
QOSEA_API uint32_t dpa_qosea_unset_policer_stats_key(struct if_qos *rec, struct class_info *cls);
/* Show-data record descriptors (the show-data service finds them by name), their accessors, and the four
 * group registrations (0 or the first failure; a failed group leaves none of its records registered). */
struct bag_desc;
QOSEA_API extern const struct bag_desc dpa_qosea_show_class_st_bag;
QOSEA_API const struct bag_desc *dpa_qosea_show_class_st_bag_getfn(void);
QOSEA_API extern const struct bag_desc dpa_qosea_show_if_qos_info_st_bag;
QOSEA_API const struct bag_desc *dpa_qosea_show_if_qos_info_st_bag_getfn(void);
QOSEA_API extern const struct bag_desc dpa_qosea_bundle_info_st_bag;
QOSEA_API const struct bag_desc *dpa_qosea_bundle_info_st_bag_getfn(void);
QOSEA_API extern const struct bag_desc dpa_qosea_spi_intf_info_st_bag;
QOSEA_API const struct bag_desc *dpa_qosea_spi_intf_info_st_bag_getfn(void);
QOSEA_API extern const struct bag_desc dnx_qosea_show_inc_summary_bag;
QOSEA_API const struct bag_desc *dnx_qosea_show_inc_summary_bag_getfn(void);
QOSEA_API extern const struct bag_desc dnx_qosea_show_inc_detail_elem_bag;
QOSEA_API const struct bag_desc *dnx_qosea_show_inc_detail_elem_bag_getfn(void);
QOSEA_API extern const struct bag_desc dnx_qosea_show_inc_detail_bag;
QOSEA_API const struct bag_desc *dnx_qosea_show_inc_detail_bag_getfn(void);
QOSEA_API extern const struct bag_desc dpa_qosea_hwmodulestatus_info_st_bag;
QOSEA_API const struct bag_desc *dpa_qosea_hwmodulestatus_info_st_bag_getfn(void);
QOSEA_API extern const struct bag_desc dpa_qosea_show_remote_if_info_st_bag;
QOSEA_API const struct bag_desc *dpa_qosea_show_remote_if_info_st_bag_getfn(void);
QOSEA_API extern const struct bag_desc dpa_qosea_voq_ingress_packet_statistics_bag;
QOSEA_API const struct bag_desc *dpa_qosea_voq_ingress_packet_statistics_bag_getfn(void);
QOSEA_API extern const struct bag_desc dpa_qosea_voq_egress_packet_statistics_bag;
QOSEA_API const struct bag_desc *dpa_qosea_voq_egress_packet_statistics_bag_getfn(void);
QOSEA_API extern const struct bag_desc dpa_qosea_voq_egress_pkt_stats_bag;
QOSEA_API const struct bag_desc *dpa_qosea_voq_egress_pkt_stats_bag_getfn(void);
QOSEA_API extern const struct bag_desc dpa_qosea_voq_intf_port_bag;
QOSEA_API const struct bag_desc *dpa_qosea_voq_intf_port_bag_getfn(void);
QOSEA_API extern const struct bag_desc dpa_qosea_voq_usage_info_bag;
QOSEA_API const struct bag_desc *dpa_qosea_voq_usage_info_bag_getfn(void);
QOSEA_API extern const struct bag_desc dpa_qosea_voq_usage_bag;
QOSEA_API const struct bag_desc *dpa_qosea_voq_usage_bag_getfn(void);
QOSEA_API extern const struct bag_desc dnx_qosea_pfc_tc_cfg_bag;
QOSEA_API const struct bag_desc *dnx_qosea_pfc_tc_cfg_bag_getfn(void);
QOSEA_API extern const struct bag_desc dnx_qosea_pfc_cfg_bag;
QOSEA_API const struct bag_desc *dnx_qosea_pfc_cfg_bag_getfn(void);
QOSEA_API extern const struct bag_desc dnx_qosea_pfc_pg_vsq_threshold_info_bag;
QOSEA_API const struct bag_desc *dnx_qosea_pfc_pg_vsq_threshold_info_bag_getfn(void);
QOSEA_API extern const struct bag_desc dnx_qosea_pfc_pg_vsq_occupancy_info_bag;
QOSEA_API const struct bag_desc *dnx_qosea_pfc_pg_vsq_occupancy_info_bag_getfn(void);
QOSEA_API extern const struct bag_desc dnx_qosea_pfc_vsq_free_buffs_info_bag;
QOSEA_API const struct bag_desc *dnx_qosea_pfc_vsq_free_buffs_info_bag_getfn(void);
QOSEA_API extern const struct bag_desc dnx_qosea_pfc_vsq_ingress_reject_info_bag;
QOSEA_API const struct bag_desc *dnx_qosea_pfc_vsq_ingress_reject_info_bag_getfn(void);
QOSEA_API extern const struct bag_desc dnx_qosea_pfc_vsq_bag;
QOSEA_API const struct bag_desc *dnx_qosea_pfc_vsq_bag_getfn(void);
QOSEA_API uint32_t bag_register_all_dpa_qosea_show_bags(void);
QOSEA_API uint32_t bag_register_all_dpa_qosea_show_remote_interface_bags(void);
QOSEA_API uint32_t bag_register_all_dpa_qosea_voq_bags(void);
QOSEA_API uint32_t bag_register_all_dpa_qosea_pfc_bags(void);
/* The class datalist of an interface, a bundle (on the key's NPU) or a bundle member, under the keys of those
 * paths: the same as the class datalist handlers of the show provider. 0 or the show's result code. */
struct sysdb_edm_reply;
struct sysdb_edm_parsed;
QOSEA_API int dpa_qosea_edm_get_interface(struct sysdb_edm_reply *reply, const struct sysdb_edm_parsed *req);
QOSEA_API int dpa_qosea_edm_get_bndl_interface(struct sysdb_edm_reply *reply, const struct sysdb_edm_parsed *req);
QOSEA_API int dpa_qosea_edm_get_mbr_interface(struct sysdb_edm_reply *reply, const struct sysdb_edm_parsed *req);

#ifdef __cplusplus
}
static_assert(sizeof(sub_ifhs_data) == 16408 && offsetof(sub_ifhs_data, p_match) == 12 &&
                  offsetof(sub_ifhs_data, match) == 13 && offsetof(sub_ifhs_data, count) == 16 &&
                  offsetof(sub_ifhs_data, sub_ifhs) == 20 && offsetof(sub_ifhs_data, parent_ifh) == 16404,
              "COS/TC inheritance record");
static_assert(sizeof(dnx_qosea_debug_entry) == 64 && offsetof(dnx_qosea_debug_entry, enabled) == 8 &&
                  offsetof(dnx_qosea_debug_entry, index) == 16 && offsetof(dnx_qosea_debug_entry, level) == 20 &&
                  offsetof(dnx_qosea_debug_entry, keyword) == 24 && offsetof(dnx_qosea_debug_entry, arg5) == 32 &&
                  offsetof(dnx_qosea_debug_entry, arg6) == 36 && offsetof(dnx_qosea_debug_entry, arg7) == 40,
              "debug category layout");
static_assert(sizeof(dpa_qosea_cosq_params) == 40 && offsetof(dpa_qosea_cosq_params, min_bw_ratio) == 16 &&
                  offsetof(dpa_qosea_cosq_params, weight) == 24 && offsetof(dpa_qosea_cosq_params, shaper_burst) == 32,
              "COS scheduling values");
static_assert(sizeof(dpa_qosea_sched_params) == 344 && offsetof(dpa_qosea_sched_params, cosq_params) == 8 &&
                  offsetof(dpa_qosea_sched_params, is_min_bw_mode) == 328 &&
                  offsetof(dpa_qosea_sched_params, for_etm_rcy) == 332 &&
                  offsetof(dpa_qosea_sched_params, local_voq_switching) == 336,
              "scheduler parameters");
static_assert(sizeof(dpa_qosea_parent_sched_params) == 24 && offsetof(dpa_qosea_parent_sched_params, gp_min_bw) == 20,
              "parent scheduler parameters");
static_assert(sizeof(wred_hw_profile) == 12, "hardware WRED curve");
static_assert(sizeof(intf_rate_profile) == 76 && offsetof(intf_rate_profile, port_speed) == 16 &&
                  offsetof(intf_rate_profile, ecn) == 20 && offsetof(intf_rate_profile, cos) == 24 &&
                  offsetof(intf_rate_profile, wred_array) == 28,
              "rate profile record");
#endif

#endif /* QOSEA_H */
