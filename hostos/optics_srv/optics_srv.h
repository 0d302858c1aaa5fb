/* The optics service's client library and the service endpoint codec.
 *
 * A client handle is created on a lightweight event manager; every callback of the handle (connect, disconnect,
 * error, endpoint filter, the peer's op-type and module insertion/removal updates) runs on that manager's
 * dispatching thread, never inside a call of this library. After optics_srv_connect the service directory hands
 * the endpoint filter the list of endpoints it knows; the client picks one and connects to it with
 * optics_srv_connect_with_endpoint. A connection carries the node id of its peer.
 *
 * The peer's updates arrive decoded (libopticssrvmsg's vexl_op_type and vexl_optics_oir_event); the record is
 * valid only during the callback. Each update is acknowledged with the matching *_resp call and the request
 * context the callback received.
 *
 * Service endpoints are generated records (vexl_cipc_endpoint, schema cipc_endpoint.vexl beside this header):
 * vexl_cipc_endpoint_decode_ext(endpoint out, bytes, length, allocator, context, flags) returns 0, or below 0 for
 * bytes that are not an endpoint; vexl_cipc_endpoint_free_ext releases what a decode allocated. */
#ifndef HOSTOS_OPTICS_SRV_H
#define HOSTOS_OPTICS_SRV_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"
#include "hostos/peer_policy/peer_policy.h"
#include "vexl_cipc.h"
#include "vexl_srvmsg.h"

HOSTOS_BEGIN_DECLS

typedef struct optics_srv_handle optics_srv_handle_t;

/* Endpoint-list entry kind that can be connected to. */
#define OPTICS_SRV_DS_KIND_USABLE 1u
/* Attribute type naming the service instance ("optics_driver_<n>"). */
#define OPTICS_SRV_DS_ATTR_NAME 10u
/* Attribute flags: the value string is present. */
#define OPTICS_SRV_DS_ATTR_VALUE_PRESENT 0x4u

/* One attribute of an endpoint (40 bytes). */
typedef struct optics_srv_ds_attr {
  uint32_t type;      /*  0 */
  uint32_t reserved4; /*  4 */
  const char *value;  /*  8: not necessarily NUL-terminated within any bound */
  uint32_t flags;     /* 16 */
  uint8_t reserved20[20];
} optics_srv_ds_attr;

/* One entry of the service directory's endpoint list (64 bytes). */
typedef struct optics_srv_ds_entry {
  const uint8_t *endpoint;          /*  0: encoded vexl_cipc_endpoint */
  uint32_t endpoint_len;            /*  8 */
  uint32_t kind;                    /* 12: OPTICS_SRV_DS_KIND_USABLE */
  const optics_srv_ds_attr *attrs;  /* 16 */
  uint32_t attr_count;              /* 24 */
  uint8_t reserved28[36];
} optics_srv_ds_entry;

#ifdef __cplusplus
static_assert(sizeof(optics_srv_ds_attr) == 40 && offsetof(optics_srv_ds_attr, value) == 8 &&
                  offsetof(optics_srv_ds_attr, flags) == 16,
              "endpoint attribute");
static_assert(sizeof(optics_srv_ds_entry) == 64 && offsetof(optics_srv_ds_entry, endpoint_len) == 8 &&
                  offsetof(optics_srv_ds_entry, kind) == 12 && offsetof(optics_srv_ds_entry, attrs) == 16 &&
                  offsetof(optics_srv_ds_entry, attr_count) == 24,
              "endpoint-list entry");
#endif

typedef void (*optics_srv_status_cb_t)(optics_srv_handle_t *h, int status);
typedef void (*optics_srv_ds_filter_cb_t)(optics_srv_handle_t *h, const optics_srv_ds_entry *list, int count);
typedef void (*optics_srv_op_type_cb_t)(optics_srv_handle_t *h, const vexl_op_type *msg, void *req_ctx);
typedef void (*optics_srv_oir_event_cb_t)(optics_srv_handle_t *h, const vexl_optics_oir_event *msg, void *req_ctx);

/* All return 0 or an error code (EINVAL for a NULL or unknown handle or argument, ENOTCONN without a
 * connection); a failing call changes nothing. */
HOSTOS_API int optics_srv_handle_create(optics_srv_handle_t **h, void *levm, uint32_t flags);
HOSTOS_API int optics_srv_set_connect_callback(optics_srv_handle_t *h, optics_srv_status_cb_t cb);
HOSTOS_API int optics_srv_set_disconnect_callback(optics_srv_handle_t *h, optics_srv_status_cb_t cb);
HOSTOS_API int optics_srv_set_error_callback(optics_srv_handle_t *h, optics_srv_status_cb_t cb);
HOSTOS_API int optics_srv_set_op_type_callback(optics_srv_handle_t *h, optics_srv_op_type_cb_t cb);
HOSTOS_API int optics_srv_set_optics_oir_event_callback(optics_srv_handle_t *h, optics_srv_oir_event_cb_t cb);
HOSTOS_API int optics_srv_set_ds_endpoint_filter_callback(optics_srv_handle_t *h, optics_srv_ds_filter_cb_t cb);
/* Starts the directory lookup: the endpoint filter follows with the list. */
HOSTOS_API int optics_srv_connect(optics_srv_handle_t *h, uint32_t flags);
/* Connects to a decoded endpoint: 0 (the connect callback follows), or an error code. */
HOSTOS_API int optics_srv_connect_with_endpoint(optics_srv_handle_t *h, const vexl_cipc_endpoint *endpoint,
                                                uint32_t flags);
