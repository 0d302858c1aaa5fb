// Starting the next queued operation of a port.
#include <stdlib.h>
#include <string.h>

#include <utility>
#include <vector>

#include "optics_ha.h"
#include "optics_lookup.h"
#include "optics_notify.h"
#include "optics_op_internal.h"
#include "optics_queue.h"

namespace {

using optics_op::Place;


// The first difference between two creates, traced with the comparison's texts; true when they are equal.
bool creates_equal(const optics_driver_controller_create_type *a, const optics_driver_controller_create_type *b) {
  if (a->intf_type != b->intf_type || a->bulk_count != b->bulk_count || a->op_type != b->op_type ||
      a->is_resync != b->is_resync || a->rollback_flag != b->rollback_flag || a->resync_end_send != b->resync_end_send ||
      a->wrapper_bw != b->wrapper_bw || a->payload_bw != b->payload_bw) {
    OPTICS_TRACE_ERROR("Controller Create Unmatch! create1 | create2 - intf_type: %d : %d, bulk_count: %d : %d "
                       "op_type: %d : %d, is_resync: %d : %d, rollback_flag: %d : %d, resync_end_send: %d : %d, "
                       "wrapper_bw: %d : %d, payload_bw: %d : %d, verify_info: %p : %p, sysdb_info: %p : %p\n",
                       (int)a->intf_type, (int)b->intf_type, (int)a->bulk_count, (int)b->bulk_count, (int)a->op_type,
                       (int)b->op_type, (int)a->is_resync, (int)b->is_resync, (int)a->rollback_flag,
                       (int)b->rollback_flag, (int)a->resync_end_send, (int)b->resync_end_send, (int)a->wrapper_bw,
                       (int)b->wrapper_bw, (int)a->payload_bw, (int)b->payload_bw, a->verify_info, b->verify_info,
                       a->sysdb_info, b->sysdb_info);
    return false;
  }
  for (int32_t i = 0; i < a->bulk_count; ++i) {
    const uint32_t ca = a->contr_array != nullptr ? a->contr_array[i] : 0;
    const uint32_t cb = b->contr_array != nullptr ? b->contr_array[i] : 0;
    const uint32_t ba = a->breakout_array != nullptr ? a->breakout_array[i] : 0;
    const uint32_t bb = b->breakout_array != nullptr ? b->breakout_array[i] : 0;
    if (ca != cb || ba != bb) {
      OPTICS_TRACE_ERROR("Controller Create Unmatch! create1 | create2 - controller_num[%d]: %d : %d, "
                         "breakout_type[%d]: %d : %d\n",
                         (int)i, (int)ca, (int)cb, (int)i, (int)ba, (int)bb);
      return false;
    }
    const optics_driver_intf_attr_type &x = a->intf_attr_array[i];
    const optics_driver_intf_attr_type &y = b->intf_attr_array[i];
    if (x.flag != y.flag || x.rack != y.rack || x.slot != y.slot || x.instance != y.instance || x.port != y.port ||
        x.subport_count != y.subport_count || x.speed != y.speed || x.ifh != y.ifh || x.ifspeed != y.ifspeed ||
        x.parent_ifh != y.parent_ifh) {
      OPTICS_TRACE_ERROR(
          "Controller Create Unmatch! create1 | create2 - intf_attr_array[%d].flag: %d : %d, intf_attr_array[%d].rack: "
          "%d : %d, intf_attr_array[%d].slot: %d : %d, intf_attr_array[%d].instance: %d : %d, "
          "intf_attr_array[%d].port: %d : %d, intf_attr_array[%d].subport_count: %d : %d, intf_attr_array[%d].speed: "
          "%d : %d, intf_attr_array[%d].ifh: %d : %d, intf_attr_array[%d].ifspeed: %d : %d, "
          "intf_attr_array[%d].parent_ifh: %d : %d\n",
          (int)i, x.flag, y.flag, (int)i, x.rack, y.rack, (int)i, x.slot, y.slot, (int)i, x.instance, y.instance,
          (int)i, x.port, y.port, (int)i, x.subport_count, y.subport_count, (int)i, (int)x.speed, (int)y.speed, (int)i,
          (int)x.ifh, (int)y.ifh, (int)i, (int)x.ifspeed, (int)y.ifspeed, (int)i, (int)x.parent_ifh,
          (int)y.parent_ifh);
      return false;
    }
  }
  return true;
}

// Whether b holds the same request as a (a copy of it, or for creates an equal one).
bool same_request(const port_op_req *a, const port_op_req *b) {
  if (a == nullptr || b == nullptr || a->reference != nullptr || b->reference != nullptr) return false;
  if (a->req_id == b->req_id) return true;
  return a->create_req != nullptr && b->create_req != nullptr && creates_equal(a->create_req, b->create_req);
}

// The entries behind the heads of a started bulk request's ports that are copies of the request behind the
// starting port's head wait for that port to start them; any other entry stays its own port's to start.
void mark_op_started(const port_op_req *h, const std::vector<Place> &ports, int32_t size) {
  OPTICS_TRACE("[update_op_started] Updating op_started for req size %d\n", (int)size);
  for (const Place &q : ports) {
    port_op_req *head = q.rec->op_list;
    port_op_req *second = head != nullptr ? head->next : nullptr;
    if (second == nullptr || !same_request(h->next, second)) continue;
    second->op_started = 1;
    OPTICS_TRACE("[update_op_started] Updating op_started for port %d\n", (int)q.port);
  }
  if (h->next != nullptr) h->next->op_started = 0;
}

// A refused start is finished at once, so that its batch is settled and the port moves on.
void finish_refused(port_op_req *h, uint32_t is_create) {
  const optics_op::Lists l = optics_op::running_lists(h);
  optics_op_processing_done(l.slot.data(), l.port.data(), l.inst.data(), l.count(), 1, is_create);
}

void start_create(port_op_req *h, optics_ctx *p) {
  optics_driver_controller_create_type *r = h->create_req;
  OPTICS_TRACE("[optics_op_processing_done] Card idx: %d Starting next create op for port %d with bulk cnt of %d\n",
               (int)p->controller->card->idx, (int)p->port, (int)r->bulk_count);
  std::vector<Place> ports;
  bool checked = true;
  for (int32_t i = 0; i < r->bulk_count && checked; ++i) {
    const optics_driver_intf_attr_type &a = r->intf_attr_array[i];
    const int k = optics_get_card_idx_from_slot(a.slot);
    Place q;
    if (k < 0 || !optics_op::from_instance(k, a.instance, a.port, "update_create_op_started_for_bulk_request", q)) {
      OPTICS_TRACE_ERROR("bulk cnt %d. intf_type %d. op_type %d. Invalid card idx for Cntrl create done\n",
                         (int)r->bulk_count, (int)r->intf_type, (int)r->op_type);
      checked = false;
      break;
    }
    if (!ports.empty() && ports.back().same(q)) continue;
    ports.push_back(q);
    port_op_req *qh = q.rec->op_list;
    if (qh == nullptr) continue;
    if (qh->create_req != nullptr) {
      if (qh != h && q.port == a.port && optics_op::runs_op_timer(qh)) {
        OPTICS_TRACE("[update_create_op_started_for_bulk_request]Skipping optics %d create op from optics %d bulk "
                     "request of size %d\n",
                     (int)q.port, (int)p->port, (int)r->bulk_count);
        return;
      }
      // A head that went out with another request is that request's, equal or not: a completion still retiring
      // it (or its own reply to come) removes it, and that port then starts this one. Taken for this request's
      // copy, it would be retired as the other's, leaving this request's real copy behind it never started.
      if (qh != h && (qh->running || qh->sent_ahead)) {
        OPTICS_TRACE("[update_create_op_started_for_bulk_request]Ctrl %d Port %d is part of the bulk request of size "
                     "%d. Its head create belongs to a request already sent, wait for it\n",
                     (int)q.ctrl, (int)q.port, (int)r->bulk_count);
        return;
      }
      if (qh == h || creates_equal(qh->create_req, r)) {
        OPTICS_TRACE("[update_create_op_started_for_bulk_request]Ctrl %d Port %d is part of the bulk request of size "
                     "%d. It has a create request at the head that is the same\n",
                     (int)q.ctrl, (int)q.port, (int)r->bulk_count);
        continue;
      }
      OPTICS_TRACE("[update_create_op_started_for_bulk_request]Ctrl %d Port %d is part of the bulk request of size %d. "
                   "But it has a create request at the head that is different\n",
                   (int)q.ctrl, (int)q.port, (int)r->bulk_count);
      return;
    }
    if (qh->delete_req != nullptr || qh->update_req != nullptr) {
      OPTICS_TRACE("[update_create_op_started_for_bulk_request]Ctrl %d Port %d is part of the bulk request of size %d. "
                   "But it has a %s request at the head that has %s\n",
                   (int)q.ctrl, (int)q.port, (int)r->bulk_count, qh->delete_req != nullptr ? "DELETE" : "UPDATE",
                   qh->op_started ? "started" : "not started");
      return;
    }
    OPTICS_TRACE("[update_create_op_started_for_bulk_request] Skip op since no-op present for  optics %d in bulk req "
                 "of size %d\n",
                 (int)q.port, (int)r->bulk_count);
    return;
  }
  if (checked) mark_op_started(h, ports, r->bulk_count);
  // The equal creates at the heads of the other ports are this request's copies from now on.
  for (const Place &q : ports) {
    port_op_req *qh = q.rec->op_list;
    if (qh == nullptr || qh->create_req == nullptr) continue;
    qh->req_id = h->req_id;
    optics_op::set_running(qh);
  }
  optics_op::set_running(h);
  h->sender = 1;
  h->op_timer = optics_op_timer_setup(h);
  const int rc = optics_driver_controller_create(r);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Create request failed rc %d\n", rc);
    finish_refused(h, 1);
  }
  return;
}

