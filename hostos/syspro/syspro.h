/* System resource profile: the platform's answers about this card's resources, scale limits and feature
 * switches, as the NPU-side agents read them (mostly once, at start, and then cache them).
 *
 * Every query is declared once from SYSPRO_CATALOGUE: X(name, type, shape) gives the function `syspro_<name>`
 * with the result type SYSPRO_T_<type> and the argument list SYSPRO_ARGS_<shape>:
 *   NONE     (void)
 *   RACK_ID  (rack, id): the id is an NPU, a unit, a slot or 0 as each caller passes it
 *   TM_PORT  (rack, unit, PP port, unit)
 *   RW       (tags, push, pop, tunnel TPID, TPID, exact): whether that VLAN rewrite is supported
 * Yes/no answers are 1 or 0. A query that cannot be answered gives 0 with errno set; the queries never block and
 * may be called from any thread. */
#ifndef HOSTOS_SYSPRO_H
#define HOSTOS_SYSPRO_H

#include <stdint.h>

#include "hostos/common/export.h"

/* Expands the catalogue into prototypes. SYSPRO_DECLARE pastes each row's type and shape onto the
   SYSPRO_T_ and SYSPRO_ARGS_ prefixes, so X(config_get_num_cores, U32, RACK_ID) becomes uint32_t
   syspro_config_get_num_cores(uint32_t rack, uint32_t id). A row with a new type or shape needs
   its macro defined too, or the pasted name stays unexpanded and the declaration fails to compile.
   SYSPRO_DECLARE is dropped after use, while the catalogue and its helper macros stay defined, so
   an includer can expand the same rows with its own X. Because 0 is also a valid answer, a caller
   that must tell failure apart has to clear errno before the call. */
HOSTOS_BEGIN_DECLS

#define SYSPRO_T_BOOL int
#define SYSPRO_T_U32 uint32_t
#define SYSPRO_T_U64 uint64_t

#define SYSPRO_ARGS_NONE (void)
#define SYSPRO_ARGS_RACK_ID (uint32_t rack, uint32_t id)
#define SYSPRO_ARGS_TM_PORT (uint32_t rack, uint32_t unit, uint32_t pp_port, uint32_t unit2)
#define SYSPRO_ARGS_RW (uint32_t tags, uint32_t push, uint32_t pop, uint32_t tunnel_tpid, uint32_t tpid, uint32_t exact)

