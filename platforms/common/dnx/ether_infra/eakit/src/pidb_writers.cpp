/*
 * Packs VLAN tags, tag rewrites and sub-interface flags into PIDB form and writes them by
 * interface handle. Each writer first builds its value with a pure packing function and then
 * returns the PIDB call's own code. Missing policy or rewrite information packs to zeros, and
 * those zeros are still written.
 */
#include "eakit/pidb_writers.h"

#include <cstring>

namespace eakit {

uint16_t tpid_code(uint16_t tpid) {
  switch (tpid) {
    case 0x8100: return 1;
    case 0x88a8: return 2;
    case 0x9100: return 3;
    case 0x9200: return 4;
    case 1: return 5;
    case 6: return 6;
    default: return 0;
  }
}

pidb_vlan_ref pack_vlan_ref(uint16_t outer_vlan, uint16_t inner_vlan, uint16_t tpid) {
  pidb_vlan_ref ref;
  std::memset(&ref, 0, sizeof ref);
  ref.outer_vlan = outer_vlan;
  // The TPID code sits above the 12 VLAN bits: inner VLAN 100 with TPID 0x88a8 (code 2) gives
  // 0x2064.
  ref.inner_vlan = static_cast<uint16_t>((inner_vlan & 0xfffu) | ((tpid_code(tpid) & 0x7u) << 12));
  return ref;
}

pidb_vlan_rewrite pack_vlan_rewrite(const ofa_rewrite_info *info) {
  pidb_vlan_rewrite rw;
  std::memset(&rw, 0, sizeof rw);
  if (info == nullptr) return rw;
  // One byte carries both counts: op 0x21 means push 1, pop 2.
  rw.num_tag_push = info->op & 0xfu;
  rw.num_tag_pop = static_cast<uint8_t>(info->op >> 4);
  rw.outer_etype = static_cast<uint16_t>(info->tpid);
  rw.outer_vlan = info->vlan1;
  rw.inner_vlan = info->vlan2;
  return rw;
}

pidb_subif_flags subif_flags(const eth_intf_policy_ext_type *plcy) {
  pidb_subif_flags f{0, 0, 0};
  if (plcy == nullptr || (plcy->valid_mask & 0x80u) == 0 || (plcy->encap & 1u) == 0) return f;
  if (plcy->tag_count == 0) {
    f.untagged = 1;
  } else if (plcy->tag_count == 1) {
    // TPID 1 is tested before VLAN 0, so a single tag with both is default, not priority. Two or
    // more tags set no flag.
    if (plcy->tags[0].tpid == 1)
      f.is_default = 1;
    else if (plcy->tags[0].vlan == 0)
      f.priority = 1;
  }
  return f;
}

int write_vlan_ref(uint32_t ifh, uint16_t outer_vlan, uint16_t inner_vlan, uint16_t tpid, void *ctx) {
  const pidb_vlan_ref ref = pack_vlan_ref(outer_vlan, inner_vlan, tpid);
  return dpa_pidb_set_vlan_ref(ifh, &ref, ctx);
}

int write_vlan_rewrite(uint32_t ifh, const ofa_rewrite_info *info) {
  const pidb_vlan_rewrite rw = pack_vlan_rewrite(info);
  return dpa_pidb_set_vlan_rewrite(ifh, &rw);
}

int write_subif_flags(uint32_t ifh, const eth_intf_policy_ext_type *plcy) {
  const pidb_subif_flags f = subif_flags(plcy);
  return dpa_pidb_set_subif_flags(ifh, &f);
}

}  // namespace eakit
