/* Breakout names of the breakout configuration and the port-mode mismatch alarm. */
#ifndef OPTICS_BREAKOUT_H
#define OPTICS_BREAKOUT_H

#include <stdint.h>

#include "optics_core.h"
#include "optics_syslog_catalogue.h" /* MODULE_AND_PORT_SPEED_MISMATCH */

#ifdef __cplusplus
extern "C" {
#endif

/* Breakout type of a configured breakout name, or 255 for a NULL or unknown name. A name matches the first table
 * entry it is a leading part of; "2x100" asks the card whether the port runs its 2x100 mode (7) or not (8). */
uint32_t optics_bo_type_from_str(uint32_t card_idx, uint32_t instance, uint32_t port, const char *name);

/* The speed (kbit/s) a port mode stands for, as text: "-1" for a mode outside 0 to 13. */
const char *optics_port_mode_speed_str(uint32_t port_mode);

/* Compares the speed of the module in the port with the port's configured port mode and raises (with the syslog
 * message MODULE_AND_PORT_SPEED_MISMATCH) or clears the port-mode mismatch fault. A port without a module is left
 * alone. Runs on the main event thread. */
void optics_port_mode_mismatch_alarm(optics_ctx *port, uint32_t speed_kbps);

#ifdef __cplusplus
}
#endif

#endif
