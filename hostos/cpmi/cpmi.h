/* Inventory service client (CPMI) and its transport (CIPC).
 *
 * A handle is created on a lightweight event manager; every callback of the handle (connection, endpoint filter,
 * answers, the service's requests) runs on that manager's dispatching thread, never inside a request call.
 * Requests return 0 when sent (their answer comes later through the matching callback, with the request's cookie
 * or key), -1 or an error code when they cannot be sent. Entity ids are hostos/invutil/invutil.h's morl_eid; the
 * service copies what a request carries, so the caller keeps and releases its records.
 *
 * Acknowledgements are the service's: 1 and 4 (containers) or 1 and 3 (FRUs) accepted; 5, 7 and 16 worth a
 * retry of an entity id; 2 refused. */
#ifndef HOSTOS_CPMI_H
#define HOSTOS_CPMI_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"
#include "hostos/invutil/invutil.h"

HOSTOS_BEGIN_DECLS

/* ---- Transport ---- */

/* A decoded service endpoint: IPv4 address and port. */
typedef struct cipc_endpoint {
  uint32_t ip;
  uint32_t port;
} cipc_endpoint;

/* 0 and *out: the transport's current remote endpoint (zeros when it has none); EINVAL for NULL. */
HOSTOS_API int cipc_get_remote_endpoint(void *transport, cipc_endpoint *out);
/* 1 / 0. */
HOSTOS_API int cipc_is_connected(void *transport);
HOSTOS_API int cipc_is_connecting(void *transport);
/* Drops the connection (the handle's disconnect callback follows on its manager): 0, or -1. */
HOSTOS_API int cipc_disconnect(void *transport, void *handle);
/* 1 when both name the same address and port. */
HOSTOS_API int cipc_endpoint_equals(const cipc_endpoint *a, const cipc_endpoint *b);

/* One discovered service endpoint (64 bytes): its encoded endpoint, scope and attributes. */
typedef struct cpmi_ds_attr {
  uint32_t key;
  uint32_t value; /* of the first attribute: the endpoint's class name */
} cpmi_ds_attr;
typedef struct cpmi_ds_info {
  const uint8_t *endpoint; /*  0: encoded endpoint */
  uint64_t endpoint_len;   /*  8 */
  int32_t scope;           /* 16 */
  uint32_t attr_count;     /* 20 */
  const cpmi_ds_attr *attrs; /* 24 */
  uint8_t reserved[32];
} cpmi_ds_info;

#ifdef __cplusplus
static_assert(sizeof(cpmi_ds_info) == 64 && offsetof(cpmi_ds_info, scope) == 16 && offsetof(cpmi_ds_info, attrs) == 24,
              "discovered endpoint entry");
#endif

/* ---- Answers ---- */

/* What an answer carries: the request's acknowledgement; an entity-id registration also the ids with their count
 * and one acknowledgement per id with its count (the two counts may differ); an FPD report its entity id. */
typedef struct cpmi_answer {
  uint32_t ack;
  uint32_t eid_count;
  const morl_eid *eids;
  uint32_t ack_count;
  const uint32_t *acks;
  const morl_eid *eid;
} cpmi_answer;

typedef void (*cpmi_status_cb_t)(void *handle, int status);
typedef void (*cpmi_ds_filter_cb_t)(void *handle, const cpmi_ds_info *list, int count);
/* Every answer callback: (handle, answer, flags, return code, the request's cookie or key; NULL when the request
 * carries none). The handle is NULL when the service answers without one. */
typedef void (*cpmi_resp_cb_t)(void *handle, const cpmi_answer *answer, uint32_t flags, int rc, void *cookie);
/* The service asks for the FPD data of one entity. */
typedef void (*cpmi_get_fpga_data_cb_t)(void *handle, const morl_eid *eid, uint32_t request_id);

/* ---- Handle and connection ---- */

/* 0 and *out; EINVAL for a NULL output or manager. */
HOSTOS_API int cpmi_handle_create(void **out, void *levm, int flags);
/* Starts the connection (the connect callback tells the outcome): 0, or -1. */
HOSTOS_API int cpmi_connect(void *handle, int flags);
/* Connects to this endpoint: 0, or -1. */
HOSTOS_API int cpmi_connect_with_endpoint(void *handle, const cipc_endpoint *endpoint, int flags);
/* The handle's transport (NULL for an unknown handle). */
HOSTOS_API void *cpmi_get_transport(void *handle);

/* Callback setters: 0, or EINVAL for an unknown handle. */
HOSTOS_API int cpmi_set_connect_callback(void *handle, cpmi_status_cb_t cb);
HOSTOS_API int cpmi_set_disconnect_callback(void *handle, cpmi_status_cb_t cb);
HOSTOS_API int cpmi_set_error_callback(void *handle, cpmi_status_cb_t cb);
HOSTOS_API int cpmi_set_ds_endpoint_filter_callback(void *handle, cpmi_ds_filter_cb_t cb);
HOSTOS_API int cpmi_set_resp_register_eid_callback(void *handle, cpmi_resp_cb_t cb);
HOSTOS_API int cpmi_set_resp_register_container_eid_callback(void *handle, cpmi_resp_cb_t cb);
HOSTOS_API int cpmi_set_resp_register_fru_type_callback(void *handle, cpmi_resp_cb_t cb);
HOSTOS_API int cpmi_set_resp_unregister_fru_type_callback(void *handle, cpmi_resp_cb_t cb);
HOSTOS_API int cpmi_set_resp_update_entity_oper_state_callback(void *handle, cpmi_resp_cb_t cb);
HOSTOS_API int cpmi_set_get_fpga_data_callback(void *handle, cpmi_get_fpga_data_cb_t cb);
HOSTOS_API int cpmi_set_resp_report_fpga_data_callback(void *handle, cpmi_resp_cb_t cb);
HOSTOS_API int cpmi_set_resp_update_entity_admin_state_callback(void *handle, cpmi_resp_cb_t cb);
HOSTOS_API int cpmi_set_resp_update_client_data_callback(void *handle, cpmi_resp_cb_t cb);
HOSTOS_API int cpmi_set_resp_report_eeprom_data_callback(void *handle, cpmi_resp_cb_t cb);
HOSTOS_API int cpmi_set_resp_update_fru_prefix_callback(void *handle, cpmi_resp_cb_t cb);
HOSTOS_API int cpmi_set_resp_update_eid_oid_callback(void *handle, cpmi_resp_cb_t cb);
HOSTOS_API int cpmi_set_resp_report_led_status_data_callback(void *handle, cpmi_resp_cb_t cb);

