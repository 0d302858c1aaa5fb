// Parent and sub-interface bandwidth accounting: one entry per parent interface and NPU, in the window.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct if_qos;
struct npu_ctx;
struct dpa_qosea_intf_view;

// A stored format. The priority census counters are 32-bit (at 96), so that more than 255 records of one level
// cannot wrap them; the four bytes at 89 that held 8-bit counters stay reserved and zero.
struct par_child_info {
  uint32_t parent_ifh;          // 0: 0 = free entry
  uint32_t pad4;
  uint64_t parent_kbps;         // 8
  if_qos *main_if_qos[2];       // 16: index = direction
  if_qos *marking_if_qos;       // 32
  int32_t num_subifs[2];        // 40
  int32_t num_marking_subifs;   // 48
  uint32_t pad52;
  uint64_t propagated_bw_sum[2];  // 56
  uint64_t bulk_modify_sum;     // 72
  uint64_t rsvd80;              // 80
  uint8_t pri_level_bitmap;     // 88
  uint8_t rsvd89[4];            // 89: reserved, zero
  uint8_t pad93[3];
  uint32_t pri_level_count[4];  // 96: records using priority levels 1..4
};
static_assert(sizeof(par_child_info) == 112, "par_child_info size");
static_assert(offsetof(par_child_info, parent_kbps) == 8 && offsetof(par_child_info, main_if_qos) == 16 &&
                  offsetof(par_child_info, marking_if_qos) == 32 && offsetof(par_child_info, num_subifs) == 40 &&
                  offsetof(par_child_info, num_marking_subifs) == 48 &&
                  offsetof(par_child_info, propagated_bw_sum) == 56 &&
                  offsetof(par_child_info, bulk_modify_sum) == 72 && offsetof(par_child_info, pri_level_bitmap) == 88 &&
                  offsetof(par_child_info, rsvd89) == 89 && offsetof(par_child_info, pri_level_count) == 96,
              "par_child_info offsets");

constexpr uint32_t QOSEA_PCINFO_NONE = 0xFFFFFFFFu;

uint32_t dpa_qosea_par_child_info_entry_search(npu_ctx *ctx, uint32_t parent_ifh);
// A parent check's questions in one step. The parent is sub_parent_ifh as the view of intf knows it, or intf itself
// when 0: whether it is virtual (from the view, else asked) and, for one that is not and when want_entry, the index
// of its entry on ctx (QOSEA_PCINFO_NONE without one).
uint32_t dpa_qosea_par_child_info_parent_lookup(npu_ctx *ctx, const dpa_qosea_intf_view &intf,
                                                uint32_t sub_parent_ifh, bool want_entry, bool *is_virtual);
uint32_t dpa_qosea_par_child_info_entry_upd_add(npu_ctx *ctx, if_qos *rec);
uint32_t dpa_qosea_par_child_info_entry_upd_remove(npu_ctx *ctx, if_qos *rec);
uint32_t dpa_qosea_par_child_info_aggr_bw_upd_add(npu_ctx *ctx, if_qos *rec);
uint32_t dpa_qosea_par_child_info_aggr_bw_upd_remove(npu_ctx *ctx, if_qos *rec);
uint32_t dpa_qosea_par_child_info_subif_bw_used_check(if_qos *rec, uint64_t intf_kbps, uint64_t new_propagated_bw,
                                                      uint32_t bulk, uint32_t is_new);
uint32_t dpa_qosea_par_child_info_prepare_bulk_modify(void);
void dpa_qosea_update_pri_levels(par_child_info *entry, const if_qos *rec, uint32_t add);
