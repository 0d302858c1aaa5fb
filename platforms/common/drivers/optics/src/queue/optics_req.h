/* Controller request records as the operation queue builds them: one create, delete or update request for n
 * ports, every array zeroed and sized for n; a port's create entry, the delete of a port's interfaces, a port's
 * position.
 *
 * Runs on the main event thread. A NULL result means n was 0 or memory ran short; nothing is left allocated. */
#ifndef OPTICS_REQ_H
#define OPTICS_REQ_H

#include <stdint.h>

#include "optics_core.h"
#include "optics_driver_lib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A create request for n ports of controller ctrl: every entry one interface on the node's rack. */
optics_driver_controller_create_type *optics_create_req_alloc(uint32_t n, uint32_t ctrl);
/* Gives back the room of the entries beyond the first n (at least 1) of a request allocated for more: a request
 * sized for the most a card may need keeps only what it filled. The first n entries stay as they are. */
void optics_create_req_trim(optics_driver_controller_create_type *req, uint32_t n);
/* Frees the record and its three arrays; the per-lane arrays of the entries stay the caller's. NULL is ignored. */
void optics_create_req_free(optics_driver_controller_create_type *req);
optics_driver_controller_delete_type *optics_delete_req_alloc(uint32_t n);
/* The wrapper bandwidth array is not allocated here: only a request that carries it needs it. */
optics_driver_controller_update_type *optics_update_req_alloc(uint32_t n);

/* Fills create entry i of req for the port: name parts, speed, breakout lanes, capability and init blocks.
 * 0; 22 when the request, the entry or the port is missing; 12 when a lane array cannot be allocated. */
int optics_fill_port_capabilities(optics_driver_controller_create_type *req, uint32_t idx, optics_ctx *port,
                                  uint32_t bo_type, uint32_t op_type, uint32_t ctrl);
/* Queues the delete of every interface of the port (9 elements); verify_info, when given, makes it a port-mode
 * change that keeps its batch. The queue's result, or 12 when the request cannot be allocated. */
uint32_t optics_delete_port_intfs(optics_ctx *port, uint32_t ctrl, port_op_req **out, void *verify_info);
/* The port's position from the platform layer, or 0 for an unknown slot or a port outside the controller. */
uint32_t get_optics_position(uint32_t slot, uint32_t port, uint32_t ctrl);

#ifdef __cplusplus
}

namespace optics {
// Frees an entry's per-lane arrays and clears their pointers (they are the manager's once a create completes).
void free_entry_lanes(optics_driver_intf_attr_type &e);
}  // namespace optics
#endif

#endif
