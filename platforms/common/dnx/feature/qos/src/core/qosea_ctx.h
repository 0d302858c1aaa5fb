// Process-local operational contexts of the agent, rebuilt at every start: `oper_ctx`, one `oper_npu_ctx` per
// local NPU, each with the NPU's rate-resolver context (the resolution's working area and one-entry cache).
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "hostos/qosclient/qosclient.h"
#include "qosea_cem.h"
#include "qosea_class.h"
#include "qosea_types.h"

struct if_qos;

// Board limits, read once at start-up and copied whole into the operational context.
struct board_based_info {
  uint32_t max_depth_supported;
  uint32_t max_queues_per_policy;
  uint32_t max_queue_limit;
  uint32_t max_layer3_intfs_per_lc;
  uint32_t max_layer3_intfs_per_npu;
  uint32_t max_classes_per_policy;
  uint32_t max_classes_per_lc;
  uint32_t subif_unsupp;
  uint32_t match_vlan_unsupp;
  uint32_t max_leaf_policers_per_policy;
  uint32_t reserved1;
  uint32_t max_burst;
  uint32_t min_burst;
  uint32_t inlif_based;
  uint32_t max_cir;
  uint32_t min_cir;
  uint32_t reserved2;
  uint32_t tcam_based_classification;
  uint32_t reserved_tail[4];
};

// LAG profile of the NPU (filled at start-up from the global object's trunk count).
struct dnx_bm_profile_t {
  uint32_t marker;  // 0xd69b6776 once filled
  uint32_t max_trunks;
  uint32_t max_members;
  uint32_t lag_id_level;
};

// One per-level rates entry of the resolver (80 bytes, owned by the resolution; zeroed at the start of its level).
struct dpa_qosea_level_rates {
  dpa_qosea_val_unit min_bw_sum;     // kbps
  uint32_t bw_rem_unit;              // 16 percent or 22 ratio
  uint32_t cfg_bw_rem_sum;
  uint32_t total_bw_rem_sum;         // divisor of the excess shares
  uint32_t per_class_fair_share_ratio;
  uint64_t excess_bw_kbps;
  double service_rate_factor;
  uint32_t num_prio1_classes;
  uint32_t num_prio_other_classes;
  uint32_t has_min_bw;
  uint32_t has_bw_rem;
  uint64_t priority_sum_kbps;
  uint32_t num_fair_share;
  uint32_t has_cdef_action;          // the level's class-default carries an action
  uint32_t reserved[2];
};
static_assert(sizeof(dpa_qosea_level_rates) == 80, "per-level rates entry");
// Per-level policer-action counts (24 bytes).
struct dpa_qosea_policer_actn_count {
  uint32_t w[6];
};
// A policy-class entry of the resolver (16 bytes).
struct dpa_qosea_piclass {
  uint64_t pclass_hd;
  uint32_t class_id;
  uint32_t pad;
};
struct dpa_qosea_if_bw {
  uint32_t value;
  uint32_t unit;  // QOSEA_UNIT_KBPS
};

struct dpa_qosea_hier_ctx {
  uint32_t *mark_type_flags_array;
  uint32_t *num_ip_marks_array;
  uint32_t *num_mpls_marks_array;
  uint32_t *num_policers_array;
  dpa_qosea_policer_actn_count *policer_actn_count_array;
  uint32_t levels;  // entries of each array
};

struct resolver_ctx {
  uint8_t npu_id;
  uint32_t depth;              // entries of the per-level arrays
  uint32_t cache_valid;        // the cached result is for the key below
  uint32_t num_class_slots;    // max_classes_per_policy + 1; slot 0 is never used
  class_info *per_class_rates_array;
  dpa_qosea_level_rates *per_level_rates_array;
  // cache key of the last resolution
  char policy_name[64];
  uint32_t ea_intf_type;
  dpa_qosea_if_bw if_bw;
  uint32_t direction;
  uint32_t num_levels;         // hierarchy depth of the policy
  // working members, cleared by every preparation
  uint32_t walk_flags;
  uint32_t num_classes;
  uint32_t num_queues;
  uint32_t hp_without_policer;
  uint64_t bw_used_kbps;
  uint8_t prio_level_bmap;     // bit level - 1
  uint32_t prio_shape[8];
  uint32_t rate_inc_bitmap;    // 0x1 conform, 0x2 peak, 0x4 minimum bandwidth, 0x8 shape above its parent
  dpa_qosea_hier_ctx hier_ctx;
  dpa_qosea_piclass *piclass_array;
  uint32_t piclass_capacity;
  uint32_t piclass_count;
  uint32_t piclass_last_class_id;
  uint32_t *qos_group_usage_array;
  uint32_t qos_group_usage_count;
  uint32_t *traffic_class_usage_array;
  uint32_t traffic_class_usage_count;
  dpa_qosea_ifh_core_npu per_core_npu;
  uint32_t is_virtual;
  uint32_t is_etm_port;
  uint32_t is_egress_q_on_etm;
  uint32_t is_cem;
  uint32_t cached_result;
};

