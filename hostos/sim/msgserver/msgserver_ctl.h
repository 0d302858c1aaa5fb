/* Test control of the optics message server stand-in: client connections with a peer identity, requests
 * injected as a client, the buffers the server sent, failures. */
#ifndef HOSTOS_SIM_MSGSERVER_CTL_H
#define HOSTOS_SIM_MSGSERVER_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/peer_policy/peer_policy.h"
#include "hostos/sim/msgserver/msgserver.h"

HOSTOS_BEGIN_DECLS

/* Forgets connections, pending requests, sent buffers, failures and the init; clears clnt_ctx_info. */
HOSTOS_API void hostos_msgserver_ctl_reset(void);

/* The manager, channel name and instance of the last optics_srvr_ipc_init; EINVAL before one. name may be NULL. */
HOSTOS_API int hostos_msgserver_init_info(void **evm, char *name, size_t len, uint8_t *instance);

/* A client connects with a peer identity (NULL: this process, local). client_index 0-2 also makes it that
 * client's connection in clnt_ctx_info; -1 leaves the table alone. *conn gets the connection id (never 0). */
HOSTOS_API int hostos_msgserver_connect(int client_index, const peer_identity_t *peer, uint32_t *conn);
/* The client leaves: later sends to it fail with ENOTCONN; its table entry is cleared. */
HOSTOS_API int hostos_msgserver_disconnect(uint32_t conn);

/* A request of kind from conn: the request bytes and the handles the client names (n_ifh may be 0). Copied,
 * then dispatched on the server's manager. EINVAL for bad arguments or len over 16 MiB, ENOTCONN for an
 * unknown connection, ESRCH before optics_srvr_ipc_init. *request_id (may be NULL) numbers it from 1. */
HOSTOS_API int hostos_msgserver_inject(uint32_t conn, uint32_t kind, const uint32_t *ifh, size_t n_ifh,
                                       const void *request, size_t len, uint64_t *request_id);

/* What became of a request: the entry point's result (EPERM when refused, ENOSYS when the library is not
 * loaded). ENOENT while it waits or for an unknown id. */
HOSTOS_API int hostos_msgserver_result(uint64_t request_id, int *status);

/* Buffers sent to a connection, oldest first: count, and a copy of number index (*len its full size; at most
 * cap bytes copied). ENOENT past the end. */
HOSTOS_API size_t hostos_msgserver_sent_count(uint32_t conn);
HOSTOS_API int hostos_msgserver_sent(uint32_t conn, size_t index, void *buf, size_t cap, size_t *len);
/* Every send since the reset, to any connection. */
HOSTOS_API size_t hostos_msgserver_sent_total(void);

/* Failure injection and call counts with the meaning of ctl.h; a failing call returns err. */
enum hostos_msgserver_op {
  HOSTOS_MSGSERVER_OP_INIT, /* optics_srvr_ipc_init; key: HOSTOS_CTL_ANY */
  HOSTOS_MSGSERVER_OP_SEND, /* optics_serv_send_data to a known connection; key: the connection id */
  HOSTOS_MSGSERVER_OP_COUNT
};
HOSTOS_API int hostos_msgserver_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_msgserver_ctl_calls(int op);

/* Replaces the entry point the server calls for a request kind (fn NULL: the library's again); skip-creation
 * requests get the handle array too. Cleared by the reset. EINVAL for an unknown kind. */
typedef int (*hostos_msgserver_entry_fn)(uint32_t *ifhandles, void *request);
HOSTOS_API int hostos_msgserver_set_entry(uint32_t kind, hostos_msgserver_entry_fn fn);

HOSTOS_END_DECLS

#endif
