/* The process manager: readiness, respawn count and node role (sysmgr_*), and the notification client
 * (processmgr_*): connect, registration for role-change and card-shutdown notifications, process ready, shutdown
 * completed. Every processmgr callback runs on the thread that dispatches the manager the handle was created on. */
#ifndef HOSTOS_PROCMGR_H
#define HOSTOS_PROCMGR_H

#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* Notification codes: bit 9 set marks a notification carrying an event; 0x237d3400 is informational and
 * ignored; any other code with bit 9 clear is a failure. */
#define PROCESSMGR_NOTIF_EVENT 0x237d3600ull
#define PROCESSMGR_NOTIF_INFO 0x237d3400ull

#define PROCESSMGR_PROC_KIND 2          /* process-kind byte of this system's processes */
#define PROCESSMGR_REG_ROLE_CHANGE 1u   /* registration types */
#define PROCESSMGR_REG_CARD_SHUTDOWN 9u
#define PROCESSMGR_ROLE_ACTIVE 1u       /* new role of a role change */
#define PROCESSMGR_ROLE_STANDBY 2u
#define PROCESSMGR_NOTIF_ROLE_INFO 0x08u /* flags: the role is present */
#define PROCESSMGR_REG_PARAM 20u        /* the value registrations carry */

/* Node role in which an RP+DP node neither produces nor consumes VOQ distribution or PFC programming. */
#define SYSMGR_NODE_ROLE_NO_DISTRIB 2

typedef struct processmgr_handle processmgr_handle_t;

/* Registration: {pid, kind 2, type 1 | 9, the context the connect callback received, 20}. */
typedef struct processmgr_reg_info {
  int32_t pid;
  uint8_t proc_kind;
  uint8_t pad[3];
  uint32_t reg_type;
  uint32_t reserved;
  uint64_t ctx;
  uint32_t param;
  uint32_t reserved2;
} processmgr_reg_info_t;

/* Process-ready and shutdown-completed record: {pid, kind 2}, the rest zero. */
typedef struct processmgr_proc_info {
  int32_t pid;
  uint8_t proc_kind;
  uint8_t pad[3];
  uint64_t reserved[3];
} processmgr_proc_info_t;

typedef struct processmgr_notif {
  uint64_t code;      /* PROCESSMGR_NOTIF_* or a failure */
  uint32_t reg_type;  /* PROCESSMGR_REG_* */
  uint32_t new_role;  /* PROCESSMGR_ROLE_* when flags has PROCESSMGR_NOTIF_ROLE_INFO */
  uint8_t flags;
  uint8_t pad[7];
  uint64_t reserved[2];
} processmgr_notif_t;

/* Answer to process ready; the first word is the status (0 declared). */
typedef struct processmgr_resp {
  uint64_t status;
  uint64_t reserved[3];
} processmgr_resp_t;

#ifdef __cplusplus
#define PROCESSMGR_ASSERT_(c, m) static_assert(c, m)
#else
#define PROCESSMGR_ASSERT_(c, m) _Static_assert(c, m)
#endif
PROCESSMGR_ASSERT_(sizeof(processmgr_reg_info_t) == 32, "registration record is 32 bytes");
PROCESSMGR_ASSERT_(sizeof(processmgr_proc_info_t) == 32, "process record is 32 bytes");
PROCESSMGR_ASSERT_(sizeof(processmgr_notif_t) == 40, "notification record is 40 bytes");
PROCESSMGR_ASSERT_(sizeof(processmgr_resp_t) == 32, "response record is 32 bytes");
#undef PROCESSMGR_ASSERT_

typedef void (*processmgr_connect_cb_t)(processmgr_handle_t *h, int32_t status, uint64_t ctx);
typedef void (*processmgr_disconnect_cb_t)(processmgr_handle_t *h, int32_t status);
typedef void (*processmgr_resp_proc_ready_cb_t)(processmgr_handle_t *h, const processmgr_resp_t *resp, uint64_t ctx,
                                                int32_t rc);
typedef void (*processmgr_error_cb_t)(processmgr_handle_t *h, int32_t err);
typedef void (*processmgr_notify_cb_t)(processmgr_handle_t *h, const processmgr_notif_t *notif);

/* All return 0 or an error code (EINVAL bad handle or record, ENOTCONN not connected, EALREADY, ENOMEM out of
 * memory: the call changed nothing). */
HOSTOS_API int processmgr_handle_create(processmgr_handle_t **h, void *levm, uint32_t flags);
HOSTOS_API int processmgr_set_connect_callback(processmgr_handle_t *h, processmgr_connect_cb_t cb);
HOSTOS_API int processmgr_set_disconnect_callback(processmgr_handle_t *h, processmgr_disconnect_cb_t cb);
HOSTOS_API int processmgr_set_resp_proc_ready_callback(processmgr_handle_t *h, processmgr_resp_proc_ready_cb_t cb);
HOSTOS_API int processmgr_set_error_callback(processmgr_handle_t *h, processmgr_error_cb_t cb);
HOSTOS_API int processmgr_set_notify_register_callback(processmgr_handle_t *h, processmgr_notify_cb_t cb);
/* 0: the connect callback follows, on the manager's thread. */
HOSTOS_API int processmgr_connect(processmgr_handle_t *h, uint32_t flags);
/* Needs the connection and the context the connect callback received. */
HOSTOS_API int processmgr_register(processmgr_handle_t *h, const processmgr_reg_info_t *reg);
/* 0: the response callback follows with the status. */
HOSTOS_API int processmgr_proc_ready(processmgr_handle_t *h, const processmgr_proc_info_t *rec, uint64_t ctx);
HOSTOS_API int processmgr_proc_shutdown_completed(processmgr_handle_t *h, const processmgr_proc_info_t *rec);
/* Nothing of the handle runs afterwards. */
HOSTOS_API int processmgr_handle_destroy(processmgr_handle_t *h);

/* The process is up. 0 or an error code. */
HOSTOS_API int sysmgr_proc_ready(void);
/* Starts of this process: 1 on the first, more after restarts. 0 or an error code: EINVAL, with the reason on
 * standard error, when the manager's count is no count of starts. */
HOSTOS_API int sysmgr_get_respawn_count(int *count);
/* 0 or an error code. */
HOSTOS_API int sysmgr_get_node_role(int *role);

typedef struct sysmgr_proc_info {
  int32_t pid;
  int32_t instance;
  int32_t respawn_count;
  int32_t state;  /* 1 running */
  char name[64];
} sysmgr_proc_info_t;
/* This process's record under that name. 0 or an error code. */
HOSTOS_API int sysmgr_get_proc_info(const char *name, int instance, sysmgr_proc_info_t *info);

HOSTOS_END_DECLS

#endif
