/* The three controller request records (create, delete, update) the manager hands the client library: one
 * request for n ports, every array zeroed and sized for n, and their release.
 *
 * A NULL result means n was 0 or memory ran short; nothing is left allocated. */
#ifndef OPTICS_REQ_REC_H
#define OPTICS_REQ_REC_H

#include <stdint.h>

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

/* Free a record, its arrays and (create) the per-lane arrays of its entries. NULL is ignored. */
void optics_free_create_req(optics_driver_controller_create_type *req);
void optics_free_delete_req(optics_driver_controller_delete_type *req);
void optics_free_update_req(optics_driver_controller_update_type *req);

#ifdef __cplusplus
}

namespace optics {
// Zeroed per-lane arrays of n lanes for an entry (none for 0); on a failure none is left and false is answered.
bool alloc_entry_lanes(optics_driver_intf_attr_type &e, uint8_t n);
// Frees an entry's per-lane arrays and clears their pointers (they are the manager's once a create completes).
void free_entry_lanes(optics_driver_intf_attr_type &e);
}  // namespace optics
#endif

#endif
