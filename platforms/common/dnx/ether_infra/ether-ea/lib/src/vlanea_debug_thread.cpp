// The interface-debug thread. PLACEHOLDER until the interface debug service lands: it says who it is, tells the
// process manager that the process is ready and ends; the debug service replaces this body with its event loop.
#include "hostos/procmgr/procmgr.h"
#include "vlanea_internal.h"

void *ether_ea_interface_debug_thread_main(void *) {
  VLANEA_DEBUG(VLANEA_DBG_PROGRESS, "enter %s\n", "ether_ea_interface_debug_thread_main");
  (void)sysmgr_proc_ready();
  return nullptr;
}
