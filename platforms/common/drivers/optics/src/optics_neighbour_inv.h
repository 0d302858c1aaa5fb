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
#include "optics_inv.h"
#include "optics_parse_xml.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FPD callbacks given to the platform FPD initialisation. */
void optics_fpd_flash_progress_cb(void *progress, uint32_t kind, uint32_t percent, uint32_t value);
int optics_fpd_port_info_cb(uint32_t fpd_idx, uint32_t *out1, uint32_t *out2);
void optics_fpga_instances_init(optics_driver_ctx *ctx);
void optics_fpd_threads_start(void);
void optics_fpd_backup_image_check(optics_driver_ctx *ctx);
/* FPD devices of the card from its line-card description (controller 0): 0, or an error code with its text in
 * err (err_size bytes, always terminated). */
int optics_fpd_eids_from_xml(optics_driver_ctx *ctx, char *err, size_t err_size);
/* The FPD devices' entity ids of the card (controller 0's registration). */
int optics_fpd_register_eids(optics_driver_ctx *ctx);
/* STAND-IN until the FPD code lands: the module FPD of a coherent module in the port comes (enable) or goes
 * (disable) with the module. */
void optics_fpd_port_enable(uint32_t ctrl_idx, uint32_t port);
void optics_fpd_port_disable(uint32_t ctrl_idx, uint32_t port);

#ifdef __cplusplus
}
#endif

#endif
