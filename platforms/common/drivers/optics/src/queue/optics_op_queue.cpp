// The per-port operation queue: enqueue, append and removal, the pending bitmap and the queue dump.
#include "optics_queue.h"

#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <vector>

#include "hostos/thread/thread.h"
#include "optics_driver_lib.h"
#include "optics_ha.h"
#include "optics_lookup.h"
#include "optics_notify.h"
#include "optics_op_internal.h"
#include "optics_req_rec.h"

namespace {

using optics_op::Place;

// Told when the manager is stopping and no controller of any card has queued work left; the shutdown registers it.
std::atomic<optics_op_drained_fn> g_drained{nullptr};
// Null until a callback is registered. optics_op_proxy_resume hands it the batch handle it was
// given, and does nothing while this is null.
std::atomic<optics_op_proxy_resume_fn> g_proxy_resume{nullptr};

// An entry this enqueue appended, so that a failure part-way takes it back out.
struct Made {
  // Kept by value, so the port record can still be reached through it when the entry in e has
  // already been completed and freed.
  Place at;
  port_op_req *e;
  bool was_head;
};

// Works for an entry at any position: with no predecessor the list head moves to e->next,
// otherwise the predecessor is joined to the successor. The entry itself is not freed, and its
// links are cleared so that it points at no neighbour afterwards.
void unlink_entry(optics_ctx *p, port_op_req *e) {
  if (e->prev != nullptr) e->prev->next = e->next;
  else p->op_list = e->next;
  if (e->next != nullptr) e->next->prev = e->prev;
  e->prev = e->next = nullptr;
}

// Takes the entries of a failed enqueue out again: no port waits behind work that will never start.
void take_back(std::vector<Made> &made) {
  // Newest first, so a port that got two entries from this request loses the later one before the
  // earlier one.
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    OPTICS_TRACE_ERROR("Ctrl %d Port %d: request not queued, its entry taken back\n", (int)it->at.ctrl,
                       (int)it->at.port);
    unlink_entry(it->at.rec, it->e);
    // This must follow the unlink, because the pending bit is worked out from what is left in the
    // list. A port that had older work keeps its bit set; a port whose only entry was this one has
    // it cleared.
    optics_update_port_op_bitmap(it->at.rec->controller, it->at.port, it->at.rec->op_list == nullptr ? 1 : 0);
    // The timer goes before the entry, as in remove_req_from_op_list, so that no timer outlives
    // the entry it was set up for.
    optics_op_timer_release(it->e);
    optics_op_req_free(it->e);
  }
  made.clear();
}

// The batch handles leave every copy already made, not only the ones made later: a request that waits does not
// suspend its batch, so none of its copies may resume it.
void strip_handles(std::vector<Made> &made, void *vi) {
  // Each entry has its own head record, so clearing the handles in the shared request does not
  // reach copies made earlier. This loop does that for them, and the caller must run it while it
  // still has the verify handle to pass as vi.
  for (Made &m : made) {
    if (vi != nullptr) optics_remove_verify_info_from_reqs(m.e, vi);
    if (m.e->update_req != nullptr) m.e->update_req->sysdb_info = nullptr;
    if (m.e->delete_req != nullptr) m.e->delete_req->sysdb_info = nullptr;
    if (m.e->create_req != nullptr) m.e->create_req->sysdb_info = nullptr;
  }
}

void lists_of(const port_op_req *e, optics_op::Lists &l) { l = optics_op::running_lists(e); }

// The request goes out from the last entry made at the head of its port, so that its timer completes only running
// work: a request naming one port twice, apart, queues its second entry behind its first.
port_op_req *sender_of(const std::vector<Made> &made) {
  // For ports 1, 2, 1 the entries are 1 (head), 2 (head) and 1 (behind the first), so the entry of
  // port 2 is returned. The result is null when no entry was made at a head.
  port_op_req *sender = nullptr;
  for (const Made &m : made)
    if (m.was_head) sender = m.e;
  return sender;
}

// Whether the port runs a coherent module whose CoherentDSP create follows before the resync ends.
bool coherent_port(const optics_ctx *p) {
  return OPTICS_STATE_IS_PRESENT(p->state) && p->coh_cfg != nullptr && OPTICS_TYPE_IS_COHERENT(p->optics_type);
}

// One handle of either kind is enough to report the batch as suspended. Once both have been
// cleared the answer is 0 and the caller has nothing to wait for.
uint32_t batch_result(const void *vi, const void *sysdb) {
  return vi != nullptr || sysdb != nullptr ? (uint32_t)OPTICS_BATCH_SUSPENDED : 0u;
}

// Every queued request, of every entry of every port.
template <class Fn>
void each_queued_request(Fn &&fn) {
  // The handles are passed as the entry's own fields, so a callback that takes them by reference
  // can clear them in place. The callback must not unlink or free entries, since e->next is read
  // after it returns. Only a delete passes its request as the third argument; that is how a
  // callback tells deletes from the rest.
  for (optics_card_ctx &card : optics_get_driver_ctx()->card)
    for (Optics_Ctrl_ctx &ctrl : card.controller)
      for (optics_ctx &p : ctrl.optics)
        for (port_op_req *e = p.op_list; e != nullptr; e = e->next) {
          if (e->create_req != nullptr) fn(e->create_req->verify_info, e->create_req->sysdb_info, nullptr);
          if (e->delete_req != nullptr) fn(e->delete_req->verify_info, e->delete_req->sysdb_info, e->delete_req);
          if (e->update_req != nullptr) fn(e->update_req->verify_info, e->update_req->sysdb_info, nullptr);
        }
}

}  // namespace

