/* A port's interface capability block, filled from its module's twenty readings and records, and the reads of
 * those readings done ahead on the device workers.
 *
 * The coherent members of a main interface's block are the coherent code's: start-up's wiring sets its fill;
 * without one they stay as the caller left them. */
#ifndef OPTICS_PORT_CAPS_H
#define OPTICS_PORT_CAPS_H

#include <stdint.h>

#include "optics_core.h"
#include "xcvr/xcvr_module_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vexl_optics_icpe_intf_capabilities_data;

/* Optics type code of the module that carries its own capability words (fields 1, 2, 3, 12 and 15). */
#define OPTICS_TYPE_OWN_CAPS SFP_TYPE_SFP10_10G_DWDM_TUNABLE

/* Fills the port's capability block from its module's twenty readings and records. Returns the module-type
 * mapping's result (0 on success), 0 when the port has no module, 22 for a port or block that is not usable.
 * main_intf: the block is for the port's main interface (the coherent members are filled only then). */
int optics_fill_port_hw_status(optics_ctx *port, struct vexl_optics_icpe_intf_capabilities_data *caps,
                               uint32_t main_intf);
/* Reads the twenty readings of the given ports side by side on the manager's device workers (a module's read
 * may wait long), so that each port's next capability fill takes them instead of reading again; a port (each time
 * it is named) that already has a reading waiting for its fill is not read again. Main event thread only; every
 * read has finished on return. optics_forget_port_readings drops what no fill took. */
void optics_prefetch_port_readings(optics_ctx *const *ports, uint32_t count);
void optics_forget_port_readings(void);

/* The same reads in two steps, so that the waits of several controllers overlap: the start queues them and
 * returns at once (NULL when nothing was started), the take waits for them and hands their readings to the next
 * fills, the drop waits for them and keeps nothing. Every started read-ahead is taken or dropped. */
typedef struct optics_read_ahead optics_read_ahead;
optics_read_ahead *optics_read_ahead_start(optics_ctx *const *ports, uint32_t count);
void optics_read_ahead_take(optics_read_ahead *ra);
void optics_read_ahead_drop(optics_read_ahead *ra);

/* The reads a create's completion will fill from, started when the create is queued so that the completions of a
 * card's controllers do not wait for their modules one after another: kept per controller (a newer one replaces
 * the older), claimed by the completion, and given only to ports whose queue head is still the operation that
 * was there at the start. optics_drop_early_readings waits for them and drops them all (at a stop and at every
 * reset of the records). */
void optics_read_ahead_for_completion(const Optics_Ctrl_ctx *ctrl, optics_ctx *const *ports, uint32_t count);
void optics_read_ahead_claim_early(const Optics_Ctrl_ctx *ctrl);
void optics_drop_early_readings(void);

/* The coherent members of a coherent port's main-interface block. */
typedef void (*optics_caps_coherent_fill_fn)(optics_ctx *port, struct vexl_optics_icpe_intf_capabilities_data *caps);
void optics_caps_set_coherent_fill(optics_caps_coherent_fill_fn fn);
/* The hook as set now (NULL before start-up's wiring). */
optics_caps_coherent_fill_fn optics_caps_get_coherent_fill(void);

#ifdef __cplusplus
}
#endif

#endif
