/* Test control of the simulated FPD driver service (hostos/fpd/fpd.h).
 *
 * The service keeps the devices registered with it (a copy of each 368-byte record), their handles (1, 2, ... in
 * registration order), enabled flags, whether they are still registered, the time-out extensions asked for and
 * the OIR-upgrade enables. The test API plays the service's side: it calls a registered device's callbacks on the
 * event manager its record names (never on the test's thread) and waits for the answer. A download is built with
 * the service's own status callback, which records (handle, state code, text) and answers the scripted value.
 *
 * Ops of the control kit (key: the device handle, HOSTOS_CTL_ANY for every device; INIT and OIR_ENABLE have no
 * key). A failed call returns err and changes nothing; fail EXTEND_TIMEOUT with 11 for N calls to script a busy
 * service. */
#ifndef HOSTOS_SIM_FPD_CTL_H
#define HOSTOS_SIM_FPD_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/fpd/fpd.h"

HOSTOS_BEGIN_DECLS

enum hostos_fpd_op {
  HOSTOS_FPD_OP_INIT,
  HOSTOS_FPD_OP_ENABLE,
  HOSTOS_FPD_OP_UNREGISTER,
  HOSTOS_FPD_OP_EXTEND_TIMEOUT,
  HOSTOS_FPD_OP_OIR_ENABLE,
  HOSTOS_FPD_OP_COUNT
};

HOSTOS_API int hostos_fpd_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_fpd_ctl_calls(int op);
HOSTOS_API void hostos_fpd_ctl_reset(void);

/* ---- What the service holds ---- */

/* Devices ever registered since the reset (unregistered ones included). */
HOSTOS_API size_t hostos_fpd_devices(void);
/* Device i (registration order): its record, handle, enabled and registered flags (each output may be NULL).
 * 0, or 2 past the end. */
HOSTOS_API int hostos_fpd_device(size_t i, fpd_drv_reg *rec, uint64_t *handle, uint32_t *enabled,
                                 uint32_t *registered);
/* The registered device with this name (the newest), or 0. */
HOSTOS_API uint64_t hostos_fpd_handle_by_name(const char *name);
/* Time-out extensions that went through: count, and the seconds of the last one. */
HOSTOS_API size_t hostos_fpd_extensions(uint64_t handle, uint32_t *last_seconds);
/* fpd_oir_enable_upgrade calls that went through. */
HOSTOS_API uint64_t hostos_fpd_oir_enables(void);

/* ---- The service's side: callbacks of a registered device, run on its event manager ----
 * Each returns the callback's result, or -1 when the device is unknown, has no such callback or no event
 * manager, or the manager does not run the call within 5 seconds of real time. */
HOSTOS_API int hostos_fpd_get_version(uint64_t handle, uint32_t version[FPD_DRV_VERSION_WORDS]);
/* A download of image (NULL allowed, to test the refusal) with the service's status callback unless
 * no_status_cb. */
HOSTOS_API int hostos_fpd_download(uint64_t handle, const char *image, uint32_t timeout_s, uint32_t major,
                                   uint32_t minor, uint32_t value, int no_status_cb);
HOSTOS_API int hostos_fpd_set_attr(uint64_t handle, uint32_t attributes);
HOSTOS_API int hostos_fpd_abort(uint64_t handle);
HOSTOS_API int hostos_fpd_state_set(uint64_t handle, uint32_t state);
HOSTOS_API int hostos_fpd_state_get(uint64_t handle, uint32_t *state, uint32_t *progress);

/* ---- The download status callback ---- */

/* What the status callback answers from now on (0 by default). */
HOSTOS_API void hostos_fpd_set_status_answer(int rc);
/* Status reports received since the reset: count; report i's handle, state code and text (text NULL allowed;
 * at most text_size bytes, terminated). 0, or 2 past the end. */
HOSTOS_API size_t hostos_fpd_statuses(void);
HOSTOS_API int hostos_fpd_status(size_t i, uint64_t *handle, uint32_t *state, char *text, size_t text_size);
/* Waits (real time, at most timeout_ms) until at least n status reports arrived: 1 when they did, else 0. */
HOSTOS_API int hostos_fpd_wait_statuses(size_t n, int timeout_ms);

HOSTOS_END_DECLS

#endif