// A bulk request shared by the entries one enqueue made of it: each entry owns a copy of the request's head record
// (its batch handles are its own to clear) whose arrays are the shared request's. The enqueue holds one reference
// while it works, each entry one; the last to go frees the request. Exactly one of the three is set.
struct optics_op_share {
  // With three ports the count goes from 1 to 4 during the enqueue and is 3 once the enqueue lets
  // go, if no entry has completed by then. It is a plain integer, so two threads must not change
  // the count of one share at the same time.
  uint32_t refs;
  optics_driver_controller_create_type *create;
  optics_driver_controller_delete_type *del;
  optics_driver_controller_update_type *update;
};

namespace {

// The count starts at 1 for the enqueue itself. Without that reference the request could be freed
// while the enqueue still reads it, for instance when a refused start completes every entry at
// once. On null the request still belongs to the caller, which has to free it.
optics_op_share *share_alloc() {
  auto *sh = static_cast<optics_op_share *>(calloc(1, sizeof(optics_op_share)));
  if (sh != nullptr) sh->refs = 1;
  return sh;
}
optics_op_share *share_new(optics_driver_controller_create_type *r) {
  optics_op_share *sh = share_alloc();
  if (sh != nullptr) sh->create = r;
  return sh;
}
optics_op_share *share_new(optics_driver_controller_delete_type *r) {
  optics_op_share *sh = share_alloc();
  if (sh != nullptr) sh->del = r;
  return sh;
}
optics_op_share *share_new(optics_driver_controller_update_type *r) {
  optics_op_share *sh = share_alloc();
  if (sh != nullptr) sh->update = r;
  return sh;
}

// Frees the request together with its arrays, so every head record made by share_head must be out
// of use by the time the last reference goes.
void share_drop(optics_op_share *sh) {
  if (sh == nullptr || --sh->refs != 0) return;
  optics_free_create_req(sh->create);
  optics_free_delete_req(sh->del);
  optics_free_update_req(sh->update);
  free(sh);
}

// An entry's request: the shared request's head record as it is now, its arrays read through the share. NULL:
// no memory.
template <class Req>
Req *share_head(optics_op_share *sh, const Req *now) {
  // A shallow copy: the scalars and batch handles become the entry's own, while the array pointers
  // still lead into the shared request. Changes made to the request before this call show up in
  // the copy, later ones do not.
  auto *h = static_cast<Req *>(calloc(1, sizeof(Req)));
  if (h == nullptr) return nullptr;
  *h = *now;
  // Counted only once the copy exists, so after a null return the caller has no reference to give
  // back for this entry.
  ++sh->refs;
  return h;
}

}  // namespace

