// One-field changes of existing NPU objects, each with its own immediate call: the dot1q tunnelling ethertype of a
// port and its sub-interfaces, the port's TPID1, the default and untagged flags of an l2port, the extended LIFs'
// interface type and inner VLAN, the bundle MTU; and three interface-manager queries.
#include <cstdio>
#include <cstring>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/syspro/syspro.h"
#include "vlanea_internal.h"

namespace {

using namespace vlanea;

// Changes single fields of objects that already exist, by sending an object that holds the key,
// the new value and, where the table has one, an operation code saying which field is meant. The
// largest road is the tunnelling ethertype: dnx_ether_ea_handle_qinq_etype_update compares old and
// new policy, checks all layer 2 sub-interfaces, then moves sub-interfaces and port in a fixed
// order. Extended-LIF changes share each_extlif, which walks an NPU mask. The remaining functions
// are independent calls that keep no state between them.
constexpr uint32_t kTunnEtypeValid = 0x800;
constexpr uint32_t kL2portTpidUpdate = 8;
// These bits choose the work in dnx_ether_ea_bcmdpa_update_intf_field and are also sent as the
// update's operation code, so their values are part of the request.
constexpr uint32_t kFlagRewrite = 0x1, kFlagOuterTpid = 0x2, kFlagPortRef = 0x4;
constexpr uint32_t kMatchTwoTags = 4;
constexpr uint8_t kPmFieldUpdate = 11;
constexpr uint32_t kContainsUntagged = 0x8, kContainsDefault = 0x4;

// Tags a match criteria matches, and whether it forces exact match; false for criteria without a rewrite check.
bool tags_of(uint32_t criteria, uint32_t *tags, bool *force_exact) {
  *force_exact = false;
  // Criteria 3 and 8 both match one tag, but 8 turns exact match on whatever the object says. On
  // false, *tags is left unset and must not be used.
  switch (criteria) {
    case 2: *tags = 0; return true;
    case 3: *tags = 1; return true;
    case 4: *tags = 2; return true;
    case 8: *tags = 1; *force_exact = true; return true;
    default: return false;
  }
}

// Entries are 12 bytes apart, with the TPID in the four bytes at offset 8: entry 2 is read at byte
// 32. The caller keeps i within the list.
uint32_t entry_tpid(const l2intf_match_encap_list &l, uint32_t i) {
  uint32_t v = 0;
  memcpy(&v, &l.entries[i * 12 + 8], 4);
  return v;
}
// The VLAN fills the first two bytes of the 12-byte entry.
uint16_t entry_vlan(const l2intf_match_encap_list &l, uint32_t i) {
  uint16_t v = 0;
  memcpy(&v, &l.entries[i * 12], 2);
  return v;
}

bool tunn_etype_set(const eth_intf_policy_ext_type &p) {
  // An ethertype equal to plain dot1q counts as not set, so configuring the default explicitly is
  // no change.
  return (p.valid_mask & kTunnEtypeValid) != 0 && p.tunnel_etype != 0 && p.tunnel_etype != kTpidDot1q;
}

// The three passes over a port's sub-interfaces that have an L2 LIF; the first failure ends them.
uint32_t each_l2_sub(uint32_t port, const std::vector<uint32_t> &subs, const char *fail_text,
                     uint32_t flags, uint32_t non_default, uint16_t etype, uint32_t check_only) {
  static constexpr const char *kFn = "dnx_ether_ea_handle_qinq_etype_update";
  // Updates made before a failure stay in place; the later sub-interfaces are not visited.
  for (uint32_t sub : subs) {
    uint32_t l2_lif = kNoLif;
    if (int rc = ifh_2_l2_lif(sub, &l2_lif); rc != 0) {
      VLANEA_DEBUG(VLANEA_DBG_FAIL, fail_text, kFn, static_cast<unsigned long>(sub));
      return static_cast<uint32_t>(rc);
    }
    // The lookup worked but there is no layer 2 LIF, so there is nothing to update here; the pass
    // goes on.
    if (l2_lif == kNoLif) {
      VLANEA_DEBUG(VLANEA_DBG_FAIL, "[%s][IFH 0x%lx][NULL obj handle]", kFn, static_cast<unsigned long>(sub));
      continue;
    }
    if (uint32_t rc = dnx_ether_ea_bcmdpa_update_intf_field(sub, port, flags, non_default, etype, check_only); rc != 0)
      return rc;
  }
  return 0;
}

// One extended-LIF update per NPU of the mask, from the lowest; a failure does not stop the loop. The last code.
template <class Set, class Done>
uint32_t each_extlif(uint32_t ifh, uint64_t npu_mask, Set &&set, Done &&done) {
  uint32_t last = 0;
  // Clears the lowest set bit each round: mask 0xA handles NPU 1, then NPU 3. An empty mask sends
  // nothing and returns 0.
  for (uint64_t m = npu_mask; m != 0; m &= m - 1) {
    const uint32_t npu = static_cast<uint32_t>(__builtin_ctzll(m));
    ofa::object<dpa_extlif> o;
    // Running out of memory does end the loop; NPUs already handled keep their update.
    if (!o) return CERR_POSIX_ENOMEM;
    dpa_extlif_set_key(o.get(), (static_cast<uint64_t>(ifh) << 32) | npu);
    set(o.get());
    const int rc = dpa_extlif_update(o.get());
    // The callback reports the result, and the transaction id is read from the object after the
    // update call.
    done(npu, rc, static_cast<unsigned>(trans_of(o.get(), dpa_extlif_get_trans_id)));
    last = static_cast<uint32_t>(rc);
  }
  return last;
}

}  // namespace

