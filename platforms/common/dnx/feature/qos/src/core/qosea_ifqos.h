// The per-interface QoS record `if_qos` (one per policy, direction and NPU), stored in the window and reachable
// through its NPU's hash table (24-byte key) and statistics list. A stored format: the offsets are fixed; fields
// of the later policy code sit only in the ranges this code leaves to them (docs/qosea-records.md).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/queue/queue.h"
#include "qosea_flags.h"
#include "qosea_types.h"

struct class_info;
struct npu_ctx;
struct dpa_qosea_bndl_ctx;
struct dpa_qosea_intf_view;
typedef struct shm_htable dpa_qosea_htable;

// One block of the peering policer table.
struct dpa_qosea_pol_block {
  uint32_t first_id;
  uint32_t size;
};
constexpr uint32_t QOSEA_PEERING_POL_BLOCKS = 66;

struct if_qos {
  if_qos *ll_prev;                  // 0
  if_qos *ll_next;                  // 8
  uint32_t dirty;                   // 16
  uint32_t rsvd20;                  // 20
  queue_type class_list;            // 24
  class_info *direct_class_default; // 48
  uint32_t direction;               // 56
  uint32_t ma_caps;                 // 60
  uint64_t pmaphd;                  // 64
  uint64_t pdatahd;                 // 72
  uint32_t ifh;                     // 80
  uint16_t intf_type;               // 84
  uint16_t pad86;
  uint32_t ea_intf_type;            // 88
  uint32_t pad92;
  uint64_t intf_kbps;               // 96
  uint64_t propagated_bw;           // 104 (bw_used_kbps of the policy code)
  uint32_t ul_ifh;                  // 112
  uint16_t mbr_idx;                 // 116
  uint16_t pad118;
  uint32_t parent_ifh;              // 120
  uint16_t par_intf_type;           // 124
  uint8_t npu_id;                   // 126
  uint8_t pol_checksum[16];         // 127
  uint8_t pad143;
  uint32_t num_classes;             // 144
  uint32_t policer_base;            // 148
  uint32_t stats_base;              // 152
  uint32_t max_hierarchy;           // 156
  uint8_t hw_prog_rsvd160[64];      // 160
  uint32_t hw_status_flag;          // 224
  uint32_t misc_status_flags;       // 228
  uint32_t accounting_type;         // 232
  uint16_t fm_policy_handle;        // 236 (pol_handle)
  uint16_t pad238;
  uint32_t hw_prog_rsvd240;         // 240
  uint32_t voq_base;                // 244
  uint32_t stats_rsvd248;           // 248
  uint32_t accounting_value;        // 252
  char policy_name[64];             // 256
  char feature_name[64];            // 320
  uint32_t instance_pol_mod_count;  // 384
  uint16_t im_caps_type;            // 388 (ma_data.im_caps_type)
  uint16_t pad390;
  uint32_t intf_flags;              // 392 (ma_data.intf_flags)
  uint32_t pp_index;                // 396
  // 400..975: the rate resolution's and hardware programming's
  dpa_qosea_pol_block *peering_pol_table;  // 400
  uint32_t peering_pol_block_count;         // 408
  uint32_t pad412;
  dpa_qosea_pol_block peering_pol_blocks[QOSEA_PEERING_POL_BLOCKS];  // 416
  uint32_t has_policer;             // 944
  uint32_t policer_cascade_entry;   // 948
  uint32_t rate_inc_bitmap;         // 952 (Inc_Bitmap)
  uint32_t bw_fail_flags;           // 956
  uint32_t has_shared_policer;      // 960
  uint32_t non_monotonic_prio;      // 964
  uint32_t egress_classification;   // 968
  uint8_t cos_prio_bmap;            // 972
  uint8_t rsvd973[3];
  uint32_t marking;                 // 976: policy kind, from dpa_qosea_pol_type_info
  uint32_t queueing;
  uint32_t dual_policy;
  uint32_t policy_type;             // 988 (ECN-statistics word)
  char policy_name2[64];            // 992
  uint8_t rsvd1056[12];             // 1056
  uint32_t qos_group_set;           // 1068
  uint32_t num_policer;             // 1072
  uint32_t pad1076;
  dpa_qosea_ifh_core_npu ifh_core_npu;  // 1080 (core_bw_valid at 1104)
  uint32_t is_tc_range;             // 1112
  uint8_t match_flags;              // 1116
  uint8_t class_id;                 // 1117
  uint16_t rsvd1118;
  uint8_t prio_levels;              // 1120: bit n-1 for priority level n
  uint8_t pad1121[3];
  uint32_t stats_rsvd1124;          // 1124
  uint32_t sha_pol_class_stats;     // 1128
  uint32_t pad1132;
  uint64_t spi_id;                  // 1136
  uint32_t instance_count;          // 1144
  uint8_t instance_flags;           // 1148: 1 member interface, 2 instance
  uint8_t instance_first_last;      // 1149
  uint8_t policy_rsvd1150[14];      // 1150
  uint32_t is_etm_enabled;          // 1164
  uint32_t is_cem;                  // 1168 (is_ple)
  uint8_t ple_tc;                   // 1172
  uint8_t ple_exp;                  // 1173
  uint16_t pad1174;
  uint32_t cem_value;               // 1176: part of the key
  uint32_t show_mark;               // 1180: set by the policy details show, cleared by the class show
  uint8_t pol_shown;                // 1184: bit 0 set once the class show has shown the policers
  uint8_t pad1185[7];
};

