// A bridge port's hardware: its settings copied into the AC or PW context, the AC or PW added to, modified in or
// removed from the bridge, an AC's EVPN backup encapsulation, a bundle port's pin-down member, and the AC's L2
// interface object (BVI, VSI, L2 fast-reroute LIF).
#include "hostos/common/c_entry.h"
#include "hostos/l2hal/l2hal.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/syspro/syspro.h"
#include "l2fib/l2fib_types.h"
#include "vpls_bport.h"
#include "vpls_bridging.h"
#include "vpls_internal.h"

namespace {

using namespace l2fib;
using vpls::bit_row;
using vpls::kNoChange;

// Compared with rec->kind in dnx_l2fib_vpls_bport_l2intf, so ports of another kind get no L2
// interface update.
constexpr uint32_t kKindAc = 1;
// A bit number within bp->flags, not a mask; the copy tables use it as the source bit of their
// SRC_BPORT rows.
constexpr uint32_t kBpFlag9 = 9;

// L2 interface update operations.
enum l2intf_op : uint32_t {
  // Each value is a separate bit, so one update can carry several operations: 0x400 | 0x1000 |
  // 0x10000 = 0x11400 removes the BVI and the L2 fast-reroute LIF and writes the VSI in a single
  // call.
  L2INTF_SET_BVI = 0x200, L2INTF_REMOVE_BVI = 0x400, L2INTF_SET_VSI = 0x1000, L2INTF_SET_L2FRR = 0x8000,
  L2INTF_REMOVE_L2FRR = 0x10000,
};
// What the NPU answers for a removal of something it no longer holds: the removal is done all the same.
constexpr uint32_t kNpuGone[] = {DPA_RC_NOT_FOUND, DPA_RC_ALLOC_EXHAUSTED};

// Source words of the AC and PW copies.
enum copy_src : uint8_t { SRC_A = 0, SRC_B, SRC_BRIDGE_B, SRC_BPORT };

// A row gives the source word, the bit in that word and the bit it lands on in ac->flags: {SRC_B,
// 3, 5} carries bit 3 of flags_b to bit 5. Bits 20 and 21 are absent because copy_ac fills them
// from the MAC-limit mode; a row added for them here would be overwritten.
constexpr bit_row kAcCopy[] = {
    {SRC_B, 3, 5, kNoChange},        {SRC_B, 4, 6, kNoChange},        {SRC_A, 4, 7, kNoChange},
    {SRC_A, 2, 8, kNoChange},        {SRC_BRIDGE_B, 12, 11, kNoChange}, {SRC_BRIDGE_B, 17, 12, kNoChange},
    {SRC_B, 16, 13, kNoChange},      {SRC_B, 21, 14, kNoChange},      {SRC_B, 1, 15, kNoChange},
    {SRC_B, 2, 16, kNoChange},       {SRC_B, 0, 17, kNoChange},       {SRC_A, 11, 18, kNoChange},
    {SRC_BPORT, kBpFlag9, 19, kNoChange},
};
// Same layout as kAcCopy, but the target positions in pw->flags differ: SRC_B bit 3 lands on 17
// here and on 5 for an AC. No row reads SRC_BRIDGE_B, which is why copy_pw can pass 0 for that
// word. Bits 9 and 10 belong to the MAC-limit mode.
constexpr bit_row kPwCopy[] = {
    {SRC_A, 2, 8, kNoChange},  {SRC_A, 11, 11, kNoChange}, {SRC_B, 1, 12, kNoChange},
    {SRC_B, 2, 13, kNoChange}, {SRC_B, 0, 14, kNoChange},  {SRC_BPORT, kBpFlag9, 15, kNoChange},
    {SRC_B, 3, 17, kNoChange}, {SRC_B, 4, 18, kNoChange},
};

// The two MAC-limit bits from the port's mode: 1 sets the first, 2 and 3 both.
uint32_t mac_limit_bits(uint32_t mode, unsigned first) {
  // With first = 20, mode 1 gives 0x100000 and modes 2 and 3 give 0x300000. Any other mode gives
  // 0, which leaves both bits clear because the callers wipe the pair before OR-ing the result in.
  if (mode == 1) return 1u << first;
  if (mode == 2 || mode == 3) return 3u << first;
  return 0;
}

// Returns the new word and leaves its argument alone, so the caller has to assign the result back.
uint64_t with(uint64_t flags, uint64_t bit, bool on) { return on ? flags | bit : flags & ~bit; }

// Meaningful only when the update asked for a removal; the caller tests that first, since the same
// codes on a pure set are real failures.
bool npu_gone(uint32_t rc) {
  for (uint32_t c : kNpuGone)
    if (rc == c) return true;
  return false;
}

// The operation word of an AC port's L2 interface; flag 26 (VSI programmed) is changed here, before the call.
uint32_t l2intf_ops(uint32_t action, const l2fib_bridge_port *rec, dnx_l2fib_bport_ctx_type *bp) {
  const auto *ac = static_cast<const dnx_l2fib_ac_ctx_type *>(rec->seg_ctx);
  // ACT_DELETE, a missing AC context or a remote AC all make this false. Every "wanted" test below
  // depends on it, so on a delete whatever is still recorded as set turns into a removal.
  const bool local = action != ACT_DELETE && ac != nullptr && (ac->flags & AC_F_REMOTE) == 0;
  const auto *mp = static_cast<const dnx_l2fib_mport_ctx_type *>(rec->mainport_ctx);
  const bool frr_port = mp != nullptr && (mp->flags & MP_F_L2FRR_CAPABLE) != 0;
  const bool bvi = ((rec->bridge_feature.head.flags_b >> 25) & 1u) != 0;
  // Both the v4 and the v6 LIF must be non-zero before the BVI is set, because the update writes
  // the two together. This test also guarantees that rec->lifs is non-null wherever L2INTF_SET_BVI
  // is present.
  const bool lifs = rec->lifs != nullptr && rec->lifs->v4_lif != 0 && rec->lifs->v6_lif != 0;
  const bool frr_lif = rec->lifs != nullptr && rec->lifs->l2frr_lif != 0;
  uint32_t op = 0;
  // bp->flags records what was programmed earlier, and the operation is the difference between
  // that and what is wanted now. A BVI already set and still wanted yields no bit, so repeated
  // calls do not reprogram it.
  const bool bvi_set = (bp->flags & BP_F_BVI_LIFS) != 0;
  if (bvi_set && !(local && bvi))
    op |= L2INTF_REMOVE_BVI;
  else if (bvi && !bvi_set && local && lifs)
    op |= L2INTF_SET_BVI;
  const bool frr_set = (bp->flags & BP_F_L2FRR_LIF) != 0;
  // Needs a capable main port, a local AC and a non-zero LIF; losing any one of them while the
  // flag is set requests the removal.
  const bool frr_wanted = frr_port && local && frr_lif;
  if (frr_set && !frr_wanted)
    op |= L2INTF_REMOVE_L2FRR;
  else if (!frr_set && frr_wanted)
    op |= L2INTF_SET_L2FRR;
  const bool vsi_set = (bp->flags & BP_F_VSI_PROGRAMMED) != 0;
  // L2INTF_SET_VSI serves for both writing and clearing the VSI. The flag's new value tells
  // dnx_l2fib_vpls_bport_l2intf which one is meant: cleared here, it sends VSI 0; set in the
  // branch below, it sends the bridge's VSI. That is why the flag must change before the update is
  // built.
  if (vsi_set && (action == ACT_DELETE || bp->vsi_hold == 0)) {
    bp->flags &= ~BP_F_VSI_PROGRAMMED;
    op |= L2INTF_SET_VSI;
  } else if (local && !vsi_set) {
    bp->flags |= BP_F_VSI_PROGRAMMED;
    op |= L2INTF_SET_VSI;
  }
  return op;
}

void copy_ac(dnx_l2fib_bport_ctx_type *bp, dnx_l2fib_ac_ctx_type *ac, const dnx_l2fib_brg_ctx_type *brg) {
  VPLS_DEBUG(vpls::DBG_DETAIL, "copying SHG ID %d to AC ctx Xid: 0x%x", bp->shg, ac->xid);
  ac->shg = bp->shg;
  // The order must match enum copy_src, since the table rows pick their word by that index.
  // Without a bridge context the bridge word is 0, so the rows for target bits 11 and 12 read a
  // clear source.
  const uint64_t src[] = {bp->feature.flags_a, bp->feature.flags_b, brg != nullptr ? brg->feature.head.flags_b : 0,
                          bp->flags};
  uint32_t flags = static_cast<uint32_t>(vpls::copy_bits(kAcCopy, src, ac->flags));
  // Both bits are cleared first, otherwise a change from mode 2 to mode 1 would leave bit 21
  // behind.
  flags = (flags & ~(3u << 20)) | mac_limit_bits(bp->mac_limit_mode, 20);
  ac->flags = flags;
}

void copy_pw(dnx_l2fib_bport_ctx_type *bp, dnx_l2fib_pw_ctx_type *pw) {
  VPLS_DEBUG(vpls::DBG_DETAIL, "copying SHG ID %d to PW ctx Xid: 0x%x", bp->shg, pw->xid);
  pw->shg = bp->shg;
  // The 0 holds the SRC_BRIDGE_B place so that bp->flags stays at index SRC_BPORT.
  const uint64_t src[] = {bp->feature.flags_a, bp->feature.flags_b, 0, bp->flags};
  uint32_t flags = static_cast<uint32_t>(vpls::copy_bits(kPwCopy, src, pw->flags));
  // The pair sits at bits 9 and 10 in a PW context: mode 1 gives 0x200, mode 2 gives 0x600.
  flags = (flags & ~(3u << 9)) | mac_limit_bits(bp->mac_limit_mode, 9);
  pw->flags = flags;
}

// The EVPN backup encapsulation of an AC port follows the labels and flags the PI read reported changed.
uint32_t backup_encap(dnx_l2fib_bport_ctx_type *bp, l2fib_bridge_port *rec, uint32_t id) {
  const char *fn = "dnx_l2fib_evpn_ac_bkup_info_handler";
  const uint16_t steps = BP_CH_EVI_LABEL | BP_CH_NH_LABEL | BP_CH_EVPN_BACKUP | BP_CH_BACKUP_CONFIGURED;
  // This feature bit only decides whether the trace is written; the encapsulation work below does
  // not depend on it.
  if ((rec->feature.head.flags_b >> 33) & 1u)
    vpls::trace<tp::vpls_evpn_ac_bkup_info_handler_406>(uint64_t{rec->ifh}, uint64_t{(bp->flags & BP_F_EVPN_BACKUP) != 0},
                                                        uint64_t{bp->evi_label}, uint64_t{bp->nh_local_label},
                                                        uint64_t{rec->changes}, uint64_t{id});
  if ((bp->flags & BP_F_EVPN_BACKUP) != 0) {
    // A new next-hop label needs the old encapsulation deleted before the new one is created.
    // BP_CH_NH_LABEL is also part of steps, so the create below follows this delete. A change of
    // the EVI label alone goes straight to the create.
    if ((rec->changes & BP_CH_NH_LABEL) != 0) {
      if (uint32_t rc = dnx_l2fib_hal_evpn_bport_delete_encap(bp, id)) {
        VPLS_DEBUG(vpls::DBG_ERROR, "%s() AC ifh 0x%x EVI mplsnh delete failed for change in ac_bkup_nh_local_lbl",
                   fn, rec->ifh);
        return rc;
      }
    }
    if ((rec->changes & steps) != 0) {
      if (uint32_t rc = dnx_l2fib_hal_evpn_bport_create_encap(rec->bridge_ctx, bp, rec, id)) {
        VPLS_DEBUG(vpls::DBG_ERROR, "%s() AC ifh 0x%x EVI mplsnh create failed", fn, rec->ifh);
        vpls::trace<tp::vpls_evpn_ac_bkup_info_handler_407>(uint64_t{OBJ_AC}, uint64_t{rec->ifh},
                                                            uint64_t{bp->evi_label}, uint64_t{1}, int64_t{rc},
                                                            int64_t{rc}, uint64_t{id});
        return rc;
      }
      // The change bits are cleared only after the create succeeded; on an error return they
      // remain in rec->changes, so the record still shows the work as outstanding.
      rec->changes = static_cast<uint16_t>(rec->changes & ~steps);
      VPLS_DEBUG(vpls::DBG_DETAIL, "%s() AC ifh 0x%x EVI mplsnh create success", fn, rec->ifh);
    }
  } else if ((rec->changes & BP_CH_EVPN_BACKUP) != 0) {
    // Backup is no longer in force and that is what changed, so the encapsulation goes. Label
    // changes on a port without backup cause no call, and their bits are left in rec->changes.
    if (uint32_t rc = dnx_l2fib_hal_evpn_bport_delete_encap(bp, id)) {
      VPLS_DEBUG(vpls::DBG_ERROR, "%s() AC ifh 0x%x EVI mplsnh delete failed for change in ac_bkup_valid", fn,
                 rec->ifh);
      return rc;
    }
    rec->changes = static_cast<uint16_t>(rec->changes & ~BP_CH_EVPN_BACKUP);
  }
  return 0;
}

}  // namespace

