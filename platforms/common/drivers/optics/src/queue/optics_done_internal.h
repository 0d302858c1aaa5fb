// What the create, delete and update completions and the port-mode and media-type follow-ups share: the checks
// on port numbers that come back in request copies, the inventory hand-off and the small vocabularies.
#pragma once

#include <cstdint>

#include "optics_core.h"
#include "optics_driver_lib.h"
#include "optics_notify.h"
#include "optics_queue.h"

struct optics_inv_port_req;

namespace optics_done {

// Board type whose port-mode pairs are a port and its peer port rather than neighbours.
constexpr uint32_t kPeerPortBoard = 0x6002020c;
constexpr uint32_t G = 1000000;  // kbit/s

// Whether q is a port of the controller: neighbour arithmetic must never leave the controller's range.
bool port_in_ctrl(const Optics_Ctrl_ctx *ctrl, int64_t q);
// The port record of a neighbour q of a controller, or NULL (traced with `who`) when q is outside its range.
optics_ctx *neighbour(Optics_Ctrl_ctx *ctrl, int64_t q, const char *who);

// Module types that run their own 2x breakout.
bool is_2x_family(uint32_t optics_type);
// The number of handles in use, never beyond the array.
uint32_t ifh_used(const optics_ctx *p);

// The inventory thread's {ctrl, port, record} request for a port, or NULL when it cannot be allocated.
struct optics_inv_port_req *inv_req(uint32_t ctrl, uint32_t port, optics_ctx *p);
// Hands the request to the inventory thread with the command: 0 queued (the thread owns it now), else the
// refusal's code (the request is freed).
int inv_hand_over(uint32_t command, struct optics_inv_port_req *req);
// Both: 12 when the request cannot be allocated (nothing sent).
int inv_send(uint32_t command, uint32_t ctrl, uint32_t port, optics_ctx *p);

// The delete option of a request's configuration handles: the item or record is being deleted.
bool delete_option(const void *verify_info, const void *sysdb_info);

// The PD key of the port's controller.
optics_pd_ctrl_id key_of(const optics_card_ctx *card, uint32_t ctrl);

// Reads the module's speed and raises or clears the port-mode mismatch fault from it.
void mismatch_check(const optics_card_ctx *card, uint32_t ctrl, optics_ctx *p);

}  // namespace optics_done
