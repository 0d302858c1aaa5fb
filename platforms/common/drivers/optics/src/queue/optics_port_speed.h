/* The port-speed fault and the completion of a configured speed change; the speed itself is the core's
 * (optics_speed.h), the capability block too (optics_port_caps.h).
 *
 * Every function runs on the main event thread or on the port's own worker thread and touches only that port's
 * record, fault flags and checkpoint. Port records are checked as optics_port.h says. */
#ifndef OPTICS_PORT_SPEED_H
#define OPTICS_PORT_SPEED_H

#include <stdint.h>

#include "optics_core.h"
#include "optics_cfg_item.h"
#include "optics_port_caps.h"
#include "optics_speed.h"
#include "xcvr/xcvr_module_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Raises or clears the port-speed fault from the configured speed against the module's (raises again even when
 * raised). verify_info: the configuration item that asked, or NULL; an item that neither sets nor modifies never
 * raises. */
void optics_port_speed_unsup_alarm(optics_ctx *port, const optics_cfg_item *verify_info);
/* Raises or clears the port-speed fault from the module's speed against what the port allows. */
void optics_check_port_speed_supported(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port);
/* Finishes a configured speed change once its controller update completed: interface speed, fault, coherent
 * defaults, hardware information, breakout and checkpoint. */
void optics_speed_set_complete(uint32_t ctrl_idx, uint32_t port, optics_ctx *p, const optics_cfg_item *verify_info);

#ifdef __cplusplus
}
#endif

#endif