extern "C" {

// A null port or AC context makes this a no-op; a null bridge is accepted and counts as having its
// feature bits clear.
void dnx_l2fib_vpls_copy_bport_to_ac_ctx(dnx_l2fib_bport_ctx_type *bp, dnx_l2fib_ac_ctx_type *ac,
                                         dnx_l2fib_brg_ctx_type *brg) {
  if (bp != nullptr && ac != nullptr) copy_ac(bp, ac, brg);
}

void dnx_l2fib_vpls_copy_bport_to_pw_ctx(dnx_l2fib_bport_ctx_type *bp, dnx_l2fib_pw_ctx_type *pw) {
  if (bp != nullptr && pw != nullptr) copy_pw(bp, pw);
}

uint32_t dnx_l2fib_vpls_bport_set_hw(void *, uint32_t action, void *obj, l2fib_bridge_port *rec,
                                     dnx_l2fib_bport_ctx_type *bp, void *, dnx_l2fib_brg_ctx_type *brg,
                                     dnx_l2fib_ac_ctx_type *ac, dnx_l2fib_pw_ctx_type *pw, uint32_t trans_id) {
  return hostos::c_entry([&]() -> uint32_t {
    // The settings are copied into the context before the HAL call that receives it, so the call
    // sees the new values. A PW in state 2 is modified on ACT_MODIFY and bound on any other
    // action; otherwise the port is handled as an AC. A HAL error returns at once, before the fgid
    // step.
    if (bp == nullptr) return ERR_ARG_OR_STATE;
    if (pw != nullptr && pw->state == 2) {
      copy_pw(bp, pw);
      if (action == ACT_MODIFY) {
        if (uint32_t rc = dnx_l2fib_hal_vpls_pw_modify(pw, bp, 1, trans_id)) {
          vpls::trace<tp::vpls_bport_set_hw_408>(uint64_t{action}, uint64_t{bp->xid}, int64_t{rc}, int64_t{rc});
          return rc;
        }
      } else if (uint32_t rc = dnx_l2fib_hal_vpls_pw_bind(pw, bp, trans_id)) {
        vpls::trace<tp::vpls_bport_set_hw_409>(uint64_t{bp->xid}, int64_t{rc}, int64_t{rc}, uint64_t{trans_id});
        return rc;
      }
    } else {
      // A PW whose own object is not bound yet is programmed when it is.
      if (ac == nullptr) return 0;
      copy_ac(bp, ac, brg);
      if (uint32_t rc = dnx_l2fib_hal_bport_ac_create(action, rec, obj, ac, trans_id)) {
        vpls::trace<tp::vpls_bport_set_hw_410>(uint64_t{bp->xid}, uint64_t{bp->bridge_id}, uint64_t{rc},
                                               uint64_t{trans_id});
        return rc;
      }
    }
    (void)dnx_l2fib_vpls_bport_add_to_fgid(nullptr, action, bp, brg);
    // The result of the fgid step is dropped, so a failure there does not fail the port's
    // programming.
    return 0;
  });
}

uint32_t dnx_l2fib_vpls_bport_unset_hw(void *, l2fib_bridge_port *, dnx_l2fib_bport_ctx_type *bp, void *,
                                       dnx_l2fib_brg_ctx_type *, dnx_l2fib_pw_ctx_type *pw, void *,
                                       uint32_t trans_id) {
  return hostos::c_entry([&]() -> uint32_t {
    if (bp == nullptr) return ERR_ARG_OR_STATE;
    // Only a PW in state 2 has something to unbind, matching the test in
    // dnx_l2fib_vpls_bport_set_hw. In the other cases, an AC port included, this function just
    // traces and reports success without a HAL call.
    if (pw != nullptr && pw->state == 2) {
      if (uint32_t rc = dnx_l2fib_hal_vpls_pw_unbind(pw, bp, trans_id)) {
        vpls::trace<tp::vpls_bport_unset_hw_411>(uint64_t{ACT_UNBIND}, uint64_t{bp->xid}, uint64_t{rc},
                                                 uint64_t{trans_id});
        return rc;
      }
      return 0;
    }
    vpls::trace<tp::vpls_bport_unset_hw_413>(uint64_t{0xffff}, uint64_t{34}, uint64_t{0}, uint64_t{bp->xid},
                                             uint64_t{bp->parent_ifh}, uint64_t{0}, uint64_t{trans_id});
    return 0;
  });
}

uint32_t dnx_l2fib_evpn_ac_bkup_info_handler(void *, void *, uint32_t, void *, dnx_l2fib_ac_ctx_type *,
                                             l2fib_bridge_port *rec, uint32_t trans_id) {
  return hostos::c_entry([&]() -> uint32_t {
    // The port context comes from rec->ctx; the other context arguments are ignored, so the record
    // must have been filled beforehand.
    if (rec == nullptr || rec->ctx == nullptr) return ERR_ARG_OR_STATE;
    return backup_encap(rec->ctx, rec, trans_id);
  });
}

uint32_t dnx_l2fib_vpls_modify_ac_bp(void *, void *, uint32_t action, void *obj, dnx_l2fib_ac_ctx_type *ac,
                                     l2fib_bridge_port *rec, uint32_t trans_id) {
  return hostos::c_entry([&]() -> uint32_t {
    if (rec == nullptr || rec->ctx == nullptr || ac == nullptr) return ERR_ARG_OR_STATE;
    dnx_l2fib_bport_ctx_type *bp = rec->ctx;
    // The encapsulation comes first: if it fails, the AC context and the hardware AC are still
    // untouched by this call.
    if (uint32_t rc = dnx_l2fib_evpn_ac_bkup_info_handler(nullptr, nullptr, action, obj, ac, rec, trans_id))
      return rc;
    copy_ac(bp, ac, rec->bridge_ctx);
    // These two flags mirror AC flags into the port, and must be read after copy_ac, which has
    // just rewritten ac->flags.
    bp->flags = with(bp->flags, BP_F_AC_FLAG_26, (ac->flags & AC_F_FIELD15) != 0);
    bp->flags = with(bp->flags, BP_F_AC_FLAG_27, (ac->flags & AC_F_FIELD14) != 0);
    // An error here skips the fgid and L2 interface steps. Those steps report nothing back, so
    // once this call succeeds the function returns 0 whatever they do.
    if (uint32_t rc = dnx_l2fib_hal_bport_ac_modify(action, rec, obj, ac, trans_id)) return rc;
    (void)dnx_l2fib_vpls_bport_add_to_fgid(nullptr, action, bp, rec->bridge_ctx);
    (void)dnx_l2fib_vpls_bport_delete_from_fgid(nullptr, action, bp, rec->bridge_ctx);
    // Runs last and sees bp->flags as updated above; its own failures are traced, not returned.
    dnx_l2fib_vpls_bport_l2intf(action, rec, trans_id);
    return 0;
  });
}

uint32_t dnx_l2fib_vpls_modify_ac(void *, dnx_l2fib_common_ctx_type *, uint32_t action, void *obj,
                                  dnx_l2fib_bport_ctx_type *, dnx_l2fib_ac_ctx_type *ac) {
  return hostos::c_entry([&]() -> uint32_t {
    if (ac == nullptr) return ERR_ARG_OR_STATE;
    // The record lives on this stack frame and starts zeroed, so rec.ctx stays null unless the PI
    // read fills it, and dnx_l2fib_vpls_modify_ac_bp then rejects it. The port context passed by
    // the caller is not used.
    l2fib_bridge_port rec{};
    if (uint32_t rc = dnx_l2fib_vpls_bport_get_pi_data(OBJ_BRIDGE_PORT, action, obj, &rec, BP_SEL_ALL, ac->trans_id))
      return rc;
    return dnx_l2fib_vpls_modify_ac_bp(nullptr, nullptr, action, obj, ac, &rec, ac->trans_id);
  });
}

uint32_t dnx_l2fib_vpls_get_brg_ctx_from_bport(uint32_t action, void *obj, dnx_l2fib_brg_ctx_type **brg,
                                               void **brg_obj) {
  return hostos::c_entry([&]() -> uint32_t {
    if (brg == nullptr || brg_obj == nullptr) return ERR_ARG_OR_STATE;
    *brg = nullptr;
    // Two lookups in a row: the port object leads to its parent bridge object, then field 0 of
    // that object yields the bridge context. *brg is nulled beforehand so that a failed parent
    // lookup leaves no stale pointer with the caller.
    if (uint32_t rc = l2fib_get_parent_by_type(OBJ_BRIDGE_PORT, obj, OBJ_BRIDGE, brg_obj)) {
      vpls::trace<tp::vpls_get_brg_ctx_from_bport_401>(uint64_t{OBJ_BRIDGE}, uint64_t{OBJ_BRIDGE_PORT},
                                                       uint64_t{action}, uint64_t{0}, int64_t{rc}, int64_t{rc});
      return rc;
    }
    if (uint32_t rc = l2fib_access_field(OBJ_BRIDGE, *brg_obj, 0, brg)) {
      VPLS_DEBUG(vpls::DBG_ERROR, "Failed access fieldtype %d objtype %s  action %s %p: %s ", 0,
                 obj_type_name(OBJ_BRIDGE), action_name(action), *brg_obj, "error");
      vpls::trace<tp::vpls_get_brg_ctx_from_bport_402>();
      return rc;
    }
    // A field read that succeeds but yields null is turned into an error, so a return of 0 means
    // *brg can be used without another test.
    if (*brg == nullptr) {
      VPLS_DEBUG(vpls::DBG_ERROR, "%s: Null PD Contextobjtype %d  action %d %p: %s",
                 "dnx_l2fib_vpls_get_brg_ctx_from_bport", OBJ_BRIDGE, action, *brg_obj, "none");
      vpls::trace<tp::vpls_get_brg_ctx_from_bport_403>(uint64_t{0}, uint64_t{0}, int64_t{ERR_NO_BRIDGE_CTX},
                                                       int64_t{ERR_NO_BRIDGE_CTX}, uint64_t{0});
      return ERR_NO_BRIDGE_CTX;
    }
    return 0;
  });
}

uint32_t dnx_l2fib_vpls_modify_pw_bp(void *platf, dnx_l2fib_common_ctx_type *ctx, uint32_t action, void *obj,
                                     dnx_l2fib_bport_ctx_type *bp, dnx_l2fib_pw_ctx_type *pw) {
  return hostos::c_entry([&]() -> uint32_t {
    if (bp == nullptr || pw == nullptr) return ERR_ARG_OR_STATE;
    dnx_l2fib_brg_ctx_type *brg = nullptr;
    void *brg_obj = nullptr;
    // Looked up before anything is copied, so a failure leaves the PW context as it was. Both
    // results are needed later: brg for the fgid steps, brg_obj for the l2mc update.
    if (uint32_t rc = dnx_l2fib_vpls_get_brg_ctx_from_bport(action, obj, &brg, &brg_obj)) return rc;
    copy_pw(bp, pw);
    (void)dnx_l2fib_vpls_bport_add_to_fgid(nullptr, action, bp, brg);
    (void)dnx_l2fib_vpls_bport_delete_from_fgid(nullptr, action, bp, brg);
    const bool same = bp->new_slots[0] == bp->old_slots[0] && bp->new_slots[1] == bp->old_slots[1] &&
                      bp->new_npu_mask == bp->old_npu_mask;
    // The l2mc update is skipped only if both slots and the NPU mask are unchanged, no reprogram
    // is flagged and lb_option is not 2. With equal slots but new_npu_mask 0x3 against old 0x1,
    // the update still runs.
    if (same && (bp->flags & BP_F_PW_REPROGRAM) == 0 && bp->lb_option != 2) return 0;
    // The callee takes the address of an object pointer, so it gets this local copy.
    void *bp_obj = obj;
    return dnx_l2fib_vpls_update_l2mc_xid(platf, ctx, action, bp, &bp_obj, &brg_obj);
  });
}

uint32_t dnx_l2fib_vpls_bort_set_bundle_pindown_member(dnx_l2fib_ac_ctx_type *ac, dnx_l2fib_bport_ctx_type *bp,
                                                       uint32_t *changed, uint32_t trans_id) {
  return hostos::c_entry([&]() -> uint32_t {
    if (ac == nullptr || bp == nullptr || changed == nullptr) return ERR_ARG_OR_STATE;
    *changed = 0;
    l2fib_bundle *b = nullptr;
    // rc is carried through the steps below: a failed bundle lookup skips both the membership test
    // and the member choice and ends in the shared error trace, with pin_member unchanged and
    // *changed at 0.
    uint32_t rc = dnx_l2fib_bundle_get(ac->main_ifh, &b, nullptr);
    // On a single-card data path the member stays while it belongs to the bundle (no needless re-pinning).
    if (rc == 0 && syspro_config_get_is_single_lc_datapath() && bp->pin_member != 0 &&
        dnx_l2fib_bundle_member_present(b, bp->pin_member) != 0)
      return 0;
    // The hash key is built from the bridge and the port, not from the current member, so ports of
    // one bundle can be spread over its members.
    const uint32_t key[3] = {bp->bridge_id, bp->xid, 0};
    uint32_t member = 0, npu = 0, local = 0;
    if (rc == 0)
      rc = dnx_l2fib_bundle_get_hash_member_info_include_all_mbrs(b, dnx_l2fib_lb_hash(key, sizeof key), &member,
                                                                  &npu, &local);
    if (rc != 0) {
      vpls::trace<tp::vpls_bport_vpls_bport_set_bundle_pindown_member_417>(uint64_t{ac->main_ifh}, int64_t{rc},
                                                                          int64_t{rc}, uint64_t{0},
                                                                          uint64_t{trans_id});
      return rc;
    }
    // Compared before the store, or the difference would be lost. A port pinned to member 5 that
    // hashes to 5 again reports 0; hashing to 7 reports 1 and stores 7. A first pin, from 0 to a
    // non-zero member, also counts as a change.
    if (member != bp->pin_member) *changed = 1;
    bp->pin_member = member;
    return 0;
  });
}

void dnx_l2fib_vpls_bport_l2intf(uint32_t action, l2fib_bridge_port *rec, uint32_t trans_id) {
  (void)hostos::c_entry([&]() -> uint32_t {
    if (rec == nullptr || rec->ctx == nullptr || rec->kind != kKindAc) return 0;
    dnx_l2fib_bport_ctx_type *bp = rec->ctx;
    const uint32_t op = l2intf_ops(action, rec, bp);
    // Nothing differs from what is recorded, so no NPU object is built.
    if (op == 0) return 0;
    const dnx_l2fib_brg_ctx_type *brg = rec->bridge_ctx;
    const uint32_t bvi = rec->bvi_info != nullptr ? rec->bvi_info[0] : 0;
    dpa_l2intf *o = dpa_l2intf_ctor();
    if (o == nullptr) return 0;
    dpa_l2intf_set_key(o, rec->ifh);
    // rec->lifs is dereferenced without a test here and for L2FRR below because l2intf_ops sets
    // these bits only after finding it non-null with the LIFs it needs.
    if ((op & L2INTF_SET_BVI) != 0) {
      dpa_l2intf_set_bvi_intf(o, bvi);
      dpa_l2intf_set_gport_id_lif_v4uc(o, rec->lifs->v4_lif);
      dpa_l2intf_set_gport_id_lif_v6uc(o, rec->lifs->v6_lif);
    }
    if ((op & L2INTF_SET_L2FRR) != 0) dpa_l2intf_set_gport_id_lif_l2frr(o, rec->lifs->l2frr_lif);
    if ((op & L2INTF_SET_VSI) != 0)
      dpa_l2intf_set_vsi(o, (bp->flags & BP_F_VSI_PROGRAMMED) != 0 && brg != nullptr ? brg->vsi : 0);
    dpa_l2intf_set_l2_intf_update_op(o, op);
    const uint32_t rc = static_cast<uint32_t>(dpa_l2intf_update(o));
    // Must be read before the object is destroyed; the value is used only in the closing trace.
    uint64_t npu_trans = 0;
    (void)dpa_l2intf_get_trans_id(o, &npu_trans);
    dpa_l2intf_dtor(o);
    const bool removal = (op & (L2INTF_REMOVE_BVI | L2INTF_REMOVE_L2FRR)) != 0;
    // An NPU that no longer holds the entry counts as success for an update with a removal in it,
    // so the flags below are still cleared. Otherwise the flag would stay set and each later call
    // would ask for the same removal again.
    if (rc != 0 && !(removal && npu_gone(rc))) {
      vpls::trace<tp::vpls_bport_l2intf_internal_404>(uint64_t{bp->xid}, int64_t{rc}, int64_t{rc}, uint64_t{trans_id});
      return 0;
    }
    // The BVI and L2FRR flags move only once the update is accepted. After a failure they keep
    // their old value, so the next call with the same inputs works out the same operations and
    // tries again.
    if ((op & L2INTF_SET_BVI) != 0) bp->flags |= BP_F_BVI_LIFS;
    if ((op & L2INTF_REMOVE_BVI) != 0) bp->flags &= ~BP_F_BVI_LIFS;
    if ((op & L2INTF_SET_L2FRR) != 0) bp->flags |= BP_F_L2FRR_LIF;
    if ((op & L2INTF_REMOVE_L2FRR) != 0) bp->flags &= ~BP_F_L2FRR_LIF;
    vpls::trace<tp::vpls_bport_l2intf_internal_405>(
        uint64_t{bp->xid}, uint64_t{rec->ifh}, uint64_t{bvi},
        uint64_t{(rec->bridge_feature.head.flags_b >> 25) & 1u}, uint64_t{op}, uint64_t{trans_id}, npu_trans);
    return 0;
  });
}

}  // extern "C"
