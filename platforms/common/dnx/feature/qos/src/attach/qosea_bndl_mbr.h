// Bundle members joining and leaving while policies stay attached: the member information of an interface-manager
// entry, and the members add and remove with the per-policy programming on every NPU concerned.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/im/im.h"
#include "qosea_core.h"

// Fields of an interface-manager entry of a bundle (offsets from the entry's start).
constexpr size_t QOSEA_UL_ENTRY_REPL_TYPE = 144;  // u32
constexpr size_t QOSEA_UL_ENTRY_MBR_COUNT = 216;  // u16
constexpr size_t QOSEA_UL_ENTRY_MBR_ARRAY = 224;  // address of the u32 member handles
// Shortest entry that holds every field read here; a batch's entries are walked only while each is at least this
// long and inside the message.
constexpr uint32_t QOSEA_UL_ENTRY_MIN = 232;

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

// Messages 28 (members gained) and 29 (members lost) of len bytes: every entry is handled and the batch answered
// once; a batch whose entries do not chain inside the message, or that has none, is refused without an answer.
void dpa_qosea_process_ul_intf_notif(const void *msg, uint32_t len);
// Members of a bundle becoming active (up 1) or not (up 0): the state of the array the policy kind selects, then
// the bundle's policies on the NPUs whose bandwidth changed. The result is that of the last member.
uint32_t dpa_qosea_process_ul_active_intf_notif(uint32_t bundle_ifh, uint32_t up, const dpa_qosea_pol_type_info *pti,
                                                const uint32_t *members, uint32_t count);
// A member port's new bandwidth: the bundle's policies on the member's NPU follow it; nothing is reported.
void dpa_qosea_hndl_bndl_mbr_bw_change(uint32_t bundle_ifh, uint32_t mbr_ifh, uint64_t kbps);