extern "C" {

// The release store pairs with the acquire loads, so a thread that sees the new callback also sees
// what was written before it was registered.
void optics_op_queue_set_drained_cb(optics_op_drained_fn fn) { g_drained.store(fn, std::memory_order_release); }

void optics_op_queue_set_proxy_resume(optics_op_proxy_resume_fn fn) {
  g_proxy_resume.store(fn, std::memory_order_release);
}
optics_op_drained_fn optics_op_queue_get_drained_cb(void) { return g_drained.load(std::memory_order_acquire); }
optics_op_proxy_resume_fn optics_op_queue_get_proxy_resume(void) {
  return g_proxy_resume.load(std::memory_order_acquire);
}

void optics_op_proxy_resume(void *sysdb_info) {
  // The pointer is loaded once and then both tested and called, so a registration changed in
  // between cannot turn a passed test into a null call.
  if (const optics_op_proxy_resume_fn resume = g_proxy_resume.load(std::memory_order_acquire)) resume(sysdb_info);
}

// Frees the entry and its hold on the request, but does not unlink it or release its timer.
// Callers do both first, as take_back and remove_req_from_op_list show.
void optics_op_req_free(port_op_req *e) {
  if (e == nullptr) return;
  if (e->share != nullptr) {
    // Plain free is needed here: the record belongs to the entry, but its arrays belong to the
    // share and other entries may still be reading them. share_drop releases those when the last
    // entry goes.
    free(e->create_req);
    free(e->delete_req);
    free(e->update_req);
    share_drop(e->share);
  } else {
    optics_free_create_req(e->create_req);
    optics_free_delete_req(e->delete_req);
    optics_free_update_req(e->update_req);
  }
  free(e);
}

// Gives the entry a full copy of its request, so that its arrays can be rewritten without changing
// what the other entries of the same request read. An entry that already owns its request returns
// 0 untouched. On CERR_POSIX_ENOMEM the entry is still shared and unchanged, because the old
// record is freed only after the copy has succeeded.
int optics_op_own_request(port_op_req *e) {
  if (e == nullptr || e->share == nullptr) return 0;
  if (e->create_req != nullptr) {
    optics_driver_controller_create_type *c = optics_copy_controller_create(e->create_req);
    if (c == nullptr) return CERR_POSIX_ENOMEM;
    free(e->create_req);
    e->create_req = c;
  }
  if (e->delete_req != nullptr) {
    optics_driver_controller_delete_type *c = optics_copy_controller_delete(e->delete_req);
    if (c == nullptr) return CERR_POSIX_ENOMEM;
    free(e->delete_req);
    e->delete_req = c;
  }
  if (e->update_req != nullptr) {
    optics_driver_controller_update_type *c = optics_copy_controller_update(e->update_req);
    if (c == nullptr) return CERR_POSIX_ENOMEM;
    free(e->update_req);
    e->update_req = c;
  }
  // Last, because the copies above read their arrays through the share; dropping it earlier could
  // free those arrays first. Clearing e->share then makes optics_op_req_free release the whole
  // request instead of just its head record.
  share_drop(e->share);
  e->share = nullptr;
  return 0;
}

void optics_op_queue_dump(uint32_t port, uint32_t idx, const port_op_req *e) {
  if (e == nullptr) return;
  OPTICS_TRACE("Port %d Queue: Idx %d\n", (int)port, (int)idx);
  if (const optics_driver_controller_create_type *c = e->create_req)
    OPTICS_TRACE("Create Req: intf_type %d, bulk cnt %d, op_type, %d is resync %d, rollback %d, verify_info %p, "
                 "sysdb_info %p\n",
                 (int)c->intf_type, (int)c->bulk_count, (int)c->op_type, (int)c->is_resync, (int)c->rollback_flag,
                 c->verify_info, c->sysdb_info);
  if (const optics_driver_controller_delete_type *d = e->delete_req)
    OPTICS_TRACE("Delete Req: intf_type %d, bulk cnt %d, op_type %d, rollback %d, verify_info %p, sysdb_info %p\n",
                 (int)d->intf_type, (int)d->bulk_count, (int)d->op_type, (int)d->rollback_flag, d->verify_info,
                 d->sysdb_info);
  if (const optics_driver_controller_update_type *u = e->update_req)
    OPTICS_TRACE("Update Req: intf_type %d, bulk cnt %d, op_type %d, rollback %d, verify_info %p, sysdb_info %p\n",
                 (int)u->intf_type, (int)u->bulk_count, (int)u->op_type, (int)u->rollback_flag, u->verify_info,
                 u->sysdb_info);
  // The associated port bitmap is printed with word 1 before word 0, so it reads as one 128-bit
  // number with port 0 at the right.
  OPTICS_TRACE("create %d, op_started %d, prev %p next %p, reference %p, op_timer %p, asso_port_bm: 0x%016lx%016lx, "
               "breakout_type %d\n",
               (int)e->create, (int)e->op_started, (void *)e->prev, (void *)e->next, (void *)e->reference, e->op_timer,
               (unsigned long)e->asso_port_bm[1], (unsigned long)e->asso_port_bm[0], (int)e->breakout_type);
}

// Sets the port's pending bit when done is 0 and clears it otherwise, then moves the card's driver
// state to match. Callers change the port's list first and derive done from it. Port numbers of
// 192 and above do not fit the three words and are ignored.
void optics_update_port_op_bitmap(Optics_Ctrl_ctx *ctrl, uint32_t p, uint32_t done) {
  if (ctrl == nullptr || p >= 3 * 64) return;
  uint64_t *bm = ctrl->op_pending;
  OPTICS_TRACE("Ctrl %d Port %d Done %d Bitmap before update 0x%lx %lx %lx\n", (int)ctrl->idx, (int)p, (int)done,
               (unsigned long)bm[0], (unsigned long)bm[1], (unsigned long)bm[2]);
  // Port 70, for example, is word 1, bit 6. The 64-bit constant matters: shifting a plain int by
  // 32 or more would be undefined.
  const uint64_t bit = uint64_t{1} << (p % 64);
  if (done) bm[p / 64] &= ~bit;
  else bm[p / 64] |= bit;
  OPTICS_TRACE("Ctrl %d Port %d Done %d Bitmap after update 0x%lx %lx %lx\n", (int)ctrl->idx, (int)p, (int)done,
               (unsigned long)bm[0], (unsigned long)bm[1], (unsigned long)bm[2]);
  optics_card_ctx *card = ctrl->card;
  if ((bm[0] | bm[1] | bm[2]) != 0) {
    if (card != nullptr) optics_set_driver_state(card, OPTICS_DRIVER_STATE_INTF_OPER_IN_PROG);
    return;
  }
  // While the driver is initialized an empty bitmap just ends the operation state. The drained
  // callback below is reached only when that flag is clear.
  if (optics_get_driver_ctx()->initialized) {
    if (card != nullptr) optics_set_driver_state(card, OPTICS_DRIVER_STATE_INIT_SUCCESS);
    return;
  }
  // A shutdown waits for the last operation of every controller, not only this one's: its check is told.
  if (const optics_op_drained_fn drained = g_drained.load(std::memory_order_acquire)) drained();
}

// Appends the entry at the tail and takes no action to start it: the enqueue that made it decides
// that after all its entries are in place. A caller that needs to know whether the port was idle
// has to look at op_list before this call, since afterwards the list is not empty.
void add_pending_op_req_to_per_port_list(uint32_t card_idx, uint32_t port, uint32_t ctrl_idx, port_op_req *e) {
  OPTICS_TRACE("[add_pending_op_req_to_per_port_list] adding new request for port %d controller %d\n", (int)port,
               (int)ctrl_idx);
  optics_ctx *p = optics_op::port_rec((int)card_idx, ctrl_idx, port, "add_pending_op_req_to_per_port_list");
  if (p == nullptr || e == nullptr) return;
  e->next = nullptr;
  if (p->op_list == nullptr) {
    OPTICS_TRACE("[add_pending_op_req_to_per_port_list] OP req list null, creating newreq for port %d controller %d\n",
                 (int)port, (int)ctrl_idx);
    e->prev = nullptr;
    p->op_list = e;
  } else {
    port_op_req *t = p->op_list;
    while (t->next != nullptr) t = t->next;
    t->next = e;
    e->prev = t;
  }
  // Done is 0 whether or not the port already had work; setting a bit that is set changes nothing.
  optics_update_port_op_bitmap(p->controller, port, 0);
  // A reference entry never starts: at the head it waits for the entry it names, under its wait timer.
  if (e->reference != nullptr) optics_op::guard_head(p);
  uint32_t i = 0;
  for (const port_op_req *q = p->op_list; q != nullptr; q = q->next) optics_op_queue_dump(port, i++, q);
}

// Drops the head of the port's queue once its operation is over, and with it the entry's reference
// to a shared request. The next entry becomes the head but is not started or given a timer here,
// so that remains for the caller to arrange. Pointers to the old head are invalid after this call.
void remove_req_from_op_list(uint32_t card_idx, uint32_t port, uint32_t ctrl_idx) {
  optics_ctx *p = optics_op::port_rec((int)card_idx, ctrl_idx, port, "remove_req_from_op_list");
  if (p == nullptr) return;
  port_op_req *h = p->op_list;
  if (h == nullptr) {
    OPTICS_TRACE("[remove_req_from_op_list] No op_list for optics num %d\n", (int)port);
    return;
  }
  p->op_list = h->next;
  // The new head must have no predecessor, since unlink_entry takes a null prev as the sign that
  // op_list itself has to move.
  if (p->op_list != nullptr) p->op_list->prev = nullptr;
  OPTICS_TRACE("[remove_req_from_op_list] Freeing op for optics num %d op_list %p from op_ctx since op is done\n",
               (int)port, (void *)h);
  if (h->create_req == nullptr && h->delete_req != nullptr)
    OPTICS_TRACE("[remove_req_from_op_list] Freeing op for optics num %d.  delete req deleted\n", (int)port);
  if (h->update_req != nullptr)
    OPTICS_TRACE("[remove_req_from_op_list] Freeing op for optics num %d from op_ctx for update_req\n", (int)port);
  // An entry never goes while it still owns a timer.
  optics_op_timer_release(h);
  optics_op_req_free(h);
  // The bit says whether the port has work queued: it stays while entries remain.
  optics_update_port_op_bitmap(p->controller, port, p->op_list == nullptr ? 1 : 0);
  if (p->op_list == nullptr) {
    OPTICS_TRACE("[remove_req_from_op_list] op list for optics num %d is empty\n", (int)port);
    return;
  }
  uint32_t i = 0;
  for (const port_op_req *q = p->op_list; q != nullptr; q = q->next) optics_op_queue_dump(port, i++, q);
}

// Queues a create on each port it names and starts it if all of them were idle. It takes over r on
// every path, so the caller must not use or free it afterwards. It returns 0 when queued or
// started without batch handles, OPTICS_BATCH_SUSPENDED when started with them, and otherwise an
// error code or the driver's own result.
uint32_t add_create_req_to_list(optics_driver_controller_create_type *r, uint32_t keep_batch) {
  if (r == nullptr) {
    OPTICS_TRACE_ERROR("[add_create_req_to_list] Null create req or ctx\n");
    return CERR_POSIX_ENOMEM;
  }
  OPTICS_TRACE("[add_create_req_to_list]Adding new create req of size %d\n", (int)r->bulk_count);
  if (r->bulk_count <= 0 || r->intf_attr_array == nullptr) {
    optics_free_create_req(r);
    return 0;
  }
  // The slot of the first interface stands for the whole request: every later instance and port is
  // resolved on this one card.
  const int k = optics_get_card_idx_from_slot(r->intf_attr_array[0].slot);
  if (k < 0) {
    OPTICS_TRACE_ERROR("[add_create_req_to_list] Can't find card idx from create req\n");
    optics_free_create_req(r);
    return CERR_POSIX_ENOMEM;
  }
  const int32_t n = r->bulk_count;
  std::vector<Place> at(static_cast<size_t>(n));
  bool wait = false;
  for (int32_t i = 0; i < n; ++i) {
    const optics_driver_intf_attr_type &a = r->intf_attr_array[i];
    // All ports are resolved before any entry is made, so one bad number rejects the request with
    // no queue touched and nothing to take back.
    if (!optics_op::from_instance(k, a.instance, a.port, "add_create_req_to_list", at[i])) {
      optics_free_create_req(r);
      return CERR_POSIX_EINVAL;
    }
    optics_ctx *p = at[i].rec;
    // Repeats of the port just before are not tested again. One busy port is enough to make the
    // whole request wait.
    if ((i == 0 || !at[i].same(at[i - 1])) && p->op_list != nullptr) {
      wait = true;
      OPTICS_TRACE("[add_create_req_to_list] queued the create op of size %d since controller %d port %d has ops in "
                   "progress\n",
                   (int)n, (int)at[i].ctrl, (int)at[i].port);
    }
    // The flag is kept in the request, so the mark is made for the first coherent port only,
    // however many the request covers.
    if (r->resync_end_send == 0 && coherent_port(p)) {
      r->resync_end_send = 1;
      optics_driver_mark_coh_dsp_sync(1);
    }
  }
  // Done before any entry is made, so every copy taken by share_head carries the changed type and
  // the empty handles. With keep_batch set, a waiting request keeps both as they came.
  if (wait && !keep_batch && (r->op_type == OP_TYPE_OIR || r->op_type == OP_TYPE_BREAKOUT)) {
    OPTICS_TRACE("[add_create_req_to_list] skipping suspend and resumefor controller %d port %d, size %d\n",
                 (int)at[0].ctrl, (int)at[0].port, (int)n);
    r->op_type = OP_TYPE_OIR;
    r->verify_info = nullptr;
    r->sysdb_info = nullptr;
  }
  // Every entry reads the one request: no port's entry holds a copy of the whole bulk request.
  optics_op_share *sh = share_new(r);
  if (sh == nullptr) {
    OPTICS_TRACE_ERROR("[add_create_req_to_list]Failed sharing create_req with bulk_count %d\n", (int)n);
    optics_free_create_req(r);
    return CERR_POSIX_ENOMEM;
  }
  const uint64_t id = optics_op::next_req_id();
  std::vector<Made> made;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t bo = r->breakout_array != nullptr ? r->breakout_array[i] : 0;
    if (i > 0 && at[i].same(at[i - 1])) {
      OPTICS_TRACE("[add_create_req_to_list]Create req for multiple interfaces of the port %d, hence skip adding to "
                   "the list\n",
                   (int)at[i].port);
      // A later interface of the port can replace the breakout value but not erase it: 0 then 4
      // gives 4, and 4 then 0 stays 4.
      if (bo != 0 && !made.empty()) {
        OPTICS_TRACE("[add_create_req_to_list]port %d. Updated BO mode from %d to %d\n", (int)at[i].port,
                     (int)made.back().e->breakout_type, (int)bo);
        made.back().e->breakout_type = bo;
      }
      continue;
    }
    port_op_req *e = optics_op::new_entry(id);
    optics_driver_controller_create_type *copy = e != nullptr ? share_head(sh, r) : nullptr;
    if (copy == nullptr) {
      OPTICS_TRACE_ERROR("[add_create_req_to_list]Failed copying create_req with bulk_count %d\n", (int)n);
      // Plain free, because the entry has no request or share attached yet. If this is the third
      // port, the count is 3 here: take_back lowers it to 1 and share_drop to 0, which frees the
      // request.
      free(e);
      take_back(made);
      share_drop(sh);
      return CERR_POSIX_ENOMEM;
    }
    e->create_req = copy;
    e->share = sh;
    e->create = 1;
    e->breakout_type = bo;
    // The arguments are evaluated before the append below, so the last field still tells whether
    // the port was idle. Asked afterwards, it would be false for every entry.
    made.push_back({at[i], e, at[i].rec->op_list == nullptr});
    add_pending_op_req_to_per_port_list((uint32_t)k, at[i].port, at[i].ctrl, e);
  }
  uint32_t rc = 0;
  // Nothing goes out if any port was busy, even when others are idle. Otherwise one entry sends
  // the bulk request on behalf of all of them.
  port_op_req *last = wait ? nullptr : sender_of(made);
  if (last != nullptr) {
    OPTICS_TRACE("[add_create_req_to_list] Starting create_req of size %d for port %d as there is no op currently "
                 "going on\n",
                 (int)n, (int)made.back().at.port);
    // Marking comes before the start because the refusal path needs it too: running_lists names
    // the ports whose copy is running, and those are the ones to complete.
    optics_op::mark_sent(last);
    const int lrc = optics_driver_controller_create(last->create_req);
    if (lrc == 0) {
      last->sender = 1;
      last->op_timer = optics_op_timer_setup(last);
      rc = batch_result(r->verify_info, r->sysdb_info);
    } else {
      OPTICS_TRACE_ERROR("Create request failed rc %d\n", lrc);
      optics_op::Lists l;
      lists_of(last, l);
      // The lists are a local copy, so they stay valid while the completion removes the entries
      // they were built from. From here on the entry in last may be gone.
      optics_op_processing_done(l.slot.data(), l.port.data(), l.inst.data(), l.count(), 0, last->create);
      rc = (uint32_t)lrc;
    }
  }
  // Goes through the port record rather than the entry, which a refused start may already have
  // freed. It matters most when the request waits: with port 1 busy and port 2 idle, the new entry
  // at the head of port 2 has no timer yet and gets its wait timer here.
  for (const Made &m : made) optics_op::guard_head(m.at.rec);
  OPTICS_TRACE("[add_create_req_to_list] Freeing mem for the original create req of size %d. rc 0x%x\n", (int)n, rc);
  share_drop(sh);
  return rc;
}