/* ---- Requests ---- */

#define CPMI_FRU_TYPE_OPTICS 12

/* Container registration: the cage's entity id and the port's logical slot. */
typedef struct cpmi_container_req {
  morl_eid eid;
  uint32_t logical_slot;
} cpmi_container_req;

/* FRU registration and removal: the container's entity id, FRU type, hardware type, logical slot, a flag word
 * (1), serial number and PID (removal reads the first four). */
typedef struct cpmi_fru_req {
  morl_eid eid;
  uint32_t fru_type;
  uint32_t hw_type;
  uint32_t logical_slot;
  uint32_t flag;
  char serial[32];
  char pid[40];
} cpmi_fru_req;

/* count ids in one request; the answer has one acknowledgement per id. */
HOSTOS_API int cpmi_register_eid(void *handle, const morl_eid *list, uint32_t count, void *cookie);
HOSTOS_API int cpmi_register_container_eid(void *handle, const cpmi_container_req *req, void *key);
HOSTOS_API int cpmi_register_fru_type(void *handle, const cpmi_fru_req *req, void *key);
HOSTOS_API int cpmi_unregister_fru_type(void *handle, const cpmi_fru_req *req, void *key);

/* ---- Reports completing a FRU, and FPD data ---- */

/* FRU name prefix of an entity (text at most 29 characters). Answer: resp_update_fru_prefix with the cookie. */
typedef struct cpmi_fru_prefix_req {
  morl_eid eid;
  const char *prefix;
} cpmi_fru_prefix_req;
HOSTOS_API int cpmi_update_fru_prefix(void *handle, const cpmi_fru_prefix_req *req, void *cookie);

/* EEPROM data of a module, filled in this order. Texts are NUL-terminated (NULL is read as ""); the service
 * copies them. version_count (0, 1 or 2) values of version[] are set. Answer: resp_report_eeprom_data with the
 * cookie. */
typedef struct cpmi_eeprom_data {
  morl_eid eid; /* the module's IDPROM entity */
  uint32_t word0;
  uint32_t hw_version;
  const char *revision;
  const char *description;
  const char *pid;
  const char *vid;
  const char *serial;
  const char *text62;
  const char *manufacturer;
  const char *na1;
  const char *na2;
  const char *part_number;
  const char *revision2;
  const char *empty1;
  const char *empty2;
  uint64_t word64;
  uint32_t word32;
  uint32_t version_count;
  uint32_t version[2];
} cpmi_eeprom_data;
HOSTOS_API int cpmi_report_eeprom_data(void *handle, const cpmi_eeprom_data *data, void *cookie);

/* One entity with one state value. Admin and oper state are answered through their callbacks (no cookie); the
 * two power states get no answer. */
typedef struct cpmi_entity_state {
  morl_eid eid;
  uint32_t state;
} cpmi_entity_state;
HOSTOS_API int cpmi_update_entity_admin_state(void *handle, const cpmi_entity_state *req);
HOSTOS_API int cpmi_update_entity_oper_state(void *handle, const cpmi_entity_state *req);
HOSTOS_API int cpmi_update_entity_power_admin_state(void *handle, const cpmi_entity_state *req);
HOSTOS_API int cpmi_update_entity_power_oper_state(void *handle, const cpmi_entity_state *req);

/* The entity's OID in dotted-decimal form, or none (NULL). Answer: resp_update_eid_oid. */
typedef struct cpmi_eid_oid_req {
  morl_eid eid;
  const char *oid;
} cpmi_eid_oid_req;
HOSTOS_API int cpmi_update_eid_oid(void *handle, const cpmi_eid_oid_req *req);

/* FPD data of one device, in the order the service reads it. */
typedef struct cpmi_fpga_data {
  morl_eid eid;
  uint32_t value0;
  uint8_t flag;
  uint32_t hw_major, hw_minor;
  uint32_t running_major, running_minor;
  uint32_t value1;
  uint32_t fpd_state;
  uint32_t installed_major, installed_minor;
  uint8_t attr_flags;
} cpmi_fpga_data;
/* A report: answered through resp_report_fpga_data, the answer's eid naming the device. */
HOSTOS_API int cpmi_report_fpga_data(void *handle, const cpmi_fpga_data *data);
/* The answer to the service's "get FPD data" request request_id; no answer comes back. */
HOSTOS_API int cpmi_resp_fpga_data(void *handle, const cpmi_fpga_data *data, int flag, int zero,
                                   uint32_t request_id);

HOSTOS_END_DECLS

#endif
