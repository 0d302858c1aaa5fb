// The main-port agent's debug library: its two categories, registered as one table.
#include "hostos/debug/debug.h"

extern "C" {

debug_event_rec dnx_vee_dbg_event_types[2] = {};

int dpa_vee_debug_init(void *evm) {
  // The table outlives the agent's library: a new start keeps what the operator switched on.
  const char *const names[] = {"vether_ea errors", "vether_ea events"};
  for (int i = 0; i < 2; i++) {
    const uint64_t enabled = dnx_vee_dbg_event_types[i].enabled;
    if (int rc = debug_init_event(&dnx_vee_dbg_event_types[i], dnx_vee_dbg_event_types, i, 0, names[i], 0); rc != 0)
      return rc;
    dnx_vee_dbg_event_types[i].enabled = enabled;
  }
  return debug_register(DPA_VEE_DEBUG_PATH, dnx_vee_dbg_event_types, evm, 0, 0, 0, 0);
}

}  // extern "C"