// Queues a delete on each port that resolves and starts it if all of those were idle. It takes
// over r unless r is null. Running out of memory returns 0 with *out set to null, so the return
// value alone does not show it. On success *out is the entry of the last port queued, and it is
// not written when no port resolves.
uint32_t add_delete_req_to_list(optics_driver_controller_delete_type *r, port_op_req **out, uint32_t keep_batch) {
  if (r == nullptr) {
    OPTICS_TRACE_ERROR("[add_delete_req_to_list]Null delete req or ctx\n");
    return 0;
  }
  OPTICS_TRACE("[add_delete_req_to_list]Adding new del req of size %d\n", (int)r->bulk_count);
  const int32_t n = r->bulk_count;
  std::vector<Place> at(static_cast<size_t>(n > 0 ? n : 0));
  bool wait = false;
  for (int32_t i = 0; i < n; ++i) {
    Place &pl = at[i];
    const int found = optics_op::place_of(r->slot_num_optics_delete_type[i], r->controller_num_optics_delete_type[i],
                                          r->optics_num_optics_delete_type[i], "add_delete_req_to_list", pl);
    if (found < 0) OPTICS_TRACE_ERROR("[add_delete_req_to_list] Can't find card idx from delete req\n");
    // An item that does not resolve is skipped and the rest of the delete goes on, whereas a
    // create or an update is rejected as a whole.
    if (found != 0) continue;
    if ((i == 0 || !pl.same(at[i - 1])) && pl.rec->op_list != nullptr) {
      wait = true;
      OPTICS_TRACE("[add_delete_req_to_list]queued the delete op of size %d since controller %d port %d has ops in "
                   "progress\n",
                   (int)n, (int)pl.ctrl, (int)pl.port);
    }
  }
  const uint32_t t = r->op_type;
  if (wait && !keep_batch && (t == 1 || t == 2 || t == 5 || t == 6 || t == 7)) {
    OPTICS_TRACE("[add_delete_req_to_list] skipping suspend and resume for controller %d port %d size %d\n",
                 n > 0 ? (int)at[0].ctrl : 0, n > 0 ? (int)at[0].port : 0, (int)n);
    r->verify_info = nullptr;
    r->sysdb_info = nullptr;
  }
  // Every entry reads the one request, as a create's do; a start that rewrites its lists takes its own copy.
  optics_op_share *sh = share_new(r);
  if (sh == nullptr) {
    OPTICS_TRACE_ERROR("[add_delete_req_to_list]Failed sharing delete_req with bulk_count %d\n", (int)n);
    if (out != nullptr) *out = nullptr;
    optics_free_delete_req(r);
    return 0;
  }
  const uint64_t id = optics_op::next_req_id();
  std::vector<Made> made;
  for (int32_t i = 0; i < n; ++i) {
    // The first pass leaves the card at -1 for a slot without a card; such an item gets no entry.
    if (at[i].card < 0) {
      OPTICS_TRACE_ERROR("[add_delete_req_to_list] Can't find card idx from delete req. 2\n");
      continue;
    }
    if (i > 0 && at[i].same(at[i - 1])) {
      OPTICS_TRACE("[add_delete_req_to_list]Delete req for multiple sub-ports of the controller %d port %d, hence "
                   "skip adding to the list\n",
                   (int)at[i].ctrl, (int)at[i].port);
      continue;
    }
    OPTICS_TRACE("[add_delete_req_to_list]Allocating mem for new batch delete of size %d for controller %d port %d\n",
                 (int)n, (int)at[i].ctrl, (int)at[i].port);
    port_op_req *e = optics_op::new_entry(id);
    optics_driver_controller_delete_type *copy = e != nullptr ? share_head(sh, r) : nullptr;
    if (copy == nullptr) {
      OPTICS_TRACE_ERROR("[add_delete_req_to_list]Failed copying delete_req with bulk_count %d\n", (int)n);
      free(e);
      take_back(made);
      if (out != nullptr) *out = nullptr;
      share_drop(sh);
      return 0;
    }
    e->delete_req = copy;
    e->share = sh;
    made.push_back({at[i], e, at[i].rec->op_list == nullptr});
    add_pending_op_req_to_per_port_list((uint32_t)at[i].card, at[i].port, at[i].ctrl, e);
    if (out != nullptr) *out = e;
  }
  // Worked out before the start and independent of it: a delete that waits but kept its handles
  // also reports the batch as suspended.
  uint32_t rc = made.empty() ? 0 : batch_result(r->verify_info, r->sysdb_info);
  port_op_req *last = wait ? nullptr : sender_of(made);
  if (last != nullptr) {
    OPTICS_TRACE("[add_delete_req_to_list]Starting delete_req of size %d as there is no op currently going on\n",
                 (int)n);
    // The sender flag and the timer are in place before the request goes out, the reverse of
    // create and update. The driver's answer is ignored here, so the timer has to exist whatever
    // that answer is.
    optics_op::mark_sent(last);
    last->sender = 1;
    last->op_timer = optics_op_timer_setup(last);
    // A refusal here is left to the timer, which completes the delete.
    (void)optics_driver_controller_delete(last->delete_req);
  }
  for (const Made &m : made) optics_op::guard_head(m.at.rec);
  OPTICS_TRACE("[add_delete_req_to_list] Freeing mem for the original delete req of size %d. rc 0x%x\n", (int)n, rc);
  share_drop(sh);
  return rc;
}

