/* Event managers, lightweight event managers, timers, async pulses, CITC and event queues.
 * One manager per thread: every callback registered with a manager runs on the thread that dispatches it
 * (event_block / kq_event_dispatch / levm_block / hostos_evm_run_one), one event at a time. Timers run on the one
 * clock (hostos/clock/clock.h); in virtual mode a clock move wakes the managers so due timers fire on their own
 * threads. */
#ifndef HOSTOS_EVM_H
#define HOSTOS_EVM_H

#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* ---- hostos-internal hooks (other stand-ins build on these) ---- */

typedef void (*hostos_evm_fn)(void *ctx);
typedef void (*hostos_evm_fd_fn)(void *ctx, int fd, uint32_t revents);
/* A manager (name may be NULL); the same object event_manager_create returns. */
HOSTOS_API void *hostos_evm_new(const char *name);
/* The manager behind either face (levm or evm); NULL if unknown. */
HOSTOS_API void *hostos_evm_of(void *evm_or_levm);
/* By registered name, or NULL. */
HOSTOS_API void *hostos_evm_find(const char *name);
/* From any thread; fn runs on the manager's dispatching thread. 0 / -1. */
HOSTOS_API int hostos_evm_post(void *evm, hostos_evm_fn fn, void *ctx);
/* Watch fd for epoll_events; fn runs on the dispatching thread with the returned events. 0 / -1. */
HOSTOS_API int hostos_evm_watch_fd(void *evm, int fd, uint32_t epoll_events, hostos_evm_fd_fn fn, void *ctx);
HOSTOS_API int hostos_evm_unwatch_fd(void *evm, int fd);
/* Dispatch at most one event on the calling thread: 1 ran, 0 none (timeout), -1 error. timeout_ms < 0 waits. */
HOSTOS_API int hostos_evm_run_one(void *evm, int timeout_ms);
/* Dispatch until nothing is pending or due; returns the count run. */
HOSTOS_API int hostos_evm_run_until_idle(void *evm);

HOSTOS_END_DECLS

#endif
