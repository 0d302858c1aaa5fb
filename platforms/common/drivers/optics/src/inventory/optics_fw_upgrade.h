/* Firmware upgrade of pluggable modules over their command data block (CDB): per port at most one upgrade
 * thread runs the download, run and commit steps with a poller watching the download start, keeps the port's
 * firmware state and error text, raises the firmware syslog messages, resets the module afterwards and reports
 * the outcome to the FPD driver service when the FPD upgrade started it. */
#ifndef OPTICS_FW_UPGRADE_H
#define OPTICS_FW_UPGRADE_H

#include <stddef.h>
#include <stdint.h>

#include "optics_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Request operations and CDB command codes. */
enum optics_fw_op {
  OPTICS_FW_OP_QUERY = 0,
  OPTICS_FW_OP_DOWNLOAD = 400,
  OPTICS_FW_OP_RUN = 402,
  OPTICS_FW_OP_COMMIT = 403,
  OPTICS_FW_OP_ALL = 406 /* download, run, commit */
};

/* Port firmware states. */
enum optics_fw_state {
  OPTICS_FW_IDLE = 0,
  OPTICS_FW_QUEUED = 1,
  OPTICS_FW_DL_RUNNING = 2,
  OPTICS_FW_DL_FAILED = 3,
  OPTICS_FW_DL_DONE = 4,
  OPTICS_FW_RUN_RUNNING = 5,
  OPTICS_FW_RUN_FAILED = 6,
  OPTICS_FW_RUN_DONE = 7,
  OPTICS_FW_CMT_RUNNING = 8,
  OPTICS_FW_CMT_FAILED = 9,
  OPTICS_FW_CMT_DONE = 10
};

#define OPTICS_FW_MSG_SIZE 500000
#define OPTICS_FW_IMAGE_NAME_SIZE 351

/* The CDB command record handed to the port's CDB operation (the module drivers' cdb_cmd_info layout). */
typedef struct optics_fw_cdb_cmd {
  uint32_t op;            /*  0 */
  uint8_t zero4[12];      /*  4: 8 zero bytes and padding */
  const char *image_name; /* 16 */
  char *msg;              /* 24 */
  uint32_t msg_size;      /* 32: OPTICS_FW_MSG_SIZE */
  uint32_t reserved36;
  uint32_t *msg_len;      /* 40: set by the platform */
} optics_fw_cdb_cmd;

/* One request, owned by the upgrade thread once it started. */
typedef struct optics_fw_upgrade_req {
  optics_ctx *port;
  optics_fw_cdb_cmd cdb;
  char image_name[OPTICS_FW_IMAGE_NAME_SIZE];
  char *msg;        /* OPTICS_FW_MSG_SIZE bytes */
  uint32_t msg_len;
} optics_fw_upgrade_req;

#ifdef __cplusplus
static_assert(sizeof(optics_fw_cdb_cmd) == 48 && offsetof(optics_fw_cdb_cmd, image_name) == 16 &&
                  offsetof(optics_fw_cdb_cmd, msg) == 24 && offsetof(optics_fw_cdb_cmd, msg_size) == 32 &&
                  offsetof(optics_fw_cdb_cmd, msg_len) == 40,
              "CDB command record");
#endif

/* Query (synchronous: the platform's result, its message copied into out) or start an upgrade thread: 0, 12, 16
 * (an upgrade runs), 22 (no module, no CDB operation), or the thread start's error. out may be NULL. */
int optics_fw_upgrade_request(optics_ctx *port, uint32_t op, const char *image, char *out, uint32_t out_size,
                              uint32_t *out_len);
/* The same request for the FPD upgrade: the port is marked as the FPD's before its thread starts, so the thread
 * tells the FPD driver service that it started and how it ended, whatever its speed. */
int optics_fw_upgrade_request_by_fpd(optics_ctx *port, uint32_t op, const char *image);
/* Download, run and commit progress (each may be NULL): 0, 14 (the error text holds the last failure), 16 (bus
 * busy: queued), 22 (not running or not capable), or the platform's failure. */
int optics_fw_upgrade_progress(optics_ctx *port, uint32_t *download, uint32_t *run, uint32_t *commit);
void *optics_fw_upgrade_thread(void *req);
void *optics_fw_download_poll_thread(void *port);
/* One CDB step (400, 402, 403) of the request: the platform's result; 22 for another operation. */
int optics_fw_upgrade_state_report(optics_fw_upgrade_req *req, uint32_t op);
/* Removal and insertion of the port's module (and a transceiver disable after them when asked). */
void optics_fw_upgrade_module_reset(optics_ctx *port, int disable);
/* The removal (inserted 0) or insertion (1) of the port's module that a reset drives, through the port's
 * OIR-disabled gate; from_config: as a configured transceiver disable. The insertion code registers it as the
 * process starts; none: the reset only waits. */
typedef int (*optics_fw_module_event_fn)(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, int inserted,
                                         int from_config);
void optics_fw_set_module_event(optics_fw_module_event_fn fn);
/* The port's firmware error text, copied whole under the lock its writers hold (out always terminated): what
 * replies and dumps read while an upgrade thread may be writing it (its download state: optics_core.h). */
void optics_fw_err_copy(const optics_ctx *port, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
