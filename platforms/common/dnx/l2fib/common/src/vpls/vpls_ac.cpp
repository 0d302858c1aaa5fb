// Attachment circuits of bridges: the AC slot (the AC's interfaces, global LIF and position, its creation and its
// binding into the bridge port's bridge) and the AC routines the bridge-port handler and copy use.
#include <cstring>

#include "hostos/common/c_entry.h"
#include "hostos/im/im.h"
#include "hostos/l2hal/l2hal.h"
#include "hostos/platform/platform.h"
#include "l2fib/l2fib_trans.h"
#include "l2fib/l2fib_types.h"
#include "vpls_ac.h"
#include "vpls_bport.h"
#include "vpls_bridge.h"
#include "vpls_bridging.h"
#include "vpls_handlers.h"
#include "vpls_internal.h"

namespace {

using namespace l2fib;

// Must equal the case of ac_interface_of that answers with pwhe_main set: bound_path compares the
// raw segment type with it to decide whether the main port's context has to be fetched.
constexpr uint32_t kSegPwheMain = 22;
// An AC's state is 1 after create, 2 after bound_path, 3 after unbind and 4 after remove. The
// constant is also compared with the bridge port's state, so it must stay equal to bp_state::bound
// in vpls_bport_handler.cpp.
constexpr uint32_t kStateBound = 2;

// The AC's bridge port and bridge as one search finds them.
struct found {
  // The objects are the handles that the field and parent searches work on, the contexts are the
  // structures read out of them. Rely on the members only after find has answered 0.
  void *bp_obj = nullptr, *brg_obj = nullptr;
  dnx_l2fib_bport_ctx_type *bp = nullptr;
  dnx_l2fib_brg_ctx_type *brg = nullptr;
};

// The search also writes ac->bridge_id and ac->shg, so a call made just to test whether the port
// exists still refreshes both in the AC's context.
uint32_t find(uint32_t type, uint32_t action, void *obj, dnx_l2fib_ac_ctx_type *ac, found *f) {
  return dnx_l2fib_vpls_retrieve_pi_pd_bport_ctx(type, action, obj, ac, &f->bp_obj, &f->bp, &f->brg, &f->brg_obj);
}

// handle recomputes both flags on each call, so they describe the change seen in that call. Local
// to remote sets both bits and answers true; remote to remote leaves the changed bit clear and
// remote to local leaves the remote bit clear, so both answer false.
bool just_remote(const dnx_l2fib_ac_ctx_type *ac) {
  return (ac->flags & (AC_F_REMOTE | AC_F_REMOTE_CHANGED)) == (AC_F_REMOTE | AC_F_REMOTE_CHANGED);
}

// The bridge's membership is updated first and the BVI is told afterwards, so the notice follows
// the new flood data. Either error ends the caller's action without a rollback: after a failed
// notice the membership change stands.
uint32_t flood_list(uint32_t action, dnx_l2fib_ac_ctx_type *ac, const found &f, void *obj, uint32_t id) {
  if (uint32_t rc = dnx_l2fib_vpls_mcast_update_ac_handler(f.brg, ac, nullptr, f.bp, action, id)) {
    vpls::trace<tp::vpls_ac_handler_369>(uint64_t{action}, uint64_t{ac->xid}, uint64_t{0}, uint64_t{0}, int64_t{rc},
                                         int64_t{rc}, uint64_t{id});
    return rc;
  }
  if (uint32_t rc = dnx_l2fib_vpls_bvi_notify_flood_data(nullptr, f.brg, obj)) {
    vpls::trace<tp::vpls_ac_handler_370>(uint64_t{f.brg->fg_id[0]}, uint64_t{f.brg->fg_id[1]},
                                         uint64_t{f.bp->new_npu_mask});
    return rc;
  }
  return 0;
}

// A bundle port's pin-down member, or another port's parent interface, in the bridge's flood bitmask. `kept`
// receives a pin-down failure on MODIFY (returned at once on BIND); the bitmask's own errors are returned.
uint32_t flood_bitmask(uint32_t action, dnx_l2fib_ac_ctx_type *ac, const found &f, uint32_t id, uint32_t *kept) {
  dnx_l2fib_bport_ctx_type *bp = f.bp;
  if ((bp->flags & BP_F_BUNDLE) != 0) {
    // Copied before the call below, which may replace pin_member; without the copy the former
    // member could not be taken out of the bitmask.
    const uint32_t old = bp->pin_member;
    uint32_t changed = 0;
    if (uint32_t rc = dnx_l2fib_vpls_bort_set_bundle_pindown_member(ac, bp, &changed, id)) {
      if (action == ACT_BIND) return rc;
      *kept = rc;
    }
    if (changed == 0) return 0;
    // Zero stands for no member, so each half of the swap is skipped on its own: from 0 to 0x30
    // just the add runs, from 0x20 to 0x30 the removal of 0x20 runs first and then the add.
    if (old != 0) {
      if (uint32_t rc = dnx_l2fib_update_fgid_bitmask(old, f.brg, 0)) return rc;
    }
    if (bp->pin_member != 0) {
      if (uint32_t rc = dnx_l2fib_update_fgid_bitmask(bp->pin_member, f.brg, 1)) return rc;
    }
    bp->flags |= BP_F_IN_FLOOD_BITMASK;
    return 0;
  }
  // The flag makes the join happen once: a MODIFY after a BIND finds it set and leaves the bitmask
  // alone. It is set after the update has succeeded, so a failed join is tried again by the next
  // call.
  if ((bp->flags & BP_F_IN_FLOOD_BITMASK) != 0) return 0;
  if (uint32_t rc = dnx_l2fib_update_fgid_bitmask(bp->parent_ifh, f.brg, 1)) return rc;
  bp->flags |= BP_F_IN_FLOOD_BITMASK;
  return 0;
}

// The PW-headend main port's context of a segment-22 AC.
uint32_t pwhe_main(void *obj, dnx_l2fib_ac_ctx_type *ac, void **ctx, uint32_t id) {
  void *mp = nullptr;
  // A failed read keeps its own code, while a read that succeeds with a null main port becomes
  // ERR_PI_FIELD. Without that mapping the caller would see 0 and go on without a context.
  if (uint32_t rc = l2fib_access_field(OBJ_AC, obj, 199, &mp); rc != 0 || mp == nullptr) {
    const uint32_t code = rc != 0 ? rc : ERR_PI_FIELD;
    vpls::trace<tp::vpls_ac_handler_359>(uint64_t{ac->xid}, uint64_t{199}, int64_t{code}, int64_t{code}, uint64_t{0},
                                         uint64_t{id});
    vpls::trace<tp::vpls_ac_handler_360>(uint64_t{ACT_BIND}, uint64_t{ac->xid}, uint64_t{ac->bridge_id},
                                         uint64_t{ac->ac_ifh}, uint64_t{id});
    return code;
  }
  // The second hop leads from the main port object to its context, and a null context becomes
  // ERR_NO_SEG_CTX in the same way. A return of 0 therefore guarantees that *ctx is not null.
  if (uint32_t rc = l2fib_access_field(OBJ_PWHE_MP, mp, 0, ctx); rc != 0 || *ctx == nullptr) {
    const uint32_t code = rc != 0 ? rc : ERR_NO_SEG_CTX;
    vpls::trace<tp::vpls_ac_handler_361>(uint64_t{ac->ac_ifh}, int64_t{code});
    vpls::trace<tp::vpls_ac_handler_362>(uint64_t{0}, uint64_t{ac->main_ifh}, int64_t{code}, int64_t{code},
                                         uint64_t{0}, uint64_t{id});
    return code;
  }
  return 0;
}

// BIND and the MODIFY of a bound AC share these steps: find port and bridge, fetch a PW-headend
// context where needed, update the flood bitmask, program the hardware if the port is bound, then
// record the state and update the flood list. An error before the state is written leaves the old
// state, so handle lets a failed first BIND run again from the top.
uint32_t bound_path(dnx_l2fib_common_ctx_type *ctx, uint32_t type, uint32_t action, void *obj,
                    dnx_l2fib_ac_ctx_type *ac, uint32_t seg_type, uint32_t id) {
  found f;
  if (uint32_t rc = find(type, action, obj, ac, &f)) {
    vpls::trace<tp::vpls_ac_handler_358>(uint64_t{0}, uint64_t{ac->xid}, uint64_t{rc}, uint64_t{id});
    return rc;
  }
  void *pwhe = nullptr;
  if (seg_type == kSegPwheMain) {
    ac->flags |= AC_F_PWHE_MAIN;
    if (uint32_t rc = pwhe_main(obj, ac, &pwhe, id)) return rc;
  }
  // Undoes the mark that unbind sets, before the hardware calls below are handed the AC.
  ac->flags &= ~AC_F_UNBOUND_DROP;
  if (ac->if_type == vpls::kIfTypeBundle) {
    if (uint32_t rc = dnx_l2fib_vpls_ac_update_bundle_lb(obj, ac)) return rc;
  }
  // Holds a pin-down failure seen on MODIFY: the hardware steps still run and the error is
  // returned after the state is written. On BIND flood_bitmask returns such a failure directly and
  // this stays 0.
  uint32_t kept = 0;
  if (uint32_t rc = flood_bitmask(action, ac, f, id, &kept)) return rc;
  // An AC may be bound before its bridge port. The hardware steps are then skipped and just the
  // state is recorded; the port's own BIND programs its AC later through
  // dnx_l2fib_vpls_modify_ac_bp.
  if (f.bp->state == kStateBound) {
    if (uint32_t rc = dnx_l2fib_vpls_ac_set_properties(action, f.bp, ac, obj, ac->main_ifh, f.brg, id)) return rc;
    if (uint32_t rc = dnx_l2fib_vpls_modify_ac(nullptr, ctx, action, f.bp_obj, f.bp, ac)) return rc;
    // A storm control failure is traced here and the action goes on, whereas the same call made
    // directly from handle ends a MODIFY with its error.
    if (uint32_t rc = dnx_l2fib_vpls_storm_control_bundle_modify(ctx, type, action, obj, ac))
      vpls::trace<tp::vpls_ac_handler_363>(uint64_t{ac->shg}, uint64_t{0}, int64_t{rc}, uint64_t{id});
    if (uint32_t rc = dnx_l2fib_hal_vpls_ac_bind(ac, f.bp, pwhe, action)) return rc;
    if ((f.brg->flags & BRG_F_P2MP_PTREE) != 0) {
      if (uint32_t rc = dnx_l2fib_hal_bud_ptree_update_ac(f.brg, f.brg_obj, f.bp)) return rc;
    }
  }
  // From here on the AC counts as bound, whatever the returns below answer. A repeated BIND then
  // ends at once in handle, so a flood list that failed is taken up again by a MODIFY, not by
  // another BIND.
  ac->state = kStateBound;
  if (kept != 0) return kept;
  return flood_list(action, ac, f, obj, id);
}

// MODIFY of an AC not bound yet: its port's membership and properties follow, errors of the bitmask aside.
uint32_t modify_unbound(dnx_l2fib_common_ctx_type *ctx, uint32_t type, void *obj, dnx_l2fib_ac_ctx_type *ac,
                        uint32_t id) {
  found f;
  if (find(type, ACT_MODIFY, obj, ac, &f) != 0) return 0;
  // Needed as an argument but not read afterwards: a pin-down failure is dropped together with the
  // bitmask's own result.
  uint32_t kept = 0;
  (void)flood_bitmask(ACT_MODIFY, ac, f, id, &kept);
  // The one error the caller gets to see. The dnx_l2fib_vpls_modify_ac call comes after it and its
  // result is dropped.
  if (uint32_t rc = dnx_l2fib_vpls_ac_set_properties(ACT_MODIFY, f.bp, ac, obj, ac->main_ifh, f.brg, id)) return rc;
  (void)dnx_l2fib_vpls_modify_ac(nullptr, ctx, ACT_MODIFY, f.bp_obj, f.bp, ac);
  return 0;
}

// Resets the context that handle was given and fills it from the PI data. State 1 is written last,
// so a create that fails part-way leaves the state cleared and later actions treat the AC as not
// bound.
uint32_t create(dnx_l2fib_ac_ctx_type *ac, const l2fib_ac_pi &pi, uint32_t ifh, uint32_t id) {
  const uint32_t size = dnx_l2fib_get_obj_data_size(OBJ_AC, 0);
  // Saved before the memset, which wipes the flags handle has just worked out.
  const bool remote = (ac->flags & AC_F_REMOTE) != 0;
  // The smaller size bounds the clear. If 200 bytes were reported for a 300-byte type, 200 would
  // be cleared; if 400 were reported, the clear would stop at the 300 that the type covers.
  std::memset(ac, 0, size < sizeof *ac ? size : sizeof *ac);
  ac->in_use = 1;
  ac->kind = 2;
  ac->trans_id = id;
  ac->xid = pi.xid;
  ac->flags = remote ? uint32_t{AC_F_REMOTE} : 0u;
  ac->ac_ifh = ifh;
  ac->main_ifh = pi.main_ifh;
  if (platform_ifhandle_is_bundle(pi.main_ifh) > 0) ac->flags |= AC_F_PARENT_BUNDLE;
  const vpls::global_lif g = vpls::global_lif_of(pi.xid, ifh);
  ac->glif = g.lif;
  // A virtual interface belongs to no rack or slot, so both keep the 0 left by the memset.
  if (!g.is_virtual) {
    ac->rack = static_cast<uint16_t>(g.rack);
    ac->slot = static_cast<uint16_t>(dnx_l2fib_get_my_slot_number());
  }
  // A virtual or remote AC skips the HAL creation, so its interface type is asked of the interface
  // manager. For a local one the HAL call must leave if_type set, since the test further down
  // refuses 0.
  if (g.is_virtual || remote) {
    if (uint32_t rc = dnx_l2fib_vpls_get_iftype_from_imc(dnx_l2fib_im_conn_gdp, pi.main_ifh, &ac->if_type)) {
      vpls::trace<tp::vpls_ac_handler_353>(uint64_t{pi.main_ifh}, uint64_t{ac->shg}, uint64_t{5}, uint64_t{rc},
                                           uint64_t{id});
      return rc;
    }
  } else if (uint32_t rc = dnx_l2fib_hal_vpls_ac_create(ac)) {
    vpls::trace<tp::vpls_ac_handler_354>(uint64_t{ACT_CREATE}, uint64_t{1}, int64_t{rc}, uint64_t{id});
    return rc;
  }
  // Tested after both branches because if_type is not known earlier; for a local AC the HAL
  // creation has already run when this refuses.
  if (pi.main_ifh == 0 || ac->if_type == 0) {
    vpls::trace<tp::vpls_ac_handler_355>(uint64_t{pi.xid}, uint64_t{ifh}, uint64_t{pi.main_ifh},
                                         uint64_t{ac->if_type}, remote ? "remote" : "local", uint64_t{id});
    return ERR_ARG_OR_STATE;
  }
  ac->state = 1;
  return 0;
}

uint32_t unbind(dnx_l2fib_common_ctx_type *ctx, uint32_t type, void *obj, dnx_l2fib_ac_ctx_type *ac, uint32_t id) {
  found f;
  if (uint32_t rc = find(type, ACT_UNBIND, obj, ac, &f)) {
    vpls::trace<tp::vpls_ac_handler_364>(uint64_t{ac->xid}, uint64_t{ac->main_ifh}, uint64_t{rc}, uint64_t{id});
    return rc;
  }
  // Storm control and the AC's modification run here just for an AC that turned remote in this
  // very call. For the others the unbind consists of the drop flag, the state and the flood list.
  if (just_remote(ac)) {
    if (uint32_t rc = dnx_l2fib_vpls_storm_control_bundle_modify(ctx, type, ACT_UNBIND, obj, ac))
      vpls::trace<tp::vpls_ac_handler_365>(uint64_t{0}, uint64_t{ac->main_ifh}, int64_t{rc}, int64_t{rc}, uint64_t{0},
                                           uint64_t{id});
    if (uint32_t rc = dnx_l2fib_vpls_modify_ac(nullptr, ctx, ACT_UNBIND, f.bp_obj, f.bp, ac)) return rc;
  }
  // Flag and state are set ahead of the flood list, so an error there still leaves the AC unbound.
  // The next BIND sees state 3, takes the full path and clears the flag.
  ac->flags |= AC_F_UNBOUND_DROP;
  ac->state = 3;
  return flood_list(ACT_UNBIND, ac, f, obj, id);
}

uint32_t remove(uint32_t type, void *obj, dnx_l2fib_ac_ctx_type *ac, uint32_t id) {
  // The hardware goes first and its error is kept, so the AC still reaches state 4. In that case
  // no search is made, f stays empty and the flood list, which would dereference it, is skipped.
  uint32_t kept = dnx_l2fib_hal_vpls_ac_delete(ac, obj);
  found f;
  if (kept != 0) {
    vpls::trace<tp::vpls_ac_handler_366>(uint64_t{ac->ac_ifh}, uint64_t{id});
  } else if (uint32_t rc = find(type, ACT_DELETE, obj, ac, &f)) {
    vpls::trace<tp::vpls_ac_handler_367>(uint64_t{ACT_DELETE}, uint64_t{0}, uint64_t{0}, uint64_t{0},
                                         uint64_t{ac->xid}, uint64_t{id});
    return rc;
  }
  ac->state = 4;
  if (kept != 0) return kept;
  return flood_list(ACT_DELETE, ac, f, obj, id);
}

// Reads the PI data, checks the XID and the context, refreshes the AC's flags and interface
// choice, lets the HAL validate, and then dispatches on the action. The flags are stored before
// the later checks, so a request refused there has still updated them.
uint32_t handle(dnx_l2fib_common_ctx_type *ctx, uint32_t type, uint32_t action, void *obj) {
  l2fib_ac_pi pi{};
  uint32_t failed = 0;
  if (uint32_t rc = dnx_l2fib_get_pi_data(type, action, obj, kAcFields, &pi, 14, &failed)) {
    vpls::trace<tp::vpls_ac_handler_348>(uint64_t{type}, uint64_t{action}, uint64_t{rc});
    return rc;
  }
  if (dnx_l2fib_hal_is_xid_valid(pi.xid) == 0) {
    vpls::trace<tp::vpls_ac_handler_349>(uint64_t{pi.xid}, int64_t{ERR_XID_INVALID}, int64_t{ERR_XID_INVALID},
                                         uint64_t{0});
    return ERR_XID_INVALID;
  }
  dnx_l2fib_ac_ctx_type *ac = pi.ctx;
  // Holds for CREATE too: create fills memory that already hangs on the object and allocates
  // nothing.
  if (ac == nullptr) {
    vpls::trace<tp::vpls_ac_handler_350>(uint64_t{0}, uint64_t{0});
    return ERR_NO_AC_CTX;
  }
  const trans_ids t = take_trans_id(ctx, &ac->trans_id, action);
  vpls::trace<tp::vpls_ac_handler_351>(uint64_t{action}, int64_t{t.prev}, uint64_t{pi.seg_type}, uint64_t{pi.xid},
                                       int64_t{0}, uint64_t{t.id});
  // Missing interface information counts as remote; otherwise bit 0 decides, so a first word of 3
  // means remote and 2 means local.
  const bool remote = pi.intf_info == nullptr || (pi.intf_info[0] & 1u) != 0;
  const bool was = (ac->flags & AC_F_REMOTE) != 0;
  // The three bits are cleared and worked out anew from the request. A remote AC whose bit 0 is
  // now clear loses the remote flag and gains the changed one; the same request repeated clears
  // the changed flag again.
  uint32_t flags = ac->flags & ~(AC_F_REMOTE | AC_F_REMOTE_CHANGED | AC_F_LOCAL_INTF);
  if (remote) flags |= AC_F_REMOTE;
  if (remote != was) flags |= AC_F_REMOTE_CHANGED;
  if ((pi.field17 & 1u) != 0) flags |= AC_F_LOCAL_INTF;
  ac->flags = flags;
  const vpls::seg_choice seg = vpls::ac_interface_of(pi.seg_type, pi.main_ifh, pi.sub_ifh);
  if (!seg.ok) {
    vpls::trace<tp::vpls_ac_handler_352>(uint64_t{pi.seg_type}, uint64_t{0}, uint64_t{pi.main_ifh}, uint64_t{t.id});
    return ERR_NOT_HANDLED;
  }
  if (seg.pwhe_main) ac->flags |= AC_F_PWHE_MAIN;
  // Runs after the remote and interface flags are in place, because the HAL is handed the context
  // and not the PI data. A refusal leaves the AC's state as it was.
  if (uint32_t rc = dnx_l2fib_hal_vpls_ac_validation(ac, action)) return rc;
  // Both flags follow the request on each call: field15 = 1 with field14 = 0 sets the first and
  // clears the second, whatever they were before.
  ac->flags = (ac->flags & ~(AC_F_FIELD15 | AC_F_FIELD14)) | ((pi.field15 & 1u) != 0 ? uint32_t{AC_F_FIELD15} : 0u) |
              ((pi.field14 & 1u) != 0 ? uint32_t{AC_F_FIELD14} : 0u);
  switch (action) {
    case ACT_CREATE:
      return create(ac, pi, seg.ifh, t.id);
    case ACT_MODIFY:
      // An unbound AC whose bridge port cannot be found yet has nothing to modify, storm control included.
      if (ac->state != kStateBound) {
        found f;
        if (find(type, ACT_MODIFY, obj, ac, &f) != 0) return 0;
      }
      // Runs ahead of both MODIFY paths and its error ends the action. For a bound AC on a bound
      // port bound_path runs it a second time.
      if (uint32_t rc = dnx_l2fib_vpls_storm_control_bundle_modify(ctx, type, ACT_MODIFY, obj, ac)) {
        vpls::trace<tp::vpls_ac_handler_356>(uint64_t{0}, uint64_t{t.id});
        return rc;
      }
      if (ac->state != kStateBound) return modify_unbound(ctx, type, obj, ac, t.id);
      return bound_path(ctx, type, ACT_MODIFY, obj, ac, pi.seg_type, t.id);
    case ACT_DELETE:
      return remove(type, obj, ac, t.id);
    case ACT_BIND:
      // A repeated BIND is a success without any work; changes to a bound AC have to come as
      // MODIFY.
      if (ac->state == kStateBound) {
        vpls::trace<tp::vpls_ac_handler_357>(uint64_t{pi.xid}, uint64_t{ac->state}, uint64_t{action},
                                             uint64_t{seg.ifh}, uint64_t{t.id});
        return 0;
      }
      return bound_path(ctx, type, ACT_BIND, obj, ac, pi.seg_type, t.id);
    case ACT_UNBIND:
      return unbind(ctx, type, obj, ac, t.id);
    default:
      vpls::trace<tp::vpls_ac_handler_368>(uint64_t{action});
      return ERR_NOT_HANDLED;
  }
}

}  // namespace

