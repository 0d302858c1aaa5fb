// Interface classification (EA interface types), direction and caps-type conversions, the NPUs and bandwidth of
// an interface, and the fan-out of one operation over NPUs or bundle members.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dnx_intf_types.h"
#include "qosea_types.h"

struct npu_ctx;
struct dpa_qosea_bndl_ctx;

const char *dpa_qosea_ea_intf_type_str(uint32_t ea_intf_type);
const char *dpa_qosea_dir_str(uint32_t direction);

uint32_t dpa_qosea_ifh_2_ea_intf_type(uint32_t ifh, uint32_t *type);
uint32_t dpa_qosea_ifh_is_bundle(uint32_t ifh, uint32_t *flag);
int dpa_qosea_ifh_is_virtual(uint32_t ifh);
uint32_t dpa_qosea_ifh_is_local_interface(uint32_t ifh, uint32_t *flag);
uint32_t dpa_qosea_pm_is_bundle(uint32_t ifh, uint32_t *flag);
uint32_t dpa_qosea_pm_is_l2_interface(uint32_t ifh, uint32_t *flag);
uint32_t dpa_qosea_pm_is_subinterface(uint32_t ifh, uint32_t *flag);
int dpa_qosea_npu_supports_diff_intfs(void);
uint32_t dpa_qosea_ifh_is_physical(uint32_t ifh, uint32_t *flag);
uint32_t dpa_qosea_ifh_is_subintf(uint32_t ifh, uint32_t *flag);
// The interface manager's name of a handle.
int dpa_qosea_ifh_name(uint32_t ifh, char *name, size_t len);

uint32_t dpa_qosea_im_caps_2_dir(uint32_t im_caps, uint32_t *dir);
uint32_t dpa_qosea_im_caps_2_ma_caps_type(uint32_t im_caps, uint32_t *ma_caps);
uint32_t dpa_qosea_ma_caps_type_2_dir(uint32_t ma_caps, uint32_t *dir);
uint32_t dpa_qosea_ma_caps_type_2_client_dir(uint32_t ma_caps);
uint32_t dpa_qosea_dir_2_client_dir(uint32_t dir);
uint32_t dpa_qosea_client_dir_2_dir(uint32_t client_dir);
uint32_t dpa_qosea_client_dir_2_ma_caps_type(uint32_t client_dir);
uint32_t dpa_qosea_dir_2_fm_dir(uint32_t dir);
uint32_t dpa_qosea_client_encap_type_get(uint32_t target_type, uint32_t *encap);

uint32_t dpa_qosea_ifh_2_npu_mask(uint32_t ifh, uint64_t *mask);
uint32_t dpa_qosea_ifh_2_npu_id_and_npu_ctx(uint32_t ifh, uint8_t *npu_id, npu_ctx **ctx);
uint32_t dpa_qosea_local_npus_mask_get(uint64_t *mask);

uint32_t dpa_qosea_intf_bw_get(uint32_t ifh, uint8_t npu_id, uint32_t ea_intf_type, uint64_t *kbps,
                               dpa_qosea_bndl_ctx *bctx, dpa_qosea_ifh_core_npu *per_core);
uint32_t dpa_qosea_vlan_id_get(uint32_t ifh, uint16_t *vlan);
// Runs of set bits as (first, last) byte pairs; never more than `pairs` pairs are written.
uint32_t dpa_qosea_bitmap_to_minmax(uint64_t map, uint8_t *buf, uint32_t pairs, uint32_t *runs);

// action(ifh, argument, member ifh, NPU, direction, action context, pol type info)
using dpa_qosea_intf_action_fn = uint32_t (*)(uint32_t ifh, uint32_t arg, uint32_t mbr_ifh, uint8_t npu,
                                              uint32_t direction, void *actx, const dpa_qosea_pol_type_info *pti);
uint32_t dpa_qosea_intf_action(uint32_t ifh, uint32_t arg, uint32_t direction, uint32_t members_first,
                               dpa_qosea_intf_action_fn action, void *actx, const dpa_qosea_pol_type_info *pti);
using dpa_qosea_bndl_action_fn = uint32_t (*)(uint32_t ifh, uint32_t direction, void *user);
uint32_t dpa_qosea_bndl_action(uint32_t bundle_ifh, uint32_t direction, dpa_qosea_bndl_action_fn action, void *user);

// The expansion buffer: five parallel arrays of array_sz entries.
struct dpa_qosea_gbuf {
  uint32_t array_sz;
  uint32_t *in_ifh;
  uint32_t *mbr_ifh;
  uint32_t *ea_type;
  uint32_t *result;
  uint32_t *in_idx;
  uint32_t count;
};
uint32_t dpa_qosea_alloc_gbuf_mem(dpa_qosea_gbuf *gbuf, uint32_t count, const uint32_t *ea_types);
void dpa_qosea_free_gbuf_mem(dpa_qosea_gbuf *gbuf);
uint32_t dpa_qosea_expand_interfaces(uint32_t in_count, const uint32_t *ifhs, const uint32_t *ea_types,
                                     const uint32_t *ingress_flags, uint32_t *results, dpa_qosea_gbuf *gbuf,
                                     const uint32_t *second_flags);
