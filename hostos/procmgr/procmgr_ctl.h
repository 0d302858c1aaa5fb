/* Test control of the process-manager simulator: respawn count, node role, notification injection (delivered on
 * each handle's manager thread), a log of what the process told the manager, fault injection. */
#ifndef HOSTOS_PROCMGR_CTL_H
#define HOSTOS_PROCMGR_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/procmgr/procmgr.h"

HOSTOS_BEGIN_DECLS

/* Forget every handle, clear the log and faults; respawn count and node role back to their start values
 * ($HOSTOS_RESPAWN_COUNT, default 1, refused by sysmgr_get_respawn_count unless decimal digits naming 1 to
 * INT_MAX; $HOSTOS_NODE_ROLE, default 0). */
HOSTOS_API void hostos_procmgr_ctl_reset(void);
HOSTOS_API void hostos_procmgr_ctl_set_respawn_count(int count);
HOSTOS_API void hostos_procmgr_ctl_set_node_role(int role);

enum hostos_procmgr_op {
  HOSTOS_PROCMGR_OP_SYSMGR_PROC_READY,
  HOSTOS_PROCMGR_OP_RESPAWN_COUNT,
  HOSTOS_PROCMGR_OP_NODE_ROLE,
  HOSTOS_PROCMGR_OP_PROC_INFO,
  HOSTOS_PROCMGR_OP_HANDLE_CREATE,
  HOSTOS_PROCMGR_OP_CONNECT,
  HOSTOS_PROCMGR_OP_REGISTER,
  HOSTOS_PROCMGR_OP_PROC_READY,
  HOSTOS_PROCMGR_OP_SHUTDOWN_COMPLETED,
  HOSTOS_PROCMGR_OP_COUNT
};
/* Failure injection and call counts with the meaning of ctl.h (ops above; key: HOSTOS_CTL_ANY). */
HOSTOS_API int hostos_procmgr_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_procmgr_ctl_calls(int op);

/* Whether processmgr_connect is answered by itself (default on, status 0). Off: the test answers with
 * hostos_procmgr_ctl_connect. */
HOSTOS_API void hostos_procmgr_ctl_set_auto_connect(int on);
/* Answer every pending connect with status (0 connects). Returns the handles answered. */
HOSTOS_API int hostos_procmgr_ctl_connect(int32_t status);
/* Disconnect callback (status) to every connected handle; they are no longer connected. Returns the count. */
HOSTOS_API int hostos_procmgr_ctl_disconnect(int32_t status);
/* Error callback to every connected handle. Returns the count. */
HOSTOS_API int hostos_procmgr_ctl_error(int32_t err);
/* Role change (PROCESSMGR_ROLE_ACTIVE / _STANDBY) to the handles registered for it. Returns the count. */
HOSTOS_API int hostos_procmgr_ctl_role_change(uint32_t new_role);
/* Card shutdown to the handles registered for it. Returns the count. */
HOSTOS_API int hostos_procmgr_ctl_card_shutdown(void);
/* Any notification record as it stands, to every connected handle (registered or not). Returns the count. */
HOSTOS_API int hostos_procmgr_ctl_notify(const processmgr_notif_t *notif);
/* What the next process-ready responses carry (default status 0, rc 0). */
HOSTOS_API void hostos_procmgr_ctl_set_proc_ready_response(uint64_t status, int32_t rc);

enum hostos_procmgr_event {
  HOSTOS_PROCMGR_LOG_SYSMGR_PROC_READY = 1,
  HOSTOS_PROCMGR_LOG_CONNECT,
  HOSTOS_PROCMGR_LOG_REGISTER,
  HOSTOS_PROCMGR_LOG_PROC_READY,
  HOSTOS_PROCMGR_LOG_SHUTDOWN_COMPLETED,
  HOSTOS_PROCMGR_LOG_DESTROY
};
typedef struct hostos_procmgr_log {
  int event;          /* HOSTOS_PROCMGR_LOG_* */
  int32_t pid;        /* from the record (the caller's pid for sysmgr_proc_ready) */
  uint8_t proc_kind;
  uint8_t pad[3];
  uint32_t reg_type;
  uint32_t param;
  uint64_t ctx;
} hostos_procmgr_log_t;
/* Copy up to max entries, oldest first; returns how many there are. */
HOSTOS_API size_t hostos_procmgr_ctl_log(hostos_procmgr_log_t *out, size_t max);
/* Handles alive. */
HOSTOS_API size_t hostos_procmgr_ctl_handles(void);

HOSTOS_END_DECLS

#endif