namespace vpls {

// For the non-virtual XID 0x10007f01 the low 19 bits are 0x7f01, above 0x7f00, so 0x600ff is added
// to give 0x68000; the LIF is 0x60068000 and the rack 1. The sum is at most 0xe00fe, so it cannot
// reach bits 29 and 30.
global_lif global_lif_of(uint32_t xid, uint32_t ifh) {
  uint8_t is_virtual = 0;
  // A failed query is treated like a non-virtual interface. For a virtual one XID 0x10 gives LIF
  // 0x800f, and the rack is reported as 0.
  if (imc_ifhandle_is_virtual(ifh, &is_virtual) == 0 && is_virtual != 0) return {xid + 0x7fffu, 0, true};
  uint32_t x = xid & 0x7ffffu;
  if (x > 0x7f00u) x += 0x600ffu;
  return {x | 0x60000000u, (xid >> 28) & 3u, false};
}

// Just the segment type is judged: the chosen handle is passed through unchanged, and a refused
// type answers with ok false and handle 0.
seg_choice ac_interface_of(uint32_t seg_type, uint32_t main_ifh, uint32_t sub_ifh) {
  switch (seg_type) {
    case 1:
    case 3:
    case 4:
    case 21:
      return {true, sub_ifh, false};
    case 2:
      return {true, main_ifh, false};
    case 22:
      return {true, sub_ifh, true};
    default:
      return {false, 0, false};
  }
}

}  // namespace vpls

