/* Module initialisation of the ports of a controller update: the configured speed is pushed to the platform
 * layer, then the module is de-initialised and initialised again, one short-lived worker per port when the
 * controller runs port threads, inline otherwise. Workers touch only their own port through the platform layer
 * and are joined by their starter before the update is sent. */
#ifndef OPTICS_MODULE_INIT_H
#define OPTICS_MODULE_INIT_H

#include <stdint.h>

#include "optics_core.h"
#include "optics_driver_lib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One worker's argument, in an array owned by the starter; the transceiver configuration worker reads `disable`,
 * this one ignores it. */
typedef struct optics_port_thread_arg {
  optics_ctx *port;
  uint32_t disable;
} optics_port_thread_arg;

/* Worker body: uninitialise then initialise the port's module when one is present. Always returns NULL. */
void *optics_controller_module_init_thread(void *arg);

/* 1 when the update re-initialises the port's module: the port has set_speed and the update is a configured
 * speed change, or an insertion/removal update of a port whose configured speed applies. */
int optics_module_init_qualifies(const optics_driver_controller_update_type *req, const optics_ctx *port);
/* Pushes the port's configured speed, unless a configured speed change removes it (item event bit 4). */
void optics_module_init_set_speed(const optics_driver_controller_update_type *req, optics_ctx *port);

/* Re-initialises the port's module when the platform says the speed needs it, then queues a one-interface
 * controller update (op type 1, speed change) carrying the speed: the queue's result, 0 for a port without
 * interfaces, 22 for a port outside the records, 12 without memory. */
int optics_port_reinit_update(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t speed);

#ifdef __cplusplus
}

#include "optics_port_place.h"

namespace optics {
/* The platform's set-speed of the port (item handed on): its answer, 95 for a platform without the operation (the
 * module then keeps running as it is). */
int port_set_speed(const PortPlace &pp, uint32_t speed, void *item);
/* Update entry i: the port's first interface up at the speed (speed 0 with the speed-none byte when mark_none), the
 * module re-initialised first when the platform needs it. */
void speed_update_entry(optics_driver_controller_update_type *u, uint32_t i, const PortPlace &pp, uint32_t speed,
                        bool mark_none);
}  // namespace optics
#endif

#endif
