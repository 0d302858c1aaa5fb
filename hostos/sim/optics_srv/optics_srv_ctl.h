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

/* ---- Server side ----
 * A test client connects to the active server of a scope with a peer identity, sends requests as encoded bytes
 * (decoded here with libopticssrvmsg and handed to the registered callback on the server's manager) and reads
 * back what the server sent it: replies (with their request id) and notifications, captured encoded. After each
 * request callback returns, a request without a reply is counted as unanswered; a second reply to one request
 * is counted too. Activations and the setter calls are recorded in order. */

/* Request kinds a test client sends (the server's request types, then the driver-state answer). */
enum hostos_optics_srv_req {
#define HOSTOS_OPTICS_SRV_REQ_(name, req, reply, resp) HOSTOS_OPTICS_SRV_REQ_##name,
  OPTICS_SRV_SERVER_REQUESTS(HOSTOS_OPTICS_SRV_REQ_)
#undef HOSTOS_OPTICS_SRV_REQ_
  HOSTOS_OPTICS_SRV_REQ_driver_state_resp,
  HOSTOS_OPTICS_SRV_REQ_COUNT
};
/* Kinds of captured messages besides the replies (which carry their request's kind). */
#define HOSTOS_OPTICS_SRV_NOTE_OP_TYPE 100
#define HOSTOS_OPTICS_SRV_NOTE_OIR_EVENT 101
#define HOSTOS_OPTICS_SRV_NOTE_DRIVER_STATE 102

/* Failure injection of the server side (key HOSTOS_CTL_ANY; the server's scope for ACTIVATE). */
enum hostos_optics_srv_server_op {
  HOSTOS_OPTICS_SRV_SOP_HANDLE_CREATE,
  HOSTOS_OPTICS_SRV_SOP_ACTIVATE,
  HOSTOS_OPTICS_SRV_SOP_CLIENT_DESTROY,
  HOSTOS_OPTICS_SRV_SOP_SEND, /* replies and notifications */
  HOSTOS_OPTICS_SRV_SOP_COUNT
};
HOSTOS_API int hostos_optics_srv_ctl_server_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_optics_srv_ctl_server_calls(int op);
/* Forget servers, clients, captures and counts. */
HOSTOS_API void hostos_optics_srv_ctl_server_reset(void);

/* Server handles alive. */
HOSTOS_API size_t hostos_optics_srv_ctl_servers(void);
/* One activation call. */
typedef struct hostos_optics_srv_activation {
  const void *server;
  optics_srv_endpoint endpoint;
  int rc;
} hostos_optics_srv_activation;
HOSTOS_API size_t hostos_optics_srv_ctl_activations(hostos_optics_srv_activation *out, size_t max);
/* The setter calls made on a server, as their names without the "optics_srv_server_set_" prefix and
 * "_callback" suffix, separated by single spaces, into buf (always terminated): the full length. */
HOSTOS_API size_t hostos_optics_srv_ctl_setters(const void *server, char *buf, size_t len);

/* A client connects to the active server of the scope (the last activated one): its id (> 0), or 0 without such
 * a server. The connect callback is posted with error (the client record stays only when error is 0). */
HOSTOS_API uint32_t hostos_optics_srv_ctl_client_connect(uint32_t scope, const peer_identity_t *peer, int error);
/* Connects an open connection of the client side in this process (hostos_optics_srv_ctl_connections) to the active
 * rack-scope server as a client of the connection's peer node: the op-type and insertion notifications the server
 * sends that client are also delivered, as encoded, to the connection's handle (decoded there, as a peer's updates).
 * The server client's id, or 0 without such a connection or server. */
HOSTOS_API uint32_t hostos_optics_srv_ctl_bridge(uint32_t conn);
/* The disconnect callback (error 0: clean) and the generic error callback for the client: 0 or EINVAL. */
HOSTOS_API int hostos_optics_srv_ctl_client_disconnect(uint32_t client, int error);
HOSTOS_API int hostos_optics_srv_ctl_client_error(uint32_t client, int error);
/* Client handles destroyed so far through optics_srv_client_handle_destroy, and whether one client's was. */
HOSTOS_API int hostos_optics_srv_ctl_client_destroyed(uint32_t client);
/* Sends an encoded request of a kind: 0 with its request id, EINVAL for an unknown client, ENOENT when its server
 * registered no callback for the kind (nothing delivered), or the decoder's result (< 0). For the driver-state
 * answer, flags and rc are what the library passes along. */
HOSTOS_API int hostos_optics_srv_ctl_request(uint32_t client, int kind, const uint8_t *bytes, size_t len,
                                             uint32_t *req_id);
HOSTOS_API int hostos_optics_srv_ctl_driver_state_resp(uint32_t client, const uint8_t *bytes, size_t len,
                                                       uint32_t flags, int rc);

/* A message the server sent a client. */
typedef struct hostos_optics_srv_msg {
  uint32_t client;
  int kind;        /* the request's kind for a reply, HOSTOS_OPTICS_SRV_NOTE_* for a notification */
  int is_reply;
  uint32_t req_id; /* replies */
  uint32_t count;
  uint32_t flags;
  size_t len;      /* encoded length */
} hostos_optics_srv_msg;
HOSTOS_API size_t hostos_optics_srv_ctl_msgs(hostos_optics_srv_msg *out, size_t max);
/* The encoded bytes of message i: their length (copied up to cap), or 0 for no such message. */
HOSTOS_API size_t hostos_optics_srv_ctl_msg_bytes(size_t i, uint8_t *buf, size_t cap);
/* Drops the captured messages and what it keeps of requests answered once (a long run keeps its counts, not every
 * reply; a later second answer to such a request is not counted): the next message captured is message 0. */
HOSTOS_API void hostos_optics_srv_ctl_msgs_clear(void);
/* The handle of a test client, as the server's callbacks receive it (a worker that answers later is given this),
 * or NULL for an unknown or destroyed client. */
HOSTOS_API optics_srv_client_handle_t *hostos_optics_srv_ctl_client_handle(uint32_t client);
/* Waits until at least n messages are captured: 0, or ETIMEDOUT after timeout_ms (messages sent by other threads). */
HOSTOS_API int hostos_optics_srv_ctl_wait_msgs(size_t n, int timeout_ms);
/* Requests delivered, delivered and left without a reply when the callback returned, and answered twice. */
HOSTOS_API uint64_t hostos_optics_srv_ctl_delivered(void);
HOSTOS_API uint64_t hostos_optics_srv_ctl_unanswered(void);
HOSTOS_API uint64_t hostos_optics_srv_ctl_answered_twice(void);

HOSTOS_END_DECLS

#endif
