/* Test control of the configuration/events/servers stand-in (optics_neighbour_cfg.cpp), with the meaning of the
 * control kit (hostos/common/ctl.h). No op has a key: injections are armed with HOSTOS_CTL_ANY. An op whose call
 * returns a code can be failed (the call returns err and does nothing else); err 0 and the ops marked "counted"
 * are refused with 22. The stand-in registers its reset, so every test starts without injections or counts. */
#ifndef OPTICS_NEIGHBOUR_CFG_CTL_H
#define OPTICS_NEIGHBOUR_CFG_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "optics_neighbour_cfg.h"

#ifdef __cplusplus
extern "C" {
#endif

enum optics_neighbour_cfg_op {
  OPTICS_NEIGHBOUR_CFG_OP_DISPATCH_INIT,          /* optics_dispatch_init */
  OPTICS_NEIGHBOUR_CFG_OP_PHY_EDM_INIT,           /* optics_phy_edm_init */
  OPTICS_NEIGHBOUR_CFG_OP_INTERNAL_SHOW_EDM_INIT, /* optics_internal_show_edm_init */
  OPTICS_NEIGHBOUR_CFG_OP_INV_CONNECT,            /* optics_inv_connect */
  OPTICS_NEIGHBOUR_CFG_OP_PD_CB,                  /* every optics_pd_*_cb of optics_neighbour_cfg.h */
  OPTICS_NEIGHBOUR_CFG_OP_SRV_RESUME_PROXY_SYSDB, /* optics_srv_resume_proxy_sysdb: counted, recorded */
  OPTICS_NEIGHBOUR_CFG_OP_NOTIFY_PORTMODE_CLIENT, /* optics_notify_portmode_client: counted, recorded */
  OPTICS_NEIGHBOUR_CFG_OP_SRV_CARD_DOWN_REPLY,    /* optics_srv_card_down_reply: counted, recorded */
  OPTICS_NEIGHBOUR_CFG_OP_REF_OP_CREATE,          /* optics_ref_op_create (a failure returns 12) */
  OPTICS_NEIGHBOUR_CFG_OP_NOTIFY_CLIENTS_SPEED_CHANGE, /* optics_notify_clients_speed_change: counted, recorded */
  OPTICS_NEIGHBOUR_CFG_OP_NOTIFY_CLIENTS_CARD_OIR, /* optics_notify_clients_card_oir: counted, recorded */
  OPTICS_NEIGHBOUR_CFG_OP_BREAKOUT_2X_HANDLER,    /* optics_breakout_2x_handler: recorded (card, ctrl, port) with
                                                     the verify handle; a failure writes err to the error output
                                                     and the call still answers as set below */
  OPTICS_NEIGHBOUR_CFG_OP_NOTIFY_CLIENTS_MEDIA_TYPE, /* optics_notify_clients_media_type: counted, recorded
                                                        (slot, port, ctrl, flag) */
  OPTICS_NEIGHBOUR_CFG_OP_NOTIFY_CLIENTS,          /* optics_notify_clients: counted, recorded (slot, port, ctrl,
                                                     speed change, inserted, message type; the name filter as the
                                                     handle) */
  OPTICS_NEIGHBOUR_CFG_OP_OIR_DISABLE_FILTER,     /* optics_oir_disable_filter: recorded (card, ctrl, port,
                                                     inserted, kind, sim speed); a failure is its answer */
  OPTICS_NEIGHBOUR_CFG_OP_MODULE_OIR_PROCESS,     /* optics_module_oir_process: recorded as above */
  OPTICS_NEIGHBOUR_CFG_OP_NOTIFY_DYING_GASP_CLIENT, /* optics_notify_dying_gasp_client: recorded (opcode, index,
                                                       VRF id); a failure is its answer */
  /* optics_phy_edm_init also records its call (under its op above). */
  OPTICS_NEIGHBOUR_CFG_OP_COUNT
};

/* One recorded call: the handle it was given (the item or record; NULL for the others) and its number
 * arguments in order. */
typedef struct optics_neighbour_cfg_rec {
  int op;
  const void *handle;
  uint32_t arg[6];
} optics_neighbour_cfg_rec;
/* Copies at most max recorded calls, oldest first; returns how many there are. */
size_t optics_neighbour_cfg_ctl_records(optics_neighbour_cfg_rec *out, size_t max);

/* What optics_breakout_2x_handler answers from now on (1 after the reset). */
void optics_neighbour_cfg_ctl_set_2x_answer(int answer);

int optics_neighbour_cfg_ctl_fail(int op, uint64_t key, int err, int skip, int count);
uint64_t optics_neighbour_cfg_ctl_calls(int op);
void optics_neighbour_cfg_ctl_reset(void);

#ifdef __cplusplus
}
#endif

#endif
