// Local switching of two flexible ACs that name each other: both directions of the pair are programmed through
// the layer, and each AC keeps its own cross-connect toward its pseudowire, flagged as switched locally.
#include "hostos/common/c_entry.h"
#include "hostos/l2hal/l2hal.h"
#include "xcon_fxs.h"

namespace xcon {

using namespace l2fib;

namespace {

void pair_with(dnx_l2fib_ac_ctx_type *ac, const dnx_l2fib_ac_ctx_type *peer) {
  ac->ls_state = kLsPaired;
  ac->ls_xid = peer->glif;
}

void unpair(dnx_l2fib_ac_ctx_type *ac) {
  ac->ls_state = kLsNone;
  ac->ls_xid = 0;
}

// The peer's half of the pair: its cross-connect flagged as switched locally, then its entry toward the AC; a
// refused entry puts the peer's cross-connect back as it was.
uint32_t pair_peer(dnx_l2fib_ac_ctx_type *ac, dnx_l2fib_ac_ctx_type *peer, dnx_l2fib_pw_ctx_type *peer_pw,
                   dnx_l2fib_nhop_ctx_type *peer_nh, uint32_t trans) {
  if (peer->ls_state == kLsPaired) return 0;
  if (uint32_t rc = dnx_l2fib_fxs_ac_xc_update(1, peer, peer_pw, peer_nh, trans)) return rc;
  if (uint32_t rc = dnx_l2fib_hal_fxs_locsw_bind(peer, ac, trans)) {
    dnx_l2fib_fxs_ac_xc_update(0, peer, peer_pw, peer_nh, trans);
    return rc;
  }
  pair_with(peer, ac);
  return 0;
}

uint32_t locsw_bind(dnx_l2fib_ac_ctx_type *ac, dnx_l2fib_pw_ctx_type *pw, dnx_l2fib_ac_ctx_type *peer,
                    dnx_l2fib_pw_ctx_type *peer_pw, dnx_l2fib_nhop_ctx_type *nh, dnx_l2fib_nhop_ctx_type *peer_nh) {
  const uint32_t trans = ac->trans_id;
  trace<tp::atom_fxs_locsw_ac_bind_handler_124>(ac->glif, peer->glif, ACT_BIND, trans);
  if (uint32_t rc = dnx_l2fib_hal_fxs_locsw_bind(ac, peer, trans)) return rc;
  pair_with(ac, peer);
  if (uint32_t rc = dnx_l2fib_fxs_ac_pw_bind(1, ac, pw, nh)) return rc;
  return pair_peer(ac, peer, peer_pw, peer_nh, trans);
}

uint32_t locsw_modify(bool capable, dnx_l2fib_ac_ctx_type *ac, dnx_l2fib_pw_ctx_type *pw,
                      dnx_l2fib_ac_ctx_type *peer, dnx_l2fib_pw_ctx_type *peer_pw, dnx_l2fib_nhop_ctx_type *nh,
                      dnx_l2fib_nhop_ctx_type *peer_nh) {
  const uint32_t trans = ac->trans_id;
  trace<tp::atom_fxs_locsw_ac_modify_handler_128>(ac->glif, peer != nullptr ? peer->glif : 0, ACT_MODIFY, trans);
  if (ac->ls_state != kLsPaired)
    return capable ? dnx_l2fib_ac_modify_pw_to_ls_handler(ac, pw, peer, peer_pw, nh, peer_nh) : 0;
  if (!capable) {
    trace<tp::atom_ac_modify_ls_to_pw_handler_125>(ac->glif, ac->ls_xid, ACT_MODIFY, trans);
    if (uint32_t rc = dnx_l2fib_hal_fxs_locsw_unbind(ac, trans)) return rc;
    unpair(ac);
    return dnx_l2fib_fxs_ac_xc_update(0, ac, pw, nh, trans);
  }
  trace<tp::atom_ac_modify_ls_to_ls_handler_127>(ac->glif, peer->glif, ACT_MODIFY, trans);
  if (ac->ls_xid == peer->glif) {
    if (uint32_t rc = dnx_l2fib_hal_fxs_locsw_modify(ac, peer)) return rc;
    // The peer's entry is refreshed only while its record still names this AC: a peer paired elsewhere since keeps
    // its own entry until its own modify.
    if (peer->ls_state == kLsPaired && peer->ls_xid == ac->glif) {
      if (uint32_t rc = dnx_l2fib_hal_fxs_locsw_modify(peer, ac)) return rc;
    }
    return dnx_l2fib_fxs_ac_xc_update(1, ac, pw, nh, trans);
  }
  if (uint32_t rc = dnx_l2fib_hal_fxs_locsw_unbind(ac, trans)) return rc;
  // The old entry is gone: the record says so until the new pair is made.
  unpair(ac);
  return dnx_l2fib_ac_modify_pw_to_ls_handler(ac, pw, peer, peer_pw, nh, peer_nh);
}

uint32_t locsw_unbind(bool capable, dnx_l2fib_ac_ctx_type *ac, dnx_l2fib_pw_ctx_type *pw,
                      dnx_l2fib_ac_ctx_type *peer, dnx_l2fib_pw_ctx_type *peer_pw, dnx_l2fib_nhop_ctx_type *peer_nh) {
  const uint32_t trans = ac->trans_id;
  trace<tp::atom_fxs_locsw_ac_unbind_handler_129>(ac->glif, ac->ls_xid, ACT_UNBIND, trans);
  const uint32_t xid = ac->glif, peer_xid = ac->ls_xid;
  if (uint32_t rc = dnx_l2fib_fxs_ac_pw_unbind(ac, pw)) return rc;
  if (uint32_t rc = dnx_l2fib_hal_fxs_locsw_unbind(ac, trans)) return rc;
  unpair(ac);
  // The peer's entry goes too only while the pair still names each other.
  if (!capable || peer == nullptr || peer->ls_state != kLsPaired || peer_xid != peer->glif || peer->ls_xid != xid)
    return 0;
  if (uint32_t rc = dnx_l2fib_hal_fxs_locsw_unbind(peer, trans)) return rc;
  unpair(peer);
  return dnx_l2fib_fxs_ac_xc_update(0, peer, peer_pw, peer_nh, trans);
}

}  // namespace

uint32_t dnx_l2fib_ac_modify_pw_to_ls_handler(dnx_l2fib_ac_ctx_type *ac, dnx_l2fib_pw_ctx_type *pw,
                                              dnx_l2fib_ac_ctx_type *peer, dnx_l2fib_pw_ctx_type *peer_pw,
                                              dnx_l2fib_nhop_ctx_type *nh, dnx_l2fib_nhop_ctx_type *peer_nh) {
  const uint32_t trans = ac->trans_id;
  trace<tp::atom_ac_modify_pw_to_ls_handler_126>(ac->glif, peer->glif, ACT_MODIFY, trans);
  if (uint32_t rc = dnx_l2fib_fxs_ac_xc_update(1, ac, pw, nh, trans)) return rc;
  if (uint32_t rc = dnx_l2fib_hal_fxs_locsw_bind(ac, peer, trans)) {
    dnx_l2fib_fxs_ac_xc_update(0, ac, pw, nh, trans);
    return rc;
  }
  pair_with(ac, peer);
  return pair_peer(ac, peer, peer_pw, peer_nh, trans);
}

}  // namespace xcon

