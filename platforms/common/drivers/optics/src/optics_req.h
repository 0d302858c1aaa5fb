/* Controller request records as the operation queue builds them: one create, delete or update request for n
 * ports, every array zeroed and sized for n.
 *
 * Runs on the main event thread. A NULL result means n was 0 or memory ran short; nothing is left allocated. */
#ifndef OPTICS_REQ_H
#define OPTICS_REQ_H

#include <stdint.h>

#include "optics_driver_lib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A create request for n ports of controller ctrl: every entry one interface on the node's rack. */
optics_driver_controller_create_type *optics_create_req_alloc(uint32_t n, uint32_t ctrl);
/* Frees the record and its three arrays; the per-lane arrays of the entries stay the caller's. NULL is ignored. */
void optics_create_req_free(optics_driver_controller_create_type *req);
optics_driver_controller_delete_type *optics_delete_req_alloc(uint32_t n);
/* The wrapper bandwidth array is not allocated here: only a request that carries it needs it. */
optics_driver_controller_update_type *optics_update_req_alloc(uint32_t n);

#ifdef __cplusplus
}
#endif

#endif