static_assert(sizeof(if_qos) == 1192, "if_qos size");
static_assert(offsetof(if_qos, dirty) == 16 && offsetof(if_qos, class_list) == 24 &&
                  offsetof(if_qos, direct_class_default) == 48 && offsetof(if_qos, direction) == 56 &&
                  offsetof(if_qos, ma_caps) == 60 && offsetof(if_qos, pmaphd) == 64 && offsetof(if_qos, pdatahd) == 72 &&
                  offsetof(if_qos, ifh) == 80 && offsetof(if_qos, intf_type) == 84 &&
                  offsetof(if_qos, ea_intf_type) == 88 && offsetof(if_qos, intf_kbps) == 96 &&
                  offsetof(if_qos, propagated_bw) == 104 && offsetof(if_qos, ul_ifh) == 112 &&
                  offsetof(if_qos, mbr_idx) == 116 && offsetof(if_qos, parent_ifh) == 120 &&
                  offsetof(if_qos, par_intf_type) == 124 && offsetof(if_qos, npu_id) == 126 &&
                  offsetof(if_qos, pol_checksum) == 127,
              "if_qos identity");
static_assert(offsetof(if_qos, num_classes) == 144 && offsetof(if_qos, policer_base) == 148 &&
                  offsetof(if_qos, stats_base) == 152 && offsetof(if_qos, max_hierarchy) == 156 &&
                  offsetof(if_qos, hw_status_flag) == 224 && offsetof(if_qos, misc_status_flags) == 228 &&
                  offsetof(if_qos, accounting_type) == 232 && offsetof(if_qos, fm_policy_handle) == 236 &&
                  offsetof(if_qos, voq_base) == 244 && offsetof(if_qos, accounting_value) == 252 &&
                  offsetof(if_qos, policy_name) == 256 && offsetof(if_qos, im_caps_type) == 388 &&
                  offsetof(if_qos, intf_flags) == 392 && offsetof(if_qos, pp_index) == 396,
              "if_qos policy and status");
