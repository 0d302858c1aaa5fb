/* Services of the inventory, sensor and firmware-upgrade code that the manager core calls.
 *
 * STAND-IN: optics_neighbour_inv.cpp holds the least of each service that start-up and the core rely on; the
 * inventory/sensor/FPD code replaces that file (not this contract) when it lands. Its test control is
 * optics_neighbour_inv_ctl.h. */
#ifndef OPTICS_NEIGHBOUR_INV_H
#define OPTICS_NEIGHBOUR_INV_H

#include <stdint.h>

#include "hostos/syslog/syslog.h"
#include "optics_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Platform-layer callback (init input offset 24): unregisters every optics port of the key's controller. */
int optics_inv_unregister_fru_all(optics_pd_ctrl_id key, uint32_t port);
/* FPD callbacks given to the platform FPD initialisation. */
void optics_fpd_flash_progress_cb(void *progress, uint32_t kind, uint32_t percent, uint32_t value);
int optics_fpd_port_info_cb(uint32_t fpd_idx, uint32_t *out1, uint32_t *out2);
void optics_fpga_instances_init(optics_driver_ctx *ctx);
void optics_fpd_threads_start(void);
void optics_fpd_backup_image_check(optics_driver_ctx *ctx);
/* Line-card description of a card (ctrl 0 from start-up): 0 or an error code. */
int optics_driver_parse_lc_xml_file(uint32_t card_idx, uint32_t ctrl_idx);
/* Inventory thread body; its argument is the inter-thread queue handle. */
void *optics_inv_cpmi_init(void *citc_handle);
/* Digital-monitoring and environment polling of a controller's ports. */
void optics_env_init(uint32_t card_idx, uint32_t ctrl_idx);
/* The environment poll of one port, run by the alarm poll thread on every 15th good poll. */
void optics_lib_env_inv_poller(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port);

#ifdef __cplusplus
}
#endif

#endif
