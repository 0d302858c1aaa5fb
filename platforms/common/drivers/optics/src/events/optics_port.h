/* Per-port building blocks of controller initialisation and the insertion code: port initialisation, the port's
 * breakout configuration and high-power switch, and the two breakout checks.
 *
 * Every function runs on the main event thread or on the port's own worker thread and touches only that port's
 * record, fault flags and checkpoint. A port record is accepted only as optics_port_place.h says; anything else is
 * refused (22) with a trace. */
#ifndef OPTICS_PORT_H
#define OPTICS_PORT_H

#include <stddef.h>
#include <stdint.h>

#include "optics_core.h"
#include "optics_port_place.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Initialises the module of a port through the platform layer: its type, hardware information, faults, speed
 * check and default breakout; checkpoints the port when all went well. 0 or an error code; a failed port takes
 * its default breakout when it has none. */
int optics_port_init(optics_ctx *port);
/* Applies the port's breakout to its hardware and reads its autonegotiation data: 0 or an error code. */
int optics_port_mode_cfg(optics_ctx *port);
/* Switches the module to high power; the port's state becomes 3 when the platform layer agrees. */
void optics_port_high_power_enable(optics_ctx *port);
/* 1 when the breakout may be created on the port (arg is handed through to the platform layer), else 0. */
int optics_verify_breakout(uint32_t bo_type, uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t arg);
/* 1 when the port's bo_type suits its port_mode, else 0. */
int optics_portmode_bo_valid(optics_ctx *port);

#ifdef __cplusplus
}
#endif

#endif
