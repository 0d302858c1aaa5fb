/* The CEM driver QoS client as the QoS agent loads it: an entry point that fills the agent's three-slot table with
 * operations that record their calls through the QoS client stand-in and answer its scripted internal handles.
 * Built three ways: whole, without the entry point (CEM_NO_INIT), filling only the start slot (CEM_START_ONLY). */
#include <stdint.h>

#include "hostos/sim/qosclient/qosclient_ctl.h"

static void cem_start(void) { hostos_qosclient_cem_note("start", 0, 0); }

#ifndef CEM_START_ONLY
static int cem_exp_set(uint32_t ifh, uint32_t exp, uint32_t rack, uint32_t slot, uint32_t instance, uint32_t port) {
  const uint32_t args[6] = {ifh, exp, rack, slot, instance, port};
  hostos_qosclient_cem_note("exp_set", args, 6);
  return 0;
}

static uint32_t cem_internal_ifh(uint32_t instance, uint32_t port) {
  const uint32_t args[2] = {instance, port};
  hostos_qosclient_cem_note("internal_ifh", args, 2);
  return hostos_qosclient_cem_internal_ifh(instance, port);
}
#endif

#ifndef CEM_NO_INIT
__attribute__((visibility("default"))) int qos_client_to_cem_driver_server_fvt_init(qos_client_cem_driver_ops *ops) {
  if (ops == 0) return 22;
  ops->start = cem_start;
#ifndef CEM_START_ONLY
  ops->exp_set = cem_exp_set;
  ops->internal_ifh = cem_internal_ifh;
#endif
  return 0;
}
#else
/* Present so that the library is the same apart from its entry point. */
__attribute__((visibility("default"))) void cem_qos_client_no_entry_point(qos_client_cem_driver_ops *ops) {
  ops->start = cem_start;
  ops->exp_set = cem_exp_set;
  ops->internal_ifh = cem_internal_ifh;
}
#endif
