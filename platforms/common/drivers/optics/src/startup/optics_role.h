/* HA role and process-manager notifications: the connection to the process manager on the reload path, card
 * shutdown, and becoming active or standby on a centralized system (numbered instance).
 *
 * Every callback runs on the main event thread (the process-manager handle is created on the lightweight face of
 * the main event manager); no lock is taken. */
#ifndef OPTICS_ROLE_H
#define OPTICS_ROLE_H

#include <stdint.h>

#include "hostos/procmgr/procmgr.h"
#include "optics_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers with the process manager on the reload path: 22 without a context or event manager, the process
 * manager's code when the handle cannot be created or connected; 0 when the connect callback will follow. */
int optics_pm_connect(optics_driver_ctx *ctx);

void optics_pm_connect_cb(processmgr_handle_t *h, int32_t status, uint64_t ctx);
void optics_pm_disconnect_cb(processmgr_handle_t *h, int32_t status);
void optics_pm_proc_ready_resp_cb(processmgr_handle_t *h, const processmgr_resp_t *resp, uint64_t ctx, int32_t rc);
void optics_pm_error_cb(processmgr_handle_t *h, int32_t err);
/* Card shutdown or role change; codes, types and roles it does not know change nothing. */
void optics_pm_notify_cb(processmgr_handle_t *h, const processmgr_notif_t *notif);

/* Configuration registrations and, per present card, the operational-data providers (deferred per card while
 * its controllers wait). */
void optics_sysdb_and_edm_init(void);
/* PHY operational data and the NPU configuration client (the card index is not used). */
void optics_edm_npu_cfg_init(uint32_t card_idx);
/* Alarm and PM engines of every present card with alarm_pm_ready, once per process. */
void optics_ptah_pm_init(void);

/* Forgets the process-manager handle and the once-per-process flag (tests start again in the same process). */
void optics_ha_reset(void);

#ifdef __cplusplus
}
#endif

#endif