// Returns 1 when the effective ethertype changes. From 0x9100 to 0x9200 it gives non_default 1 and
// etype 0x9200; from 0x9100 to none it gives 0 and kTpidDot1q, again with result 1. Both outputs
// may be null and are filled even when nothing changed.
int dnx_ether_ea_dpa_eth_plcy_tunn_etype_delta_in(uint32_t *non_default, uint16_t *etype,
                                                  eth_intf_policy_ext_type old_plcy,
                                                  eth_intf_policy_ext_type new_plcy) {
  const bool was = tunn_etype_set(old_plcy), is = tunn_etype_set(new_plcy);
  if (non_default) *non_default = is ? 1 : 0;
  if (etype) *etype = is ? new_plcy.tunnel_etype : kTpidDot1q;
  return (was != is || (was && is && old_plcy.tunnel_etype != new_plcy.tunnel_etype)) ? 1 : 0;
}

uint32_t dnx_ether_ea_handle_qinq_etype_update(uint32_t ifh, eth_intf_policy_ext_type new_plcy,
                                              eth_intf_policy_ext_type old_plcy) {
  static constexpr const char *kFn = "dnx_ether_ea_handle_qinq_etype_update";
  const auto h = static_cast<unsigned long>(ifh);
  // A new policy that does not carry the field asks for no change, even if the old one had an
  // ethertype.
  if ((new_plcy.valid_mask & kTunnEtypeValid) == 0) return 0;
  uint32_t non_default = 0;
  uint16_t etype = 0;
  if (!dnx_ether_ea_dpa_eth_plcy_tunn_etype_delta_in(&non_default, &etype, old_plcy, new_plcy)) return 0;
  uint32_t dot1ad = 0;
  // Must be settled before any update: one dot1ad sub-interface is enough to refuse the change.
  if (int rc = ifh_2_dot1ad_subs_count(ifh, &dot1ad); rc != 0) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "[%s][IFH 0x%lx][failed to get count of dot1ad subintfs]", kFn, h);
    return static_cast<uint32_t>(rc);
  }
  if (dot1ad > 0) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL,
                 "[%s][IFH 0x%lx][%d dot1ad subintfs under this intf can't change the dot1q tunneling ethertype]",
                 kFn, h, dot1ad);
    trace<tp::qinq_etype_refused>(ifh, dot1ad);
    eqo_errmsg(&eqo_msg_rec_dnx_vlan_ea_error, -1,
               "dot1q tunneling ethertype cannot be changed when dot1ad L2 subintf configured on this port,", ifh,
               ". Please unconfigure this command");
    // Refused: the interface's status says so, nothing was changed.
    return CERR_POSIX_EINVAL;
  }
  uint32_t lif = 0;
  // A port whose LIF lookup fails is treated as having nothing to change, and the caller sees
  // success.
  if (ifh_2_lif(ifh, &lif) != 0) return 0;
  uint32_t l2_subs = 0;
  const int provisional = ifh_cnt_l2_sub_ints(ifh, &l2_subs);
  // Without sub-interfaces the port is all there is to change. The same path is taken when
  // counting fails: the port is updated and the counting error is returned.
  if (provisional != 0 || l2_subs == 0) {
    dnx_ether_ea_dpa_port_ethertype_update(ifh, non_default, etype);
    return static_cast<uint32_t>(provisional);
  }
  std::vector<uint32_t> subs;
  if (int rc = dnx_ether_ea_list_sub_ints(ifh, l2_subs, subs); rc != 0) {
    VLANEA_DEBUG(VLANEA_DBG_FAIL, "ifh_cnt_l2_sub_ints pidb call failed ifh: (0x%x) %s", ifh, cerr_strerror(rc));
    return static_cast<uint32_t>(rc);
  }
  // A check pass first, so that a rewrite the new ethertype cannot carry stops the change before anything moves.
  if (uint32_t rc = each_l2_sub(ifh, subs, "[%s][IFH 0x%lx][failed to get pidb l2 lif]", kFlagRewrite, non_default,
                                etype, 1);
      rc != 0)
    return rc;
  // Three write steps follow the check: the sub-interfaces with the port-reference operation, the
  // port's own ethertype, then the sub-interfaces' rewrites and outer TPIDs. Keep the order; an
  // error in this first step leaves the port on its old ethertype.
  if (uint32_t rc = each_l2_sub(ifh, subs, "[%s][IFH 0x%lx][failed]", kFlagPortRef, non_default, etype, 0); rc != 0)
    return rc;
  // Returns nothing, so a failure on the port does not stop the last pass.
  dnx_ether_ea_dpa_port_ethertype_update(ifh, non_default, etype);
  // An error here is returned with the port already changed; the earlier steps are not undone.
  return each_l2_sub(ifh, subs, "[%s][IFH 0x%lx]failed", kFlagRewrite | kFlagOuterTpid, non_default, etype, 0);
}

