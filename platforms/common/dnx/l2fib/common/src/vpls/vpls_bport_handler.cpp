// The bridge-port handler (the BRIDGE PORT slot): one state machine per bridge port, one transition per action,
// each driving the port's hardware, storm control, fast-reroute and EVPN encapsulations, flood membership, BVI
// FECs and L2 interface in a fixed order; and the bridge's walk over its bridge ports.
#include "hostos/common/c_entry.h"
#include "hostos/l2hal/l2hal.h"
#include "hostos/syspro/syspro.h"
#include "hostos/time/hostos_time.h"
#include "l2fib/l2fib_bridge.h"
#include "l2fib/l2fib_trans.h"
#include "vpls_bport.h"
#include "vpls_bridge.h"
#include "vpls_bridging.h"
#include "vpls_handlers.h"
#include "vpls_internal.h"

// The engine library's AC hardware record.
extern "C" uint32_t dnx_l2fib_hw_update_ac_info(l2fib::dnx_l2fib_ac_ctx_type *ac, uint32_t op, uint32_t trans_id);

namespace {

using namespace l2fib;

// The value is stored as a plain number in the port's context, and vpls_ac.cpp compares it with
// its own constant 2 to see whether the port is bound. Renumbering bound here would stop the AC
// path from programming hardware.
enum class bp_state : uint32_t { fresh = 0, created = 1, bound = 2, unbound = 3, deleted = 4 };

// The kind decides how the record's untyped segment context is read: 1 as an AC, 2 as a PW. Kind 4
// ends the call with success before any transition, and kind 5 is tied to the bridge's bp5_xid,
// which DELETE clears.
constexpr uint32_t kKindAc = 1, kKindPw = 2, kKindIgnored = 4, kKindXid = 5;
// Operations of the AC hardware record and of storm control.
constexpr uint32_t kOpCreate = 0, kOpModify = 1, kOpDelete = 2, kOpBind = 3;
// kFlushAll takes the place of the bridge id in the AC flush of an UNBIND; the PW flush passes the
// port's own bridge id instead.
constexpr uint32_t kFlushAll = 0xffffffffu, kHalFlushOp = 6;
// Lets an UNBIND flush a protected AC's addresses; unbind_program refreshes the bit from the
// record just before unbind_flush reads it.
constexpr uint32_t kFeatA20 = 1u << 20;
// The EVPN backup encapsulation needs this feature bit and BP_F_EVPN_BACKUP together, on CREATE
// and on MODIFY.
constexpr uint64_t kFeatB33 = 1ull << 33;
constexpr uint32_t kLbOptionXid = 2;

// One call of the handler: what it read and the contexts it works on.
struct bp_req {
  void *platf;
  dnx_l2fib_common_ctx_type *ctx;
  uint32_t action;
  void *obj;
  // Filled once by begin; the bridge and main port contexts are taken out of it through bridge()
  // and mport().
  l2fib_bridge_port rec;
  dnx_l2fib_bport_ctx_type *bp;
  // At most one of ac and pw is set, since the record has one kind. For other kinds both stay
  // null, which is why the steps test them before use.
  dnx_l2fib_ac_ctx_type *ac;
  dnx_l2fib_pw_ctx_type *pw;
  trans_ids ids;
};

bp_state state_of(const bp_req &r) { return static_cast<bp_state>(r.bp->state); }
void set_state(bp_req &r, bp_state s) { r.bp->state = static_cast<uint32_t>(s); }
bool has(const bp_req &r, uint64_t flag) { return (r.bp->flags & flag) != 0; }
dnx_l2fib_brg_ctx_type *bridge(bp_req &r) { return r.rec.bridge_ctx; }
auto *mport(bp_req &r) { return static_cast<dnx_l2fib_mport_ctx_type *>(r.rec.mainport_ctx); }

// The AC hardware record is skipped for a remote AC that just became remote, or on a one-card data path.
uint32_t ac_info(bp_req &r, uint32_t op) {
  const dnx_l2fib_ac_ctx_type &ac = *r.ac;
  const bool remote = (ac.flags & AC_F_REMOTE) != 0;
  // The AC handler sets the changed flag. A local AC is written in each case; a remote one is
  // written if it was remote before and the data path spans more than one card.
  if (remote && ((ac.flags & AC_F_REMOTE_CHANGED) != 0 || syspro_config_get_is_single_lc_datapath())) return 0;
  return dnx_l2fib_hw_update_ac_info(r.ac, op, r.ids.id);
}

// Passes the AC as it is, so it is null for a PW port. The operation is one of the kOp values, and
// DELETE hands in an empty feature block.
uint32_t storm(bp_req &r, uint32_t op, const feature_block *fb) {
  return dnx_l2fib_storm_control_handler(r.ctx, fb, r.bp, r.obj, bridge(r), op, r.ac, r.ids.id);
}

// Takes an ACT_ action, unlike ac_info and storm, which take kOp operations; the two sets must not
// be mixed.
uint32_t fecs(bp_req &r, uint32_t op) {
  return dnx_l2fib_vpls_bport_af_fecs(op, bridge(r), r.ac, r.bp, &r.rec, mport(r), r.obj);
}

// The bundle's pin-down member, else the parent interface: what stands for the port in the flood bitmask.
uint32_t bitmask_intf(const bp_req &r) { return has(r, BP_F_BUNDLE) ? r.bp->pin_member : r.bp->parent_ifh; }

uint32_t bitmask_add(bp_req &r, uint32_t ifh) {
  // Zero means there is nothing to add yet, such as a bundle without a pin-down member. The flag
  // stays clear, so on_delete does not try to remove a member that never joined.
  if (ifh == 0) return 0;
  if (uint32_t rc = dnx_l2fib_update_fgid_bitmask(ifh, bridge(r), 1)) return rc;
  r.bp->flags |= BP_F_IN_FLOOD_BITMASK;
  return 0;
}

// Keeps the segment context's bridge pointer in step with the bridge read in this call. Callers do
// this before the programming calls that receive the same context.
void record_bridge(bp_req &r) {
  if (r.ac != nullptr) r.ac->bridge = bridge(r);
  if (r.pw != nullptr) r.pw->bridge = bridge(r);
}

// ---- CREATE ----

// Fast-reroute protection from the main port, then the L2FRR or EVPN backup encapsulation.
uint32_t create_protection(bp_req &r) {
  dnx_l2fib_bport_ctx_type &bp = *r.bp;
  // Both flags are worked out anew, so protection left from an earlier life of the context cannot
  // survive a CREATE.
  bp.flags &= ~(BP_F_L2FRR_PROTECTED | BP_F_L2FRR_ENCAP);
  const dnx_l2fib_mport_ctx_type *mp = mport(r);
  // Capability alone is not enough: a main port that is capable but has backup 0 leaves the port
  // unprotected, and the EVPN test below gets its turn.
  if (mp != nullptr && (mp->flags & MP_F_L2FRR_CAPABLE) != 0 && mp->backup != 0) bp.flags |= BP_F_L2FRR_PROTECTED;
  if (has(r, BP_F_L2FRR_PROTECTED) && r.rec.backup_valid != 0) {
    if (uint32_t rc = dnx_l2fib_l2frr_create_update_label_encap(r.bp, r.rec.backup_frr_label,
                                                                r.rec.backup_local_label, r.ids.id)) {
      vpls::trace<tp::vpls_bport_handler_425>();
      return rc;
    }
    // Label and flag are recorded once the encapsulation exists, so the flag does not claim one
    // that failed. The return also means that a port with an L2FRR encapsulation gets no EVPN one
    // here.
    bp.l2frr_label = r.rec.backup_frr_label;
    bp.flags |= BP_F_L2FRR_ENCAP;
    return 0;
  }
  if ((bp.feature.flags_b & kFeatB33) != 0 && has(r, BP_F_EVPN_BACKUP)) {
    if (uint32_t rc = dnx_l2fib_hal_evpn_bport_create_encap(bridge(r), r.bp, &r.rec, r.ids.id)) {
      vpls::trace<tp::vpls_bport_handler_426>(uint64_t{r.rec.ifh}, uint64_t{0}, uint64_t{bp.evi_label}, uint64_t{0},
                                              int64_t{rc}, uint64_t{r.ids.prev}, uint64_t{r.ids.id});
      return rc;
    }
  }
  return 0;
}

uint32_t create_ac_hw(bp_req &r) {
  r.ac->bridge = bridge(r);
  if (has(r, BP_F_BUNDLE)) {
    // Required by the call but not read: at CREATE there is no former member to take out of the
    // bitmask.
    uint32_t changed = 0;
    if (uint32_t rc = dnx_l2fib_vpls_bort_set_bundle_pindown_member(r.ac, r.bp, &changed, r.ids.id)) return rc;
  }
  if (uint32_t rc = dnx_l2fib_vpls_bport_set_hw(nullptr, ACT_CREATE, r.obj, &r.rec, r.bp, nullptr, bridge(r), r.ac,
                                                nullptr, r.ids.id)) {
    vpls::trace<tp::vpls_bport_handler_427>(uint64_t{OBJ_AC}, uint64_t{ACT_CREATE}, uint64_t{0}, uint64_t{r.rec.xid},
                                            int64_t{rc}, int64_t{rc}, uint64_t{r.ids.id});
    return rc;
  }
  // Comes last because bitmask_intf reads pin_member, which the pin-down step above has to choose
  // first for a bundle.
  return bitmask_add(r, bitmask_intf(r));
}

// Creates the port and the AC record in hardware, copies the PI record into the context, then sets
// up storm control and, for an AC, protection and port hardware. The first error stops the chain
// without undoing earlier steps, and the state moves to created at the very end.
uint32_t on_create(bp_req &r) {
  dnx_l2fib_bport_ctx_type &bp = *r.bp;
  // Set ahead of the hardware work, so that after a failed CREATE of a fresh port programmed()
  // still answers true and a DELETE runs the full clean-up.
  bp.valid = 1;
  const bool learn_off = (r.rec.feature.head.flags_a & (1u << 9)) != 0;
  // Follows the record in both directions: flags_a of 0x200 has bit 9 set and raises the flag,
  // flags_a of 0 clears it.
  bp.flags = learn_off ? bp.flags | BP_F_LEARN_DISABLE_ACTION : bp.flags & ~BP_F_LEARN_DISABLE_ACTION;
  if (uint32_t rc = dnx_l2fib_hal_bport_create(r.bp)) {
    vpls::trace<tp::vpls_bport_handler_421>(uint64_t{0}, uint64_t{r.rec.bridge_id}, int64_t{rc}, uint64_t{r.rec.xid},
                                            uint64_t{r.ids.id});
    return rc;
  }
  if (r.ac != nullptr) {
    if (uint32_t rc = ac_info(r, kOpCreate)) {
      vpls::trace<tp::vpls_bport_handler_422>(uint64_t{ACT_CREATE}, int64_t{rc}, uint64_t{r.ids.id});
      return rc;
    }
  }
  // Has to precede the steps below, which read the port's flags, features and parent interface
  // from the context and not from the record.
  if (uint32_t rc = dnx_l2fib_vpls_bport_set_ctx(ACT_CREATE, r.bp, r.obj, &r.rec)) {
    vpls::trace<tp::vpls_bport_handler_423>(uint64_t{0}, uint64_t{0}, uint64_t{r.rec.xid}, int64_t{rc}, int64_t{rc},
                                            uint64_t{r.ids.id});
    return rc;
  }
  if (uint32_t rc = storm(r, kOpCreate, &r.rec.feature)) {
    vpls::trace<tp::vpls_bport_handler_424>(int64_t{rc}, uint64_t{r.rec.xid}, uint64_t{0}, uint64_t{r.ids.id});
    return rc;
  }
  // A PW port gets neither step at CREATE; its hardware is programmed by bind_program.
  if (r.ac != nullptr) {
    if (uint32_t rc = create_protection(r)) return rc;
    if (uint32_t rc = create_ac_hw(r)) return rc;
  }
  if (uint32_t rc = fecs(r, ACT_CREATE)) return rc;
  dnx_l2fib_vpls_bport_l2intf(ACT_CREATE, &r.rec, r.ids.id);
  set_state(r, bp_state::created);
  return 0;
}

// ---- The multicast step ----

uint32_t multicast(bp_req &r) {
  // An AC's membership is kept by the AC handler's flood_list, so just PW ports are handled here.
  // r.action is passed on, which lets each transition end with this one call.
  if (!has(r, BP_F_PW)) return 0;
  if (uint32_t rc = dnx_l2fib_vpls_mcast_update_ac_handler(bridge(r), nullptr, r.pw, r.bp, r.action, r.ids.id)) {
    vpls::trace<tp::vpls_bport_handler_447>(int64_t{rc}, uint64_t{r.ids.id});
    return rc;
  }
  // A failed notice is traced and the transition still succeeds; the AC handler returns the same
  // failure instead.
  if (uint32_t rc = dnx_l2fib_vpls_bvi_notify_flood_data(nullptr, bridge(r), r.obj))
    vpls::trace<tp::vpls_bport_handler_448>(uint64_t{r.rec.xid}, int64_t{rc}, int64_t{rc}, uint64_t{r.ids.id});
  return 0;
}

// ---- MODIFY ----

uint32_t modify_pw(bp_req &r, uint64_t old_flags) {
  // The exclusive-or finds a toggled bit: 1 before and 0 now counts just like 0 before and 1 now,
  // while an unchanged bit gives 0. The reprogram flag asks for the same path without a toggle.
  const bool reprogram = has(r, BP_F_PW_REPROGRAM) || ((r.bp->flags ^ old_flags) & BP_F_FEAT_B_30) != 0;
  uint32_t rc = 0;
  if (reprogram && r.pw != nullptr) {
    rc = dnx_l2fib_vpls_modify_pw_bp(r.platf, r.ctx, ACT_MODIFY, r.obj, r.bp, r.pw);
  } else {
    record_bridge(r);
    rc = dnx_l2fib_vpls_bport_set_hw(nullptr, ACT_MODIFY, r.obj, &r.rec, r.bp, nullptr, bridge(r), nullptr, r.pw,
                                     r.ids.id);
  }
  if (rc != 0)
    vpls::trace<tp::vpls_bport_handler_432>(uint64_t{ACT_MODIFY}, uint64_t{r.rec.ifh}, int64_t{rc}, int64_t{rc},
                                            uint64_t{0}, uint64_t{r.ids.id});
  return rc;
}

// A bundle whose pin-down member moved takes its flood bitmask along; another port joins it once.
uint32_t modify_bitmask(bp_req &r) {
  if (!has(r, BP_F_BUNDLE)) return has(r, BP_F_IN_FLOOD_BITMASK) ? 0 : bitmask_add(r, r.bp->parent_ifh);
  const uint32_t old = r.bp->pin_member;
  uint32_t changed = 0;
  if (uint32_t rc = dnx_l2fib_vpls_bort_set_bundle_pindown_member(r.ac, r.bp, &changed, r.ids.id)) return rc;
  // With the same member the bitmask is already settled. From 0x20 to 0x30 the old member is
  // removed and the new one added; from 0 to 0x30 the removal is skipped.
  if (r.bp->pin_member == old) return 0;
  if (old != 0) {
    if (uint32_t rc = dnx_l2fib_update_fgid_bitmask(old, bridge(r), 0)) return rc;
  }
  return bitmask_add(r, r.bp->pin_member);
}

uint32_t modify_ac(bp_req &r) {
  r.ac->bridge = bridge(r);
  // Brings the pin-down member up to date first, so the AC is reprogrammed with the current one in
  // the context.
  if (uint32_t rc = modify_bitmask(r)) return rc;
  if (uint32_t rc = dnx_l2fib_vpls_modify_ac_bp(nullptr, nullptr, ACT_MODIFY, r.obj, r.ac, &r.rec, r.ids.id)) {
    vpls::trace<tp::vpls_bport_handler_433>(uint64_t{r.rec.bridge_id}, uint64_t{r.rec.ifh}, int64_t{rc}, uint64_t{0},
                                            uint64_t{r.ids.id});
    return rc;
  }
  if ((r.bp->feature.flags_b & kFeatB33) != 0 && has(r, BP_F_EVPN_BACKUP)) {
    if (uint32_t rc = dnx_l2fib_hal_evpn_bport_create_encap(bridge(r), r.bp, &r.rec, r.ids.id)) {
      vpls::trace<tp::vpls_ac_bkup_434>(uint64_t{r.rec.xid}, int64_t{rc}, uint64_t{ACT_MODIFY}, uint64_t{r.ids.id});
      return rc;
    }
  }
  return 0;
}

uint32_t on_modify(bp_req &r) {
  // Has to be taken before dnx_l2fib_vpls_bport_set_ctx copies the new record into the context;
  // modify_pw compares against it to find a toggled feature.
  const uint64_t old_flags = r.bp->flags;
  if (r.ac != nullptr) {
    if (uint32_t rc = ac_info(r, kOpModify)) {
      vpls::trace<tp::vpls_bport_handler_428>(int64_t{rc}, uint64_t{r.ids.id});
      return rc;
    }
  }
  if (uint32_t rc = dnx_l2fib_vpls_bport_set_ctx(ACT_MODIFY, r.bp, r.obj, &r.rec)) {
    vpls::trace<tp::vpls_bport_handler_429>(int64_t{rc}, uint64_t{r.ids.id});
    return rc;
  }
  if (uint32_t rc = storm(r, kOpModify, &r.rec.feature)) {
    vpls::trace<tp::vpls_bport_handler_430>(uint64_t{0}, int64_t{rc}, int64_t{rc}, uint64_t{0}, uint64_t{r.ids.id});
    return rc;
  }
  if (uint32_t rc = fecs(r, ACT_MODIFY)) return rc;
  if (has(r, BP_F_PW)) {
    // A PW that is not bound has no hardware to change. The context is already updated, so its
    // BIND will use the new values; the reprogram flag is left as it stands.
    if (state_of(r) != bp_state::bound) {
      vpls::trace<tp::vpls_bport_handler_431>(uint64_t{r.bp->state}, uint64_t{r.rec.ifh}, uint64_t{0}, uint64_t{0},
                                              uint64_t{r.ids.id});
      return multicast(r);
    }
    if (uint32_t rc = modify_pw(r, old_flags)) return rc;
  }
  if (r.ac != nullptr) {
    if (uint32_t rc = modify_ac(r)) return rc;
  }
  // Reached when the programming above has succeeded, so a MODIFY that fails keeps the request for
  // the next one.
  r.bp->flags &= ~BP_F_PW_REPROGRAM;
  return multicast(r);
}

// ---- DELETE ----

uint32_t on_delete(bp_req &r) {
  // Tears down as much as it can: the results of the hardware steps are dropped so that one
  // failure does not leave the rest in place. Just the label encapsulation's result and the
  // multicast step's can be returned.
  dnx_l2fib_bport_ctx_type &bp = *r.bp;
  (void)fecs(r, ACT_DELETE);
  if (r.rec.kind == kKindXid && bridge(r) != nullptr) bridge(r)->bp5_xid = 0;
  if (r.ac != nullptr)
    (void)dnx_l2fib_vpls_ac_set_properties(ACT_DELETE, r.bp, r.ac, r.obj, bp.ac_ifh, bridge(r), r.ids.id);
  // An all-empty feature block goes with the delete operation, so no setting of the record is
  // applied again.
  const feature_block none{};
  (void)storm(r, kOpDelete, &none);
  if (r.ac != nullptr) {
    (void)dnx_l2fib_hal_evpn_bport_delete_encap(r.bp, r.ids.id);
    // The labels are cleared after the encapsulation is deleted, because that call is given the
    // context they live in.
    bp.evi_label = 0;
    bp.nh_local_label = 0;
    (void)dnx_l2fib_hal_bport_ac_delete(kOpDelete, r.bp, r.ac, bridge(r), 1);
  }
  // Removes the same interface that was added, chosen by bitmask_intf, and so needs pin_member
  // still in place. Clearing the flag lets a later CREATE start from a clean membership.
  if (has(r, BP_F_IN_FLOOD_BITMASK)) {
    if (const uint32_t ifh = bitmask_intf(r); ifh != 0) (void)dnx_l2fib_update_fgid_bitmask(ifh, bridge(r), 0);
    bp.flags &= ~BP_F_IN_FLOOD_BITMASK;
  }
  (void)dnx_l2fib_vpls_bport_delete_from_fgid(nullptr, ACT_DELETE, r.bp, bridge(r));
  dnx_l2fib_vpls_bport_l2intf(ACT_DELETE, &r.rec, r.ids.id);
  const uint32_t rc = r.ac != nullptr ? dnx_l2fib_l2frr_delete_label_encap(r.bp) : 0;
  // Set before the result is looked at, so even a failed label removal leaves the port deleted and
  // a second DELETE ends in handle with success. The multicast step is skipped on that failure.
  set_state(r, bp_state::deleted);
  return rc != 0 ? rc : multicast(r);
}

// ---- BIND ----

bool wants_xid_update(const bp_req &r, bp_state was) {
  const bool own_xid = has(r, BP_F_BUNDLE) || has(r, BP_F_PW) || has(r, BP_F_PWHE);
  // Three cases ask for it: the first BIND of a bundle, PW or PW-headend port, a BIND after an
  // UNBIND that saw the group change, and each BIND with lb_option 2. A plain port going from
  // created to bound with lb_option 0 answers false.
  return (was == bp_state::created && own_xid) || (was == bp_state::unbound && has(r, BP_F_SHG_CHANGED)) ||
         r.bp->lb_option == kLbOptionXid;
}

uint32_t update_xid(bp_req &r, uint32_t action) {
  // The call takes the addresses of the object pointers, so the request's own object is copied and
  // cannot be replaced through it.
  void *bp_obj = r.obj;
  void *brg_obj = nullptr;
  (void)l2fib_get_parent_by_type(OBJ_BRIDGE_PORT, r.obj, OBJ_BRIDGE, &brg_obj);
  return dnx_l2fib_vpls_update_l2mc_xid(r.platf, r.ctx, action, r.bp, &bp_obj, &brg_obj);
}

uint32_t bind_program(bp_req &r) {
  record_bridge(r);
  if (r.ac == nullptr) {
    const uint32_t rc = dnx_l2fib_vpls_bport_set_hw(nullptr, ACT_BIND, r.obj, &r.rec, r.bp, nullptr, bridge(r),
                                                    nullptr, r.pw, r.ids.id);
    if (rc != 0) vpls::trace<tp::vpls_bport_handler_440>(uint64_t{r.rec.xid}, int64_t{rc}, int64_t{rc}, uint64_t{0});
    return rc;
  }
  // The AC's hardware already exists from create_ac_hw, so a BIND modifies it, whereas the branch
  // above sets up a port without an AC.
  const uint32_t rc = dnx_l2fib_vpls_modify_ac_bp(nullptr, nullptr, ACT_BIND, r.obj, r.ac, &r.rec, r.ids.id);
  if (rc != 0)
    vpls::trace<tp::vpls_bport_handler_439>(uint64_t{0}, uint64_t{r.rec.ifh}, int64_t{rc}, int64_t{rc},
                                            uint64_t{r.ids.id});
  return rc;
}

uint32_t on_bind(bp_req &r) {
  if (r.ac != nullptr) {
    if (uint32_t rc = ac_info(r, kOpBind)) {
      vpls::trace<tp::vpls_bport_handler_435>(int64_t{rc}, uint64_t{r.rec.ifh});
      return rc;
    }
  }
  if (uint32_t rc = dnx_l2fib_vpls_bport_set_ctx(ACT_BIND, r.bp, r.obj, &r.rec)) {
    vpls::trace<tp::vpls_bport_handler_436>(uint64_t{r.rec.ifh}, int64_t{rc}, int64_t{rc}, uint64_t{r.ids.id});
    return rc;
  }
  if (uint32_t rc = storm(r, kOpBind, &r.rec.feature)) {
    vpls::trace<tp::vpls_bport_handler_437>(int64_t{rc}, uint64_t{r.ids.id});
    return rc;
  }
  // Kept because set_state below overwrites it and wants_xid_update needs to know which state the
  // BIND came from.
  const bp_state was = state_of(r);
  // A port that is bound and has hardware membership may not be bound twice. With new_npu_mask 0
  // the BIND is let through and programs the port again.
  if (was == bp_state::bound && r.bp->new_npu_mask != 0) {
    vpls::trace<tp::vpls_bport_handler_438>(uint64_t{ACT_BIND}, uint64_t{OBJ_BRIDGE_PORT}, uint64_t{r.rec.xid},
                                            uint64_t{0}, int64_t{ERR_ARG_OR_STATE}, int64_t{ERR_ARG_OR_STATE},
                                            uint64_t{r.ids.id});
    return ERR_ARG_OR_STATE;
  }
  if (uint32_t rc = bind_program(r)) return rc;
  if (uint32_t rc = fecs(r, ACT_BIND)) return rc;
  if (wants_xid_update(r, was)) {
    if (uint32_t rc = update_xid(r, ACT_BIND)) {
      vpls::trace<tp::vpls_bport_handler_441>(uint64_t{ACT_BIND}, uint64_t{0}, int64_t{rc}, int64_t{rc});
      return rc;
    }
    // Cleared after the update has succeeded. If it fails, the port stays unbound with the flag
    // set, and the next BIND tries the update again.
    r.bp->flags &= ~BP_F_SHG_CHANGED;
  }
  // The AC handler reads this state to decide whether an AC may be programmed, so it is set after
  // the port's own hardware is done. A multicast error after it leaves the port bound.
  set_state(r, bp_state::bound);
  return multicast(r);
}

// ---- UNBIND ----

// Unbinds the port in hardware; what fails here is traced and not returned.
uint32_t unbind_program(bp_req &r) {
  dnx_l2fib_bport_ctx_type &bp = *r.bp;
  (void)fecs(r, ACT_UNBIND);
  if (r.ac != nullptr)
    (void)dnx_l2fib_vpls_ac_set_properties(ACT_UNBIND, r.bp, r.ac, r.obj, bp.ac_ifh, bridge(r), r.ids.id);
  // The context still holds the group the port was bound with, as UNBIND does not copy the record.
  // If the record says 5 and the context 3, the membership is zeroed before the XID update, and
  // the flag makes the next BIND update it again.
  if (r.rec.shg != bp.shg) {
    bp.new_npu_mask = 0;
    bp.new_slots[0] = bp.new_slots[1] = 0;
    bp.flags |= BP_F_SHG_CHANGED;
    (void)update_xid(r, ACT_UNBIND);
  }
  uint32_t kept = 0;
  if (has(r, BP_F_PW))
    kept = dnx_l2fib_vpls_bport_unset_hw(nullptr, &r.rec, r.bp, nullptr, bridge(r), r.pw, nullptr, r.ids.id);
  if (r.ac != nullptr) {
    r.ac->bridge = bridge(r);
    // One bit is taken over by hand because UNBIND does not run the full copy: a context value of
    // 0x100001 with the bit clear in the record becomes 0x1.
    bp.feature.flags_a = (bp.feature.flags_a & ~kFeatA20) | (r.rec.feature.head.flags_a & kFeatA20);
    const uint32_t rc = dnx_l2fib_vpls_modify_ac_bp(nullptr, nullptr, ACT_UNBIND, r.obj, r.ac, &r.rec, r.ids.id);
    if (rc != 0) kept = rc;
  }
  return kept;
}

void unbind_flush(bp_req &r) {
  dnx_l2fib_bport_ctx_type &bp = *r.bp;
  if (r.ac != nullptr) {
    const bool flush_anyway = (bp.feature.flags_a & kFeatA20) != 0;
    // A protected AC, by L2FRR or EVPN backup, keeps its learned addresses on UNBIND unless the
    // feature bit asks for the flush. An AC with neither flag is flushed in any case.
    if (flush_anyway || !has(r, BP_F_L2FRR_PROTECTED | BP_F_EVPN_BACKUP)) {
      dnx_l2fib_enqueue_mac_msg_to_pi(FLUSH_BY_XID, 1, kFlushAll, r.ac->xid, nullptr, FLUSH_MAC_DELETE, 0);
      // Counts the flushes requested here, so it stays unchanged when protection suppresses one.
      r.ac->flush_counter++;
    }
  }
  if (has(r, BP_F_PW) && r.pw != nullptr) {
    dnx_l2fib_enqueue_mac_msg_to_pi(FLUSH_BY_XID, 1, bp.bridge_id, r.pw->xid, nullptr, FLUSH_MAC_DELETE, 0);
    vpls::trace<tp::vpls_bport_handler_444>(uint64_t{OBJ_ATOM}, uint64_t{r.pw->xid}, uint64_t{bp.bridge_id},
                                            int64_t{0}, int64_t{0});
  }
}

uint32_t on_unbind(bp_req &r) {
  // A port that is not bound has nothing to take out of hardware; the call succeeds after the
  // multicast step and keeps its state.
  if (state_of(r) != bp_state::bound) {
    vpls::trace<tp::vpls_bport_handler_442>(uint64_t{0}, uint64_t{r.bp->state}, uint64_t{0}, uint64_t{0}, int64_t{0},
                                            int64_t{0}, uint64_t{r.ids.id});
    return multicast(r);
  }
  // A failure is traced and the rest still runs, so the port reaches unbound and can be bound
  // again.
  if (uint32_t kept = unbind_program(r))
    vpls::trace<tp::vpls_bport_handler_443>(uint64_t{OBJ_BRIDGE_PORT}, uint64_t{r.bp->shg}, uint64_t{r.rec.ifh},
                                            int64_t{kept}, int64_t{kept});
  // Must follow unbind_program, which refreshes the feature bit that decides about a protected AC.
  unbind_flush(r);
  (void)dnx_l2fib_vpls_bport_delete_from_fgid(nullptr, ACT_UNBIND, r.bp, bridge(r));
  set_state(r, bp_state::unbound);
  return multicast(r);
}

// ---- MAC FLUSH ----

// Answers false when the port is neither an AC nor a PW: the handler then ends without its common end.
bool on_mac_flush(bp_req &r, uint32_t *rc) {
  dnx_l2fib_bport_ctx_type &bp = *r.bp;
  if (has(r, BP_F_PW) && r.pw != nullptr) {
    *rc = dnx_l2fib_hal_bport_pw_mac_flush(kHalFlushOp, r.bp, r.obj);
    // The request goes out whatever the hardware flush answered; the hardware's error is still
    // returned through *rc.
    dnx_l2fib_enqueue_mac_msg_to_pi(FLUSH_BY_XID, 1, bp.bridge_id, r.pw->xid, nullptr, FLUSH_MAC_DELETE, 1);
    if (*rc != 0) vpls::trace<tp::vpls_bport_handler_445>(int64_t{*rc}, uint64_t{r.ids.id});
    return true;
  }
  if (r.ac == nullptr) return false;
  *rc = 0;
  // A flush of an L2FRR-protected AC does nothing and reports success. EVPN backup does not count
  // here, unlike in unbind_flush.
  if (!has(r, BP_F_L2FRR_PROTECTED)) {
    dnx_l2fib_enqueue_mac_msg_to_pi(FLUSH_BY_PORT, 1, bp.bridge_id, r.ac->ac_ifh, nullptr, FLUSH_MAC_DELETE, 1);
    *rc = dnx_l2fib_hal_bport_mac_flush(kHalFlushOp, r.bp, r.obj, r.ac, r.ids.id);
  }
  return true;
}

// ---- Entry and the common end ----

// Reads the request; false with *rc set when it ends before any transition.
bool begin(bp_req &r, uint32_t *rc) {
  *rc = dnx_l2fib_vpls_bport_get_pi_data(OBJ_BRIDGE_PORT, r.action, r.obj, &r.rec, BP_SEL_ALL, 0);
  if (*rc != 0) return false;
  if (dnx_l2fib_hal_is_xid_valid(r.rec.xid) == 0) {
    vpls::trace<tp::vpls_bport_handler_418>(uint64_t{r.rec.xid}, uint64_t{0}, int64_t{ERR_XID_INVALID},
                                            int64_t{ERR_XID_INVALID});
    *rc = ERR_XID_INVALID;
    return false;
  }
  // The segment context is an untyped pointer, so the cast must be picked by the kind; a wrong
  // pairing would read one structure as the other.
  if (r.rec.kind == kKindAc) r.ac = static_cast<dnx_l2fib_ac_ctx_type *>(r.rec.seg_ctx);
  if (r.rec.kind == kKindPw) r.pw = static_cast<dnx_l2fib_pw_ctx_type *>(r.rec.seg_ctx);
  // *rc is 0 at this point, so handle answers success. The test comes before the context is looked
  // at, so this kind needs none.
  if (r.rec.kind == kKindIgnored) return false;
  r.bp = r.rec.ctx;
  if (r.bp == nullptr) {
    vpls::trace<tp::vpls_bport_handler_419>(uint64_t{r.action}, uint64_t{r.rec.xid}, uint64_t{0});
    *rc = ERR_NO_BPORT_CTX;
    return false;
  }
  // Needs the port's context for the stored id, so it has to come after the null check.
  r.ids = take_trans_id(r.ctx, &r.bp->trans_id, r.action);
  vpls::trace<tp::vpls_bport_handler_420>(uint64_t{r.rec.xid}, uint64_t{r.rec.bridge_id}, int64_t{r.ids.prev},
                                          int64_t{0}, uint64_t{r.ids.id});
  return true;
}

uint32_t end(bp_req &r, uint32_t rc) {
  // Stamped on success and failure alike. begin has made sure that the context is not null before
  // any path gets here.
  r.bp->stamp = fts_get_stamp_fast();
  if (rc != 0) {
    vpls::trace<tp::vpls_bport_handler_449>(uint64_t{OBJ_BRIDGE_PORT}, int64_t{rc});
    return rc;
  }
  vpls::trace<tp::vpls_bport_handler_450>(uint64_t{r.rec.xid}, uint64_t{r.action}, uint64_t{r.rec.bridge_id},
                                          uint64_t{has(r, BP_F_L2FRR_PROTECTED)}, uint64_t{0}, uint64_t{r.rec.ifh},
                                          uint64_t{r.ids.id});
  return 0;
}

// A port never created, or deleted, has nothing in hardware to modify, bind or delete again.
bool programmed(const bp_req &r) { return r.bp->valid != 0 && state_of(r) != bp_state::deleted; }

uint32_t handle(void *platf, dnx_l2fib_common_ctx_type *ctx, uint32_t action, void *obj) {
  // Positional initialisation: the values follow the order of bp_req's members, so a member added
  // or moved there has to be matched here.
  bp_req r{platf, ctx, action, obj, {}, nullptr, nullptr, nullptr, {}};
  uint32_t rc = 0;
  if (!begin(r, &rc)) return rc;
  switch (action) {
    case ACT_CREATE:
      return end(r, on_create(r));
    case ACT_MODIFY:
      return end(r, programmed(r) ? on_modify(r) : ERR_ARG_OR_STATE);
    case ACT_DELETE:
      // Deleting a port that was never created, or deleting it twice, is a success and just
      // records the state; no hardware call is made.
      if (!programmed(r)) {
        set_state(r, bp_state::deleted);
        return end(r, 0);
      }
      return end(r, on_delete(r));
    case ACT_BIND:
      // A port whose main port has no spanning-tree context yet waits for it, untouched.
      if (r.ac != nullptr && r.rec.mainport_ctx == nullptr) return ERR_NO_STP_CTX;
      // The copy and hardware steps of on_bind need a port that CREATE has set up, so a fresh or
      // deleted one is refused with ERR_ARG_OR_STATE.
      return end(r, programmed(r) ? on_bind(r) : ERR_ARG_OR_STATE);
    case ACT_UNBIND:
      // Has no programmed() test because on_unbind checks for the bound state itself.
      return end(r, on_unbind(r));
    case ACT_MAC_FLUSH:
      // With neither an AC nor a PW there is nothing to flush; the call succeeds without a time
      // stamp or closing trace.
      if (!on_mac_flush(r, &rc)) return 0;
      return end(r, rc);
    default:
      vpls::trace<tp::vpls_bport_handler_446>(uint64_t{action}, uint64_t{r.rec.ifh}, uint64_t{r.rec.bridge_id},
                                              uint64_t{r.ids.id});
      // An unknown action is traced and answered with success, so the caller does not see it as an
      // error.
      return end(r, 0);
  }
}

}  // namespace

