// What a bundle or PWHE member change does to the NPU: the NPUs the parent has members on, those it gains or
// loses, the per-NPU extended LIFs, the VRRP bookkeeping, the parent's own objects and, for sub-interfaces over a
// bundle, their l2intf, FHRP and l3intf objects and the PIC list.
//
// The member lists are the host's: a count without handles holds nothing, and a member on an NPU beyond 7 is
// refused before its id could be used as a shift.
#include <cstring>
#include <new>
#include <vector>

#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "vlanea_batch.h"
#include "vlanea_internal.h"

namespace {

using namespace vlanea;

// Eight NPUs. It serves as array size, as loop bound and as the shift that exposes mask bits
// beyond NPU 7.
constexpr uint32_t kNpus = VLANEA_MAX_MEMBER_NPU + 1;
// The sizes the VRID buffers must have; add_del_bdl_mem_fhrp_update checks its record types
// against them at compile time.
constexpr size_t kVridRecord = 288, kVridArray = 576;

// The NPU of one member, refusing ids the masks cannot hold.
uint32_t member_npu(uint32_t member, uint32_t *npu) {
  if (const int rc = ifh_2_npu_id(member, npu); rc != 0) return static_cast<uint32_t>(rc);
  // NPU 7 passes and 8 gives 22. The limit also protects mask_change's counter array, which has
  // eight entries and is indexed by this id.
  return *npu > VLANEA_MAX_MEMBER_NPU ? CERR_POSIX_EINVAL : 0;
}

// The NPU a removed member was on, from the LAG object's local member slots (read once per mask change).
class lag_members {
 public:
  // Stores the key and nothing more. The LAG object is read on the first npu_of call, so a change
  // whose members all resolve costs no read.
  explicit lag_members(uint32_t key) : key_(key) {}

  // 0 and the NPU of the member's first local slot; the read's code, or `missing` when no slot holds it.
  uint32_t npu_of(uint32_t member, uint32_t missing, uint32_t *npu) {
    if (!obj_) {
      obj_ = ofa::object<dpa_lagport>(kSlots);
      // An allocation failure leaves obj_ empty, so the next call tries again. A failed read is
      // different: obj_ is set by then, and read_rc_ repeats the same code for the members that
      // follow.
      if (!obj_) return CERR_POSIX_ENOMEM;
      dpa_lagport_set_key(obj_.get(), key_);
      if (const int rc = dpa_lagport_get(obj_.get()); rc != 0) {
        read_rc_ = static_cast<uint32_t>(rc);
        return read_rc_;
      }
    }
    if (read_rc_ != 0) return read_rc_;
    uint32_t max = 0;
    dpa_lagport_get_max_member_count(obj_.get(), &max);
    // The object was made for kSlots members, so a larger reported count is cut: with 80, slots 0
    // to 63 are searched.
    if (max > kSlots) max = kSlots;
    for (uint32_t s = 0; s < max; s++) {
      uint8_t local = 0;
      uint32_t mifh = 0;
      if (dpa_lagport_get_is_local(obj_.get(), s, &local) != 0 || local == 0) continue;
      // A slot with handle 0 is treated as empty, so it cannot match even if the member asked for
      // is 0.
      if (dpa_lagport_get_mifh(obj_.get(), s, &mifh) != 0 || mifh == 0 || mifh != member) continue;
      // An unreadable NPU id does not end the search; a later slot may hold the same member.
      if (dpa_lagport_get_mbr_npu_id(obj_.get(), s, npu) != 0) continue;
      return *npu > VLANEA_MAX_MEMBER_NPU ? CERR_POSIX_EINVAL : 0;
    }
    // The caller passes its own failed lookup's code as missing, so a member found nowhere is
    // reported with the original reason.
    return missing;
  }