// Grows the five arrays of a delete to n elements, the new ones copied from element 0; false when memory is short
// (the arrays are then as they were).
bool enlarge_delete(optics_driver_controller_delete_type *d, int32_t n) {
  uint32_t **arrays[] = {&d->ifhandle_array, &d->slot_num_optics_delete_type, &d->controller_num_optics_delete_type,
                         &d->optics_num_optics_delete_type, &d->brkt_delete_type};
  uint32_t *grown[5] = {};
  for (int a = 0; a < 5; ++a) {
    grown[a] = static_cast<uint32_t *>(calloc((size_t)n, sizeof(uint32_t)));
    if (grown[a] == nullptr) {
      for (uint32_t *g : grown) free(g);
      return false;
    }
  }
  for (int a = 0; a < 5; ++a) {
    uint32_t *old = *arrays[a];
    memcpy(grown[a], old, (size_t)d->bulk_count * sizeof(uint32_t));
    for (int32_t i = d->bulk_count; i < n; ++i) grown[a][i] = old[0];
    free(old);
    *arrays[a] = grown[a];
  }
  d->bulk_count = n;
  return true;
}

// Element i of a delete resolved to its port: 0; -1 no card has its slot; 1 numbers outside the records.
int delete_place(const optics_driver_controller_delete_type *d, int32_t i, Place &q) {
  return optics_op::place_of(d->slot_num_optics_delete_type[i], d->controller_num_optics_delete_type[i],
                             d->optics_num_optics_delete_type[i], "optics_start_next_op", q);
}

