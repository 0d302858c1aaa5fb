// STAND-IN for the coherent DSP, PM and alarm code: the least of each service that the core calls, with the
// exact names and contracts. The coherent/PM/alarm code replaces this file.
#include <string.h>

#include "hostos/common/ctl_kit.h"
#include "optics_neighbour_pm.h"

namespace {

enum Svc { kPtah, kPme, kCohDefault, kSvcCount };
constexpr const char *kSvcName[kSvcCount] = {"optics_ptah_init", "optics_pme_init",
                                             "optics_coh_hwinfo_default_update"};
// Never destroyed: threads may still call in while the process exits.
hostos::ctl::control &g_ctl = *new hostos::ctl::control{kSvcCount};

int svc_index(const char *name) {
  if (name == nullptr) return -1;
  for (int i = 0; i < kSvcCount; ++i)
    if (strcmp(name, kSvcName[i]) == 0) return i;
  return -1;
}

int enter(Svc s) { return g_ctl.enter(s).value_or(0); }

}  // namespace

extern "C" {

int optics_ptah_init(uint32_t card_idx, const char *prog_name, uint32_t value) {
  (void)card_idx;
  (void)prog_name;
  (void)value;
  return enter(kPtah);
}

int optics_pme_init(uint32_t card_nodeid, const char *prog_name, uint32_t value) {
  (void)card_nodeid;
  (void)prog_name;
  (void)value;
  return enter(kPme);
}

void optics_coh_hwinfo_default_update(uint32_t ctrl_idx, optics_ctx *port) {
  (void)ctrl_idx;
  (void)port;
  enter(kCohDefault);
}

const char *optics_tas_state_str(uint32_t state) {
  switch (state) {
    case 1: return "IN_SERVICE";
    case 2: return "MAINT";
    default: return "OOS";
  }
}

int optics_neighbour_pm_calls(const char *name) {
  const int i = svc_index(name);
  return i < 0 ? -1 : static_cast<int>(g_ctl.calls.calls(i));
}

int optics_neighbour_pm_fail(const char *name, int rc) {
  const int i = svc_index(name);
  if (i < 0) return OPTICS_EINVAL;
  return g_ctl.faults.arm(i, HOSTOS_CTL_ANY, rc, 0, rc != 0 ? HOSTOS_CTL_UNTIL_CLEARED : 0);
}

void optics_neighbour_pm_reset(void) { g_ctl.reset(); }

}  // extern "C"

HOSTOS_CTL_REGISTER(optics_neighbour_pm, optics_neighbour_pm_reset)