 private:
  static constexpr uint32_t kSlots = 64;
  uint32_t key_;
  // Must start empty: a default-constructed ofa::object is used in this unit as a ready object,
  // while npu_of takes an empty one to mean that nothing has been read yet.
  ofa::object<dpa_lagport> obj_ = ofa::object<dpa_lagport>::adopt(nullptr);
  uint32_t read_rc_ = 0;
};

// The shared frame of both mask changes; the LAG fallback only for a bundle on delete.
uint32_t mask_change(bool bundle, uint32_t ifh, const eth_ea_ul_mbrs_type *base, const eth_ea_ul_mbrs_type *changed,
                     uint32_t is_add, uint64_t *mask) {
  if (mask == nullptr) return CERR_POSIX_EINVAL;
  *mask = 0;
  dpa_pidb_ifinfo info{};
  // From here on each early return leaves *mask at 0, because the answer is written in one go at
  // the end.
  if (const int rc = dpa_ifh_2_ifinfo(ifh, 0, 0, &info); rc != 0) return static_cast<uint32_t>(rc);
  uint32_t lag_key = ifh;
  // A sub-interface over a bundle finds its members under its bundle's LAG.
  const bool over_bundle = (info.flags & (PIDB_IF_BUNDLE | PIDB_IF_BUNDLE_SUB)) != 0;
  if (bundle && over_bundle && (info.flags & PIDB_IF_SUB) != 0) lag_key = info.parent_ifh;
  // A base list counted but not given cannot say where the parent stays: nothing is guessed from it.
  if (base != nullptr && base->count != 0 && base->ifhs == nullptr) {
    // Called for its trace; the count is not used.
    vlanea_member_count(base, 0, ifh);
    return VLANEA_ERR_INVALID_ARG;
  }
  // Counters wide enough for any list the host hands over.
  uint32_t count[kNpus] = {};
  // In both directions base is the list after the change: it contains joining members and no
  // longer contains leaving ones. Taking the joining members out of the counts, or putting the
  // leaving ones back, rebuilds the members per NPU before the change, and comparing the two
  // states gives the answer.
  uint64_t base_mask = 0;
  // A null base counts as an empty list: an add then gains nothing, and a delete loses each NPU
  // that a leaving member was on.
  const uint32_t nb = base != nullptr ? base->count : 0;
  for (uint32_t k = 0; k < nb; k++) {
    uint32_t npu = 0;
    if (const uint32_t rc = member_npu(base->ifhs[k], &npu); rc != 0) return rc;
    count[npu]++;
    base_mask |= 1ull << npu;
  }
  lag_members lag(lag_key);
  // Changed members that are counted but not given come out as 0 here. The two states are then
  // equal and the mask is 0.
  const uint32_t nc = vlanea_member_count(changed, 0, ifh);
  for (uint32_t k = 0; k < nc; k++) {
    uint32_t npu = 0;
    if (const int rc = ifh_2_npu_id(changed->ifhs[k], &npu); rc != 0) {
      // On delete a bundle's port may no longer resolve to an NPU, so the LAG object is asked
      // instead. On add, or for PWHE, the failed lookup ends the call.
      if (is_add != 0 || !bundle) return static_cast<uint32_t>(rc);
      if (const uint32_t lrc = lag.npu_of(changed->ifhs[k], static_cast<uint32_t>(rc), &npu); lrc != 0) return lrc;
    } else if (npu > VLANEA_MAX_MEMBER_NPU) {
      return CERR_POSIX_EINVAL;
    }
    // The counters are unsigned. An NPU with no base members wraps to 4294967295 and so shows up
    // in other, but its bit is missing from base_mask and it is not reported as gained.
    if (is_add != 0)
      count[npu]--;
    else
      count[npu]++;
  }
  // The NPUs with members before the change. Add with base on NPUs 1, 1, 2 and joiners on 1 and 2:
  // the counts drop to 1 and 0, other is 0x2, base_mask 0x6, result 0x4, so NPU 2 is gained.
  // Delete with base on 1 and leavers on 1 and 2: other is 0x6, base_mask 0x2, result 0x4, so NPU
  // 2 is lost.
  uint64_t other = 0;
  for (uint32_t n = 0; n < kNpus; n++)
    if (count[n] != 0) other |= 1ull << n;
  *mask = is_add != 0 ? (base_mask & ~other) : (other & ~base_mask);
  return 0;
}

uint32_t mask_change_of(uint32_t intf_type, uint32_t ifh, const eth_ea_ul_mbrs_type *base,
                        const eth_ea_ul_mbrs_type *changed, uint32_t is_add, uint64_t *mask) {
  // Anything that is not PWHE takes the bundle form, sub-interfaces over a bundle included.
  return intf_type == ETHER_INTF_TYPE_PWHE ? dnx_eth_pwhe_util_get_mask_change(ifh, base, changed, is_add, mask)
                                           : dnx_eth_bundle_util_get_mask_change(ifh, base, changed, is_add, mask);
}

// One step's object batch over the whole batch: entry i for interface i, a placeholder where `skip` says so.
template <class Make>
void update_batch(uint32_t count, const uint32_t *ifhs, const uint32_t *decide, uint32_t *results, Make make) {
  // decide must not be the same array as results: the callers pass a copy taken beforehand, so
  // codes written by the batch cannot change which entries become placeholders.
  batch_builder b(0, ifhs, nullptr, results);
  for (uint32_t i = 0; i < count; i++) {
    if (decide[i] != 0) {
      b.skip(OFA_BATCH_OP_UPDATE);
      continue;
    }
    // make returns null when its object could not be built. It is added all the same, which keeps
    // entry i in line with ifhs[i] and results[i].
    b.add(make(i), OFA_BATCH_OP_UPDATE);
  }
  b.finish();
}

}  // namespace

