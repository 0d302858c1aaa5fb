// Interface state, update and L2/L3 mode conversion.
#pragma once

#include <cstdint>

#include "dnx_intf_types.h"
#include "hostos/ethea/ethea.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"

uint32_t dnx_eth_ea_state_v2(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                             uint32_t *status_array, uint32_t *status_ok_count, const uint32_t *handle_array,
                             eth_ea_idb_h_type *idb_ptr_array, const uint32_t *if_state_array);
// Change-mask bits of eth_if_plcy_compare the update road acts on.
inline constexpr uint32_t VLANEA_CHG_L2_FLAGS = 0x4;
inline constexpr uint32_t VLANEA_CHG_L2_PROTO = 0x10;
inline constexpr uint32_t VLANEA_CHG_MAC = 0x20;
inline constexpr uint32_t VLANEA_CHG_TUNNEL_ETYPE = 0x800;
inline constexpr uint32_t VLANEA_CHG_MTU = 0x40000;
// Batched update steps over the new records and change masks; an entry whose status is set takes a placeholder.
void main_l2intf_fwd_proto_update(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                                  const uint32_t *masks, uint32_t *status);
// 0, or 12 when its port-mapper list cannot be allocated.
uint32_t l3intf_mac_update(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                           const uint32_t *masks, uint32_t *status);
void bvi_intf_update(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                     const uint32_t *masks, uint32_t *status);
inline constexpr uint8_t VLANEA_PLCY_FLAG_L2 = 0x2;
inline constexpr uint8_t VLANEA_PLCY_FLAG_XCONNECT = 0x4;
// A bundle's own LAG MTU (second-generation ASIC only).
void bdl_mtu_update(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                    const uint32_t *masks, uint32_t *status);
// The tunnelling ethertype of every interface of the batch; a refusal goes to the entry's status.
void main_qinq_etype_update(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *new_plcys,
                            const eth_intf_policy_ext_type *old_plcys, uint32_t *status);
// Cross-connect ids of the good L2 (or ethertype-changed) physical ports and bundles, and their port-mapper record
// (operation 2 for bundles, 8 otherwise). 0, or 12 when the list cannot be allocated.
uint32_t main_xconnect_pm_update(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                                 const eth_intf_policy_ext_type *plcys, const uint32_t *masks, uint32_t *status);
// PWHE: the L3 MAC, then the tunnelling ethertype. 0, or the MAC step's code.
uint32_t pwhe_intf_update(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *new_plcys,
                          const eth_intf_policy_ext_type *old_plcys, const uint32_t *masks, uint32_t *status);
// L3 sub-interfaces: the encapsulation checks and MTU reads, then the L3 MTU of those whose MTU changed. 0, or the
// code of a failed read or allocation (the batch fails).
uint32_t l3_sub_intf_mtu_update(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                                const uint32_t *masks, uint32_t *status);
// Physical ports in a bundle: their MTU as a member MTU of the bundle's LAG (second-generation ASIC only).
void bdl_mem_mtu_update(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                        const uint32_t *masks, uint32_t *status);
uint32_t dnx_eth_ea_policy_update_v2(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                     uint32_t *status_array, uint32_t *status_ok_count, const uint32_t *handle_array,
                                     eth_ea_idb_h_type *idb_ptr_array,
                                     const eth_if_plcy_enc_type *const *new_policy_array,
                                     const eth_if_plcy_enc_type *const *old_policy_array,
                                     const eth_ea_ul_mbrs_type *ul_mbrs_array,
                                     const eth_ea_ul_mbrs_type *base_ul_mbrs_array, void *unused12,
                                     uint32_t options);
inline constexpr uint32_t VLANEA_CHG_ENCAP = 0x80;
inline constexpr uint32_t VLANEA_CHG_REWRITE = 0x100;
inline constexpr uint32_t VLANEA_CHG_ADMIN = 0x200;
// The l2intf objects, VLAN ranges, PIDB entries and extended LIFs of changed sub-interfaces. cfm: one capability
// flag per interface (null: none). 12 when the work area cannot be had; for L2 sub-interfaces on a card with
// extended LIFs their update's result; else 0 (per-interface failures in status).
uint32_t l2intf_update(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                       const eth_intf_policy_ext_type *new_plcys, const eth_intf_policy_ext_type *old_plcys,
                       const uint32_t *masks, const eth_ea_ul_mbrs_type *base_mbrs, const uint32_t *cfm,
                       uint32_t *status);
// Physical ports and bundles whose L2 flag changed: the l3intf replaced by an l2intf or back. The code of the
// batch's last conversion (0 when none failed or none ran), 12 when the handle list cannot be had.
uint32_t l2_l3_conversion(uint32_t intf_type, uint32_t count, const uint32_t *ifhs, eth_ea_idb_h_type *idbs,
                          const eth_intf_policy_ext_type *new_plcys, const eth_intf_policy_ext_type *old_plcys,
                          const uint32_t *masks, const uint32_t *cfm, const uint32_t *etm, uint32_t *status);
