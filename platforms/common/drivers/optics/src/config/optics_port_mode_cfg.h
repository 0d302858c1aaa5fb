/* What the port-mode configuration tells the rest of the manager about a port in a port mode. */
#ifndef OPTICS_PORT_MODE_CFG_H
#define OPTICS_PORT_MODE_CFG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the card reports the port deleted (no interfaces of its own) in the port mode, else 0 (also without the
 * card operation). */
int optics_pd_port_deleted_in_mode(uint32_t card_idx, uint32_t board_type, uint32_t port_mode, uint32_t ctrl_idx,
                                   uint32_t port);

#ifdef __cplusplus
}
#endif

#endif