uint32_t dnx_eth_bdl_pwhe_get_npu_mask(const eth_ea_ul_mbrs_type *list, uint64_t *mask) {
  if (list == nullptr || mask == nullptr) return static_cast<uint32_t>(-1);
  *mask = 0;
  // The same -1 as for a null list. new_mask filters this case out first to give the interface a
  // clearer code.
  if (list->count != 0 && list->ifhs == nullptr) return static_cast<uint32_t>(-1);
  for (uint32_t k = 0; k < list->count; k++) {
    uint64_t m = 0;
    if (const int rc = ifh_2_npu_mask(list->ifhs[k], &m); rc != 0) return static_cast<uint32_t>(rc);
    // A lookup result of 0x80 passes and 0x100 fails with 22. The test comes before the OR, so the
    // refused member leaves no bits in *mask.
    if ((m >> kNpus) != 0) return CERR_POSIX_EINVAL;
    *mask |= m;
  }
  return 0;
}

uint32_t dnx_eth_bundle_util_get_mask_change(uint32_t ifh, const eth_ea_ul_mbrs_type *base,
                                             const eth_ea_ul_mbrs_type *changed, uint32_t is_add, uint64_t *mask) {
  // true permits both the lookup under the parent bundle's LAG and the fallback for leaving ports.
  return mask_change(true, ifh, base, changed, is_add, mask);
}

uint32_t dnx_eth_pwhe_util_get_mask_change(uint32_t ifh, const eth_ea_ul_mbrs_type *base,
                                           const eth_ea_ul_mbrs_type *changed, uint32_t is_add, uint64_t *mask) {
  // false keeps the LAG object out of it altogether.
  return mask_change(false, ifh, base, changed, is_add, mask);
}