extern "C" {

// A null context falls back to the global one, and the call is refused when that is null as well.
uint32_t dnx_l2fib_vpls_ac_handler(void *, dnx_l2fib_common_ctx_type *ctx, uint32_t type, uint32_t action, void *obj) {
  return hostos::c_entry([&]() -> uint32_t {
    dnx_l2fib_common_ctx_type *c = ctx != nullptr ? ctx : dnx_l2fib_vpls_global_ctx;
    if (c == nullptr) return ERR_NO_COMMON_CTX;
    return handle(c, type, action, obj);
  });
}

// Walks from the AC's object up to its bridge port, optional split-horizon group and bridge, then
// reads the two contexts. On the way it stores bridge_id and shg in the AC. A failure at the
// bridge's context leaves *bp set, so callers must go by the return code and not by the pointers.
uint32_t dnx_l2fib_vpls_retrieve_pi_pd_bport_ctx(uint32_t type, uint32_t action, void *obj, dnx_l2fib_ac_ctx_type *ac,
                                                 void **bp_obj, dnx_l2fib_bport_ctx_type **bp,
                                                 dnx_l2fib_brg_ctx_type **brg, void **brg_obj) {
  return hostos::c_entry([&]() -> uint32_t {
    if (ac == nullptr || bp_obj == nullptr || bp == nullptr || brg == nullptr || brg_obj == nullptr)
      return ERR_ARG_OR_STATE;
    const char *fn = "dnx_l2fib_vpls_retrieve_pi_pd_bport_ctx";
    *bp = nullptr;
    *brg = nullptr;
    if (uint32_t rc = l2fib_get_parent_by_type(type, obj, OBJ_BRIDGE_PORT, bp_obj); rc != 0 || *bp_obj == nullptr) {
      VPLS_DEBUG(vpls::DBG_ERROR, "%s: Failed to find Parent ObjectChild type: %s, Parent type:%s action %s %p: %s",
                 fn, obj_type_name(type), "BRIDGE PORT", action_name(action), obj, "error");
      vpls::trace<tp::vpls_retrieve_pi_pd_bport_ctx_338>(uint64_t{OBJ_BRIDGE_PORT}, uint64_t{type}, uint64_t{action},
                                                         uint64_t{0}, int64_t{rc}, int64_t{rc}, uint64_t{ac->trans_id});
      return ERR_NO_PARENT;
    }
    // A bridge port outside any split-horizon group has no SHG parent; only a failed search is an error.
    void *shg = nullptr;
    if (uint32_t rc = l2fib_get_parent_by_type(type, obj, OBJ_BRIDGE_SHG, &shg); rc != 0 && rc != L2FIB_ERR_NOT_FOUND) {
      vpls::trace<tp::vpls_retrieve_pi_pd_bport_ctx_339>(uint64_t{OBJ_BRIDGE_SHG}, uint64_t{type}, uint64_t{ac->xid},
                                                         int64_t{rc}, int64_t{rc}, uint64_t{0}, uint64_t{ac->trans_id});
      return ERR_NO_PARENT;
    }
    if (uint32_t rc = l2fib_get_parent_by_type(type, obj, OBJ_BRIDGE, brg_obj); rc != 0 || *brg_obj == nullptr) {
      VPLS_DEBUG(vpls::DBG_ERROR, "%s: Failed to find Parent ObjectChild type: %s, Parent type:%s action %s %p: %s",
                 fn, obj_type_name(type), "BRIDGE", action_name(action), obj, "error");
      vpls::trace<tp::vpls_retrieve_pi_pd_bport_ctx_340>(uint64_t{OBJ_BRIDGE}, uint64_t{type}, uint64_t{ac->xid},
                                                         int64_t{rc}, int64_t{rc}, uint64_t{0}, uint64_t{ac->trans_id});
      return ERR_NO_PARENT;
    }
    if (l2fib_access_field(OBJ_BRIDGE_PORT, *bp_obj, 112, &ac->bridge_id) != 0) {
      vpls::trace<tp::vpls_retrieve_pi_pd_bport_ctx_341>();
      return ERR_PI_FIELD;
    }
    // The group object's own id wins; a port without a group object supplies the id from its own
    // field. Either way ac->shg is overwritten, so a changed group is picked up by the next
    // search.
    uint32_t shg_id = 0;
    if (shg != nullptr) {
      if (l2fib_access_field(OBJ_BRIDGE_SHG, shg, 108, &shg_id) != 0) {
        vpls::trace<tp::vpls_retrieve_pi_pd_bport_ctx_342>(uint64_t{action}, uint64_t{ac->main_ifh}, uint64_t{108},
                                                           uint64_t{ac->trans_id});
        return ERR_PI_FIELD;
      }
    } else if (l2fib_access_field(OBJ_BRIDGE_PORT, *bp_obj, 113, &shg_id) != 0) {
      VPLS_DEBUG(vpls::DBG_ERROR, "%s: Failed access fieldtype %dobjtype %d action %d : %s", fn, 113,
                 OBJ_BRIDGE_PORT, action, "error");
      return ERR_PI_FIELD;
    }
    ac->shg = shg_id;
    if (uint32_t rc = l2fib_access_field(OBJ_BRIDGE_PORT, *bp_obj, 0, bp); rc != 0 || *bp == nullptr) {
      VPLS_DEBUG(vpls::DBG_ERROR, "%s: Null Bridge Port PD Contextobjtype %d  action %d %p: %s", fn, OBJ_BRIDGE_PORT,
                 action, *bp_obj, "none");
      vpls::trace<tp::vpls_retrieve_pi_pd_bport_ctx_343>(uint64_t{action}, uint64_t{0}, uint64_t{ac->main_ifh},
                                                         uint64_t{ac->trans_id});
      *bp = nullptr;
      return ERR_NO_BPORT_CTX;
    }
    if (uint32_t rc = l2fib_access_field(OBJ_BRIDGE, *brg_obj, 0, brg); rc != 0 || *brg == nullptr) {
      vpls::trace<tp::vpls_retrieve_pi_pd_bport_ctx_344>(uint64_t{action}, uint64_t{ac->bridge_id},
                                                         int64_t{ERR_NO_BRIDGE_CTX}, int64_t{ERR_NO_BRIDGE_CTX},
                                                         uint64_t{ac->trans_id});
      *brg = nullptr;
      return ERR_NO_BRIDGE_CTX;
    }
    return 0;
  });
}

// Repeats the search, so callers need just the AC and its object. The port's feature block is read
// afresh on each call and not taken from the context.
uint32_t dnx_l2fib_vpls_storm_control_bundle_modify(dnx_l2fib_common_ctx_type *ctx, uint32_t type, uint32_t action,
                                                    void *obj, dnx_l2fib_ac_ctx_type *ac) {
  return hostos::c_entry([&]() -> uint32_t {
    if (ac == nullptr) return ERR_ARG_OR_STATE;
    found f;
    if (uint32_t rc = find(type, action, obj, ac, &f)) {
      vpls::trace<tp::vpls_storm_control_bundle_modify_345>(uint64_t{ac->main_ifh}, uint64_t{ac->trans_id});
      return rc;
    }
    feature_block fb{};
    if (uint32_t rc = l2fib_access_field(OBJ_BRIDGE_PORT, f.bp_obj, 140, &fb)) {
      vpls::trace<tp::vpls_storm_control_bundle_modify_346>(uint64_t{ac->xid}, uint64_t{140}, int64_t{rc},
                                                            int64_t{rc}, uint64_t{ac->trans_id});
      return rc;
    }
    // An AC that just turned remote has its storm control removed: operation 2 with an empty
    // block, the same pair the port's DELETE uses. The result is ignored, so the removal cannot
    // hold up the caller.
    if (just_remote(ac)) {
      const feature_block none{};
      (void)dnx_l2fib_storm_control_handler(ctx, &none, f.bp, f.bp_obj, f.brg, 2, ac, ac->trans_id);
      return 0;
    }
    if (uint32_t rc = dnx_l2fib_storm_control_handler(ctx, &fb, f.bp, f.bp_obj, f.brg, 1, ac, ac->trans_id)) {
      vpls::trace<tp::vpls_storm_control_bundle_modify_347>(uint64_t{0}, int64_t{rc}, int64_t{rc},
                                                            uint64_t{ac->trans_id});
      return rc;
    }
    return 0;
  });
}

uint32_t dnx_l2fib_vpls_ac_update_bundle_lb(void *obj, dnx_l2fib_ac_ctx_type *ac) {
  return hostos::c_entry([&]() -> uint32_t {
    if (ac == nullptr) return ERR_ARG_OR_STATE;
    uint8_t lb[8] = {};
    if (uint32_t rc = l2fib_access_field(OBJ_AC, obj, 11, lb)) {
      VPLS_DEBUG(vpls::DBG_ERROR, "Failed access fieldtype %d AC object  %p: %s ", 11, obj, "error");
      vpls::trace<tp::vpls_ac_update_bundle_lb_337>(uint64_t{11}, uint64_t{OBJ_AC}, uint64_t{0}, uint64_t{0},
                                                    int64_t{rc}, int64_t{rc}, uint64_t{ac->trans_id});
      return rc;
    }
    // Written after the read has succeeded, so a failed read leaves the previous type and value in
    // force.
    ac->lb_type = lb[0];
    ac->lb_value = lb[1];
    VPLS_DEBUG(vpls::DBG_DETAIL, "%s: bundle EFP load-balance attribute: ifh: 0x%8.8x, LB type: %d, LB value: %d",
               "dnx_l2fib_vpls_ac_update_bundle_lb", ac->ac_ifh, ac->lb_type, ac->lb_value);
    return 0;
  });
}

uint32_t dnx_l2fib_vpls_ac_set_properties(uint32_t action, dnx_l2fib_bport_ctx_type *bp, dnx_l2fib_ac_ctx_type *ac,
                                          void *obj, uint32_t ifh, dnx_l2fib_brg_ctx_type *brg, uint32_t trans_id) {
  return hostos::c_entry([&]() -> uint32_t {
    (void)trans_id;
    if (bp == nullptr) return ERR_ARG_OR_STATE;
    if (brg != nullptr) brg->flags &= ~BRG_F_AC_PROPS_PENDING;
    // A BIND starts the port's membership afresh; any other action moves on from what was programmed.
    bp->old_npu_mask = action == ACT_BIND ? 0 : bp->new_npu_mask;
    // With new_slots {3, 1} a MODIFY records old_slots {3, 1}, while a BIND records {0, 0}. This
    // comes before the HAL calls and also ahead of the bundle return, so it holds for each kind of
    // port.
    bp->old_slots[0] = action == ACT_BIND ? 0 : bp->new_slots[0];
    bp->old_slots[1] = action == ACT_BIND ? 0 : bp->new_slots[1];
    // The bundle test comes first, so a bundle port stops here without a HAL call even if the
    // PW-headend flag is set too.
    if ((bp->flags & BP_F_BUNDLE) != 0) return 0;
    if ((bp->flags & BP_F_PWHE) != 0) return dnx_l2fib_hal_vpls_pwhe_set_properties(action, bp, ac, brg, obj);
    return dnx_l2fib_hal_vpls_phy_set_properties(action, bp, ac, ifh, obj);
  });
}

uint32_t dnx_l2fib_vpls_get_iftype_from_imc(void *conn, uint32_t ifh, uint16_t *type) {
  return hostos::c_entry([&]() -> uint32_t {
    if (type == nullptr) return ERR_ARG_OR_STATE;
    const char *fn = "dnx_l2fib_vpls_get_iftype_from_imc";
    uint32_t status = 0;
    uint16_t t = 0;
    // Key and result point at locals of this call, so neither may be kept beyond it.
    const imc_ifh_key key{&ifh};
    imc_type_result res{&status, &t};
    if (int rc = imc_interface_get_type(static_cast<imc_conn *>(conn), 1, &key, 0, &res); rc != 0) {
      VPLS_DEBUG(vpls::DBG_ERROR, "\n%s: imc_interface_get_type fails. rc = 0x%x %s\n", fn, static_cast<uint32_t>(rc),
                 "error");
      return static_cast<uint32_t>(rc);
    }
    // There are two layers of failure: the return code covers the request, this status the single
    // interface asked for. *type is written when both are 0, so on an error the caller's value is
    // unchanged.
    if (status != 0) {
      VPLS_DEBUG(vpls::DBG_ERROR, "\n%s: imc_interface_get_type fails. l_status = 0x%x %s inft_handle: 0x%x\n", fn,
                 status, "error", ifh);
      return status;
    }
    *type = t;
    return 0;
  });
}

}  // extern "C"
