/* Test control of the optics service client simulator (loopback): a service directory the tests fill, the
 * connections the client opened (each with its peer's node id), injected peer updates as the active manager sends
 * them (encoded vexl_op_type / vexl_optics_oir_event, decoded here and handed to the handle's callback on its
 * manager), the acknowledgements the client sent (decoded), injected connect/disconnect/error callbacks, call
 * counts and failure injection with the meaning of hostos/common/ctl.h. */
#ifndef HOSTOS_OPTICS_SRV_CTL_H
#define HOSTOS_OPTICS_SRV_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/optics_srv/optics_srv.h"

HOSTOS_BEGIN_DECLS

/* Forget handles, directory, connections, acknowledgements, injections and counts. */
HOSTOS_API void hostos_optics_srv_ctl_reset(void);

enum hostos_optics_srv_op {
  HOSTOS_OPTICS_SRV_OP_HANDLE_CREATE,
  HOSTOS_OPTICS_SRV_OP_CONNECT,
  HOSTOS_OPTICS_SRV_OP_CONNECT_WITH_ENDPOINT,
  HOSTOS_OPTICS_SRV_OP_DISCONNECT,
  HOSTOS_OPTICS_SRV_OP_HANDLE_DESTROY,
  HOSTOS_OPTICS_SRV_OP_OP_TYPE_RESP,
  HOSTOS_OPTICS_SRV_OP_OIR_EVENT_RESP,
  HOSTOS_OPTICS_SRV_OP_COUNT
};
/* Failure injection (key: HOSTOS_CTL_ANY) and call counts. */
HOSTOS_API int hostos_optics_srv_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_optics_srv_ctl_calls(int op);
/* Handles alive. */
HOSTOS_API size_t hostos_optics_srv_ctl_handles(void);

/* Encodes an endpoint record: the encoded length (written only when it fits in len). */
HOSTOS_API size_t hostos_optics_srv_ctl_encode_endpoint(uint32_t node_id, uint32_t addr, uint32_t port,
                                                        uint8_t *buf, size_t len);
/* The list handed to every endpoint filter after optics_srv_connect, copied as given: endpoint bytes, and each
 * attribute value as value_len bytes (no terminator added; a NULL value stays NULL). value_lens may be NULL (each
 * value is then copied with its terminator). 0, or EINVAL. */
HOSTOS_API int hostos_optics_srv_ctl_set_directory(const optics_srv_ds_entry *list, int count,
                                                   const size_t *const *value_lens);

/* A connection the client library holds. */
typedef struct hostos_optics_srv_conn {
  uint32_t id;       /* 1, 2, ... in the order they were opened */
  uint32_t node_id;  /* the peer's node */
  uint32_t addr;
  uint32_t port;
  const optics_srv_handle_t *handle;
  int open;          /* 0 after a disconnect */
} hostos_optics_srv_conn;
HOSTOS_API size_t hostos_optics_srv_ctl_connections(hostos_optics_srv_conn *out, size_t max);
/* A connection of the last handle to a peer the client did not choose (a foreign peer): its id, or 0. */
HOSTOS_API uint32_t hostos_optics_srv_ctl_add_connection(uint32_t node_id);

/* A peer update on connection conn: bytes are an encoded message, decoded here and delivered to the connection's
 * handle. 0 (posted), EINVAL for an unknown or closed connection, or the decoder's result (< 0). */
HOSTOS_API int hostos_optics_srv_ctl_op_type(uint32_t conn, const uint8_t *bytes, size_t len);
HOSTOS_API int hostos_optics_srv_ctl_oir_event(uint32_t conn, const uint8_t *bytes, size_t len);
/* Callbacks to the last handle: connect (status), disconnect (status), error. 0, or EINVAL without a handle. */
HOSTOS_API int hostos_optics_srv_ctl_connect_cb(int status);
HOSTOS_API int hostos_optics_srv_ctl_disconnect_cb(int status);
HOSTOS_API int hostos_optics_srv_ctl_error_cb(int error);

/* An acknowledgement the client sent, decoded. */
typedef struct hostos_optics_srv_ack {
  int op;          /* HOSTOS_OPTICS_SRV_OP_OP_TYPE_RESP or _OIR_EVENT_RESP */
  uint32_t conn;   /* the connection of the request it answers (0: unknown context) */
  uint32_t rc;
  int rc_present;
  uint32_t count;
  uint32_t flags;
} hostos_optics_srv_ack;
HOSTOS_API size_t hostos_optics_srv_ctl_acks(hostos_optics_srv_ack *out, size_t max);

HOSTOS_END_DECLS

#endif