HOSTOS_API int optics_srv_disconnect(optics_srv_handle_t *h, uint32_t flags);
/* Nothing of the handle runs afterwards. */
HOSTOS_API int optics_srv_handle_destroy(optics_srv_handle_t *h);
/* Node id of the peer whose connection carried the request: 0, or EINVAL for an unknown request context. */
HOSTOS_API int optics_srv_request_peer_node(optics_srv_handle_t *h, const void *req_ctx, uint32_t *node_id);
/* Acknowledgements: (handle, response record, count 1, flags 0, the request's context). */
HOSTOS_API int optics_srv_op_type_resp(optics_srv_handle_t *h, const vexl_op_type_resp *resp, uint32_t count,
                                       uint32_t flags, void *req_ctx);
HOSTOS_API int optics_srv_optics_oir_event_resp(optics_srv_handle_t *h, const vexl_optics_oir_event_resp *resp,
                                                uint32_t count, uint32_t flags, void *req_ctx);

/* ---- Server side: the request server of the optics service ----
 *
 * A server handle is created on a lightweight event manager; every callback the server library makes (connect,
 * disconnect, error and one per request type) runs on that manager's dispatching thread, never inside a call of
 * this library. A request callback receives (client handle, decoded request, request id); the record is valid only
 * during the callback. Each request is answered exactly once with the reply call of its type: (client handle,
 * reply record, count 1, flags 0, request id). Notifications are sent with (client handle, record, flags 0).
 * Every call returns 0 or an error code (EINVAL for a NULL or unknown handle or argument). */

typedef struct optics_srv_server_handle optics_srv_server_handle_t;
typedef struct optics_srv_client_handle optics_srv_client_handle_t;

/* Scopes of a server endpoint. */
#define OPTICS_SRV_SCOPE_RACK 1u
#define OPTICS_SRV_SCOPE_NODE 3u
#define OPTICS_SRV_SERVICE_NAME_SIZE 32

/* One service entry of an endpoint: the value (10 names the service) and the service name. */
typedef struct optics_srv_service_entry {
  uint32_t value;
  char name[OPTICS_SRV_SERVICE_NAME_SIZE];
} optics_srv_service_entry;

/* What a server is activated with: its scope, its service entries and, for the rack scope, the guest address. */
typedef struct optics_srv_endpoint {
  uint32_t scope;
  uint32_t entry_count; /* 1 */
  optics_srv_service_entry entry[1];
  uint32_t addr;
  uint32_t addr_present;
} optics_srv_endpoint;

#ifdef __cplusplus
static_assert(sizeof(optics_srv_service_entry) == 36 && sizeof(optics_srv_endpoint) == 52 &&
                  offsetof(optics_srv_endpoint, addr) == 44,
              "server endpoint");
#endif

/* connect and error: (client, server, error); disconnect: (client, error). */
typedef void (*optics_srv_server_conn_cb_t)(optics_srv_client_handle_t *client, optics_srv_server_handle_t *server,
                                            int error);
typedef void (*optics_srv_server_disc_cb_t)(optics_srv_client_handle_t *client, int error);
/* The answer of a client to a driver-state notification: the record, the flags and the library's return code. */
typedef void (*optics_srv_driver_state_resp_cb_t)(optics_srv_client_handle_t *client,
                                                  const vexl_driver_state_resp *resp, uint32_t flags, int rc);

/* The request types of the server: X(name, request record, reply call suffix, reply record). For each one:
 *   typedef void (*optics_srv_<name>_cb_t)(client, const <request record> *, uint32_t request id);
 *   int optics_srv_server_set_<name>_callback(server, optics_srv_<name>_cb_t);
 *   int optics_srv_<reply>(client, const <reply record> *, uint32_t count, uint32_t flags, uint32_t request id). */
