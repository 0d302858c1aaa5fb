// A bridge's flood list (one entry per local AC, chosen local bundle member and pseudowire that flooded traffic
// must reach) kept in step with its bridge ports, and a bridge port's XID changes handed to the snooping service.
#include <cstdlib>

#include "hostos/common/c_entry.h"
#include "vpls_bridging.h"
#include "vpls_internal.h"
#include "vpls_msgs.h"

namespace {

using namespace l2fib;
using snoop::OLE_BUNDLE;
using snoop::OLE_NPU_MASK;
using snoop::OLE_PW;
using vpls::flood_entry;

// Keeps the bounded list of flood targets that hangs off each bridge context, and forwards
// bridge-port XID changes to the snooping service. An attachment or pseudowire update enters
// through the update handler, which filters it by node and bridge features, and then reaches the
// list handler, which treats plain ports and bundles separately. Entries are allocated on add,
// owned by the list once enqueued, and freed by the two remove functions. The XID path leaves the
// list alone: it checks the port, picks a slot in the snooping service's record and calls it with
// a record built on the stack.
constexpr uint32_t kOleUnitMask = OLE_NPU_MASK;
// The pseudowire type occupies three bits of the flags word, bits 20 to 22, so a type must lie
// between 0 and 7.
constexpr uint32_t kPwTypeShift = 20;
// Feature flags B of the bridge: IGMP/MLD snooping or the modular platform (12, 17); BVI configured (25).
constexpr uint64_t kSnoopBits = (1u << 12) | (1u << 17);
constexpr uint64_t kBviBit = 1u << 25;
// Bridge-port flags that send an XID change to the snooping service's AC slot.
constexpr uint64_t kAcSlotFlags = BP_F_BUNDLE | BP_F_SHG_CHANGED | BP_F_PWHE;
constexpr uint32_t kNoMemory = 12;

queue_type &list_of(dnx_l2fib_brg_ctx_type *brg) { return brg->flood; }

// Passing null yields the first entry, and a null result ends the walk. The entry passed in must
// still be on the list, so it may not be freed before its successor is fetched.
flood_entry *next(dnx_l2fib_brg_ctx_type *brg, flood_entry *e) {
  return static_cast<flood_entry *>(queue_get_next(&list_of(brg), e));
}

uint32_t pw_type_of(const flood_entry &e) { return (e.ole.flags >> kPwTypeShift) & 7u; }

// The list is bounded: a full list refuses the entry and stays as it is.
flood_entry *new_entry(dnx_l2fib_brg_ctx_type *brg, uint32_t ifh, uint32_t pw_xid) {
  // The test is made before allocating: with kFloodListMax entries listed the next add is refused,
  // with one fewer it still succeeds.
  if (list_of(brg).count >= vpls::kFloodListMax) {
    vpls::trace<tp::vpls_flood_list_full>(uint64_t{brg->bridge_id}, uint64_t{ifh}, uint64_t{pw_xid},
                                          uint64_t{list_of(brg).count});
    return nullptr;
  }
  // The memory must be zeroed: attachment-circuit entries leave xid and pw_encap_id unset, and the
  // searches and prints read them as 0. The caller owns the entry until it is enqueued.
  return static_cast<flood_entry *>(std::calloc(1, sizeof(flood_entry)));
}

// Tells apart the two reasons for a null from new_entry. The list has not changed since, so
// testing the count again gives the same answer: full means ERR_RANGE, otherwise the allocation
// failed.
uint32_t no_entry(dnx_l2fib_brg_ctx_type *brg, uint32_t ifh) {
  if (list_of(brg).count >= vpls::kFloodListMax) return ERR_RANGE;
  VPLS_DEBUG(vpls::DBG_ERROR, "%s: Malloc failedUnable to update ifh:0x%x to Mcast AC List",
             "dnx_l2fib_vpls_mcast_ole_handler", ifh);
  return kNoMemory;
}

// The flags are ORed in, so the caller has to assign the unit bits first; a later plain assignment
// would wipe the pseudowire marks.
void mark_pw(flood_entry &e, uint32_t pw_xid, uint32_t encap) {
  e.ole.xid = pw_xid;
  e.ole.flags |= OLE_PW | (vpls::kPwTypeVpls << kPwTypeShift);
  e.ole.pw_encap_id = encap;
}

// The key is an XID for a pseudowire, otherwise an interface handle compared with out_intf. For a
// plain port out_intf is the port's own handle, while add_bundle stores the chosen member there.
bool listed(dnx_l2fib_brg_ctx_type *brg, bool pw, uint32_t key) {
  for (flood_entry *e = next(brg, nullptr); e != nullptr; e = next(brg, e))
    if (pw ? e->ole.xid == key : e->ole.out_intf == key) return true;
  return false;
}

// Lists a target that is not on a bundle. An attachment circuit is added on BIND, or on MODIFY
// when it is not yet listed; other actions add nothing for it. A pseudowire is not filtered by
// action here, as update_ac has already taken out its deletes and unbinds.
uint32_t add_port(dnx_l2fib_brg_ctx_type *brg, uint32_t action, uint32_t ifh, bool pw, uint32_t pw_xid,
                  const dpa_pm_ifh_rec &map, uint32_t encap) {
  const char *fn = "dnx_l2fib_vpls_mcast_ole_handler";
  // The old entry goes first, so that the duplicate check below does not find it and a fresh entry
  // with the current encapsulation id is built.
  if (pw && action == ACT_MODIFY) dnx_l2fib_vpls_mcast_remove_pw(brg, vpls::kPwTypeVpls, pw_xid);
  if (!pw && action != ACT_MODIFY && action != ACT_BIND) return 0;
  if (pw && listed(brg, true, pw_xid)) {
    VPLS_DEBUG(vpls::DBG_DETAIL, "%s: brg_id:%d PW-XID:0x%x already added to flood shm\n", fn, brg->bridge_id,
               pw_xid);
    return 0;
  }
  if (!pw && action == ACT_MODIFY && listed(brg, false, ifh)) {
    VPLS_DEBUG(vpls::DBG_DETAIL, "%s: brg_id:%d ifh:0x%x already added to flood shm\n", fn, brg->bridge_id, ifh);
    return 0;
  }
  flood_entry *e = new_entry(brg, ifh, pw_xid);
  if (e == nullptr) return no_entry(brg, ifh);
  e->ole.out_intf = ifh;
  e->ole.flags = map.unit & kOleUnitMask;
  e->ole.l2intf_ref = ifh;
  // A sub-interface refers to its port's key, a main interface to itself. With ifh 0x40, a zero
  // sub_ifh gives 0x40; a non-zero sub_ifh with port_key 0x10 gives 0x10.
  e->ole.l2port_ref = map.sub_ifh != 0 ? map.port_key : ifh;
  if (pw) mark_pw(*e, pw_xid, encap);
  // From here the list owns the entry, and one of the remove functions frees it.
  queue_enqueue(&list_of(brg), e);
  VPLS_DEBUG(vpls::DBG_DETAIL,
             "%s: Enqueue brg_id:%d ifh:0x%x, bndl_parent_ifh:0x%xunit:0x%x l2intf_key:0x%x, l2port_key:0x%x,"
             "is_bundle:%d, is_pw_ole:%d,xid:%d,pw_type:0x%d, pw_encap_id:0x%x\n",
             fn, brg->bridge_id, e->ole.out_intf, e->ole.bundle_parent, e->ole.flags & kOleUnitMask,
             e->ole.l2intf_ref, e->ole.l2port_ref, 0, pw ? 1 : 0, e->ole.xid, pw_type_of(*e), e->ole.pw_encap_id);
  return 0;
}

// Lists one member of a bundle, chosen by hash, and only when that member is local. Failure to
// find the bundle or the member is returned to the caller.
uint32_t add_bundle(dnx_l2fib_brg_ctx_type *brg, dnx_l2fib_bport_ctx_type *bp, uint32_t action, uint32_t ifh,
                    bool pw, uint32_t pw_xid, const dpa_pm_ifh_rec &map, uint32_t encap) {
  const char *fn = "dnx_l2fib_vpls_mcast_ole_handler";
  if (action != ACT_MODIFY && action != ACT_BIND) return 0;
  // The member chosen earlier may no longer be the right one, so the old entry is dropped before
  // choosing again. If the lookup then fails or the member is not local, the target stays off the
  // list.
  if (action == ACT_MODIFY) {
    if (pw)
      dnx_l2fib_vpls_mcast_remove_pw(brg, vpls::kPwTypeVpls, pw_xid);
    else
      dnx_l2fib_vpls_mcast_remove_ac(brg, ifh);
  }
  // The bundle lookup needs the bundle's own handle, so a sub-interface is replaced by its parent
  // while the hash key keeps the sub-interface.
  const uint32_t parent = map.sub_ifh != 0 ? map.bundle_ifh : ifh;
  // Including ifh and the port's XID lets ports on one bundle land on different members. Without a
  // bridge port the first two words are 0.
  const uint32_t key[3] = {bp != nullptr ? bp->bridge_id : 0, bp != nullptr ? bp->xid : 0, ifh};
  const uint32_t hash = dnx_l2fib_lb_hash(key, sizeof key);
  uint32_t member = 0, npu = 0, local = 0;
  l2fib_bundle *b = nullptr;
  uint32_t rc = dnx_l2fib_bundle_get(parent, &b, nullptr);
  if (rc == 0) rc = dnx_l2fib_bundle_get_hash_member_ifhandle(b, hash, &member, &npu, &local);
  if (rc != 0) {
    VPLS_DEBUG(vpls::DBG_ERROR, "%s: Error getting underlying member for bundle ifh: %#x, parent ifh %#x, hash %#x",
               fn, ifh, parent, hash);
    return rc;
  }
  VPLS_DEBUG(vpls::DBG_DETAIL,
             "%s: underlying member for bundle ifh: %#x, parent ifh %#x, with hash %#x is %#x, npu %#x, is local:%#x",
             fn, ifh, parent, hash, member, npu, local);
  // The chosen member sits elsewhere, so there is nothing to list here; this is a normal outcome
  // and not an error.
  if (local == 0) return 0;
  flood_entry *e = new_entry(brg, ifh, pw_xid);
  if (e == nullptr) return no_entry(brg, ifh);
  e->ole.out_intf = member;
  e->ole.l2port_ref = member;
  // This keeps the interface's own handle and not the member's, because
  // dnx_l2fib_vpls_mcast_remove_ac searches by this field.
  e->ole.l2intf_ref = ifh;
  e->ole.flags = (npu & kOleUnitMask) | OLE_BUNDLE;
  if (pw) mark_pw(*e, pw_xid, encap);
  queue_enqueue(&list_of(brg), e);
  VPLS_DEBUG(vpls::DBG_DETAIL,
             "%s: Enqueue brg_id:%d ifh:0x%x, unit:0x%x l2intf_key:0x%x, l2port_key:0x%x,is_bundle:%d\n", fn,
             brg->bridge_id, e->ole.out_intf, e->ole.flags & kOleUnitMask, e->ole.l2intf_ref, e->ole.l2port_ref, 1);
  return 0;
}

// Decides whether an update concerns the flood list. An attachment circuit takes precedence when
// both contexts are given, and with neither there is nothing to do and 0 is returned.
uint32_t update_ac(dnx_l2fib_brg_ctx_type *brg, dnx_l2fib_ac_ctx_type *ac, dnx_l2fib_pw_ctx_type *pw,
                   dnx_l2fib_bport_ctx_type *bp, uint32_t action, uint32_t trans_id) {
  if (brg == nullptr) {
    vpls::trace<tp::vpls_mcast_no_bridge>(uint64_t{action});
    return ERR_ARG_OR_STATE;
  }
  if (ac == nullptr && pw == nullptr) return 0;
  const uint64_t fb = brg->feature.head.flags_b;
  // A pseudowire on a snooping bridge is reported to syslog as unsupported and answered with
  // success; the list is not touched.
  if (ac == nullptr && (fb & kSnoopBits) != 0) {
    eqo_errmsg(eqo_msg_rec_plat_l2fib_vpls_irb_pw_mcast_unsupported_cases_getfn(), 6, brg->bridge_id, pw->xid);
    return 0;
  }
  const uint32_t ifh = ac != nullptr ? ac->ac_ifh : 0;
  const uint32_t pw_xid = ac != nullptr ? 0 : pw->xid;
  uint32_t rc = 0;
  // Compared with the count at the end to decide on the created trace. A MODIFY that replaces an
  // entry goes from 3 to 2 and back to 3, so it is not traced as a creation.
  const uint32_t listed_before = list_of(brg).count;
  if (ac == nullptr && (action == ACT_DELETE || action == ACT_UNBIND)) {
    dnx_l2fib_vpls_mcast_remove_pw(brg, vpls::kPwTypeVpls, pw_xid);
    return 0;
  }
  if (ac != nullptr) {
    // Removal needs just the handle, so it comes before the mapper; if the mapper no longer knows
    // the interface, the entry is already gone and 0 is returned.
    if (action == ACT_DELETE || action == ACT_UNBIND) dnx_l2fib_vpls_mcast_remove_ac(brg, ifh);
    dpa_pm_ifh_rec map{};
    if (dpa_ifh_mapper(ifh, &map) != 0) return 0;
    // A plain port is listed on its own node alone. A bundle passes on any node, since add_bundle
    // finds out later whether the chosen member is local.
    if (map.bundle_ifh != 0 || map.node_id == l2fib_my_nodeid())
      rc = dnx_l2fib_vpls_mcast_ole_handler(brg, bp, action, ifh, vpls::FLOOD_AC, 0, map, 0);
  } else if ((fb & (kSnoopBits | kBviBit)) == kBviBit && dnx_l2fib_get_bvi_mcast_op_mode() != 0) {
    // Reached with the BVI bit set and both snooping bits clear. The empty map has bundle_ifh 0,
    // so the list handler takes the plain-port path with interface handle 0.
    rc = dnx_l2fib_vpls_mcast_ole_handler(brg, bp, action, 0, vpls::FLOOD_PW, pw_xid, dpa_pm_ifh_rec{}, 0);
  }
  vpls::trace<tp::vpls_mcast_update_ac>(uint64_t{action}, uint64_t{ifh}, uint64_t{pw_xid},
                                        uint64_t{bp != nullptr ? bp->xid : 0}, uint64_t{brg->pool_index},
                                        uint64_t{list_of(brg).count});
  // An entry was listed (the list only grows by adds); no NPU object is called here.
  if (list_of(brg).count > listed_before) vpls::trace<tp::vpls_mcast_entry_created>(0, uint64_t{trans_id});
  return rc;
}

// The snooping service's slot for a bridge port's XID change, or none.
l2fib_handler_fn xid_slot(dnx_l2fib_common_ctx_type *ctx, const dnx_l2fib_bport_ctx_type *bp, bool *wanted) {
  // The pseudowire flag is tested first, so a port that also carries an attachment flag goes to
  // the pseudowire slot. The wanted output separates a port that needs no call from one whose slot
  // is empty: the first is a success for the caller, the second an error.
  l2fib_slot_fn *rec = l2fib_service_record(ctx, L2FIB_SVC_SNOOP);
  *wanted = true;
  if ((bp->flags & BP_F_PW) != 0) return l2fib_slot_pw_handler(rec);
  if ((bp->flags & kAcSlotFlags) != 0) return l2fib_slot_ac_handler(rec);
  *wanted = false;
  return nullptr;
}

// Checks that the port has something to report, then copies its identity and its old and new masks
// into a record for the snooping service. The slot's result is returned unchanged.
uint32_t update_xid(void *platf, dnx_l2fib_common_ctx_type *ctx, uint32_t action, dnx_l2fib_bport_ctx_type *bp,
                    void **bp_obj, void **brg_obj) {
  if (ctx == nullptr || bp == nullptr || bp_obj == nullptr || brg_obj == nullptr) {
    // No pseudowire and no NPU call are known here: those words are 0.
    vpls::trace<tp::vpls_l2mc_xid_null_arg>(uint64_t{action}, 0, uint64_t{bp != nullptr ? bp->xid : 0},
                                            uint64_t{ERR_ARG_OR_STATE}, uint64_t{ERR_ARG_OR_STATE}, 0,
                                            uint64_t{bp != nullptr ? bp->trans_id : 0});
    return ERR_ARG_OR_STATE;
  }
  if (bp->parent_ifh == 0) return 0;
  vpls::trace<tp::vpls_l2mc_xid_update>(uint64_t{bp->xid}, uint64_t{action});
  if ((bp->flags & BP_F_BUNDLE) != 0) {
    l2fib_bundle *b = nullptr;
    const uint32_t rc = dnx_l2fib_bundle_get(bp->parent_ifh, &b, nullptr);
    // Without a bundle database there is no member to update, so this counts as success, unlike
    // the other lookup failures.
    if (rc == L2FIB_ERR_NO_BUNDLE_DB) {
      vpls::trace<tp::vpls_l2mc_xid_no_bundle_db>(uint64_t{bp->parent_ifh});
      return 0;
    }
    if (rc != 0 || b == nullptr) {
      vpls::trace<tp::vpls_l2mc_xid_bundle_failed>(uint64_t{bp->xid}, uint64_t{bp->parent_ifh}, uint64_t{rc},
                                                   uint64_t{rc});
      return rc;
    }
    // A bundle without members carries no traffic for the snooping service to follow, so the slot
    // is not called.
    if (b->member_count == 0) return 0;
  }
  bool wanted = false;
  const l2fib_handler_fn slot = xid_slot(ctx, bp, &wanted);
  if (!wanted) return 0;
  if (slot == nullptr) {
    vpls::trace<tp::vpls_l2mc_xid_no_slot>(uint64_t{bp->xid}, bp->flags);
    return ERR_ARG_OR_STATE;
  }
  // The record lives on this stack frame, so its address is good only until the slot returns.
  snoop::xid_update_record rec{};
  rec.one[0] = rec.one[1] = 1;
  rec.bport_xid = bp->xid;
  rec.bridge_id = bp->bridge_id;
  rec.shg = bp->shg;
  rec.new_npu_mask = bp->new_npu_mask;
  rec.old_npu_mask = bp->old_npu_mask;
  // The four words hold the new pair first and the old pair second: new_slots in 0 and 1,
  // old_slots in 2 and 3.
  rec.slot_masks[0] = bp->new_slots[0];
  rec.slot_masks[1] = bp->new_slots[1];
  rec.slot_masks[2] = bp->old_slots[0];
  rec.slot_masks[3] = bp->old_slots[1];
  rec.lb_option = bp->lb_option;
  rec.bridge = *brg_obj;
  rec.bridge_port = *bp_obj;
  const uint32_t rc = slot(platf, ctx, OBJ_BRIDGE_PORT, action, &rec);
  if (rc != 0)
    vpls::trace<tp::vpls_l2mc_xid_slot_failed>(uint64_t{bp->xid}, uint64_t{action}, uint64_t{rc}, uint64_t{rc});
  return rc;
}

}  // namespace

