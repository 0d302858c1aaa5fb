// The nexthop's child walks: the first dependant's kind, the multi-homed re-run of ACs, pseudowires and MACs, and
// the IP walk that re-runs every dependant a changed nexthop concerns, with the MAC back-walk of VPLS pseudowires.
#include <cstring>

#include "hostos/common/c_entry.h"
#include "xcon_nhop.h"

namespace xcon::nhop {

using namespace l2fib;

// The callbacks below count here what they were asked, what they re-ran and what failed. The
// counters used by dependant_rerun are 16 bits wide, so they wrap to 0 after 65535.
walk_stats g_stats{};

namespace {

constexpr uint32_t kSwTypeVpls = 11;
// Values a callback writes to *control. A dependant whose re-run failed is reported as
// kControlFailed while the callback itself returns 0; a lookup that failed pairs kControlStop with
// its error code.
constexpr uint32_t kControlGoOn = 0, kControlStop = 1, kControlFailed = 2;
constexpr uint8_t kHalLdiHfecUpdated = 1u << 2;

// The MAC back-walk's record: the callback stores its failure in the word at 40.
struct mac_walk_rec {
  uint8_t rsv0[40];
  uint32_t error;
  uint8_t rsv44[4];
};
static_assert(sizeof(mac_walk_rec) == 48 && offsetof(mac_walk_rec, error) == 40);

// ACT_MODIFY makes the child's handler read its parent again. For a pseudowire that leads to
// pw_modify, where update_pw_ctx copies the nexthop's new keys.
uint32_t rerun(l2fib_handler_fn fn, uint32_t type, void *child) {
  return fn(platf_ctx, &dnx_l2fib_global_ctx, type, ACT_MODIFY, child);
}

// Stores the first dependant's field 1 and, for an AC or a pseudowire, one more field in the
// walk's record. A dependant of another type leaves both values 0 with no error.
uint32_t first_child_info(uint32_t type, void *child, nhop_walk_ctx *w, uint32_t *control) {
  *control = kControlStop;  // only the first dependant is asked
  uint32_t sw = 0, second = 0, rc = 0;
  // The second field depends on the type, 26 for an AC and 49 for a pseudowire. 0 means there is
  // none, which is the case for a bridge MAC.
  const uint32_t field = type == OBJ_AC ? 26 : type == OBJ_ATOM ? 49 : 0;
  if (type == OBJ_AC || type == OBJ_ATOM || type == OBJ_BRIDGE_MAC) {
    rc = l2fib_access_field(type, child, 1, &sw);
    if (rc == 0 && field != 0) rc = l2fib_access_field(type, child, field, &second);
  }
  // On failure only error is written. The two first_ values keep what they held, so a reader has
  // to look at error before using them.
  if (rc != 0) {
    w->error = rc;
    return rc;
  }
  w->first_sw_type = sw;
  w->first_value = second;
  w->error = 0;
  return 0;
}

// One row per dependant kind, so that the counting and the re-run in dependant_rerun are written
// once.
struct mh_counters {
  uint16_t *cb, *run, *err;
  l2fib_handler_fn fn;
};

// Re-runs one AC, pseudowire or MAC after a FEC change. Pseudowires all go to
// dnx_l2fib_atom_pw_handler here, whereas pw_dependant chooses the handler by switching type.
uint32_t dependant_rerun(uint32_t type, void *child, nhop_walk_ctx *w, uint32_t *control) {
  mh_counters c{};
  if (type == OBJ_BRIDGE_MAC)
    c = {&g_stats.mh_mac_cb, &g_stats.mh_mac_run, &g_stats.mh_mac_err, dnx_l2fib_vpls_mac_handler};
  else if (type == OBJ_ATOM)
    c = {&g_stats.mh_atom_cb, &g_stats.mh_atom_run, &g_stats.mh_atom_err, dnx_l2fib_atom_pw_handler};
  else if (type == OBJ_AC)
    c = {&g_stats.mh_ac_cb, &g_stats.mh_ac_run, &g_stats.mh_ac_err, dnx_l2fib_atom_ac_handler};
  else
    return 0;
  // Counted before the FEC test, so cb minus run is the number of dependants left alone. With five
  // pseudowires and no FEC change, cb grows by 5 and run by 0.
  ++*c.cb;
  if (w->fec_changed == 0) return 0;
  ++*c.run;
  if (uint32_t rc = rerun(c.fn, type, child)) {
    w->error = rc;
    *control = kControlFailed;
    ++*c.err;
  }
  return 0;
}

// After a VPLS pseudowire's re-run: its bridge port's MACs, unless the L2 LDI HFEC already took the change.
uint32_t mac_back_walk(void *pw, nhop_walk_ctx *w, uint32_t *control) {
  void *bp = nullptr;
  uint32_t rc = l2fib_get_parent_by_type(OBJ_ATOM, pw, OBJ_BRIDGE_PORT, &bp);
  if (rc != 0 || bp == nullptr) {
    w->error = rc;
    *control = kControlStop;
    return rc;
  }
  const dnx_l2fib_bport_ctx_type *bpc = nullptr;
  if (l2fib_access_field(OBJ_BRIDGE_PORT, bp, 0, &bpc) != 0 || bpc == nullptr) {
    trace<tp::atom_nhop_update_all_263>(0u, w->ipv4_addr, ERR_NO_BPORT_CTX, ERR_NO_BPORT_CTX, w->trans_id);
    w->error = ERR_NO_BPORT_CTX;
    *control = kControlStop;
    return ERR_NO_BPORT_CTX;
  }
  // A bridge port that is not bound ends the step with success and its MACs are not walked.
  if (bpc->state != kStateBound) return 0;
  uint32_t seg_type = 0;
  void *seg = nullptr;
  // The bridge port is the second segment of its cross-connect. The type found for the first
  // segment is needed by the context read that follows.
  if (l2fib_get_seg1_by_seg2(OBJ_BRIDGE_PORT, bp, &seg_type, &seg) != 0) {
    trace<tp::atom_nhop_update_all_264>(w->ipv4_addr, bpc->xid, bpc->bridge_id, 0u, 0u);
    w->error = ERR_NO_PARENT;
    *control = kControlStop;
    return ERR_NO_PARENT;
  }
  const dnx_l2fib_pw_ctx_type *seg_pd = nullptr;
  if (l2fib_access_field(seg_type, seg, 0, &seg_pd) != 0) {
    trace<tp::atom_nhop_update_all_265>(w->ipv4_addr, bpc->xid, bpc->bridge_id, seg_type, 0u, w->trans_id);
    w->error = ERR_PI_FIELD;
    *control = kControlStop;
    return ERR_PI_FIELD;
  }
  // All three conditions must hold before the MACs may be skipped: an LDI HFEC, a recursive FEC
  // flag and the updated bit in hal_status. pw_modify tests the same bit, written there as 4.
  if (seg_pd != nullptr && seg_pd->is_ldi_hfec != 0 && (seg_pd->flags & PW_F_REC_FEC) != 0 &&
      (seg_pd->hal_status & kHalLdiHfecUpdated) != 0) {
    uint64_t ldi_key = 0;
    std::memcpy(&ldi_key, seg_pd->fec_key_in_use, sizeof ldi_key);
    trace<tp::atom_nhop_update_all_266>(w->ipv4_addr, bpc->xid, bpc->bridge_id, seg_type, ldi_key, w->trans_id);
    return 0;
  }
  trace<tp::atom_nhop_update_all_267>(w->ipv4_addr, bpc->xid, bpc->bridge_id, seg_type, 0u);
  trace<tp::atom_nhop_update_all_268>(w->ipv4_addr, bpc->xid, bpc->bridge_id, seg_type, 0u, w->trans_id);
  // Zeroed so that error reads 0 when the bridge port has no MACs and the callback never runs.
  mac_walk_rec r{};
  rc = l2fib_walk_children_by_type(OBJ_BRIDGE_PORT, OBJ_BRIDGE_MAC, bp, dnx_l2fib_nhop_mac_walk_cb, &r);
  if (rc != 0 || r.error != 0) {
    w->error = r.error;
    *control = kControlFailed;
    g_stats.vpls_err++;
  }
  return 0;
}

// Field 1 of the pseudowire decides the road. Type 11 goes to the VPLS handler and then to its
// MACs, and other types go to the point-to-point handler.
uint32_t pw_dependant(void *child, nhop_walk_ctx *w, uint32_t *control) {
  uint32_t sw = 0;
  if (uint32_t rc = l2fib_access_field(OBJ_ATOM, child, 1, &sw)) {
    *control = kControlStop;
    w->error = rc;
    return rc;
  }
  if (sw != kSwTypeVpls) {
    g_stats.vpws_cb++;
    if (w->fec_changed == 0) return 0;
    g_stats.vpws_run++;
    if (uint32_t rc = rerun(dnx_l2fib_atom_pw_handler, OBJ_ATOM, child)) {
      *control = kControlFailed;
      w->error = rc;
      g_stats.vpws_err++;
    }
    return 0;
  }
  g_stats.vpls_cb++;
  // VPLS also reacts to a changed label. With fec_changed 0 and label_changed 1, a VPLS pseudowire
  // is re-run, while a point-to-point one is only counted in vpws_cb.
  if (w->fec_changed == 0 && w->label_changed == 0) return 0;
  g_stats.vpls_run++;
  // When the pseudowire's own re-run fails, the function returns before the back-walk, so the MACs
  // are not re-run on top of a pseudowire that did not take the change.
  if (uint32_t rc = rerun(dnx_l2fib_vpls_pw_handler, OBJ_ATOM, child)) {
    w->error = rc;
    *control = kControlFailed;
    g_stats.vpls_err++;
    return 0;
  }
  return mac_back_walk(child, w, control);
}

// Dispatches by the dependant's type. Types without a case return 0 and leave control at
// kControlGoOn, which callback has already set, so the walk passes over them.
uint32_t update_all(uint32_t type, void *child, nhop_walk_ctx *w, uint32_t *control) {
  trace<tp::atom_nhop_update_all_261>(w->ipv4_addr, type, 0u, 0u, w->trans_id);
  switch (type) {
    case OBJ_ATOM:
      return pw_dependant(child, w, control);
    case OBJ_BRIDGE_MAC:
      g_stats.mac_cb++;
      if (w->fec_changed == 0) return 0;
      g_stats.mac_run++;
      if (rerun(dnx_l2fib_vpls_mac_handler, type, child) != 0) {
        *control = kControlFailed;
        g_stats.mac_err++;
      }
      return 0;
    case OBJ_EVPN_MCAST_OLE:
      // No change flag is tested here: a multicast OLE is updated on each visit, so ole_cb and
      // ole_run advance together.
      g_stats.ole_cb++;
      g_stats.ole_run++;
      if (uint32_t rc = dnx_l2fib_vpls_evpn_mcast_ole_nhop_update(child)) {
        *control = kControlFailed;
        trace<tp::atom_nhop_update_all_262>(w->ipv4_addr, type, 0u, 0u, rc, w->trans_id);
        w->error = rc;
        g_stats.ole_err++;
      }
      return 0;
    case OBJ_AC_BACKUP:
      g_stats.acb_cb++;
      if (w->label_changed != 0) {
        *control = kControlFailed;
        g_stats.acb_run++;
      }
      return 0;
    default:
      return 0;
  }
}

// Every callback refuses a walk without its record.
template <uint32_t (*Fn)(uint32_t, void *, nhop_walk_ctx *, uint32_t *)>
uint32_t callback(uint32_t type, void *child, void *data, uint32_t *control) {
  // Gives the callbacks a word to write to when the caller passed no control pointer, so none of
  // them needs its own null test.
  uint32_t ignored = kControlGoOn;
  if (control == nullptr) control = &ignored;
  *control = kControlGoOn;
  if (data == nullptr) {
    *control = kControlStop;
    return ERR_ARG_OR_STATE;
  }
  // The cast is unchecked. Whoever starts the walk must pass a nhop_walk_ctx as data.
  return Fn(type, child, static_cast<nhop_walk_ctx *>(data), control);
}

}  // namespace

}  // namespace xcon::nhop

extern "C" {

uint32_t dnx_l2fib_nhop_first_child_info_cb(uint32_t type, void *child, void *data, uint32_t *control) {
  return hostos::c_entry(
      [&]() -> uint32_t { return xcon::nhop::callback<xcon::nhop::first_child_info>(type, child, data, control); });
}
uint32_t dnx_l2fib_nhop_dependant_rerun_cb(uint32_t type, void *child, void *data, uint32_t *control) {
  return hostos::c_entry(
      [&]() -> uint32_t { return xcon::nhop::callback<xcon::nhop::dependant_rerun>(type, child, data, control); });
}
uint32_t dnx_l2fib_nhop_update_all(uint32_t type, void *child, void *data, uint32_t *control) {
  return hostos::c_entry(
      [&]() -> uint32_t { return xcon::nhop::callback<xcon::nhop::update_all>(type, child, data, control); });
}

}  // extern "C"
