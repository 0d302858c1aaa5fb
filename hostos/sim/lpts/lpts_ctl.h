/* Test control of the LPTS stand-in.
 *
 * Default table (the real one is the LPTS service's): qualifiers 0-127 answer 1 (IPv4), 128-191 answer 2 (IPv6),
 * 192-255 answer 20 (other). A test sets the answer per qualifier until the reset. Op HOSTOS_LPTS_OP_L3_PKT_LOOKUP
 * (key: the qualifier) is counted; the lookup has no failure, so ctl_fail answers EINVAL. */
#ifndef HOSTOS_SIM_LPTS_CTL_H
#define HOSTOS_SIM_LPTS_CTL_H

#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/sim/lpts/lpts.h"

HOSTOS_BEGIN_DECLS

typedef enum hostos_lpts_op { HOSTOS_LPTS_OP_L3_PKT_LOOKUP = 0, HOSTOS_LPTS_OP_COUNT } hostos_lpts_op;
HOSTOS_API int hostos_lpts_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_lpts_ctl_calls(int op);
HOSTOS_API void hostos_lpts_ctl_reset(void);

HOSTOS_API void hostos_lpts_set(uint8_t qualifier, uint32_t pkt_type);
/* The qualifier of the last lookup; -1 before any since the reset. */
HOSTOS_API int hostos_lpts_last_qualifier(void);

HOSTOS_END_DECLS

#endif