#define OPTICS_SRV_SERVER_REQUESTS(X)                                                                           \
  X(optics_read_reg, vexl_read_reg, optics_read_reg_resp, vexl_resp_read_reg)                                   \
  X(optics_write_reg, vexl_write_reg, optics_write_reg_resp, vexl_resp_write_reg)                               \
  X(optics_dom, vexl_dom, optics_dom_resp, vexl_resp_dom)                                                       \
  X(optics_oir, vexl_oir, optics_oir_resp, vexl_resp_oir)                                                       \
  X(upgrade_device, vexl_upgrade_device, upgrade_device_done, vexl_upgrade_device_done)                         \
  X(furia_debug, vexl_furia_debug, furia_debug_resp, vexl_furia_debug_resp)                                     \
  X(repeater_init, vexl_repeater_init, repeater_init_resp, vexl_repeater_init_resp)                             \
  X(optics_upgrade_en, vexl_upgrade_en, optics_upgrade_en_resp, vexl_resp_upgrade_en)                           \
  X(optics_qsfp_reset, vexl_qsfp_reset, optics_qsfp_reset_resp, vexl_resp_qsfp_reset)                           \
  X(optics_qsfp_tx_disable, vexl_qsfp_tx_disable, optics_qsfp_tx_disable_resp, vexl_resp_qsfp_tx_disable)       \
  X(optics_kestrum_read_reg, vexl_kestrum_read_reg, optics_kestrum_read_reg_resp, vexl_resp_kestrum_read_reg)   \
  X(optics_kestrum_write_reg, vexl_kestrum_write_reg, optics_kestrum_write_reg_resp,                            \
    vexl_resp_kestrum_write_reg)                                                                                \
  X(phy, vexl_phy, phy_resp, vexl_phy_resp)                                                                     \
  X(port_enable, vexl_port_enable, port_enable_resp, vexl_port_enable_resp)                                     \
  X(optics, vexl_optics, optics_resp, vexl_optics_resp)                                                         \
  X(card_cmd_msg, vexl_card_cmd_msg, card_cmd_msg_resp, vexl_card_cmd_msg_resp)                                 \
  X(driver_state_register, vexl_driver_state_register, driver_state_register_resp,                              \
    vexl_driver_state_register_resp)                                                                            \
  X(simulate_optics_oir, vexl_optics_simulate_oir, simulate_optics_oir_resp, vexl_optics_simulate_resp_oir)

#define OPTICS_SRV_REQ_DECL_(name, req, reply, resp)                                                            \
  typedef void (*optics_srv_##name##_cb_t)(optics_srv_client_handle_t * client, const req *msg, uint32_t req_id); \
  HOSTOS_API int optics_srv_server_set_##name##_callback(optics_srv_server_handle_t *server,                   \
                                                         optics_srv_##name##_cb_t cb);                          \
  HOSTOS_API int optics_srv_##reply(optics_srv_client_handle_t *client, const resp *msg, uint32_t count,        \
                                    uint32_t flags, uint32_t req_id);
OPTICS_SRV_SERVER_REQUESTS(OPTICS_SRV_REQ_DECL_)
#undef OPTICS_SRV_REQ_DECL_

HOSTOS_API int optics_srv_server_handle_create(optics_srv_server_handle_t **server, void *levm, uint32_t flags);
HOSTOS_API int optics_srv_server_set_connect_callback(optics_srv_server_handle_t *server,
                                                      optics_srv_server_conn_cb_t cb);
HOSTOS_API int optics_srv_server_set_disconnect_callback(optics_srv_server_handle_t *server,
                                                         optics_srv_server_disc_cb_t cb);
HOSTOS_API int optics_srv_server_set_error_callback(optics_srv_server_handle_t *server,
                                                    optics_srv_server_conn_cb_t cb);
HOSTOS_API int optics_srv_server_set_driver_state_resp_callback(optics_srv_server_handle_t *server,
                                                                optics_srv_driver_state_resp_cb_t cb);
/* Publishes the server at the endpoint: 0, or an error code (the handle stays and must be destroyed). */
HOSTOS_API int optics_srv_server_activate(optics_srv_server_handle_t *server, const optics_srv_endpoint *endpoint);
HOSTOS_API int optics_srv_server_handle_destroy(optics_srv_server_handle_t *server);
/* Releases a client's handle after its disconnection; nothing of the client runs afterwards. */
HOSTOS_API int optics_srv_client_handle_destroy(optics_srv_client_handle_t *client);
/* Who the client is, as the transport reports it (uid and pid of a local client, node id of a rack-scope one):
 * 0, or EINVAL. */
HOSTOS_API int optics_srv_client_peer(optics_srv_client_handle_t *client, peer_identity_t *peer);

/* Notifications to a client: (client, record, flags 0). */
HOSTOS_API int optics_srv_op_type(optics_srv_client_handle_t *client, const vexl_op_type *msg, uint32_t flags);
HOSTOS_API int optics_srv_optics_oir_event(optics_srv_client_handle_t *client, const vexl_optics_oir_event *msg,
                                           uint32_t flags);
HOSTOS_API int optics_srv_driver_state(optics_srv_client_handle_t *client, const vexl_driver_state *msg,
                                       uint32_t flags);

HOSTOS_END_DECLS

#endif
