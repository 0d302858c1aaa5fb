// The main-port agent's debug library: its two categories, registered as one table.
#include "hostos/debug/debug.h"

extern "C" {

debug_event_rec dnx_vee_dbg_event_types[2] = {};

int dpa_vee_debug_init(void *evm) {
  int rc = debug_init_event(&dnx_vee_dbg_event_types[0], dnx_vee_dbg_event_types, 0, 0, "vether_ea errors", 0);
  if (rc == 0)
    rc = debug_init_event(&dnx_vee_dbg_event_types[1], dnx_vee_dbg_event_types, 1, 0, "vether_ea events", 0);
  if (rc == 0) rc = debug_register(DPA_VEE_DEBUG_PATH, dnx_vee_dbg_event_types, evm, 0, 0, 0, 0);
  return rc;
}

}  // extern "C"
