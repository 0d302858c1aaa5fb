// Interface lookups shared by the roads (card slot, parent LAG id, BVI mode) and the three PIDB writers.
#include <cstring>

#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/platform/platform.h"
#include "vlanea_internal.h"

namespace {

struct bvi_mode_cache {
  uint8_t egress = 0;
  uint8_t ingress = 0;
  bool valid = false;
};
bvi_mode_cache bvi_mode;

}  // namespace

uint32_t dnx_eth_ea_get_parent_lag_id(uint32_t ifh, uint16_t *lag_id) {
  if (lag_id == nullptr) return 22;
  uint32_t parent = 0;
  if (int rc = ifh_2_local_parent_ifh(ifh, &parent); rc != 0) {
    vlanea::trace<vlanea::tp::lag_no_local_parent>(ifh);
    return static_cast<uint32_t>(rc);
  }
  if (parent == 0) {
    vlanea::trace<vlanea::tp::lag_parent_zero>(ifh);
    return 22;
  }
  dpa_pidb_ifinfo info;
  std::memset(&info, 0, sizeof info);
  if (int rc = dpa_ifh_2_ifinfo(parent, 0, 0, &info); rc != 0) {
    vlanea::trace<vlanea::tp::lag_parent_info_failed>(parent);
    return static_cast<uint32_t>(rc);
  }
  *lag_id = static_cast<uint16_t>(dpa_ifinfo_spa_id(&info));
  return 0;
}

uint8_t dnx_eth_ea_get_bvi_op_mode(uint32_t direction) {
  if (!bvi_mode.valid) {
    ofa::object<dpa_global> global;
    if (global && dpa_global_set_key(global.get(), 0) == 0 && dpa_global_get(global.get()) == 0) {
      uint32_t egress = 0, ingress = 0;
      (void)dpa_global_get_bvi_egress_1_pass(global.get(), &egress);
      (void)dpa_global_get_bvi_ingress_1_pass(global.get(), &ingress);
      bvi_mode.egress = egress != 0 ? static_cast<uint8_t>(egress) : 1;
      bvi_mode.ingress = ingress != 0 ? static_cast<uint8_t>(ingress) : 1;
      bvi_mode.valid = true;
    }
  }
  return direction == 0 ? bvi_mode.egress : bvi_mode.ingress;
}

void dnx_eth_ea_bvi_op_mode_forget(void) { bvi_mode = bvi_mode_cache{}; }

uint16_t dnx_ether_ea_tpid_code(uint16_t tpid) {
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

pidb_vlan_ref dnx_ether_ea_pack_vlan_ref(uint16_t outer_vlan, uint16_t inner_vlan, uint16_t tpid) {
  // Bytes 2-3 carry the inner VLAN (bits 0-11) and the TPID code (bits 12-14); bytes 4-7 stay zero.
  pidb_vlan_ref ref;
  std::memset(&ref, 0, sizeof ref);
  ref.outer_vlan = outer_vlan;
  ref.inner_vlan = static_cast<uint16_t>((inner_vlan & 0xfffu) | ((dnx_ether_ea_tpid_code(tpid) & 0x7u) << 12));
  return ref;
}

pidb_vlan_rewrite dnx_ether_ea_pack_vlan_rewrite(const ofa_rewrite_info *info) {
  pidb_vlan_rewrite rw;
  std::memset(&rw, 0, sizeof rw);
  if (info == nullptr) return rw;
  rw.num_tag_push = info->op & 0xfu;
  rw.num_tag_pop = static_cast<uint8_t>(info->op >> 4);
  rw.outer_etype = static_cast<uint16_t>(info->tpid);
  rw.outer_vlan = info->vlan1;
  rw.inner_vlan = info->vlan2;
  return rw;
}

pidb_subif_flags dnx_ether_ea_subif_flags(const eth_intf_policy_ext_type *plcy) {
  pidb_subif_flags f{0, 0, 0};
  if (plcy == nullptr || (plcy->valid_mask & 0x80u) == 0 || (plcy->encap & 1u) == 0) return f;
  if (plcy->tag_count == 0) {
    f.untagged = 1;
  } else if (plcy->tag_count == 1) {
    if (plcy->tags[0].tpid == 1)
      f.is_default = 1;
    else if (plcy->tags[0].vlan == 0)
      f.priority = 1;
  }
  return f;
}

uint32_t dnx_ether_ea_bcmdpa_set_pidb_vlan_ref(uint32_t ifh, uint16_t outer_vlan, uint16_t inner_vlan, uint16_t tpid,
                                               void *ctx) {
  vlanea::trace<vlanea::tp::pidb_vlan_ref_set>(ifh, dnx_ether_ea_tpid_code(tpid), outer_vlan, inner_vlan);
  const pidb_vlan_ref ref = dnx_ether_ea_pack_vlan_ref(outer_vlan, inner_vlan, tpid);
  const int rc = dpa_pidb_set_vlan_ref(ifh, &ref, ctx);
  if (rc != 0) {
    VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "[%s][IFH 0x%lx][VLAN ref set failed]", "dnx_ether_ea_bcmdpa_set_pidb_vlan_ref",
                 static_cast<unsigned long>(ifh));
    vlanea::trace<vlanea::tp::pidb_vlan_ref_failed>(ifh, rc);
  }
  return static_cast<uint32_t>(rc);
}

uint32_t dnx_ether_ea_set_pidb_vlan_rewrite(uint32_t ifh, const ofa_rewrite_info *info) {
  const pidb_vlan_rewrite rw = dnx_ether_ea_pack_vlan_rewrite(info);
  const int rc = dpa_pidb_set_vlan_rewrite(ifh, &rw);
  if (rc != 0) vlanea::trace<vlanea::tp::pidb_vlan_rewrite_failed>(ifh, rc);
  return static_cast<uint32_t>(rc);
}

uint32_t dnx_ether_ea_set_pidb_sub_intf_flags(uint32_t ifh, const eth_intf_policy_ext_type *plcy) {
  const pidb_subif_flags f = dnx_ether_ea_subif_flags(plcy);
  const int rc = dpa_pidb_set_subif_flags(ifh, &f);
  if (rc != 0) vlanea::trace<vlanea::tp::pidb_subif_flags_failed>(ifh, rc);
  return static_cast<uint32_t>(rc);
}
