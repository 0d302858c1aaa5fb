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

HOSTOS_END_DECLS

#endif
