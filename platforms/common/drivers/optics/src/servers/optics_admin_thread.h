/* Admin-state thread of the optics manager.
 *
 * When the platform layer asks for it, admin-state requests of local clients are served on a thread of their own
 * with its own event manager "/dev/optics_driver_admin_<instance>", so that they are answered while the main event
 * thread is busy with controller work. The handlers that run there hand every record change to the main event
 * thread (optics_run_on_main_thread, core/optics_admin.h). */
#ifndef OPTICS_ADMIN_THREAD_H
#define OPTICS_ADMIN_THREAD_H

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

#ifdef __cplusplus
}
#endif

#endif
