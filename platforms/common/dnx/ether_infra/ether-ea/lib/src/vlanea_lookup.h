// Interface lookups and the PIDB settings written from the host's records (the records packed by the kit's writers).
#pragma once

#include <cstdint>

#include "dnx_intf_types.h"
#include "hostos/ethea/ethea.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"

void dnx_vlan_ea_set_rack(uint8_t rack);
uint32_t dnx_eth_ea_get_parent_lag_id(uint32_t ifh, uint16_t *lag_id);
uint8_t dnx_eth_ea_get_bvi_op_mode(uint32_t direction);
void dnx_eth_ea_bvi_op_mode_forget(void);
uint32_t dnx_ether_ea_bcmdpa_set_pidb_vlan_ref(uint32_t ifh, uint16_t outer_vlan, uint16_t inner_vlan, uint16_t tpid,
                                               void *ctx);
uint32_t dnx_ether_ea_set_pidb_vlan_rewrite(uint32_t ifh, const ofa_rewrite_info *info);
uint32_t dnx_ether_ea_set_pidb_sub_intf_flags(uint32_t ifh, const eth_intf_policy_ext_type *plcy);