extern "C" {

uint32_t dnx_l2fib_vpls_bport_handler(void *platf, dnx_l2fib_common_ctx_type *ctx, uint32_t, uint32_t action,
                                      void *obj) {
  return hostos::c_entry([&]() -> uint32_t { return handle(platf, ctx, action, obj); });
}

// Writes *answer on three occasions: 1 for a missing child, 0 when the port's context cannot be
// read, and 2 for a bridge modification. Otherwise it is left as it was, so the caller has to set
// it beforehand.
uint32_t dnx_l2fib_bport_walk(uint32_t, void *child, void *data, uint32_t *answer) {
  return hostos::c_entry([&]() -> uint32_t {
    if (child == nullptr || answer == nullptr) {
      if (answer != nullptr) *answer = 1;
      return ERR_ARG_OR_STATE;
    }
    const auto *walk = static_cast<const l2fib_walk_data *>(data);
    // Without walk data the child is taken to be a bridge port and the reason counts as 0.
    const uint32_t type = walk != nullptr ? walk->type : OBJ_BRIDGE_PORT;
    dnx_l2fib_bport_ctx_type *bp = nullptr;
    if (l2fib_access_field(type, child, 0, &bp) != 0 || bp == nullptr) {
      VPLS_DEBUG(vpls::DBG_ERROR, "%s: Failed access fieldtype %d objtype %d upd-ctx %p (%s) ", "dnx_l2fib_bport_walk",
                 0, type, static_cast<void *>(bp), "error");
      *answer = 0;
      return ERR_NO_BPORT_CTX;
    }
    const uint32_t reason = walk != nullptr ? walk->reason : 0;
    VPLS_DEBUG(vpls::DBG_DETAIL, "%s, Bridge bport walk,obj_type,%s,xid,0x%x,bridge_id,%d,walk_reason,%d",
               "dnx_l2fib_bport_walk", obj_type_name(type), bp->xid, bp->bridge_id, reason);
    if (reason == WALK_BRIDGE_MODIFY) *answer = 2;
    return 0;
  });
}

}  // extern "C"
