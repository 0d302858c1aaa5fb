/* Test control of the alarm service stand-in: the switch-over calls it saw, and failure injection. */
#ifndef HOSTOS_SIM_PTAH_CTL_H
#define HOSTOS_SIM_PTAH_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/sim/ptah/ptah.h"

HOSTOS_BEGIN_DECLS

/* Forgets every call and injection. */
HOSTOS_API void hostos_ptah_ctl_reset(void);
/* Failure injection and call counts with the meaning of ctl.h (key: HOSTOS_CTL_ANY); a failing call returns err. */
enum hostos_ptah_op {
  HOSTOS_PTAH_OP_GO_ACTIVE, /* ptah_al_standby_go_active */
  HOSTOS_PTAH_OP_COUNT
};
HOSTOS_API int hostos_ptah_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_ptah_ctl_calls(int op);
/* The one clock's monotonic time (ns) of the last call, 0 before any. */
HOSTOS_API uint64_t hostos_ptah_go_active_last_ns(void);

HOSTOS_END_DECLS

#endif
