// Storm control of a bridge port or a whole bridge: the profile wanted is compared with the one last handed to the
// hardware and added, modified or removed; a bridge's profile is pushed to its AC bridge ports that have none of
// their own.
#include "hostos/cerr/cerr.h"
#include "hostos/common/c_entry.h"
#include "hostos/l2hal/l2hal.h"
#include "vpls_bridging.h"
#include "vpls_internal.h"

namespace {

using namespace l2fib;
using vpls::SC_ADD;
using vpls::SC_MODIFY;
using vpls::SC_NONE;
using vpls::SC_REMOVE;

// Turns feature flags and rates into a profile, decides what has to change and hands the result to
// the hardware layer, for a port or for a bridge. Both handlers build the profile with profile_of,
// pick the step with decide and keep the profile in the context's sc member, which the next call
// compares against. Adding or removing a bridge profile also walks the bridge's ports, through
// dnx_l2fib_vpls_upd_bps_sc and sc_walker. The order differs: an add programs the bridge before
// the ports, a removal releases the ports first.
constexpr uint32_t kLevelPort = 1, kLevelBridge = 2;
// Written to the bridge's sc_profile_word once its profile has been removed.
constexpr uint32_t kNoProfile = 0xffffffffu;
// The port's own storm-control configuration: feature flags B bits 0-2.
constexpr uint64_t kOwnScBits = 0x7;

// Profile mask bit <- feature flags B bit.
struct sc_bit {
  // Bit to set in sc_profile::mask.
  uint32_t mask;
  // Position of the source bit in flags B, as a shift count and not a mask.
  unsigned flag;
};
// The on bits come from positions 0-2 and the unit bits from 37-39, which is why flags B has to be
// handled as a 64-bit word. Flags with bits 1 and 38 set give SC_BC_ON and SC_BC_KBPS: broadcast
// limited in kbps.
constexpr sc_bit kScBits[] = {
    {SC_MC_ON, 2}, {SC_MC_KBPS, 39}, {SC_BC_ON, 1}, {SC_BC_KBPS, 38}, {SC_UC_ON, 0}, {SC_UC_KBPS, 37},
};

// Rates are 32-bit fields in 64-bit slots: only the low word is the rate.
sc_profile profile_of(const feature_block &fb) {
  // A slot holding 0x1000003e8 yields a rate of 1000, because the cast drops the upper word. The
  // mask starts at 0 and is built from the table below.
  sc_profile p{static_cast<uint32_t>(fb.uc_rate), static_cast<uint32_t>(fb.bc_rate), static_cast<uint32_t>(fb.mc_rate),
               0};
  for (const sc_bit &b : kScBits)
    if ((fb.head.flags_b >> b.flag) & 1u) p.mask |= b.mask;
  return p;
}

// Rates alone do not make a profile: with no traffic type switched on it counts as absent,
// whatever its rates are.
bool enabled(const sc_profile &p) { return (p.mask & SC_ENABLED) != 0; }

// Rates, units or the traffic types enabled differ.
bool differs(const sc_profile &a, const sc_profile &b) {
  // Rates are compared even for a traffic type that is off, so changing such a rate on an
  // otherwise active profile still leads to a modify.
  return a.uc_rate != b.uc_rate || a.bc_rate != b.bc_rate || a.mc_rate != b.mc_rate ||
         ((a.mask ^ b.mask) & (SC_ENABLED | SC_UNITS)) != 0;
}

// Only whether each side is enabled matters at first: off to on adds, on to off removes, off to
// off does nothing. When both are on, equal profiles give SC_NONE unless always_modify is set; a
// broadcast rate going from 1000 to 2000 gives SC_MODIFY.
uint32_t decide(const sc_profile &stored, const sc_profile &wanted, bool always_modify) {
  const bool exist = enabled(stored), want = enabled(wanted);
  if (!exist && !want) return SC_NONE;
  if (exist && want) return always_modify || differs(stored, wanted) ? SC_MODIFY : SC_NONE;
  return want ? SC_ADD : SC_REMOVE;
}

// A clear unit bit reads as packets per second, also for a traffic type that is off.
const char *unit(const sc_profile &p, uint32_t kbps_bit) { return (p.mask & kbps_bit) != 0 ? "kbps" : "pps"; }
int on(const sc_profile &p, uint32_t on_bit) { return (p.mask & on_bit) != 0 ? 1 : 0; }

// Logs the wanted profile beside the stored one, so it has to run before port_handler overwrites
// bp->sc. A port whose new_npu_mask is 0 is shown as remote.
void print_port(const dnx_l2fib_bport_ctx_type *bp, const sc_profile &w) {
  const sc_profile &s = bp->sc;
  VPLS_DEBUG(vpls::DBG_ENTRY,
             "%s: modify object: bridge id: %d, xc id: 0x%x, is_remote: %s, bcast: %d(%u %s), mcast: %d(%u %s), "
             "ucast: %d(%u %s)",
             "dnx_l2fib_storm_control_handler", bp->bridge_id, bp->xid, bp->new_npu_mask == 0 ? "TRUE" : "FALSE",
             on(w, SC_BC_ON), w.bc_rate, unit(w, SC_BC_KBPS), on(w, SC_MC_ON), w.mc_rate, unit(w, SC_MC_KBPS),
             on(w, SC_UC_ON), w.uc_rate, unit(w, SC_UC_KBPS));
  VPLS_DEBUG(vpls::DBG_ENTRY,
             "%s: PD object: bridge id: %d, xc id: 0x%x, bcast: %d(%u %s), mcast: %d(%u %s), ucast: %d(%u %s),"
             "is_remote_ac %d",
             "dnx_l2fib_storm_control_handler", bp->bridge_id, bp->xid, on(s, SC_BC_ON), s.bc_rate,
             unit(s, SC_BC_KBPS), on(s, SC_MC_ON), s.mc_rate, unit(s, SC_MC_KBPS), on(s, SC_UC_ON), s.uc_rate,
             unit(s, SC_UC_KBPS), bp->new_npu_mask == 0 ? 1 : 0);
}

// The rates are widened because %llu takes a 64-bit argument from the variable argument list.
void print_bridge(const dnx_l2fib_brg_ctx_type *brg, uint32_t action, const sc_profile &w) {
  const sc_profile &s = brg->sc;
  const char *fn = "dnx_l2fib_storm_control_bridge_handler";
  VPLS_DEBUG(vpls::DBG_ENTRY,
             "%s: modify object: bridge id: %d, bcast: %d(%llu %s), mcast: %d(%llu %s), ucast: %d(%llu %s)", fn,
             brg->bridge_id, on(w, SC_BC_ON), static_cast<unsigned long long>(w.bc_rate), unit(w, SC_BC_KBPS),
             on(w, SC_MC_ON), static_cast<unsigned long long>(w.mc_rate), unit(w, SC_MC_KBPS), on(w, SC_UC_ON),
             static_cast<unsigned long long>(w.uc_rate), unit(w, SC_UC_KBPS));
  VPLS_DEBUG(vpls::DBG_ENTRY,
             "%s: PD object: action: %d, bridge id: %d, bcast: %d(%llu), mcast: %d(%llu), ucast: %d(%llu)", fn, action,
             brg->bridge_id, on(s, SC_BC_ON), static_cast<unsigned long long>(s.bc_rate), on(s, SC_MC_ON),
             static_cast<unsigned long long>(s.mc_rate), on(s, SC_UC_ON), static_cast<unsigned long long>(s.uc_rate));
}

// The tests run from cheap to final: missing contexts are an error, a port without an interface or
// a remote AC is quietly left alone with 0, and a port of the wrong kind is refused only if there
// is something to change.
uint32_t port_handler(const feature_block *fb, dnx_l2fib_bport_ctx_type *bp, uint32_t action,
                      const dnx_l2fib_ac_ctx_type *ac, uint32_t trans_id) {
  if (fb == nullptr || bp == nullptr) return ERR_ARG_OR_STATE;
  const char *fn = "dnx_l2fib_storm_control_handler";
  const sc_profile wanted = profile_of(*fb);
  print_port(bp, wanted);
  // Nothing is stored on this path, so the wanted profile is still seen as new by a later call
  // that has the interface handle.
  if (bp->ac_ifh == 0) {
    VPLS_DEBUG(vpls::DBG_ENTRY, "%s: ac ifhandle is NULL in bport ctx, returning.", fn);
    return 0;
  }
  // Another card programs a remote AC; only its removal is ours to follow.
  if (action != ACT_DELETE && ac != nullptr && (ac->flags & (AC_F_REMOTE | AC_F_NOT_IN_PIDB)) != 0) return 0;
  // For a bundle an unchanged profile is sent again as SC_MODIFY, where another port would get
  // SC_NONE.
  const bool bundle = (bp->flags & BP_F_BUNDLE) != 0;
  const uint32_t sc = decide(bp->sc, wanted, bundle);
  VPLS_DEBUG(vpls::DBG_ENTRY,
             "%s: bridge id: %d, xc id: 0x%x, resource mask 0x%x storm control exist: %s, modify: %s", fn,
             bp->bridge_id, bp->xid, bp->npus_allocated, enabled(bp->sc) ? "YES" : "NO",
             enabled(wanted) ? "YES" : "NO");
  if (sc != SC_NONE) {
    // Refusing before the assignment below keeps bp->sc equal to what was last handed over.
    if ((bp->flags & (BP_F_LOCAL_PHY | BP_F_BUNDLE)) == 0) {
      VPLS_DEBUG(vpls::DBG_ENTRY, "%s: storm control is currently supported only on local physical ports", fn);
      vpls::trace<tp::vpls_sc_not_local>(uint64_t{bp->bridge_id}, uint64_t{bp->xid}, bp->flags, uint64_t{trans_id});
      return ERR_NOT_HANDLED;
    }
    // Stored before the hardware call, which is given the address of this member. For a removal it
    // holds a profile with no traffic type on.
    bp->sc = wanted;
  }
  VPLS_DEBUG(vpls::DBG_ENTRY, "%s: bridge id: %d, xc id: 0x%x, action: %d", fn, bp->bridge_id, bp->xid, sc);
  VPLS_DEBUG(vpls::DBG_ENTRY, "%s Performing action: %d on bridge id: %d, xc id: 0x%x",
             "dnx_l2fib_storm_control_action", sc, bp->bridge_id, bp->xid);
  vpls::trace<tp::vpls_sc_action>(uint64_t{bp->bridge_id}, uint64_t{bp->xid}, uint64_t{sc}, uint64_t{trans_id});
  uint32_t rc = 0;
  if (sc != SC_NONE)
    rc = dnx_l2fib_storm_control_program_hw(kLevelPort, sc, bp, nullptr, &bp->sc, bundle ? 1 : 0, trans_id);
  VPLS_DEBUG(vpls::DBG_ENTRY, "%s DONE Performing action: %d on bridge id: %d, xc id: 0x%x, rc: %d",
             "dnx_l2fib_storm_control_action", sc, bp->bridge_id, bp->xid, rc);
  // Besides reporting the error, this path empties the stored profile, so the next call with an
  // enabled profile is decided as SC_ADD and not as a modify.
  if (rc != 0) {
    VPLS_DEBUG(vpls::DBG_ENTRY, "%s:Failure in setting storm control values.  PD object: bridge id: %d, xc id: 0x%x ",
               fn, bp->bridge_id, bp->xid);
    vpls::trace<tp::vpls_sc_action_failed>(uint64_t{bp->bridge_id}, uint64_t{bp->xid}, uint64_t{sc}, uint64_t{rc},
                                           uint64_t{rc}, uint64_t{trans_id});
    // The hardware holds no profile of this port now.
    bp->sc = {};
  }
  return rc;
}

// Answers with the hardware layer's result alone; a failing walk over the ports is traced and does
// not stop the bridge's own change.
uint32_t bridge_handler(void *first, const feature_block *fb, dnx_l2fib_brg_ctx_type *brg, void *bridge_obj,
                        uint32_t action) {
  // The trans id is read only if brg is there, because either of the two pointers may be the
  // missing one.
  if (fb == nullptr || brg == nullptr) {
    vpls::trace<tp::vpls_sc_bridge_no_ctx>(brg, uint64_t{ERR_ARG_OR_STATE}, uint64_t{ERR_ARG_OR_STATE},
                                           uint64_t{brg != nullptr ? brg->trans_id : 0});
    return ERR_ARG_OR_STATE;
  }
  const sc_profile wanted = profile_of(*fb);
  print_bridge(brg, action, wanted);
  uint32_t sc;
  // A delete looks only at the stored profile, so it never adds or modifies, even if the feature
  // block still has storm control on.
  if (action == ACT_DELETE)
    sc = enabled(brg->sc) ? SC_REMOVE : SC_NONE;
  else
    sc = decide(brg->sc, wanted, false);
  // Leaves before the context, the hardware and the ports are touched.
  if (sc == SC_NONE) return 0;
  brg->sc = wanted;
  VPLS_DEBUG(vpls::DBG_ENTRY, "%s: bridge id: %d, action: %d", "dnx_l2fib_storm_control_bridge_handler",
             brg->bridge_id, sc);
  const uint32_t id = brg->trans_id;
  vpls::trace<tp::vpls_sc_bridge_action>(uint64_t{brg->bridge_id}, uint64_t{sc}, uint64_t{id});
  uint32_t rc = 0;
  if (sc == SC_REMOVE) {
    // The ports give up the bridge's meter before it goes.
    if (uint32_t w = dnx_l2fib_vpls_upd_bps_sc(first, brg, bridge_obj, SC_REMOVE))
      vpls::trace<tp::vpls_sc_bridge_remove_walk>(uint64_t{brg->bridge_id}, uint64_t{w}, uint64_t{w}, uint64_t{id});
    rc = dnx_l2fib_storm_control_program_hw(kLevelBridge, SC_REMOVE, nullptr, brg, &brg->sc, 0, id);
    // Reset whatever the hardware layer answered.
    brg->sc_profile_word = kNoProfile;
  } else {
    rc = dnx_l2fib_storm_control_program_hw(kLevelBridge, sc, nullptr, brg, &brg->sc, 0, id);
    // A modify stops at the bridge's own profile; the ports are walked only when it first appears.
    if (sc == SC_ADD) {
      if (uint32_t w = dnx_l2fib_vpls_upd_bps_sc(first, brg, bridge_obj, SC_ADD))
        vpls::trace<tp::vpls_sc_bridge_add_walk>(uint64_t{brg->bridge_id}, uint64_t{w}, uint64_t{w}, uint64_t{id});
    }
  }
  if (rc == 0)
    vpls::trace<tp::vpls_sc_bridge_done>(uint64_t{brg->bridge_id}, uint64_t{action}, uint64_t{id});
  else
    vpls::trace<tp::vpls_sc_bridge_failed>(uint64_t{brg->bridge_id}, uint64_t{sc}, uint64_t{rc}, uint64_t{rc},
                                           uint64_t{id});
  return rc;
}

// Word 0 of the walker's traces: the bridge-port update walk in the decoder's table of walk callbacks.
constexpr uint64_t kWalkCbUpdBp = 4;

// An object's XID (core field 111) for a trace; 0 when it cannot be read.
uint32_t object_xid(uint32_t type, void *obj) {
  uint32_t xid = 0;
  (void)l2fib_access_field(type, obj, 111, &xid);
  return xid;
}

// Called for each child of the bridge. Trouble with a single port is reported through the answer,
// or only traced, while the return value stays 0; a walk record without its bridge is the one case
// that returns an error.
uint32_t sc_walker(uint32_t type, void *bp_obj, const vpls::sc_walk_rec *w, uint32_t *answer) {
  const char *fn = "dnx_l2fib_vpls_bp_sc_walker";
  uint32_t ignore = 0;
  // Callers may pass no answer. Binding to a local then lets the rest of the code write the status
  // without testing the pointer.
  uint32_t &status = answer != nullptr ? *answer : ignore;
  status = 0;
  if (type != OBJ_BRIDGE_PORT) return 0;
  uint32_t seg_type = 0;
  void *seg = nullptr;
  // The null test is needed this early because the trace below uses the id before the record
  // itself is checked.
  const uint32_t id = w != nullptr && w->bridge != nullptr ? w->bridge->trans_id : 0;
  // The segment on the other side of the port tells whether it is an AC. If the lookup fails, the
  // port is skipped with status 0.
  if (uint32_t rc = l2fib_get_seg1_by_seg2(OBJ_BRIDGE_PORT, bp_obj, &seg_type, &seg)) {
    vpls::trace<tp::vpls_bp_sc_walker_failed>(kWalkCbUpdBp, uint64_t{object_xid(OBJ_BRIDGE_PORT, bp_obj)},
                                              uint64_t{rc}, uint64_t{rc}, uint64_t{id});
    return 0;
  }
  // Pseudowire ports and other kinds do not take the bridge's profile.
  if (seg_type != OBJ_AC) return 0;
  if (w == nullptr || w->bridge == nullptr) {
    VPLS_DEBUG(vpls::DBG_ERROR, "%s: Failed with null pd_datap", fn);
    vpls::trace<tp::vpls_bp_sc_walker_no_bridge>(kWalkCbUpdBp, uint64_t{w == nullptr ? 1u : 0u});
    status = 1;
    return ERR_NO_COMMON_CTX;
  }
  dnx_l2fib_bport_ctx_type *bp = nullptr;
  const uint32_t rc = l2fib_access_field(OBJ_BRIDGE_PORT, bp_obj, 0, &bp);
  // A null context is handled like a failed read, even when the call itself answered 0.
  if (rc != 0 || bp == nullptr) {
    VPLS_DEBUG(vpls::DBG_ERROR, "%s: Failed access fieldtype %d objtype %d upd-ctx %p (%s) ", fn, 0, OBJ_BRIDGE_PORT,
               static_cast<const void *>(w), cerr_strerror(rc));
    // A port read without its context: the code says what is missing.
    const uint32_t why = rc != 0 ? rc : ERR_NO_BPORT_CTX;
    vpls::trace<tp::vpls_bp_sc_walker_failed>(kWalkCbUpdBp, uint64_t{object_xid(OBJ_BRIDGE_PORT, bp_obj)},
                                              uint64_t{why}, uint64_t{why}, uint64_t{id});
    status = 2;
    return 0;
  }
  // A port with a traffic type of its own switched on keeps its own profile. Flags B of 0x4 skips
  // the port, while a unit bit alone, such as bit 37, does not.
  if ((bp->feature.flags_b & kOwnScBits) != 0) return 0;
  if (w->action == SC_ADD || w->action == SC_MODIFY) {
    VPLS_DEBUG(vpls::DBG_DETAIL, "%s: Applying bridge SC config to bport, ac_ifh: 0x%x", fn, bp->ac_ifh);
  } else if (w->action == SC_REMOVE) {
    VPLS_DEBUG(vpls::DBG_DETAIL, "%s: Removing bridge SC config from bport, ac_ifh: 0x%x", fn, bp->ac_ifh);
    vpls::trace<tp::vpls_bp_sc_walker_delete>();
  } else {
    return 0;
  }
  // Uses the bridge's trans id, so the port changes can be matched to the bridge change that
  // caused them. A failure sets status 2 and still returns 0.
  if (dnx_l2fib_propagate_bridge_sc_to_bp(w->bridge, bp, bp_obj, w->action, w->bridge->trans_id) != 0) {
    if (w->action == SC_REMOVE)
      VPLS_DEBUG(vpls::DBG_ERROR, "%s: Removing bport from bridge storm control failed, bridge id: %d, xc id: %d", fn,
                 w->bridge->bridge_id, bp->xid);
    else
      VPLS_DEBUG(vpls::DBG_ERROR, "%s: Adding bport to bridge storm control failed, bridge id: %d, xc id: %d", fn,
                 w->bridge->bridge_id, bp->xid);
    status = 2;
  }
  return 0;
}

// The output is cleared before the lookups, so it is null when the segment lookup fails. If obj or
// out is null the call returns before that, leaving the output untouched.
uint32_t ctxp_to_ac(uint32_t type, void *obj, dnx_l2fib_ac_ctx_type **out) {
  if (obj == nullptr || out == nullptr) return ERR_ARG_OR_STATE;
  *out = nullptr;
  uint32_t seg_type = 0;
  void *seg = nullptr;
  // The lookup's own code appears only in the log and trace; the caller gets ERR_ARG_OR_STATE for
  // it. A failed context read below is passed on unchanged.
  if (uint32_t rc = l2fib_get_seg1_by_seg2(type, obj, &seg_type, &seg)) {
    const uint32_t xid = object_xid(type, obj);
    VPLS_DEBUG(vpls::DBG_ERROR,
               "%s: l2fib_get_seg1_by_seg failed Unexpected Action (%s) for Object(%s) for XID (0x%x) : %s",
               "dnx_l2fib_ctxp_to_ac_ctx", action_name(ACT_BIND), obj_type_name(type), xid, cerr_strerror(rc));
    // Reason 3 of the decoder's bind texts: the seg1 lookup while getting an AC context.
    vpls::trace<tp::vpls_ctxp_to_ac_ctx_no_seg1>(uint64_t{ACT_BIND}, uint64_t{type}, uint64_t{xid}, uint64_t{3},
                                                 uint64_t{rc}, uint64_t{rc});
    return ERR_ARG_OR_STATE;
  }
  if (uint32_t rc = l2fib_access_field(OBJ_AC, seg, 0, out)) {
    VPLS_DEBUG(vpls::DBG_ERROR, "Failed access fieldtype %d objtype %s  action %s %p: %s ", 0, obj_type_name(OBJ_AC),
               action_name(ACT_BIND), seg, cerr_strerror(rc));
    vpls::trace<tp::vpls_ctxp_to_ac_ctx_no_ac>(uint64_t{OBJ_AC}, reinterpret_cast<uint64_t>(seg), uint64_t{rc},
                                               uint64_t{rc});
    return rc;
  }
  return 0;
}

}  // namespace

