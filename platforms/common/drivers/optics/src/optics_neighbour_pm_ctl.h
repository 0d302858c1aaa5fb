/* Test control of the coherent/PM/alarm stand-in (optics_neighbour_pm.cpp), with the meaning of the control kit
 * (hostos/common/ctl.h). No op has a key: injections are armed with HOSTOS_CTL_ANY. An op whose call returns a code
 * can be failed (the call returns err and does nothing else); err 0 and the ops marked "counted" are refused with
 * 22. The stand-in registers its reset, so every test starts without injections or counts. */
#ifndef OPTICS_NEIGHBOUR_PM_CTL_H
#define OPTICS_NEIGHBOUR_PM_CTL_H

#include <stdint.h>

#include "hostos/common/ctl.h"
#include "optics_neighbour_pm.h"

#ifdef __cplusplus
extern "C" {
#endif

enum optics_neighbour_pm_op {
  OPTICS_NEIGHBOUR_PM_OP_PTAH_INIT,                 /* optics_ptah_init */
  OPTICS_NEIGHBOUR_PM_OP_PME_INIT,                  /* optics_pme_init */
  OPTICS_NEIGHBOUR_PM_OP_COH_HWINFO_DEFAULT_UPDATE, /* optics_coh_hwinfo_default_update: counted */
  OPTICS_NEIGHBOUR_PM_OP_COH_DSP_FILL_CAPABILITIES,  /* optics_coh_dsp_fill_capabilities: counted */
  OPTICS_NEIGHBOUR_PM_OP_COUNT
};

int optics_neighbour_pm_ctl_fail(int op, uint64_t key, int err, int skip, int count);
uint64_t optics_neighbour_pm_ctl_calls(int op);
void optics_neighbour_pm_ctl_reset(void);

#ifdef __cplusplus
}
#endif

#endif
