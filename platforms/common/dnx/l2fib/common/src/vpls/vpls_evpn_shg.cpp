// EVPN split-horizon groups: one remote peer of an Ethernet segment, kept in hardware as a peer-id object and a
// remote split-horizon label object. The record holds the pair the hardware holds, so that a retry, a change or a
// delete knows what to undo.
#include "hostos/common/c_entry.h"
#include "hostos/l2hal/l2hal.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_evpn_shg.h"
#include "l2fib/l2fib_trans.h"
#include "vpls_handlers.h"
#include "vpls_internal.h"

namespace {

using namespace l2fib;

enum walk_action : uint32_t { WALK_CREATE = 0, WALK_UPDATE = 1, WALK_DELETE = 2 };
enum class label_op { create, update, remove };

struct pair {
  uint32_t peer, shl;
  bool operator==(const pair &) const = default;
};
// Hardware objects exist only for a complete pair: a create without one programs nothing.
bool complete(const pair &p) { return p.peer != 0 && p.shl != 0; }

// One request: the group's record, its PI, its parent and the transaction ids.
struct request {
  uint32_t action;
  evpn_shg_pd *pd;
  evpn_shg_info pi;
  void *parent;
  uint32_t ifh;
  trans_ids t;
  pair held() const { return {pd->peer_ip, pd->remote_shl}; }
  pair wanted() const { return {pi.peer_ip, pi.remote_shl}; }
  void hold(const pair &p) const {
    pd->peer_ip = p.peer;
    pd->remote_shl = p.shl;
  }
};

uint64_t w(uint32_t v) { return v; }

uint32_t peer_create(const request &r, uint32_t peer) {
  vpls::trace<tp::vpls_evpn_shg_handler_98>(w(r.action), w(peer), w(r.pi.remote_shl));
  const uint32_t rc = dnx_l2fib_l2evpnactremotepeerid_create(0, peer, r.t.id);
  if (rc != 0)
    vpls::trace<tp::vpls_evpn_shg_handler_96>(w(r.action), w(peer), w(r.pi.remote_shl), w(r.ifh), w(rc), w(rc));
  return rc;
}

uint32_t peer_delete(const request &r, uint32_t peer) {
  const uint32_t rc = dnx_l2fib_l2evpnactremotepeerid_delete(0, peer, r.t.id);
  vpls::trace<tp::vpls_evpn_shg_handler_99>(w(r.action), w(peer), w(r.pd->remote_shl), w(r.ifh), w(rc), w(rc));
  if (rc != 0)
    vpls::trace<tp::vpls_evpn_shg_handler_97>(w(r.action), w(peer), w(r.pd->remote_shl), w(r.ifh), w(rc), w(rc),
                                              w(r.t.id));
  return rc;
}

// The label of the record as it stands, then the spanning-tree instances under the parent (whose result the
// hardware layer reports itself).
uint32_t program_label(const request &r, label_op op, uint32_t action, walk_action walk) {
  uint32_t rc = 0;
  if (r.pi.ves != 0)
    rc = dnx_l2fib_l2evpnactremote_ves_shl_update(action, r.pd);
  else if (op == label_op::create)
    rc = dnx_l2fib_l2evpnactremoteshl_create(action, r.pd);
  else if (op == label_op::update)
    rc = dnx_l2fib_l2evpnactremoteshl_update(action, r.pd);
  else
    rc = dnx_l2fib_l2evpnactremoteshl_delete(action, r.pd);
  (void)dnx_l2fib_shg_msti_walk_update(r.parent, r.pd, walk, 0);
  if (rc == 0) return 0;
  if (op == label_op::remove)
    vpls::trace<tp::vpls_evpn_shg_handler_104>(w(r.action), w(r.pd->peer_ip), w(r.pd->remote_shl));
  else
    vpls::trace<tp::vpls_evpn_shg_handler_103>(w(r.action), w(r.pd->peer_ip), w(r.pd->remote_shl), w(r.ifh), w(rc),
                                               w(rc), w(r.t.id));
  return rc;
}

// Peer id then label for a pair the record does not hold yet; on failure the record holds `old` again and no
// object of the new pair is left behind.
uint32_t program_new(const request &r, const pair &old, uint32_t action, walk_action walk) {
  const pair next = r.wanted();
  r.hold(next);
  if (uint32_t rc = peer_create(r, next.peer)) {
    r.hold(old);
    return rc;
  }
  if (uint32_t rc = program_label(r, label_op::create, action, walk)) {
    (void)dnx_l2fib_l2evpnactremotepeerid_delete(0, next.peer, r.t.id);
    r.hold(old);
    return rc;
  }
  vpls::trace<tp::vpls_evpn_shg_handler_91>(w(r.action), w(next.peer), w(next.shl), w(r.ifh), w(0), w(0), w(r.t.id));
  return 0;
}

uint32_t on_create(const request &r) {
  const pair old = r.held(), next = r.wanted();
  vpls::trace<tp::vpls_evpn_shg_handler_87>(w(r.action), w(next.peer), w(next.shl), w(r.ifh), w(0), w(0));
  // A peer left over from an earlier life of the group goes first.
  if (old.peer != 0 && old.peer != next.peer && old.shl != 0) {
    if (uint32_t rc = peer_delete(r, old.peer)) return rc;
    vpls::trace<tp::vpls_evpn_shg_handler_111>(w(r.action), w(old.peer), w(old.shl), w(r.ifh), w(0), w(0));
  }
  r.pd->parent_ifh = r.ifh;
  if (!complete(next)) {
    r.hold(next);
    r.pd->state = EVPN_CREATED;
    return 0;
  }
  if (uint32_t rc = program_new(r, old, ACT_CREATE, WALK_CREATE)) return rc;
  r.pd->state = EVPN_CREATED;
  return 0;
}

// The pair removed from the group: its label and peer id go, and the record holds none, so that the pair coming
// back is created again and a later delete has nothing left to undo.
uint32_t on_removed(const request &r) {
  const pair old = r.held();
  vpls::trace<tp::vpls_evpn_shg_handler_92>(w(r.action), w(old.peer), w(old.shl));
  if (!complete(old)) return 0;
  if (uint32_t rc = program_label(r, label_op::remove, ACT_MODIFY, WALK_DELETE)) return rc;
  if (uint32_t rc = peer_delete(r, old.peer)) return rc;
  r.hold({0, 0});
  vpls::trace<tp::vpls_evpn_shg_handler_93>(w(r.action), w(old.peer), w(old.shl), w(r.ifh), w(0), w(0));
  return 0;
}

uint32_t on_changed(const request &r) {
  const pair old = r.held(), next = r.wanted();
  vpls::trace<tp::vpls_evpn_shg_handler_100>(w(r.action), w(next.peer), w(next.shl), w(r.ifh), w(0), w(0),
                                             w(r.t.id));
  if (old.peer != next.peer) {
    if (uint32_t rc = peer_delete(r, old.peer)) return rc;
    if (uint32_t rc = peer_create(r, next.peer)) return rc;
  }
  r.hold(next);
  if (uint32_t rc = program_label(r, label_op::update, ACT_MODIFY, WALK_UPDATE)) {
    r.hold(old);
    return rc;
  }
  vpls::trace<tp::vpls_evpn_shg_handler_101>(w(r.action), w(next.peer), w(next.shl));
  return 0;
}

uint32_t on_modify(const request &r) {
  const pair old = r.held(), next = r.wanted();
  if (!complete(next)) return on_removed(r);
  if (complete(old)) return old == next ? 0 : on_changed(r);
  r.pd->parent_ifh = r.ifh;
  vpls::trace<tp::vpls_evpn_shg_handler_90>(w(r.action), w(next.peer), w(next.shl), w(r.ifh), w(0), w(0));
  return program_new(r, old, ACT_MODIFY, WALK_UPDATE);
}

uint32_t on_delete(const request &r) {
  const pair old = r.held(), next = r.wanted();
  vpls::trace<tp::vpls_evpn_shg_handler_87>(w(r.action), w(next.peer), w(next.shl), w(r.ifh), w(0), w(0));
  if (!complete(old)) {
    r.pd->state = EVPN_DELETED;
    return 0;
  }
  if (old != next) {
    vpls::trace<tp::vpls_evpn_shg_handler_108>(w(next.peer), w(old.peer), w(r.action), w(r.ifh), w(r.t.id));
    return 0;
  }
  if (uint32_t rc = peer_delete(r, old.peer)) return rc;
  const uint32_t rc = program_label(r, label_op::remove, ACT_DELETE, WALK_DELETE);
  if (rc == 0) r.hold({0, 0});
  r.pd->state = EVPN_DELETED;
  vpls::trace<tp::vpls_evpn_shg_handler_110>(w(r.action), w(old.peer), w(old.shl));
  return rc;
}

// The parent decides the interface word; 0 with *done set ends the request without a change.
uint32_t find_parent(void *obj, request *r, bool *done) {
  uint32_t type = OBJ_NONE;
  const uint32_t looked = l2fib_get_parent(OBJ_EVPN_SHG, obj, 0, &type, &r->parent);
  uint32_t rc = 0;
  if (type == OBJ_BRIDGE_PORT) {
    r->pd->parent_kind = SHG_PARENT_BRIDGE_PORT;
    dnx_l2fib_bport_ctx_type *bp = nullptr;
    rc = l2fib_access_field(OBJ_BRIDGE_PORT, r->parent, 0, &bp);
    if (rc == 0 && bp == nullptr) rc = ERR_NO_BPORT_CTX;
    if (rc == 0) r->ifh = bp->ac_ifh;
  } else if (type == OBJ_BRIDGE_MAIN_PORT) {
    r->pd->parent_kind = SHG_PARENT_MAIN_PORT;
    evpn_mainport_pd *mp = nullptr;
    rc = l2fib_access_field(OBJ_BRIDGE_MAIN_PORT, r->parent, 0, &mp);
    if (rc == 0 && mp == nullptr) rc = ERR_NO_PARENT;
    if (rc == 0) r->ifh = mp->ifh;
  } else {
    // The GLOBAL object, or a parent this handler has nothing to do for.
    *done = true;
    rc = type == OBJ_GLOBAL && looked == 0 ? 0 : looked;
  }
  if (rc != 0 || (*done && type != OBJ_GLOBAL))
    vpls::trace<tp::vpls_evpn_shg_handler_102>(w(r->action), w(r->pi.peer_ip), w(r->pi.remote_shl), w(type), w(rc),
                                               w(rc));
  return rc;
}

uint32_t shg_handler(uint32_t action, void *obj) {
  request r{action, nullptr, {}, nullptr, 0, {}};
  if (uint32_t rc = l2fib_access_field(OBJ_EVPN_SHG, obj, kFieldEvpnShgInfo, &r.pi)) {
    vpls::trace<tp::vpls_evpn_shg_handler_88>(w(action), reinterpret_cast<uint64_t>(obj), w(0), w(0), w(rc), w(rc));
    return rc;
  }
  r.pd = r.pi.pd;
  if (r.pd == nullptr) {
    vpls::trace<tp::vpls_evpn_shg_handler_86>(w(action), w(r.pi.peer_ip), w(r.pi.remote_shl));
    return 0;
  }
  r.t = take_trans_id(dnx_l2fib_vpls_global_ctx, &r.pd->trans_id, action);
  bool done = false;
  if (uint32_t rc = find_parent(obj, &r, &done); rc != 0 || done) return rc;
  switch (action) {
    case ACT_CREATE:
      return on_create(r);
    case ACT_MODIFY:
      return on_modify(r);
    case ACT_DELETE:
      return on_delete(r);
    default:
      vpls::trace<tp::vpls_evpn_shg_handler_89>(w(action), w(r.pi.peer_ip), w(r.pi.remote_shl));
      return ERR_NOT_HANDLED;
  }
}

}  // namespace

extern "C" {

uint32_t dnx_l2fib_evpn_shg_handler(void *, dnx_l2fib_common_ctx_type *, uint32_t, uint32_t action, void *obj) {
  return hostos::c_entry([&]() -> uint32_t { return shg_handler(action, obj); });
}

void l2fib_hal_evpn_shg_status_refresh(uint32_t, const evpn_shg_pd *pd, uint32_t peer_ip, uint32_t remote_shl,
                                       uint32_t *create, uint32_t *update, uint32_t *remove) {
  hostos::c_entry([&] {
    if (pd == nullptr || create == nullptr || update == nullptr || remove == nullptr) return;
    *create = *update = *remove = 0;
    if (peer_ip == 0 || remote_shl == 0) {
      *remove = 1;
    } else if (pd->peer_ip == 0 && pd->remote_shl == 0) {
      *create = 1;
    } else if (pd->peer_ip != peer_ip || pd->remote_shl != remote_shl) {
      *update = 1;
    }
  });
}

}  // extern "C"
