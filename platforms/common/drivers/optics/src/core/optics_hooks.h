/* Platform hooks the manager calls at fixed points of start-up, role change, PHY commands, power budgeting and
 * environment polling. On this platform each answers a constant and does nothing else; the callers rely only on
 * these results. */
#ifndef OPTICS_HOOKS_H
#define OPTICS_HOOKS_H

#include <stdint.h>

#include "optics_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Per-card operational-data init: 0. */
int optics_npu_cfg_client_init(optics_driver_ctx *ctx);
/* Becoming standby, before the card's driver state is set: 0. */
int optics_standby_prepare(optics_driver_ctx *ctx);
/* PHY sensor update command of the request server (card index, controller, port, the request's data): -1, the
 * answer the request server reports. */
int optics_phy_cmd_hook(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, const void *data);
/* Extra module power asked for / given back: node slot, card index, `count` controller indexes, ports and power
 * units. Always granted: 0. */
int optics_pwr_budget_request(uint32_t node_slot, uint32_t card_idx, const uint32_t *ctrls, const uint32_t *ports,
                              const uint32_t *units, uint32_t count);
int optics_pwr_budget_release(uint32_t node_slot, uint32_t card_idx, const uint32_t *ctrls, const uint32_t *ports,
                              const uint32_t *units, uint32_t count);
/* Power (watts) a module of the port may draw without a request: 0.0. */
float optics_port_get_power_draw(const optics_ctx *port);
/* End of the environment poll timer handler. */
void optics_env_poll_hook(uint32_t card_idx, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
