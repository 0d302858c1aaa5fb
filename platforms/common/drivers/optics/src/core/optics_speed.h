/* A port's speed from its records and the platform layer, and the names of speeds in traces. Main event thread or
 * the port's own worker; it reads the port's record and asks the platform, and changes nothing. */
#ifndef OPTICS_SPEED_H
#define OPTICS_SPEED_H

#include <stdint.h>

#include "optics_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The port's speed in kbit/s from its quad, configured speed, port mode and module; 0 when no rule gives one.
 * board_type is accepted for the callers and not used. */
uint32_t optics_get_port_speed(uint32_t board_type, optics_ctx *port);

/* Name of a speed in kbit/s for traces: "1G" ... "800G", "None" for any other value. */
const char *optics_speed_name(uint32_t kbps);

#ifdef __cplusplus
}
#endif

#endif
