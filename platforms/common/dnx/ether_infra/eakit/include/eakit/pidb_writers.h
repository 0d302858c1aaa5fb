// The PIDB writers of sub-interfaces: the VLAN reference, the VLAN rewrite and the sub-interface flags, packed as
// the PIDB keeps them. Each writer answers the PIDB's code (0 when written); the caller reports a failure.
#pragma once

#include <cstdint>

#include "hostos/ethea/ethea.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"

namespace eakit {

// The PIDB's code of a TPID (0: none it knows).
uint16_t tpid_code(uint16_t tpid);
// Outer VLAN; inner VLAN in bits 0-11 and the TPID code in bits 12-14 of the second word; the rest zero.
pidb_vlan_ref pack_vlan_ref(uint16_t outer_vlan, uint16_t inner_vlan, uint16_t tpid);
// The rewrite of an ingress rewrite record (null: none).
pidb_vlan_rewrite pack_vlan_rewrite(const ofa_rewrite_info *info);
// Untagged, default or priority-tagged, from a decoded policy whose encapsulation is a dot1q match (else none).
pidb_subif_flags subif_flags(const eth_intf_policy_ext_type *plcy);

int write_vlan_ref(uint32_t ifh, uint16_t outer_vlan, uint16_t inner_vlan, uint16_t tpid, void *ctx);
int write_vlan_rewrite(uint32_t ifh, const ofa_rewrite_info *info);
int write_subif_flags(uint32_t ifh, const eth_intf_policy_ext_type *plcy);

}  // namespace eakit