void dnx_ether_ea_add_bdl_pwhe_mem_extlif_create(uint32_t intf_type, uint32_t batch_size, const uint32_t *handle_array,
                                                 eth_ea_idb_h_type *idb_ptr_array,
                                                 const eth_ea_ul_mbrs_type *new_base,
                                                 const eth_ea_ul_mbrs_type *affected_base,
                                                 const uint32_t *status_array) {
  if (batch_size == 0 || handle_array == nullptr || status_array == nullptr) return;
  // This step's failures stay in its own copy.
  std::vector<uint32_t> st;
  try {
    st.assign(status_array, status_array + batch_size);
  } catch (const std::bad_alloc &) {
    // Without memory for the copy no extlif is created, and the caller is not told.
    return;
  }
  extlif_lists l(handle_array, st.data());
  for (uint32_t i = 0; i < batch_size; i++) {
    if (st[i] != 0) continue;
    const uint32_t ifh = handle_array[i];
    const int l2 = plat_ctx_l2(idb_ptr_array != nullptr ? idb_ptr_array[i] : nullptr);
    if (l2 < 0) {
      trace<tp::mbr_extlif_no_ctx>(ifh);
      continue;
    }
    uint64_t gained = 0;
    // The 1 selects the add direction: NPUs where the joining members are the first ones. An
    // interface that gains none adds nothing to the lists, so joining an NPU that already has
    // members creates no second extlif.
    if (const uint32_t rc = mask_change_of(intf_type, ifh, new_base != nullptr ? &new_base[i] : nullptr,
                                           affected_base != nullptr ? &affected_base[i] : nullptr, 1, &gained);
        rc != 0) {
      trace<tp::mbr_extlif_mask_add_failed>(ifh, rc);
      continue;
    }
    for (uint32_t n = 0; n < kNpus; n++) {
      if (((gained >> n) & 1) == 0) continue;
      dpa_extlif *o = dpa_extlif_ctor();
      if (o != nullptr) {
        // The key holds the interface in the high half and the NPU in the low half: 0x120 on NPU 3
        // gives 0x12000000003. The widening cast must come before the shift, since shifting a
        // 32-bit value by 32 is undefined.
        dpa_extlif_set_key(o, (static_cast<uint64_t>(ifh) << 32) | n);
        dpa_extlif_set_policer(o, 0);
        // L2 and L3 extlifs differ in type (2 or 1) and in the ACL fields that exist for them;
        // each such id starts at 0.
        if (l2 != 0) {
          dpa_extlif_set_ifh_type(o, 2);
          dpa_extlif_set_l2_rewrite_inner_vlan(o, 0);
          dpa_extlif_set_l2_acl_id(o, 0);
        } else {
          dpa_extlif_set_ifh_type(o, 1);
          dpa_extlif_set_ipv4_acl_id(o, 0);
          dpa_extlif_set_ipv6_acl_id(o, 0);
        }
        // Each extlif belongs to one NPU, so its mask is that single bit, 0x8 for NPU 3, and not
        // the parent's whole mask.
        dpa_extlif_set_npu_mask(o, 1ull << n);
        dpa_extlif_set_orphan_flag(o, 1);
        dpa_extlif_set_lif(o, 0);
        dpa_extlif_set_lldp(o, 1);
      }
      l.add(i, n, o, OFA_BATCH_OP_CREATE);
    }
  }
  l.send();
}

void dnx_ether_ea_del_bdl_pwhe_mem_extlif_delete(uint32_t intf_type, uint32_t batch_size, const uint32_t *handle_array,
                                                 const eth_ea_ul_mbrs_type *new_base,
                                                 const eth_ea_ul_mbrs_type *affected_base) {
  if (batch_size == 0 || handle_array == nullptr) return;
  std::vector<uint32_t> st;
  try {
    // Zeros, not a copy of the caller's status: no interface is left out because an earlier step
    // failed.
    st.assign(batch_size, 0);
  } catch (const std::bad_alloc &) {
    return;
  }
  extlif_lists l(handle_array, st.data());
  for (uint32_t i = 0; i < batch_size; i++) {
    const uint32_t ifh = handle_array[i];
    uint64_t lost = 0;
    // The 0 selects the delete direction: NPUs where no member remains. An NPU that still has one
    // keeps its extlif.
    if (const uint32_t rc = mask_change_of(intf_type, ifh, new_base != nullptr ? &new_base[i] : nullptr,
                                           affected_base != nullptr ? &affected_base[i] : nullptr, 0, &lost);
        rc != 0) {
      trace<tp::mbr_extlif_mask_del_failed>(ifh, rc);
      continue;
    }
    for (uint32_t n = 0; n < kNpus; n++) {
      if (((lost >> n) & 1) == 0) continue;
      dpa_extlif *o = dpa_extlif_ctor();
      // The key is enough for a delete. It must be built exactly as in the create above, or the
      // object will not be found.
      if (o != nullptr) dpa_extlif_set_key(o, (static_cast<uint64_t>(ifh) << 32) | n);
      l.add(i, n, o, OFA_BATCH_OP_DELETE);
    }
  }
  l.send();
}

