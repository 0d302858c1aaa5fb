// What the operation queue, its start rules and its completion share: port resolution with range checks, the
// marks that keep every entry started once, and the port lists of a started request.
#pragma once

#include <cstdint>
#include <vector>

#include "optics_core.h"
#include "optics_driver_lib.h"
#include "optics_queue.h"

namespace optics_op {

// A port named by a request or a completion, resolved to the driver records.
struct Place {
  int card = -1;
  uint32_t ctrl = 0;
  uint32_t port = 0;
  optics_ctx *rec = nullptr;
  bool same(const Place &o) const { return card == o.card && ctrl == o.ctrl && port == o.port; }
};

// The port record of (card, controller, port), or NULL with a trace when either number is outside the records:
// numbers that come from requests and completions are never used as indexes unchecked.
optics_ctx *port_rec(int card_idx, uint32_t ctrl, uint32_t port, const char *who);
// A controller and port of a card named by its slot: 0 resolved; -1 no card has the slot (the caller traces it);
// 1 numbers outside the records (traced).
int place_of(uint32_t slot, uint32_t ctrl, uint32_t port, const char *who, Place &out);
// An instance and port in completion numbering (translate_slot_port) on a card.
bool from_instance(int card_idx, uint32_t instance, uint32_t port, const char *who, Place &out);
// A controller and port in the manager's numbering, in completion numbering (port_location_get of the card's
// first controller; without it controller 0 and the same port, as the completion reads it back).
void to_instance(int card_idx, uint32_t ctrl, uint32_t port, uint32_t *instance_out, uint32_t *port_out);

// The distinct ports a request covers, in request order (consecutive repeats skipped; unknown slots and numbers
// outside the records traced and left out).
std::vector<Place> create_places(const optics_driver_controller_create_type *r);
std::vector<Place> delete_places(const optics_driver_controller_delete_type *r);
std::vector<Place> update_places(const optics_driver_controller_update_type *r);
std::vector<Place> entry_places(const port_op_req *e);

// Marks the copies of the request sent from `from`: those at their port's head run with it, those still behind
// other work went out ahead of their turn and are dropped when they reach the head.
void mark_sent(const port_op_req *from);

// Completion lists (slot, port, instance) naming the ports whose copy of the request runs now, in completion
// numbering: what the timer context holds and what a refused start completes.
struct Lists {
  std::vector<uint8_t> slot, port, inst;
  int32_t count() const { return static_cast<int32_t>(slot.size()); }
};
Lists running_lists(const port_op_req *e);

// A new zeroed entry with a request id of its own (copies of one request share it).
port_op_req *new_entry(uint64_t req_id);
uint64_t next_req_id();

// Marks a head as running with its request; a wait timer it held has done its work and goes.
void set_running(port_op_req *e);
// Whether the head's timer is the one of its running operation (not the wait of a head that cannot start yet).
inline bool runs_op_timer(const port_op_req *e) { return e != nullptr && e->op_timer != nullptr && !e->waiting; }
// The rule of every head: it runs, or it holds a timer that will start or fail it. A head of the port that does
// neither gets its wait timer (OPTICS_OP_WAIT_SEC); one that waits already keeps its timer.
void guard_head(optics_ctx *p);

}  // namespace optics_op
