/* Test control of the alarm service stand-in: the switch-over calls it saw, and failure injection. */
#ifndef HOSTOS_SIM_PTAH_CTL_H
#define HOSTOS_SIM_PTAH_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"
#include "hostos/sim/ptah/ptah.h"

HOSTOS_BEGIN_DECLS

/* Forgets every call and injection. */
HOSTOS_API void hostos_ptah_reset(void);
/* Calls of ptah_al_standby_go_active since the reset (failed ones included). */
HOSTOS_API size_t hostos_ptah_go_active_calls(void);
/* The one clock's monotonic time (ns) of the last call, 0 before any. */
HOSTOS_API uint64_t hostos_ptah_go_active_last_ns(void);
/* The next count calls (count < 0: until reset) return code; code 0 clears. */
HOSTOS_API void hostos_ptah_fail_go_active(int code, int count);

HOSTOS_END_DECLS

#endif
