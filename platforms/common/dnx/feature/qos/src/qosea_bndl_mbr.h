// Bundle members joining and leaving while policies stay attached: the member information of an interface-manager
// entry, and the members add and remove with the per-policy programming on every NPU concerned.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/im/im.h"
#include "qosea_bndl.h"
#include "qosea_types.h"

// Fields of an interface-manager entry of a bundle (offsets from the entry's start).
constexpr size_t QOSEA_UL_ENTRY_REPL_TYPE = 144;  // u32
constexpr size_t QOSEA_UL_ENTRY_MBR_COUNT = 216;  // u16
constexpr size_t QOSEA_UL_ENTRY_MBR_ARRAY = 224;  // address of the u32 member handles

// Builds the member information of an entry on the heap; the caller frees it with dpa_qosea_mbr_info_free, also
// after a failure. A member whose id or NPU is outside the database's slots is refused with 0x4f9b8200.
uint32_t dpa_qosea_mbr_info_process(uint32_t ifh, const void *entry, uint32_t remove, dpa_qosea_bndl_ctx **ctx_out,
                                    mbr_info *info, const dpa_qosea_pol_type_info *pti);
void dpa_qosea_mbr_info_free(mbr_info *info);
uint32_t dpa_qosea_im_members_add(uint32_t ifh, dpa_qosea_bndl_ctx *ctx, mbr_info *info,
                                  dpa_qosea_pol_type_info *pti);
uint32_t dpa_qosea_im_members_rem(dpa_qosea_bndl_ctx *ctx, mbr_info *info, dpa_qosea_pol_type_info *pti);
uint32_t dpa_qosea_im_per_policy_mbr_add(uint32_t ifh, dpa_qosea_bndl_ctx *ctx, mbr_info *info, uint32_t direction,
                                         uint64_t npu_mask, dpa_qosea_pol_type_info *pti);
uint32_t dpa_qosea_bndl_per_npu_mbr_rem(uint32_t ifh, dpa_qosea_bndl_ctx *ctx, mbr_info *info, uint32_t direction,
                                        uint64_t npu_mask, dpa_qosea_pol_type_info *pti);
void dpa_qosea_per_policy_bndl_update(uint32_t ifh, dpa_qosea_bndl_ctx *ctx, uint32_t direction, uint64_t change_mask,
                                      dpa_qosea_pol_type_info *pti);
