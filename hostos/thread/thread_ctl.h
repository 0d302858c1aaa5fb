/* Test control of the thread services: signal-call faults, the mutex-monitor log, full thread names, message-queue
 * faults and waiters, loader hook state. */
#ifndef HOSTOS_THREAD_CTL_H
#define HOSTOS_THREAD_CTL_H

#include <pthread.h>
#include <stddef.h>
#include <sys/types.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* The next `count` signal-mask calls of the thread starters fail with err (0 clears). */
HOSTOS_API void hostos_thread_fail_sigmask(int err, int count);

typedef enum hostos_ptd_kind {
  HOSTOS_PTD_MUTEX_SET = 1,
  HOSTOS_PTD_MUTEX_UNSET,
  HOSTOS_PTD_SYSCALL_SET,
  HOSTOS_PTD_SYSCALL_UNSET
} hostos_ptd_kind;

typedef struct hostos_ptd_record {
  int kind;           /* hostos_ptd_kind */
  int line;           /* mutex set: the caller's line */
  int syscall_kind;   /* syscall set: the kind */
  pid_t tid;          /* thread that announced it */
  const void *object; /* the mutex, or the syscall's object; unsets repeat the object they close */
  char fn[64];        /* mutex set: the caller's function name (truncated) */
} hostos_ptd_record;

/* The monitor keeps the last HOSTOS_PTD_LOG_MAX announcements. Copies up to max of them, oldest first, and
 * returns how many it holds. */
#define HOSTOS_PTD_LOG_MAX 4096
HOSTOS_API size_t hostos_ptd_log(hostos_ptd_record *out, size_t max);
HOSTOS_API void hostos_ptd_log_clear(void);
/* Announced waits not yet closed, over all threads. */
HOSTOS_API int hostos_ptd_open_blocks(void);
/* Unsets with nothing set, and sets over a wait already announced, since the last clear. */
HOSTOS_API int hostos_ptd_unbalanced(void);

/* The full name last given to a thread with set_thread_name. 0, ENOENT (never named), ERANGE (out too small). */
HOSTOS_API int hostos_thread_full_name(pthread_t thread, char *out, size_t len);

typedef enum hostos_mq_op {
  HOSTOS_MQ_OPEN = 0,
  HOSTOS_MQ_SEND,
  HOSTOS_MQ_RECEIVE,
  HOSTOS_MQ_UNLINK,
  HOSTOS_MQ_OPS
} hostos_mq_op;
/* The next `count` calls of op fail with err (count -1: until cleared, 0: clear). */
HOSTOS_API void hostos_mq_fail(hostos_mq_op op, int err, int count);
/* Threads blocked in send or receive on the named queue; -1 when there is no such queue. */
HOSTOS_API int hostos_mq_waiters(const char *name);
/* Forget every queue, descriptor and fault (test teardown; no thread may be waiting). */
HOSTOS_API void hostos_mq_reset(void);

/* What __in_dlclose answers. */
HOSTOS_API void hostos_loader_set_in_dlclose(int on);
/* Calls of _init_libc_globals and _dlopen so far. */
HOSTOS_API unsigned hostos_loader_init_count(void);
HOSTOS_API unsigned hostos_loader_dlopen_count(void);

HOSTOS_END_DECLS

#endif