// Queues an update on each port it names. Unlike a create, it does not wait as a whole: it goes
// out as soon as one port is idle, and the busy ports get entries behind their current work. It
// takes over r on every path. Any failure before the request goes out takes back all entries made
// so far.
uint32_t add_update_req_to_list(optics_driver_controller_update_type *r) {
  if (r == nullptr) {
    OPTICS_TRACE_ERROR("[add_update_req_to_list] Null update req or ctx\n");
    return CERR_POSIX_ENOMEM;
  }
  OPTICS_TRACE("[add_update_req_to_list]Adding new update req of size %d\n", (int)r->bulk_count);
  const int32_t n = r->bulk_count;
  if (n <= 0) {
    optics_free_update_req(r);
    return 0;
  }
  // Both arrays have one slot per item and must stay allocated until the workers have been waited
  // for, since each worker is handed a pointer into args.
  auto *tids = static_cast<optics_work_ticket *>(calloc((size_t)n, sizeof(optics_work_ticket)));
  auto *args = static_cast<optics_port_thread_arg *>(calloc((size_t)n, sizeof(optics_port_thread_arg)));
  if (tids == nullptr || args == nullptr) {
    OPTICS_TRACE_ERROR(tids == nullptr ? "Mem allocation failed for TID array\n"
                                       : "Mem allocation failed for optics init array\n");
    free(tids);
    free(args);
    optics_free_update_req(r);
    return CERR_POSIX_ENOMEM;
  }
  // Every entry reads the one request; a start that fills in a port's handle takes its own copy.
  optics_op_share *sh = share_new(r);
  if (sh == nullptr) {
    OPTICS_TRACE_ERROR("[add_update_req_to_list] Failed sharing update_req with bulk_count %d\n", (int)n);
    free(tids);
    free(args);
    optics_free_update_req(r);
    return CERR_POSIX_ENOMEM;
  }
  std::vector<char> started(static_cast<size_t>(n), 0);
  std::vector<Place> at(static_cast<size_t>(n));
  std::vector<Made> made;
  const uint64_t id = optics_op::next_req_id();
  bool now = false;
  uint32_t rc = 0;
  for (int32_t i = 0; i < n && rc == 0; ++i) {
    Place &pl = at[i];
    const int found = optics_op::place_of(r->slot_num_optics_update_type[i], r->controller_num_optics_update_type[i],
                                          r->optics_num_optics_update_type[i], "add_update_req_to_list", pl);
    if (found < 0) OPTICS_TRACE_ERROR("[add_update_req_to_list] Can't find card idx from update req\n");
    if (found != 0) {
      rc = CERR_POSIX_EINVAL;
      break;
    }
    const int k = pl.card;
    if (i > 0 && pl.same(at[i - 1])) continue;  // another interface of the same port: one entry per port
    optics_ctx *p = pl.rec;
    args[i].port = p;
    // Module initialisation starts before the port's queue is looked at, so it happens for busy
    // ports as well as idle ones.
    if (optics_module_init_qualifies(r, p)) {
      optics_module_init_set_speed(r, p);
      if (p->controller->use_port_threads) {
        const int trc = optics_work_start(&tids[i], optics_controller_module_init_thread, &args[i]);
        if (trc != 0) {
          OPTICS_TRACE_ERROR("pthread create failed on controller %d port %d rc %d TID ID %lu\n", (int)pl.ctrl,
                             (int)pl.port, trc, 0ul);  // no thread id: the job was not queued
          rc = CERR_POSIX_ENOMEM;
          break;
        }
        // Set only for a job that was really queued. Items initialised inline on this thread keep
        // 0 and are passed over by the wait loop.
        started[i] = 1;
      } else {
        optics_controller_module_init_thread(&args[i]);
      }
      OPTICS_TRACE("SPAWN INIT THREAD: Controller %d Optics %d rc %d\n", (int)pl.ctrl, (int)pl.port, 0);
    }
    const bool busy = p->op_list != nullptr;
    if (busy) {
      // The order matters: the handle is needed to strip the earlier copies before it is cleared
      // in r, and later copies are then made without it. For ports idle, busy, idle, the first
      // copy is stripped here and the other two start empty, so the update returns 0 instead of
      // OPTICS_BATCH_SUSPENDED once it is sent.
      strip_handles(made, r->verify_info);
      r->verify_info = nullptr;
      r->sysdb_info = nullptr;
      OPTICS_TRACE("[add_update_req_to_list] Queuing update request as there is an on-going operation, skipping "
                   "sysdb suspend\n");
    } else {
      // One idle port is enough, and a later busy port does not reset this. Because that port's
      // entry is recorded as a head, sender_of cannot return null when the update is sent.
      now = true;
    }
    OPTICS_TRACE("[optics_add_update_req_to_list] controller_num %d:%d optics_num %d:%d op_list %p ifh_count %d "
                 "update_req %p verify Info %p sysdb Info %p  op_type %d rollback_flag %d speed_chg %d media_type_chg "
                 "%d update_op_now: %d\n",
                 (int)i, (int)pl.ctrl, (int)i, (int)pl.port, (void *)p->op_list, (int)p->ifh_count, (void *)r,
                 r->verify_info, r->sysdb_info, (int)r->op_type, (int)r->rollback_flag, (int)r->speed_chg,
                 (int)r->media_type_chg, now ? 1 : 0);
    port_op_req *e = optics_op::new_entry(id);
    optics_driver_controller_update_type *copy = e != nullptr ? share_head(sh, r) : nullptr;
    if (copy == nullptr) {
      OPTICS_TRACE_ERROR("[optics_add_update_req_to_list] memory allocation failed during controller update "
                         "controller %d port %d\n",
                         (int)pl.ctrl, (int)pl.port);
      free(e);
      rc = CERR_POSIX_ENOMEM;
      break;
    }
    e->update_req = copy;
    e->share = sh;
    made.push_back({pl, e, !busy});
    add_pending_op_req_to_per_port_list((uint32_t)k, pl.port, pl.ctrl, e);
  }
  // Every worker is joined before the request goes out and before the arrays go, on failure too.
  for (int32_t i = 0; i < n; ++i) {
    if (!started[i]) continue;
    optics_work_wait(&tids[i]);
    OPTICS_TRACE("JOIN INIT THREAD: Controller %d Optics %d\n", (int)at[i].ctrl, (int)at[i].port);
  }
  // Nothing has been sent yet at this point, so removing the entries undoes the queueing
  // completely. The list in made is empty afterwards, and the guard loop below has nothing to do.
  if (rc != 0) {
    take_back(made);
  } else if (now) {
    port_op_req *sender = sender_of(made);
    OPTICS_TRACE("[add_update_req_to_list] Starting update_req of size %d as there is no op currently going on\n",
                 (int)n);
    // In the case idle, busy, idle the third entry sends. The first and third are at their heads
    // and run with it; the second was sent ahead of its turn and is dropped when it reaches its
    // head.
    optics_op::mark_sent(sender);
    const int lrc = optics_driver_controller_update(sender->update_req);
    if (lrc == 0) {
      sender->sender = 1;
      sender->op_timer = optics_op_timer_setup(sender);
      OPTICS_TRACE("[optics_add_update_req_to_list] Optics controller success\n");
      rc = batch_result(r->verify_info, r->sysdb_info);
      if (rc != 0)
        OPTICS_TRACE("[add_update_req_to_list] Sending request to suspend sysdb: verify info %p sysdb info %p\n",
                     r->verify_info, r->sysdb_info);
    } else {
      OPTICS_TRACE_ERROR("[optics_add_update_req_to_list] Optics controller update failed during controller update "
                         "for port %d, err %u\n",
                         (int)made.back().at.port, (unsigned)lrc);
      optics_op::Lists l;
      lists_of(sender, l);
      optics_op_processing_done(l.slot.data(), l.port.data(), l.inst.data(), l.count(), 1, 0);
      rc = (uint32_t)lrc;
    }
  }
  for (const Made &m : made) optics_op::guard_head(m.at.rec);
  // The enqueue's reference goes last, since r is read for the result and the traces above even
  // when all entries have already completed.
  share_drop(sh);
  free(tids);
  free(args);
  return rc;
}