struct oper_npu_ctx {
  uint8_t npu_id;
  uint16_t max_phy_ports_cnt;
  resolver_ctx resolver;
  dpa_qosea_ple_exp_tc_map ple;  // the CEM EXP-to-TC map: the two modify counts, then eight {tc, ref_cnt}
};

struct dpa_qosea_oper_ctx {
  void *evm;
  uint32_t is_restart;
  uint8_t rack;
  uint32_t node_id;
  board_based_info board;
  uint32_t max_intfs_with_policies;
  uint32_t max_policer_rate_const;  // 0x40000000
  uint32_t max_mark_types1;         // 4
  uint32_t max_mark_types2;         // 4
  uint32_t max_bundles_per_lc;
  uint32_t num_local_npus;
  uint32_t max_phy_ports_cnt;       // largest over the NPUs; sizes par_child_info_array
  uint32_t num_policies_in;
  uint32_t num_policies_out;
  void *pfcwd_evq;
  void *stats_timer;
  void *stats_reg_hdl;
  void *stats_type_hdl;
  void *caps_chan;
  uint32_t caps_cb_id;
  void *pic_chan;
  uint32_t pic_cb_id;
  uint32_t resync_end_received;
  uint32_t im_resync_retry;
  uint32_t num_oper_npu_ctx;
  oper_npu_ctx *oper_npu_ctx_array;
  void *edm_conn;
  pthread_mutex_t if_tree_mutex;
  uint16_t voq_group_id;
  uint32_t voq_member_id;
  uint32_t saved_num_policies_in;
  uint32_t saved_num_policies_out;
  uint32_t compare_counts;
  uint32_t qos_stats_model;  // push model exactly when 1
  uint32_t qos_stats_type_id[2];  // ingress, egress: the ids the collector gave the statistics types
  qos_client_cem_driver_ops *cem_driver_client_ops;  // filled by the outside CEM driver client
  void *im_evt_conn;  // the event connection to the interface manager
  // The PFC watchdog (its table only in 8-priority mode): info block, interface table, the agent's event manager
  // that delivers its configuration, its configuration binding and its thread.
  struct pfcwd_info *pfcwd_info;
  struct pfc_intf_entry *pfc_intf_arr;
  void *qos_ea_evm;
  void *sysdb_conn_pfc;
  pthread_t pfc_watchdog_ctx;
  // The statistics collector: the statistics event manager (the agent's own until the statistics thread has one),
  // the binding, the default callback registration and the three push-model ones.
  void *stats_evm;
  struct scol_handle *scol_hdl;
  struct scol_cb_handle *scol_cb_handle;
  struct scol_cb_handle *scol_cb_handle_in;
  struct scol_cb_handle *scol_cb_handle_out;
  struct scol_cb_handle *scol_cb_handle_be_in_out;
  // The main show provider's database binding and its registration (the connection is not kept).
  void *edm_bind_hdl;
  uint32_t edm_reg_hdl;
};

extern "C" {
extern dpa_qosea_oper_ctx oper_ctx;
extern dnx_bm_profile_t dnx_qosea_lag_profile;
}

dpa_qosea_oper_ctx *dpa_qosea_oper_context_get(void);
uint8_t dpa_qosea_get_rack(void);
uint32_t dpa_qosea_oper_context_init(void);
uint32_t dpa_qosea_oper_npu_context_allocate_and_init(void);
uint32_t dpa_qosea_oper_npu_context_get(uint8_t npu_id, oper_npu_ctx **out);
uint32_t dpa_qosea_resolver_context_get(uint8_t npu_id, resolver_ctx **out);
uint32_t dpa_qosea_resolver_per_class_rates_get(uint8_t npu_id, uint32_t class_id, class_info **out);
uint32_t dpa_qosea_resolver_per_class_rates_array_get(uint8_t npu_id, class_info **out, uint32_t *length);
uint32_t dpa_qosea_resolver_per_class_rates_array_clear(resolver_ctx *resolver);
uint32_t dpa_qosea_resolver_per_level_rates_clear(uint8_t npu_id, uint32_t depth);

// The one allocator of the process-local contexts (zeroed, process heap).
void *qosea_ctx_zalloc(size_t count, size_t size);
// Test hook of the white-box tests: the n-th next context allocation (0: the next one) fails; -1 disarms.
void qosea_ctx_fail_alloc_after(int n);
// Test hook: release the NPU contexts and zero the operational context (an armed failure stays armed).
void qosea_ctx_reset_for_test(void);
