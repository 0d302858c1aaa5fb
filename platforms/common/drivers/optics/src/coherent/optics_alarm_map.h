/* The mapping of the platform's per-port alarm record to port faults: one table of rows walked in order, edges
 * declared through the core's faults; the PCS-client counters into the port's coherent hardware status. */
#ifndef OPTICS_ALARM_MAP_H
#define OPTICS_ALARM_MAP_H

#include <stdint.h>

#include "optics_core.h"
#include "optics_hw_status_alarms.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Compares every mapped alarm of `rec` with the port's flags and declares the edges; then the PCS-client rows.
 * Returns the OR of the declaration results of indexes 5..228 and 277. */
int optics_pfm_alarm_update(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, const optics_hw_status_alarms *rec,
                            optics_ctx *port_rec);
/* The PCS-client rows and counters (only while is_host_pm_supported). */
void optics_pfm_host_alarm_update(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port,
                                  const optics_hw_status_alarms *rec, optics_ctx *port_rec);

#ifdef __cplusplus
}
#endif

#endif