void add_del_bdl_mem_fhrp_update(uint32_t batch_size, const uint32_t *handle_array, eth_ea_idb_h_type *idb_ptr_array,
                                 const uint64_t *npu_masks, const uint32_t *status_array) {
  if (handle_array == nullptr || npu_masks == nullptr || status_array == nullptr) return;
  for (uint32_t i = 0; i < batch_size; i++) {
    if (status_array[i] != 0) continue;
    if (plat_ctx_l2(idb_ptr_array != nullptr ? idb_ptr_array[i] : nullptr) != 0) continue;  // none, or L2
    const uint32_t ifh = handle_array[i];
    const ofa::object<dpa_fhrp> owner;
    dpa_fhrp *o = owner.get();
    if (o == nullptr) continue;
    dpa_fhrp_set_key(o, ifh);
    // An interface without a readable FHRP record has no VRRP state to bring up to date and is
    // passed over quietly.
    if (dpa_fhrp_get(o) == 0) {
      uint64_t old_mask = 0;
      fhrp_vrid_rec v4{}, v6{}, rsvd{};
      fhrp_vrid_array vrids{};
      // The getters below copy into these structs as raw bytes with sizeof as the length, so a
      // changed layout has to stop the build.
      static_assert(sizeof v4 == kVridRecord && sizeof vrids == kVridArray, "the store's VRID records");
      dpa_fhrp_get_old_npu_mask(o, &old_mask);
      dpa_fhrp_get_current_v4_vrid_bmap(o, reinterpret_cast<uint8_t *>(&v4), sizeof v4);
      dpa_fhrp_get_current_v6_vrid_bmap(o, reinterpret_cast<uint8_t *>(&v6), sizeof v6);
      dpa_fhrp_get_rsvd_vrid_bmap(o, reinterpret_cast<uint8_t *>(&rsvd), sizeof rsvd);
      dpa_fhrp_get_fhrp_vrid_array(o, reinterpret_cast<uint8_t *>(&vrids), sizeof vrids);
      // The database keeps 32-bit masks; NPUs stop at 7, so nothing is lost.
      const auto new32 = static_cast<uint32_t>(npu_masks[i]), old32 = static_cast<uint32_t>(old_mask);
      // Given the new mask and the mask from the store, together with the VRID records as they
      // were read.
      dnx_vrrp_update_bndl(ifh, new32, old32, &v4, &v6, &rsvd, &vrids);
      uint64_t w4 = 0, w6 = 0, wr = 0;
      // The first eight bytes of each bitmap, taken for the trace that follows. memcpy avoids
      // reading the byte arrays through a wider pointer type.
      memcpy(&w4, v4.bmap, sizeof w4);
      memcpy(&w6, v6.bmap, sizeof w6);
      memcpy(&wr, rsvd.bmap, sizeof wr);
      trace<tp::mbr_vrrp_updated>(ifh, w4, w6, wr, new32, old32);
      VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "Updated vrrp s/w state for ifh: (0x%x)new_npu_mask: 0x%x, old_npu_mask: 0x%x",
                   ifh, new32, old32);
    }
  }
}

