/* Controller requests as the operation queue builds them (the records themselves are the core's, optics_req_rec.h):
 * a port's create entry, the delete of a port's interfaces, a port's position.
 *
 * Runs on the main event thread. A NULL result means n was 0 or memory ran short; nothing is left allocated. */
#ifndef OPTICS_REQ_H
#define OPTICS_REQ_H

#include <stdint.h>

#include "optics_core.h"
#include "optics_driver_lib.h"
#include "optics_req_rec.h"

#ifdef __cplusplus
extern "C" {
#endif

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
#endif

#endif
