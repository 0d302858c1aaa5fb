// Operation completion and the operation-complete timers.
#include "optics_queue.h"

#include <stdlib.h>

#include "hostos/ctrace/ctrace.h"
#include "optics_cfg_item.h"
#include "optics_driver_lib.h"
#include "optics_ha.h"
#include "optics_lookup.h"
#include "optics_notify.h"
#include "optics_op_internal.h"

namespace {

using optics_op::Place;

constexpr int kTimerEventType = 0x80;
// Set once by optics_op_complete_timer_init. While it is null no leaf can be made, so both arming
// functions fail and entries run or wait without a timer.
void *g_tree = nullptr;

// The arguments are not needed: one event serves the whole tree, and the handler asks the tree
// itself which leaves have expired.
int timer_event(void *, void *, int, int) {
  optics_op_complete_timer_hdlr();
  return 0;
}

// Also takes a half-built context from ctx_prepare: the struct comes zeroed from calloc, and free
// ignores null members. It touches neither the leaf nor the owner, so the caller has to detach
// both first.
void ctx_free(port_op_ctx *c) {
  if (c == nullptr) return;
  free(c->slot);
  free(c->port);
  free(c->ctrl);
  free(c);
}

// Copies the ports of the entry's running operation into three parallel byte arrays, so that the
// expiry handler can pass them unchanged to optics_op_processing_done. On any failed allocation
// everything is freed and null is returned; otherwise the timer leaf keeps the context.
port_op_ctx *ctx_prepare(port_op_req *e) {
  const char *kind = e->create_req != nullptr ? "Create" : e->delete_req != nullptr ? "Delete" : "Update";
  const optics_op::Lists l = optics_op::running_lists(e);
  OPTICS_TRACE("[optics_prepare_port_ctx] %s bulk_cnt req for cnt %d \n", kind, l.count());
  auto *c = static_cast<port_op_ctx *>(calloc(1, sizeof(port_op_ctx)));
  // At least one byte is requested, because calloc of zero elements may return null and the check
  // below would take that for a failed allocation. An entry with no ports gets one-byte arrays and
  // a count of 0.
  const size_t n = l.slot.empty() ? 1 : l.slot.size();
  if (c != nullptr) {
    c->slot = static_cast<uint8_t *>(calloc(n, 1));
    c->port = static_cast<uint8_t *>(calloc(n, 1));
    c->ctrl = static_cast<uint8_t *>(calloc(n, 1));
  }
  if (c == nullptr || c->slot == nullptr || c->port == nullptr || c->ctrl == nullptr) {
    OPTICS_TRACE_ERROR("calloc for op_ctx failed\n");
    ctx_free(c);
    return nullptr;
  }
  for (size_t i = 0; i < l.slot.size(); ++i) {
    c->slot[i] = l.slot[i];
    c->port[i] = l.port[i];
    c->ctrl[i] = l.inst[i];
  }
  c->count = static_cast<uint32_t>(l.slot.size());
  // The back pointer lets the expiry handler clear the entry's op_timer. An entry must therefore
  // release its timer before it is freed, or the handler would reach freed memory.
  c->owner = e;
  return c;
}

// The type a started operation records for its ports: rollback shows as 3, a card's delete as an ordinary one.
bool started_op_type(const port_op_req *e, uint32_t *out) {
  // The rollback flag wins over the stored type. A create with op_type 5 and the flag set is
  // recorded as OP_TYPE_ROLLBACK, without it as 5.
  if (e->create_req != nullptr) {
    *out = e->create_req->rollback_flag ? (uint32_t)OP_TYPE_ROLLBACK : e->create_req->op_type;
  } else if (e->delete_req != nullptr) {
    const uint32_t t = e->delete_req->op_type;
    *out = e->delete_req->rollback_flag ? (uint32_t)OP_TYPE_ROLLBACK : t == OP_TYPE_CARD_DELETE ? (uint32_t)OP_TYPE_OIR : t;
  } else if (e->update_req != nullptr) {
    *out = e->update_req->op_type;
  } else {
    // An entry with no request, such as a reference entry, leaves *out untouched; the caller
    // traces it and skips the port.
    return false;
  }
  return true;
}

// Stamps the operation type on the port records behind the context's interfaces, then forwards it
// to the standby and checkpoints it. optics_driver_get_op_type falls back to this saved value when
// the head of the queue does not answer its question.
void record_op_types(const port_op_ctx *c, const port_op_req *e) {
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  Place prev;
  for (uint32_t i = 0; i < c->count; ++i) {
    const int k = optics_get_card_idx_from_slot(c->slot[i]);
    if (k < 0) {
      OPTICS_TRACE_ERROR("[optics_op_timer_setup] Slot %d: Can't find card idx from port_op_ctx\n", c->slot[i]);
      continue;
    }
    Place pl;
    // Only neighbouring elements of the list are compared. Interfaces resolving to ports A, A, B
    // record two ports; A, B, A records A twice, with the same type both times.
    if (!optics_op::from_instance(k, c->ctrl[i], c->port[i], "optics_op_timer_setup", pl) || pl.same(prev)) continue;
    prev = pl;
    optics_ctx *p = pl.rec;
    uint32_t t = 0;
    if (!started_op_type(e, &t)) {
      OPTICS_TRACE_ERROR("[optics_op_timer_setup] Slot %d: No valid op_type to update\n", c->slot[i]);
      continue;
    }
    // Has to be stored first, since the standby notice reads it from the record and the checkpoint
    // saves that same record.
    p->op_type = t;
    OPTICS_TRACE("[optics_op_timer_setup] 0/%d/%d/%d: chkpt op_type %d breakout type %d\n",
                 (int)ctx->card[k].slot, (int)pl.ctrl, (int)pl.port, (int)p->op_type, (int)p->bo_type);
    optics_notify_standby_op_type(pl.port, pl.ctrl, p->op_type, p->bo_type, p->ifh_count,
                                       p->breakout_in_progress);
    optics_chkpt_save_port(p);
  }
}

// Batch handles of the entry the finished request was sent from: resumed once no other queued entry carries
// them, proxied card commands answered.
void settle_handles(port_op_req *h, const Place &pl, uint32_t is_create) {
  Optics_Ctrl_ctx *ctrl = pl.rec->controller;
  // Takes the handle by reference and clears it after the answer, so the same request cannot
  // answer its proxied command a second time.
  auto answer = [](void *&sysdb) {
    if (sysdb == nullptr) return;
    optics_op_proxy_resume(sysdb);
    sysdb = nullptr;
  };
  if (optics_driver_controller_create_type *cr = h->create_req) {
    // The batch is resumed by the last holder only. While another port's queue still carries this
    // verify_info, that later entry does it when it finishes.
    if (cr->verify_info != nullptr && optics_verify_info_in_other_ports(ctrl, pl.port, cr, 1) == 0)
      optics_sysdb_resume(static_cast<optics_cfg_item *>(cr->verify_info));
    answer(cr->sysdb_info);
    return;
  }
  if (optics_driver_controller_delete_type *d = h->delete_req) {
    // Deletes of these two types keep their handles unsettled here. For a port-mode change,
    // optics_port_mode_recreate copies them into the create that follows, which then settles the
    // batch.
    if (d->op_type != OP_TYPE_QUAD_RECONFIG && d->op_type != OP_TYPE_PORT_MODE_CHG) {
      const auto *vi = static_cast<const optics_cfg_item *>(d->verify_info);
      // Three conditions must hold: the delete has a batch handle, the item asks for a resume on
      // delete, and no other queue of this controller still carries the handle.
      if (vi != nullptr && vi->delete_resume != 0 && optics_verify_info_in_other_ports(ctrl, pl.port, d, 2) == 0)
        optics_sysdb_resume(static_cast<optics_cfg_item *>(d->verify_info));
      answer(d->sysdb_info);
    }
  }
  optics_driver_controller_update_type *u = h->update_req;
  if (u == nullptr) return;
  OPTICS_TRACE("[optics_op_processing_done] op_list %p:%d:%d update_req %p verify Info %p sysdb Info %p op_type %d\n",
               (void *)h, (int)pl.ctrl, (int)pl.port, (void *)u, u->verify_info, u->sysdb_info, (int)u->op_type);
  if (u->op_type == OP_TYPE_SPEED_CHG) {
    const auto *vi = static_cast<const optics_cfg_item *>(u->verify_info);
    OPTICS_TRACE("[optics_op_processing_done] port %d is_create %d op_type %d options 0x%x\n", (int)pl.port,
                 (int)is_create, (int)u->op_type, vi != nullptr ? vi->options : 0u);
    optics_sysdb_resume(static_cast<optics_cfg_item *>(u->verify_info));
    if (u->sysdb_info != nullptr) {
      OPTICS_TRACE("[optics_op_processing_done] proxy port %d is_create %d op_type %d options 0x%x\n", (int)pl.port,
                   (int)is_create, (int)u->op_type, static_cast<const optics_sysdb_info *>(u->sysdb_info)->options);
      answer(u->sysdb_info);
    }
  }
  // A port-mode update settles its batch only on a create completion; a non-create one leaves both
  // handles in place.
  if (is_create && u->op_type == OP_TYPE_PORT_MODE_CHG && (u->verify_info != nullptr || u->sysdb_info != nullptr)) {
    OPTICS_TRACE("[optics_op_processing_done] [OP_TYPE_PORT_MODE_CHG] port %d is_create %d op_type %d, bulk_cnt %d, "
                 "idx %d\n",
                 (int)pl.port, (int)is_create, (int)u->op_type, (int)u->bulk_count, 0);
    if (u->verify_info != nullptr && optics_verify_info_in_other_ports(ctrl, pl.port, u, 3) == 0)
      optics_sysdb_resume(static_cast<optics_cfg_item *>(u->verify_info));
    answer(u->sysdb_info);
  }
}

// Other ports that waited for the finished entry through a reference entry go on.
void release_references(const port_op_req *h, const Place &pl) {
  Optics_Ctrl_ctx *ctrl = pl.rec->controller;
  for (uint32_t q = 0; q < ctrl->num_ports && q < OPTICS_MAX_PORTS; ++q) {
    // One bit per port, 64 to a word: port 70 is bit 6 of word 1. The finished port itself is
    // skipped because its queue holds the entry and not a reference to it.
    if (q == pl.port || (h->asso_port_bm[q / 64] >> (q % 64) & 1u) == 0) continue;
    optics_ctx *qp = &ctrl->optics[q];
    // The whole queue is searched, not just the head, since the reference entry may still stand
    // behind other work. The match is by address, so the finished entry must still exist when this
    // runs.
    port_op_req *r = qp->op_list;
    while (r != nullptr && r->reference != h) r = r->next;
    if (qp->op_list == nullptr || r == nullptr) {
      if (qp->op_list == nullptr)
        OPTICS_TRACE_ERROR("Error, Ctrl %d Port %d op_list is NULL\n", (int)pl.ctrl, (int)q);
      else
        OPTICS_TRACE_ERROR("Error, Ctrl %d Port %d can't find item\n", (int)pl.ctrl, (int)q);
      OPTICS_TRACE_ERROR("Ctrl %d Port %d bitmap[%d] 0x%lx ii %d port %d can't remove op_list\n", (int)pl.ctrl,
                         (int)q, (int)(q / 64), (unsigned long)ctrl->op_pending[q / 64], (int)q, (int)pl.port);
      continue;
    }
    // An entry without a predecessor is the head, so the port's op_list moves on to the next
    // entry, which may be null.
    if (r->prev != nullptr) r->prev->next = r->next;
    else qp->op_list = r->next;
    if (r->next != nullptr) r->next->prev = r->prev;
    // The last argument tells whether the queue became empty: 1 if the reference entry was its
    // last entry, else 0.
    optics_update_port_op_bitmap(ctrl, q, qp->op_list == nullptr ? 1 : 0);
    OPTICS_TRACE("Ctrl %d Port %d found and removed noop\n", (int)pl.ctrl, (int)q);
    optics_op_queue_dump(q, 0, r);
    // Released before the entry is freed, because the timer context points back to the entry and a
    // later expiry would follow that pointer.
    optics_op_timer_release(r);
    optics_op_req_free(r);
    // The reference entry may have been the head that held this port back, so the port gets the
    // chance to start what stood behind it.
    optics_start_next_op(qp, pl.ctrl);
  }
}

// A create finished on a port whose head is a delete of insertion/removal or breakout: the delete's other ports
// are finished with it.
void create_meets_delete(const port_op_req *h, const Place &pl, const uint8_t *slots, const uint8_t *ports,
                         const uint8_t *instances, int32_t n) {
  const optics_driver_controller_delete_type *d = h->delete_req;
  if (d == nullptr || (d->op_type != OP_TYPE_OIR && d->op_type != OP_TYPE_BREAKOUT)) return;
  OPTICS_TRACE("Ctrl %d Port %d delete req, is create, op type %d check for other ports\n", (int)pl.ctrl,
               (int)pl.port, (int)d->op_type);
  optics_op::Lists more;
  for (int32_t i = 0; i < d->bulk_count; ++i) {
    const int k = optics_get_card_idx_from_slot(d->slot_num_optics_delete_type[i]);
    if (k < 0) continue;
    uint32_t inst = 0;
    uint32_t port = 0;
    // The delete lists its ports in request numbering, while the completion's arrays use instance
    // numbering. Without this step the comparisons below would mix the two.
    optics_op::to_instance(k, d->controller_num_optics_delete_type[i], d->optics_num_optics_delete_type[i], &inst,
                           &port);
    const uint8_t s = static_cast<uint8_t>(d->slot_num_optics_delete_type[i]);
    // Index of an equal interface, first sought in the completion's own list and then among those
    // gathered so far; -1 means new. The second search runs only if the first found nothing.
    int32_t same = -1;
    for (int32_t j = 0; j < n && same < 0; ++j)
      if (slots[j] == s && ports[j] == port && instances[j] == inst) same = j;
    for (int32_t j = 0; j < more.count() && same < 0; ++j)
      if (more.slot[j] == s && more.port[j] == port && more.inst[j] == inst) same = j;
    if (same >= 0) {
      OPTICS_TRACE("Ctrl %d Port %d delete req[%d], inst %d, port %d, skip as it is the same as %d\n", (int)pl.ctrl,
                   (int)pl.port, (int)i, (int)inst, (int)port, (int)same);
      continue;
    }
    OPTICS_TRACE("Ctrl %d Port %d, idx %d, 0/%d/%d/%d need processing\n", (int)pl.ctrl, (int)pl.port, (int)i, (int)s,
                 (int)inst, (int)port);
    more.slot.push_back(s);
    more.port.push_back(static_cast<uint8_t>(port));
    more.inst.push_back(static_cast<uint8_t>(inst));
  }
  if (more.count() == 0) return;
  OPTICS_TRACE("Ctrl %d Port %d, %d ports need processing\n", (int)pl.ctrl, (int)pl.port, more.count());
  optics_op_processing_done(more.slot.data(), more.port.data(), more.inst.data(), more.count(), 1, 0);
}

// Where an entry's request keeps its batch handles.
struct HandleRefs {
  // Addresses of the request's fields rather than the handles themselves, so that give_up_handles
  // can clear them in place. Both stay null for an entry without a request.
  void **vi = nullptr;
  void **sysdb = nullptr;
};
HandleRefs handle_refs(port_op_req *x) {
  if (x->create_req != nullptr) return {&x->create_req->verify_info, &x->create_req->sysdb_info};
  if (x->delete_req != nullptr) return {&x->delete_req->verify_info, &x->delete_req->sysdb_info};
  if (x->update_req != nullptr) return {&x->update_req->verify_info, &x->update_req->sysdb_info};
  return {};
}

// The copy gives up the batch handles the entry carries.
void give_up_handles(port_op_req *copy, port_op_req *e) {
  const HandleRefs c = handle_refs(copy);
  const HandleRefs h = handle_refs(e);
  // Either entry may be a reference entry with no request, and then there is nothing to compare or
  // clear.
  if (c.vi == nullptr || h.vi == nullptr) return;
  // Only an equal handle is dropped. If the copy belongs to a different batch, it keeps its handle
  // and still has to settle it.
  if (*c.vi == *h.vi) *c.vi = nullptr;
  if (*c.sysdb == *h.sysdb) *c.sysdb = nullptr;
}

// A head's wait ran out: it starts now if its ports are free, else it is failed as a refused start is (its copies
// at their heads finish with it, those still behind other work are dropped when they reach the head); a
// reference entry, which never starts, goes. Nothing happens when the head moved on meanwhile.
void wait_expired(port_op_req *e, optics_ctx *p) {
  // The head comparison comes first for a reason: after optics_start_next_op the entry may have
  // been freed, and the short-circuit then keeps e->running from being read through a stale
  // pointer.
  auto gone = [&] { return p->op_list != e || e->running || e->sent_ahead; };
  if (e == nullptr || gone()) return;
  const uint32_t ctrl = p->controller->idx;
  OPTICS_TRACE_ERROR("Ctrl %d Port %d: head waited %d s, started now or failed\n", (int)ctrl, (int)p->port,
                     (int)OPTICS_OP_WAIT_SEC);
  optics_start_next_op(p, ctrl);
  if (gone()) return;
  // The attempt to start may have given the head another wait timer. It is dropped here, because
  // the entry is now failed or removed; without a timer the call does nothing.
  optics_op_timer_release(e);
  if (e->reference != nullptr || (e->create_req == nullptr && e->delete_req == nullptr && e->update_req == nullptr)) {
    OPTICS_TRACE_ERROR("Ctrl %d Port %d: reference entry still waits, removed\n", (int)ctrl, (int)p->port);
    remove_req_from_op_list(p->controller->card->idx, p->port, ctrl);
    optics_start_next_op(p, ctrl);
    return;
  }
  OPTICS_TRACE_ERROR("Ctrl %d Port %d: head cannot start, failed\n", (int)ctrl, (int)p->port);
  // The batch handles are this head's alone to settle: its copies (those dropped unsettled when they reach their
  // heads, those finished with it) give them up.
  for (const Place &pl : optics_op::entry_places(e))
    for (port_op_req *q = pl.rec->op_list; q != nullptr; q = q->next)
      if (q != e && q->req_id == e->req_id && q->reference == nullptr) give_up_handles(q, e);
  // optics_op_processing_done ignores a head that is neither running nor sent ahead. Without the
  // mark the failure would be ignored and the port would stay blocked.
  optics_op::mark_sent(e);
  // Only a sender settles its handles on completion, and the copies have just given theirs up, so
  // this entry must be the one.
  e->sender = 1;
  const optics_op::Lists l = optics_op::running_lists(e);
  if (l.count() == 0) {
    // Nothing of it resolves to a port any more: it goes alone, or it would stay marked running for good.
    remove_req_from_op_list(p->controller->card->idx, p->port, ctrl);
    optics_start_next_op(p, ctrl);
    return;
  }
  // The entry's own create flag is passed on, since a create head ignores a non-create completion
  // and would stay in the queue.
  optics_op_processing_done(l.slot.data(), l.port.data(), l.inst.data(), l.count(), 1, e->create);
}

// A request's operation timer sits on one of its copies. A completion that retires that copy but not every other
// one (it named only some of the request's ports) hands the timer on to a copy still running: none may wait for
// good for a completion that never comes.
struct Guard {
  // The request is remembered by id and places, not by entry pointer: the entry that held the
  // timer may be freed before hand_on_guards looks for its siblings.
  uint64_t req_id;
  std::vector<Place> places;
};

// An operation's time: the short one during a replay, else the whole one.
uint64_t op_timeout_secs() { return replay_in_progress ? OPTICS_OP_TIMEOUT_SHORT_SEC : OPTICS_OP_TIMEOUT_SEC; }

// For each request whose timer was retired, looks at the heads of its ports for copies still
// running. Say it runs on ports 4, 5 and 6 and the completion named only 4, which held the timer:
// the copy on 5 gets a new one, unless 5 or 6 already has one.
void hand_on_guards(const std::vector<Guard> &guards) {
  for (const Guard &g : guards) {
    port_op_req *rest = nullptr;
    bool guarded = false;
    for (const Place &pl : g.places) {
      port_op_req *q = pl.rec->op_list;
      // A place counts only if its head is a running copy of the same request. Ports that have
      // emptied or moved on to other work are passed over.
      if (q == nullptr || !q->running || q->req_id != g.req_id) continue;
      guarded = guarded || q->op_timer != nullptr;
      if (rest == nullptr) rest = q;
    }
    if (rest != nullptr && !guarded) {
      OPTICS_TRACE("[optics_op_processing_done] Timer handed on to a copy still running\n");
      // The same request goes on: the first operation after a restart is still to come.
      rest->op_timer = optics_op_timer_setup_secs(rest, op_timeout_secs());
    }
  }
}

// Whether the entry's request carries the handle.
bool carries(const port_op_req *e, const void *vi) {
  // A null handle would match any request that carries none, so callers must rule it out first, as
  // optics_verify_info_in_other_ports does.
  return (e->create_req != nullptr && e->create_req->verify_info == vi) ||
         (e->delete_req != nullptr && e->delete_req->verify_info == vi) ||
         (e->update_req != nullptr && e->update_req->verify_info == vi);
}

}  // namespace