// Updates the parent's own objects: l3intf then l2port for L3, l2port then l2intf for L2, and the
// default policer last. The first failure returns, so later objects keep their old mask. Without a
// valid mask the objects are still updated, with no mask set.
void bdl_update(uint32_t ifh, uint32_t is_l2, const bdl_member_update_req *req) {
  if (req == nullptr) return;
  const bool valid = req->npu_mask_valid != 0;
  if (is_l2 == 0) {
    ofa::object<dpa_l3intf> o;
    if (!o) return;
    dpa_l3intf_set_key(o.get(), ifh);
    if (valid) dpa_l3intf_set_npu_mask(o.get(), req->npu_mask);
    dpa_l3intf_set_l3intf_update_op(o.get(), 0);
    if (const int rc = dpa_l3intf_update(o.get()); rc != 0) {
      trace<tp::mbr_bdl_l3intf_failed>(rc);
      return;
    }
  }
  {
    ofa::object<dpa_l2port> o;
    if (!o) return;
    dpa_l2port_set_key(o.get(), ifh);
    if (valid) dpa_l2port_set_npu_mask(o.get(), req->npu_mask);
    dpa_l2port_set_l2_port_update_op(o.get(), 0);
    if (const int rc = dpa_l2port_update(o.get()); rc != 0) {
      trace<tp::mbr_bdl_l2port_failed>(rc);
      return;
    }
  }
  if (is_l2 != 0) {
    {
      // A read of the stored object, made before the update for the sake of its CFM bitmap. If it
      // fails, the CFM call is left out and the l2intf update goes ahead.
      ofa::object<dpa_l2intf> cur;
      if (!cur) return;
      dpa_l2intf_set_key(cur.get(), ifh);
      if (dpa_l2intf_get(cur.get()) == 0) {
        uint32_t bm = 0;
        dpa_l2intf_get_cfm_mp_bm(cur.get(), &bm);
        dnx_cfm_update_npu_mask_nonoff_bdl(ifh, req->npu_mask, bm, 0, req->npu_mask_valid);
      }
    }
    ofa::object<dpa_l2intf> o;
    if (!o) return;
    dpa_l2intf_set_key(o.get(), ifh);
    // A parent refers to the l2port under its own handle; in bdl_mem_upd_l2intf_update a
    // sub-interface refers to its parent's.
    dpa_l2intf_set_l2port_refkey(o.get(), ifh);
    if (valid) dpa_l2intf_set_npu_mask(o.get(), req->npu_mask);
    if (req->add != 0) dpa_l2intf_set_l2_intf_update_op(o.get(), 0x40);
    if (const int rc = dpa_l2intf_update(o.get()); rc != 0) {
      trace<tp::mbr_bdl_l2intf_failed>(rc);
      return;
    }
  }
  // Reached when the updates above succeeded. The cast to 32 bits drops nothing from a mask
  // limited to NPUs 0 to 7.
  if (valid && syspro_qosea_get_policer_stats_rm_enabled(dnx_ether_ea_get_rack(), dnx_ether_ea_get_slot()) == 0)
    dpa_qosea_lib_default_policer_update(ifh, static_cast<uint32_t>(req->npu_mask));
}

