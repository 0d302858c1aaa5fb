// The flexible cross-connect AC handler: the AC's normalization tags, its local-switching capability, and its
// roads by action (the point-to-point AC handler hands over every AC of switching type 20).
#include <cstdio>
#include <cstring>

#include "hostos/common/c_entry.h"
#include "hostos/l2hal/l2hal.h"
#include "hostos/platform/platform.h"
#include "hostos/syslog/syslog.h"
#include "l2fib/l2fib_trans.h"
#include "xcon_fxs.h"

namespace xcon {

using namespace l2fib;

namespace {

inline constexpr uint32_t kAcFieldXid = 4, kAcField20 = 20, kAcFieldTags = 22, kAcFieldOuter = 23,
                          kAcFieldInner = 24, kAcFieldRemote = 25;
// All twelve bits of a VLAN id set, 4095. fxs_create compares the inner tag with it.
inline constexpr uint16_t kVlanAny = 0xFFF;
inline constexpr int kSecondTagSeverity = 3;

// What the common start read, and the peer when the AC is capable.
struct fxs_req {
  uint32_t type = 0, action = 0;
  void *obj = nullptr;
  dnx_l2fib_ac_ctx_type *ac = nullptr;
  // Points at the argument of the exported handler, which lives until the call returns; the
  // request must not be kept longer than that.
  const ac_pi *pi = nullptr;
  uint32_t ifh = 0;
  uint32_t field20 = 0;
  uint8_t tags = 0;
  uint16_t outer = 0, inner = 0;
  // Stays false for create and delete, where no peer is looked for, and then the three peer
  // pointers are null.
  bool capable = false;
  fxs_peer peer;
};

// Puts action, XID and both interface handles in front of each trace's own values, so call sites
// pass only what differs.
template <uint64_t Id, class... A>
void ac_trace(const fxs_req &r, A... more) {
  trace<Id>(r.action, r.pi->xid, r.pi->main_ifh, r.pi->sub_ifh, more...);
}

// Segment types 1, 3, 4 and 21 are sub-interfaces, 2 the main interface; nothing else is flexible.
bool fxs_ifh_of(const ac_pi &pi, uint32_t *ifh) {
  switch (pi.seg_type) {
    case 1: case 3: case 4: case 21: *ifh = pi.sub_ifh; return true;
    case 2: *ifh = pi.main_ifh; return true;
    // Type 24, which the point-to-point handler's ifh_of accepts with the main handle, is refused
    // here.
    default: return false;
  }
}

// Runs ahead of every action and stops at the first field that can't be read. The values stay in
// the request; the AC record is changed only later, by store_tags.
uint32_t read_tags(fxs_req &r) {
  if (uint32_t rc = l2fib_access_field(r.type, r.obj, kAcField20, &r.field20)) {
    ac_trace<tp::atom_fxs_ac_handler_136>(r, r.ac->trans_id);
    return rc;
  }
  if (uint32_t rc = l2fib_access_field(r.type, r.obj, kAcFieldTags, &r.tags)) {
    ac_trace<tp::atom_fxs_ac_handler_137>(r, rc, rc);
    return rc;
  }
  if (r.tags != 1 && r.tags != 2) {
    ac_trace<tp::atom_fxs_ac_handler_138>(r, CERR_POSIX_EINVAL, CERR_POSIX_EINVAL, r.ac->trans_id);
    return CERR_POSIX_EINVAL;
  }
  if (uint32_t rc = l2fib_access_field(r.type, r.obj, kAcFieldOuter, &r.outer)) {
    ac_trace<tp::atom_fxs_ac_handler_139>(r, r.ac->trans_id);
    return rc;
  }
  // With one tag the inner field is not read and inner keeps its 0, which store_tags then writes
  // over any inner VLAN left from a two-tag setup.
  if (r.tags == 2) {
    if (uint32_t rc = l2fib_access_field(r.type, r.obj, kAcFieldInner, &r.inner)) {
      ac_trace<tp::atom_fxs_ac_handler_140>(r, rc, rc);
      return rc;
    }
  }
  return 0;
}

// The remote AC (field 25) pairs with this one when it is bound, has an XID, and names this AC back.
void find_peer(fxs_req &r) {
  const uint32_t xid = r.pi->xid;
  void *remote = nullptr;
  uint32_t remote_xid = 0;
  // The order of the tests matters: the remote's XID may be read only once the remote object is
  // known not to be null.
  if (l2fib_access_field(r.type, r.obj, kAcFieldRemote, &remote) != 0 || remote == nullptr ||
      l2fib_access_field(OBJ_AC, remote, kAcFieldXid, &remote_xid) != 0 || remote_xid == 0) {
    trace<tp::atom_is_ac_locsw_capable_115>(xid, r.ifh, remote_xid);
    return;
  }
  dnx_l2fib_ac_ctx_type *rac = nullptr;
  if (l2fib_access_field(OBJ_AC, remote, 0, &rac) != 0 || rac == nullptr) {
    trace<tp::atom_is_ac_locsw_capable_114>(xid, r.ifh);
    return;
  }
  // The first AC of a pair to be bound finds its peer unbound and goes on alone; the second finds
  // the first one bound and programs both halves.
  if (rac->state != kStateBound) {
    trace<tp::atom_is_ac_locsw_capable_115>(xid, r.ifh, rac->state);
    return;
  }
  void *back = nullptr;
  uint32_t back_xid = 0;
  // If AC 10 names 20 but 20 names 30, back_xid is 30, not 10, and the two are not paired. Without
  // this test an AC could be tied to a peer set up for another one.
  if (l2fib_access_field(OBJ_AC, remote, kAcFieldRemote, &back) != 0 || back == nullptr ||
      l2fib_access_field(OBJ_AC, back, kAcFieldXid, &back_xid) != 0 || back_xid != xid) {
    trace<tp::atom_is_ac_locsw_capable_116>(xid, r.ifh, back_xid, r.ac->trans_id);
    return;
  }
  r.capable = true;
  r.peer.ac = rac;
  // Both results are dropped on purpose of the pairing test: the AC is capable whether or not the
  // peer has a pseudowire or nexthop.
  dnx_l2fib_fxs_get_pw_ctx(OBJ_AC, remote, &r.peer.pw);
  dnx_l2fib_fxs_get_nhop_ctx(OBJ_AC, remote, &r.peer.nh);
  trace<tp::atom_is_ac_locsw_capable_117>(xid, r.ifh);
}

void store_tags(const fxs_req &r) {
  r.ac->field20 = r.field20;
  r.ac->tag_count = r.tags;
  r.ac->outer_vlan = r.outer;
  r.ac->inner_vlan = r.inner;
}

// The nexthop's FEC key record goes into the AC for the layer.
void take_nhop_key(dnx_l2fib_ac_ctx_type *ac, const dnx_l2fib_nhop_ctx_type *nh) {
  // Without a nexthop the key already in the AC stays as it was.
  if (nh == nullptr) return;
  const fec_key_rec &k = nh->is_ecd_hfec ? nh->ecd_hfec_key : nh->fec_key;
  std::memcpy(ac->fec_key, k.bytes, sizeof ac->fec_key);
}

// The AC's pseudowire and nexthop (none when not found); the nexthop's key goes into the AC.
void lookup_pw_nhop(const fxs_req &r, dnx_l2fib_pw_ctx_type **pw, dnx_l2fib_nhop_ctx_type **nh) {
  // Return codes are not passed on, so callers must preset both pointers to null and test them
  // afterwards.
  dnx_l2fib_fxs_get_nhop_ctx(r.type, r.obj, nh);
  take_nhop_key(r.ac, *nh);
  dnx_l2fib_fxs_get_pw_ctx(r.type, r.obj, pw);
}

uint32_t fxs_create(const fxs_req &r) {
  dnx_l2fib_ac_ctx_type *ac = r.ac;
  const ac_pi &pi = *r.pi;
  std::memset(ac, 0, dnx_l2fib_get_obj_data_size(OBJ_AC, 0));
  // Taken after the wipe above, which would otherwise erase the new id from the record.
  const trans_ids t = take_trans_id(common_ctx(), &ac->trans_id, ACT_CREATE);
  const uint64_t in_use = 1;
  std::memcpy(ac, &in_use, sizeof in_use);
  ac->field20 = r.field20;
  ac->glif = pi.xid;
  ac->xid = pi.xid;
  ac->ac_ifh = r.ifh;
  ac->main_ifh = pi.main_ifh;
  ac->flags = AC_F_XCON_CREATED | ((pi.lag & 1u) ? AC_F_PARENT_BUNDLE : 0u) |
              ((pi.local_intf & 1u) ? AC_F_LOCAL_INTF : 0u);
  ac->slot = pi.field19;
  store_tags(r);
  ac->ac_type = kSwTypeFlexible;
  // On this ASIC family a two-tag AC can't have "any" as its inner tag: outer 100 with inner 4095
  // is logged and refused before the hardware create, and state is never set to created.
  if (platform_lib_is_asic_family_gen2(0) == 1 && r.tags == 2 && r.inner == kVlanAny) {
    // Two 16-bit values of five digits each need 33 characters and the terminator, so 48 bytes are
    // enough.
    char text[48];
    std::snprintf(text, sizeof text, "outer vlan %d,inner vlan %d", r.outer, r.inner);
    eqo_errmsg(eqo_msg_rec_plat_l2fib_fxs_second_tag_any_normalization_vlan_err_getfn(), kSecondTagSeverity, text,
               r.ifh);
    return ERR_TYPE_VALUE;
  }
  ATOM_DEBUG(DBG_ACTION, " ATOM: %s Object Action: %s PI Xid:0x%x PD Xid: 0x%x is_lag: %d \n", obj_type_name(r.type),
             action_name(r.action), pi.xid, ac->glif, pi.lag & 1u);
  // The second argument is 1 for a flexible AC; the point-to-point road passes 0.
  if (uint32_t rc = dnx_l2fib_hal_l2xc_atom_create(ac, 1, t.id)) {
    ac_trace<tp::atom_fxs_ac_handler_143>(r, rc, rc);
    ac_trace<tp::atom_fxs_ac_handler_144>(r, rc, rc, t.id);
    return rc;
  }
  std::memset(ac->iw_mac, 0xff, sizeof ac->iw_mac);
  ac->state = kStateCreated;
  return 0;
}

uint32_t fxs_modify(const fxs_req &r) {
  dnx_l2fib_ac_ctx_type *ac = r.ac;
  const trans_ids t = take_trans_id(common_ctx(), &ac->trans_id, ACT_MODIFY);
  // Stored before the bound test, so an AC that is not bound still keeps its new tags.
  store_tags(r);
  if (uint32_t rc = dnx_l2fib_hal_l2vpn_ac_stats_update(ac, t.id)) return rc;
  if (ac->state != kStateBound) {
    ATOM_DEBUG(DBG_ACTION, "%s: AC not bound and hence skipping modify update, xid: 0x%x main-ifh: 0x%x sub-ifh: 0x%x\n",
               "dnx_l2fib_fxs_ac_handler", ac->glif, r.pi->main_ifh, r.pi->sub_ifh);
    ac_trace<tp::atom_fxs_ac_handler_145>(r, t.id);
    return 0;
  }
  dnx_l2fib_nhop_ctx_type *nh = nullptr;
  dnx_l2fib_pw_ctx_type *pw = nullptr;
  lookup_pw_nhop(r, &pw, &nh);
  // Being capable now or paired before is enough to go this way, so one call covers making,
  // keeping, changing and breaking a pair. The load-balancing and MAC steps below are then
  // skipped.
  if (r.capable || ac->ls_state == kLsPaired)
    return dnx_l2fib_fxs_locsw_ac_modify_handler(r.capable, ac, pw, r.peer.ac, r.peer.pw, nh, r.peer.nh);
  ac->lb_type = r.pi->bundle_lb[0];
  ac->lb_value = r.pi->bundle_lb[1];
  update_bundle_lb(ac, *r.pi);
  if ((ac->flags & AC_F_IP_IW) && r.pi->iw_type == 2) {
    if (uint32_t rc = set_ipiw_mac(r.obj, ac)) return rc;
  }
  if (pw != nullptr) {
    if (uint32_t rc = dnx_l2fib_fxs_ac_xc_update(0, ac, pw, nh, t.id)) {
      ac_trace<tp::atom_fxs_ac_handler_147>(r, rc, rc, t.id);
      ac_trace<tp::atom_fxs_ac_handler_148>(r, t.id);
      return rc;
    }
    return 0;
  }
  // The pseudowire is gone but the hardware still has the cross-connect, so it is taken out. The
  // state changes only after the layer agrees, so a failed removal is tried again by the next
  // modify.
  if (ac->hw_xc_state == kXcProgrammed) {
    if (uint32_t rc = dnx_l2fib_hal_l2xc_atom_modify(kXcObjType, ACT_UNBIND, 0, ac, nullptr, 0, t.id)) return rc;
    ac->hw_xc_state = kXcNotProgrammed;
  }
  ac_trace<tp::atom_fxs_ac_handler_146>(r, 0, 0);
  return 0;
}

uint32_t fxs_bind(const fxs_req &r) {
  dnx_l2fib_ac_ctx_type *ac = r.ac;
  const trans_ids t = take_trans_id(common_ctx(), &ac->trans_id, ACT_BIND);
  update_bundle_lb(ac, *r.pi);
  ac->flags &= ~AC_F_UNBOUND_DROP;
  store_tags(r);
  if (ac->state == kStateBound) {
    ATOM_DEBUG(DBG_ACTION, "%s: AC object already bound\n", "dnx_l2fib_fxs_ac_handler");
    return 0;
  }
  dnx_l2fib_nhop_ctx_type *nh = nullptr;
  dnx_l2fib_pw_ctx_type *pw = nullptr;
  lookup_pw_nhop(r, &pw, &nh);
  uint32_t rc = 0;
  // A capable AC is paired with its peer, and that handler also binds it toward its pseudowire.
  // With neither peer nor pseudowire nothing is programmed, yet the AC still becomes bound.
  if (r.capable) {
    rc = dnx_l2fib_fxs_locsw_ac_bind_handler(ac, pw, r.peer.ac, r.peer.pw, nh, r.peer.nh);
  } else if (pw == nullptr) {
    ac_trace<tp::atom_fxs_ac_handler_149>(r, 0, 0);
  } else {
    ac_trace<tp::atom_fxs_ac_handler_150>(r, 0, 0, t.id);
    ac_trace<tp::atom_fxs_ac_handler_151>(r, t.id);
    rc = dnx_l2fib_fxs_ac_pw_bind(0, ac, pw, nh);
  }
  // The state is left alone on failure, so a repeated BIND does the work again instead of
  // returning as already bound.
  if (rc != 0) return rc;
  ac->state = kStateBound;
  return 0;
}

uint32_t fxs_unbind(const fxs_req &r) {
  dnx_l2fib_ac_ctx_type *ac = r.ac;
  // Only a bound AC is unbound; one that was merely created returns here. No new transaction id is
  // taken, so the calls below use the last one in the record.
  if (ac->state != kStateBound) {
    ATOM_DEBUG(DBG_ACTION, "%s: AC object not bound\n", "dnx_l2fib_fxs_ac_handler");
    return 0;
  }
  ac->state = kStateUnbound;
  dnx_l2fib_pw_ctx_type *pw = nullptr;
  dnx_l2fib_fxs_get_pw_ctx(r.type, r.obj, &pw);
  // Decided by the AC's own record, not by capable: the pair may still be programmed after the
  // peer stopped naming this AC. capable only tells the handler whether the peer's half may be
  // undone too.
  if (ac->ls_state == kLsPaired)
    return dnx_l2fib_fxs_locsw_ac_unbind_handler(r.capable, ac, pw, r.peer.ac, r.peer.pw, nullptr, r.peer.nh);
  if (pw != nullptr) {
    ATOM_DEBUG(DBG_DETAIL, "%s: Marking XID entry [xid:0x%x] to DROP\n", "dnx_l2fib_fxs_ac_handler", ac->glif);
    dnx_l2fib_fxs_ac_pw_unbind(ac, pw);
  } else {
    trace<tp::atom_fxs_ac_pw_unbind_120>(ac->glif, 0, ACT_UNBIND, ac->trans_id);
    // With nothing programmed the record is simply marked so. Otherwise the mark waits for the
    // layer's success, so that hw_xc_state keeps matching the hardware.
    if (ac->hw_xc_state != kXcProgrammed) {
      ac->hw_xc_state = kXcNotProgrammed;
    } else if (dnx_l2fib_hal_l2xc_atom_modify(kXcObjType, ACT_UNBIND, 0, ac, nullptr, 0, ac->trans_id) == 0) {
      ac->hw_xc_state = kXcNotProgrammed;
    }
  }
  ac->flags |= AC_F_UNBOUND_DROP;
  return 0;
}

uint32_t fxs_delete(const fxs_req &r) {
  dnx_l2fib_ac_ctx_type *ac = r.ac;
  const trans_ids t = take_trans_id(common_ctx(), &ac->trans_id, ACT_DELETE);
  // A refused hardware delete is logged and traced, but the AC is still marked deleted and the
  // caller gets 0.
  if (uint32_t rc = dnx_l2fib_hal_l2xc_atom_delete(ac)) {
    ATOM_DEBUG(DBG_ERROR, "%s, ATOM AC XID: 0x%x error in hal delete %s\n", "dnx_l2fib_fxs_ac_handler", ac->glif,
               cerr_strerror(rc));
    ac_trace<tp::atom_fxs_ac_handler_152>(r, rc, rc);
    ac_trace<tp::atom_fxs_ac_handler_153>(r, rc, rc, t.id);
  }
  ac->state = kStateDeleted;
  return 0;
}

uint32_t fxs_ac_handler(uint32_t type, uint32_t action, void *obj, dnx_l2fib_ac_ctx_type *ac, const ac_pi &pi) {
  fxs_req r;
  r.type = type;
  r.action = action;
  r.obj = obj;
  r.ac = ac;
  r.pi = &pi;
  // Must come before read_tags, which reads r.ac->trans_id for its failure traces.
  if (ac == nullptr) return ERR_NO_AC_CTX;
  if (uint32_t rc = read_tags(r)) return rc;
  if (!fxs_ifh_of(pi, &r.ifh)) {
    trace<tp::atom_fxs_ac_handler_141>(pi.seg_type, pi.xid, pi.main_ifh, pi.sub_ifh, ERR_NOT_HANDLED,
                                       ERR_NOT_HANDLED);
    return ERR_NOT_HANDLED;
  }
  // A new AC has no record to pair yet, and delete works on this AC alone, so neither looks for a
  // peer.
  if (action != ACT_CREATE && action != ACT_DELETE) find_peer(r);
  // Both VLANs share one 32-bit value, outer in the upper half: outer 100 and inner 200 give
  // 0x006400C8.
  trace<tp::atom_fxs_ac_handler_142>(action, pi.xid, r.tags, (uint32_t{r.outer} << 16) | r.inner, r.capable);
  switch (action) {
    case ACT_CREATE: return fxs_create(r);
    case ACT_MODIFY: return fxs_modify(r);
    case ACT_DELETE: return fxs_delete(r);
    case ACT_BIND: return fxs_bind(r);
    case ACT_UNBIND: return fxs_unbind(r);
    default:
      ATOM_DEBUG(DBG_ERROR, "%s: Failed Unexpected Action (%s) for Object(%s) : %s\n", "dnx_l2fib_fxs_ac_handler",
                 action_name(action), obj_type_name(type), cerr_strerror(ERR_NOT_HANDLED));
      ac_trace<tp::atom_fxs_ac_handler_154>(r, ac->trans_id);
      return 0;
  }
}

}  // namespace

}  // namespace xcon

// pd arrives untyped and is taken to be the AC's record. pi is passed by value, so the request can
// point at it for the whole call.
extern "C" __attribute__((visibility("default"))) uint32_t dnx_l2fib_fxs_ac_handler(uint32_t type, uint32_t action,
                                                                                     void *obj, void *pd,
                                                                                     xcon::ac_pi pi) {
  return hostos::c_entry([&]() -> uint32_t {
    return xcon::fxs_ac_handler(type, action, obj, static_cast<l2fib::dnx_l2fib_ac_ctx_type *>(pd), pi);
  });
}
