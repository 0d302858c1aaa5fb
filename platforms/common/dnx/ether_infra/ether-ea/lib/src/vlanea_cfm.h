// CFM maintenance points kept in step with interface changes.
#pragma once

#include <cstdint>

// CFM maintenance points of an interface's l2intf: keys (level << 32) | (direction << 40) | handle, level 0-7,
// direction 0 before 1.
uint32_t dnx_ether_ea_get_cfm_caps_bulk(const uint32_t *ifhs, uint32_t count, uint32_t *found);
void dnx_cfmnonoff_update_mp_entries(uint32_t ifh, uint32_t deleted_by_l2);
void dpa_cfm_lmep_reconfig_on_encap_chg(uint32_t ifh, uint16_t outer_vlan, uint16_t outer_tpid, uint16_t inner_vlan,
                                        uint16_t inner_tpid);
void dnx_cfm_mark_lmep_deleted(uint32_t ifh);
void dnx_cfm_update_npu_mask_nonoff_bdl(uint32_t ifh, uint64_t npu_mask, uint32_t mp_bm, uint8_t l2intf_update_done,
                                        uint32_t mask_valid);
