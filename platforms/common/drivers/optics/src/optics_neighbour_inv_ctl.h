/* Test control of the inventory/sensor/FPD stand-in (optics_neighbour_inv.cpp), with the meaning of the control kit
 * (hostos/common/ctl.h). No op has a key: injections are armed with HOSTOS_CTL_ANY. An op whose call returns a code
 * can be failed (the call returns err and does nothing else); err 0 and the ops marked "counted" are refused with
 * 22. The stand-in registers its reset, so every test starts without injections or counts. */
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
  OPTICS_NEIGHBOUR_INV_OP_FPD_FLASH_PROGRESS,    /* optics_fpd_flash_progress_cb: counted */
  OPTICS_NEIGHBOUR_INV_OP_FPD_THREADS_START,     /* optics_fpd_threads_start: counted */
  OPTICS_NEIGHBOUR_INV_OP_COUNT
};

int optics_neighbour_inv_ctl_fail(int op, uint64_t key, int err, int skip, int count);
uint64_t optics_neighbour_inv_ctl_calls(int op);
void optics_neighbour_inv_ctl_reset(void);
/* The recorded calls since the reset, in order: op and up to four arguments. 0, or -1 past the end. */
size_t optics_neighbour_inv_ctl_log_size(void);
int optics_neighbour_inv_ctl_log_get(size_t i, int *op, uint32_t args[4]);

#ifdef __cplusplus
}
#endif

#endif
