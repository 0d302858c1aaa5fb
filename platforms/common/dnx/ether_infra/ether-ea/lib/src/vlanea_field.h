#pragma once

#include <cstdint>

#include "dnx_intf_types.h"
#include "hostos/ethea/ethea.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"

// Exported (libvlanea.map); the library builds with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {
uint32_t dnx_eth_ea_parent_bundle_mtu_change(uint32_t ifh, uint32_t bundle);
int dnx_ether_ea_is_bundle_member(uint32_t ifh);
int dnx_ether_ea_has_sub_intf(uint32_t ifh);
uint32_t dnx_ether_ea_bcmdpa_sub_intf_wide_data_update(uint32_t ifh, uint64_t npu_mask, uint16_t inner_vlan);
uint32_t dnx_eth_ea_get_mtu(uint32_t ifh, uint32_t *mtu);
}  // extern "C"
#pragma GCC visibility pop

uint32_t dnx_ether_ea_handle_qinq_etype_update(uint32_t ifh, eth_intf_policy_ext_type new_plcy,
                                              eth_intf_policy_ext_type old_plcy);
int dnx_ether_ea_dpa_eth_plcy_tunn_etype_delta_in(uint32_t *non_default, uint16_t *etype,
                                                  eth_intf_policy_ext_type old_plcy,
                                                  eth_intf_policy_ext_type new_plcy);
uint32_t dnx_ether_ea_bcmdpa_update_intf_field(uint32_t sub, uint32_t parent, uint32_t flags, uint32_t non_default,
                                               uint16_t etype, uint32_t check_only);
void dnx_ether_ea_dpa_port_ethertype_update(uint32_t ifh, uint32_t non_default, uint16_t etype);
// The PIDB ethertype kind of a port's TPID 1, as the create writes it and every later change keeps it: 1 for a
// dot1q tunnelling TPID of its own, 0 for 0x88a8, the ordinary outer tag (so that dot1ad sub-interfaces stay
// possible on the port).
inline uint32_t vlanea_pidb_etype_kind(uint16_t tpid1) { return tpid1 != 0x88A8 ? 1 : 0; }
uint32_t dnx_ether_ea_dpa_port_update_field_tpid1(uint32_t ifh, uint16_t tpid);
uint32_t dnx_ether_ea_bcmdpa_update_port_field(uint32_t ifh, uint32_t op);
uint32_t dnx_ether_ea_bcmdpa_wide_data_update(uint32_t ifh, uint64_t npu_mask, uint32_t sub_flag);

// The operator's name of a VLAN rewrite (ingress operation code; the dot1ad form for TPID 0x88a8) into a 32-byte
// buffer.
void dnx_eth_ea_rewrite_type_string(char *buf, uint32_t code, uint16_t tpid);
