/* The hand-over of work to the main event thread.
 *
 * Threads other than the main event thread (the admin-state thread, the workers) never write the driver records
 * themselves: they hand every change to the main event thread with optics_run_on_main_thread and wait for it, so
 * that no record is written from two threads. */
#ifndef OPTICS_ADMIN_H
#define OPTICS_ADMIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The calling thread is the main event thread from now on (the admin-state thread's start says so). */
void optics_main_thread_is_this(void);

/* Work handed to the main event thread: its result is returned to the caller. */
typedef int (*optics_main_work_fn)(void *arg);

/* Runs fn(arg) on the main event thread (the driver context's `evh`) and returns its result. The main event thread
 * is the one that started the admin-state thread, or before that the process's first thread. On it, fn runs at
 * once. From any other thread the work is posted to the main event manager and the caller waits until it has run;
 * the main thread must therefore never wait for a thread that is inside this call. Returns 22 for a NULL fn or when
 * the work cannot be posted, and CERR_POSIX_ESHUTDOWN once the main thread stopped (fn then does not run). */
int optics_run_on_main_thread(optics_main_work_fn fn, void *arg);

/* The main event thread stops serving: every caller waiting in optics_run_on_main_thread returns
 * CERR_POSIX_ESHUTDOWN at once (its work is never run), and so does every later call from another thread until
 * optics_main_thread_restart. Called by the main loop as it ends and before the records are reset. */
void optics_main_thread_stop(void);
/* Work is taken again (a manager started again in the same process). */
void optics_main_thread_restart(void);

#ifdef __cplusplus
}
#endif

#endif
