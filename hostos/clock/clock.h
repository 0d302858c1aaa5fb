/* The one clock. Product code reads time and sleeps only through this header. Tests switch it to a virtual
 * clock: time then moves only when a test advances it or when code under test sleeps (a virtual sleep moves the
 * clock forward by its duration at once), and every move wakes the listeners (the event managers, which fire
 * their due timers on their own threads). */
#ifndef HOSTOS_CLOCK_H
#define HOSTOS_CLOCK_H

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* Monotonic time in ns (never goes back). */
HOSTOS_API uint64_t hostos_clock_mono_ns(void);
/* Monotonic time in ms. */
HOSTOS_API uint64_t hostos_clock_mono_ms(void);
/* Wall-clock time of day in ns since the epoch. */
HOSTOS_API uint64_t hostos_clock_wall_ns(void);
/* Both as timespecs (CLOCK_MONOTONIC / CLOCK_REALTIME shaped). */
HOSTOS_API void hostos_clock_mono_ts(struct timespec *ts);
HOSTOS_API void hostos_clock_wall_ts(struct timespec *ts);

/* Sleeps; EINTR is retried. Virtual: advance the clock by the duration and return. */
HOSTOS_API void hostos_sleep_ms(uint64_t ms);
HOSTOS_API void hostos_sleep_us(uint64_t us);
HOSTOS_API void hostos_sleep_ns(uint64_t ns);

/* POSIX timers on this clock. sev comes from event_init_sigevent (hostos/evm/evm.h): each expiry pulses its
 * code on the manager that attached it, so the handler runs on that manager's thread. A plain SIGEV_NONE timer
 * only counts down. Clocks: CLOCK_REALTIME, CLOCK_MONOTONIC. Arming with a zero it_value disarms. Expiries missed
 * in one clock jump give one pulse. All return 0, or -1 with errno. */
struct sigevent;
struct itimerspec;
HOSTOS_API int hostos_timer_create(clockid_t clock, const struct sigevent *sev, timer_t *id);
HOSTOS_API int hostos_timer_settime(timer_t id, int flags, const struct itimerspec *value, struct itimerspec *old);
HOSTOS_API int hostos_timer_gettime(timer_t id, struct itimerspec *value);
HOSTOS_API int hostos_timer_delete(timer_t id);

/* ---- Control (tests) ---- */

/* Switch to the virtual clock (on != 0) or back to the real one. The virtual clock starts at the real readings of
 * the moment it is switched on. */
HOSTOS_API void hostos_clock_set_virtual(int on);
HOSTOS_API int hostos_clock_is_virtual(void);
/* Move the virtual clock forward (no effect on the real clock) and wake the listeners. */
HOSTOS_API void hostos_clock_advance_ns(uint64_t ns);
HOSTOS_API void hostos_clock_advance_ms(uint64_t ms);
/* Set the virtual time of day (the monotonic clock is not touched). */
HOSTOS_API void hostos_clock_set_wall_ns(uint64_t ns);

/* Called on the thread that moved the clock, after each move or mode switch, outside the clock's lock. */
typedef void (*hostos_clock_listener_fn)(void *ctx);
HOSTOS_API int hostos_clock_listen(hostos_clock_listener_fn fn, void *ctx);
HOSTOS_API void hostos_clock_unlisten(hostos_clock_listener_fn fn, void *ctx);

HOSTOS_END_DECLS

#endif
