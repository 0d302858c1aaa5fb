// Sub-interface L2 interfaces: encapsulation match, rewrite, VLAN ranges.
#pragma once

#include <cstdint>
#include <vector>

#include "dnx_intf_types.h"
#include "hostos/ethea/ethea.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"

// A list holds 64 entries and an outer list built from ranges may need one more for the VLAN-4095 entry.
inline constexpr uint32_t VLANEA_MAX_RANGES = 63;
inline constexpr uint32_t VLANEA_VLAN_ANY = 0x2001;
inline constexpr uint32_t VLANEA_RC_NO_MORE_RANGES = 0x4F9C2200;
uint32_t dnx_ether_ea_get_encap_info(uint32_t ifh, const eth_intf_policy_ext_type *plcy,
                                     l2intf_match_encap_list *outer, l2intf_match_encap_list *inner,
                                     uint32_t *criteria, uint32_t *inner_any, uint32_t *exact, uint32_t *l2_intf_type,
                                     uint32_t port_update);
uint32_t dnx_eth_ea_sub_intf_get_rw_profile(uint32_t ifh, const eth_intf_policy_ext_type *plcy,
                                            ofa_rewrite_info *ingress, ofa_rewrite_info *egress);
uint32_t sub_intf_vlan_range_create(uint32_t intf_type, uint32_t ifh, uint32_t parent,
                                    const l2intf_match_encap_list *outer, const l2intf_match_encap_list *inner,
                                    const eth_ea_ul_mbrs_type *mbrs, uint32_t update, uint64_t npu_mask);
// A range object records the sub-interface it was made for (owner): a create that finds the key taken answers 0
// when the owner's own (*made counts the objects it did create), else the store's code; a delete leaves another
// owner's object alone and counts one already gone as done.
uint32_t dnx_eth_ea_vlan_range_handle_create(const uint32_t *members, uint32_t count, uint64_t range, uint32_t tpid,
                                             uint32_t update, uint64_t npu_mask, uint32_t inner, uint32_t owner,
                                             uint32_t *made);
uint32_t dnx_eth_ea_vlan_range_handle_delete(const uint32_t *members, uint32_t count, uint64_t range, uint32_t tpid,
                                             uint32_t update, uint64_t npu_mask, uint32_t inner, uint32_t owner);
// The ports that carry a sub-interface's range objects (the parent, or a first-generation bundle's members); false
// when it gets none.
bool vlanea_range_members(uint32_t intf_type, uint32_t parent, const eth_ea_ul_mbrs_type *mbrs,
                          std::vector<uint32_t> &out);
// The owner recorded on a range object (0: none recorded); 0 or the read's code.
uint32_t vlanea_range_owner(uint32_t member, uint64_t range, uint32_t inner, uint32_t *owner);
// One range object: its port, VLANs, list (inner 1) and owner.
struct vlanea_range_ref {
  uint32_t member;
  uint16_t low, high;
  uint8_t inner;
  uint32_t owner;
};
// The range objects a sub-interface's match lists ask for: one per member and list entry that is a range.
void vlanea_range_wanted(uint32_t intf_type, uint32_t parent, const l2intf_match_encap_list *outer,
                         const l2intf_match_encap_list *inner, const eth_ea_ul_mbrs_type *mbrs,
                         std::vector<vlanea_range_ref> &out);
// Every range object of the store, in key order; 0 or the walk's code (traced; out holds what was read).
uint32_t vlanea_range_objects(std::vector<vlanea_range_ref> &out);
// Deletes the objects of `objects` that `owner` owns and `keep` does not name.
void vlanea_range_release(uint32_t owner, const std::vector<vlanea_range_ref> &objects,
                          const std::vector<vlanea_range_ref> &keep);
// The VLANs of sub-interface records checked before anything is written: tags and ranges a record's encapsulation
// cannot match (VLAN 4095 and past it, the priority VLAN 0 on a routed sub-interface's outer tag, ranges whose ends
// are reversed, entries of one list that overlap), and ranges that overlap one another sub-interface holds on the
// same port (in the store or earlier in the batch) fail their entry with 22 and a trace. which: the entries to
// check (null: all).
void vlanea_vlan_check(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                       const eth_intf_policy_ext_type *plcys, const eth_ea_ul_mbrs_type *base_mbrs,
                       const uint8_t *which, uint32_t *status);
// Whether a sub-interface's encapsulation changed, its VLAN ranges included.
bool vlanea_encap_changed(const eth_intf_policy_ext_type &old_plcy, const eth_intf_policy_ext_type &new_plcy);
uint32_t vlan_range_upd(uint32_t member, uint64_t npu_mask, uint16_t low, uint16_t high, uint32_t inner);
// etm: one ETM mode flag per sub-interface (null: all 0); base_mbrs: the parent bundles' members (null: none).
uint32_t l2intf_create(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                       const eth_intf_policy_ext_type *plcys, const eth_ea_ul_mbrs_type *base_mbrs,
                       const uint32_t *etm, uint32_t *status);
