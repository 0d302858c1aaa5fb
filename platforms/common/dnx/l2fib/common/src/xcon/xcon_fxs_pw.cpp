// The flexible cross-connect PW handler (the point-to-point PW handler hands over every PW of switching type 20),
// and the callbacks of the core's walk over the pseudowire's ACs, which program, refresh and remove each AC's
// cross-connect toward it.
#include <cstring>

#include "hostos/common/c_entry.h"
#include "hostos/l2hal/l2hal.h"
#include "l2fib/l2fib_trans.h"
#include "xcon_fxs.h"

namespace xcon {

using namespace l2fib;

namespace {

// Takes a flexible pseudowire's record through create, bind, modify, unbind and delete, and
// carries the change to the ACs under it. fxs_pw_handler picks the step by action. Bind, modify
// and unbind each deal with the pseudowire's own port and walk its ACs with a matching callback,
// handing the transaction id along as the walk's data. pw->state says whether the pseudowire is
// bound, and each AC's hw_xc_state says whether its cross-connect is in hardware, so the callbacks
// change the latter only after the hardware call succeeds. Bind creates the port before the walk,
// and unbind deletes it after the walk.
inline constexpr uint32_t kPwFieldVlanAware = 49, kPwFieldMultiHomed = 50;
// One above the largest 20-bit label: 0xFFFFF is still a usable label, 0x100000 and up count as
// unknown.
inline constexpr uint32_t kLabelUnknown = 0x100000;

// ---- Walk callbacks ----

// A visited AC with its record and its pseudowire's; the walk goes on past an AC that cannot be read.
struct walk_ac {
  dnx_l2fib_ac_ctx_type *ac = nullptr;
  uint32_t trans = 0;
};

// Every path sets control 0 (go on) but the two that hand back before the AC is done.
uint32_t go_on(uint32_t *control) {
  if (control != nullptr) *control = 0;
  return 0;
}

// Shared opening of the three callbacks. False means there is no AC record to work on, and the
// callers answer it with go_on, so one bad child does not end the walk for the others. The
// transaction id falls back to 0 when the walk carries no data.
bool visit_ac(const char *fn, uint32_t type, void *child, void *data, walk_ac *out) {
  out->trans = data != nullptr ? *static_cast<const uint32_t *>(data) : 0;
  if (type != OBJ_AC) {
    ATOM_DEBUG(DBG_ERROR, "%s: Object type is not AC\n", fn);
    return false;
  }
  uint32_t rc = l2fib_access_field(OBJ_AC, child, 0, &out->ac);
  // A successful read can still give no record; turning that into an error lets the callbacks use
  // w.ac without a null check.
  if (rc == 0 && out->ac == nullptr) rc = ERR_NO_AC_CTX;
  if (rc != 0) {
    ATOM_DEBUG(DBG_ERROR, "%s: Failed to retreive the AC ctx, error: %s\n", fn, cerr_strerror(rc));
    return false;
  }
  return true;
}

// True guarantees a non-null record, because the lookup turns a missing pseudowire or record into
// an error.
bool walk_pw(const char *fn, void *child, dnx_l2fib_pw_ctx_type **pw) {
  if (uint32_t rc = dnx_l2fib_fxs_get_pw_ctx(OBJ_AC, child, pw)) {
    ATOM_DEBUG(DBG_ERROR, "%s: Failed to retreive the PW ctx, error: %s\n", fn, cerr_strerror(rc));
    return false;
  }
  return true;
}

// Leaves hw_xc_state alone: each caller must update it after a successful bind or unbind, or later
// steps will act on a stale record.
uint32_t xc_call(uint32_t action, uint32_t ls, dnx_l2fib_ac_ctx_type *ac, dnx_l2fib_pw_ctx_type *pw,
                 uint32_t trans) {
  return dnx_l2fib_hal_l2xc_atom_modify(kXcObjType, action, ls, ac, pw, 0, trans);
}

// Runs from fxs_pw_bind while pw->state is not yet bound, so it must not test that state. An AC
// that is not bound itself is skipped.
uint32_t ac_bind_hdlr(uint32_t type, void *child, void *data, uint32_t *control) {
  static constexpr const char *kFn = "dnx_l2fib_fxs_pw_ac_bind_hdlr";
  walk_ac w;
  if (!visit_ac(kFn, type, child, data, &w)) return go_on(control);
  dnx_l2fib_ac_ctx_type *ac = w.ac;
  trace<tp::atom_fxs_pw_ac_bind_hdlr_132>(ac->glif, 0, ACT_BIND, w.trans);
  if (ac->state != kStateBound) return go_on(control);
  if (ac->hw_xc_state == kXcProgrammed) fxs_bound_in_hw(ac);
  dnx_l2fib_pw_ctx_type *pw = nullptr;
  if (!walk_pw(kFn, child, &pw)) return go_on(control);
  ac->flags &= ~AC_F_UNBOUND_DROP;
  const uint32_t ls = ac->ls_state == kLsPaired ? 1 : 0;
  // An AC still programmed at this point is taken down first, so that the bind below starts from
  // nothing.
  if (ac->hw_xc_state == kXcProgrammed) {
    // The one failure handed back to the walk: the AC stays programmed toward something else.
    if (uint32_t rc = xc_call(ACT_UNBIND, ls, ac, pw, w.trans)) return rc;
    // Recorded at once, because the nexthop wait or a failed bind below may leave the AC without a
    // cross-connect.
    ac->hw_xc_state = kXcNotProgrammed;
  }
  dnx_l2fib_nhop_ctx_type *nh = nullptr;
  // The return value carries nothing, as the lookup returns 0 even when it finds no nexthop; a
  // null nh is the signal.
  dnx_l2fib_fxs_get_nhop_ctx(OBJ_AC, child, &nh);
  if (fxs_waits_for_nhop(pw, nh)) return 0;  // control left as the core set it
  // A failure here is only logged. The walk goes on, the pseudowire can still become bound, and
  // this AC stays marked as not programmed.
  if (uint32_t rc = xc_call(ACT_BIND, ls, ac, pw, w.trans)) {
    ATOM_DEBUG(DBG_ERROR, "%s: AC to PW bind failure, error: %s\n", kFn, cerr_strerror(rc));
    return go_on(control);
  }
  ac->hw_xc_state = kXcProgrammed;
  trace<tp::atom_fxs_pw_ac_bind_hdlr_133>(ac->glif, pw->xid, ACT_BIND, pw->ac_count, 0);
  return go_on(control);
}

uint32_t ac_unbind_hdlr(uint32_t type, void *child, void *data, uint32_t *control) {
  static constexpr const char *kFn = "dnx_l2fib_fxs_pw_ac_unbind_hdlr";
  walk_ac w;
  if (!visit_ac(kFn, type, child, data, &w)) return go_on(control);
  dnx_l2fib_ac_ctx_type *ac = w.ac;
  trace<tp::atom_fxs_pw_ac_unbind_hdlr_130>(ac->glif, 0, ACT_UNBIND, w.trans);
  // Only a bound AC with a programmed cross-connect has anything to remove.
  if (ac->state != kStateBound || ac->hw_xc_state != kXcProgrammed) return go_on(control);
  dnx_l2fib_pw_ctx_type *pw = nullptr;
  if (!walk_pw(kFn, child, &pw)) return go_on(control);
  // On failure hw_xc_state stays programmed, so a later ac_bind_hdlr removes the old cross-connect
  // before binding again.
  if (uint32_t rc = xc_call(ACT_UNBIND, 0, ac, pw, w.trans)) {
    ATOM_DEBUG(DBG_ERROR, "%s: Failed to unbind AC with PW,error: %s\n", kFn, cerr_strerror(rc));
    return go_on(control);
  }
  ac->hw_xc_state = kXcNotProgrammed;
  trace<tp::atom_fxs_pw_ac_unbind_hdlr_131>(ac->glif, pw->xid, ACT_UNBIND, 0, 0);
  return go_on(control);
}

// Refreshes cross-connects that already exist and never binds a missing one. hw_xc_state is not
// written, so a failed refresh leaves the AC marked as programmed.
uint32_t ac_modify_hdlr(uint32_t type, void *child, void *data, uint32_t *control) {
  static constexpr const char *kFn = "dnx_l2fib_fxs_pw_ac_modify_hdlr";
  walk_ac w;
  if (!visit_ac(kFn, type, child, data, &w)) return go_on(control);
  dnx_l2fib_ac_ctx_type *ac = w.ac;
  trace<tp::atom_fxs_pw_ac_modify_hdlr_134>(ac->glif, 0, ACT_MODIFY, w.trans);
  if (ac->state != kStateBound) return go_on(control);
  if (ac->hw_xc_state != kXcProgrammed) {
    fxs_bound_in_hw(ac);
    return go_on(control);
  }
  dnx_l2fib_pw_ctx_type *pw = nullptr;
  if (!walk_pw(kFn, child, &pw)) return go_on(control);
  const uint32_t ls = ac->ls_state == kLsPaired ? 1 : 0;
  dnx_l2fib_nhop_ctx_type *nh = nullptr;
  dnx_l2fib_fxs_get_nhop_ctx(OBJ_AC, child, &nh);
  // A multi-homed pseudowire without a bound nexthop skips the refresh, and what is programmed
  // stays.
  if (fxs_waits_for_nhop(pw, nh)) return 0;  // control left as the core set it
  if (uint32_t rc = xc_call(ACT_MODIFY, ls, ac, pw, w.trans)) {
    ATOM_DEBUG(DBG_ERROR, "%s: Failed to update the xc in HW error: %s\n", kFn, cerr_strerror(rc));
    return go_on(control);
  }
  trace<tp::atom_fxs_pw_ac_modify_hdlr_135>(ac->glif, pw->xid, ACT_MODIFY, 0, 0);
  return go_on(control);
}

// ---- The PW handler ----

struct fxs_pw_req {
  uint32_t type = 0, action = 0;
  void *obj = nullptr;
  // Both pointers are checked in fxs_pw_handler before the request is built, so the steps use them
  // unchecked.
  dnx_l2fib_pw_ctx_type *pw = nullptr;
  const pw_pi *pi = nullptr;
};

// Puts the action, XID and disposition label ahead of the row's own values.
template <uint64_t Id, class... A>
void pw_trace(const fxs_pw_req &r, A... more) {
  trace<Id>(r.action, r.pi->xid, r.pi->disp_label, more...);
}

// The callbacks get trans as their data pointer and only read it, so a local variable of the
// caller is enough.
uint32_t walk_acs(void *pw_obj, l2fib_walk_fn fn, uint32_t *trans) {
  return l2fib_walk_fxs_acs_from_pw(pw_obj, fn, trans);
}

// Builds the record from zero. The state becomes created only at the end, so a failed field read
// returns with the state still 0.
uint32_t fxs_pw_create(const fxs_pw_req &r) {
  dnx_l2fib_pw_ctx_type *pw = r.pw;
  std::memset(pw, 0, dnx_l2fib_get_obj_data_size(OBJ_ATOM, 0));
  // Must follow the memset, which would wipe the id; for the same reason the handler sends create
  // here before its own take_trans_id.
  take_trans_id(common_ctx(), &pw->trans_id, ACT_CREATE);
  const uint64_t in_use = 1;
  // Sets the first eight bytes of the record to the value 1, again after the clearing.
  std::memcpy(pw, &in_use, sizeof in_use);
  pw->xid = r.pi->xid;
  // Keeps the low 19 bits: XID 0x80005 gives 0x5. dnx_l2fib_fxs_ac_xc_update compares an AC's
  // pw_xid with this form, not with the full XID.
  pw->xid19 = r.pi->xid & 0x7FFFFu;
  ATOM_DEBUG(DBG_ACTION, "Created PW Context with XID:0x%x\n", pw->xid);
  pw->pw_type = kSwTypeFlexible;
  uint32_t vlan_aware = 0, multi_homed = 0;
  if (uint32_t rc = l2fib_access_field(r.type, r.obj, kPwFieldVlanAware, &vlan_aware)) return rc;
  if (uint32_t rc = l2fib_access_field(r.type, r.obj, kPwFieldMultiHomed, &multi_homed)) return rc;
  // Only bit 0 of each field counts, so a value of 2 reads as not set. fxs_waits_for_nhop later
  // relies on the multi-homed flag.
  pw->flags |= ((multi_homed & 1u) ? PW_F_MULTI_HOMED : 0u) | ((vlan_aware & 1u) ? PW_F_VLAN_AWARE_FXS : 0u);
  pw->state = kStateCreated;
  return 0;
}

uint32_t fxs_pw_modify(const fxs_pw_req &r, const trans_ids &t) {
  uint32_t trans = t.id;
  dnx_l2fib_pw_ctx_type *pw = r.pw;
  const pw_pi &pi = *r.pi;
  // Skipping loses nothing, since fxs_pw_bind runs update_pw_ctx itself and takes the values
  // current at that time.
  if (pw->state != kStateBound) {
    ATOM_DEBUG(DBG_ACTION, "%s: ATOM object is not bound and hence skipping modify update, vc-label:%d, xid:0x%x\n",
               "dnx_l2fib_fxs_pw_handler", pi.disp_label, pw->xid);
    pw_trace<tp::atom_fxs_pw_handler_155>(r, 0, 0);
    return 0;
  }
  if (pi.disp_label >= kLabelUnknown) {
    ATOM_DEBUG(DBG_ACTION,
               "%s: Disp VC label is Unknown and hence skipping modify, disp_vc-label:%d, imp_vc-label:%d, xid:0x%x, "
               "state: %d\n",
               "dnx_l2fib_fxs_pw_handler", pi.disp_label, pi.imp_label, pw->xid, pw->state);
    pw_trace<tp::atom_fxs_pw_handler_156>(r, 0, 0, trans);
    return 0;
  }
  uint8_t required = 0;
  if (uint32_t rc = update_pw_ctx(r.type, r.action, r.obj, pi, pw, &required)) {
    ATOM_DEBUG(DBG_ERROR, "%s: update_pw_ctx failed. XID 0x%0x, action %s, rc 0x%x(%s)\n", "dnx_l2fib_fxs_pw_handler",
               pw->xid, action_name(r.action), rc, cerr_strerror(rc));
    pw_trace<tp::atom_fxs_pw_handler_157>(r, rc, rc, t.id, t.prev);
    return rc;
  }
  // Gets the same flag that update_pw_ctx was given; its final value decides whether the port is
  // modified.
  if (uint32_t rc = dnx_l2fib_is_hal_atom_pw_modify_required(r.type, r.action, r.obj, pw, &required)) return rc;
  if (required != 0) {
    if (uint32_t rc = dnx_l2fib_hal_atom_pwe_port_modify(pw, trans)) {
      ATOM_DEBUG(DBG_ERROR, "%s: pwe port modify failed. XID 0x%0x, action %s, rc 0x%x(%s)\n",
                 "dnx_l2fib_fxs_pw_handler", pw->xid, action_name(r.action), rc, cerr_strerror(rc));
      return rc;
    }
  }
  // The port is settled before the ACs are refreshed. The callback returns 0 on all its paths, so
  // an AC that failed to refresh shows only in the debug output.
  return walk_acs(r.obj, dnx_l2fib_fxs_pw_ac_modify_hdlr, &trans);
}

uint32_t fxs_pw_bind(const fxs_pw_req &r, const trans_ids &t) {
  dnx_l2fib_pw_ctx_type *pw = r.pw;
  // A repeated bind succeeds without creating a second port or walking the ACs again.
  if (pw->state == kStateBound) return 0;
  // Needed for the call but not looked at here, as the port is created whatever it says.
  uint8_t required = 0;
  if (uint32_t rc = update_pw_ctx(r.type, ACT_BIND, r.obj, *r.pi, pw, &required)) {
    ATOM_DEBUG(DBG_ERROR, "%s: update_pw_ctx failed. XID 0x%0x, action %s, rc 0x%x(%s)\n", "dnx_l2fib_fxs_pw_handler",
               pw->xid, "BIND", rc, cerr_strerror(rc));
    pw_trace<tp::atom_fxs_pw_handler_158>(r, rc, rc);
    pw_trace<tp::atom_fxs_pw_handler_159>(r, rc, rc, t.id);
    return rc;
  }
  pw_trace<tp::atom_fxs_pw_handler_160>(r, 0, 0, t.id, t.prev);
  if (uint32_t rc = pw_port_create(pw, t.id)) return rc;
  uint32_t trans = t.id;
  // If the walk fails, the port is deleted again and the state stays unbound, so the next bind
  // runs in full.
  if (uint32_t rc = walk_acs(r.obj, dnx_l2fib_fxs_pw_ac_bind_hdlr, &trans)) {
    pw_port_delete(pw);
    return rc;
  }
  // Set last: until then dnx_l2fib_fxs_ac_pw_bind sees an unbound pseudowire and leaves the AC to
  // the walk.
  pw->state = kStateBound;
  ATOM_DEBUG(DBG_ACTION, "%s: Number of ACs bound to PW: %d\n", "dnx_l2fib_fxs_pw_handler", pw->ac_count);
  return 0;
}

uint32_t fxs_pw_handler(uint32_t type, uint32_t action, void *obj, dnx_l2fib_pw_ctx_type *pw, const pw_pi *pi) {
  if (pw == nullptr || pi == nullptr) return ERR_NO_SEG_CTX;
  const fxs_pw_req r{type, action, obj, pw, pi};
  // Refused before a transaction id is taken, so an unknown action leaves the record untouched.
  if (action > ACT_PARENT_CHANGE) {
    pw_trace<tp::atom_fxs_pw_handler_161>(r, ERR_NOT_HANDLED, ERR_NOT_HANDLED);
    return ERR_NOT_HANDLED;
  }
  if (action == ACT_CREATE) return fxs_pw_create(r);
  const trans_ids t = take_trans_id(common_ctx(), &pw->trans_id, action);
  switch (action) {
    // Changes the record only; the port and the cross-connects are removed by the unbind action.
    case ACT_DELETE:
      if (pw->xid19 != 0) pw->xid19 = 0;
      pw->state = kStateDeleted;
      return 0;
    case ACT_BIND: return fxs_pw_bind(r, t);
    case ACT_UNBIND: {
      // Marked before the walk, so a bind from the AC side no longer programs toward this
      // pseudowire while it is being taken down.
      pw->state = kStateUnbound;
      uint32_t trans = t.id;
      // The result is dropped on purpose of order: the port is deleted even if the walk fails, and
      // only the port's result is returned.
      walk_acs(obj, dnx_l2fib_fxs_pw_ac_unbind_hdlr, &trans);
      return pw_port_delete(pw);
    }
    // Takes the remaining actions up to ACT_PARENT_CHANGE, not just ACT_MODIFY.
    default: return fxs_pw_modify(r, t);
  }
}

}  // namespace

}  // namespace xcon

