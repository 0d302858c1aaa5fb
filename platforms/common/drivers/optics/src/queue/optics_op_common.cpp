// Port resolution and request marks shared by the operation queue, its start rules and its completion.
#include <stdlib.h>

#include "optics_lookup.h"
#include "optics_op_internal.h"

namespace optics_op {

namespace {

// Incremented without a lock, so ids stay unique only while they are drawn from one thread.
uint64_t g_next_id = 0;

// Calls fn once for each element of the request the entry holds, looking for a create, then a
// delete, then an update, and using the first found. Create elements name an instance and port,
// the other two a controller and port; by_instance tells fn which pair it gets. An entry without a
// request yields no calls.
template <class Fn>
void for_each_element(const port_op_req *e, Fn fn) {
  if (const optics_driver_controller_create_type *c = e->create_req) {
    for (int32_t i = 0; i < c->bulk_count && c->intf_attr_array != nullptr; ++i) {
      const optics_driver_intf_attr_type &a = c->intf_attr_array[i];
      fn(a.slot, /*by_instance=*/true, a.instance, a.port);
    }
  } else if (const optics_driver_controller_delete_type *d = e->delete_req) {
    for (int32_t i = 0; i < d->bulk_count; ++i)
      fn(d->slot_num_optics_delete_type[i], false, d->controller_num_optics_delete_type[i],
         d->optics_num_optics_delete_type[i]);
  } else if (const optics_driver_controller_update_type *u = e->update_req) {
    for (int32_t i = 0; i < u->bulk_count; ++i)
      fn(u->slot_num_optics_update_type[i], false, u->controller_num_optics_update_type[i],
         u->optics_num_optics_update_type[i]);
  }
}

// a and b are an instance and its port when by_instance is set, otherwise a controller and port.
// Use pl only after true, since a failure can leave it partly filled.
bool resolve(uint32_t slot, bool by_instance, uint32_t a, uint32_t b, Place &pl) {
  const int k = optics_get_card_idx_from_slot(slot);
  if (k < 0) {
    OPTICS_TRACE_ERROR("Can't find card idx from slot %d\n", (int)slot);
    return false;
  }
  if (by_instance) return from_instance(k, a, b, "optics_op", pl);
  pl.card = k;
  pl.ctrl = a;
  pl.port = b;
  pl.rec = port_rec(k, a, b, "optics_op");
  return pl.rec != nullptr;
}

std::vector<Place> places(const port_op_req &e) {
  std::vector<Place> out;
  for_each_element(&e, [&](uint32_t slot, bool by_instance, uint32_t a, uint32_t b) {
    Place pl;
    // Elements that do not resolve are left out, and only neighbouring repeats are merged: ports
    // A, A, B give A, B, but A, B, A stays three places. Callers must cope with a port coming up
    // twice.
    if (resolve(slot, by_instance, a, b, pl) && (out.empty() || !out.back().same(pl))) out.push_back(pl);
  });
  return out;
}

}  // namespace

optics_ctx *port_rec(int card_idx, uint32_t ctrl, uint32_t port, const char *who) {
  // Checks the array bounds only, not whether the controller really has this port, so a record of
  // an unused port can be returned.
  if (card_idx < 0 || card_idx >= OPTICS_MAX_CARDS || ctrl >= OPTICS_MAX_CTRL || port >= OPTICS_MAX_PORTS) {
    OPTICS_TRACE_ERROR("[%s] card %d controller %u port %u outside the records, refused\n", who, card_idx, ctrl,
                       port);
    return nullptr;
  }
  return &optics_get_driver_ctx()->card[card_idx].controller[ctrl].optics[port];
}

// Gives 0 when found, -1 for an unknown slot and 1 for numbers outside the records. The output is
// reset first, so after either failure its rec is not left over from an earlier call.
int place_of(uint32_t slot, uint32_t ctrl, uint32_t port, const char *who, Place &out) {
  out = Place{};
  const int k = optics_get_card_idx_from_slot(slot);
  if (k < 0) return -1;
  out.rec = port_rec(k, ctrl, port, who);
  if (out.rec == nullptr) return 1;
  out.card = k;
  out.ctrl = ctrl;
  out.port = port;
  return 0;
}

// card_idx is cast and used in the translation before port_rec checks its range, so it must
// already be valid, as resolve makes sure.
bool from_instance(int card_idx, uint32_t instance, uint32_t port, const char *who, Place &out) {
  uint32_t c = 0;
  uint32_t q = 0;
  optics_translate_ctrl_port(optics_get_driver_ctx(), (uint32_t)card_idx, instance, port, &c, &q);
  out.card = card_idx;
  out.ctrl = c;
  out.port = q;
  out.rec = port_rec(card_idx, c, q, who);
  return out.rec != nullptr;
}

// The reverse of from_instance. Without a card or a location operation, or when that operation
// fails, the answer is instance 0 and the port unchanged.
void to_instance(int card_idx, uint32_t ctrl, uint32_t port, uint32_t *instance_out, uint32_t *port_out) {
  uint32_t inst = 0;
  uint32_t q = port;
  const optics_card_ctx *card = optics_card_by_idx(card_idx);
  if (card != nullptr) {
    if (auto location = optics_pd_ctrl_op_port_location_get(card->controller[0].pd_ctrl_ops)) {
      // Serves as input and output: it goes in holding the controller and port, and on success
      // elements 1 and 2 are read back as instance and port.
      uint32_t res[3] = {0, ctrl, port};
      if (location(OPTICS_PD_KEY(ctrl, card->slot), port, res) == 0) {
        inst = res[1];
        q = res[2];
      }
    }
  }
  *instance_out = inst;
  *port_out = q;
}

// Wraps the request in a temporary entry so that one walk serves all request kinds. The const_cast
// is needed only because the entry's pointers are not const; the walk just reads. A null request
// gives an empty list.
std::vector<Place> create_places(const optics_driver_controller_create_type *r) {
  port_op_req e{};
  e.create_req = const_cast<optics_driver_controller_create_type *>(r);
  return places(e);
}
std::vector<Place> delete_places(const optics_driver_controller_delete_type *r) {
  port_op_req e{};
  e.delete_req = const_cast<optics_driver_controller_delete_type *>(r);
  return places(e);
}
std::vector<Place> update_places(const optics_driver_controller_update_type *r) {
  port_op_req e{};
  e.update_req = const_cast<optics_driver_controller_update_type *>(r);
  return places(e);
}
std::vector<Place> entry_places(const port_op_req *e) { return e != nullptr ? places(*e) : std::vector<Place>{}; }

// Every copy on a port counts, not only the first: a request naming a port twice, apart, leaves two there, and
// the second must not be started again after the first completes.
void mark_sent(const port_op_req *from) {
  if (from == nullptr) return;
  for (const Place &pl : entry_places(from))
    for (port_op_req *q = pl.rec->op_list; q != nullptr; q = q->next) {
      // Skips entries of other requests, and copies with the same id that carry a reference; the
      // entry passed in always counts.
      if (q != from && (q->req_id != from->req_id || q->reference != nullptr)) continue;
      // If the copy is first on port A but second on port B, A's becomes running and B's is marked
      // sent_ahead, which keeps guard_head from arming a wait timer once it reaches the head.
      if (q == pl.rec->op_list) set_running(q);
      else q->sent_ahead = 1;
    }
}

Lists running_lists(const port_op_req *e) {
  Lists l;
  if (e == nullptr) return l;
  for_each_element(e, [&](uint32_t slot, bool by_instance, uint32_t a, uint32_t b) {
    Place pl;
    if (!resolve(slot, by_instance, a, b, pl)) return;
    const port_op_req *h = pl.rec->op_list;
    // An element is listed only if its port's head is running and is this entry or a copy with the
    // same id; a port where the request still waits is left out.
    if (h == nullptr || !h->running || (h != e && h->req_id != e->req_id)) return;
    uint32_t inst = a;
    uint32_t port = b;
    if (!by_instance) to_instance(pl.card, a, b, &inst, &port);
    // The three lists grow together, so index i in each describes the same element. Values are
    // stored as 8 bits and must be below 256.
    l.slot.push_back(static_cast<uint8_t>(slot));
    l.port.push_back(static_cast<uint8_t>(port));
    l.inst.push_back(static_cast<uint8_t>(inst));
  });
  return l;
}

void set_running(port_op_req *e) {
  e->running = 1;
  // Only a wait timer is released; a timer on an entry that is not waiting stays in place.
  if (e->waiting) optics_op_timer_release(e);
}

void guard_head(optics_ctx *p) {
  port_op_req *h = p != nullptr ? p->op_list : nullptr;
  // An existing timer also stops here, so repeated calls do not arm a second one.
  if (h == nullptr || h->running || h->sent_ahead || h->op_timer != nullptr) return;
  (void)optics_op_wait_timer_arm(h, p);
}

// The zeroed entry has no request and no marks yet, so it names no ports until a request is
// attached. The result is NULL when memory runs out.
port_op_req *new_entry(uint64_t req_id) {
  auto *e = static_cast<port_op_req *>(calloc(1, sizeof(port_op_req)));
  if (e != nullptr) e->req_id = req_id;
  return e;
}

uint64_t next_req_id() { return ++g_next_id; }

}  // namespace optics_op