// Three passes for L2 sub-interfaces: read what the stored l2intf holds, send the update batch,
// then move VLAN ranges and CFM state for the entries that succeeded. L3 sub-interfaces need the
// parent lookup and the batch alone.
uint32_t bdl_mem_upd_l2intf_update(uint32_t intf_type, uint32_t batch_size, const uint32_t *handle_array,
                                   const eth_ea_ul_mbrs_type *affected_base, const bdl_member_update_req *reqs,
                                   const uint32_t *status_array, uint32_t do_extlif) {
  if (batch_size == 0) return 0;
  if (handle_array == nullptr || reqs == nullptr || status_array == nullptr) return CERR_POSIX_EINVAL;
  const bool l2sub = intf_type == ETHER_INTF_TYPE_L2_SUBIF_BUNDLE;
  // This routine's batch results land in its own copy.
  std::vector<uint32_t> st, parent;
  std::vector<l2intf_match_encap_list> outer, inner;
  std::vector<ofa_rewrite_info> ingress;
  std::vector<uint32_t> cfm_bm;
  std::vector<uint64_t> old_mask, changed;
  try {
    st.assign(status_array, status_array + batch_size);
    parent.assign(batch_size, 0);
    // For L3 sub-interfaces these vectors stay empty, so code that indexes them has to sit behind
    // a test of l2sub.
    if (l2sub) {
      outer.assign(batch_size, l2intf_match_encap_list{});
      inner.assign(batch_size, l2intf_match_encap_list{});
      ingress.assign(batch_size, ofa_rewrite_info{});
      cfm_bm.assign(batch_size, 0);
      old_mask.assign(batch_size, 0);
      changed.assign(batch_size, 0);
    }
  } catch (const std::bad_alloc &) {
    return CERR_POSIX_ENOMEM;
  }
  for (uint32_t i = 0; i < batch_size; i++) {
    if (st[i] != 0) continue;
    const uint32_t ifh = handle_array[i];
    if (const int rc = ifh_2_local_parent_ifh(ifh, &parent[i]); rc != 0) {
      st[i] = static_cast<uint32_t>(rc);
      continue;
    }
    if (!l2sub) continue;
    ofa::object<dpa_l2intf> cur;
    int rc = cur ? 0 : static_cast<int>(CERR_POSIX_ENOMEM);
    if (rc == 0) {
      // Read before the batch, because afterwards the old NPU mask could no longer be relied on to
      // tell which NPUs changed.
      dpa_l2intf_set_key(cur.get(), ifh);
      rc = dpa_l2intf_get(cur.get());
    }
    if (rc != 0) {
      trace<tp::mbr_l2intf_read_failed>(ifh, rc);
      st[i] = static_cast<uint32_t>(rc);
      continue;
    }
    dpa_l2intf_get_match_encap_list(cur.get(), &outer[i]);
    dpa_l2intf_get_match_encap_list_inner(cur.get(), &inner[i]);
    dpa_l2intf_get_rewrite_info_ingress(cur.get(), &ingress[i]);
    dpa_l2intf_get_cfm_mp_bm(cur.get(), &cfm_bm[i]);
    dpa_l2intf_get_old_npu_mask(cur.get(), &old_mask[i]);
    // Called with 0 here, ahead of the l2intf update, and with 1 after it for the entries whose
    // update succeeded.
    dnx_cfm_update_npu_mask_nonoff_bdl(ifh, reqs[i].npu_mask, cfm_bm[i], 0, reqs[i].npu_mask_valid);
  }
  // Frozen here because st receives the batch's results next.
  const std::vector<uint32_t> decide = st;
  update_batch(batch_size, handle_array, decide.data(), st.data(), [&](uint32_t i) {
    dpa_l2intf *o = dpa_l2intf_ctor();
    if (o != nullptr) {
      dpa_l2intf_set_key(o, handle_array[i]);
      if (reqs[i].npu_mask_valid != 0) dpa_l2intf_set_npu_mask(o, reqs[i].npu_mask);
      dpa_l2intf_set_l2port_refkey(o, parent[i]);
    }
    return o;
  });
  // Entries that failed in the batch remain in st; an L3 caller sees 0 all the same.
  if (!l2sub) return 0;
  for (uint32_t i = 0; i < batch_size; i++) {
    if (st[i] != 0) continue;
    const uint32_t ifh = handle_array[i];
    const bdl_member_update_req &r = reqs[i];
    // A list counted but not given moves no range.
    eth_ea_ul_mbrs_type mbrs{};
    // mbrs stays empty when there is no usable list, so the range calls still run but get no
    // members.
    if (affected_base != nullptr && vlanea_member_count(affected_base, i, ifh) != 0) mbrs = affected_base[i];
    if (r.add != 0) {
      if (const uint32_t rc = sub_intf_vlan_range_create(intf_type, ifh, parent[i], &outer[i], &inner[i], &mbrs, 1,
                                                         r.npu_mask);
          rc != 0)
        trace<tp::mbr_range_create_failed>(ifh, rc);
    } else if (const uint32_t rc = sub_intf_vlan_range_delete(intf_type, ifh, parent[i], &outer[i], &inner[i], &mbrs,
                                                              1, r.npu_mask);
               rc != 0) {
      trace<tp::mbr_range_delete_failed>(ifh, rc);
    }
    dnx_cfm_update_npu_mask_nonoff_bdl(ifh, r.npu_mask, cfm_bm[i], 1, r.npu_mask_valid);
    // XOR marks both joined and left NPUs: old 0x6 and new 0xC give 0xA, NPU 3 new and NPU 1 gone.
    // It stays 0 on delete, without a valid mask, or when the ingress rewrite has no second VLAN.
    if (r.add != 0 && r.npu_mask_valid != 0 && ingress[i].vlan2 != 0) changed[i] = r.npu_mask ^ old_mask[i];
  }
  if (do_extlif == 0) return 0;
  return dnx_ether_ea_sub_intf_extlif_update(batch_size, handle_array, st.data(), changed.data(), ingress.data());
}

