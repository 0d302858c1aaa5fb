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
  OPTICS_NEIGHBOUR_CFG_OP_SRV_RESUME_PROXY_SYSDB, /* optics_srv_resume_proxy_sysdb: counted, recorded */
  OPTICS_NEIGHBOUR_CFG_OP_SRV_CARD_DOWN_REPLY,    /* optics_srv_card_down_reply: counted, recorded */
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

int optics_neighbour_cfg_ctl_fail(int op, uint64_t key, int err, int skip, int count);
uint64_t optics_neighbour_cfg_ctl_calls(int op);
void optics_neighbour_cfg_ctl_reset(void);

#ifdef __cplusplus
}
#endif

#endif