uint32_t ifh_count_of(const optics_ctx *q) { return q->ifh_count > OPTICS_MAX_IFH ? OPTICS_MAX_IFH : q->ifh_count; }

// Rebuilds the delete's interface lists from its ports' interfaces now. False: the delete has nothing to delete.
bool rewrite_delete(optics_driver_controller_delete_type *d) {
  OPTICS_TRACE("bulk count during fill ifh is %d\n", (int)d->bulk_count);
  const uint32_t t = d->op_type;
  if (t == 1 || t == 4 || t == 5 || t == 6 || t == 7) {
    // The ports first: the arrays are overwritten below.
    std::vector<Place> ports;
    int32_t total = 0;
    for (int32_t i = 0; i < d->bulk_count; ++i) {
      Place q;
      if (const int f = delete_place(d, i, q)) {
        if (f < 0) OPTICS_TRACE_ERROR("Count Del Required: Can't find card idx from del req. %d. Skip del op\n", (int)i);
        return true;
      }
      bool seen = false;
      for (const Place &s : ports) seen = seen || s.same(q);
      if (seen) continue;
      ports.push_back(q);
      if (ifh_count_of(q.rec) == 0)
        OPTICS_TRACE("OP type :%d controller %d port %d ifh_count is 0\n", (int)t, (int)q.ctrl, (int)q.port);
      total += (int32_t)ifh_count_of(q.rec);
    }
    if (total > d->bulk_count) {
      OPTICS_TRACE("del_idx %d, bulk_count %d. realloc\n", (int)total, (int)d->bulk_count);
      if (!enlarge_delete(d, total)) {
        OPTICS_TRACE_ERROR("del_idx %d, bulk_count %d. no memory to grow, sent as it is\n", (int)total,
                           (int)d->bulk_count);
        return true;
      }
    } else {
      OPTICS_TRACE("del_idx %d, bulk_count %d. ok\n", (int)total, (int)d->bulk_count);
    }
    int32_t idx = 0;
    for (const Place &q : ports) {
      const uint32_t slot = optics_get_driver_ctx()->card[q.card].slot;
      for (uint32_t x = 0; x < ifh_count_of(q.rec); ++x) {
        d->ifhandle_array[idx] = q.rec->ifhandles[x];
        d->slot_num_optics_delete_type[idx] = slot;
        d->optics_num_optics_delete_type[idx] = q.port;
        d->controller_num_optics_delete_type[idx] = q.ctrl;
        d->brkt_delete_type[idx] = q.rec->bo_type;
        OPTICS_TRACE("OP type :%d optics ifhandle 0x%x, del_idx %d ifh index %d\n", (int)t, q.rec->ifhandles[x],
                     (int)idx, (int)x);
        ++idx;
      }
    }
    d->bulk_count = idx;
    return d->bulk_count != 0;
  }
  if (t == OP_TYPE_BREAKOUT) {
    Place prev;
    for (int32_t i = 0; i < d->bulk_count; ++i) {
      Place q;
      if (const int f = delete_place(d, i, q)) {
        if (f < 0) OPTICS_TRACE_ERROR("Can't find card idx from del req. %d. Skip del op\n", (int)i);
        return true;
      }
      if (q.same(prev)) continue;
      prev = q;
      optics_ctx *qp = q.rec;
      if (qp->bo_type == 3 || (qp->bo_type >= 5 && qp->bo_type <= 15)) qp->if_speed = qp->speed;
      else OPTICS_TRACE_ERROR("Invalid breakout type, speed not set during delete breakout port\n");
      const uint32_t n = ifh_count_of(qp);
      OPTICS_TRACE("optics ifhcount is %d\n", (int)n);
      if (n < 2) {
        OPTICS_TRACE("Skipping del_ptr population since ifhcount is %d \n", (int)n);
        return false;
      }
      // The request was sized for the port's lanes by its builder; lanes beyond it are left out.
      for (uint32_t x = 1; x < n; ++x) {
        const int32_t at = i + (int32_t)x - 1;
        if (at >= d->bulk_count) {
          OPTICS_TRACE_ERROR("Ctrl %d Port %d: no room for ifhandle 0x%x at del_idx %d of %d, left out\n",
                             (int)q.ctrl, (int)q.port, qp->ifhandles[x], (int)at, (int)d->bulk_count);
          break;
        }
        d->ifhandle_array[at] = qp->ifhandles[x];
        d->brkt_delete_type[at] = qp->bo_type;
        OPTICS_TRACE("optics ifhandle 0x%x, del_idx %d\n", qp->ifhandles[x], (int)at);
      }
      if (!qp->breakout_in_progress) qp->bo_type = OPTICS_BO_NONE;
    }
    return d->bulk_count != 0;
  }
  OPTICS_TRACE_ERROR("Error, Invalid op type %d\n", (int)t);
  return d->bulk_count != 0;
}