// Reads the sub-interface's object into cur and builds in upd just the fields named by flags. With
// check_only it stops before the update and answers whether the rewrite can be kept.
uint32_t dnx_ether_ea_bcmdpa_update_intf_field(uint32_t sub, uint32_t parent, uint32_t flags, uint32_t non_default,
                                               uint16_t etype, uint32_t check_only) {
  ofa::object<dpa_l2intf> cur, upd;
  if (!cur || !upd) return CERR_POSIX_ENOMEM;
  dpa_l2intf_set_key(cur.get(), sub);
  dpa_l2intf_set_key(upd.get(), sub);
  if (int rc = dpa_l2intf_get(cur.get()); rc != 0) {
    // A sub-interface with no object has nothing to change, so a pass over many goes on.
    if (static_cast<uint32_t>(rc) != DPA_RC_NOT_FOUND) return static_cast<uint32_t>(rc);
    trace<tp::intf_field_no_l2intf>();
    return 0;
  }
  uint32_t criteria = 0;
  dpa_l2intf_get_match_criteria(cur.get(), &criteria);
  l2intf_match_encap_list outer{}, inner{};
  // Anything but non_default 1 falls back to plain dot1q, whatever etype holds.
  const uint16_t tpid = non_default == 1 ? etype : kTpidDot1q;
  // The outer TPID is rewritten only for criteria matching two tags. All outer entries get the
  // same TPID, at most 64 of them, while their VLANs stay as read.
  if ((flags & kFlagOuterTpid) && criteria == kMatchTwoTags) {
    dpa_l2intf_get_match_encap_list(cur.get(), &outer);
    for (uint32_t i = 0; i < outer.count && i < 64; i++) {
      const uint32_t t = tpid;
      memcpy(&outer.entries[i * 12 + 8], &t, 4);
    }
    dpa_l2intf_set_match_encap_list(upd.get(), outer);
    // Read but not put into upd: the inner list is needed further down for the VLAN reference.
    dpa_l2intf_get_match_encap_list_inner(cur.get(), &inner);
  }
  bool unsupported = false;
  if (flags & kFlagRewrite) {
    ofa_rewrite_info ingress{}, egress{};
    uint8_t exact = 0;
    dpa_l2intf_get_rewrite_info_ingress(cur.get(), &ingress);
    dpa_l2intf_get_rewrite_info_egress(cur.get(), &egress);
    dpa_l2intf_get_exact_match(cur.get(), &exact);
    uint32_t tags = 0;
    bool force_exact = false;
    // Criteria outside 2, 3, 4 and 8 are refused here, before anything is sent; that holds in the
    // check pass as well.
    if (!tags_of(criteria, &tags, &force_exact)) return CERR_POSIX_EINVAL;
    if (force_exact) exact = 1;
    // One operation byte holds both counts, pushes in the low four bits and pops above them: 0x21
    // means two pops and one push.
    const uint32_t pushes = ingress.op & 0xfu, pops = ingress.op >> 4;
    if (!syspro_config_get_is_rw_supported(tags, pushes, pops, etype, ingress.tpid, exact)) {
      char name[32];
      dnx_eth_ea_rewrite_type_string(name, ingress.op, static_cast<uint16_t>(ingress.tpid));
      char text[1024];
      snprintf(text, sizeof text,
               "%s rewrite is not supported on this interface [ifh 0x%x] with encap tpid %x matching %d tags", name,
               sub, etype, tags);
      eqo_errmsg(&eqo_msg_rec_dnx_vlan_ea_config_error, 3, text);
      // The rewrite is emptied in both directions. In the check pass this ends as EINVAL; in a
      // writing pass the emptied rewrite is what gets sent.
      ingress = ofa_rewrite_info{};
      egress = ofa_rewrite_info{};
      unsupported = true;
    } else if (pops != 0) {
      // A rewrite that pops on ingress gets the new ethertype for its egress side; one without
      // pops keeps the egress TPID it had.
      egress.tpid = etype;
    }
    dpa_l2intf_set_rewrite_info_ingress(upd.get(), ingress);
    dpa_l2intf_set_rewrite_info_egress(upd.get(), egress);
  }
  // No update has gone out and no counter has moved at this point, though the operator may have
  // had the message above.
  if (check_only) return unsupported ? CERR_POSIX_EINVAL : 0;
  // The parent is set for all operations, so the port-reference pass needs no branch of its own.
  dpa_l2intf_set_l2port_refkey(upd.get(), parent);
  dpa_l2intf_set_l2_intf_update_op(upd.get(), flags);
  const int rc = dpa_l2intf_update(upd.get());
  const uint64_t trans = trans_of(upd.get(), dpa_l2intf_get_trans_id);
  if (rc != 0) {
    trace<tp::intf_field_update_failed>(sub, trans, rc);
    failed_update_l2intf_number_update();
    return static_cast<uint32_t>(rc);
  }
  successful_update_l2intf_number_update();
  trace<tp::intf_field_updated>(sub, trans);
  // Holds just for the final pass on two-tag sub-interfaces. The outer-TPID bit with these
  // criteria is also what filled outer and inner above; without it both lists would still be zero.
  if ((flags & (kFlagRewrite | kFlagOuterTpid)) == (kFlagRewrite | kFlagOuterTpid) && criteria == kMatchTwoTags) {
    // Takes the first outer and first inner entry, with the TPID just written, so the database
    // agrees with the object. A failure is returned although the object itself is already updated.
    if (uint32_t r = dnx_ether_ea_bcmdpa_set_pidb_vlan_ref(sub, entry_vlan(outer, 0), entry_vlan(inner, 0),
                                                            static_cast<uint16_t>(entry_tpid(outer, 0)), nullptr);
        r != 0) {
      trace<tp::intf_field_vlan_ref_failed>(sub, r);
      return r;
    }
    dnx_vlan_ea_pm_producer_send(0xffff, kPmFieldUpdate, &sub, 1, nullptr, nullptr, nullptr, 0);
  }
  return 0;
}

