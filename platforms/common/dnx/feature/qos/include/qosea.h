/* libqosea, the QoS agent's core: what the host and the agent's other libraries see of it. */
#ifndef QOSEA_H
#define QOSEA_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/ltrace/ltrace.h"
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

#ifdef __cplusplus
}
static_assert(sizeof(dnx_qosea_debug_entry) == 64 && offsetof(dnx_qosea_debug_entry, enabled) == 8 &&
                  offsetof(dnx_qosea_debug_entry, index) == 16 && offsetof(dnx_qosea_debug_entry, level) == 20 &&
                  offsetof(dnx_qosea_debug_entry, keyword) == 24 && offsetof(dnx_qosea_debug_entry, arg5) == 32 &&
                  offsetof(dnx_qosea_debug_entry, arg6) == 36 && offsetof(dnx_qosea_debug_entry, arg7) == 40,
              "debug category layout");
#endif

#endif /* QOSEA_H */
