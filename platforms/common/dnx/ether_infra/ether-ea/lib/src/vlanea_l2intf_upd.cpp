// Sub-interface L2 interface update: the l2intf of a changed sub-interface gets its new match lists, rewrite,
// forwarding protocol and admin state, its VLAN ranges follow its encapsulation, and its PIDB entry and CFM points
// follow the l2intf. Failures stay per interface; only the work area and the extended-LIF update fail the batch.
#include <cstring>
#include <new>
#include <vector>

#include "hostos/syspro/syspro.h"
#include "vlanea_batch.h"
#include "vlanea_internal.h"

using namespace vlanea;

namespace {

constexpr uint32_t kCollectBits = VLANEA_CHG_L2_PROTO | VLANEA_CHG_ENCAP | VLANEA_CHG_REWRITE;
constexpr uint32_t kOpRewrite = 0x1, kOpAdmin = 0x80, kOpFwdProtoOn = 0x20000, kOpFwdProtoOff = 0x40000;
constexpr uint8_t kEncapPresent = 0x1, kEncapDefault = 0x4;
constexpr uint32_t kL2TypeUntagged = 3, kL2TypeL3Sub = 5;
constexpr uint32_t kPortClearUntagged = 5, kPortClearDefault = 7;
constexpr uint16_t kTagTypeUntagged = 6;
constexpr size_t kEntryBytes = 12;

// What the update collects per changed sub-interface before it builds any object.
struct l2intf_upd_work {
  l2intf_match_encap_list outer{}, inner{};
  ofa_rewrite_info ingress{}, egress{};
  uint32_t criteria = 0, inner_any = 0, exact = 0, l2_intf_type = 1;
  uint64_t parent_mask = 0;
  uint32_t parent_gport = 0;
  uint16_t sys_port = 0;
  uint32_t rif = 0;
};

bool l3_sub(uint32_t t) { return t == ETHER_INTF_TYPE_L3_SUBIF_PHYSICAL || t == ETHER_INTF_TYPE_L3_SUBIF_BUNDLE; }
bool l2_sub(uint32_t t) { return t == ETHER_INTF_TYPE_L2_SUBIF_PHYSICAL || t == ETHER_INTF_TYPE_L2_SUBIF_BUNDLE; }
bool has_encap(const eth_intf_policy_ext_type &p) { return (p.encap & kEncapPresent) != 0; }

struct first_entry {
  uint16_t vlan = 0;
  uint32_t tpid = 0;
};
first_entry first_of(const l2intf_match_encap_list &l) {
  first_entry e;
  std::memcpy(&e.vlan, &l.entries[0], 2);
  std::memcpy(&e.tpid, &l.entries[8], 4);
  return e;
}

bool same_ranges(const eth_vlan_range_type *a, uint32_t na, const eth_vlan_range_type *b, uint32_t nb) {
  if (na != nb) return false;
  if (na == 0) return true;
  if (a == nullptr || b == nullptr) return a == b;
  return std::memcmp(a, b, na * sizeof(eth_vlan_range_type)) == 0;
}

// One sub-interface's data; its first failure is its code.
uint32_t collect_one(uint32_t intf_type, uint32_t ifh, const eth_intf_policy_ext_type &p, l2intf_upd_work &w) {
  dpa_pidb_ifinfo info{};
  if (const int rc = dpa_ifh_2_ifinfo(p.parent, 0, 0, &info); rc != 0) {
    trace<tp::l2upd_parent_pidb_failed>(p.parent, rc);
    return static_cast<uint32_t>(rc);
  }
  w.parent_mask = info.npu_mask;
  w.parent_gport = info.gport;
  info = dpa_pidb_ifinfo{};
  if (const int rc = dpa_ifh_2_ifinfo(ifh, 0, 0, &info); rc != 0) {
    trace<tp::l2upd_pidb_failed>(ifh, rc);
    return static_cast<uint32_t>(rc);
  }
  w.sys_port = static_cast<uint16_t>(dpa_ifinfo_sys_port_id(&info) & 0x7fff);
  w.rif = info.rif;
  if (const uint32_t rc = dnx_eth_ea_sub_intf_get_rw_profile(ifh, &p, &w.ingress, &w.egress); rc != 0) {
    trace<tp::l2upd_rewrite_failed>(ifh, rc);
    return rc;
  }
  w.criteria = 0;
  w.l2_intf_type = 1;
  if (const uint32_t rc = dnx_ether_ea_get_encap_info(ifh, &p, &w.outer, &w.inner, &w.criteria, &w.inner_any,
                                                      &w.exact, &w.l2_intf_type, 1);
      rc != 0) {
    trace<tp::l2upd_encap_failed>(ifh, rc);
    return rc;
  }
  if (l3_sub(intf_type)) w.l2_intf_type = kL2TypeL3Sub;
  return 0;
}

// Ranges both encapsulations have on the same parent stay as they are: the new lists do not make them again and
// the old lists do not release them. Such an entry loses its range flag in the list given.
void drop_shared(l2intf_match_encap_list &l, const l2intf_match_encap_list &other) {
  const uint32_t n = l.count < 64 ? l.count : 64, m = other.count < 64 ? other.count : 64;
  for (uint32_t e = 0; e < n; e++) {
    uint8_t *entry = &l.entries[e * kEntryBytes];
    for (uint32_t k = 0; k < m; k++) {
      if (std::memcmp(entry, &other.entries[k * kEntryBytes], 8) != 0) continue;
      std::memset(entry + 4, 0, 4);
      break;
    }
  }
}

struct encap_lists {
  l2intf_match_encap_list outer{}, inner{};
};

// The lists of the encapsulation a sub-interface had; 0 or the read's code.
uint32_t old_lists(uint32_t ifh, const eth_intf_policy_ext_type &old_plcy, encap_lists &out) {
  uint32_t criteria = 0, inner_any = 0, exact = 0, l2_type = 1;
  const uint32_t rc = dnx_ether_ea_get_encap_info(ifh, &old_plcy, &out.outer, &out.inner, &criteria, &inner_any,
                                                  &exact, &l2_type, 0);
  if (rc != 0) trace<tp::l2upd_old_encap_failed>(ifh, rc);
  return rc;
}

uint32_t release_ranges(uint32_t intf_type, uint32_t ifh, uint32_t parent, const encap_lists &l,
                        const eth_ea_ul_mbrs_type *mbrs) {
  const uint32_t rc = sub_intf_vlan_range_delete(intf_type, ifh, parent, &l.outer, &l.inner, mbrs, 0, 0);
  if (rc != 0) trace<tp::l2upd_range_release_failed>(ifh, rc);
  return rc;
}

// The VLAN ranges of an L2 sub-interface whose encapsulation changed: the new ones made, then the old ones
// released, so that no range of a replaced encapsulation stays behind.
void ranges_update(uint32_t intf_type, uint32_t count, const uint32_t *ifhs, const eth_intf_policy_ext_type *new_plcys,
                   const eth_intf_policy_ext_type *old_plcys, const eth_ea_ul_mbrs_type *base_mbrs,
                   const std::vector<l2intf_upd_work> &work, uint32_t *status) {
  for (uint32_t i = 0; i < count; i++) {
    const eth_intf_policy_ext_type &np = new_plcys[i], &op = old_plcys[i];
    if (status[i] != 0 || (np.flags & VLANEA_PLCY_FLAG_L2) == 0) continue;
    if (!vlanea_encap_changed(op, np)) continue;
    const eth_ea_ul_mbrs_type *mbrs = base_mbrs != nullptr ? &base_mbrs[i] : nullptr;
    encap_lists before;
    if (has_encap(op)) {
      if (const uint32_t rc = old_lists(ifhs[i], op, before); rc != 0) {
        status[i] = rc;
        continue;
      }
    }
    if (!has_encap(np)) {
      if (const uint32_t rc = release_ranges(intf_type, ifhs[i], op.parent, before, mbrs); rc != 0) status[i] = rc;
      continue;
    }
    encap_lists made{work[i].outer, work[i].inner};
    if (has_encap(op) && op.parent == np.parent) {
      drop_shared(made.outer, before.outer);
      drop_shared(made.inner, before.inner);
      drop_shared(before.outer, work[i].outer);
      drop_shared(before.inner, work[i].inner);
    }
    if (const uint32_t rc = sub_intf_vlan_range_create(intf_type, ifhs[i], np.parent, &made.outer, &made.inner, mbrs,
                                                       0, work[i].parent_mask);
        rc != 0) {
      trace<tp::l2upd_range_create_failed>(ifhs[i], rc);
      status[i] = rc;
      continue;
    }
    if (!has_encap(op)) continue;
    if (const uint32_t rc = release_ranges(intf_type, ifhs[i], op.parent, before, mbrs); rc != 0) status[i] = rc;
  }
}

dpa_l2intf *update_object(uint32_t ifh, const eth_intf_policy_ext_type &p, uint32_t mask, bool changed,
                          const l2intf_upd_work &w) {
  dpa_l2intf *o = dpa_l2intf_ctor();
  if (o == nullptr) return nullptr;
  dpa_l2intf_set_key(o, ifh);
  const bool admin = (mask & VLANEA_CHG_ADMIN) != 0;
  if (!changed) {
    dpa_l2intf_set_admin_up(o, p.admin_up);
    dpa_l2intf_set_l2_intf_update_op(o, kOpAdmin);
    return o;
  }
  dpa_l2intf_set_rewrite_info_ingress(o, w.ingress);
  dpa_l2intf_set_rewrite_info_egress(o, w.egress);
  uint32_t op = kOpRewrite;
  if (admin) {
    op |= kOpAdmin;
    dpa_l2intf_set_admin_up(o, p.admin_up);
  }
  if ((mask & VLANEA_CHG_L2_PROTO) != 0) {
    // One word per interface: a neighbour's protocol bit must not travel to this one.
    uint16_t proto = 0;
    dnx_eth_ea_get_l2intf_fwd_proto(mask, &p, &proto);
    dpa_l2intf_set_l2intf_fwd_proto(o, proto);
    op |= (p.l2_proto & 0x7) != 0 ? kOpFwdProtoOn : kOpFwdProtoOff;
  }
  dpa_l2intf_set_l2_intf_update_op(o, op);
  dpa_l2intf_set_match_encap_list(o, w.outer);
  dpa_l2intf_set_match_encap_list_inner(o, w.inner);
  dpa_l2intf_set_match_criteria(o, w.criteria);
  dpa_l2intf_set_l2_intf_type(o, w.l2_intf_type);
  dpa_l2intf_set_exact_match(o, static_cast<uint8_t>(w.exact));
  dpa_l2intf_set_inner_any(o, static_cast<uint8_t>(w.inner_any));
  dpa_l2intf_set_efp_present(o, p.encap & kEncapPresent);
  return o;
}

// The parent port's flag of an encapsulation that went away: 0 when none is kept for it.
uint32_t removed_port_flag(const eth_intf_policy_ext_type &old_plcy) {
  const bool dflt = (old_plcy.encap & kEncapDefault) != 0;
  if (old_plcy.tag_count == 1) return dflt || old_plcy.tags[0].tpid == kTpidDefault ? kPortClearDefault : 0;
  if (dflt) return kPortClearDefault;
  return old_plcy.tag_count == 0 ? kPortClearUntagged : 0;
}

// The PIDB and CFM steps that follow a changed l2intf; the first failure is the code.
uint32_t follow_ups(uint32_t ifh, const eth_intf_policy_ext_type &np, const eth_intf_policy_ext_type &op,
                    const l2intf_upd_work &w, bool cfm) {
  if (has_encap(op) && !has_encap(np)) {
    if (const uint32_t port_op = removed_port_flag(op); port_op != 0) {
      if (const uint32_t rc = dnx_ether_ea_bcmdpa_update_port_field(np.parent, port_op); rc != 0) {
        if (port_op == kPortClearDefault)
          trace<tp::l2upd_default_clear_failed>(ifh, rc);
        else
          trace<tp::l2upd_untagged_clear_failed>(ifh, rc);
        return rc;
      }
    }
  }
  const uint16_t new_tpid = np.tags[0].tpid, old_tpid = op.tags[0].tpid;
  if (new_tpid == kTpidDot1ad && old_tpid != kTpidDot1ad) {
    if (const int rc = dpa_pidb_incr_dot1ad_subs(np.parent); rc != 0) {
      trace<tp::l2upd_dot1ad_incr_failed>(ifh, rc);
      return static_cast<uint32_t>(rc);
    }
  } else if (old_tpid == kTpidDot1ad && new_tpid != kTpidDot1ad) {
    if (const int rc = dpa_pidb_decr_dot1ad_subs(np.parent); rc != 0) {
      trace<tp::l2upd_dot1ad_decr_failed>(ifh, rc);
      return static_cast<uint32_t>(rc);
    }
  }
  const first_entry outer = first_of(w.outer), inner = first_of(w.inner);
  const uint16_t tag_type = w.l2_intf_type == kL2TypeUntagged ? kTagTypeUntagged : static_cast<uint16_t>(outer.tpid);
  if (const uint32_t rc = dnx_ether_ea_bcmdpa_set_pidb_vlan_ref(ifh, outer.vlan, inner.vlan, tag_type, nullptr);
      rc != 0) {
    trace<tp::l2upd_vlan_ref_failed>(ifh, rc);
    return rc;
  }
  if (const uint32_t rc = dnx_ether_ea_set_pidb_vlan_rewrite(ifh, &w.ingress); rc != 0) {
    trace<tp::l2upd_vlan_rewrite_failed>(ifh, rc);
    return rc;
  }
  if (const uint32_t rc = dnx_ether_ea_set_pidb_sub_intf_flags(ifh, &np); rc != 0) {
    trace<tp::l2upd_subif_flags_failed>(ifh, rc);
    return rc;
  }
  // The offloaded MEP takes both tags of the new encapsulation.
  if (cfm)
    dpa_cfm_lmep_reconfig_on_encap_chg(ifh, outer.vlan, static_cast<uint16_t>(outer.tpid), inner.vlan,
                                       static_cast<uint16_t>(inner.tpid));
  return 0;
}

}  // namespace

