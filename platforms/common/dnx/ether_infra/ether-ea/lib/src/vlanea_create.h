// Interface create: PIDB entries, destinations and PICs of new interfaces, the objects of created main interfaces,
// the working arrays of one call, its sequences and their rollback.
#pragma once

#include <cstdint>
#include <vector>

#include "dnx_intf_types.h"
#include "hostos/ethea/ethea.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"

// Exported (libvlanea.map); the library builds with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {
uint32_t dnx_ether_ea_bcmdpa_sub_intf_get_pic(uint32_t ifh, uint64_t *pics, uint32_t *count,
                                              const dpa_pidb_ifinfo *info, const eth_intf_policy_ext_type *plcy);
uint32_t dnx_ether_ea_bundle_sub_update_pic(uint64_t *pics, uint32_t *count, uint16_t lag_id, uint64_t npu_mask);
uint32_t dnx_ether_ea_update_pic_array(eth_ea_pic_list_type *list, const uint64_t *pics, uint32_t count);
uint32_t dnx_ether_ea_is_reserved_vlan(uint32_t vlan);
}  // extern "C"
#pragma GCC visibility pop

inline constexpr uint32_t VLANEA_MAX_PICS = 16;  // PIC scratch per sub-interface
// The bulk records as handed to dpa_pidb_if_entry_bulk_add (false: no memory).
bool sub_intf_pidb_bulk_record(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                               const eth_intf_policy_ext_type *plcys, std::vector<uint8_t> &rec);
bool bvi_pidb_bulk_record(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                          std::vector<uint8_t> &rec);
uint32_t sub_intf_pidb_bulk_add(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                                const eth_intf_policy_ext_type *plcys, uint32_t *status);
uint32_t bvi_pidb_bulk_add(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                           uint32_t *status);
uint32_t sub_intf_destmap_create(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                                 uint32_t *status);
uint32_t sub_intf_destination_create(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                                     uint32_t *status);
// pics: VLANEA_MAX_PICS per sub-interface.
void sub_intf_populate_pic(uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *plcys,
                           uint64_t *pics, uint32_t *pic_counts, uint32_t *status);

// mbrs: one member list per bundle (null: none); etm: one ETM mode flag per interface (null: all 0).
uint32_t l2port_create(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                       const eth_intf_policy_ext_type *plcys, const eth_ea_ul_mbrs_type *mbrs, const uint32_t *etm,
                       uint32_t *status);
uint32_t main_l2intf_create(uint32_t intf_type, const uint32_t *ifh, const eth_intf_policy_ext_type *plcy,
                            const uint32_t *etm, uint32_t *status);
uint32_t l3intf_create(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                       const eth_intf_policy_ext_type *plcys, const uint32_t *etm, uint32_t *status);
// The L2 main interface's LIF written into its l2port at once; the write's transaction id into *trans.
uint32_t dnx_ether_ea_l2_main_lif_update(uint32_t ifh, uint32_t lif, uint64_t *trans);
// What an L3 sub-interface's l3intf takes from its parent and the platform.
struct sub_l3intf_data {
  uint64_t parent_mask;
  uint8_t parent_mac[6];
  uint8_t parent_core;
  uint32_t etm;
  uint32_t ttl;
  uint32_t pseudo_core;
  uint32_t parent_mtu;
  uint32_t own_mtu;  // the interface manager's MTU of the sub-interface (0: none)
};
uint32_t sub_intf_l3intf_mtu(const eth_intf_policy_ext_type &p, uint32_t parent_mtu, uint32_t own_mtu);
dpa_l3intf *sub_intf_l3intf_object(uint32_t intf_type, uint32_t ifh, const eth_intf_policy_ext_type &p,
                                   const sub_l3intf_data &d);
dpa_lagport *bundle_lagport_mtu_object(uint32_t ifh, uint16_t l3_mtu);
dpa_fhrp *sub_intf_fhrp_object(uint32_t intf_type, uint32_t ifh, uint32_t parent, uint64_t parent_mask);

struct vlanea_create_ctx {
  uint32_t intf_type;
  uint32_t count;
  const uint32_t *ifhs;
  eth_ea_idb_h_type *idbs;
  eth_intf_policy_ext_type *ext;
  uint32_t *status;
  uint32_t *etm;
  uint32_t *cfm;
  const eth_ea_ul_mbrs_type *mbrs;       // one per bundle or PWHE (null: none)
  const eth_ea_ul_mbrs_type *base_mbrs;  // one per sub-interface (null: none)
  eth_ea_pic_list_type *pics;
};
// The interfaces of the batch that failed.
uint32_t vlanea_create_failed(const vlanea_create_ctx &c);
// Undoes the failed interfaces (whole: the whole batch) with the type's delete routine, on scratch statuses; a
// whole-batch undo gives every interface still counted good the failing step's code.
void vlanea_create_rollback(const vlanea_create_ctx &c, bool whole, uint32_t code);
// A member list as it may be read: a count with no handles counts as empty.
uint32_t vlanea_member_count(const eth_ea_ul_mbrs_type *mbrs, uint32_t i, uint32_t ifh);
uint32_t physical_intf_create(const vlanea_create_ctx &c);
uint32_t bdl_intf_create(const vlanea_create_ctx &c);
uint32_t pwhe_intf_create(const vlanea_create_ctx &c);
uint32_t bvi_intf_create(const vlanea_create_ctx &c);
// Sub-interfaces: 0, or the code of a whole-batch step (the batch is then undone).
uint32_t l2_sub_intf_create(const vlanea_create_ctx &c);
uint32_t l3_sub_intf_create(const vlanea_create_ctx &c);
uint32_t dnx_eth_ea_policy_sanity_check(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                        const uint32_t *status_array, const uint32_t *status_ok_count,
                                        const uint32_t *handle_array, eth_ea_idb_h_type *idb_ptr_array,
                                        const eth_if_plcy_enc_type *const *policy_array);
uint32_t dnx_eth_ea_policy_create_v2(eth_ea_plat_conn_h_type conn, uint32_t intf_type, uint32_t batch_size,
                                     uint32_t *status_array, uint32_t *status_ok_count, const uint32_t *handle_array,
                                     eth_ea_idb_h_type *idb_ptr_array, const eth_if_plcy_enc_type *const *policy_array,
                                     const eth_ea_ul_mbrs_type *ul_mbrs_array,
                                     const eth_ea_ul_mbrs_type *base_ul_mbrs_array, uint32_t options,
                                     eth_ea_pic_list_type *pic_list_array, void *unused13,
                                     const uint32_t *attr_count_array, const eth_ea_attr_type *const *attr_list_array);
