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
/* Port entity names of a port (inventory thread): 0 or an error code. */
uint32_t set_port_params(uint8_t ctrl, uint8_t port, optics_ctx *optics);
/* The FPD devices' entity ids of the card (controller 0's registration). */
int optics_fpd_register_eids(optics_driver_ctx *ctx);
/* The port's LED entity id for the LED reports: 0, or 2 without an environment context. */
int optics_env_set_led_eid(const morl_eid *id, uint32_t card, uint32_t ctrl, uint32_t port);
/* The port's sensor entities leave the environment poller: 0, or 2 without an environment context. */
int optics_env_port_release(void *cpmi_handle, uint32_t card, uint32_t ctrl, uint32_t port);
/* Digital-monitoring and environment polling of a controller's ports. */
void optics_env_init(uint32_t card_idx, uint32_t ctrl_idx);
/* The environment poll of one port, run by the alarm poll thread on every 15th good poll. */
void optics_lib_env_inv_poller(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port);
/* STAND-IN until the environment poller lands: frees the sensor-data buffer the poller keeps for the controller of
 * the card and clears its valid word; nothing when none is kept. Always 0. */
int optics_env_port_buf_free(uint32_t card_idx, uint32_t ctrl_idx);

#ifdef __cplusplus
}
#endif

#endif
