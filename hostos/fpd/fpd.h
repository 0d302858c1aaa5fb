/* FPD driver service: the platform library that owns field-upgrade of programmable devices. A device is
 * registered with a 368-byte record naming it (entity id, name, location, card, hardware version) and seven
 * callbacks; the service calls them on the lightweight event manager the record names, never on the caller's
 * thread. A download request carries the service's own status callback, through which the device reports every
 * state change of the download (state codes below).
 *
 * Threads: every call is synchronous and may be made from any thread. Results are 0 or a hostos/cerr/cerr.h
 * value; fpd_drv_extend_timeout answers EAGAIN (11) while the service is busy and may be asked again at once. */
#ifndef HOSTOS_FPD_H
#define HOSTOS_FPD_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"
#include "hostos/invutil/invutil.h"

HOSTOS_BEGIN_DECLS

/* Device states, also the status codes of a download's status callback. */
enum fpd_drv_state {
  FPD_STATE_NOT_READY = 0,
  FPD_STATE_CURRENT = 1,
  FPD_STATE_IN_QUEUE = 2,
  FPD_STATE_UPGRADING = 3,
  FPD_STATE_DNLD_DONE = 4,
  FPD_STATE_RLOAD_REQ = 5,
  FPD_STATE_UPGD_FAIL = 6,
  FPD_STATE_TIMEOUT = 7,
  FPD_STATE_MISMATCH = 8,
  FPD_STATE_NEED_UPGD = 9,
  FPD_STATE_NO_RESOUR = 10,
  FPD_STATE_ABORT = 11,
  FPD_STATE_UPGD_PREP = 12,
  FPD_STATE_UPGD_SKIP = 13,
  FPD_STATE_BACK_IMG = 14,
  FPD_STATE_UNKNOWN = 15
};

/* A download's status callback: (device handle, the device's own record, state code, text or NULL) → 0. */
typedef int (*fpd_drv_status_fn)(uint64_t handle, void *device, uint32_t state, const char *text);

/* Download request handed to the download callback (64 bytes). */
typedef struct fpd_drv_download_req {
  const inv_eid *eid;          /*  0 */
  const char *image_name;      /*  8 */
  uint8_t reserved16[8];
  uint32_t timeout_s;          /* 24: upgrade time-out in seconds */
  uint32_t major;              /* 28: version of the image */
  uint32_t minor;              /* 32 */
  uint32_t reserved36;
  fpd_drv_status_fn status_cb; /* 40: required */
  uint8_t reserved48[8];
  uint32_t value;              /* 56 */
  uint32_t reserved60;
} fpd_drv_download_req;

/* Version record filled by the get-version callback: running major, minor, flag; download major, minor, flag. */
#define FPD_DRV_VERSION_WORDS 6

typedef int (*fpd_drv_image_get_version_fn)(const inv_eid *eid, uint32_t version[FPD_DRV_VERSION_WORDS]);
typedef int (*fpd_drv_download_image_fn)(const fpd_drv_download_req *req);
typedef int (*fpd_drv_image_set_attr_fn)(const inv_eid *eid, uint32_t attributes);
typedef void (*fpd_drv_abort_fn)(const inv_eid *eid);
typedef int (*fpd_drv_state_set_fn)(const inv_eid *eid, uint32_t state);
typedef int (*fpd_drv_state_get_fn)(const inv_eid *eid, uint32_t *state, uint32_t *progress);
typedef int (*fpd_drv_stub_fn)(void);

#define FPD_DRV_NAME_SIZE 24
#define FPD_DRV_LOCATION_SIZE 32
#define FPD_DRV_CARD_NAME_SIZE 128

/* Registration record (368 bytes, zero-filled by the caller). */
typedef struct fpd_drv_reg {
  inv_eid eid;                                /*   0 */
  char name[FPD_DRV_NAME_SIZE];               /*  70 */
  uint8_t reserved94[2];
  uint32_t name_len;                          /*  96 */
  uint32_t location_id;                       /* 100 */
  char location_name[FPD_DRV_LOCATION_SIZE];  /* 104 */
  uint32_t card_type;                         /* 136 */
  char card_name[FPD_DRV_CARD_NAME_SIZE];     /* 140 */
  uint32_t hw_major;                          /* 268 */
  uint32_t hw_minor;                          /* 272 */
  uint32_t reserved276;
  void *evm;                                  /* 280: lightweight event manager of the callbacks */
  fpd_drv_image_get_version_fn image_get_version; /* 288 */
  fpd_drv_download_image_fn download_image;   /* 296 */
  fpd_drv_image_set_attr_fn image_set_attr;   /* 304 */
  fpd_drv_abort_fn abort_cb;                  /* 312 */
  fpd_drv_state_set_fn state_set;             /* 320 */
  fpd_drv_state_get_fn state_get;             /* 328 */
  fpd_drv_stub_fn stub;                       /* 336 */
  uint8_t reserved344[24];
} fpd_drv_reg;

#ifdef __cplusplus
static_assert(sizeof(fpd_drv_download_req) == 64 && offsetof(fpd_drv_download_req, image_name) == 8 &&
                  offsetof(fpd_drv_download_req, timeout_s) == 24 && offsetof(fpd_drv_download_req, major) == 28 &&
                  offsetof(fpd_drv_download_req, minor) == 32 && offsetof(fpd_drv_download_req, status_cb) == 40 &&
                  offsetof(fpd_drv_download_req, value) == 56,
              "FPD download request");
static_assert(sizeof(fpd_drv_reg) == 368 && offsetof(fpd_drv_reg, name) == 70 &&
                  offsetof(fpd_drv_reg, name_len) == 96 && offsetof(fpd_drv_reg, location_id) == 100 &&
                  offsetof(fpd_drv_reg, location_name) == 104 && offsetof(fpd_drv_reg, card_type) == 136 &&
                  offsetof(fpd_drv_reg, card_name) == 140 && offsetof(fpd_drv_reg, hw_major) == 268 &&
                  offsetof(fpd_drv_reg, hw_minor) == 272 && offsetof(fpd_drv_reg, evm) == 280 &&
                  offsetof(fpd_drv_reg, image_get_version) == 288 && offsetof(fpd_drv_reg, download_image) == 296 &&
                  offsetof(fpd_drv_reg, image_set_attr) == 304 && offsetof(fpd_drv_reg, abort_cb) == 312 &&
                  offsetof(fpd_drv_reg, state_set) == 320 && offsetof(fpd_drv_reg, state_get) == 328 &&
                  offsetof(fpd_drv_reg, stub) == 336,
              "FPD registration record");
#endif

/* Registers one device; the record is copied. 0 and *handle (never 0), or EINVAL for NULLs. */
HOSTOS_API int fpd_drv_init(const fpd_drv_reg *rec, uint64_t *handle);
/* Enables (1) or disables (0) a registered device: 0, or ENOENT for an unknown handle. */
HOSTOS_API int fpd_drv_enable_fpd(uint64_t handle, uint32_t enable);
/* Forgets a device: 0, or ENOENT for an unknown handle. */
HOSTOS_API int fpd_drv_unregister(uint64_t handle);
/* Gives the device's running upgrade more time: 0, EAGAIN while the service is busy, ENOENT for an unknown
 * handle. */
HOSTOS_API int fpd_drv_extend_timeout(uint64_t handle, uint32_t seconds);
/* Lets the service upgrade devices as modules are inserted: 0. */
HOSTOS_API int fpd_oir_enable_upgrade(void);

HOSTOS_END_DECLS

#endif
