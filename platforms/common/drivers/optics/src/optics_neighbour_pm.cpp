// STAND-IN for the coherent DSP, PM and alarm code: the least of each service that the core calls, with the
// exact names and contracts. The coherent/PM/alarm code replaces this file.
#include "optics_neighbour_ctl.h"
#include "optics_neighbour_pm.h"
#include "optics_neighbour_pm_ctl.h"

namespace {

using Control = optics_neighbour::control<OPTICS_NEIGHBOUR_PM_OP_COUNT>;
// Never destroyed: threads may still call in while the process exits. The ops of calls without a code to return
// are only counted.
Control &g_ctl = *new Control{{OPTICS_NEIGHBOUR_PM_OP_COH_HWINFO_DEFAULT_UPDATE,
                                OPTICS_NEIGHBOUR_PM_OP_COH_DSP_FILL_CAPABILITIES}};

int enter(optics_neighbour_pm_op op) { return g_ctl.enter(op); }

}  // namespace

extern "C" {

int optics_ptah_init(uint32_t card_idx, const char *prog_name, uint32_t value) {
  (void)card_idx;
  (void)prog_name;
  (void)value;
  return enter(OPTICS_NEIGHBOUR_PM_OP_PTAH_INIT);
}

int optics_pme_init(uint32_t card_nodeid, const char *prog_name, uint32_t value) {
  (void)card_nodeid;
  (void)prog_name;
  (void)value;
  return enter(OPTICS_NEIGHBOUR_PM_OP_PME_INIT);
}

void optics_coh_hwinfo_default_update(uint32_t ctrl_idx, optics_ctx *port) {
  (void)ctrl_idx;
  (void)port;
  g_ctl.note(OPTICS_NEIGHBOUR_PM_OP_COH_HWINFO_DEFAULT_UPDATE);
}

void optics_coh_dsp_fill_capabilities(optics_ctx *port, struct vexl_optics_icpe_intf_capabilities_data *caps) {
  (void)port;
  (void)caps;
  // The coherent members stay as the caller prepared them until the coherent code lands.
  g_ctl.note(OPTICS_NEIGHBOUR_PM_OP_COH_DSP_FILL_CAPABILITIES);
}

const char *optics_tas_state_str(uint32_t state) {
  switch (state) {
    case 1: return "IN_SERVICE";
    case 2: return "MAINT";
    default: return "OOS";
  }
}

int optics_neighbour_pm_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return g_ctl.fail(op, key, err, skip, count);
}
uint64_t optics_neighbour_pm_ctl_calls(int op) { return g_ctl.calls(op); }
void optics_neighbour_pm_ctl_reset(void) { g_ctl.reset(); }

}  // extern "C"

HOSTOS_CTL_REGISTER(optics_neighbour_pm, optics_neighbour_pm_ctl_reset)
