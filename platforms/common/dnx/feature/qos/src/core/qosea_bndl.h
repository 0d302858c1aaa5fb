// The bundle database: per bundle that carries a policy, its members per NPU with their state and bandwidth, the
// bundle's bandwidth per NPU and core, and which of its interfaces carry a policy. It lives in the window and is
// kept across restarts, so every record here is laid out to the byte.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/queue/queue.h"
#include "qosea_types.h"

struct if_qos;
struct npu_ctx;
struct dpa_qosea_oper_ctx;
struct dpa_qosea_shmwin_hdr;

// A member slot; the slot index is the member id.
struct bundle_member {
  uint32_t mbr_ifh;     // 0: empty
  uint32_t kbps;
  uint32_t mbr_active;
};
static_assert(sizeof(bundle_member) == 12, "member slot");

// One NPU's part of a bundle.
struct bundle_npu_ctx {
  uint8_t num_mbrs;                // 0
  uint8_t active_mbrs;             // 1
  uint16_t max_mbr_idx;            // 2: slots the scans go through
  uint32_t pad4;
  uint64_t intf_kbps;              // 8
  uint64_t core_intf_kbps[2];      // 16
  uint32_t core_bw_valid[2];       // 32
  uint32_t core_ifkbps_vaild;      // 40
  uint32_t pad44;
  bundle_member *member_array;     // 48: max_members slots, kept for the window's life
};
static_assert(sizeof(bundle_npu_ctx) == 56 && offsetof(bundle_npu_ctx, intf_kbps) == 8 &&
                  offsetof(bundle_npu_ctx, core_intf_kbps) == 16 && offsetof(bundle_npu_ctx, core_bw_valid) == 32 &&
                  offsetof(bundle_npu_ctx, core_ifkbps_vaild) == 40 && offsetof(bundle_npu_ctx, member_array) == 48,
              "bundle NPU part");

// A bundle context, keyed by the bundle's main interface.
struct dpa_qosea_bndl_ctx {
  uint32_t bndl_ifh;                // 0: 0 = free slot
  uint32_t pad4;
  uint64_t npu_mask;                // 8
  uint8_t reserved16[8];            // 16
  bundle_npu_ctx *npu;              // 24: one per local NPU, kept for the window's life
  uint32_t main_caps[2];            // 32: by direction
  uint32_t sub_if_list_busy;        // 40
  uint32_t pad44;
  queue_type sub_if_list[2];        // 48: by direction
};
using bundle_ctx = dpa_qosea_bndl_ctx;
static_assert(sizeof(dpa_qosea_bndl_ctx) == 96 && offsetof(dpa_qosea_bndl_ctx, npu_mask) == 8 &&
                  offsetof(dpa_qosea_bndl_ctx, npu) == 24 && offsetof(dpa_qosea_bndl_ctx, main_caps) == 32 &&
                  offsetof(dpa_qosea_bndl_ctx, sub_if_list_busy) == 40 && offsetof(dpa_qosea_bndl_ctx, sub_if_list) == 48,
              "bundle context");

// A sub-interface on a bundle's list.
struct bundle_subif_node {
  queue_link link;
  uint32_t ifh;
  uint32_t pad;
};
static_assert(sizeof(bundle_subif_node) == 16 && offsetof(bundle_subif_node, ifh) == 8, "sub-interface node");

// Process memory: one member of an interface-manager entry.
struct mbr_info_attr {
  uint16_t mbr_idx;   // member id = slot index
  uint64_t kbps;
  uint8_t npu_id;
  uint32_t active;
  uint32_t valid;
};
// Process memory, owned by whoever built it.
struct mbr_info {
  uint32_t *mbr_ifh;     // the entry's member handles
  mbr_info_attr *attr;   // count records
  uint32_t *status;      // count result codes
  uint16_t count;
  uint16_t valid_count;
};

// A 64-bit bandwidth where the records hold 32 bits: saturates at 0xFFFFFFFF (traced) instead of wrapping.
uint32_t dpa_qosea_bndl_kbps_u32(uint64_t kbps);

// ---- window set-up and restart ----
// A slot whose sub-interface list a killed change left busy answers QOSEA_SHMWIN_DAMAGED (the start rebuilds).
uint32_t dpa_qosea_bndl_db_init(dpa_qosea_shmwin_hdr *hdr, uint32_t which, dpa_qosea_oper_ctx *octx);
uint32_t dpa_qosea_bndl_db_integrity_check(dpa_qosea_shmwin_hdr *hdr, dpa_qosea_oper_ctx *octx);
// The bundle databases' region of the window (start-up's table of regions): the two arrays built, their stored
// addresses checked, and the databases set up again on a re-attach.
uint32_t dpa_qosea_bndl_region_build(void);
uint32_t dpa_qosea_bndl_region_check(void);
uint32_t dpa_qosea_bndl_region_restore(void);

