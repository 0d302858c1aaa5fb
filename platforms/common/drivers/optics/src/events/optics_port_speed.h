/* A port's speed, its capability block, the port-speed fault and the completion of a configured speed change.
 *
 * Every function runs on the main event thread or on the port's own worker thread and touches only that port's
 * record, fault flags and checkpoint. Port records are checked as optics_port.h says. */
#ifndef OPTICS_PORT_SPEED_H
#define OPTICS_PORT_SPEED_H

#include <stdint.h>

#include "optics_core.h"
#include "optics_cfg_item.h"
#include "xcvr/xcvr_module_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vexl_optics_icpe_intf_capabilities_data;

/* Optics type code of the module that carries its own capability words (fields 1, 2, 3, 12 and 15). */
#define OPTICS_TYPE_OWN_CAPS SFP_TYPE_SFP10_10G_DWDM_TUNABLE

/* The port's speed in kbit/s from its quad, configured speed, port mode and module; 0 when no rule gives one.
 * board_type is accepted for the callers and not used. */
uint32_t optics_get_port_speed(uint32_t board_type, optics_ctx *port);

/* Fills the port's capability block from its module's twenty readings and records. Returns the module-type
 * mapping's result (0 on success), 0 when the port has no module, 22 for a port or block that is not usable.
 * main_intf: the block is for the port's main interface (the coherent members are filled only then). */
int optics_fill_port_hw_status(optics_ctx *port, struct vexl_optics_icpe_intf_capabilities_data *caps,
                               uint32_t main_intf);
/* Reads the twenty readings of the given ports side by side on the manager's device workers (a module's read
 * may wait long), so that each port's next capability fill takes them instead of reading again. Main event
 * thread only; every read has finished on return. optics_forget_port_readings drops what no fill took. */
void optics_prefetch_port_readings(optics_ctx *const *ports, uint32_t count);
void optics_forget_port_readings(void);

/* Raises or clears the port-speed fault from the configured speed against the module's (raises again even when
 * raised). verify_info: the configuration item that asked, or NULL; an item that neither sets nor modifies never
 * raises. */
void optics_port_speed_unsup_alarm(optics_ctx *port, const optics_cfg_item *verify_info);
/* Raises or clears the port-speed fault from the module's speed against what the port allows. */
void optics_check_port_speed_supported(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port);
/* Finishes a configured speed change once its controller update completed: interface speed, fault, coherent
 * defaults, hardware information, breakout and checkpoint. */
void optics_speed_set_complete(uint32_t ctrl_idx, uint32_t port, optics_ctx *p, const optics_cfg_item *verify_info);

/* Name of a speed in kbit/s for traces: "1G" ... "800G", "None" for any other value. */
const char *optics_speed_name(uint32_t kbps);

#ifdef __cplusplus
}
#endif

#endif
