// The point-to-point PW handler (slot 5): the first-segment lookup (an AC, or a SPAN object standing in for one),
// the PLE road, the PW context from its nexthop, and the pseudowire port with its L2 FEC.
#include <cstring>

#include "hostos/common/c_entry.h"
#include "hostos/l2hal/l2hal.h"
#include "l2fib/l2fib_trans.h"
#include "xcon_internal.h"

namespace xcon {

using namespace l2fib;

namespace {

// Number of leading bytes get_ac_ctx clears in a SPAN object's context when a pseudowire binds to
// it.
inline constexpr size_t kSpanPseudoAcBytes = 144;
inline constexpr uint32_t kSpanAcFlags = AC_F_XCON_CREATED | AC_F_SPAN;  // 0x800008
// Serves both as the preset before field 28 is read and as the value that means no xid, so an
// unwritten result and an explicit all-ones value are refused alike.
inline constexpr uint32_t kNoSpanXid = 0xFFFFFFFFu;
// The only pseudowire option that overrides the platform's load-balancing setting, see
// update_pw_ctx.
inline constexpr uint32_t kLbOptionOwn = 3;

// Clears the record before the fields of kPwPiFields are read into it. failed is passed on so that
// callers can trace it with the error.
uint32_t read_pi(uint32_t type, uint32_t action, void *obj, pw_pi *pi, uint32_t *failed) {
  std::memset(pi, 0, sizeof *pi);
  return dnx_l2fib_get_pi_data(type, action, obj, kPwPiFields, pi, std::size(kPwPiFields), failed);
}

// Writes a 64-bit 1 over the first 8 bytes of a context. It has to follow any clearing of the same
// context, or the mark is lost.
void set_in_use(void *rec) {
  const uint64_t in_use = 1;
  std::memcpy(rec, &in_use, sizeof in_use);
}

// Reads field 185 and takes its PLE label into the record; the label must fit 20 bits and not be 0.
uint32_t ple_label(uint32_t type, void *obj, dnx_l2fib_pw_ctx_type *pw) {
  lb_label_rec r{};
  if (uint32_t rc = l2fib_access_field(type, obj, 185, &r)) {
    trace<tp::atom_ple_pw_field185>(pw->xid, rc);
    return ERR_PI_FIELD;
  }
  // Compared before the stored label is overwritten; the other way round, the flag would come out
  // 0 each time.
  pw->ple_label_changed = r.ple_label != pw->ple_label ? 1 : 0;
  pw->ple_label = r.ple_label;
  // The range test comes after the store, so a refused label stays in the record. 0 and 1048576
  // are refused, while 1048575 is the highest label accepted.
  if (r.ple_label == 0 || r.ple_label > kMaxLabel) {
    trace<tp::atom_ple_pw_label>(pw->xid, r.ple_label);
    return ERR_RANGE;
  }
  return 0;
}

// Handles a pseudowire whose AC carries AC_F_PLE. pw_modify, pw_bind and pw_unbind hand over to
// it, and ple_pw_handler offers it directly, so it reads and validates the pseudowire's fields
// itself. Create and delete are not served here.
uint32_t ple_pw(uint32_t type, uint32_t action, void *obj) {
  pw_pi pi;
  uint32_t failed = 0;
  if (uint32_t rc = read_pi(type, action, obj, &pi, &failed)) {
    trace<tp::atom_ple_pw_pi_failed>(failed, rc);
    return rc;
  }
  if (!dnx_l2fib_hal_is_xid_valid(pi.xid)) {
    trace<tp::atom_ple_pw_xid_invalid>(pi.xid, ERR_XID_INVALID);
    return ERR_XID_INVALID;
  }
  dnx_l2fib_pw_ctx_type *pw = pi.ctx;
  if (pw == nullptr) {
    trace<tp::atom_ple_pw_no_pd>(pi.xid, ERR_NO_SEG_CTX);
    return ERR_NO_SEG_CTX;
  }
  if (uint32_t rc = dnx_l2fib_hal_atom_pw_validation(pw, &pi, action)) return rc;
  uint32_t sw_type = 0;
  if (uint32_t rc = l2fib_access_field(type, obj, 1, &sw_type)) return rc;
  trace<tp::atom_ple_pw_request>(action, pi.xid);
  dnx_l2fib_ac_ctx_type *ac = nullptr;
  switch (action) {
    case ACT_MODIFY:
    case ACT_PARENT_CHANGE: {
      // A change to an unbound pseudowire succeeds without programming anything, because the bind
      // reads the label afresh.
      if (pw->state != kStateBound) {
        trace<tp::atom_ple_pw_modify_unbound>(pi.xid, pw->state);
        return 0;
      }
      if (uint32_t rc = get_ac_ctx(type, action, obj, &ac, pw->trans_id)) return rc;
      if (ac == nullptr) return 0;
      // Read before the AC's state is tested, so the record holds the new label even when
      // programming has to wait for the AC.
      if (uint32_t rc = ple_label(type, obj, pw)) return rc;
      if (ac->state != kStateBound) {
        trace<tp::atom_ple_pw_ac_unbound>(pi.xid, ac->state);
        return 0;
      }
      if (uint32_t rc = dnx_l2fib_hal_ple_bind(type, ac, pw)) {
        trace<tp::atom_ple_pw_bind_failed>(pi.xid, rc);
        return rc;
      }
      trace<tp::atom_ple_pw_programmed>(pi.xid, pw->ple_label);
      return 0;
    }
    case ACT_BIND: {
      const trans_ids t = take_trans_id(common_ctx(), &pw->trans_id, action);
      if (uint32_t rc = get_ac_ctx(type, action, obj, &ac, t.id)) return rc;
      if (ac == nullptr) return 0;
      if (uint32_t rc = ple_label(type, obj, pw)) return rc;
      // With an unbound AC only the hardware step is left out and the pseudowire still becomes
      // bound. A later modify that finds the AC bound does the programming.
      if (ac->state == kStateBound) {
        if (uint32_t rc = dnx_l2fib_hal_ple_bind(type, ac, pw)) {
          trace<tp::atom_ple_pw_bind_failed>(pi.xid, rc);
          return rc;
        }
      }
      pw->state = kStateBound;
      trace<tp::atom_ple_pw_bound>(pi.xid, pw->ple_label);
      return 0;
    }
    case ACT_UNBIND: {
      // The state changes even when the AC lookup fails. Otherwise later modifies would go on
      // treating the pseudowire as bound.
      if (uint32_t rc = get_ac_ctx(type, action, obj, &ac, pw->trans_id)) {
        pw->state = kStateUnbound;
        return rc;
      }
      // Holds a hardware failure until the state has been changed, so the caller sees the error
      // and the pseudowire is unbound all the same.
      uint32_t rc = 0;
      if (ac != nullptr && ac->state == kStateBound) {
        rc = dnx_l2fib_hal_ple_unbind(ac);
        if (rc != 0) trace<tp::atom_ple_pw_unbind_failed>(pi.xid, rc);
      }
      pw->state = kStateUnbound;
      return rc;
    }
    default:
      trace<tp::atom_ple_pw_action>(action, ERR_NOT_HANDLED);
      return ERR_NOT_HANDLED;
  }
}

// Serves modify and parent change in three steps: refresh the context from the nexthop, modify the
// port if something relevant changed, then modify the cross-connect if the AC is bound.
uint32_t pw_modify(uint32_t type, uint32_t action, void *obj, const pw_pi &pi, dnx_l2fib_pw_ctx_type *pw,
                   uint32_t trans) {
  dnx_l2fib_ac_ctx_type *ac = nullptr;
  if (uint32_t rc = get_ac_ctx(type, action, obj, &ac, trans)) return rc;
  // get_ac_ctx returned 0 without a context, so the first segment is neither an AC nor a SPAN
  // object. There is nothing to do here and that counts as success.
  if (ac == nullptr) return 0;
  // Tested before the state, since ple_pw makes its own state check and a PLE pseudowire has no
  // port to modify.
  if (ac->flags & AC_F_PLE) return ple_pw(type, action, obj);
  if (pw->state != kStateBound) {
    trace<tp::atom_pw_modify_unbound>(pw->xid, pw->state, trans);
    return 0;
  }
  // A disposition label beyond 20 bits is not programmed, except over an SRv6 core.
  if (pw->srv6_core == 0 && pi.disp_label > kMaxLabel) {
    trace<tp::atom_pw_modify_disp_label>(pw->xid, pi.disp_label, trans);
    return 0;
  }
  // update_pw_ctx and dnx_l2fib_is_hal_atom_pw_modify_required share this flag. If it stays 0, the
  // port is left alone but the cross-connect below is still modified.
  uint8_t required = 0;
  if (uint32_t rc = update_pw_ctx(type, action, obj, pi, pw, &required)) {
    trace<tp::atom_pw_modify_ctx_failed>(pw->xid, rc, rc, trans);
    return rc;
  }
  if (uint32_t rc = dnx_l2fib_is_hal_atom_pw_modify_required(type, action, obj, pw, &required)) return rc;
  if (required != 0) {
    if (uint32_t rc = dnx_l2fib_hal_atom_pwe_port_modify(pw, trans)) {
      // Kept in the context, so the failure outlives this call until a later port modify succeeds
      // and clears it.
      pw->port_modify_failed = 1;
      trace<tp::atom_pw_port_modify_failed>(pw->xid, rc, rc, trans);
      return rc;
    }
    pw->port_modify_failed = 0;
    // With a recursive FEC whose hal_status has bit 2 set, the cross-connect step is skipped,
    // unless the nexthop swapped its HFEC. A hal_status of 6 (binary 110) has that bit set, 3
    // (binary 011) does not.
    if ((pw->flags & PW_F_REC_FEC) && (pw->hal_status & 4u) && pw->hfec_swapped == 0) return 0;
  }
  // The context and the port are already up to date at this point; only the cross-connect is left
  // out while the AC is unbound.
  if (ac->state != kStateBound) {
    trace<tp::atom_pw_modify_ac_unbound>(pw->xid, ac->state, trans);
    return 0;
  }
  if (uint32_t rc = dnx_l2fib_hal_l2xc_atom_modify(type, action, 0, ac, pw, 0, trans)) {
    trace<tp::atom_pw_xc_modify_failed>(pw->xid, rc, rc, trans);
    return rc;
  }
  return 0;
}

// Builds the context first, then the port, then the cross-connect, and sets the state last. An
// error on the way therefore returns before the pseudowire is marked bound.
uint32_t pw_bind(uint32_t type, void *obj, const pw_pi &pi, dnx_l2fib_pw_ctx_type *pw, const trans_ids &t) {
  dnx_l2fib_ac_ctx_type *ac = nullptr;
  if (uint32_t rc = get_ac_ctx(type, ACT_BIND, obj, &ac, t.id)) return rc;
  if (ac == nullptr) return 0;
  if (ac->flags & AC_F_PLE) return ple_pw(type, ACT_BIND, obj);
  uint8_t required = 0;
  if (uint32_t rc = update_pw_ctx(type, ACT_BIND, obj, pi, pw, &required)) {
    trace<tp::atom_pw_bind_ctx_failed>(pw->xid, rc, rc, t.id);
    trace<tp::atom_pw_bind_ctx_failed_labels>(pw->xid, pw->imp_label, pw->disp_label);
    return rc;
  }
  trace<tp::atom_pw_bind>(pw->xid, pw->imp_label, pw->disp_label, pw->flags & PW_F_CONTROL_WORD,
                          reinterpret_cast<uint64_t>(pw), t.id, t.prev);
  const bool span = (ac->flags & AC_F_SPAN) != 0;
  if (span) {
    // Replaces the value update_pw_ctx has just derived from the pseudowire's xid, so it must come
    // after that call. For a SPAN object, glif holds the xid that get_ac_ctx read from field 28.
    pw->xid19 = ac->glif;
    pw->flags |= PW_F_SPAN;
    void *nh_obj = nullptr;
    if (l2fib_get_parent_by_type(type, obj, OBJ_NHOP, &nh_obj) != 0 || nh_obj == nullptr) return ERR_NO_NHOP;
    dnx_l2fib_nhop_ctx_type *nh = nullptr;
    if (uint32_t rc = l2fib_access_field(OBJ_NHOP, nh_obj, 0, &nh)) return rc;
    // update_pw_ctx has the same check but returns before it for a multi-homed, VLAN-aware
    // flexible cross-connect, so the state is tested again before the label is taken.
    if (nh == nullptr || nh->state != kStateBound) return ERR_DEP_NOT_CREATED;
    pw->span_local_label = nh->local_label;
  }
  // The port comes before the cross-connect that joins it to the AC, which is why a cross-connect
  // failure below has to delete it again.
  if (uint32_t rc = pw_port_create(pw, t.id)) return rc;
  if (ac->state == kStateBound) {
    if (span) {
      pw->state = kStateBound;
      return 0;
    }
    if (uint32_t rc = dnx_l2fib_hal_l2xc_atom_modify(type, ACT_BIND, 0, ac, pw, 0, t.id)) {
      trace<tp::atom_pw_bind_failed>(pw->xid, rc, rc, t.id);
      // Undoes the port. Its return code is dropped so that the caller receives the
      // cross-connect's error.
      pw_port_delete(pw);
      return rc;
    }
  } else {
    // The bind still succeeds, with the port in place. The cross-connect is made by a later
    // pw_modify that finds the AC bound.
    trace<tp::atom_pw_bind_ac_unbound>(pw->xid, ac->state, t.id);
  }
  pw->state = kStateBound;
  ATOM_DEBUG(DBG_ACTION, "%s: Number of ACs bound to PW: %d\n", "dnx_l2fib_atom_pw_handler", pw->ac_count);
  return 0;
}

// Marks the pseudowire unbound before anything can fail, then removes the cross-connect and the
// port. A cross-connect failure is only traced; the code returned is that of the port deletion.
uint32_t pw_unbind(uint32_t type, void *obj, dnx_l2fib_pw_ctx_type *pw, uint32_t trans) {
  pw->state = kStateUnbound;
  dnx_l2fib_ac_ctx_type *ac = nullptr;
  // A failed or empty lookup does not end the unbind, since the port must be released whether or
  // not an AC is found.
  if (get_ac_ctx(type, ACT_UNBIND, obj, &ac, trans) == 0 && ac != nullptr) {
    // pw_bind hands a PLE pseudowire over before it creates a port, so this road leaves without
    // pw_port_delete.
    if (ac->flags & AC_F_PLE) return ple_pw(type, ACT_UNBIND, obj);
    if (ac->state == kStateBound) {
      if (uint32_t rc = dnx_l2fib_hal_l2xc_atom_modify(type, ACT_UNBIND, 0, ac, pw, 0, trans)) {
        trace<tp::atom_pw_unbind_failed>(pw->xid, rc, rc, trans);
        trace<tp::atom_pw_unbind_failed_trans>(pw->xid, trans);
      }
    } else {
      trace<tp::atom_pw_unbind_ac_unbound>(pw->xid, ac->state, trans);
    }
  }
  return pw_port_delete(pw);
}

// Reads and validates the pseudowire's fields, sends flexible cross-connects to their own handler,
// and serves the remaining actions here. The context belongs to the object and arrives through the
// fields read, so a missing one is an error even on create.
uint32_t pw_handler(uint32_t type, uint32_t action, void *obj) {
  pw_pi pi;
  uint32_t failed = 0;
  if (uint32_t rc = read_pi(type, action, obj, &pi, &failed)) {
    trace<tp::atom_pw_pi_failed>(action, failed, rc, rc);
    return rc;
  }
  trace<tp::atom_pw_update>(action, pi.xid);
  if (!dnx_l2fib_hal_is_xid_valid(pi.xid)) {
    trace<tp::atom_pw_xid_invalid>(pi.xid, ERR_XID_INVALID, ERR_XID_INVALID);
    return ERR_XID_INVALID;
  }
  dnx_l2fib_pw_ctx_type *pw = pi.ctx;
  if (pw == nullptr) {
    trace<tp::atom_pw_no_pd>(pi.xid, ERR_NO_SEG_CTX, ERR_NO_SEG_CTX);
    return ERR_NO_SEG_CTX;
  }
  if (uint32_t rc = dnx_l2fib_hal_atom_pw_validation(pw, &pi, action)) {
    ATOM_DEBUG(DBG_ERROR, "Failed on pw validation objtype %s  action %s: %s \n", obj_type_name(type),
               action_name(action), cerr_strerror(rc));
    return rc;
  }
  uint32_t sw_type = 0;
  if (uint32_t rc = l2fib_access_field(type, obj, 1, &sw_type)) return rc;
  // Handed over before the action check and before a transaction id is taken, so the flexible
  // handler deals with both for itself.
  if (sw_type == kSwTypeFlexible) return dnx_l2fib_fxs_pw_handler(type, action, obj, pw, &pi);
  if (action > ACT_PARENT_CHANGE) {
    trace<tp::atom_pw_action_unserved>(action, pi.xid, ERR_NOT_HANDLED, ERR_NOT_HANDLED);
    return ERR_NOT_HANDLED;
  }
  if (action == ACT_CREATE) {
    // Clears the whole context, so the transaction id, the in-use mark and the xids have to be
    // written after it.
    std::memset(pw, 0, dnx_l2fib_get_obj_data_size(OBJ_ATOM, 0));
    take_trans_id(common_ctx(), &pw->trans_id, ACT_CREATE);
    set_in_use(pw);
    pw->xid = pi.xid;
    // Keeps the low 19 bits of the xid: 0x12345678 becomes 0x45678.
    pw->xid19 = pi.xid & 0x7FFFFu;
    ATOM_DEBUG(DBG_ACTION, "Created PW Context with XID:0x%x\n", pw->xid);
    pw->pw_type = sw_type;
    pw->state = kStateCreated;
    return 0;
  }
  // Create has returned by now, having taken its id after the clearing. pw_bind traces both the
  // new id and the previous one.
  const trans_ids t = take_trans_id(common_ctx(), &pw->trans_id, action);
  ATOM_DEBUG(DBG_ACTION, "%s: action: %d, PW_type: %d\n", "dnx_l2fib_atom_pw_handler", action, pw->pw_type);
  switch (action) {
    case ACT_DELETE:
      // Delete only resets the record. The port and its FEC are released by the unbind, which
      // therefore has to come first.
      if (pw->xid19 != 0) pw->xid19 = 0;
      pw->state = kStateDeleted;
      return 0;
    case ACT_BIND: return pw_bind(type, obj, pi, pw, t);
    case ACT_UNBIND: return pw_unbind(type, obj, pw, t.id);
    default: return pw_modify(type, action, obj, pi, pw, t.id);
  }
}

}  // namespace

// Finds the context of the pseudowire's first segment. A return of 0 with *out null means the
// segment is not an AC or SPAN object, so callers must test both the code and the pointer.
uint32_t get_ac_ctx(uint32_t type, uint32_t action, void *pw_obj, dnx_l2fib_ac_ctx_type **out, uint32_t trans) {
  *out = nullptr;
  uint32_t seg_type = 0;
  void *seg = nullptr;
  const uint32_t lrc = l2fib_get_seg1_by_seg2(type, pw_obj, &seg_type, &seg);
  // A failed segment lookup is treated like a segment of another kind: it is traced, and the
  // caller gets 0 and no context.
  if (lrc != 0 || (seg_type != OBJ_AC && seg_type != kSegTypeSpan)) {
    trace<tp::atom_get_ac_ctx_not_ac>(type, action, seg_type, lrc, lrc, trans);
    return 0;
  }
  dnx_l2fib_ac_ctx_type *rec = nullptr;
  const uint32_t rc = l2fib_access_field(seg_type, seg, 0, &rec);
  if (rc != 0 || rec == nullptr) {
    trace<tp::atom_get_ac_ctx_no_pd>(type, action, seg_type, ERR_NO_AC_CTX, ERR_NO_AC_CTX);
    return ERR_NO_AC_CTX;
  }
  if (seg_type == kSegTypeSpan) {
    if (action == ACT_BIND) {
      std::memset(rec, 0, kSpanPseudoAcBytes);
      uint32_t xid = kNoSpanXid;
      const uint32_t frc = l2fib_access_field(kSegTypeSpan, seg, 28, &xid);
      if (frc != 0 || xid == kNoSpanXid) {
        trace<tp::atom_get_ac_ctx_span_xid>(action, xid, ERR_SPAN_FIELD, ERR_SPAN_FIELD);
        return ERR_SPAN_FIELD;
      }
      rec->glif = xid;
      rec->state = kStateBound;
    }
    // Stays after the bind block because the clearing there also wipes the in-use mark and the
    // flags.
    set_in_use(rec);
    rec->flags |= kSpanAcFlags;
  }
  *out = rec;
  return 0;
}

// Entry for callers that already know the pseudowire is PLE; pw_handler's own checks are not run
// on this way in.
uint32_t ple_pw_handler(uint32_t type, uint32_t action, void *pw_obj) { return ple_pw(type, action, pw_obj); }

// Copies labels, flags and the nexthop's forwarding keys into the pseudowire's context.
// modify_required is raised here but never cleared, so the caller must start it at 0. An error
// part-way leaves the fields written so far.
uint32_t update_pw_ctx(uint32_t type, uint32_t action, void *pw_obj, const pw_pi &pi, dnx_l2fib_pw_ctx_type *pw,
                       uint8_t *modify_required) {
  pw->imp_label = pi.imp_label;
  pw->disp_label = pi.disp_label;
  pw->xid19 = pi.xid & 0x7FFFFu;
  // Any one of the four fields being nonzero turns the control word on.
  const bool cw = pi.cw35 != 0 || pi.cw36 != 0 || pi.cw37 != 0 || pi.cw38 != 0;
  // The bit is cleared before it is set again, so a control word that is no longer configured
  // disappears from the flags.
  pw->flags = (pw->flags & ~PW_F_CONTROL_WORD) | (cw ? PW_F_CONTROL_WORD : 0u) | PW_F_CTX_2 | PW_F_CTX_3;
  const dnx_l2fib_shm_platf_ctx_type *platf = l2fib_shm_get_platform_info();
  if (platf == nullptr) {
    trace<tp::atom_update_pw_ctx_no_platform>(pw->xid, ERR_NO_COMMON_CTX, ERR_NO_COMMON_CTX, pw->trans_id);
    return ERR_NO_COMMON_CTX;
  }
  lb_label_rec lb{};
  // A failed read does not stop the update. Its code is traced and is returned only by the early
  // exit for a multi-homed, VLAN-aware pseudowire.
  const uint32_t lb_rc = l2fib_access_field(type, pw_obj, 185, &lb);
  ATOM_DEBUG(DBG_DETAIL, "%s: PW Load Balancing option is %d, Flow label is %sabled\n", "dnx_l2fib_atom_update_pw_ctx",
             lb.lb_option, (lb.flow_label & 1u) ? "En" : "Dis");
  trace<tp::atom_update_pw_ctx_lb>(pw->xid, lb.lb_option, lb.flow_label, lb_rc);
  // Option 3 on the pseudowire wins; for 0, 1 or 2 the platform's option is taken instead.
  pw->lb_type = lb.lb_option == kLbOptionOwn ? kLbOptionOwn : platf->lb_option;
  pw->flags = (pw->flags & ~PW_F_FLOW_LABEL) | ((lb.flow_label & 1u) ? PW_F_FLOW_LABEL : 0u);
  // Tests the multi-homed flag left by an earlier run, because this run sets it further down. The
  // exit leaves the nexthop fields of the context untouched.
  if ((pw->flags & PW_F_MULTI_HOMED) && (pw->flags & PW_F_VLAN_AWARE_FXS)) {
    ATOM_DEBUG(DBG_DETAIL, "[%s][xid 0x%x][vlan aware fxs mh]\n", "dnx_l2fib_atom_update_pw_ctx", pw->xid);
    return lb_rc;
  }
  uint32_t ptype = 0;
  void *parent = nullptr;
  const uint32_t prc = l2fib_get_parent(type, pw_obj, 0, &ptype, &parent);
  if (prc != 0 || ptype != OBJ_NHOP) {
    trace<tp::atom_update_pw_ctx_parent>(pw->xid, ptype, prc, ERR_NO_PARENT, ERR_NO_PARENT);
    return ERR_NO_PARENT;
  }
  dnx_l2fib_nhop_ctx_type *nh = nullptr;
  const uint32_t nrc = l2fib_access_field(OBJ_NHOP, parent, 0, &nh);
  if (nrc != 0 || nh == nullptr) {
    trace<tp::atom_update_pw_ctx_nhop_pd>(pw->xid, nrc, ERR_NO_NHOP, ERR_NO_NHOP);
    return ERR_NO_NHOP;
  }
  // An unbound nexthop is refused before any of its keys is copied, so the pseudowire keeps the
  // ones it had.
  if (nh->state != kStateBound) {
    trace<tp::atom_update_pw_ctx_nhop_unbound>(pw->xid, nh->state, ERR_DEP_NOT_CREATED, ERR_DEP_NOT_CREATED);
    return ERR_DEP_NOT_CREATED;
  }
  const bool multi_homed = (nh->flags & NH_F_MULTI_HOMED) != 0;
  pw->flags = (pw->flags & ~PW_F_MULTI_HOMED) | (multi_homed ? PW_F_MULTI_HOMED : 0u);
  pw->nh_label = nh->internal_label;
  pw->nh_ipv4 = nh->ipv4_addr;
  pw->srv6_core = (nh->flags & NH_F_SRV6_CORE) ? 1 : 0;
  pw->hfec_swapped = (nh->flags & NH_F_HFEC_SWAPPED) ? 1 : 0;
  // Saved before the key is overwritten, for the comparison that decides on modify_required.
  uint8_t old_key[sizeof pw->igp_fec_key];
  std::memcpy(old_key, pw->igp_fec_key, sizeof old_key);
  if (pw->srv6_core) std::memcpy(pw->ipv6_fec_key, nh->ipv6_fec_key.bytes, sizeof pw->ipv6_fec_key);
  // Selects the forwarding key. A nexthop with an ECD HFEC supplies that key plus the parent's
  // push label if valid; otherwise its FEC key is used and no label is pushed.
  if (nh->is_ecd_hfec) {
    std::memcpy(pw->igp_fec_key, nh->ecd_hfec_key.bytes, sizeof pw->igp_fec_key);
    pw->push_label = nh->parent_push_label_valid ? nh->parent_push_label : 0;
  } else {
    std::memcpy(pw->igp_fec_key, nh->fec_key.bytes, sizeof pw->igp_fec_key);
    pw->push_label = 0;
  }
  pw->is_ldi_hfec = nh->is_ldi_hfec;
  pw->nh_paths = static_cast<uint8_t>(nh->num_paths);
  // On a modify, a nexthop that is not multi-homed but has an LDI HFEC asks for the port modify
  // even with an unchanged key. A multi-homed one asks only when the key differs. A parent change
  // does not raise the flag here.
  if (action == ACT_MODIFY &&
      ((!multi_homed && nh->is_ldi_hfec) || std::memcmp(old_key, pw->igp_fec_key, sizeof old_key) != 0))
    *modify_required = 1;
  // A pointer, not a copy: the nexthop's context must outlive its use through this pseudowire.
  pw->nhop = nh;
  pw->is_flex_or_tp = nh->is_flex_or_tp;
  uint64_t fec = 0, hfec = 0;
  std::memcpy(&fec, nh->fec_key.bytes, sizeof fec);
  std::memcpy(&hfec, nh->ecd_hfec_key.bytes, sizeof hfec);
  ATOM_DEBUG(DBG_DETAIL,
             "ECD Data received from FIB - ifh 0x%x,fec key 0x%lx,hfec_key 0x%lx,is_ecd_hfec, %d,is_ldi_hfec %d "
             "is_srv6_core %d,parent_push_label_valid %d, parent_push_label %d\n",
             nh->te_ifh, static_cast<unsigned long>(fec), static_cast<unsigned long>(hfec), nh->is_ecd_hfec,
             nh->is_ldi_hfec, pw->srv6_core, nh->parent_push_label_valid, nh->parent_push_label);
  return 0;
}

// Creates the pseudowire's FEC and then its port. Over an SRv6 core neither is needed, and the
// call succeeds at once.
uint32_t pw_port_create(dnx_l2fib_pw_ctx_type *pw, uint32_t trans) {
  if (pw->srv6_core) {
    ATOM_DEBUG(DBG_DETAIL, "%s() SRv6 case dont create mplspweport return...\n", "dnx_l2fib_atom_pw_port_create");
    return 0;
  }
  if (uint32_t rc = dnx_l2fib_get_fec(pw, trans))
    ATOM_DEBUG(DBG_ERROR, "%s, PW XID: 0x%x error in hal rec_nhop fec create %s\n", "dnx_l2fib_atom_pw_port_create",
               pw->xid, cerr_strerror(rc));
  if (uint32_t rc = dnx_l2fib_hal_atom_pwe_port_create(pw)) {
    ATOM_DEBUG(DBG_ERROR, "%s, PW XID: 0x%x error in hal pwe_create %s\n", "dnx_l2fib_atom_pw_port_create", pw->xid,
               cerr_strerror(rc));
    // Gives the FEC back when the port could not be made, since pw_bind returns on this error
    // without calling pw_port_delete.
    dnx_l2fib_free_fec(pw, trans);
    return rc;
  }
  return 0;
}

// Works in the reverse order of pw_port_create, port first and FEC second. A failed port destroy
// is logged and the FEC is still freed; the returned code is that of the FEC.
uint32_t pw_port_delete(dnx_l2fib_pw_ctx_type *pw) {
  if (pw->srv6_core) {
    ATOM_DEBUG(DBG_DETAIL, "%s() SRv6 core case, no mplspweport delete\n", "dnx_l2fib_atom_pw_port_delete");
    return 0;
  }
  if (uint32_t rc = dnx_l2fib_hal_atom_pwe_port_destroy(pw))
    ATOM_DEBUG(DBG_ERROR, "%s, PW XID: 0x%x error in hal pwe_destroy %s\n", "dnx_l2fib_atom_pw_port_delete", pw->xid,
               cerr_strerror(rc));
  const uint32_t rc = dnx_l2fib_free_fec(pw, pw->trans_id);
  if (rc != 0)
    ATOM_DEBUG(DBG_ERROR, "%s, PW XID: 0x%x error in hal nhop fec delete %s\n", "dnx_l2fib_atom_pw_port_delete",
               pw->xid, cerr_strerror(rc));
  return rc;
}

}  // namespace xcon

// Has the common handler signature, but the two context arguments are unused; the code gets its
// common context through common_ctx().
extern "C" uint32_t dnx_l2fib_atom_pw_handler(void *, dnx_l2fib_common_ctx_type *, uint32_t type, uint32_t action,
                                              void *obj) {
  return hostos::c_entry([&]() -> uint32_t { return xcon::pw_handler(type, action, obj); });
}