// The ports of a started delete that its rewritten lists no longer name.
std::vector<Place> left_out(const optics_driver_controller_delete_type *d, const std::vector<Place> &ports) {
  std::vector<Place> out;
  for (const Place &q : ports) {
    bool named = false;
    for (int32_t i = 0; i < d->bulk_count && !named; ++i) {
      Place x;
      named = delete_place(d, i, x) == 0 && x.same(q);
    }
    if (!named && q.rec->op_list != nullptr) out.push_back(q);
  }
  return out;
}

// The heads of these ports (copies of a delete being finished at once) marked running, and the ports as a
// completion names them.
optics_op::Lists finishing(const std::vector<Place> &ports) {
  optics_op::Lists l;
  for (const Place &q : ports) {
    optics_op::set_running(q.rec->op_list);
    uint32_t inst = 0;
    uint32_t port = 0;
    optics_op::to_instance(q.card, q.ctrl, q.port, &inst, &port);
    l.slot.push_back((uint8_t)optics_get_driver_ctx()->card[q.card].slot);
    l.port.push_back((uint8_t)port);
    l.inst.push_back((uint8_t)inst);
  }
  return l;
}

bool among(const std::vector<Place> &v, const optics_ctx *p) {
  for (const Place &q : v)
    if (q.rec == p) return true;
  return false;
}

