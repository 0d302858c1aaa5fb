/* Event managers, lightweight event managers, timers, async pulses, CITC and event queues.
 *
 * One manager per thread: every callback registered with a manager runs on the thread that dispatches it
 * (event_block + kq_event_dispatch, levm_block, hostos_evm_run_one), one event at a time. A manager binds to the
 * first thread that dispatches it; dispatching it from any other thread fails with EPERM. Timers run on the one
 * clock (hostos/clock/clock.h); in virtual mode a clock move expires due leaves and wakes their managers, so the
 * handlers run on the owning threads. Handles are checked on every call: a stale or foreign pointer gives an
 * error, never a crash. */
#ifndef HOSTOS_EVM_H
#define HOSTOS_EVM_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

struct sigevent;

HOSTOS_BEGIN_DECLS

/* ---- hostos-internal hooks (other stand-ins build on these) ---- */

typedef void (*hostos_evm_fn)(void *ctx);
typedef void (*hostos_evm_fd_fn)(void *ctx, int fd, uint32_t revents);
/* A manager (name may be NULL); the same object event_manager_create returns. */
HOSTOS_API void *hostos_evm_new(const char *name);
/* The manager behind either face (levm or evm); NULL if unknown. */
HOSTOS_API void *hostos_evm_of(void *evm_or_levm);
/* By registered name (the newest live manager of that name), or NULL. */
HOSTOS_API void *hostos_evm_find(const char *name);
/* The manager's registered name (valid while it lives), or NULL for an anonymous or unknown manager. */
HOSTOS_API const char *hostos_evm_name(void *evm);
/* From any thread; fn runs on the manager's dispatching thread. 0 / -1. */
HOSTOS_API int hostos_evm_post(void *evm, hostos_evm_fn fn, void *ctx);
/* Watch fd (level-triggered) for epoll_events; fn gets the epoll revents on the dispatching thread. 0 / -1.
 * Watching an fd again replaces the earlier watch. */
HOSTOS_API int hostos_evm_watch_fd(void *evm, int fd, uint32_t epoll_events, hostos_evm_fd_fn fn, void *ctx);
HOSTOS_API int hostos_evm_unwatch_fd(void *evm, int fd);
/* Dispatch at most one event on the calling thread: 1 ran, 0 none (timeout), -1 error. timeout_ms < 0 waits;
 * the timeout is real time (virtual time moves only when someone advances it). */
HOSTOS_API int hostos_evm_run_one(void *evm, int timeout_ms);
/* Dispatch until nothing is pending or due; returns the count run (-1 on error). */
HOSTOS_API int hostos_evm_run_until_idle(void *evm);
/* Ends the manager's loop from any thread: levm_block returns 0, event_block fails with ESHUTDOWN. */
HOSTOS_API int hostos_evm_stop(void *evm);

/* ---- Event managers ---- */

/* parent_or_kind: 0, or the callers' kind word (6, 12); name: NULL for an anonymous manager; flags: ignored;
 * attr: the callers' attribute record or output word, neither read nor written. NULL on failure with errno (which
 * may be 0). */
HOSTOS_API void *event_manager_create(intptr_t parent_or_kind, const char *name, uint32_t flags, void *attr);
/* Same manager, the other spelling: (0, 0, 0). */
HOSTOS_API void *event_create_manager(intptr_t parent_or_kind, const char *name, uint32_t flags);
/* Frees the manager: pending events are dropped, its registrations end. 0 / -1. */
HOSTOS_API int event_manager_destroy(void *evm);
/* The manager's lightweight face (NULL for an unknown manager). */
HOSTOS_API void *event_manager_levm_get(void *evm);

/* A manager that is used through its lightweight face only. */
HOSTOS_API void *levm_create(const char *name);
/* Dispatches on the calling thread until the manager is stopped or destroyed: 0, or -1 with errno. */
HOSTOS_API int levm_block(void *levm);
/* Ends the lightweight face; a manager made by levm_create is freed with it. 0 / -1. */
HOSTOS_API int levm_destroy(void *levm);