// The tags alone do not tell a change of VLAN ranges: ranges 100-200 and 300-400 under the same tag differ.
bool vlanea_encap_changed(const eth_intf_policy_ext_type &old_plcy, const eth_intf_policy_ext_type &new_plcy) {
  if (dnx_eth_ea_sub_intf_check_encap_changed(&old_plcy, &new_plcy) != 0) return true;
  return !same_ranges(old_plcy.outer_ranges, old_plcy.outer_range_count, new_plcy.outer_ranges,
                      new_plcy.outer_range_count) ||
         !same_ranges(old_plcy.inner_ranges, old_plcy.inner_range_count, new_plcy.inner_ranges,
                      new_plcy.inner_range_count);
}

uint32_t l2intf_update(uint32_t intf_type, uint32_t count, const uint32_t *ifhs,
                       const eth_intf_policy_ext_type *new_plcys, const eth_intf_policy_ext_type *old_plcys,
                       const uint32_t *masks, const eth_ea_ul_mbrs_type *base_mbrs, const uint32_t *cfm,
                       uint32_t *status) {
  if (count == 0) return 0;
  std::vector<l2intf_upd_work> work;
  std::vector<uint8_t> changed;
  try {
    work.resize(count);
    changed.assign(count, 0);
  } catch (const std::bad_alloc &) {
    return CERR_POSIX_ENOMEM;
  }

  for (uint32_t i = 0; i < count; i++) {
    if ((masks[i] & kCollectBits) == 0) continue;
    changed[i] = 1;
    // An entry that failed earlier keeps that code.
    if (const uint32_t rc = collect_one(intf_type, ifhs[i], new_plcys[i], work[i]); rc != 0 && status[i] == 0)
      status[i] = rc;
  }

  ranges_update(intf_type, count, ifhs, new_plcys, old_plcys, base_mbrs, work, status);

  {
    batch_builder b(0, ifhs, new_plcys, status);
    for (uint32_t i = 0; i < count; i++) {
      if (status[i] != 0 || (changed[i] == 0 && (masks[i] & VLANEA_CHG_ADMIN) == 0)) {
        changed[i] = 0;
        b.skip(OFA_BATCH_OP_UPDATE);
        continue;
      }
      b.add(update_object(ifhs[i], new_plcys[i], masks[i], changed[i] != 0, work[i]), OFA_BATCH_OP_UPDATE);
    }
    b.finish();
  }

  for (uint32_t i = 0; i < count; i++) {
    if (status[i] != 0 || changed[i] == 0) continue;
    status[i] = follow_ups(ifhs[i], new_plcys[i], old_plcys[i], work[i], cfm != nullptr && cfm[i] != 0);
  }

  if (!l2_sub(intf_type) || syspro_config_get_extended_lif_supported(dnx_ether_ea_get_rack(), 0) == 0) return 0;
  std::vector<uint64_t> parent_masks;
  std::vector<ofa_rewrite_info> ingress;
  try {
    parent_masks.resize(count);
    ingress.resize(count);
  } catch (const std::bad_alloc &) {
    return CERR_POSIX_ENOMEM;
  }
  // Only the sub-interfaces whose rewrite was collected take part (the others keep a zero mask).
  for (uint32_t i = 0; i < count; i++) {
    parent_masks[i] = changed[i] != 0 ? work[i].parent_mask : 0;
    ingress[i] = work[i].ingress;
  }
  return dnx_ether_ea_sub_intf_extlif_update(count, ifhs, status, parent_masks.data(), ingress.data());
}