// Writes the port's TPID 1 to the NPU object and then to the interface database. Failures of
// either are reported through debug output alone, as the function returns nothing.
void dnx_ether_ea_dpa_port_ethertype_update(uint32_t ifh, uint32_t non_default, uint16_t etype) {
  static constexpr const char *kFn = "dnx_ether_ea_dpa_port_ethertype_update";
  const bool custom = non_default == 1;
  // Without an ethertype of its own the port goes back to kTpidDot1ad; the etype argument is not
  // used then.
  const uint16_t tpid = custom ? etype : kTpidDot1ad;
  if (uint32_t rc = dnx_ether_ea_dpa_port_update_field_tpid1(ifh, tpid); rc != 0) {
    if (custom)
      VLANEA_DEBUG(VLANEA_DBG_FAIL, "bcmdpa l2 port update tpid1 0x%x failed ifh: (0x%x) %s", tpid, ifh,
                   cerr_strerror(rc));
    else
      VLANEA_DEBUG(VLANEA_DBG_FAIL, "bcmdpa l2 port update tpid1 0x88a8 failed ifh: (0x%x) %s", ifh,
                   cerr_strerror(rc));
  }
  // Runs even if the NPU update failed. A TPID of 0x9100 is stored with kind 1, the default 0x88a8
  // with kind 0.
  if (dpa_pidb_set_etype(ifh, vlanea_pidb_etype_kind(tpid), tpid) != 0) {
    if (custom)
      VLANEA_DEBUG(VLANEA_DBG_FAIL, "[%s][ifh: (0x%x)][failed to set etype in pidb]", kFn, ifh);
    else
      VLANEA_DEBUG(VLANEA_DBG_FAIL, "[%s][IFH 0x%lx][failed to set etype in pidb]", kFn,
                   static_cast<unsigned long>(ifh));
  }
}

