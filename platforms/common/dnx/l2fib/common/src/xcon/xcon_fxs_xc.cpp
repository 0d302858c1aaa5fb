// A flexible AC's own cross-connect toward its pseudowire (programmed, re-programmed, removed), and the lookups of
// the AC's pseudowire and nexthop through the AC's fields.
#include <cstdio>

#include "hostos/l2hal/l2hal.h"
#include "hostos/syslog/syslog.h"
#include "xcon_fxs.h"
#include "xcon_msgs.h"

namespace xcon {

using namespace l2fib;

namespace {

// Programs, moves or removes one AC's cross-connect when the change comes from the AC's side, and
// finds the pseudowire and nexthop records that this needs. The two lookups go from the AC object
// to the related object and then to that object's record. Their results feed the bind, unbind and
// update routines, which weigh the AC's hw_xc_state against the pseudowire's and nexthop's states.
// hw_xc_state changes only once the hardware call has succeeded, so after an error it still shows
// the previous condition.
inline constexpr uint32_t kAcFieldPw = 16, kAcFieldNhop = 21;
inline constexpr uint32_t kPwFieldVlanAware = 49, kPwFieldMultiHomed = 50;

bool programmed(const dnx_l2fib_ac_ctx_type *ac) { return ac->hw_xc_state == kXcProgrammed; }

uint32_t xc_call(uint32_t action, uint32_t ls, dnx_l2fib_ac_ctx_type *ac, dnx_l2fib_pw_ctx_type *pw,
                 uint32_t trans) {
  return dnx_l2fib_hal_l2xc_atom_modify(kXcObjType, action, ls, ac, pw, 0, trans);
}

// Reads a PW's 32-bit field; bit 0 is what it says.
bool pw_bit(void *pw_obj, uint32_t field, bool *out) {
  uint32_t v = 0;
  // On a failed read *out is left as it was, so the caller must check the result first.
  if (l2fib_access_field(OBJ_ATOM, pw_obj, field, &v) != 0) return false;
  *out = (v & 1u) != 0;
  return true;
}

}  // namespace

// Only reports; the caller decides what to do with the AC. With an eight-digit id the text is 29
// characters, well within the buffer.
void fxs_bound_in_hw(const dnx_l2fib_ac_ctx_type *ac) {
  char text[64];
  std::snprintf(text, sizeof text, "ac xid:0x%x bound in hw", ac->glif);
  const eqo_msg_rec_type *rec = eqo_msg_rec_plat_l2fib_atom_internal_error_getfn();
  eqo_errmsg(rec, EQO_MSG_SEVERITY(rec), text);
}

// nh may be null but pw may not. A pseudowire that is not multi-homed never waits, even with no
// nexthop; a multi-homed one waits until its nexthop exists and is bound.
bool fxs_waits_for_nhop(const dnx_l2fib_pw_ctx_type *pw, const dnx_l2fib_nhop_ctx_type *nh) {
  return (pw->flags & PW_F_MULTI_HOMED) != 0 && (nh == nullptr || nh->state != kStateBound);
}

// On success *out is never null, and on failure it is null. Callers can therefore rely on the
// return code alone.
uint32_t dnx_l2fib_fxs_get_pw_ctx(uint32_t type, void *ac_obj, dnx_l2fib_pw_ctx_type **out) {
  *out = nullptr;
  void *pw_obj = nullptr;
  if (uint32_t rc = l2fib_access_field(type, ac_obj, kAcFieldPw, &pw_obj)) {
    ATOM_DEBUG(DBG_ERROR, "%s: Failed to retreive pw_ctx, error: %s\n", "dnx_l2fib_fxs_get_pw_ctx", cerr_strerror(rc));
    return rc;
  }
  dnx_l2fib_pw_ctx_type *pw = nullptr;
  uint32_t rc = pw_obj == nullptr ? ERR_NO_SEG_CTX : l2fib_access_field(OBJ_ATOM, pw_obj, 0, &pw);
  // A core that answers with no record has none to give: the AC has no pseudowire yet.
  if (rc == 0 && pw == nullptr) rc = ERR_NO_SEG_CTX;
  if (rc != 0) {
    ATOM_DEBUG(DBG_ERROR, "%s: Failed to retreive pw PD ctx, error: %s\n", "dnx_l2fib_fxs_get_pw_ctx",
               cerr_strerror(rc));
    return rc;
  }
  *out = pw;
  return 0;
}

// Returns 0 on every path, so a null *out is the only sign that no nexthop was found.
uint32_t dnx_l2fib_fxs_get_nhop_ctx(uint32_t type, void *ac_obj, dnx_l2fib_nhop_ctx_type **out) {
  *out = nullptr;
  void *pw_obj = nullptr;
  if (l2fib_access_field(type, ac_obj, kAcFieldPw, &pw_obj) != 0 || pw_obj == nullptr) return 0;
  bool vlan_aware = false, multi_homed = false;
  // Both bits are read from the pseudowire object, not from its record's flags, so the lookup does
  // not need the record. If either read fails, no nexthop is given.
  if (!pw_bit(pw_obj, kPwFieldVlanAware, &vlan_aware) || !pw_bit(pw_obj, kPwFieldMultiHomed, &multi_homed)) return 0;
  void *nh_obj = nullptr;
  if (vlan_aware && multi_homed) {
    // A VLAN-aware multi-homed pseudowire has no nexthop of its own: each AC names its own.
    if (l2fib_access_field(type, ac_obj, kAcFieldNhop, &nh_obj) != 0) return 0;
  } else {
    uint32_t ptype = 0;
    // The parent may be of another type; its record must not be read as a nexthop's.
    if (l2fib_get_parent(OBJ_ATOM, pw_obj, 0, &ptype, &nh_obj) != 0 || ptype != OBJ_NHOP) return 0;
  }
  if (nh_obj == nullptr) return 0;
  dnx_l2fib_nhop_ctx_type *nh = nullptr;
  if (l2fib_access_field(OBJ_NHOP, nh_obj, 0, &nh) != 0) return 0;
  *out = nh;
  return 0;
}

uint32_t dnx_l2fib_fxs_ac_pw_bind(uint32_t ls, dnx_l2fib_ac_ctx_type *ac, dnx_l2fib_pw_ctx_type *pw,
                                  dnx_l2fib_nhop_ctx_type *nh) {
  if (pw == nullptr) return 0;
  // Not an error: when the pseudowire is bound, its own walk over the ACs programs this one.
  if (pw->state != kStateBound) {
    trace<tp::atom_fxs_ac_pw_bind_118>(ac->glif, pw->xid, ACT_BIND, ac->trans_id);
    return 0;
  }
  if (programmed(ac)) {
    fxs_bound_in_hw(ac);
    // A failed removal ends the bind with the AC still marked as programmed, rather than binding
    // over the old cross-connect.
    if (uint32_t rc = xc_call(ACT_UNBIND, ls, ac, pw, ac->trans_id)) return rc;
    ac->hw_xc_state = kXcNotProgrammed;
  }
  // Reports success with nothing programmed; dnx_l2fib_fxs_ac_xc_update can bind the AC once the
  // nexthop is bound.
  if (fxs_waits_for_nhop(pw, nh)) return 0;
  if (uint32_t rc = xc_call(ACT_BIND, ls, ac, pw, ac->trans_id)) {
    trace<tp::atom_fxs_ac_pw_bind_119>(ac->glif, pw->xid, ACT_BIND);
    return rc;
  }
  ac->hw_xc_state = kXcProgrammed;
  return 0;
}

uint32_t dnx_l2fib_fxs_ac_pw_unbind(dnx_l2fib_ac_ctx_type *ac, dnx_l2fib_pw_ctx_type *pw) {
  if (pw != nullptr) {
    // An unbound pseudowire with a programmed AC is reported, yet the removal below still goes
    // ahead.
    if (pw->state != kStateBound && programmed(ac)) {
      fxs_bound_in_hw(ac);
      trace<tp::atom_fxs_ac_pw_unbind_121>(ac->glif, pw->xid, ACT_UNBIND);
    }
    if (!programmed(ac)) {
      trace<tp::atom_fxs_ac_pw_unbind_122>(ac->glif, pw->xid, ACT_UNBIND, 0, 0, ac->trans_id);
      return 0;
    }
    if (uint32_t rc = xc_call(ACT_UNBIND, 0, ac, pw, ac->trans_id)) {
      trace<tp::atom_fxs_ac_pw_unbind_123>(ac->glif, pw->xid, ACT_UNBIND, ac->trans_id);
      return rc;
    }
  } else {
    trace<tp::atom_fxs_ac_pw_unbind_120>(ac->glif, 0, ACT_UNBIND, ac->trans_id);
    if (programmed(ac)) {
      // The pseudowire's record may already be gone, so the removal is sent with a null one.
      if (uint32_t rc = xc_call(ACT_UNBIND, 0, ac, nullptr, ac->trans_id)) return rc;
    }
  }
  // Reached after a successful removal or, without a pseudowire, when nothing was programmed;
  // failures have returned above.
  ac->hw_xc_state = kXcNotProgrammed;
  return 0;
}

// Brings the hardware in line with the current states: refresh, move or bind when the pseudowire
// is usable, otherwise remove, apart from the nexthop case below.
uint32_t dnx_l2fib_fxs_ac_xc_update(uint32_t ls, dnx_l2fib_ac_ctx_type *ac, dnx_l2fib_pw_ctx_type *pw,
                                    dnx_l2fib_nhop_ctx_type *nh, uint32_t trans) {
  if (ac->state != kStateBound) return 0;
  const bool pw_bound = pw != nullptr && pw->state == kStateBound;
  const bool multi_homed = pw_bound && (pw->flags & PW_F_MULTI_HOMED) != 0;
  // Usable means bound and, if multi-homed, with a bound nexthop.
  if (pw_bound && (!multi_homed || (nh != nullptr && nh->state == kStateBound))) {
    // The comparison is on 19 bits: with XID 0x80005 the record holds 0x5, so an AC whose pw_xid
    // is 0x5 is refreshed and one with 0x6 is unbound and bound anew.
    if (programmed(ac) && ac->pw_xid == pw->xid19) return xc_call(ACT_MODIFY, ls, ac, pw, trans);
    if (programmed(ac)) {
      // Programmed toward another pseudowire: moved, not refreshed.
      if (uint32_t rc = xc_call(ACT_UNBIND, ls, ac, pw, trans)) return rc;
      ac->hw_xc_state = kXcNotProgrammed;
    }
    if (uint32_t rc = xc_call(ACT_BIND, ls, ac, pw, trans)) return rc;
    ac->hw_xc_state = kXcProgrammed;
    return 0;
  }
  // A multi-homed pseudowire whose nexthop is not known yet keeps what is programmed.
  if (multi_homed && nh == nullptr) return 0;
  // Reached when the pseudowire is missing or unbound, or when its nexthop is known but not bound.
  // pw can be null in the call below.
  if (programmed(ac)) {
    if (uint32_t rc = xc_call(ACT_UNBIND, ls, ac, pw, trans)) return rc;
    ac->hw_xc_state = kXcNotProgrammed;
  }
  return 0;
}

}  // namespace xcon