void start_delete(port_op_req *h, optics_ctx *p) {
  optics_driver_controller_delete_type *d = h->delete_req;
  OPTICS_TRACE("[optics_op_processing_done]Starting next delete op for port %d with bulk cnt of %d\n", (int)p->port,
               (int)d->bulk_count);
  std::vector<Place> ports;
  for (int32_t i = 0; i < d->bulk_count; ++i) {
    Place q;
    if (const int f = delete_place(d, i, q)) {
      if (f < 0)
        OPTICS_TRACE_ERROR("[update_delete_op_started_for_bulk_request] Can't find card idx from del req. %d. Skip del "
                           "op\n",
                           (int)i);
      return;
    }
    if (!ports.empty() && ports.back().same(q)) continue;
    ports.push_back(q);
    const port_op_req *qh = q.rec->op_list;
    if (qh != nullptr && qh->delete_req != nullptr && optics_op::runs_op_timer(qh)) {
      OPTICS_TRACE("[update_delete_op_started_for_bulk_request]Skip del op since prev op present foroptics %d in bulk "
                   "req of size %d\n",
                   (int)q.port, (int)d->bulk_count);
      return;
    }
    // Every port of the delete must be free for it: its own copy at the head.
    if (qh != h && (qh == nullptr || qh->req_id != h->req_id)) {
      OPTICS_TRACE("[update_delete_op_started_for_bulk_request]Ctrl %d Port %d busy, delete of size %d waits\n",
                   (int)q.ctrl, (int)q.port, (int)d->bulk_count);
      return;
    }
  }
  mark_op_started(h, ports, d->bulk_count);
  // The rewrite changes the lists: this entry's own copy of them, never the ones its request's other copies read.
  bool work = p->breakout_in_progress;
  if (!work && optics_op_own_request(h) != 0) {
    OPTICS_TRACE_ERROR("Ctrl %d Port %d: no memory to rewrite the delete of size %d, sent as it is\n",
                       (int)p->controller->idx, (int)p->port, (int)d->bulk_count);
    work = true;
  }
  d = h->delete_req;
  work = work || rewrite_delete(d);
  if (!work || d->bulk_count == 0) {
    OPTICS_TRACE("[optics_op_processing_done]Skip next delete op for port %d with bulk cnt of %d, which is NO OP. "
                 "Process next OP...\n",
                 (int)p->port, (int)d->bulk_count);
    // Finished as done at once: its ports' copies (all at their heads) go with it and its batch is settled.
    const optics_op::Lists l = finishing(ports);
    h->sender = 1;
    optics_op_processing_done(l.slot.data(), l.port.data(), l.inst.data(), l.count(), 1, 0);
    return;
  }
  // A port the rewrite left out has no interface left to delete: the request it sends does not name it, so
  // neither its completion nor its timer would ever finish that port's copy (its head would wait for good).
  // The copy the request is sent from (it holds the timer and settles the batch) is one of a port it names: when
  // the starting port is left out, a named port's copy takes the rewritten request (the copies were equal before
  // the rewrite, so the two swap).
  const std::vector<Place> idle = left_out(d, ports);
  port_op_req *from = h;
  if (among(idle, p))
    for (const Place &q : ports)
      if (!among(idle, q.rec)) {
        from = q.rec->op_list;
        std::swap(from->delete_req, h->delete_req);
        std::swap(from->share, h->share);
        break;
      }
  for (const Place &q : idle)
    OPTICS_TRACE("Ctrl %d Port %d: nothing left to delete, its copy of the delete finishes now\n", (int)q.ctrl,
                 (int)q.port);
  const optics_op::Lists done_now = finishing(idle);
  optics_op::mark_sent(from);
  from->sender = 1;
  from->op_timer = optics_op_timer_setup(from);
  const int rc = optics_driver_controller_delete(d);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("[optics_op_processing_done] optics_driver_controller_delete returned error rc 0x%x. Hence skip "
                       "adding delete req and stopping timer\n",
                       (unsigned)rc);
    finish_refused(from, 0);
  }
  if (done_now.count() != 0)
    optics_op_processing_done(done_now.slot.data(), done_now.port.data(), done_now.inst.data(), done_now.count(), 1, 0);
  return;
}

