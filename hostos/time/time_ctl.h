/* Test control of the 1588 time-of-day unit. After start-up it follows the hostos wall clock unless a test sets
 * it; set values then move with the monotonic clock. State lasts until the run directory changes or
 * hostos_ptp_reset(). */
#ifndef HOSTOS_TIME_CTL_H
#define HOSTOS_TIME_CTL_H

#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* The time of day now reads sec.nsec (nsec < 10^9, else EINVAL) and runs on from there. */
HOSTOS_API int hostos_ptp_set_tod(uint32_t sec, uint32_t nsec);
/* The unit reads 0/0 (present but not running). */
HOSTOS_API void hostos_ptp_stop_tod(void);
/* Start-ups / reads fail with err (an errno value) until cleared with 0. */
HOSTOS_API void hostos_ptp_fail_init(int err);
HOSTOS_API void hostos_ptp_fail_read(int err);
/* Not started, following the wall clock, no failures. */
HOSTOS_API void hostos_ptp_reset(void);

HOSTOS_END_DECLS

#endif
