/* Test control of the 1588 time-of-day unit. After start-up it follows the hostos wall clock unless a test sets
 * it; set values then move with the monotonic clock. State lasts until the run directory changes or
 * hostos_time_ctl_reset(). */
#ifndef HOSTOS_TIME_CTL_H
#define HOSTOS_TIME_CTL_H

#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* The time of day now reads sec.nsec (nsec < 10^9, else EINVAL) and runs on from there. */
HOSTOS_API int hostos_ptp_set_tod(uint32_t sec, uint32_t nsec);
/* The unit reads 0/0 (present but not running). */
HOSTOS_API void hostos_ptp_stop_tod(void);
/* Calls of the unit, for failure injection and call counts with the meaning of ctl.h (key: HOSTOS_CTL_ANY); a
 * failing call returns err. */
enum hostos_time_op {
  HOSTOS_TIME_OP_PTP_INIT, /* spio_pd_hal_ptp_1588_tod_init */
  HOSTOS_TIME_OP_PTP_READ, /* spio_pd_hal_ptp_get_1558_tod */
  HOSTOS_TIME_OP_COUNT
};
HOSTOS_API int hostos_time_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_time_ctl_calls(int op);
/* Not started, following the wall clock, no failures, no counts. */
HOSTOS_API void hostos_time_ctl_reset(void);

HOSTOS_END_DECLS

#endif
