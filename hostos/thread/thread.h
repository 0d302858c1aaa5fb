/* Threads and the platform's thread services: the signal-blocking thread starter, the mutex monitor, thread names,
 * in-process POSIX message queues, the loader hooks plug-ins reference, descriptor wrappers and the platform
 * mutex type. */
#ifndef HOSTOS_THREAD_H
#define HOSTOS_THREAD_H

#include <mqueue.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* ---- Thread start ----
 * Every thread of the platform runs with SIGRTMIN+6 and SIGRTMIN+10 blocked. */

/* Add both signals to the calling thread's blocked set (they stay blocked); the previous mask goes to *old when
 * old is not null. A failing signal call ends the process with the assertion "rc == 0". */
HOSTOS_API void hostos_thread_block_rt_signals(sigset_t *old);

/* 0, or the code of an injected thread-start failure (thread_ctl.h, HOSTOS_THREAD_OP_CREATE): the starters below
 * return it without starting the thread. */
HOSTOS_API int hostos_thread_start_fault(void);

/* For plug-ins, which run on their host's threads: starts the thread with both signals blocked and gives the
 * caller its own mask back. Same arguments and result as osag_pthread_create below (attr may be null). */
HOSTOS_API int hostos_thread_create_masked(pthread_t *handle, const pthread_attr_t *attr, void *(*start)(void *),
                                           void *arg);

/* ---- Mutex monitor ----
 * Announced around blocking waits: set before blocking on a mutex found busy, unset once it is held; the
 * syscall pair brackets other blocking calls (kind 6: a condition wait on `object`). */
HOSTOS_API void ptd_set_mutex_block(pthread_mutex_t *mutex, const char *fn, int line);
HOSTOS_API void ptd_unset_mutex_block(void);
HOSTOS_API void ptd_set_syscall_block_internal(int kind, const void *object, uintptr_t arg2, uintptr_t arg3);
HOSTOS_API void ptd_set_syscall_unblock(void);

/* ---- Thread names ----
 * Linux keeps 15 bytes of a thread's name; the full name is kept for traces (thread_ctl.h). */
#define HOSTOS_THREAD_NAME_MAX 15
/* 0 or the error of the naming call; EINVAL for a null name. */
HOSTOS_API int set_thread_name(pthread_t thread, const char *name);

/* ---- POSIX message queues ----
 * Queues live in process memory (the kernel refuses the platform's sizes to unprivileged users). Same contract as
 * mq_open and friends: -1 with errno on failure; the variadic arguments of osag_mq_open are (mode_t, struct mq_attr
 * *) when O_CREAT is given; a null attribute gives 10 messages of 8192 bytes. Names are "/name" with no further
 * slash. Sends block while the queue is full and receives while it is empty, unless the descriptor is
 * O_NONBLOCK (EAGAIN). Messages come out highest priority first, in order within a priority. */
HOSTOS_API mqd_t osag_mq_open(const char *name, int oflag, ...);
HOSTOS_API int osag_mq_close(mqd_t mqd);
HOSTOS_API int osag_mq_unlink(const char *name);
HOSTOS_API int osag_mq_send(mqd_t mqd, const char *msg, size_t len, unsigned int prio);
HOSTOS_API ssize_t osag_mq_receive(mqd_t mqd, char *buf, size_t len, unsigned int *prio);
HOSTOS_API int osag_mq_getattr(mqd_t mqd, struct mq_attr *attr);

/* ---- Loader hooks ----
 * A plug-in's load and unload hooks do their work unless NO_DLLMAIN is set in the environment. */
#define HOSTOS_NO_DLLMAIN_ENV "NO_DLLMAIN"
/* The runtime's per-library global set-up, called from a plug-in's load hook. */
HOSTOS_API void _init_libc_globals(void);
/* Non-zero while the library is being unloaded by the loader's close (set by tests, thread_ctl.h). */
HOSTOS_API int __in_dlclose(void);
/* dlopen with the platform's mode values (1 lazy, 2 now). */
HOSTOS_API void *_dlopen(const char *name, int mode);

/* ---- Descriptors ---- */
HOSTOS_API ssize_t kq_read(int fd, void *buf, size_t len);
HOSTOS_API ssize_t kq_write(int fd, const void *buf, size_t len);
HOSTOS_API int kq_close(int fd);
HOSTOS_API int kq_ioctl(int fd, unsigned long request, void *arg);

/* ---- Platform mutex ----
 * 136 bytes reserved for a pthread mutex, which sits at the start. */
typedef union osag_mutex_type {
  pthread_mutex_t mutex;
  unsigned char bytes[136];
  uint64_t align_;
} osag_mutex_type;
#ifdef __cplusplus
static_assert(sizeof(osag_mutex_type) == 136, "osag_mutex_type is 136 bytes");
#else
_Static_assert(sizeof(osag_mutex_type) == 136, "osag_mutex_type is 136 bytes");
#endif

/* Zero the 136 bytes and make an error-checking, robust, process-private mutex of them. 0 or a pthread code. */
HOSTOS_API int osag_mutex_init(osag_mutex_type *m);

HOSTOS_END_DECLS

/* osag_pthread_create(handle|NULL, start, arg) and osag_pthread_create(handle|NULL, attr, start, arg): block
 * SIGRTMIN+6 and SIGRTMIN+10 in the calling thread (they stay blocked, so that every thread runs with both
 * blocked), then pthread_create, so the new thread inherits the mask. A null handle discards the handle (the thread
 * is detached). Returns the pthread_create result. Inline, so no two libraries export the name. */
#ifdef __cplusplus
inline int osag_pthread_create(pthread_t *handle, const pthread_attr_t *attr, void *(*start)(void *), void *arg) {
  hostos_thread_block_rt_signals(nullptr);
  pthread_t tid;
  int rc = hostos_thread_start_fault();
  if (rc == 0) rc = pthread_create(&tid, attr, start, arg);
  if (rc == 0) {
    if (handle)
      *handle = tid;
    else
      pthread_detach(tid);
  }
  return rc;
}
inline int osag_pthread_create(pthread_t *handle, void *(*start)(void *), void *arg) {
  return osag_pthread_create(handle, nullptr, start, arg);
}
#else
static inline int osag_pthread_create_4_(pthread_t *handle, const pthread_attr_t *attr, void *(*start)(void *),
                                         void *arg) {
  hostos_thread_block_rt_signals(NULL);
  pthread_t tid;
  int rc = hostos_thread_start_fault();
  if (rc == 0) rc = pthread_create(&tid, attr, start, arg);
  if (rc == 0) {
    if (handle)
      *handle = tid;
    else
      pthread_detach(tid);
  }
  return rc;
}
static inline int osag_pthread_create_3_(pthread_t *handle, void *(*start)(void *), void *arg) {
  return osag_pthread_create_4_(handle, NULL, start, arg);
}
#define OSAG_PTHREAD_CREATE_PICK_(a, b, c, d, fn, ...) fn
#define osag_pthread_create(...) \
  OSAG_PTHREAD_CREATE_PICK_(__VA_ARGS__, osag_pthread_create_4_, osag_pthread_create_3_, ~)(__VA_ARGS__)
#endif

#endif