extern "C" {

// The unnamed arguments are ignored; the bridge and its object play no part in a port's own
// profile.
uint32_t dnx_l2fib_storm_control_handler(void *, const feature_block *fb, dnx_l2fib_bport_ctx_type *bp, void *,
                                         dnx_l2fib_brg_ctx_type *, uint32_t action, dnx_l2fib_ac_ctx_type *ac,
                                         uint32_t trans_id) {
  return hostos::c_entry([&]() -> uint32_t { return port_handler(fb, bp, action, ac, trans_id); });
}

uint32_t dnx_l2fib_storm_control_bridge_handler(void *first, const feature_block *fb, dnx_l2fib_brg_ctx_type *brg,
                                                void *bridge_obj, uint32_t action) {
  return hostos::c_entry([&]() -> uint32_t { return bridge_handler(first, fb, brg, bridge_obj, action); });
}

// Also the path by which bridge_handler reaches the ports, with action being one of the SC_ values
// and not an ACT_ one.
uint32_t dnx_l2fib_vpls_upd_bps_sc(void *first, dnx_l2fib_brg_ctx_type *brg, void *bridge_obj, uint32_t action) {
  return hostos::c_entry([&]() -> uint32_t {
    VPLS_DEBUG(vpls::DBG_ENTRY, "%s: Entered", "dnx_l2fib_vpls_upd_bps_sc");
    // The record lives on this stack frame, so a walker must not keep its address after the walk
    // returns.
    vpls::sc_walk_rec w{};
    w.first = first;
    w.bridge = brg;
    w.bridge_obj = bridge_obj;
    w.action = action;
    const uint32_t rc =
        l2fib_walk_children_by_type(OBJ_BRIDGE, OBJ_BRIDGE_PORT, bridge_obj, dnx_l2fib_vpls_bp_sc_walker, &w);
    VPLS_DEBUG(vpls::DBG_ENTRY, "%s: Exiting, walk complete.", "dnx_l2fib_vpls_upd_bps_sc");
    return rc;
  });
}

// data must point to a vpls::sc_walk_rec or be null; the cast cannot check its type, and sc_walker
// handles null.
uint32_t dnx_l2fib_vpls_bp_sc_walker(uint32_t type, void *bp_obj, void *data, uint32_t *answer) {
  return hostos::c_entry(
      [&]() -> uint32_t { return sc_walker(type, bp_obj, static_cast<const vpls::sc_walk_rec *>(data), answer); });
}

// The last argument is ignored. The log and trace on failure name the action as a bind, since the
// real action is not passed in.
uint32_t dnx_l2fib_ctxp_to_ac_ctx(uint32_t type, void *obj, dnx_l2fib_ac_ctx_type **out, void *) {
  return hostos::c_entry([&]() -> uint32_t { return ctxp_to_ac(type, obj, out); });
}

}  // extern "C"
