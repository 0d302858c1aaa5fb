/* Test control of the thread services: signal-call faults, the mutex-monitor log, full thread names, message-queue
 * faults and waiters, loader hook state. */
#ifndef HOSTOS_THREAD_CTL_H
#define HOSTOS_THREAD_CTL_H

#include <pthread.h>
#include <stddef.h>
#include <sys/types.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* Failure injection and call counts with the meaning of ctl.h (key: HOSTOS_CTL_ANY). A failing signal-mask call
 * returns err; a failing queue call returns -1 with errno = err and changes nothing. */
enum hostos_thread_op {
  HOSTOS_THREAD_OP_SIGMASK,    /* the thread starters' signal-mask calls */
  HOSTOS_THREAD_OP_MQ_OPEN,    /* osag_mq_open */
  HOSTOS_THREAD_OP_MQ_SEND,    /* osag_mq_send */
  HOSTOS_THREAD_OP_MQ_RECEIVE, /* osag_mq_receive */
  HOSTOS_THREAD_OP_MQ_UNLINK,  /* osag_mq_unlink */
  HOSTOS_THREAD_OP_CREATE,     /* the thread starters: a failing start returns err and starts nothing */
  HOSTOS_THREAD_OP_KQ_WRITE,   /* kq_write; key: the descriptor. Fails with -1 and errno = err, writing nothing */
  HOSTOS_THREAD_OP_KQ_WRITE_SHORT, /* kq_write; key: the descriptor. Writes only the first half (at least one
                                    * byte) of what it is given and returns that count; err is not used */
  HOSTOS_THREAD_OP_COUNT
};
HOSTOS_API int hostos_thread_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_thread_ctl_calls(int op);
/* Forgets every queue, descriptor, injection, count and monitor record (no thread may be waiting). */
HOSTOS_API void hostos_thread_ctl_reset(void);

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

/* Threads blocked in send or receive on the named queue; -1 when there is no such queue. */
HOSTOS_API int hostos_mq_waiters(const char *name);

/* What __in_dlclose answers. */
HOSTOS_API void hostos_loader_set_in_dlclose(int on);
/* Calls of _init_libc_globals and _dlopen so far. */
HOSTOS_API unsigned hostos_loader_init_count(void);
HOSTOS_API unsigned hostos_loader_dlopen_count(void);
/* Calls of __in_dlclose so far (a plug-in's unload step). */
HOSTOS_API unsigned hostos_loader_in_dlclose_count(void);

HOSTOS_END_DECLS

#endif