/* clang-format off */
#define SYSPRO_CATALOGUE(X) \
  X(config_get_all_npu_mask, U64, NONE) \
  X(config_get_avail_npu_mask, U64, NONE) \
  X(config_get_extended_lif_supported, BOOL, RACK_ID) \
  X(config_get_ftmh_dsp_ext_hdr_enabled, BOOL, NONE) \
  X(config_get_ftmh_lb_ext_hdr_enabled, BOOL, NONE) \
  X(config_get_ftmh_stacking_hdr_enabled, BOOL, NONE) \
  X(config_get_is_asic_qax, BOOL, NONE) \
  X(config_get_is_asic_qux, BOOL, NONE) \
  X(config_get_is_eight_queue_hqos_supported, BOOL, NONE) \
  X(config_get_is_pfc_supported, BOOL, NONE) \
  X(config_get_is_platform_centralized, BOOL, NONE) \
  X(config_get_is_platform_ofa_compliant, BOOL, NONE) \
  X(config_get_is_rw_supported, BOOL, RW) \
  X(config_get_is_single_lc_datapath, BOOL, NONE) \
  X(config_get_itmh2_hdr_support, BOOL, RACK_ID) \
  X(config_get_lb_capability, U32, RACK_ID) \
  X(config_get_lcvm_redundancy_on, BOOL, NONE) \
  X(config_get_max_num_npus, U32, NONE) \
  X(config_get_num_cores, U32, RACK_ID) \
  X(config_get_tm_port, U32, TM_PORT) \
  X(config_get_two_level_lb, BOOL, NONE) \
  X(config_get_udh_hdr_support, BOOL, NONE) \
  X(grid_get_bdl_lif_rid_level, U32, NONE) \
  X(grid_get_inlif_res_pool_bank_19_max, U32, NONE) \
  X(grid_get_inlif_res_pool_bank_19_min, U32, NONE) \
  X(grid_get_inlif_res_pool_bank_20_max, U32, NONE) \
  X(grid_get_inlif_res_pool_bank_20_min, U32, NONE) \
  X(grid_get_inlif_res_pool_bank_25_max, U32, NONE) \
  X(grid_get_inlif_res_pool_bank_25_min, U32, NONE) \
  X(grid_get_inlif_res_pool_bank_32_max, U32, NONE) \
  X(grid_get_inlif_res_pool_bank_32_min, U32, NONE) \
  X(grid_get_l2_intf_subintf_lif_rid_level, U32, NONE) \
  X(grid_get_l2_lif_rid_level, U32, NONE) \
  X(grid_get_max_ecmp_path_num, U32, NONE) \
  X(grid_get_rif_res_pool_bank_3_min, U32, NONE) \
  X(grid_get_rif_vsi_pool_start, U32, NONE) \
  X(helper_get_max_num_npus, U32, NONE) \
  X(helper_get_platform_is_tamrik, BOOL, NONE) \
  X(intf_get_default_ttl, U32, NONE) \
  X(oam_get_oam_mlc_bundle, BOOL, NONE) \
  X(qosea_get_create_unique_tc7_cgm_profile, BOOL, NONE) \
  X(qosea_get_default_min_queue_len_ms, U32, NONE) \
  X(qosea_get_default_queue_len_ms, U32, NONE) \
  X(qosea_get_dynamic_policer_allocation, BOOL, NONE) \
  X(qosea_get_fixed_tail_drop_thresh_for_red, BOOL, NONE) \
  X(qosea_get_hybrid_classification, BOOL, NONE) \
  X(qosea_get_ingress_voq_packet_len_adjust, U32, NONE) \
  X(qosea_get_inlif_based, BOOL, RACK_ID) \
  X(qosea_get_is_8pq_hqos_supported, BOOL, NONE) \
  X(qosea_get_is_dual_policy_supported, BOOL, NONE) \
  X(qosea_get_is_mainif_subif_max_wt_different, BOOL, NONE) \
  X(qosea_get_is_mainif_subif_policy_allowed, BOOL, NONE) \
  X(qosea_get_is_parent_brr_for_mainif_supported, BOOL, NONE) \
  X(qosea_get_is_parent_bw_br_supported, BOOL, NONE) \
  X(qosea_get_is_parent_ipm_brr_for_subif_supported, BOOL, NONE) \
  X(qosea_get_is_policer_marking_supported, BOOL, NONE) \
  X(qosea_get_is_rm_in_sdk, BOOL, NONE) \
  X(qosea_get_is_slot_num_derived_from_npu, BOOL, NONE) \
  X(qosea_get_is_sub_with_priority_without_policer_supported, BOOL, NONE) \
  X(qosea_get_is_subif_bw_over_supported, BOOL, NONE) \
  X(qosea_get_is_subif_egress_qos_supported, BOOL, NONE) \
  X(qosea_get_is_subif_queue_shape_supported, BOOL, NONE) \
  X(qosea_get_is_subinterface_sys_port_needed, BOOL, NONE) \
  X(qosea_get_is_timestamp_supported, BOOL, NONE) \
  X(qosea_get_is_weight_inverted_in_ea, BOOL, NONE) \
  X(qosea_get_local_sys_pointer_start, U32, NONE) \
  X(qosea_get_local_voq_pool_start, U32, NONE) \
  X(qosea_get_mainif_max_wt, U32, NONE) \
  X(qosea_get_match_vlan_unsupp, BOOL, NONE) \
  X(qosea_get_max_burst, U32, NONE) \
  X(qosea_get_max_cir, U32, NONE) \
  X(qosea_get_max_classes_per_lc, U32, NONE) \
  X(qosea_get_max_classes_per_policy, U32, NONE) \
  X(qosea_get_max_depth_supported, U32, NONE) \
  X(qosea_get_max_intfs_per_lc_with_eg_policies, U32, NONE) \
  X(qosea_get_max_intfs_per_lc_with_ing_policies, U32, NONE) \
  X(qosea_get_max_layer3_intfs_per_lc, U32, NONE) \
  X(qosea_get_max_layer3_intfs_per_npu, U32, NONE) \
  X(qosea_get_max_leaf_policers_per_policy, U32, NONE) \
  X(qosea_get_max_queue_limit, U32, NONE) \
  X(qosea_get_max_queues_per_policy, U32, NONE) \
  X(qosea_get_min_burst, U32, NONE) \
  X(qosea_get_min_cir, U32, NONE) \
  X(qosea_get_min_queue_limit, U32, NONE) \
  X(qosea_get_num_policer_stat_resources_default_qos_mode, U32, NONE) \
  X(qosea_get_num_policer_stat_resources_default_qos_mode_48k, U32, NONE) \
  X(qosea_get_num_policer_stat_resources_default_qos_mode_64k, U32, NONE) \
  X(qosea_get_num_policer_stat_resources_enhan_qos_mode, U32, NONE) \
  X(qosea_get_num_policer_stat_resources_enhan_qos_mode_48k, U32, NONE) \
  X(qosea_get_num_policer_stat_resources_enhan_qos_mode_64k, U32, NONE) \
  X(qosea_get_only_monotonic_priority_supported, BOOL, NONE) \
  X(qosea_get_policer_stats_rm_enabled, BOOL, RACK_ID) \
  X(qosea_get_prio_default_queue_len_ms, U32, NONE) \
  X(qosea_get_return_error_on_exceed_ql_max, BOOL, NONE) \
  X(qosea_get_subif_max_wt, U32, NONE) \
  X(qosea_get_subif_unsupp, BOOL, NONE) \
  X(qosea_get_tcam_based_classification, BOOL, RACK_ID) \
  X(scale_get_max_rif_or_vsi, U32, NONE) \
  X(scale_l2vpn_cap_get_max_ac_system, U32, NONE) \
  X(scale_l2vpn_cap_get_max_bd_system, U32, NONE) \
  X(scale_l2vpn_cap_get_max_mac_system, U32, NONE) \
  X(scale_l2vpn_cap_get_max_pw_system, U32, NONE) \
  X(stats_get_pseudo_intfs_stats_core, U32, RACK_ID)
/* clang-format on */

#define SYSPRO_DECLARE(name, type, shape) HOSTOS_API SYSPRO_T_##type syspro_##name SYSPRO_ARGS_##shape;
SYSPRO_CATALOGUE(SYSPRO_DECLARE)
#undef SYSPRO_DECLARE

HOSTOS_END_DECLS

#endif
