/* Test control of the request server's reply-path stand-in (optics_neighbour_inv.cpp), with the meaning of the
 * control kit (hostos/common/ctl.h). No op has a key: injections are armed with HOSTOS_CTL_ANY; a failed call
 * returns err and records nothing. The stand-in registers its reset, so every test starts without injections,
 * counts or records. */
#ifndef OPTICS_NEIGHBOUR_INV_CTL_H
#define OPTICS_NEIGHBOUR_INV_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "optics_neighbour_inv.h"

#ifdef __cplusplus
extern "C" {
#endif

enum optics_neighbour_inv_op {
  OPTICS_NEIGHBOUR_INV_OP_SRV_UPGRADE_DONE, /* optics_srv_upgrade_device_done */
  OPTICS_NEIGHBOUR_INV_OP_COUNT
};

int optics_neighbour_inv_ctl_fail(int op, uint64_t key, int err, int skip, int count);
uint64_t optics_neighbour_inv_ctl_calls(int op);
void optics_neighbour_inv_ctl_reset(void);

/* One message sent to a client: the record (its text pointers cleared; the texts copied below), final flag, the
 * zero argument and the request id. */
typedef struct optics_neighbour_inv_done {
  void *client;
  vexl_upgrade_device_done msg;
  int final;
  int zero;
  uint32_t request_id;
  char errmsg[512];
  char progress[256];
  char flash_info[4096];
  char meta_text[600];
} optics_neighbour_inv_done;
size_t optics_neighbour_inv_ctl_done_count(void);
/* 0, or -1 past the end. */
int optics_neighbour_inv_ctl_done_get(size_t i, optics_neighbour_inv_done *out);
/* Waits (real time, at most timeout_ms) until n final replies were sent: 1 when they were, else 0. */
int optics_neighbour_inv_ctl_wait_final(size_t n, int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif
