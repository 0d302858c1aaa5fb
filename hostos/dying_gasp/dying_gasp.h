/* The platform's dying-gasp service library (server side).
 *
 * A server handle is created on a lightweight event manager; every callback (connect, disconnect, error, and the
 * IPv4 and IPv6 write requests) runs on that manager's dispatching thread, never inside a call of this library. A
 * write request is valid only during its callback; the answer may come later (dying_gasp_dg_write_reg_resp with the
 * request id the callback received), from any thread, once per request. Every call returns 0 or an error code
 * (EINVAL for a NULL or unknown handle or argument). */
#ifndef HOSTOS_DYING_GASP_H
#define HOSTOS_DYING_GASP_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"
#include "hostos/peer_policy/peer_policy.h"

HOSTOS_BEGIN_DECLS

typedef struct dying_gasp_server_handle dying_gasp_server_handle_t;
typedef struct dying_gasp_client_handle dying_gasp_client_handle_t;

/* IPv4 write request. Addresses in the byte order the requester gave them. */
typedef struct dying_gasp_dg_write_reg {
  uint32_t sip;
  uint32_t dip;
  uint32_t sport;
  uint32_t dport;
  uint32_t vrf_id;
  uint32_t op_code;
  uint32_t index;
  uint32_t payload_length;
  const uint8_t *payload; /* payload_length bytes */
} dying_gasp_dg_write_reg;

/* IPv6 write request: the addresses as 16-byte strings. */
typedef struct dying_gasp_dg_write_v6_reg {
  uint8_t sip[16];
  uint8_t dip[16];
  uint32_t sport;
  uint32_t dport;
  uint32_t vrf_id;
  uint32_t op_code;
  uint32_t index;
  uint32_t payload_length;
  const uint8_t *payload;
} dying_gasp_dg_write_v6_reg;

/* The answer to a write request. */
typedef struct dying_gasp_dg_write_reg_resp_rec {
  uint32_t result;
  uint32_t index;
  uint8_t present; /* 0xFF: both fields present */
} dying_gasp_dg_write_reg_resp_rec;

/* One service entry of the endpoint. */
typedef struct dying_gasp_service_entry {
  uint32_t value;
  uint32_t node_id;
  uint32_t kind;
} dying_gasp_service_entry;

typedef struct dying_gasp_endpoint {
  uint32_t addr;         /* the node's internal IPv4 address */
  uint32_t addr_present;
  uint32_t scope;
  dying_gasp_service_entry entry[1];
  uint32_t entry_count;
  uint32_t last;
} dying_gasp_endpoint;

#ifdef __cplusplus
static_assert(sizeof(dying_gasp_dg_write_reg) == 40 && offsetof(dying_gasp_dg_write_reg, payload) == 32,
              "IPv4 write request");
static_assert(sizeof(dying_gasp_dg_write_v6_reg) == 64 && offsetof(dying_gasp_dg_write_v6_reg, sport) == 32 &&
                  offsetof(dying_gasp_dg_write_v6_reg, payload) == 56,
              "IPv6 write request");
static_assert(sizeof(dying_gasp_dg_write_reg_resp_rec) == 12 &&
                  offsetof(dying_gasp_dg_write_reg_resp_rec, present) == 8,
              "write answer");
static_assert(sizeof(dying_gasp_endpoint) == 32 && offsetof(dying_gasp_endpoint, entry_count) == 24,
              "dying-gasp endpoint");
#endif

typedef void (*dying_gasp_conn_cb_t)(dying_gasp_client_handle_t *client, dying_gasp_server_handle_t *server,
                                     int error);
typedef void (*dying_gasp_disc_cb_t)(dying_gasp_client_handle_t *client, int error);
typedef void (*dying_gasp_write_cb_t)(dying_gasp_client_handle_t *client, const dying_gasp_dg_write_reg *req,
                                      uint32_t req_id);
typedef void (*dying_gasp_write_v6_cb_t)(dying_gasp_client_handle_t *client, const dying_gasp_dg_write_v6_reg *req,
                                         uint32_t req_id);

HOSTOS_API int dying_gasp_server_handle_create(dying_gasp_server_handle_t **server, void *levm, uint32_t flags);
HOSTOS_API int dying_gasp_server_set_connect_callback(dying_gasp_server_handle_t *server, dying_gasp_conn_cb_t cb);
HOSTOS_API int dying_gasp_server_set_disconnect_callback(dying_gasp_server_handle_t *server,
                                                         dying_gasp_disc_cb_t cb);
HOSTOS_API int dying_gasp_server_set_error_callback(dying_gasp_server_handle_t *server, dying_gasp_conn_cb_t cb);
HOSTOS_API int dying_gasp_server_set_dg_write_reg_callback(dying_gasp_server_handle_t *server,
                                                           dying_gasp_write_cb_t cb);
HOSTOS_API int dying_gasp_server_set_dg_write_v6_reg_callback(dying_gasp_server_handle_t *server,
                                                              dying_gasp_write_v6_cb_t cb);
HOSTOS_API int dying_gasp_server_activate(dying_gasp_server_handle_t *server, const dying_gasp_endpoint *endpoint);
HOSTOS_API int dying_gasp_server_handle_destroy(dying_gasp_server_handle_t *server);
/* (client, answer, count 1, flags 0, request id). */
HOSTOS_API int dying_gasp_dg_write_reg_resp(dying_gasp_client_handle_t *client,
                                            const dying_gasp_dg_write_reg_resp_rec *resp, uint32_t count,
                                            uint32_t flags, uint32_t req_id);
/* Who the client is, as the transport reports it: 0, or EINVAL. */
HOSTOS_API int dying_gasp_client_peer(dying_gasp_client_handle_t *client, peer_identity_t *peer);

HOSTOS_END_DECLS

#endif