void add_del_bdl_mem_upd_l3_sub_fhrp_updt(uint32_t batch_size, const uint32_t *handle_array, const uint64_t *npu_masks,
                                          uint32_t *status_array) {
  if (batch_size == 0 || handle_array == nullptr || npu_masks == nullptr || status_array == nullptr) return;
  std::vector<uint32_t> decide;
  try {
    // Copied because status_array itself receives the batch results.
    decide.assign(status_array, status_array + batch_size);
  } catch (const std::bad_alloc &) {
    // Leaves without a code, so status_array is unchanged and the caller goes on.
    return;
  }
  update_batch(batch_size, handle_array, decide.data(), status_array, [&](uint32_t i) {
    dpa_fhrp *o = dpa_fhrp_ctor();
    if (o != nullptr) {
      dpa_fhrp_set_key(o, handle_array[i]);
      dpa_fhrp_set_updt_type(o, 2);
      dpa_fhrp_set_npu_mask(o, npu_masks[i]);
      dpa_fhrp_set_mbr_update_op(o, 0);
    }
    return o;
  });
  trace<tp::mbr_l3sub_fhrp_done>(0);
}

void bdl_mem_upd_populate_pic(uint32_t batch_size, const uint32_t *handle_array, const uint64_t *npu_masks,
                              eth_ea_pic_list_type *pic_list) {
  if (pic_list == nullptr || batch_size == 0 || handle_array == nullptr || npu_masks == nullptr) return;
  for (uint32_t i = 0; i < batch_size; i++) {
    const uint32_t ifh = handle_array[i];
    uint16_t lag_id = 0;
    // The LAG id is needed to work out the PICs; an interface without one adds nothing and the
    // rest of the batch continues.
    if (const int rc = ifh_2_spa_id(ifh, &lag_id, nullptr); rc != 0) {
      trace<tp::mbr_pic_lag_id_failed>(ifh, rc);
      continue;
    }
    uint64_t pics[VLANEA_MAX_PICS] = {};
    uint32_t count = 0;
    dnx_ether_ea_bundle_sub_update_pic(pics, &count, lag_id, npu_masks[i]);
    // Keeps the length passed on within the local array, whatever count came back.
    if (count > VLANEA_MAX_PICS) count = VLANEA_MAX_PICS;
    if (const uint32_t rc = dnx_ether_ea_update_pic_array(pic_list, pics, count); rc != 0)
      trace<tp::mbr_pic_update_failed>(ifh, rc);
  }
}

// A return of 0 says that the batch was built and finished, not that each interface succeeded;
// that has to be read from status_array.
uint32_t bdl_mem_upd_l3intf_update(uint32_t batch_size, const uint32_t *handle_array,
                                   const bdl_member_update_req *reqs, uint32_t *status_array) {
  if (batch_size == 0) return 0;
  if (handle_array == nullptr || reqs == nullptr || status_array == nullptr) return CERR_POSIX_EINVAL;
  std::vector<uint32_t> decide;
  try {
    decide.assign(status_array, status_array + batch_size);
  } catch (const std::bad_alloc &) {
    return CERR_POSIX_ENOMEM;
  }
  update_batch(batch_size, handle_array, decide.data(), status_array, [&](uint32_t i) {
    dpa_l3intf *o = dpa_l3intf_ctor();
    if (o != nullptr) {
      dpa_l3intf_set_key(o, handle_array[i]);
      // Without a valid mask the update goes out with no NPU mask set, so that a mask that was not
      // worked out is not sent as 0.
      if (reqs[i].npu_mask_valid != 0) dpa_l3intf_set_npu_mask(o, reqs[i].npu_mask);
    }
    return o;
  });
  return 0;
}