// The three handlers are exported: a caller outside the library gets a clear error for a missing record.
extern "C" uint32_t dnx_l2fib_fxs_locsw_ac_bind_handler(l2fib::dnx_l2fib_ac_ctx_type *ac,
                                                        l2fib::dnx_l2fib_pw_ctx_type *pw,
                                                        l2fib::dnx_l2fib_ac_ctx_type *remote,
                                                        l2fib::dnx_l2fib_pw_ctx_type *remote_pw,
                                                        l2fib::dnx_l2fib_nhop_ctx_type *nh,
                                                        l2fib::dnx_l2fib_nhop_ctx_type *remote_nh) {
  return hostos::c_entry([&]() -> uint32_t {
    if (ac == nullptr || remote == nullptr) return l2fib::ERR_ARG_OR_STATE;
    return xcon::locsw_bind(ac, pw, remote, remote_pw, nh, remote_nh);
  });
}

extern "C" uint32_t dnx_l2fib_fxs_locsw_ac_modify_handler(uint32_t capable, l2fib::dnx_l2fib_ac_ctx_type *ac,
                                                          l2fib::dnx_l2fib_pw_ctx_type *pw,
                                                          l2fib::dnx_l2fib_ac_ctx_type *remote,
                                                          l2fib::dnx_l2fib_pw_ctx_type *remote_pw,
                                                          l2fib::dnx_l2fib_nhop_ctx_type *nh,
                                                          l2fib::dnx_l2fib_nhop_ctx_type *remote_nh) {
  return hostos::c_entry([&]() -> uint32_t {
    if (ac == nullptr || (capable != 0 && remote == nullptr)) return l2fib::ERR_ARG_OR_STATE;
    return xcon::locsw_modify(capable != 0, ac, pw, remote, remote_pw, nh, remote_nh);
  });
}

extern "C" uint32_t dnx_l2fib_fxs_locsw_ac_unbind_handler(uint32_t capable, l2fib::dnx_l2fib_ac_ctx_type *ac,
                                                          l2fib::dnx_l2fib_pw_ctx_type *pw,
                                                          l2fib::dnx_l2fib_ac_ctx_type *remote,
                                                          l2fib::dnx_l2fib_pw_ctx_type *remote_pw, void *,
                                                          l2fib::dnx_l2fib_nhop_ctx_type *remote_nh) {
  return hostos::c_entry([&]() -> uint32_t {
    if (ac == nullptr) return l2fib::ERR_ARG_OR_STATE;
    return xcon::locsw_unbind(capable != 0, ac, pw, remote, remote_pw, remote_nh);
  });
}
