/* The FPD client and upgrade threads, the upgrade queue, and the progress that flash operations report: to the
 * request server's client as progress messages, and to the FPD driver service as percent and time-out
 * extensions. */
#ifndef OPTICS_FPD_UPGRADE_H
#define OPTICS_FPD_UPGRADE_H

#include <stdint.h>

#include "hostos/optics_srv/optics_srv.h" /* optics_srv_upgrade_device_done: progress and final replies */
#include "optics_fpd.h"
#include "vexl_srvmsg.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OPTICS_FPD_QUEUE_NAME "/optics_fpd_upg"
#define OPTICS_FPD_QUEUE_DEPTH 38
#define OPTICS_FPD_LEVM_NAME "optics-fpd-levm"
#define OPTICS_FPD_NOFILE_SOFT 4096
/* The buffer of an FPD-started module firmware upgrade. */
#define OPTICS_FPD_FW_BUFFER (5u * 1024u * 1024u)

/* Raises the open-file limit, recreates the upgrade queue empty, makes the FPD event manager and starts the FPD
 * client and upgrade threads; without the queue or the event manager no thread is started. */
void optics_fpd_threads_start(void);
void *optics_fpd_client_thread(void *arg);
void *optics_fpd_upgrade_thread(void *arg);
/* The platform's progress callback of program (phase 0), erase (1) and read (2): done of total bytes. */
void optics_fpd_flash_progress_cb(void *flash_cb, uint32_t phase, uint32_t done, uint32_t total);
/* A progress message to the request server's client of the block (never for FPD requests or with flag bit 4). */
void optics_fpd_capi_progress(flash_cb *cb, const char *text, int verbose, int newline);
/* Asks the FPD driver service for the record's time-out again (FPD requests only). */
void optics_fpd_extend_timeout(flash_cb *cb);
/* Copies a queued request into the table block of its device code. */
void copy_flash_cb(flash_cb *dst, const flash_cb *src);
/* Names the calling thread (at most 15 characters; the trace name has '-' for blanks). */
void optics_set_thread_name(const char *name);
/* Thread name given to the trace library for the calling thread ("" before optics_set_thread_name). */
const char *optics_fpd_trace_thread_name(void);

#ifdef __cplusplus
}
#endif

#endif
