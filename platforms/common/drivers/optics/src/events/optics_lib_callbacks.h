/* The callback table the manager hands the optics client library, and its handlers. */
#ifndef OPTICS_LIB_CALLBACKS_H
#define OPTICS_LIB_CALLBACKS_H

#include "optics_driver_lib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the manager's handlers into their slots; slots 5 and 6 are left as they are. A NULL table is traced
 * "Null fn ptr in init callback\n" and left alone. */
void optics_driver_lib_callbacks_init(optics_driver_lib_callbacks *table);

void optics_driver_controller_create_done(optics_driver_controller_create_type *req);
void optics_controller_delete_done_cb(optics_driver_controller_delete_type *req);
void optics_controller_update_done_cb(optics_driver_controller_update_type *req);
int optics_update_hw_info_cb(uint32_t count, uint32_t *ifhandles, void *settings, uint64_t *masks);
void optics_retrieve_hw_info_cb(uint32_t count, uint32_t *ifhandles, void *records);
int optics_update_ready_cb(uint32_t value);
int optics_replay_interfaces_cb(void);
void optics_update_controller_state_cb(uint32_t *ifhandles, uint32_t count);
void optics_skip_intf_creation_done_cb(uint32_t slot, uint32_t port, uint32_t instance);
int optics_controller_ready_cb(uint32_t count, uint32_t *ifhandles, char (*names)[OPTICS_IFNAME_SIZE]);
int optics_controller_delete_from_ea_cb(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5,
                                        uintptr_t a6);
void optics_trig_hw_action_cb(uint32_t count, uint32_t *ifhandles, uint32_t count2);

/* Releases a request copy that the library handed back (the done handlers own it). */
void optics_free_create_req(optics_driver_controller_create_type *req);
void optics_free_delete_req(optics_driver_controller_delete_type *req);
void optics_free_update_req(optics_driver_controller_update_type *req);

#ifdef __cplusplus
}
#endif

#endif
