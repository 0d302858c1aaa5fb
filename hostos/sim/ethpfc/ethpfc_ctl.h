/* Test control of the Ethernet global PFC services stand-in: what was registered, deliveries of a global
 * configuration record and of operator actions as the service makes them (posted onto the registered event
 * manager), and failure injection of both registrations. */
#ifndef HOSTOS_SIM_ETHPFC_CTL_H
#define HOSTOS_SIM_ETHPFC_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/ethpfc/ethpfc.h"

HOSTOS_BEGIN_DECLS

/* ops of hostos_ethpfc_ctl_fail / _calls; key HOSTOS_CTL_ANY. A failed registration registers nothing. */
enum hostos_ethpfc_op {
  HOSTOS_ETHPFC_OP_CFG_INIT,
  HOSTOS_ETHPFC_OP_ACTION_INIT,
  HOSTOS_ETHPFC_OP_COUNT
};
HOSTOS_API int hostos_ethpfc_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_ethpfc_ctl_calls(int op);
HOSTOS_API void hostos_ethpfc_ctl_reset(void);

/* What is registered now and how many registrations of that kind were made since the reset (a later one replaced
 * the earlier). Any output may be NULL. */
typedef struct hostos_ethpfc_reg {
  void *cfg_evm;
  ether_gl_pfc_cfg_handler cfg_handler;
  uint32_t cfg_registrations;
  void *action_evm;
  ether_gl_pfc_action_fn reset_queue;
  ether_gl_pfc_action_fn clear_if_stats;
  ether_gl_pfc_action_fn clear_wd_stats;
  uint32_t action_registrations;
} hostos_ethpfc_reg;
HOSTOS_API void hostos_ethpfc_ctl_registered(hostos_ethpfc_reg *out);

/* Posts a delivery of a copy of cfg to the registered handler on its manager. 0, ENOENT when none is registered,
 * EINVAL for a NULL record, -1 when the post failed. */
HOSTOS_API int hostos_ethpfc_ctl_deliver_cfg(const ether_gl_pfc_cfg *cfg);

/* The operator actions, in the order of their registration. */
enum hostos_ethpfc_action {
  HOSTOS_ETHPFC_RESET_QUEUE,
  HOSTOS_ETHPFC_CLEAR_IF_STATS,
  HOSTOS_ETHPFC_CLEAR_WD_STATS
};
/* Posts action (ctx, ifh, tc) onto the registered manager. 0, ENOENT when none is registered, EINVAL for another
 * action, -1 when the post failed. */
HOSTOS_API int hostos_ethpfc_ctl_action(int action, void *ctx, uint32_t ifh, uint32_t tc);

HOSTOS_END_DECLS

#endif
