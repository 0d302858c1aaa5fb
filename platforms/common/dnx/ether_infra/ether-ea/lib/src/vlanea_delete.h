// Interface delete: per-type routines (also the create road's rollback) and member moves.
#pragma once

#include <cstdint>

#include "dnx_intf_types.h"
#include "hostos/ethea/ethea.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"

// Declares the delete side of the interface agent. The batch routines share one shape: count gives
// the length of parallel arrays, so ifhs[i], plcys[i] and status[i] all speak of the same
// interface. dnx_eth_ea_policy_delete_v2 is the road the host reaches through the operations
// table; the routines above it are split by interface type or by the kind of object they remove.
// bdl_member_update stands apart, taking one member and a request that names its parent.
struct bdl_member_update_req {
  uint64_t npu_mask;       // not read by the member update
  uint32_t npu_mask_valid; // not read by the member update
  uint32_t parent_ifh;
  uint32_t add;
  uint32_t bundle_lif;
  uint32_t bundle_lif_valid;
  uint32_t parent_type;
};
uint32_t bdl_member_update(uint32_t member, const bdl_member_update_req *req);
// No return code: what the caller learns about interface i can come back through status[i] alone,
// so the array has to be looked at after the call.
void dnx_ether_ea_l2port_batch_delete(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                                      uint32_t *status);
void dnx_ether_ea_l3intf_batch_delete(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                                      uint32_t *status);
void dnx_ether_ea_l2intf_batch_delete(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                                      uint32_t *status);
// Takes the same arguments as dnx_ether_ea_extlif_create, so a create that must be undone can pass
// its own arrays on unchanged.
uint32_t dnx_ether_ea_extlif_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                                    const eth_intf_policy_ext_type *plcys, uint32_t *status);
// Gets no policies, so the type and the handles must be enough to find what goes.
void dnx_ether_ea_vrid_table_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs, uint32_t *status);
uint32_t physical_intf_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                              const eth_intf_policy_ext_type *plcys, uint32_t *status, uint32_t rollback);
uint32_t bdl_intf_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                         const eth_intf_policy_ext_type *plcys, const eth_ea_ul_mbrs_type *mbrs, uint32_t *status,
                         uint32_t rollback);
uint32_t pwhe_intf_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                          const eth_intf_policy_ext_type *plcys, uint32_t *status, uint32_t rollback);
uint32_t bvi_intf_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                         const eth_intf_policy_ext_type *plcys, uint32_t *status, uint32_t rollback);
// Sub-interface deletes. cfm: one capability flag per interface (null: none); base_mbrs: the parents' members.
uint32_t sub_intf_vlan_range_delete(uint32_t intf_type, uint32_t ifh, uint32_t parent,
                                    const l2intf_match_encap_list *outer, const l2intf_match_encap_list *inner,
                                    const eth_ea_ul_mbrs_type *mbrs, uint32_t update, uint64_t npu_mask);
// Has no rollback argument, unlike the two sub-interface routines below.
uint32_t l2intf_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                       const eth_intf_policy_ext_type *plcys, const eth_ea_ul_mbrs_type *base_mbrs,
                       uint32_t *status);
uint32_t dnx_ether_ea_destmap_delete(uint32_t count, const uint32_t *ifhs, uint32_t *status);
uint32_t l2_sub_intf_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                            const eth_intf_policy_ext_type *plcys, const eth_ea_ul_mbrs_type *base_mbrs,
                            const uint32_t *cfm, uint32_t *status, uint32_t rollback);
uint32_t l3_sub_intf_delete(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                            const eth_intf_policy_ext_type *plcys, const eth_ea_ul_mbrs_type *base_mbrs,
                            const uint32_t *cfm, uint32_t *status, uint32_t rollback);
// Sits seventh in dnx_eth_ea_plat_ops, which is filled by position, so its signature must keep
// matching that slot's type. The policies arrive as an array of pointers to encoded records, not
// as the eth_intf_policy_ext_type array the per-type routines take.
uint32_t dnx_eth_ea_policy_delete_v2(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                     uint32_t *status_array, uint32_t *status_ok_count, const uint32_t *handle_array,
                                     eth_ea_idb_h_type *idb_ptr_array, const eth_if_plcy_enc_type *const *policy_array,
                                     const eth_ea_ul_mbrs_type *ul_mbrs_array,
                                     const eth_ea_ul_mbrs_type *base_ul_mbrs_array, uint32_t options);