static_assert(offsetof(if_qos, marking) == 976 && offsetof(if_qos, policy_name2) == 992 &&
                  offsetof(if_qos, qos_group_set) == 1068 && offsetof(if_qos, num_policer) == 1072 &&
                  offsetof(if_qos, ifh_core_npu) == 1080 && offsetof(if_qos, ifh_core_npu.npu_id) == 1084 &&
                  offsetof(if_qos, ifh_core_npu.ifh_core) == 1088 &&
                  offsetof(if_qos, ifh_core_npu.core_bw_valid) == 1104 && offsetof(if_qos, is_tc_range) == 1112 &&
                  offsetof(if_qos, match_flags) == 1116 && offsetof(if_qos, class_id) == 1117 &&
                  offsetof(if_qos, prio_levels) == 1120 && offsetof(if_qos, sha_pol_class_stats) == 1128 &&
                  offsetof(if_qos, spi_id) == 1136 && offsetof(if_qos, instance_count) == 1144 &&
                  offsetof(if_qos, instance_flags) == 1148 && offsetof(if_qos, instance_first_last) == 1149 &&
                  offsetof(if_qos, is_etm_enabled) == 1164 && offsetof(if_qos, is_cem) == 1168 &&
                  offsetof(if_qos, cem_value) == 1176 && offsetof(if_qos, show_mark) == 1180 &&
                  offsetof(if_qos, pol_shown) == 1184,
              "if_qos tail");
// The later fields stay inside the ranges left to them.
static_assert(offsetof(if_qos, feature_name) == 320 && offsetof(if_qos, instance_pol_mod_count) + 4 <= 388 &&
                  offsetof(if_qos, peering_pol_table) == 400 && offsetof(if_qos, rsvd973) + 3 <= 976,
              "if_qos later fields");

// The 24-byte key of the NPU's hash table.
struct dpa_qosea_if_qos_key {
  uint32_t ifh;
  uint32_t ul_ifh;
  uint32_t cem_value;
  uint32_t direction;
  uint32_t kind;    // 1: the marking policy of a dual-policy pair
  uint32_t npu_id;  // only for virtual interfaces
};
static_assert(sizeof(dpa_qosea_if_qos_key) == 24, "if_qos key size");

// The caller's accounting pair.
struct dpa_qosea_accounting {
  uint32_t type;
  uint32_t value;
};

// What the show and query paths copy out of a record.
struct dpa_qosea_intf_info {
  uint16_t intf_type;
  uint16_t im_caps_type;
  uint32_t intf_flags;
  uint32_t parent_ifh;
  uint16_t par_intf_type;
  uint16_t pad;
  uint32_t accounting_type;
  uint32_t accounting_value;
  char policy_name[64];
};
struct dpa_qosea_hdl_rec {
  uint32_t zero;
  uint32_t ifh;
  uint32_t ma_caps;
};

// The NPU's if_qos table in the window (bucket count by the table-size rule), and its callbacks after a restart.
uint32_t dpa_qosea_if_qos_hash_table_create(uint32_t max_intfs, dpa_qosea_htable **table);
uint32_t dpa_qosea_if_qos_hash_table_reinit(dpa_qosea_htable *table);

uint32_t dpa_qosea_if_qos_alloc(if_qos **out);
uint32_t dpa_qosea_if_qos_init(if_qos *rec, uint32_t direction, uint32_t ma_caps, uint64_t pmaphd, uint64_t pdatahd,
                               uint32_t ifh, uint32_t cem_value, uint16_t intf_type, uint32_t ea_intf_type,
                               uint64_t intf_kbps, uint32_t ul_ifh, uint32_t parent_ifh, uint16_t par_intf_type,
                               uint8_t npu_id, const uint8_t *pol_checksum, const char *policy_name,
                               uint32_t intf_flags, uint16_t im_caps_type, const dpa_qosea_accounting *acct,
                               const dpa_qosea_pol_type_info *pti, void *walker_ctx, void *walk_arg,
                               const dpa_qosea_ifh_core_npu *per_core);
uint32_t dpa_qosea_if_qos_update(if_qos *rec, uint64_t pmaphd, uint64_t pdatahd, uint64_t intf_kbps,
                                 const uint8_t *pol_checksum);
uint32_t dpa_qosea_if_qos_free(if_qos *rec);
void dpa_qosea_if_qos_free_internal(if_qos *rec);
uint32_t dpa_qosea_class_list_free(if_qos *rec);
uint32_t dpa_qosea_if_qos_insert_to_db(npu_ctx *ctx, if_qos *rec);
uint32_t dpa_qosea_if_qos_remove_from_db(npu_ctx *ctx, if_qos *rec);
uint32_t dpa_qosea_if_qos_search(npu_ctx *ctx, uint32_t ifh, uint32_t cem_value, uint32_t ul_ifh, uint32_t direction,
                                 if_qos **out, const dpa_qosea_pol_type_info *pti);
