/* Admin-state thread of the optics manager.
 *
 * When the platform layer asks for it, admin-state requests of local clients are served on a thread of their own
 * with its own event manager "/dev/optics_driver_admin_<instance>", so that they are answered while the main event
 * thread is busy with controller work. The handlers that run there never write the driver records themselves: they
 * hand every change to the main event thread with optics_run_on_main_thread and wait for it, so that no record is
 * written from two threads. */
#ifndef OPTICS_ADMIN_H
#define OPTICS_ADMIN_H

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The thread's name as traces show it; Linux keeps its first 15 bytes. */
#define OPTICS_ADMIN_THREAD_NAME "optics_admin_state_thread"
/* Name of the thread's event manager, with the instance number (0 without one); built in 35 bytes. */
#define OPTICS_ADMIN_EVM_NAME_FMT "/dev/optics_driver_admin_%d"
#define OPTICS_ADMIN_EVM_NAME_LEN 35
/* Size of the message buffer of the thread's event-block record. */
#define OPTICS_ADMIN_MSG_BUF_SIZE 4096

/* Thread body (its argument is ignored): names the thread, creates its event manager into the driver context's
 * `admin_state_evh`, attaches the admin-state dispatcher, fills `admin_evblock` and serves events until the
 * blocking call fails with anything but EINTR. Returns NULL when its loop ends. */
void *optics_driver_admin_state_handler_thread(void *arg);

/* Starts the admin-state thread from the main thread (start-up) and returns once the thread has created its event
 * manager and attached the dispatcher, so that `admin_state_evh` and `admin_evblock` are set when it returns (the
 * dispatcher's attach must therefore not wait for the main thread). `handle` may be NULL: the handle is then not
 * kept (the thread is detached). Returns 0, or the thread-creation error. The calling thread is remembered as the
 * main event thread for optics_run_on_main_thread. */
int optics_admin_state_thread_start(pthread_t *handle);

/* Work handed to the main event thread: its result is returned to the caller. */
typedef int (*optics_main_work_fn)(void *arg);

/* Runs fn(arg) on the main event thread (the driver context's `evh`) and returns its result. The main event thread
 * is the one that started the admin-state thread, or before that the process's first thread. On it, fn runs at
 * once. From any other thread the work is posted to the main event manager and the caller waits until it has run;
 * the main thread must therefore never wait for a thread that is inside this call. Returns 22 for a NULL fn or when
 * the work cannot be posted, and OPTICS_ESHUTDOWN once the main thread stopped (fn then does not run). */
int optics_run_on_main_thread(optics_main_work_fn fn, void *arg);

/* The main event thread stops serving: every caller waiting in optics_run_on_main_thread returns
 * OPTICS_ESHUTDOWN at once (its work is never run), and so does every later call from another thread until
 * optics_main_thread_restart. Called by the main loop as it ends and before the records are reset. */
void optics_main_thread_stop(void);
/* Work is taken again (a manager started again in the same process). */
void optics_main_thread_restart(void);

#ifdef __cplusplus
}
#endif

#endif