void start_update(port_op_req *h, optics_ctx *p, uint32_t ctrl_idx) {
  optics_driver_controller_update_type *u = h->update_req;
  OPTICS_TRACE("[optics_op_processing_done]Starting next update op for port %d\n", (int)p->port);
  const uint32_t slot = p->controller->card->slot;
  auto unfilled = [&](int32_t i) {
    return u->optics_num_optics_update_type[i] == p->port && u->controller_num_optics_update_type[i] == ctrl_idx &&
           u->slot_num_optics_update_type[i] == slot && u->ifhandle_array[i] == 0;
  };
  bool fill = false;
  for (int32_t i = 0; i < u->bulk_count && !fill; ++i) fill = unfilled(i);
  // Filling in changes the arrays: this entry's own copy of them, never the ones its request's other copies read.
  if (fill && optics_op_own_request(h) != 0) {
    OPTICS_TRACE_ERROR("Ctrl %d Port %d: no memory to fill in the update's handle, sent as it is\n", (int)ctrl_idx,
                       (int)p->port);
    fill = false;
  }
  u = h->update_req;
  for (int32_t i = 0; i < u->bulk_count && fill; ++i) {
    if (!unfilled(i)) continue;
    u->ifhandle_array[i] = p->ifhandles[0];
    OPTICS_TRACE("[optics_op_processing_done] ifh was null for port %d, filling with 0x%x \n", (int)p->port,
                 p->ifhandles[0]);
  }
  optics_op::mark_sent(h);
  h->sender = 1;
  h->op_timer = optics_op_timer_setup(h);
  const int rc = optics_driver_controller_update(u);
  if (rc == 0) return;
  OPTICS_TRACE_ERROR("Optics controller update failed during OIR insertion for port %d, err %u\n", (int)p->port,
                     (unsigned)rc);
  // The timer completes it; without one nothing would.
  if (h->op_timer == nullptr) finish_refused(h, 0);
}

}  // namespace

namespace {

void start_head(optics_ctx *p, uint32_t ctrl_idx) {
  for (;;) {
    port_op_req *h = p->op_list;
    if (h == nullptr) {
      p->op_type = OP_TYPE_NONE;
      optics_notify_standby_op_type(p->port, ctrl_idx, p->op_type, p->bo_type, p->ifh_count,
                                         p->breakout_in_progress);
      optics_chkpt_save_port(p);
      return;
    }
    if (h->sent_ahead) {
      // Its work went out with the request while it waited: sending it again would repeat it.
      OPTICS_TRACE("[optics_op_processing_done] Ctrl %d Port %d: request already sent, entry done\n", (int)ctrl_idx,
                   (int)p->port);
      remove_req_from_op_list(p->controller->card->idx, p->port, ctrl_idx);
      continue;
    }
    if (h->running) {
      OPTICS_TRACE("[optics_op_processing_done] Bulk req already started, hence need not start again for port %d\n",
                   (int)p->port);
      return;
    }
    if (h->op_started) {
      // Marked for another port to start, but its request is not running: nothing else would start it.
      OPTICS_TRACE("[optics_op_processing_done] Ctrl %d Port %d: marked entry not running, started here\n",
                   (int)ctrl_idx, (int)p->port);
      h->op_started = 0;
    }
    if (h->create_req != nullptr) {
      start_create(h, p);
      return;
    }
    if (h->delete_req != nullptr) {
      start_delete(h, p);
      return;
    }
    OPTICS_TRACE("[optics_op_processing_done]Next Delete pointer is NULL\n");
    if (h->update_req != nullptr) start_update(h, p, ctrl_idx);
    return;
  }
}

}  // namespace

extern "C" void optics_start_next_op(optics_ctx *p, uint32_t ctrl_idx) {
  if (p == nullptr || p->controller == nullptr || p->controller->card == nullptr) return;
  start_head(p, ctrl_idx);
  // A head that waits for other ports (or for the entry a reference names) still holds a timer.
  optics_op::guard_head(p);
}
