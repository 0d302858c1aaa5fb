/*
 * Fills port-mapper producer records from PIDB interface data and forwarding lookups. The location
 * is looked up first, because the identifier step copies it and also uses its rack and unit to
 * query the system profile. Sub-interface words are packed separately, from the interface's own
 * PIDB record alone.
 */
#include "eakit/pm_record.h"

#include "hostos/syspro/syspro.h"
#include "portcodes/portcodes.h"

namespace eakit {

void pm_sub_words(dpa_pm_producer_rec &r, const dpa_pidb_ifinfo &i) {
  const uint16_t eth_type = static_cast<uint16_t>((i.vlan_id_inner >> 12) & 0x7u);
  // Bit 0 is L2, bits 1-3 the TPID code taken from above the inner VLAN, bits 4-15 the outer VLAN:
  // L2, code 1, VLAN 100 gives 0x643.
  r.encap = static_cast<uint16_t>(pm_is_l2(i) | (eth_type << 1) | ((i.vlan_id_outer & 0xfffu) << 4));
  uint16_t w = 1;
  if (i.flags & PIDB_IF_DEFAULT) w |= 0x2;
  if (i.flags & PIDB_IF_UNTAGGED) w |= 0x4;
  if (i.flags & PIDB_IF_PRIORITY) w |= 0x8;
  r.sub_word = static_cast<uint16_t>(w | ((i.vlan_id_inner & 0xfffu) << 4));
  // From the low end: push count 2 bits, pop count 2, outer ethertype 4, outer VLAN 12, inner VLAN
  // 12, filling all 32. The masks keep an oversized value out of its neighbour.
  r.rewrite = (i.rw_num_tag_psh & 0x3u) | ((i.rw_num_tag_pop & 0x3u) << 2) | ((i.rw_outer_etype & 0xfu) << 4) |
              ((static_cast<uint32_t>(i.rw_outer_vlan) & 0xfffu) << 8) |
              ((static_cast<uint32_t>(i.rw_inner_vlan) & 0xfffu) << 20);
}

uint16_t pm_spa_word(const dpa_pidb_ifinfo &spa_of, const dpa_pidb_ifinfo &info) {
  // SPA id 5 with member id 3 gives 5 | 3 << 10 = 0xc05.
  return static_cast<uint16_t>((dpa_ifinfo_spa_id(&spa_of) & 0x3ffu) |
                               ((dpa_ifinfo_spa_member_id(&info) & 0x3fu) << 10));
}

pm_location pm_locate(uint32_t ifh) {
  pm_location l;
  l.rc.unit_pp = dpa_fwdlib_get_unit_pp_port_id_from_ifh(ifh, &l.unit, &l.pp_port);
  l.rc.rack_slot = dpa_fwdlib_get_rack_slot_from_ifh(ifh, &l.rack, &l.slot, nullptr, nullptr);
  l.rc.core = dpa_fwdlib_get_core_from_ifh(ifh, &l.core);
  return l;
}

void pm_ids(dpa_pm_producer_rec &r, const dpa_pidb_ifinfo &info, const dpa_pidb_ifinfo &parent, bool sub,
            bool bundle_sub, const pm_location &loc) {
  const auto own_sys = static_cast<uint16_t>(dpa_ifinfo_sys_port_id(&info));
  r.xid = info.l2_xconnect_id;
  r.dst_sys_port = own_sys;
  // Only a port sub-interface borrows its parent's system port; a bundle sub-interface keeps its
  // own here but takes the parent's SPA id below.
  r.src_sys_port = sub && !bundle_sub ? static_cast<uint16_t>(dpa_ifinfo_sys_port_id(&parent)) : own_sys;
  r.local_port_id = static_cast<uint16_t>(info.local_port_id);
  r.pp_port_id = loc.pp_port;
  r.lif = info.lif;
  r.local_outlif = info.local_outlif;
  r.l2_encap = info.l2_encap;
  r.phy_gport_id = info.phy_gport_id;
  r.rif = static_cast<uint16_t>(info.rif);
  r.spa = pm_spa_word(bundle_sub ? parent : info, info);
  r.itmh2 = syspro_config_get_itmh2_hdr_support(loc.rack, loc.unit) ? 2 : 1;
  r.core = loc.core;
  r.lb_capability = syspro_config_get_lb_capability(loc.rack, loc.unit);
  r.unit = loc.unit;
  r.rack = loc.rack;
  r.slot = loc.slot;
}

}  // namespace eakit