uint32_t dpa_qosea_does_if_qos_exist(uint32_t ifh, uint32_t cem_value, uint32_t ul_ifh, uint64_t npu_mask,
                                     uint32_t direction, const dpa_qosea_pol_type_info *pti, uint32_t *exists);
// A detach's records in one step: the record of the policy pti names and, for one of a dual policy that is there,
// the record of the other kind on the same interface (*sibling, else null). The first search's code ends the step.
uint32_t dpa_qosea_if_qos_search_detach(npu_ctx *ctx, uint32_t ifh, uint32_t cem_value, uint32_t ul_ifh,
                                        uint32_t direction, const dpa_qosea_pol_type_info *pti, if_qos **rec,
                                        if_qos **sibling);
// The same two over an interface view: a virtual flag the view holds is not asked again.
uint32_t dpa_qosea_if_qos_search_view(npu_ctx *ctx, const dpa_qosea_intf_view &view, uint32_t cem_value,
                                      uint32_t ul_ifh, uint32_t direction, if_qos **out,
                                      const dpa_qosea_pol_type_info *pti);
// An attach's records in one step: the interface's own record (*own; searched only when own is null on entry) and,
// for a bundle member's attach, the bundle's record on the NPU (*bundle, else null). The first search's code ends
// the step.
uint32_t dpa_qosea_if_qos_search_attach(npu_ctx *ctx, const dpa_qosea_intf_view &view, uint32_t cem_value,
                                        uint32_t ul_ifh, uint32_t direction, const dpa_qosea_pol_type_info *pti,
                                        bool member, if_qos **own, if_qos **bundle);
uint32_t dpa_qosea_does_if_qos_exist_view(const dpa_qosea_intf_view &view, uint32_t cem_value, uint32_t ul_ifh,
                                          uint64_t npu_mask, uint32_t direction, const dpa_qosea_pol_type_info *pti,
                                          uint32_t *exists);
uint32_t dpa_qosea_insert_if_qos_to_list_by_npu_ctx(if_qos *rec, npu_ctx *ctx);
void dpa_qosea_remove_if_qos_from_list_by_npu_ctx(if_qos *rec, npu_ctx *ctx);
if_qos *dpa_qosea_first_if_qos_get_by_npu_ctx(npu_ctx *ctx);
if_qos *dpa_qosea_first_if_qos_get_by_npu_id(uint8_t npu_id);
int dpa_qosea_is_cem_interface(uint32_t ifh);
uint32_t dpa_qosea_caps_info_extract(uint32_t ifh, uint32_t cem_value, uint32_t direction, dpa_qosea_bndl_ctx *bctx,
                                     if_qos **out, dpa_qosea_intf_info *info, dpa_qosea_hdl_rec *hdl,
                                     dpa_qosea_pol_type_info *pti);
// The marking and the queueing policy of a dual-policy interface's records (zeroed where none is attached).
uint32_t qos_ea_get_policy_type_and_info(uint32_t ifh, uint32_t cem_ifh, uint32_t direction,
                                         dpa_qosea_pol_type_info *marking, dpa_qosea_pol_type_info *queueing);
uint32_t dpa_qosea_get_bndl_mbr_if_qos(dpa_qosea_bndl_ctx *bctx, uint8_t npu_idx, npu_ctx *ctx, uint32_t bundle_ifh,
                                       uint32_t direction, if_qos **out, const dpa_qosea_pol_type_info *pti);
void dpa_qosea_if_qos_print(npu_ctx *ctx, if_qos *rec);
void dpa_qosea_db_show_if_qos_print(if_qos *rec);
// The key of a record or a search (word 5 from npu_id for virtual interfaces).
dpa_qosea_if_qos_key dpa_qosea_if_qos_key_build(uint32_t ifh, uint32_t ul_ifh, uint32_t cem_value, uint32_t direction,
                                                const dpa_qosea_pol_type_info *pti, uint8_t npu_id);
