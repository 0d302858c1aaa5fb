/* Media type change of a port. The change runs in three phases: the manager tears the old module state down once
 * the controller update carrying the change completed (optics_driver_preconfig_media_type); a client then sends
 * the local media-type-change request twice, first to have the port brought up with the new media type (done
 * flag 0), then to say the change is done (done flag 1) (optics_media_type_change_handler).
 *
 * Main event thread only (update completion and local request dispatch). The change holds its port's queue head
 * from phase 1 to phase 3 under a 40-second operation timer, so that a client that never answers cannot stall the
 * port: when the timer expires the change ends as phase 3 ends it. */
#ifndef OPTICS_MEDIA_TYPE_H
#define OPTICS_MEDIA_TYPE_H

#include <stdint.h>

#include "optics_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Seconds the clients have for phases 2 and 3. */
#define OPTICS_MEDIA_TYPE_TIMEOUT_SEC 40

/* Phase 1 for a port of a card: clears the port's faults and uninitialises its module. 0, or the platform layer's
 * code of the failed uninitialisation (the change then ends at once). */
uint32_t optics_driver_preconfig_media_type(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port);
/* Phases 2 (done 0) and 3 (done nonzero) of the port named by slot, port and controller. A request for an unknown
 * slot, or for a port whose queue head is not a media type change, changes nothing. */
void optics_media_type_change_handler(uint32_t slot, uint32_t port, uint32_t ctrl_idx, uint32_t done);

/* 1 when the queue entry holds a media type change (an update with media_type_chg or of operation type 9). */
int optics_media_type_is_change(const port_op_req *req);
/* Resumes and forgets the port's pending media type batch, if any. */
void optics_media_type_batch_resume(optics_ctx *port);

#ifdef __cplusplus
}
#endif

#endif
