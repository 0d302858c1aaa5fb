/* Services of the coherent DSP, performance-monitoring and alarm code that the manager core calls.
 *
 * STAND-IN: optics_neighbour_pm.cpp holds the least of each service that start-up and the core rely on; the
 * coherent/PM/alarm code replaces that file (not this contract) when it lands. Its test control is
 * optics_neighbour_pm_ctl.h. */
#ifndef OPTICS_NEIGHBOUR_PM_H
#define OPTICS_NEIGHBOUR_PM_H

#include <stdint.h>

#include "optics_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Alarm (PTAH) engine of a card (value 0 / instance) or of one controller: 0, or 22 without driver context. */
int optics_ptah_init(uint32_t card_idx, const char *prog_name, uint32_t value);
/* PM engine of a card: 0, or 22 when its event manager cannot be made. */
int optics_pme_init(uint32_t card_nodeid, const char *prog_name, uint32_t value);
/* Pushes a coherent port's default hardware settings to the platform layer again (after a restart). */
void optics_coh_hwinfo_default_update(uint32_t ctrl_idx, optics_ctx *port);
/* Fills the coherent members of a port's capability block from its coherent configuration and hardware status. */
struct vexl_optics_icpe_intf_capabilities_data;
void optics_coh_dsp_fill_capabilities(optics_ctx *port, struct vexl_optics_icpe_intf_capabilities_data *caps);
/* "IN_SERVICE" for 1, "MAINT" for 2, "OOS" otherwise. */
const char *optics_tas_state_str(uint32_t state);

#ifdef __cplusplus
}
#endif

#endif
