/* The callback table the manager hands the optics client library, and its handlers. */
#ifndef OPTICS_LIB_CALLBACKS_H
#define OPTICS_LIB_CALLBACKS_H

#include "optics_driver_lib.h"
#include "optics_req_rec.h"

#ifdef __cplusplus
extern "C" {
#endif

int optics_update_hw_info_cb(uint32_t count, uint32_t *ifhandles, void *settings, uint64_t *masks);
void optics_retrieve_hw_info_cb(uint32_t count, uint32_t *ifhandles, void *records);
/* Transceiver configuration worker: runs the port's removal (disable non-zero) or insertion handling, and leaves
 * state 1 after a disable. The argument is one optics_port_thread_arg owned by the starter. Returns NULL. */
void *optics_xcvr_cfg_thread(void *arg);
int optics_update_ready_cb(uint32_t value);
void optics_update_controller_state_cb(uint32_t *ifhandles, uint32_t count);
void optics_skip_intf_creation_done_cb(uint32_t slot, uint32_t port, uint32_t instance);
int optics_controller_ready_cb(uint32_t count, uint32_t *ifhandles, char (*names)[OPTICS_IFNAME_SIZE]);
int optics_controller_delete_from_ea_cb(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5,
                                        uintptr_t a6);
void optics_trig_hw_action_cb(uint32_t count, uint32_t *ifhandles, uint32_t count2);

/* Releases a request copy that the library handed back (the done handlers own it). */

#ifdef __cplusplus
}
#endif

#endif
