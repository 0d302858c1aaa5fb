/* Standby platform-operation vectors: on a centralized system the standby manager must not drive the hardware the
 * active owns, yet the rest of the manager keeps calling the platform operations. Becoming standby saves every
 * live vector of the manager's card and installs the standby template; becoming active puts the saved vectors
 * back. The standby operations do nothing, refuse, or answer from the checkpoint records the active wrote and
 * from the port record.
 *
 * A standby operation takes the low half of the platform address as the card's slot (as every live caller passes
 * it) and finds the card by that slot; the checkpoint readers get the card index that lookup gives. */
#ifndef OPTICS_STANDBY_FVT_H
#define OPTICS_STANDBY_FVT_H

#include <stdint.h>

#include "optics_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OPTICS_STANDBY_FVT_SLOTS (OPTICS_NUM_CTRL_OPS + OPTICS_NUM_PORT_OPS + OPTICS_NUM_PORT_EXT_OPS)

/* The template: 10 controller, 56 port and 4 further port operations, in that order; and the PHY template. A
 * NULL slot is empty; port slots 28, 30 and 45 are NULL here because they keep their live operation. */
extern optics_pd_fn optics_standby_fvt[OPTICS_STANDBY_FVT_SLOTS];
extern optics_pd_fn optics_standby_phy_fvt[OPTICS_NUM_PHY_OPS];

/* role 2 installs the standby vectors (only when they are not installed already, so a repeated standby
 * notification keeps the saved live operations); any other role puts the saved vectors back (only when
 * installed). Nothing changes on a manager that is not a numbered instance. */
void optics_install_standby_fvt(uint32_t role);

/* Whether the standby vectors are installed. */
int optics_standby_fvt_installed(void);
/* Forgets the installed mark (tests start again in the same process). */
void optics_standby_fvt_reset(void);

#ifdef __cplusplus
}
#endif

#endif
