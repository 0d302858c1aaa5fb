/* Port-mode changes after their first half completed: the re-creation that follows a port-mode delete, the
 * follow-up that gives the neighbouring ports their new speed, capabilities or breakout, and the removal of
 * port-mode deletes that queued up behind a completed one.
 *
 * Main event thread only (inside a completion callback). Ports computed from a port (its neighbours, its peer)
 * are used only when they lie in the controller's range; a follow-up that would leave it is traced and refused. */
#ifndef OPTICS_PORT_MODE_H
#define OPTICS_PORT_MODE_H

#include <stdint.h>

#include "optics_core.h"
#include "optics_driver_lib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Builds and queues the follow-up request of a completed port-mode request for the port: flag is the request's
 * is_port_mode_chg (0 changes nothing), op_type the operation type the follow-up carries, verify_info and
 * sysdb_info the batch handles it hands on. */
void optics_port_mode_change_handler(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t flag,
                                     uint32_t op_type, void *verify_info, void *sysdb_info);
/* Drops the port-mode deletes queued right behind each port's completed port-mode delete; a batch that only a
 * dropped entry carried is resumed (its card command answered) before the entry goes. */
void optics_remove_intermediate_reqs(const optics_driver_controller_delete_type *req);
/* The delete completion's port-mode branch: queues the re-creation of the ports by the first port's mode,
 * refreshes its coherent defaults and registers the ports with the inventory. 0, or 12 when the whole delete
 * completion must end at once (no memory for a 400G non-strict re-creation). */
int optics_port_mode_recreate(const optics_driver_controller_delete_type *req);

#ifdef __cplusplus
}
#endif

#endif