// ---- contexts ----
void dpa_qosea_bundle_ctx_init(dpa_qosea_bndl_ctx *ctx);
uint32_t dpa_qosea_bundle_ctx_create(uint32_t ifh, dpa_qosea_bndl_ctx **out, const dpa_qosea_pol_type_info *pti);
uint32_t dpa_qosea_bundle_ctx_delete(dpa_qosea_bndl_ctx *ctx, const dpa_qosea_pol_type_info *pti);
uint32_t dpa_qosea_bndl_ctx_find(uint32_t ifh, dpa_qosea_bndl_ctx **out, const dpa_qosea_pol_type_info *pti);
// The bundle's context, created when it has none (an attach's first step on a bundle).
uint32_t dpa_qosea_bndl_ctx_find_or_create(uint32_t ifh, dpa_qosea_bndl_ctx **out, const dpa_qosea_pol_type_info *pti);
void dpa_qosea_bndl_npu_ctx_init(dpa_qosea_bndl_ctx *ctx, uint8_t npu);
bundle_subif_node *dpa_qosea_bndl_ctx_subif_find(uint32_t ifh, uint32_t direction, dpa_qosea_bndl_ctx *ctx);
uint32_t dpa_qosea_bndl_ctx_subif_add(uint32_t ifh, uint32_t direction, dpa_qosea_bndl_ctx *ctx);
// 1 when the main interface carries a policy in a direction or a sub-interface list has entries.
int dpa_qosea_bndl_ctx_in_use(const dpa_qosea_bndl_ctx *ctx);
uint32_t dpa_qosea_bundle_parents_get(uint32_t *out, uint32_t max, uint32_t *count);
// The active list of the array a policy-kind context selects (tests and the benchmark read it).
uint32_t dpa_qosea_bndl_active_cnt(const dpa_qosea_pol_type_info *pti);

// The NPU part of a bundle that has recorded members on that NPU, else none.
const bundle_npu_ctx *dpa_qosea_bndl_npu_entry_get(const dpa_qosea_bndl_ctx *ctx, uint8_t npu);
uint64_t dpa_qosea_bndl_npu_mask(const dpa_qosea_bndl_ctx *ctx);

// ---- members ----
uint32_t dpa_qosea_max_npu_mbr_index(uint32_t ignored, uint8_t npu, uint16_t *out);
uint32_t dpa_qosea_mbr_idx_get(dpa_qosea_bndl_ctx *ctx, uint32_t mbr_ifh, uint8_t npu, uint16_t *idx);
uint32_t dpa_qosea_bndl_mbrs_add(mbr_info *info, dpa_qosea_bndl_ctx *ctx, uint64_t *new_npus, uint32_t reset);
uint32_t dpa_qosea_bndl_mbrs_rem(mbr_info *info, dpa_qosea_bndl_ctx *ctx, const dpa_qosea_pol_type_info *pti);
uint32_t dpa_qosea_mbr_state_update(dpa_qosea_bndl_ctx *ctx, uint8_t npu, uint16_t idx, uint32_t active,
                                    uint32_t *no_update);

// ---- lookups ----
uint32_t dpa_qosea_bndl_intf_kbps_get(uint32_t bundle_ifh, uint8_t npu, uint64_t *kbps,
                                      const dpa_qosea_pol_type_info *pti);
uint32_t dpa_qosea_bndl_intf_kbps_get_per_core(uint32_t bundle_ifh, uint8_t npu, dpa_qosea_ifh_core_npu *per_core,
                                               const dpa_qosea_pol_type_info *pti);
uint32_t dpa_qosea_mbr_intf_state_get(uint32_t bundle_ifh, uint32_t mbr_ifh, uint8_t npu, uint32_t *active);
uint32_t dpa_qosea_bndl_if_qos_get(uint32_t ifh, uint8_t npu, uint32_t direction, if_qos **out, npu_ctx **ctx_out,
                                   const dpa_qosea_pol_type_info *pti);
uint32_t dpa_qosea_bndl_subif_if_qos_get(uint32_t ifh, uint32_t npu_ifh, uint32_t direction, if_qos **out);

// The shared policy instance of an interface under an aggregate: a local interface's from its bundle
// sub-interface record, a remote one's from its remote-interface entry; 0 when none. Always 0 (the output is
// cleared first); 22 for a null output.
uint32_t dpa_qosea_get_spi_id_from_interface(uint32_t ifh, uint32_t aggr_intf, uint64_t *spi_id);