uint32_t dnx_ether_ea_dpa_port_update_field_tpid1(uint32_t ifh, uint16_t tpid) {
  VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "%s : port update tpid1 = 0x%x ", "dnx_ether_ea_dpa_port_update_field_tpid1",
               tpid);
  ofa::object<dpa_l2port> o;
  if (!o) return CERR_POSIX_ENOMEM;
  dpa_l2port_set_key(o.get(), ifh);
  dpa_l2port_set_port_tpid_1(o.get(), tpid);
  // The operation code names the TPID as the field to change, so the rest of the object can stay
  // unset.
  dpa_l2port_set_l2_port_update_op(o.get(), kL2portTpidUpdate);
  const int rc = dpa_l2port_update(o.get());
  trace<tp::port_tpid1_update>(ifh, trans_of(o.get(), dpa_l2port_get_trans_id), rc);
  return static_cast<uint32_t>(rc);
}

// Sets or clears one flag of a word that holds several: the current word is read first, because
// writing a fresh one would lose the other flag.
uint32_t dnx_ether_ea_bcmdpa_update_port_field(uint32_t ifh, uint32_t op) {
  ofa::object<dpa_l2port> cur, upd;
  if (!cur || !upd) return CERR_POSIX_ENOMEM;
  dpa_l2port_set_key(cur.get(), ifh);
  if (int rc = dpa_l2port_get(cur.get()); rc != 0) {
    kq_syslog(3, "%s : bcmdpa_dnx_l2_port_get failed, rc = %d", "dnx_ether_ea_bcmdpa_update_port_field", rc);
    return static_cast<uint32_t>(rc);
  }
  uint32_t word = 0;
  dpa_l2port_get_l2_port_contains(cur.get(), &word);
  // Starting from 0x4, operation 4 gives 0xC and a following operation 7 gives 0x8. Another code
  // sends the word back as it was read.
  switch (op) {
    case 4: word |= kContainsUntagged; break;
    case 5: word &= ~kContainsUntagged; break;
    case 6: word |= kContainsDefault; break;
    case 7: word &= ~kContainsDefault; break;
    default: break;
  }
  dpa_l2port_set_key(upd.get(), ifh);
  dpa_l2port_set_l2_port_contains(upd.get(), word);
  // The same number that chose the bit above also goes out as the update's operation code.
  dpa_l2port_set_l2_port_update_op(upd.get(), op);
  const int rc = dpa_l2port_update(upd.get());
  const uint64_t trans = trans_of(upd.get(), dpa_l2port_get_trans_id);
  if (rc != 0)
    trace<tp::port_field_failed>(ifh, op, rc, trans);
  else
    trace<tp::port_field_updated>(ifh, trans);
  return static_cast<uint32_t>(rc);
}

uint32_t dnx_ether_ea_bcmdpa_wide_data_update(uint32_t ifh, uint64_t npu_mask, uint32_t sub_flag) {
  static constexpr const char *kFn = "dnx_ether_ea_bcmdpa_wide_data_update";
  const auto h = static_cast<unsigned long>(ifh);
  // Sets the interface type on all NPUs of the mask: 2 when sub_flag is non-zero, else 1. The
  // result is traced for success and failure alike.
  return each_extlif(
      ifh, npu_mask, [&](dpa_extlif *o) { dpa_extlif_set_intf_type(o, sub_flag ? 2 : 1); },
      [&](uint32_t npu, int rc, unsigned trans) {
        if (rc != 0)
          VLANEA_DEBUG(VLANEA_DBG_FAIL, "[%s][IFH 0x%lx][wide data update failed on npu_id %d][dpa_trans_id,%u]", kFn,
                       h, npu, trans);
        else
          VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "[%s][IFH 0x%lx][wide data update passed on npu_id %d][dpa_trans_id,%u]",
                       kFn, h, npu, trans);
        trace<tp::wide_data_update>(ifh, trans, rc);
      });
}