extern "C" {

uint32_t dnx_l2fib_vpls_mcast_update_ac_handler(dnx_l2fib_brg_ctx_type *brg, dnx_l2fib_ac_ctx_type *ac,
                                                dnx_l2fib_pw_ctx_type *pw, dnx_l2fib_bport_ctx_type *bp,
                                                uint32_t action, uint32_t trans_id) {
  return hostos::c_entry([&]() -> uint32_t { return update_ac(brg, ac, pw, bp, action, trans_id); });
}

uint32_t dnx_l2fib_vpls_mcast_ole_handler(dnx_l2fib_brg_ctx_type *brg, dnx_l2fib_bport_ctx_type *bp, uint32_t action,
                                          uint32_t ifh, uint32_t kind, uint32_t pw_xid, dpa_pm_ifh_rec map,
                                          uint32_t pw_encap_id) {
  return hostos::c_entry([&]() -> uint32_t {
    if (brg == nullptr) return ERR_ARG_OR_STATE;
    const bool pw = kind == vpls::FLOOD_PW;
    // A zero bundle_ifh in the map means a plain port or a pseudowire without an interface;
    // anything else goes through member selection.
    if (map.bundle_ifh == 0) return add_port(brg, action, ifh, pw, pw_xid, map, pw_encap_id);
    return add_bundle(brg, bp, action, ifh, pw, pw_xid, map, pw_encap_id);
  });
}

// Removes all entries that match both XID and type. The type test matters because
// attachment-circuit entries carry XID 0 and must not be judged by XID alone.
void dnx_l2fib_vpls_mcast_remove_pw(dnx_l2fib_brg_ctx_type *brg, uint32_t pw_type, uint32_t pw_xid) {
  hostos::c_entry([&] {
    if (brg == nullptr) return;
    flood_entry *prev = nullptr;
    flood_entry *e = next(brg, nullptr);
    while (e != nullptr) {
      if (e->ole.xid != pw_xid || pw_type_of(*e) != pw_type) {
        prev = e;
        e = next(brg, e);
        continue;
      }
      queue_remqueue(&list_of(brg), e);
      VPLS_DEBUG(vpls::DBG_DETAIL, "%s: Unqueue xid0x%x pwe_type:%d,ifh:0x%x brg_id:%d \n",
                 "dnx_l2fib_vpls_mcast_remove_pw", pw_xid, pw_type, e->ole.out_intf, brg->bridge_id);
      std::free(e);
      // The freed entry cannot be asked for its successor, so the walk resumes from the last one
      // kept. With A, X, B and X removed, prev is A and the next entry is B; if the head was
      // removed, prev is null and the walk starts at the new head.
      e = next(brg, prev);
    }
  });
}

// Removes the first entry whose l2intf_ref is the handle, which covers plain ports and bundle
// entries alike. A handle that is not listed leaves the list unchanged.
void dnx_l2fib_vpls_mcast_remove_ac(dnx_l2fib_brg_ctx_type *brg, uint32_t ifh) {
  hostos::c_entry([&] {
    if (brg == nullptr) return;
    for (flood_entry *e = next(brg, nullptr); e != nullptr; e = next(brg, e)) {
      if (e->ole.l2intf_ref != ifh) continue;
      queue_remqueue(&list_of(brg), e);
      VPLS_DEBUG(vpls::DBG_DETAIL,
                 "%s: Remqueue brg_id:%d ifh:0x%x, unit:0x%x l2intf_key:0x%x, l2port_key:0x%x,is_bundle:%d\n",
                 "dnx_l2fib_vpls_mcast_remove_ac", brg->bridge_id, e->ole.out_intf, e->ole.flags & kOleUnitMask,
                 e->ole.l2intf_ref, e->ole.l2port_ref, (e->ole.flags & OLE_BUNDLE) != 0 ? 1 : 0);
      std::free(e);
      // Returning at once also keeps the loop from stepping on from the entry just freed.
      return;
    }
  });
}

uint32_t dnx_l2fib_vpls_update_l2mc_xid(void *platf, dnx_l2fib_common_ctx_type *ctx, uint32_t action,
                                        dnx_l2fib_bport_ctx_type *bp, void **bp_obj, void **brg_obj) {
  return hostos::c_entry([&]() -> uint32_t { return update_xid(platf, ctx, action, bp, bp_obj, brg_obj); });
}

// Point-to-multipoint trees have no flood-list or XID work on this card.
uint32_t dnx_l2fib_vpls_l2mcast_ptree_nhop_notify(void *, dnx_l2fib_common_ctx_type *, uint32_t, uint32_t, void *) {
  return 0;
}
uint32_t dnx_l2fib_vpls_l2mcast_ptree_label_notify(void *, dnx_l2fib_common_ctx_type *, uint32_t, uint32_t, void *) {
  return 0;
}
uint32_t dnx_l2fib_vpls_l2mcast_ptree_nhop_query(void *, dnx_l2fib_common_ctx_type *, uint32_t, uint32_t, void *) {
  return 0;
}
uint32_t dnx_l2fib_vpls_l2mcast_ptree_query(void *, dnx_l2fib_common_ctx_type *, uint32_t, uint32_t, void *) {
  return 0;
}

}  // extern "C"
