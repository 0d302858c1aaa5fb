/* Test control of the coherent-module SDK stand-in: call counts and order, the last record of each call,
 * scripted outputs, failure codes per call, and calls back into the module callbacks of a created device. */
#ifndef HOSTOS_SIM_COHSDK_CTL_H
#define HOSTOS_SIM_COHSDK_CTL_H

#include "hostos/common/ctl.h"
#include "hostos/sim/cohsdk/cohsdk.h"

HOSTOS_BEGIN_DECLS

/* The SDK's calls: the ops of hostos_cohsdk_ctl_fail / _calls. */
enum coh_sdk_call {
  COH_SDK_INIT = 0,
  COH_SDK_DEVICE_CREATE,
  COH_SDK_DEVICE_DELETE,
  COH_SDK_GET_QSFP_TYPE,
  COH_SDK_SET_LASER,
  COH_SDK_CONFIG_TRAFFIC,
  COH_SDK_CONFIG_PERF_MON,
  COH_SDK_CFG_THR_UPDATE,
  COH_SDK_HANDLE_CDB,
  COH_SDK_READ_WRITE_REG,
  COH_SDK_GET_DEBUG_INFO,
  COH_SDK_GET_HW_PM,
  COH_SDK_GET_INVENTORY,
  COH_SDK_SET_SIM_ALARMS,
  COH_SDK_FW_PROGRESS,
  COH_SDK_CALL_COUNT
};

/* Forgets devices, records, scripts and failures (the print callback of the last init stays, as the SDK's own
 * start-up does). */
HOSTOS_API void hostos_cohsdk_ctl_reset(void);
/* Failure injection and call counts with the meaning of ctl.h (key: HOSTOS_CTL_ANY); a failing call returns err. */
HOSTOS_API int hostos_cohsdk_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_cohsdk_ctl_calls(int op);
/* The calls in order (the last 1024); returns how many were copied. */
HOSTOS_API size_t coh_sdk_ctl_sequence(int *calls, size_t cap);
/* The bytes of the last record given to `call` (laser, traffic, perf-mon, configuration (cfg then thr,
 * 160 bytes, a missing one zero), CDB, sim alarms). Returns the record's length, 0 when never called. */
HOSTOS_API size_t coh_sdk_ctl_last(int call, void *out, size_t cap);
/* Laser states given per slot, in order; returns how many. */
HOSTOS_API size_t coh_sdk_ctl_laser_states(uint32_t slot, uint8_t *states, size_t cap);

/* Scripted outputs. */
HOSTOS_API void coh_sdk_ctl_set_qsfp_type(uint32_t type);
HOSTOS_API void coh_sdk_ctl_set_hw_pm(const void *cfg, const void *thr, const void *pm, const uint32_t *alarms,
                                      const uint32_t *flags);
HOSTOS_API void coh_sdk_ctl_set_inventory(const void *inventory);
HOSTOS_API void coh_sdk_ctl_set_debug_text(const char *text);
HOSTOS_API void coh_sdk_ctl_set_cdb_result_len(uint32_t len);

/* The device record of a created slot; 0 or 2 (no such device). */
HOSTOS_API int coh_sdk_ctl_device(uint32_t slot, coh_sdk_device_record *out);
/* Calls back into a created device's callbacks, as the SDK does. */
HOSTOS_API int coh_sdk_ctl_i2c_read(uint32_t slot, uint32_t offset, uint32_t len, uint8_t *buf);
HOSTOS_API int coh_sdk_ctl_pins(uint32_t slot, uint32_t *status, uint32_t *ctrl);
HOSTOS_API void coh_sdk_ctl_print(int level, const char *text);

HOSTOS_END_DECLS

#endif