/* The event-loop record: {evm, 0, buffer, size, 0, 0, 0}. */
typedef struct event_context {
  void *evm;
  uintptr_t reserved0;
  void *buffer;
  size_t size;
  uintptr_t reserved1;
  uintptr_t reserved2;
  uintptr_t reserved3;
} event_context_t;

/* Waits until an event is pending on ctx->evm: 0, or -1 with errno (EINTR is the caller's to retry). */
HOSTOS_API int event_block(event_context_t *ctx);
/* Runs exactly one pending event's handler on the calling thread (none pending: returns at once). 0 / -1. */
HOSTOS_API int kq_event_dispatch(event_context_t *ctx, int flags);

/* ---- Async pulses and their sigevents ---- */

/* Pulse handler: the manager, the attach context, the pulse code and value. Runs on the manager's thread. */
typedef int (*event_async_handler_t)(void *evm, void *ctx, int code, int value);
/* type: the callers' 0x80 / 128; handler may be NULL (pulses are then dropped). Returns the pulse code (> 0),
 * or -1 with errno. event_async_attach_event also gives the event handle that mgd_timer_tree_new takes. */
HOSTOS_API int event_async_attach(void *evm, int type, event_async_handler_t handler, void *ctx);
HOSTOS_API int event_async_attach_event(void *evm, int type, event_async_handler_t handler, void *ctx,
                                        void **event_out);
HOSTOS_API int event_async_detach(void *evm, int code);
/* Fills sev so that its delivery pulses `code` (for mgd_timer_tree_new, event_queue_create and the POSIX-timer
 * bridge). 0, or -1 with errno for an unknown code. */
HOSTOS_API int event_init_sigevent(int code, struct sigevent *sev);

/* ---- Managed timers ---- */

/* Two 64-bit words: seconds and nanoseconds. */
typedef struct mgd_timer_interval {
  uint64_t sec;
  uint64_t nsec;
} mgd_timer_interval_t;

/* trigger: an event from event_async_attach_event, a sigevent from event_init_sigevent, or NULL (then attach it
 * with levm_attach_tree_timer). flags: 0. Expiry pulses the trigger once; the handler takes the expired leaves
 * with mgd_timer_tree_first_expired until NULL and stops, restarts or frees each. NULL + errno on failure. */
HOSTOS_API void *mgd_timer_tree_new(const void *trigger, int flags);
/* A one-shot leaf of the tree (flags 0) with a type and a context. NULL + errno on failure. */
HOSTOS_API void *mgd_timer_leaf_new(void *tree, int flags, int type, void *context);
/* Arms (or re-arms) the leaf to expire after the interval. 0 / -1 + errno. */
HOSTOS_API int mgd_timer_leaf_start(void *leaf, mgd_timer_interval_t interval);
/* Same as start: re-arm from now. */
HOSTOS_API int mgd_timer_leaf_update(void *leaf, mgd_timer_interval_t interval);
HOSTOS_API int mgd_timer_leaf_stop(void *leaf);
HOSTOS_API int mgd_timer_leaf_free(void *leaf);
/* 1 while armed or expired and not yet stopped, else 0. */
HOSTOS_API int mgd_timer_leaf_running(void *leaf);
HOSTOS_API void *mgd_timer_leaf_get_context(void *leaf);
HOSTOS_API int mgd_timer_leaf_set_context(void *leaf, void *context);
/* The leaf's type, or -1 for an unknown leaf. */
HOSTOS_API int mgd_timer_leaf_get_type(void *leaf);
/* The expired leaf with the earliest expiry, or NULL. */
HOSTOS_API void *mgd_timer_tree_first_expired(void *tree);
/* 1 when the tree holds an expired leaf, else 0. */
HOSTOS_API int mgd_timer_tree_expired(void *tree);
/* Frees the tree with every leaf it still has (their handles then answer EINVAL) and drops an expiry pulse not yet
 * dispatched. 0, or -1 with EINVAL (not a tree of mgd_timer_tree_new). */
HOSTOS_API int mgd_timer_tree_free(void *tree);

/* Tree handler of a lightweight manager: the tree and the attach context. */
typedef void (*levm_tree_handler_t)(void *tree, void *ctx);
/* Makes the manager behind levm the tree's owner (the tree must have been made with no trigger). Negative on
 * failure. The trailing words are the callers' zeros: context, priority, flags, reserved. */
