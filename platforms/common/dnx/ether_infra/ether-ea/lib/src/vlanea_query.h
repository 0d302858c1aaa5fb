// Interface queries and predicates over the host's records.
#pragma once

#include <cstdint>

#include "dnx_intf_types.h"
#include "hostos/ethea/ethea.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"

// Declares type checks that work on a numeric interface type, and lookups that read an interface's
// data by its handle. The replay sweep uses the sub-interface checks to decide whether a stale
// interface may be deleted and which object proves that it is gone. The bulk getters take a count
// and a handle array, and write to arrays the caller provides.
const char *dnx_eth_ea_intf_type_string(uint32_t type);
bool dnx_eth_plcy_physical_check(uint32_t type);
bool dnx_eth_plcy_physical_subintf_check(uint32_t type);
bool dnx_eth_plcy_bndl_check(uint32_t type);
bool dnx_eth_plcy_bundle_check(uint32_t type);
bool dnx_eth_plcy_bundle_subintf_check(uint32_t type);
bool dnx_eth_plcy_subintf_check(uint32_t type);
// Judges the type alone; the replay sweep also needs the record's is_l2 flag before it deletes
// such an interface.
bool dnx_eth_plcy_l2_subintf_check(uint32_t type);
bool dnx_eth_plcy_l3_subintf_check(uint32_t type);
bool dnx_eth_plcy_pwhe_check(uint32_t type);
bool dnx_eth_plcy_etm_mode_support_check(uint32_t type);
bool dnx_vlan_ea_valid_intfc_type(uint32_t type);
bool dnx_eth_plcy_valid(eth_intf_policy_ext_type plcy);
// When true, the sweep of a bundle sub-interface must find the parent's LAG id before it deletes
// the PIDB entry.
bool dnx_ether_ea_is_j2(void);
void dnx_eth_ea_get_l2intf_fwd_proto(uint32_t plcy_flags, const eth_intf_policy_ext_type *plcy, uint16_t *proto);
int dnx_eth_ea_sub_intf_check_encap_changed(const eth_intf_policy_ext_type *old_plcy,
                                            const eth_intf_policy_ext_type *new_plcy);
void dnx_eth_ea_get_ifh_name(uint32_t ifh, char *name);
uint32_t dnx_ether_ea_get_ifh_mac(uint32_t ifh, uint8_t *mac);
uint32_t dnx_ether_ea_get_ifh_mac_bulk(uint32_t count, const uint32_t *ifhs, uint8_t *macs, uint32_t *codes);
uint32_t dnx_ether_ea_get_mtu_bulk(uint32_t count, const uint32_t *ifhs, uint32_t *mtus);
uint32_t dnx_ether_ea_get_bvi_data_bulk(uint32_t count, const uint32_t *ifhs, uint8_t *records, uint32_t *codes);
uint32_t dnx_ether_ea_get_etm_mode_bulk(uint32_t type, uint32_t count, const uint32_t *ifhs,
                                        const eth_intf_policy_ext_type *plcys, const eth_ea_ul_mbrs_type *mbrs,
                                        uint32_t *etm, uint32_t *codes);
