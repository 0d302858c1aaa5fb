// The point-to-point AC handler (slot 4): the ordinary road, the PLE road, the lookup of the AC's pseudowire, the
// bundle load-balancing bytes and the IP-interworking MAC.
#include <cstring>

#include "hostos/common/c_entry.h"
#include "hostos/im/im.h"
#include "hostos/l2hal/l2hal.h"
#include "l2fib/l2fib_trans.h"
#include "xcon_internal.h"

namespace xcon {

using namespace l2fib;

namespace {

// The PLE road writes the older id form; its rows carry (first value, second value).
template <uint64_t Id>
void ple_trace(uint32_t a, uint32_t b) {
  trace<Id>(a, b);
}

// What the common start found out about the AC.
struct ac_start {
  // The request's fields are held by value, so the roads can read them after the AC record itself
  // has been wiped on create.
  ac_pi pi{};
  dnx_l2fib_ac_ctx_type *ac = nullptr;
  uint32_t remote = 0;
  uint32_t ifh = 0;
};

uint32_t read_pi(uint32_t type, uint32_t action, void *obj, ac_pi *pi, uint32_t *failed) {
  // Zeroed before the read, so a field that the read does not fill is seen as 0 or null. The
  // callers count on this when they test pi.ctx for null.
  std::memset(pi, 0, sizeof *pi);
  return dnx_l2fib_get_pi_data(type, action, obj, kAcPiFields, pi, std::size(kAcPiFields), failed);
}

// Segment types: the sub-interface handle for 1, 3, 4 and 21, the main handle for 2 and 24; no other.
bool ifh_of(const ac_pi &pi, uint32_t *ifh) {
  // Segment type 4 gives sub_ifh and type 2 gives main_ifh. For a type such as 5, *ifh stays
  // untouched and ac_handler ends the request with ERR_NOT_HANDLED.
  switch (pi.seg_type) {
    case 1: case 3: case 4: case 21: *ifh = pi.sub_ifh; return true;
    case 2: case kSegTypePle: *ifh = pi.main_ifh; return true;
    default: return false;
  }
}

}  // namespace

// Works on ac->ac_ifh, so the AC must have been through create first. If the query fails or the
// interface is not virtual, the bytes already in the record stay as they are.
void update_bundle_lb(dnx_l2fib_ac_ctx_type *ac, const ac_pi &pi) {
  uint8_t is_virtual = 0;
  if (imc_ifhandle_is_virtual(ac->ac_ifh, &is_virtual) == 0 && is_virtual != 0) {
    ac->lb_type = pi.bundle_lb[0];
    ac->lb_value = pi.bundle_lb[1];
  }
}

// The MAC string must hold the six bytes at byte 4 it is read from; a longer one than 60 is refused too.
inline constexpr uint32_t kMacStrMin = 10, kMacStrMax = 60;

// Only a string of bad length is an error that stops the caller's modify. A field that can't be
// read, or a null string, returns 0 and keeps the MAC already stored.
uint32_t set_ipiw_mac(void *obj, dnx_l2fib_ac_ctx_type *ac) {
  mac_str_rec s{};
  if (uint32_t rc = l2fib_access_field(OBJ_AC, obj, 7, &s)) {
    ATOM_DEBUG(DBG_ERROR, "%s: Can not retrieve ac_mac_str, rc: %d\n", "dnx_l2fib_atom_set_ipiw_mac", rc);
    return 0;
  }
  if (s.data == nullptr) return 0;
  // With the MAC at bytes 4 to 9, a length of 10 just suffices and 9 is refused; 60 passes and 61
  // does not. The test must come before the pointer is moved to byte 4.
  if (s.len > kMacStrMax || s.len < kMacStrMin) {
    trace<tp::atom_set_ipiw_mac_len>(ac->ac_ifh, ac->glif, s.len, ERR_ARG_OR_STATE, ERR_ARG_OR_STATE);
    return ERR_ARG_OR_STATE;
  }
  const uint8_t *mac = s.data + 4;
  // The record and its flag are touched only when the six bytes differ. Create fills iw_mac with
  // 0xff, so the first ordinary MAC read after it counts as a change.
  if (std::memcmp(mac, ac->iw_mac, sizeof ac->iw_mac) != 0) {
    std::memcpy(ac->iw_mac, mac, sizeof ac->iw_mac);
    ac->flags &= ~AC_F_IW_MAC_NEW;
  }
  const uint8_t *m = ac->iw_mac;
  ATOM_DEBUG(DBG_DETAIL, "%s:Retrieved MAC addr ifhandle: 0x%x XID: 0x%x MAC Addr: %02x%02x.%02x%02x.%02x%02x\n",
             "dnx_l2fib_atom_set_ipiw_mac", ac->ac_ifh, ac->glif, m[0], m[1], m[2], m[3], m[4], m[5]);
  // The MAC goes out as three 16-bit values, high byte first: bytes 0x12 and 0x34 become 0x1234.
  trace<tp::atom_set_ipiw_mac>(ac->ac_ifh, ac->glif, (m[0] << 8) | m[1], (m[2] << 8) | m[3], (m[4] << 8) | m[5]);
  return 0;
}

namespace {

uint32_t stats_update(dnx_l2fib_ac_ctx_type *ac, uint32_t trans) {
  return dnx_l2fib_hal_l2vpn_ac_stats_update(ac, trans);
}

// Builds the record from nothing, then hands it to the hardware layer. If the layer refuses, the
// function returns before state is set, so the AC does not count as created.
uint32_t ordinary_create(const ac_start &s, uint32_t sw_type) {
  dnx_l2fib_ac_ctx_type *ac = s.ac;
  // The wipe must come before take_trans_id, which writes its id into this same record; in the
  // other order the new id would be lost.
  std::memset(ac, 0, dnx_l2fib_get_obj_data_size(OBJ_AC, 0));
  const trans_ids t = take_trans_id(common_ctx(), &ac->trans_id, ACT_CREATE);
  const uint64_t in_use = 1;
  // Sets the first eight bytes of the record to a 64-bit 1. It has to follow the wipe, which would
  // clear it again.
  std::memcpy(ac, &in_use, sizeof in_use);
  ac->glif = s.pi.xid;
  ac->xid = s.pi.xid;
  ac->ac_ifh = s.ifh;
  ac->main_ifh = s.pi.main_ifh;
  // Assigned rather than or-ed, so no flag outlives a create. Only the lowest bit of lag and
  // local_intf counts: a lag of 1 sets AC_F_PARENT_BUNDLE, a lag of 2 does not.
  ac->flags = AC_F_XCON_CREATED | ((s.pi.lag & 1u) ? AC_F_PARENT_BUNDLE : 0u) |
              ((s.pi.local_intf & 1u) ? AC_F_LOCAL_INTF : 0u);
  ac->slot = s.pi.field19;
  if (uint32_t rc = dnx_l2fib_hal_l2xc_atom_create(ac, 0, t.id)) {
    trace<tp::atom_ac_create_failed>(ac->glif, ac->ac_ifh, rc, rc);
    trace<tp::atom_ac_create_failed_trans>(ac->glif, t.id);
    return rc;
  }
  // An all-ones MAC marks that none has been taken yet; set_ipiw_mac compares against it.
  std::memset(ac->iw_mac, 0xff, sizeof ac->iw_mac);
  ac->ac_type = sw_type;
  ac->state = kStateCreated;
  return 0;
}

// Hardware is reprogrammed only when both the AC and its pseudowire are bound. In the other cases
// only the statistics are updated and the request succeeds, because a later BIND programs the pair
// with the values of its own request.
uint32_t ordinary_modify(uint32_t type, void *obj, const ac_start &s, uint32_t trans) {
  dnx_l2fib_ac_ctx_type *ac = s.ac;
  if (ac->state != kStateBound) {
    if (uint32_t rc = stats_update(ac, trans)) return rc;
    trace<tp::atom_ac_modify_unbound>(ac->glif, ac->state, trans);
    return 0;
  }
  dnx_l2fib_pw_ctx_type *pw = nullptr;
  const uint32_t lrc = get_pw_ctx(type, ACT_MODIFY, obj, ac, s.pi, &pw);
  // get_pw_ctx sets pw only on success, so lrc has to be tested first; after a failed lookup pw is
  // still null and must not be read.
  if (lrc != 0 || pw->state != kStateBound) {
    if (uint32_t rc = stats_update(ac, trans)) return rc;
    if (lrc != 0)
      trace<tp::atom_ac_modify_no_pw>(ac->glif, lrc, lrc, trans);
    else
      trace<tp::atom_ac_modify_pw_unbound>(ac->glif, pw->state, trans);
    return 0;
  }
  // Modify takes the two bytes for any AC, whereas bind takes them only for a virtual interface,
  // through update_bundle_lb.
  ac->lb_type = s.pi.bundle_lb[0];
  ac->lb_value = s.pi.bundle_lb[1];
  update_bundle_lb(ac, s.pi);
  // The MAC matters only for an AC flagged for IP interworking whose request has iw_type 2. A bad
  // length ends the modify here, before the hardware is touched.
  if ((ac->flags & AC_F_IP_IW) && s.pi.iw_type == 2) {
    if (uint32_t rc = set_ipiw_mac(obj, ac)) return rc;
  }
  if (uint32_t rc = dnx_l2fib_hal_l2xc_atom_modify(type, ACT_MODIFY, 0, ac, pw, s.remote, trans)) {
    trace<tp::atom_ac_modify_failed>(ac->glif, pw->xid, rc, rc);
    trace<tp::atom_ac_modify_failed_trans>(ac->glif, trans);
    return rc;
  }
  return 0;
}

// The AC becomes bound even when its pseudowire is missing or not yet bound, so AC and pseudowire
// may be bound in either order. Only a refused hardware update keeps it from becoming bound.
uint32_t ordinary_bind(uint32_t type, void *obj, const ac_start &s, const trans_ids &t) {
  dnx_l2fib_ac_ctx_type *ac = s.ac;
  update_bundle_lb(ac, s.pi);
  ATOM_DEBUG(DBG_ACTION, "%s: action: %d, AC_type: %d\n", "dnx_l2fib_atom_ac_handler", ACT_BIND, ac->ac_type);
  // Cleared ahead of the hardware call, since the layer is given this record and would otherwise
  // still see the drop mark from an earlier unbind.
  ac->flags &= ~AC_F_UNBOUND_DROP;
  if (ac->state == kStateBound) {
    ATOM_DEBUG(DBG_ACTION, "%s: AC object already bound\n", "dnx_l2fib_atom_ac_handler");
    return 0;
  }
  dnx_l2fib_pw_ctx_type *pw = nullptr;
  if (uint32_t rc = get_pw_ctx(type, ACT_BIND, obj, ac, s.pi, &pw)) {
    // The pseudowire's own BIND programs the pair later.
    trace<tp::atom_ac_bind_no_pw>(ac->glif, rc, rc, t.id);
    ac->state = kStateBound;
    return 0;
  }
  trace<tp::atom_ac_bind_pw>(ac->glif, pw->disp_label, pw->imp_label, pw->flags & PW_F_CONTROL_WORD, pw->state,
                             reinterpret_cast<uint64_t>(pw));
  trace<tp::atom_ac_bind_trans>(ac->glif, t.id, t.prev);
  // Unlike in modify, a failed statistics update is only logged here and the bind goes on.
  if (uint32_t rc = stats_update(ac, t.id))
    ATOM_DEBUG(DBG_ERROR, "%s: dpa_l2fib_hal_l2vpn_ac_stats_update failedrc,%d,ifh,0x%x,xid,0x%x\n",
               "dnx_l2fib_atom_ac_handler", rc, ac->ac_ifh, ac->glif);
  if (pw->state != kStateBound) {
    trace<tp::atom_ac_bind_pw_unbound>(ac->glif, pw->state, t.id);
    ac->state = kStateBound;
    return 0;
  }
  // An AC with AC_F_SPAN skips the hardware update but is still recorded as bound below.
  if (!(ac->flags & AC_F_SPAN)) {
    if (uint32_t rc = dnx_l2fib_hal_l2xc_atom_modify(type, ACT_BIND, 0, ac, pw, s.remote, t.id)) {
      trace<tp::atom_ac_bind_failed>(ac->glif, pw->xid, rc, rc);
      trace<tp::atom_ac_bind_failed_trans>(ac->glif, t.id);
      // Leaves before the state changes, so a repeated BIND is not stopped by the already-bound
      // test and tries the hardware again.
      return rc;
    }
  }
  ac->state = kStateBound;
  return 0;
}

uint32_t ordinary_unbind(uint32_t type, void *obj, const ac_start &s, uint32_t trans) {
  dnx_l2fib_ac_ctx_type *ac = s.ac;
  ATOM_DEBUG(DBG_ACTION, "%s: action: %d, AC_type: %d\n", "dnx_l2fib_atom_ac_handler", ACT_UNBIND, ac->ac_type);
  if (ac->state == kStateUnbound) {
    ATOM_DEBUG(DBG_ACTION, "%s: AC object already unbound\n", "dnx_l2fib_atom_ac_handler");
    return 0;
  }
  // Set before the lookup and the hardware call, so the AC counts as unbound however they end, and
  // a second UNBIND returns at the test above.
  ac->state = kStateUnbound;
  dnx_l2fib_pw_ctx_type *pw = nullptr;
  if (get_pw_ctx(type, ACT_UNBIND, obj, ac, s.pi, &pw) != 0) return 0;
  if (pw->state != kStateBound) {
    trace<tp::atom_ac_unbind_pw_unbound>(ac->glif, pw->state, trans);
    return 0;
  }
  ATOM_DEBUG(DBG_DETAIL, "%s: Marking XID entry [xid:0x%x] to DROP\n", "dnx_l2fib_atom_ac_handler", ac->glif);
  // The mark must be in the record before the call below, because the record is what tells the
  // layer about the AC.
  ac->flags |= AC_F_UNBOUND_DROP;
  if (uint32_t rc = dnx_l2fib_hal_l2xc_atom_modify(type, ACT_UNBIND, 0, ac, pw, s.remote, trans)) {
    trace<tp::atom_ac_unbind_failed>(ac->glif, pw->xid, rc, rc);
    trace<tp::atom_ac_unbind_failed_trans>(ac->glif, trans);
    return rc;
  }
  return 0;
}

uint32_t ordinary_road(uint32_t type, uint32_t action, void *obj, const ac_start &s, uint32_t sw_type) {
  dnx_l2fib_ac_ctx_type *ac = s.ac;
  // Create is split off before an id is taken: it wipes the record, and would erase an id taken
  // here, so it takes its own after the wipe.
  if (action == ACT_CREATE) return ordinary_create(s, sw_type);
  const trans_ids t = take_trans_id(common_ctx(), &ac->trans_id, action);
  switch (action) {
    case ACT_MODIFY: return ordinary_modify(type, obj, s, t.id);
    case ACT_DELETE:
      // A failed hardware delete is traced but not returned; the record is marked deleted and the
      // caller gets 0 either way.
      if (uint32_t rc = dnx_l2fib_hal_l2xc_atom_delete(ac)) {
        trace<tp::atom_ac_delete_failed>(ac->glif, ac->ac_ifh, rc, rc);
        trace<tp::atom_ac_delete_failed_trans>(ac->glif, t.id);
      }
      ac->state = kStateDeleted;
      return 0;
    case ACT_BIND: return ordinary_bind(type, obj, s, t);
    // Whatever is not one of the four actions above runs as an unbind. ac_handler has already
    // turned away values above ACT_UNBIND.
    default: return ordinary_unbind(type, obj, s, t.id);
  }
}

// A lookup that found no pseudowire leaves the PLE road's request to the pseudowire's own BIND; a bad label
// record is the request's error.
bool ple_lookup_error(uint32_t rc) { return rc == ERR_PI_FIELD || rc == ERR_RANGE; }

// Reads and checks the request again by itself, taking nothing from ac_handler's start. It takes
// no transaction id, and its hardware work goes through the layer's own PLE bind and unbind calls.
uint32_t ple_road(uint32_t type, uint32_t action, void *obj) {
  ac_start s;
  uint32_t failed = 0;
  if (uint32_t rc = read_pi(type, action, obj, &s.pi, &failed)) {
    ple_trace<tp::atom_ple_ac_pi_failed>(failed, rc);
    return rc;
  }
  if (!dnx_l2fib_hal_is_xid_valid(s.pi.xid)) {
    ple_trace<tp::atom_ple_ac_xid_invalid>(s.pi.xid, ERR_XID_INVALID);
    return ERR_XID_INVALID;
  }
  dnx_l2fib_ac_ctx_type *ac = s.pi.ctx;
  if (ac == nullptr) {
    ple_trace<tp::atom_ple_ac_no_pd>(s.pi.xid, ERR_NO_AC_CTX);
    return ERR_NO_AC_CTX;
  }
  ple_trace<tp::atom_ple_ac_request>(action, s.pi.xid);
  dnx_l2fib_pw_ctx_type *pw = nullptr;
  switch (action) {
    case ACT_CREATE: {
      std::memset(ac, 0, dnx_l2fib_get_obj_data_size(OBJ_AC, 0));
      const uint64_t in_use = 1;
      std::memcpy(ac, &in_use, sizeof in_use);
      ac->glif = s.pi.xid;
      ac->xid = s.pi.xid;
      ac->ac_ifh = s.pi.sub_ifh;
      ac->main_ifh = s.pi.main_ifh;
      ac->slot = s.pi.field19;
      // AC_F_PLE must be set here: get_pw_ctx reads it on later actions to decide whether to fetch
      // and check the label.
      ac->flags = AC_F_XCON_CREATED | ((s.pi.lag & 1u) ? AC_F_PARENT_BUNDLE : 0u) |
                  ((s.pi.local_intf & 1u) ? AC_F_LOCAL_INTF : 0u) | AC_F_PLE;
      ATOM_DEBUG(DBG_ACTION, " ATOM: %s Object Action: %s PI Xid:0x%x PD Xid: 0x%x is_lag: %d is_ple: %d\n",
                 obj_type_name(type), action_name(action), s.pi.xid, ac->glif, s.pi.lag & 1u, 1);
      ac->state = kStateCreated;
      ple_trace<tp::atom_ple_ac_created>(s.pi.xid, ac->flags);
      return 0;
    }
    case ACT_MODIFY: {
      if (ac->state != kStateBound) {
        ple_trace<tp::atom_ple_ac_modify_unbound>(s.pi.xid, ac->state);
        return 0;
      }
      if (uint32_t rc = get_pw_ctx(type, ACT_MODIFY, obj, ac, s.pi, &pw)) {
        ple_trace<tp::atom_ple_ac_no_pw>(s.pi.xid, rc);
        // A label out of range comes back as ERR_RANGE and fails the modify, while a missing
        // parent, ERR_NO_PARENT, is traced and answered with 0.
        return ple_lookup_error(rc) ? rc : 0;
      }
      if (pw->state != kStateBound) {
        ple_trace<tp::atom_ple_ac_pw_unbound>(s.pi.xid, pw->state);
        return 0;
      }
      ac->lb_type = s.pi.bundle_lb[0];
      ac->lb_value = s.pi.bundle_lb[1];
      // The bind call also serves modify: it programs the pair again with the current label and
      // load-balancing bytes.
      if (uint32_t rc = dnx_l2fib_hal_ple_bind(type, ac, pw)) {
        ple_trace<tp::atom_ple_ac_bind_failed>(s.pi.xid, rc);
        return rc;
      }
      return 0;
    }
    case ACT_DELETE:
      ac->state = kStateDeleted;
      return 0;
    case ACT_BIND: {
      if (ac->state == kStateBound) return 0;
      if (uint32_t rc = get_pw_ctx(type, ACT_BIND, obj, ac, s.pi, &pw)) {
        ple_trace<tp::atom_ple_ac_no_pw>(s.pi.xid, rc);
        if (ple_lookup_error(rc)) return rc;
        // With no pseudowire yet, the AC is still recorded as bound and its drop mark removed,
        // just as on the ordinary road.
        ac->flags &= ~AC_F_UNBOUND_DROP;
        ac->state = kStateBound;
        return 0;
      }
      if (pw->state == kStateBound) {
        if (uint32_t rc = dnx_l2fib_hal_ple_bind(type, ac, pw)) {
          ple_trace<tp::atom_ple_ac_bind_failed>(s.pi.xid, rc);
          // Returns with state and drop mark unchanged, so a repeated BIND runs the whole path
          // again.
          return rc;
        }
      } else {
        ple_trace<tp::atom_ple_ac_pw_unbound>(s.pi.xid, pw->state);
      }
      ple_trace<tp::atom_ple_ac_bound>(s.pi.xid, pw->state);
      ac->flags &= ~AC_F_UNBOUND_DROP;
      ac->state = kStateBound;
      return 0;
    }
    case ACT_UNBIND: {
      if (ac->state == kStateUnbound) return 0;
      uint32_t rc = 0;
      if (get_pw_ctx(type, ACT_UNBIND, obj, ac, s.pi, &pw) == 0 && pw->state == kStateBound) {
        // The layer is called only if the pseudowire is found and bound. Its result is kept in rc
        // so that the state and the drop mark are set first and the error is returned after them.
        rc = dnx_l2fib_hal_ple_unbind(ac);
        if (rc != 0) ple_trace<tp::atom_ple_ac_unbind_failed>(s.pi.xid, rc);
      }
      ple_trace<tp::atom_ple_ac_unbound>(s.pi.xid, rc);
      ac->state = kStateUnbound;
      ac->flags |= AC_F_UNBOUND_DROP;
      return rc;
    }
    default:
      ple_trace<tp::atom_ple_ac_action>(action, s.pi.xid);
      return 0;
  }
}

// Checks the request in steps, each relying on the one before, then picks one of three roads:
// flexible, PLE or ordinary. Nothing is written to the AC record before a road is chosen.
uint32_t ac_handler(uint32_t type, uint32_t action, void *obj) {
  ac_start s;
  uint32_t failed = 0;
  if (uint32_t rc = read_pi(type, action, obj, &s.pi, &failed)) {
    trace<tp::atom_ac_pi_failed>(action, failed, rc, rc);
    return rc;
  }
  trace<tp::atom_ac_update>(action, s.pi.xid);
  if (!dnx_l2fib_hal_is_xid_valid(s.pi.xid)) {
    trace<tp::atom_ac_xid_invalid>(s.pi.xid, ERR_XID_INVALID, ERR_XID_INVALID);
    return ERR_XID_INVALID;
  }
  s.ac = s.pi.ctx;
  if (s.ac == nullptr) {
    trace<tp::atom_ac_no_pd>(s.pi.xid, ERR_NO_AC_CTX, ERR_NO_AC_CTX);
    return ERR_NO_AC_CTX;
  }
  // A failed query counts as not remote and does not fail the request.
  if (dnx_l2fib_get_is_adj_remote(obj, &s.remote) != 0) s.remote = 0;
  if (!ifh_of(s.pi, &s.ifh)) {
    trace<tp::atom_ac_seg_type>(s.pi.seg_type, s.pi.xid, s.pi.main_ifh, s.pi.sub_ifh, ERR_NOT_HANDLED,
                                ERR_NOT_HANDLED);
    return ERR_NOT_HANDLED;
  }
  trace<tp::atom_ac_info>(s.pi.xid, s.pi.main_ifh, s.pi.sub_ifh, s.pi.seg_type, s.pi.iw_type,
                          (s.ac->flags & AC_F_PLE) ? 1u : 0u);
  uint32_t sw_type = 0;
  if (uint32_t rc = l2fib_access_field(type, obj, 1, &sw_type)) {
    trace<tp::atom_ac_sw_type_failed>(s.pi.xid, rc, rc);
    return rc;
  }
  // Tested first, so a flexible AC never reaches the PLE road, and actions above ACT_UNBIND are
  // left to the flexible handler's own default case.
  if (sw_type == kSwTypeFlexible) return dnx_l2fib_fxs_ac_handler(type, action, obj, s.ac, s.pi);
  // Both conditions are needed: a segment of type kSegTypePle whose ple field is 0 takes the
  // ordinary road with its main interface handle.
  if (s.pi.seg_type == kSegTypePle && s.pi.ple != 0) return ple_road(type, action, obj);
  if (action > ACT_UNBIND) {
    trace<tp::atom_ac_action_unserved>(action, s.pi.xid, ERR_NOT_HANDLED, ERR_NOT_HANDLED);
    // The trace carries ERR_NOT_HANDLED, but the caller is told 0, so an action not served here
    // does not count as a failure.
    return 0;
  }
  return ordinary_road(type, action, obj, s, sw_type);
}

}  // namespace

// Goes from the AC to its parent object and from there to the pseudowire's record. *out is written
// only on success, so callers preset their pointer to null. For a PLE AC the lookup also changes
// the pseudowire's label fields.
uint32_t get_pw_ctx(uint32_t type, uint32_t, void *ac_obj, dnx_l2fib_ac_ctx_type *ac, const ac_pi &pi,
                    dnx_l2fib_pw_ctx_type **out) {
  uint32_t ptype = 0;
  void *parent = nullptr;
  const uint32_t prc = l2fib_get_parent(type, ac_obj, 0, &ptype, &parent);
  // A failed parent lookup and a parent of another type give the same ERR_NO_PARENT; the trace
  // keeps them apart through ptype and prc.
  if (prc != 0 || ptype != OBJ_ATOM) {
    ATOM_DEBUG(DBG_ERROR, "%s: parent is not ATOM object xid: 0x%x main-ifh:0x%x sub-ifh:0x%x - %s\n",
               "dnx_l2fib_atom_get_pw_ctx", pi.xid, pi.main_ifh, pi.sub_ifh, cerr_strerror(ERR_NO_PARENT));
    trace<tp::atom_get_pw_ctx_not_atom>(pi.xid, ptype, prc, ERR_NO_PARENT, ERR_NO_PARENT);
    return ERR_NO_PARENT;
  }
  dnx_l2fib_pw_ctx_type *pw = nullptr;
  const uint32_t rc = l2fib_access_field(OBJ_ATOM, parent, 0, &pw);
  if (rc != 0 || pw == nullptr) {
    trace<tp::atom_get_pw_ctx_no_pd>(pi.xid, rc, ERR_NO_SEG_CTX, ERR_NO_SEG_CTX);
    return ERR_NO_SEG_CTX;
  }
  if (ac->flags & AC_F_PLE) {
    lb_label_rec r{};
    if (uint32_t frc = l2fib_access_field(ptype, parent, 185, &r)) {
      ple_trace<tp::atom_ple_lookup_field185>(pi.xid, frc);
      return ERR_PI_FIELD;
    }
    // Must be worked out before the next line overwrites the old label. With 100 stored and 200
    // read, the mark becomes 1 and 200 is stored; the next lookup that reads 200 sets it back to
    // 0.
    pw->ple_label_changed = r.ple_label != pw->ple_label ? 1 : 0;
    pw->ple_label = r.ple_label;
    // The range is enforced only once the pseudowire is bound. Before that any label passes, 0
    // included, and the PLE road does no binding because it tests pw->state itself.
    if (pw->state == kStateBound && (r.ple_label == 0 || r.ple_label > kMaxLabel)) {
      ple_trace<tp::atom_ple_lookup_label>(pi.xid, r.ple_label);
      return ERR_RANGE;
    }
  }
  *out = pw;
  return 0;
}

}  // namespace xcon

// The first two arguments are not used; the code that needs transaction ids gets the shared
// context from common_ctx().
extern "C" uint32_t dnx_l2fib_atom_ac_handler(void *, dnx_l2fib_common_ctx_type *, uint32_t type, uint32_t action,
                                              void *obj) {
  return hostos::c_entry([&]() -> uint32_t { return xcon::ac_handler(type, action, obj); });
}
