/* Test control of the trap-API stand-in.
 *
 * Default mapping (the real one belongs to the NPU's SDK): in the normal space trap id n is trap code n; in the
 * alternative space it is n + 1 (so id 255 reaches DNX_TRAP_CODE_MAX). Ids above 255 answer DNX_TRAP_CODE_MAX in
 * both. Names default to "TRAP_<code>". Overrides hold until the reset.
 *
 * Ops of the control kit: HOSTOS_TRAP_OP_ID_TO_CODE, HOSTOS_TRAP_OP_CODE_STR; neither call has a failure to
 * inject, so ctl_fail answers EINVAL. Calls are counted without a lock (the parser calls per packet). */
#ifndef HOSTOS_SIM_TRAP_CTL_H
#define HOSTOS_SIM_TRAP_CTL_H

#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/sim/trap/trap.h"

HOSTOS_BEGIN_DECLS

typedef enum hostos_trap_op {
  HOSTOS_TRAP_OP_ID_TO_CODE = 0,
  HOSTOS_TRAP_OP_CODE_STR,
  HOSTOS_TRAP_OP_COUNT
} hostos_trap_op;
HOSTOS_API int hostos_trap_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_trap_ctl_calls(int op);
HOSTOS_API void hostos_trap_ctl_reset(void);

/* Trap id (0-255) in a space answers code (0 to DNX_TRAP_CODE_MAX). 0, or EINVAL out of range. */
HOSTOS_API int hostos_trap_map(uint32_t trap_id, uint32_t alt_space, int code);
/* The name of a code (copied). 0, or EINVAL (code out of range, NULL name). */
HOSTOS_API int hostos_trap_set_name(uint32_t trap_code, const char *name);

HOSTOS_END_DECLS

#endif