HOSTOS_API int levm_attach_tree_timer(void *levm, void *tree, levm_tree_handler_t handler, void *ctx, int priority,
                                      int flags, void *reserved);

/* Event timers: a handler attached to the manager, driven through leaves made by event_timer_leaf_new and the
 * mgd_timer_leaf_* calls. A leaf is stopped before its handler runs (handler(leaf, attach context)). */
typedef void (*event_timer_handler_t)(void *leaf, void *ctx);
/* kind: the callers' 0 or 1. Returns the timer id (>= 0) or -1 with errno. */
HOSTOS_API int event_timer_attach(void *evm, int kind, event_timer_handler_t handler, void *ctx);
/* A leaf of timer `id` (type 0) with the given context. NULL + errno on failure. */
HOSTOS_API void *event_timer_leaf_new(void *evm, int id, void *context);

/* ---- File events ---- */

#define EVENT_FILE_READ 0x1u
#define EVENT_FILE_WRITE 0x2u
#define EVENT_FILE_EXCEPT 0x8u

/* What a file handler gets: mask holds the EVENT_FILE_* bits that fired. */
typedef struct event_file_event {
  void *evm;
  int fd;
  uint32_t mask;
  void *cookie;
} event_file_event_t;
typedef void (*event_file_handler_t)(const event_file_event_t *ev);
/* Attaches fd for the EVENT_FILE_* bits in mode. An exception detaches the fd before its handler runs (the
 * handler re-attaches). Attaching an attached fd replaces the attachment. 0 / -1 + errno. */
HOSTOS_API int event_file_attach(void *evm, int fd, uint32_t mode, event_file_handler_t handler, void *cookie);
HOSTOS_API int event_file_detach(void *evm, int fd);

/* ---- CITC: inter-thread command queues ---- */

/* (640, 0, 640, 1, &h): depth (0 = 640), flags, the callers' second depth and mode. 0, or an errno value. */
HOSTOS_API int citc_handle_create(int depth, int flags, int depth2, int mode, void **handle_out);
/* Queues a message (the sender allocates, the receiver frees). Any thread. 0, or an errno value (EAGAIN: full). */
HOSTOS_API int citc_put(void *handle, void *msg);
/* Takes the oldest message; *msg_out is NULL when none is queued. 0, or an errno value. */
HOSTOS_API int citc_get(void *handle, void **msg_out);
/* Handler per queued message, on the levm's thread; it takes the message with citc_get. */
typedef void (*levm_citc_handler_t)(void *handle, void *ctx);
/* (levm, h, handler, 2, 0, 0, 0): priority, context, flags, reserved. 0 / -1 + errno. */
HOSTOS_API int levm_attach_citc_handle(void *levm, void *handle, levm_citc_handler_t handler, int priority, void *ctx,
                                       int flags, void *reserved);

/* ---- Event queues ---- */

/* A queue whose enqueue pulses sev's code (one pulse until the owner drains). depth 0 = 4096. NULL + errno. */
HOSTOS_API void *event_queue_create(const struct sigevent *sev, unsigned depth);
/* Any thread; ownership of msg passes to the queue. 0, or -1 with errno (the producer keeps msg). */
HOSTOS_API int event_queue_enqueue(void *queue, void *msg);
/* 0 with the oldest message in *msg_out (NULL when empty), or -1 with errno. */
HOSTOS_API int event_queue_dequeue(void *queue, void **msg_out);
/* Frees an empty queue and drops its pulse not yet dispatched. 0, or -1 with EINVAL (not a queue) or EBUSY (messages
 * are still queued: they are the owner's, who drains them first). */
HOSTOS_API int event_queue_destroy(void *queue);

HOSTOS_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(event_context_t) == 56, "event-loop record layout");
static_assert(sizeof(mgd_timer_interval_t) == 16, "interval is two 64-bit words");
#else
_Static_assert(sizeof(event_context_t) == 56, "event-loop record layout");
_Static_assert(sizeof(mgd_timer_interval_t) == 16, "interval is two 64-bit words");
#endif

#endif