// pd must point to a pseudowire record and pi to a pw_pi; both arrive untyped and are cast without
// a check.
extern "C" __attribute__((visibility("default"))) uint32_t dnx_l2fib_fxs_pw_handler(uint32_t type, uint32_t action,
                                                                                     void *obj, void *pd, void *pi) {
  return hostos::c_entry([&]() -> uint32_t {
    return xcon::fxs_pw_handler(type, action, obj, static_cast<l2fib::dnx_l2fib_pw_ctx_type *>(pd),
                                static_cast<const xcon::pw_pi *>(pi));
  });
}

// These C-linkage wrappers are the functions handed to the walk; the logic sits in the functions
// of the unnamed namespace.
extern "C" uint32_t dnx_l2fib_fxs_pw_ac_bind_hdlr(uint32_t type, void *child, void *data, uint32_t *control) {
  return hostos::c_entry([&]() -> uint32_t { return xcon::ac_bind_hdlr(type, child, data, control); });
}
extern "C" uint32_t dnx_l2fib_fxs_pw_ac_unbind_hdlr(uint32_t type, void *child, void *data, uint32_t *control) {
  return hostos::c_entry([&]() -> uint32_t { return xcon::ac_unbind_hdlr(type, child, data, control); });
}
extern "C" uint32_t dnx_l2fib_fxs_pw_ac_modify_hdlr(uint32_t type, void *child, void *data, uint32_t *control) {
  return hostos::c_entry([&]() -> uint32_t { return xcon::ac_modify_hdlr(type, child, data, control); });
}