// Marks the extended LIFs as type 2 and gives them the new inner VLAN in one update per NPU.
// Failures go to debug output without a trace event.
uint32_t dnx_ether_ea_bcmdpa_sub_intf_wide_data_update(uint32_t ifh, uint64_t npu_mask, uint16_t inner_vlan) {
  static constexpr const char *kFn = "dnx_ether_ea_bcmdpa_sub_intf_wide_data_update";
  const auto h = static_cast<unsigned long>(ifh);
  return each_extlif(
      ifh, npu_mask,
      [&](dpa_extlif *o) {
        dpa_extlif_set_intf_type(o, 2);
        dpa_extlif_set_l2_rewrite_inner_vlan(o, inner_vlan);
        dpa_extlif_set_l2_intf_update_op(o, 0);
      },
      [&](uint32_t npu, int rc, unsigned trans) {
        if (rc != 0) {
          VLANEA_DEBUG(VLANEA_DBG_FAIL,
                       "[%s][IFH 0x%lx][wide data inner vlan %d update failed on npu_id %d][dpa_trans_id,%u]", kFn, h,
                       inner_vlan, npu, trans);
          return;
        }
        VLANEA_DEBUG(VLANEA_DBG_PROGRESS,
                     "[%s][IFH 0x%lx][wide data inner vlan %d update passed on npu_id %d][dpa_trans_id,%u]", kFn, h,
                     inner_vlan, npu, trans);
        trace<tp::wide_data_inner_vlan>(ifh, trans);
      });
}

// Copies the MTU of a bundle's local member port to the bundle's own object. The handle ifh serves
// the traces only; the work is done on bundle.
uint32_t dnx_eth_ea_parent_bundle_mtu_change(uint32_t ifh, uint32_t bundle) {
  if (!dnx_ether_ea_is_j2()) return 0;
  uint32_t member = 0;
  // A bundle without a local member has no port to take an MTU from, which is not an error.
  if (ifh_2_local_member(bundle, &member) != 0 || member == 0) return 0;
  uint32_t mtu = 0;
  {
    ofa::object<dpa_l1port> port;
    if (!port) return CERR_POSIX_ENOMEM;
    dpa_l1port_set_key(port.get(), member);
    if (int rc = dpa_l1port_get(port.get()); rc != 0) return static_cast<uint32_t>(rc);
    dpa_l1port_get_mtu(port.get(), &mtu);
  }
  // An MTU of 0 is taken as not set and is kept from reaching the bundle.
  if (mtu == 0) return 0;
  ofa::object<dpa_lagport> lag(64);
  if (!lag) return CERR_POSIX_ENOMEM;
  dpa_lagport_set_key(lag.get(), bundle);
  dpa_lagport_set_flags(lag.get(), 2);
  dpa_lagport_set_mtu(lag.get(), mtu);
  // A failed update is traced and the caller still gets 0; the trace after it records the
  // attempted value in both cases.
  if (int rc = dpa_lagport_update(lag.get()); rc != 0) trace<tp::bundle_mtu_failed>(bundle, ifh, rc);
  trace<tp::bundle_mtu>(bundle, member, mtu, ifh);
  return 0;
}

int dnx_ether_ea_is_bundle_member(uint32_t ifh) {
  uint32_t state = 0xffffffff;
  // The answer lies in the return code: 0 means the interface is in the asked state. Other codes,
  // query errors included, read as no; the state word is required by the call but not looked at.
  return imc_s_state_query(g_imc_conn_ctx, ifh, IMC_CAPS_BUNDLE_MEMBERSHIP, IMC_STATE_BUNDLE_MEMBER, 0, &state) == 0 ? 1 : 0;
}

int dnx_ether_ea_has_sub_intf(uint32_t ifh) {
  uint32_t state = 0xffffffff;
  // Read the same way as the membership query above: a failed query counts as having no
  // sub-interfaces.
  return imc_s_state_query(g_imc_conn_ctx, ifh, IMC_CAPS_SUB_INTERFACES, IMC_STATE_HAS_SUB_INTERFACES, 0, &state) == 0 ? 1 : 0;
}

uint32_t dnx_eth_ea_get_mtu(uint32_t ifh, uint32_t *mtu) {
  // Handle 0 returns success without writing *mtu, so the caller should set it beforehand.
  if (ifh == 0) return 0;
  return static_cast<uint32_t>(imc_s_attr_query(g_imc_conn_ctx, ifh, IMC_ATTR_GROUP_PLAIN, IMC_ATTR_MTU, 1, sizeof(uint32_t), mtu));
}