// Tells whether any queued copy, running or waiting, still carries this batch handle. Null is
// answered with 0 at once, because entries without a batch hold null and would all match.
int optics_op_holds_sysdb(const void *sysdb_info) {
  if (sysdb_info == nullptr) return 0;
  int held = 0;
  each_queued_request([&](void *, void *sysdb, const void *) { held = held || sysdb == sysdb_info; });
  return held;
}

// Clears the handle in every queued copy, so none of them can resume that batch later. The
// operations themselves stay queued and run as before.
void optics_op_give_up_sysdb(const void *sysdb_info) {
  if (sysdb_info == nullptr) return;
  each_queued_request([&](void *, void *&sysdb, const void *) {
    if (sysdb == sysdb_info) sysdb = nullptr;
  });
}

// Clears the verify handle only in deletes that match both the handle and the operation type;
// creates and updates with the same handle keep it. Returns 1 if at least one copy was changed,
// and the entries stay queued.
int optics_op_give_up_delete_item(const void *verify_info, uint32_t op_type) {
  if (verify_info == nullptr) return 0;
  int held = 0;
  each_queued_request([&](void *&vi, void *, const optics_driver_controller_delete_type *d) {
    if (d == nullptr || vi != verify_info || d->op_type != op_type) return;
    vi = nullptr;
    held = 1;
  });
  return held;
}

// Walks the queue from head to tail and lets the last matching entry decide: 1 for a breakout
// create, 2 for a breakout delete, 3 for an OIR or card delete. Other entries leave the answer as
// it was, so a breakout delete followed by an update still gives 2. An empty queue or an unknown
// port gives 0.
uint32_t optics_get_last_breakout_op(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port) {
  uint32_t last = 0;
  const optics_ctx *p = optics_port_by_idx((int)card_idx, ctrl_idx, port);
  for (const port_op_req *e = p != nullptr ? p->op_list : nullptr; e != nullptr; e = e->next) {
    if (e->create_req != nullptr) {
      if (e->create_req->op_type == OP_TYPE_BREAKOUT) last = 1;
    } else if (e->delete_req != nullptr) {
      const uint32_t t = e->delete_req->op_type;
      if (t == OP_TYPE_BREAKOUT) last = 2;
      else if (t == OP_TYPE_OIR || t == OP_TYPE_CARD_DELETE) last = 3;
    }
  }
  OPTICS_TRACE("Last breakout op in queue is %d\n", (int)last);
  return last;
}

}  // extern "C"