extern "C" {

void *optics_op_timer_tree(void) { return g_tree; }

int optics_op_complete_timer_init(void *evm) {
  void *event = nullptr;
  void *tree = nullptr;
  // The tree is built only once its event is attached, which a result above 0 reports. A null
  // event manager takes the same failure path.
  if (evm != nullptr && event_async_attach_event(evm, kTimerEventType, timer_event, nullptr, &event) > 0)
    tree = mgd_timer_tree_new(event, 0);
  if (tree == nullptr) {
    OPTICS_TRACE_ERROR("[optics_op_complete_timer_init]Failed to create timer tree.\n");
    return CERR_POSIX_ENOMEM;
  }
  // Assigned on success only, so a failed call never leaves a half-made tree behind for the arming
  // functions.
  g_tree = tree;
  OPTICS_TRACE("[optics_op_complete_timer_init]Successfully created timer tree\n");
  return 0;
}

// Chooses the duration and arms the timer. The caller must store the returned leaf in op_timer
// itself; null means that the operation runs untimed.
void *optics_op_timer_setup(port_op_req *e) {
  if (e == nullptr) return nullptr;
  uint64_t secs = op_timeout_secs();
  // A one-shot flag: the first operation armed while it is set gets 40 seconds and clears it.
  // Later ones get 1200, or 40 during a replay.
  if (first_ctrl_init_pending) {
    secs = OPTICS_OP_TIMEOUT_SHORT_SEC;
    first_ctrl_init_pending = 0;
  }
  return optics_op_timer_setup_secs(e, secs);
}

void *optics_op_timer_setup_secs(port_op_req *e, uint64_t secs) {
  if (e == nullptr) return nullptr;
  // The caller will overwrite op_timer with the new leaf. An old one still held there, for
  // instance the head's wait timer, would otherwise be lost while running.
  optics_op_timer_release(e);
  port_op_ctx *c = ctx_prepare(e);
  if (c == nullptr) {
    OPTICS_TRACE_ERROR("[optics_op_timer_setup]Null ctx during timer setup\n");
    return nullptr;
  }
  void *leaf = g_tree != nullptr ? mgd_timer_leaf_new(g_tree, 0, 0, c) : nullptr;
  if (leaf == nullptr) {
    OPTICS_TRACE_ERROR("[optics_op_timer_setup]Unable to create OP timer leaf.\n");
    ctx_free(c);
    return nullptr;
  }
  mgd_timer_leaf_start(leaf, mgd_timer_interval_t{secs, 0});
  OPTICS_TRACE("[optics_op_timer_setup]Created OP timer leaf with delay %ld sec\n", (long)secs);
  // Spans record_op_types, so that the port saves made there fall into one batch, closed when the
  // function returns.
  optics::ChkptPortBatch batch;
  record_op_types(c, e);
  // Not stored here. Until the caller puts it into op_timer, neither optics_op_timer_release nor
  // the owner check at expiry can recognise it.
  return leaf;
}

int optics_op_wait_timer_arm(port_op_req *e, optics_ctx *p) {
  if (e == nullptr || p == nullptr) return CERR_POSIX_EINVAL;
  optics_op_timer_release(e);
  // A wait names no ports: the arrays stay null and count stays 0, which is why a plain free is
  // enough on the failure path.
  auto *c = static_cast<port_op_ctx *>(calloc(1, sizeof(port_op_ctx)));
  void *leaf = c != nullptr && g_tree != nullptr ? mgd_timer_leaf_new(g_tree, 0, 0, c) : nullptr;
  if (leaf == nullptr) {
    OPTICS_TRACE_ERROR("Ctrl %d Port %d: no wait timer for the head that cannot start\n",
                       p->controller != nullptr ? (int)p->controller->idx : -1, (int)p->port);
    free(c);
    return CERR_POSIX_ENOMEM;
  }
  c->owner = e;
  // This field is what tells the expiry handler that a wait ran out and not an operation.
  c->wait_port = p;
  mgd_timer_leaf_start(leaf, mgd_timer_interval_t{OPTICS_OP_WAIT_SEC, 0});
  // Unlike optics_op_timer_setup_secs, this function stores the leaf itself. The waiting flag
  // later keeps a completion from treating the leaf as an operation timer that must be handed on.
  e->op_timer = leaf;
  e->waiting = 1;
  return 0;
}

// Safe to repeat: without a timer it returns at once, and op_timer is cleared before the leaf is
// freed.
void optics_op_timer_release(port_op_req *e) {
  if (e == nullptr || e->op_timer == nullptr) return;
  void *leaf = e->op_timer;
  e->op_timer = nullptr;
  e->waiting = 0;
  auto *c = static_cast<port_op_ctx *>(mgd_timer_leaf_get_context(leaf));
  // The context is detached before the leaf goes and freed separately afterwards, so the leaf
  // never refers to freed memory.
  mgd_timer_leaf_set_context(leaf, nullptr);
  mgd_timer_leaf_stop(leaf);
  mgd_timer_leaf_free(leaf);
  ctx_free(c);
}

// Handles expired leaves one at a time until none is left. An expired wait goes to wait_expired,
// an expired operation is completed through optics_op_processing_done with the ports saved in its
// context.
void optics_op_complete_timer_hdlr(void) {
  void *leaf = g_tree != nullptr ? mgd_timer_tree_first_expired(g_tree) : nullptr;
  if (leaf != nullptr)
    OPTICS_TRACE("[optics_op_complete_timer_hdlr] Timer expired event\n");
  else
    OPTICS_TRACE("[optics_op_complete_timer_hdlr] Timer expired event but leaf NULL\n");
  epm_trace(1, "OP COMPLETE EXPIRED!");
  epm_trace(4, "OP COMPLETE EXPIRED!");
  while (leaf != nullptr) {
    auto *c = static_cast<port_op_ctx *>(mgd_timer_leaf_get_context(leaf));
    // The owner gives the timer up before anything else runs: nothing below may free this leaf again.
    port_op_req *owner = c != nullptr ? c->owner : nullptr;
    // The comparison spares a different timer that the owner may hold by now; only a reference to
    // this very leaf is cleared.
    if (owner != nullptr && owner->op_timer == leaf) {
      owner->op_timer = nullptr;
      owner->waiting = 0;
    }
    mgd_timer_leaf_stop(leaf);
    mgd_timer_leaf_free(leaf);
    if (c != nullptr && c->wait_port != nullptr) {
      optics_ctx *wp = c->wait_port;
      // Both pointers were copied out above, so the context can go before wait_expired, which may
      // arm new timers or remove the owner.
      ctx_free(c);
      wait_expired(owner, wp);
    } else if (c == nullptr) {
      OPTICS_TRACE_ERROR(
          "[optics_op_complete_timer_hdlr] Got NULL context from resume timer hence ignoring this event.\n");
    } else {
      OPTICS_TRACE("[optics_op_complete_timer_hdlr] Max time reached since op started for bulk request cnt %d\n",
                   (int)c->count);
      // Completed as what it is: a create head ignores a non-create completion and would stay blocked.
      const uint32_t is_create = owner != nullptr ? owner->create : 0;
      // The context's arrays are passed by pointer, so it is freed only after this call. The
      // completion cannot free it too, because the owner has already given the leaf up.
      optics_op_processing_done(c->slot, c->port, c->ctrl, (int32_t)c->count, 0, is_create);
      ctx_free(c);
    }
    // The tree is asked afresh each time, since handling one expiry may release other leaves, and
    // a remembered successor could be gone.
    leaf = mgd_timer_tree_first_expired(g_tree);
  }
}

// Finishes the head entry of each listed port: stops its timer, settles its batch handles, lets go
// the ports waiting on it, removes it and starts the next entry. Timers retired on the way are
// handed on at the end.
void optics_op_processing_done(const uint8_t *slots, const uint8_t *ports, const uint8_t *instances, int32_t n,
                               uint32_t free_timer, uint32_t is_create) {
  (void)free_timer;  // every timer still held is released through its owner below
  // A port this completion finishes is saved by the follow-ups and again when its queue empties: once is enough.
  optics::ChkptPortBatch batch;
  if (slots == nullptr || ports == nullptr || instances == nullptr) {
    OPTICS_TRACE_ERROR("Null port info or ctx\n");
    return;
  }
  OPTICS_TRACE("[optics_op_processing_done] op req done for intf_cnt %d is_create %d\n", (int)n, (int)is_create);
  std::vector<Guard> guards;
  Place prev;
  for (int32_t i = 0; i < n; ++i) {
    const int k = optics_get_card_idx_from_slot(slots[i]);
    if (k < 0) {
      OPTICS_TRACE_ERROR("[optics_op_processing_done] Can't find card idx from slot %d\n", slots[i]);
      continue;
    }
    Place pl;
    if (!optics_op::from_instance(k, instances[i], ports[i], "optics_op_processing_done", pl)) continue;
    OPTICS_TRACE("[optics_op_processing_done] op req done, slot[%d] %d, port[%d] %d, port_num %d optics_num %d "
                 "inst_num %d controller_num %d \n",
                 (int)i, slots[i], (int)i, ports[i], ports[i], (int)pl.port, instances[i], (int)pl.ctrl);
    // Only the port handled just before is compared, which catches the interfaces of one
    // broken-out port when they stand side by side in the list.
    if (pl.same(prev)) {
      OPTICS_TRACE("[optics_op_processing_done]Skipping the request for port %d as this port has already been "
                   "processed in the list\n",
                   (int)pl.port);
      continue;
    }
    prev = pl;
    optics_ctx *p = pl.rec;
    port_op_req *h = p->op_list;
    // A create at the head can only be finished by a create completion. The reverse is allowed: a
    // create completion may finish a delete at the head.
    if (h != nullptr && !is_create && h->create) {
      OPTICS_TRACE("[optics_op_processing_done] op req done, %d, slot/port: %d/%d. create req in progress. Ignore "
                   "non-create op_complete\n",
                   (int)i, slots[i], ports[i]);
      continue;
    }
    if (h != nullptr && !h->running && !h->sent_ahead) {
      // Nothing of this port was started: a completion cannot finish work that never went out.
      OPTICS_TRACE_ERROR("[optics_op_processing_done] Ctrl %d Port %d: head not started, completion ignored\n",
                         (int)pl.ctrl, (int)pl.port);
      continue;
    }
    if (h != nullptr) {
      if (h->op_timer != nullptr) {
        OPTICS_TRACE("[optics_op_processing_done] Stop timer since op is done\n");
        // The places are copied while the entry still exists. A wait timer needs no guard, since
        // nothing of that request has been started.
        if (!h->waiting) guards.push_back({h->req_id, optics_op::entry_places(h)});
        optics_op_timer_release(h);
      }
      // The copies on the request's other ports are not senders, so the batch is not settled once
      // per port.
      if (h->sender) {
        OPTICS_TRACE("[optics_op_processing_done] op_list %p:%d create %p delete %p update %p\n", (void *)h,
                     (int)pl.port, (void *)h->create_req, (void *)h->delete_req, (void *)h->update_req);
        settle_handles(h, pl, is_create);
      }
      // Must come before the removal below: it reads the entry's port bitmap and finds the waiting
      // entries by its address.
      release_references(h, pl);
      if (is_create) create_meets_delete(h, pl, slots, ports, instances, n);
    }
    // A media type change that ends here (its clients never finished it) resumes its batch.
    if (h != nullptr && optics_media_type_is_change(h)) optics_media_type_batch_resume(p);
    // The follow-up may have finished this port already; only the entry seen here is retired.
    if (p->op_list == h) {
      remove_req_from_op_list((uint32_t)k, pl.port, pl.ctrl);
      optics_start_next_op(p, pl.ctrl);
    }
    // The client is told in completion numbering, as the caller passed it, and not with the
    // resolved controller and port.
    if (p->skip_intf_create) {
      OPTICS_TRACE("skip_intf_create\n");
      optics_notify_portmode_client(slots[i], ports[i], instances[i], is_create);
    }
  }
  // Done after the whole list, because a copy that still looks running midway may belong to a port
  // further down and be retired as well.
  hand_on_guards(guards);
}

// Searches the queues of one controller for a further holder of the request's verify_info. The
// finishing port is left out, as are the request's own copies at the heads of its other ports.
int optics_verify_info_in_other_ports(Optics_Ctrl_ctx *ctrl, uint32_t port, const void *req, uint32_t kind) {
  if (ctrl == nullptr || req == nullptr) return 0;
  std::vector<Place> covered;
  const void *vi = nullptr;
  const char *what = "";
  if (kind == 1) {
    const auto *r = static_cast<const optics_driver_controller_create_type *>(req);
    covered = optics_op::create_places(r);
    vi = r->verify_info;
    what = "create";
  } else if (kind == 2) {
    const auto *r = static_cast<const optics_driver_controller_delete_type *>(req);
    covered = optics_op::delete_places(r);
    vi = r->verify_info;
    what = "delete";
  } else if (kind == 3) {
    const auto *r = static_cast<const optics_driver_controller_update_type *>(req);
    covered = optics_op::update_places(r);
    vi = r->verify_info;
    what = "update";
  }
  // Also reached for a kind outside 1 to 3, which leaves the handle null. No handle means that
  // there is nothing to find.
  if (vi == nullptr) return 0;
  // Ports of this request on this controller. Places on other controllers are dropped, since only
  // this controller's queues are searched.
  std::vector<uint32_t> own;
  for (const Place &pl : covered) {
    if (pl.rec == nullptr || pl.rec->controller != ctrl) continue;
    own.push_back(pl.port);
    OPTICS_TRACE("Port %d in the same %s req. num of ports %d\n", (int)pl.port, what, (int)own.size());
  }
  // With start_port 2 and num_ports 8 the search covers ports 2 to 9, cut off at OPTICS_MAX_PORTS.
  const uint32_t end = (uint32_t)ctrl->start_port + ctrl->num_ports;
  for (uint32_t q = ctrl->start_port; q < end && q < OPTICS_MAX_PORTS; ++q) {
    if (q == port) continue;
    const port_op_req *e = ctrl->optics[q].op_list;
    bool in_req = false;
    for (uint32_t o : own) in_req = in_req || o == q;
    // A port of the request holds the request's own copy at its head.
    if (in_req && e != nullptr) e = e->next;
    // On one of the request's own ports the walk starts at the second entry: for a queue of its
    // copy followed by X, only X is checked.
    for (; e != nullptr; e = e->next) {
      if (!carries(e, vi)) continue;
      const char *in = e->create_req != nullptr && e->create_req->verify_info == vi   ? "create"
                       : e->delete_req != nullptr && e->delete_req->verify_info == vi ? "delete"
                                                                                      : "update";
      OPTICS_TRACE("Found verify_info 0x%p in %s rq\n", vi, in);
      OPTICS_TRACE("Found verify_info 0x%p in port %d op list\n", vi, (int)q);
      return 1;
    }
  }
  return 0;
}

// Answers from the head of the first listed port only; the other elements are not looked at. Error
// codes come back through the same unsigned result as the types.
uint32_t optics_driver_get_op_type(uint32_t slot, const uint8_t *ports, const uint8_t *instances, int32_t n,
                                   uint8_t is_create) {
  const int k = optics_get_card_idx_from_slot(slot);
  if (k < 0) {
    OPTICS_TRACE_ERROR("[optics_driver_get_op_type] Can't find card idx from slot %d\n", (int)slot);
    return CERR_POSIX_EINVAL;
  }
  OPTICS_TRACE("[optics_driver_get_op_type]request for intf_cnt %d is_create %d\n", (int)n, (int)is_create);
  if (n <= 0 || ports == nullptr || instances == nullptr) return 0;
  Place pl;
  if (!optics_op::from_instance(k, instances[0], ports[0], "optics_driver_get_op_type", pl)) return CERR_POSIX_EINVAL;
  const port_op_req *h = pl.rec->op_list;
  // An update answers whatever is_create says, while deletes and creates must agree with it. A
  // create head asked with is_create 0 falls through to the saved type.
  if (h != nullptr && h->update_req != nullptr) {
    OPTICS_TRACE("[optics_driver_get_op_type] port %d is_create %d op_type %d update_req->verify_info %p\n",
                 (int)pl.port, (int)is_create, (int)h->update_req->op_type, h->update_req->verify_info);
    return h->update_req->op_type;
  }
  if (h != nullptr && !is_create && h->delete_req != nullptr) {
    const optics_driver_controller_delete_type *d = h->delete_req;
    // The same mapping as in started_op_type, so a running delete reports the type that was
    // recorded for its ports.
    if (d->rollback_flag) return OP_TYPE_ROLLBACK;
    return d->op_type == OP_TYPE_CARD_DELETE ? (uint32_t)OP_TYPE_OIR : d->op_type;
  }
  if (h != nullptr && is_create && h->create_req != nullptr)
    return h->create_req->rollback_flag ? (uint32_t)OP_TYPE_ROLLBACK : h->create_req->op_type;
  OPTICS_TRACE("[optics_driver_get_op_type]request not found. Get from saved op_type. 0x%x\n", pl.rec->op_type);
  return pl.rec->op_type;
}

}  // extern "C"
