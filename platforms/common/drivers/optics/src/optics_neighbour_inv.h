/* Services of the inventory, sensor and firmware-upgrade code that the manager core calls.
 *
 * STAND-IN: optics_neighbour_inv.cpp holds the least of each service that start-up and the core rely on; the
 * inventory/sensor/FPD code replaces that file (not this contract) when it lands. Its test control is
 * optics_neighbour_inv_ctl.h. */
#ifndef OPTICS_NEIGHBOUR_INV_H
#define OPTICS_NEIGHBOUR_INV_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/syslog/syslog.h"
#include "optics_core.h"
#include "optics_env.h"
#include "optics_fpd.h"
#include "optics_inv.h"
#include "optics_parse_xml.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FPD callbacks given to the platform FPD initialisation. */
void optics_fpd_flash_progress_cb(void *progress, uint32_t kind, uint32_t percent, uint32_t value);
void optics_fpd_threads_start(void);

#ifdef __cplusplus
}
#endif

#endif
