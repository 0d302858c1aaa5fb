/* Coherent-module SDK, as the transceiver library links it: device creation per module slot, laser, traffic and
 * performance-monitoring configuration, configuration and threshold updates, CDB, register access over the
 * module callbacks, debug text, configuration/alarm/performance data, inventory, simulated alarms and firmware
 * progress.
 *
 * Results are 0, EINVAL for a NULL record or a register access outside the module's 256 bytes, ENODEV for a slot
 * without a device, ENOMEM out of memory (nothing done), or the SDK's own error code (or a module callback's,
 * passed through). Every call is synchronous and may be made from any thread; the SDK reaches the module only
 * through the callbacks of the device record and calls them on the calling thread, inside the call. The print callback given to coh_sdk_init is
 * likewise called inside SDK calls. */
#ifndef HOSTOS_COHSDK_H
#define HOSTOS_COHSDK_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

typedef void (*coh_sdk_print_fn)(int level, const char *fmt, ...);
typedef int (*coh_sdk_i2c_read_fn)(void *port, uint32_t offset, uint32_t len, uint8_t *buf);
typedef int (*coh_sdk_i2c_write_fn)(void *port, uint32_t offset, uint32_t len, uint8_t *buf);
typedef int (*coh_sdk_pin_read_fn)(void *port, uint32_t *value);
typedef int (*coh_sdk_pin_write_fn)(void *port, uint32_t value);

#pragma pack(push, 1)
typedef struct coh_sdk_device_record {
  uint32_t one_a, one_b, one_c; /* 1, 1, 1 */
  uint32_t zero;                /* 0 */
  uint32_t module_kind;         /* 2 for ZR+ kinds, 1 otherwise */
  uint8_t hw_init;
  coh_sdk_i2c_write_fn i2c_write;
  coh_sdk_i2c_read_fn i2c_read;
  void *port;
  uint32_t slot;
  coh_sdk_pin_read_fn read_status_pin;
  coh_sdk_pin_read_fn read_ctrl_pin;
  coh_sdk_pin_write_fn write_ctrl_pin;
  uint8_t vendor;
} coh_sdk_device_record;

typedef struct coh_sdk_laser_rec {
  uint32_t slot;
  uint8_t state; /* 2 on, 1 off */
  uint8_t two;   /* 2 */
} coh_sdk_laser_rec;

typedef struct coh_sdk_traffic_rec {
  uint32_t slot;
  uint32_t words[7];
  uint32_t flags; /* bits 1-7 */
} coh_sdk_traffic_rec;

typedef struct coh_sdk_perf_mon_rec {
  uint32_t slot;
  uint8_t cfg[4];
  uint32_t flags; /* bits 1-4 */
} coh_sdk_perf_mon_rec;

typedef struct coh_sdk_cfg_rec {
  int32_t tx_power, cd_min, cd_max;
  uint32_t frequency;
  uint32_t spare;
  uint8_t opt_lb_internal, opt_lb_line, dsp_lb_internal, dsp_lb_line;
  uint8_t zero[84];
  uint32_t flags; /* bits 1-8 */
} coh_sdk_cfg_rec;

typedef struct coh_sdk_thr_rec {
  int32_t rx_power_th, rx_max_power_th, tx_power_th, tx_high_power_th, lbc_th, cd_low_th, cd_high_th;
  int32_t osnr_low_th, dgd_high_th;
  uint32_t flags; /* bits 1-9 */
  uint8_t zero[8];
} coh_sdk_thr_rec;

typedef struct coh_sdk_cdb_rec {
  uint32_t cmd; /* 1 query, 2 download, 3 run, 4 commit */
  uint8_t zero[12];
  const char *file_name;
  char *result;
  uint32_t result_size;
  uint32_t result_len; /* written by the SDK */
} coh_sdk_cdb_rec;
#pragma pack(pop)

/* Sizes of the outputs of coh_sdk_get_hw_cfg_alarms_pm_data and the fixed records. */
#define COH_SDK_CFG_OUT_SIZE 32u
#define COH_SDK_THR_OUT_SIZE 68u
#define COH_SDK_EXTRA_OUT_SIZE 64u
#define COH_SDK_PM_SIZE 11233u
#define COH_SDK_ALARM_WORDS 41u
#define COH_SDK_FLAG_WORDS 12u
#define COH_SDK_INVENTORY_SIZE 284u
#define COH_SDK_SIM_ALARM_SIZE 164u

/* Starts the SDK; print receives its debug text. */
HOSTOS_API int coh_sdk_init(int mode, coh_sdk_print_fn print);
/* A device for rec->slot, reaching its module through the record's callbacks (a second create replaces it). */
HOSTOS_API int coh_sdk_device_create(const coh_sdk_device_record *rec);
/* ENODEV when the slot has no device. */
HOSTOS_API int coh_sdk_device_delete(uint32_t slot);
/* The module type the SDK sees in the slot. */
HOSTOS_API int coh_sdk_get_qsfp_type(uint32_t slot, uint32_t *type);
/* Laser on (2) or off (1). */
HOSTOS_API int coh_sdk_module_set_laser(const coh_sdk_laser_rec *rec);
/* Traffic configuration: the words the flags mark are applied. */
HOSTOS_API int coh_sdk_module_config_traffic(const coh_sdk_traffic_rec *rec);
/* Performance-monitoring configuration: the bytes the flags mark are applied. */
HOSTOS_API int coh_sdk_module_config_perf_mon(const coh_sdk_perf_mon_rec *rec);
/* Configuration and thresholds in one call; either record may be NULL. */
HOSTOS_API int coh_sdk_module_cfg_and_thresholds_update(uint32_t slot, const coh_sdk_cfg_rec *cfg,
                                                        const coh_sdk_thr_rec *thr);
/* One CDB command; the SDK writes up to result_size bytes of text to result and sets result_len. */
HOSTOS_API int coh_sdk_handle_cdb_cmd(uint32_t slot, coh_sdk_cdb_rec *rec);
/* len bytes at (page, offset) through the device's callbacks; the SDK selects the page for the upper half. */
HOSTOS_API int coh_sdk_read_write_reg(uint32_t slot, uint32_t bus, uint32_t page, uint32_t offset, uint32_t len,
                                      uint8_t *buf, uint32_t is_read);
/* Debug text into buf (NUL-terminated, cut to space); *len its length. */
HOSTOS_API int coh_sdk_module_get_debug_info(uint32_t slot, char *buf, uint32_t space, uint32_t *len);
/* cfg: COH_SDK_CFG_OUT_SIZE bytes, thr: COH_SDK_THR_OUT_SIZE, extra: COH_SDK_EXTRA_OUT_SIZE, pm: COH_SDK_PM_SIZE,
 * alarms: COH_SDK_ALARM_WORDS words, flags: COH_SDK_FLAG_WORDS words. */
HOSTOS_API int coh_sdk_get_hw_cfg_alarms_pm_data(uint32_t slot, void *cfg, void *thr, void *extra, void *pm,
                                                 uint32_t *alarms, uint32_t *flags);
/* inventory: COH_SDK_INVENTORY_SIZE bytes. */
HOSTOS_API int coh_sdk_get_inventory_info(uint32_t slot, void *inventory);
/* alarms: COH_SDK_SIM_ALARM_SIZE bytes of alarms the module is to raise. */
HOSTOS_API int coh_sdk_set_sim_alarms(uint32_t slot, const void *alarms);
/* Progress of a firmware download started by CDB. */
HOSTOS_API int coh_sdk_get_firmware_update_progress(uint32_t slot, void *a, void *b, void *c);

HOSTOS_END_DECLS

#endif
