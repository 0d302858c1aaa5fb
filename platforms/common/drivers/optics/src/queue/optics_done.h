/* The operation queue's completions: the three done handlers the client library's callback table hands the
 * interface manager's answers to (main event thread). */
#ifndef OPTICS_DONE_H
#define OPTICS_DONE_H

#include "optics_driver_lib.h"

#ifdef __cplusplus
extern "C" {
#endif

void optics_driver_controller_create_done(optics_driver_controller_create_type *req);
void optics_controller_delete_done_cb(optics_driver_controller_delete_type *req);
void optics_controller_update_done_cb(optics_driver_controller_update_type *req);

#ifdef __cplusplus
}
#endif

#endif
