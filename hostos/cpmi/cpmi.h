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

/* One entity with one state value. Admin state is answered through its callback (no cookie); the two power
 * states get no answer. The oper state has its own timed record (cpmi_update_entity_oper_state below). */
typedef struct cpmi_entity_state {
  morl_eid eid;
  uint32_t state;
} cpmi_entity_state;
HOSTOS_API int cpmi_update_entity_admin_state(void *handle, const cpmi_entity_state *req);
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
/* ---- Entity names and base data ----
 * Records with fixed byte layouts are packed: the service reads them at these offsets. */

#define CPMI_EID_NAME_PRESENT 4u     /* flag byte of a name request: the name is present */
#define CPMI_BASE_HIDDEN_PRESENT 16u /* flag byte of a base-data request: the hidden field is present */

/* Name of one entity (57 bytes). */
typedef struct __attribute__((packed)) cpmi_eid_name_req {
  uint32_t lead; /*  0: 0 */
  uint8_t reserved4[4];
  morl_eid eid;     /*  8 */
  const char *name; /* 48 */
  uint8_t flags;    /* 56: CPMI_EID_NAME_PRESENT */
} cpmi_eid_name_req;

/* Base data of one entity (66 bytes): only its hidden flag is sent. */
typedef struct __attribute__((packed)) cpmi_eid_base_data_req {
  morl_eid eid; /*  0 */
  uint8_t reserved40[24];
  uint8_t hidden; /* 64: 1 hide, 0 show */
  uint8_t flags;  /* 65: CPMI_BASE_HIDDEN_PRESENT */
} cpmi_eid_base_data_req;

/* The entity's inventory form is carried along for the service's own bookkeeping. */
HOSTOS_API int cpmi_update_eid_name(void *handle, const cpmi_eid_name_req *req, const inv_eid *eid);
HOSTOS_API int cpmi_update_eid_base_data(void *handle, const cpmi_eid_base_data_req *req, const inv_eid *eid);

/* ---- Sensor entities ---- */

/* Registration or removal of ids: {array, count, flag byte}. Sensor registrations send one id at a time with
 * flag 0xff (temperature, voltage) or with bit 0 set (lane and extended sensors); removals send 0xff. */
typedef struct cpmi_eid_reg_req {
  const morl_eid *eids;
  uint32_t count;
  uint8_t flag;
} cpmi_eid_reg_req;

/* Header of one sensor in a bulk notification (64 bytes). */
typedef struct cpmi_sensor_hdr {
  morl_eid eid;        /*  0 */
  uint32_t oper_state; /* 40 */
  uint8_t reserved44[12];
  uint8_t present; /* 56: CPMI_SENSOR_HDR_PRESENT */
  uint8_t reserved57[7];
} cpmi_sensor_hdr;
#define CPMI_SENSOR_HDR_PRESENT 0x02u

/* Per-lane sensor (bias current, transmit or receive power; 96 bytes). */
typedef struct __attribute__((packed)) cpmi_sensor_lane {
  morl_eid eid;       /*  0 */
  int32_t value;      /* 40 */
  uint32_t reserved44;
  uint64_t timestamp; /* 48: uptime in hundredths of a second */
  uint8_t changed;    /* 56: the status differs from the last one sent */
  uint8_t reserved57[3];
  uint32_t zero60;     /* 60 */
  uint32_t zero64;     /* 64 */
  int32_t thresh[4];   /* 68 */
  uint8_t zero84[3];   /* 84 */
  uint16_t scale_bits; /* 87: low 9 bits 0x7f */
  uint8_t reserved89[3];
  uint8_t present; /* 92: 0x02 | 0x04 | 0x08 */
  uint8_t reserved93[3];
} cpmi_sensor_lane;

/* Temperature sensor (120 bytes). */
typedef struct __attribute__((packed)) cpmi_sensor_temp {
  morl_eid eid;       /*   0 */
  int32_t value;      /*  40 */
  int32_t reference;  /*  44 */
  uint64_t timestamp; /*  48 */
  uint32_t one56;     /*  56: 1 */
  uint32_t one60;     /*  60: 1 */
  uint32_t ten64;     /*  64: 10 */
  uint8_t changed;    /*  68 */
  uint8_t reserved69[3];
  uint64_t zero72;    /*  72 */
  int32_t thresh[4];  /*  80 */
  uint8_t zero96[3];  /*  96 */
  uint16_t scale_bits; /* 99: low 9 bits 0x7f */
  uint8_t reserved101[11];
  uint32_t fan_threshold; /* 112 */
  uint16_t present;       /* 116: 0xfe, | 0x1000 with the temperature offset */
  uint8_t reserved118[2];
} cpmi_sensor_temp;

/* Voltage sensor (104 bytes). */
typedef struct __attribute__((packed)) cpmi_sensor_volt {
  morl_eid eid;       /*  0 */
  int32_t value;      /* 40 */
  uint32_t reserved44;
  uint64_t timestamp; /* 48 */
  uint32_t reserved56;
  uint8_t changed; /* 60 */
  uint8_t reserved61[11];
  int32_t thresh[4]; /* 72 */
  uint8_t reserved88[3];
  uint16_t scale_bits; /* 91: low 9 bits 0x7f */
  uint8_t reserved93[3];
  uint8_t present; /* 96: 0x12 | 0x04 */
  uint8_t reserved97[7];
} cpmi_sensor_volt;

/* Extended monitored parameter (112 bytes). */
typedef struct __attribute__((packed)) cpmi_sensor_ext {
  morl_eid eid;       /*  0 */
  uint64_t timestamp; /* 40 */
  uint8_t changed;    /* 48 */
  uint8_t reserved49[3];
  uint32_t zero52;   /* 52 */
  uint32_t zero56;   /* 56 */
  int32_t thresh[4]; /* 60 */
  uint8_t zero76;    /* 76 */
  uint8_t reserved77[2];
  uint16_t scale_bits; /* 79: low 9 bits 0x7f */
  uint8_t reserved81[15];
  int32_t value;  /*  96 */
  uint32_t one100; /* 100: 1 */
  uint16_t present; /* 104: 0x80 | 0x100 | 0x06 */
  uint8_t reserved106[6];
} cpmi_sensor_ext;

/* One notification carries every sensor of a module. */
typedef struct cpmi_sensor_bulk_req {
  cpmi_sensor_ext *ext; /*  0: NULL without extended parameters */
  uint32_t ext_count;   /*  8 */
  cpmi_sensor_temp *temp; /* 16 */
  uint32_t temp_count;    /* 24 */
  cpmi_sensor_volt *volt; /* 32 */
  uint32_t volt_count;    /* 40 */
  cpmi_sensor_lane *bias; /* 48 */
  uint32_t bias_count;    /* 56 */
  cpmi_sensor_lane *power; /* 64: transmit lanes, then receive lanes */
  uint32_t power_count;    /* 72 */
  cpmi_sensor_hdr *hdrs;   /* 80: bias, transmit, receive, temperature, voltage, extended */
  uint32_t hdr_count;      /* 88 */
  uint32_t reserved[2];    /* 92 */
  uint8_t present;         /* 100: CPMI_BULK_* */
} cpmi_sensor_bulk_req;
#define CPMI_BULK_EXT 0x01u
#define CPMI_BULK_BASE 0x3eu /* temperature, voltage, bias, power, headers */

/* LED status of one port (64 bytes). */
typedef struct cpmi_led_status {
  morl_eid eid;     /*  0 */
  uint32_t two40;   /* 40: 2 */
  uint32_t code;    /* 44 */
  uint64_t zero48;  /* 48 */
  uint8_t byte56;   /* 56: 14 */
  uint8_t reserved57[7];
} cpmi_led_status;

/* Oper state of one entity (56 bytes) and its request {record, 1, 0xff}. */
typedef struct cpmi_oper_state {
  morl_eid eid;        /*  0 */
  uint32_t oper_state; /* 40 */
  uint32_t ts_sec;     /* 44: monotonic time */
  uint32_t ts_nsec;    /* 48 */
  uint8_t present;     /* 52: 0x0e */
  uint8_t reserved53[3];
} cpmi_oper_state;
typedef struct cpmi_oper_state_req {
  const cpmi_oper_state *rec;
  uint32_t count;
  uint8_t flag;
} cpmi_oper_state_req;

/* The sensor requests; 0 when sent. A registration's answer comes to the entity-id answer callback with the
 * cookie. */
HOSTOS_API int cpmi_register_eid_req(void *handle, const cpmi_eid_reg_req *req, void *cookie);
HOSTOS_API int cpmi_unregister_eid(void *handle, const cpmi_eid_reg_req *req, void *cookie);
HOSTOS_API int cpmi_notify_sensor_optics_bulk_data(void *handle, const cpmi_sensor_bulk_req *req);
HOSTOS_API int cpmi_report_led_status_data(void *handle, const cpmi_led_status *rec, void *cookie);
HOSTOS_API int cpmi_update_entity_oper_state(void *handle, const cpmi_oper_state_req *req, void *cookie);

#ifdef __cplusplus
static_assert(sizeof(cpmi_eid_name_req) == 57 && offsetof(cpmi_eid_name_req, eid) == 8 &&
                  offsetof(cpmi_eid_name_req, name) == 48 && offsetof(cpmi_eid_name_req, flags) == 56,
              "name request");
static_assert(sizeof(cpmi_eid_base_data_req) == 66 && offsetof(cpmi_eid_base_data_req, hidden) == 64 &&
                  offsetof(cpmi_eid_base_data_req, flags) == 65,
              "base-data request");
static_assert(sizeof(cpmi_sensor_hdr) == 64 && offsetof(cpmi_sensor_hdr, oper_state) == 40 &&
                  offsetof(cpmi_sensor_hdr, present) == 56,
              "sensor header");
static_assert(sizeof(cpmi_sensor_lane) == 96 && offsetof(cpmi_sensor_lane, value) == 40 &&
                  offsetof(cpmi_sensor_lane, timestamp) == 48 && offsetof(cpmi_sensor_lane, changed) == 56 &&
                  offsetof(cpmi_sensor_lane, zero60) == 60 && offsetof(cpmi_sensor_lane, zero64) == 64 &&
                  offsetof(cpmi_sensor_lane, thresh) == 68 && offsetof(cpmi_sensor_lane, zero84) == 84 &&
                  offsetof(cpmi_sensor_lane, scale_bits) == 87 && offsetof(cpmi_sensor_lane, present) == 92,
              "lane sensor record");
static_assert(sizeof(cpmi_sensor_temp) == 120 && offsetof(cpmi_sensor_temp, value) == 40 &&
                  offsetof(cpmi_sensor_temp, reference) == 44 && offsetof(cpmi_sensor_temp, timestamp) == 48 &&
                  offsetof(cpmi_sensor_temp, one56) == 56 && offsetof(cpmi_sensor_temp, one60) == 60 &&
                  offsetof(cpmi_sensor_temp, ten64) == 64 && offsetof(cpmi_sensor_temp, changed) == 68 &&
                  offsetof(cpmi_sensor_temp, zero72) == 72 && offsetof(cpmi_sensor_temp, thresh) == 80 &&
                  offsetof(cpmi_sensor_temp, zero96) == 96 && offsetof(cpmi_sensor_temp, scale_bits) == 99 &&
                  offsetof(cpmi_sensor_temp, fan_threshold) == 112 && offsetof(cpmi_sensor_temp, present) == 116,
              "temperature sensor record");
static_assert(sizeof(cpmi_sensor_volt) == 104 && offsetof(cpmi_sensor_volt, value) == 40 &&
                  offsetof(cpmi_sensor_volt, timestamp) == 48 && offsetof(cpmi_sensor_volt, changed) == 60 &&
                  offsetof(cpmi_sensor_volt, thresh) == 72 && offsetof(cpmi_sensor_volt, scale_bits) == 91 &&
                  offsetof(cpmi_sensor_volt, present) == 96,
              "voltage sensor record");
static_assert(sizeof(cpmi_sensor_ext) == 112 && offsetof(cpmi_sensor_ext, timestamp) == 40 &&
                  offsetof(cpmi_sensor_ext, changed) == 48 && offsetof(cpmi_sensor_ext, zero52) == 52 &&
                  offsetof(cpmi_sensor_ext, zero56) == 56 && offsetof(cpmi_sensor_ext, thresh) == 60 &&
                  offsetof(cpmi_sensor_ext, zero76) == 76 && offsetof(cpmi_sensor_ext, scale_bits) == 79 &&
                  offsetof(cpmi_sensor_ext, value) == 96 && offsetof(cpmi_sensor_ext, one100) == 100 &&
                  offsetof(cpmi_sensor_ext, present) == 104,
              "extended sensor record");
static_assert(offsetof(cpmi_sensor_bulk_req, temp) == 16 && offsetof(cpmi_sensor_bulk_req, bias) == 48 &&
                  offsetof(cpmi_sensor_bulk_req, hdrs) == 80 && offsetof(cpmi_sensor_bulk_req, present) == 100,
              "bulk sensor request");
static_assert(sizeof(cpmi_led_status) == 64 && offsetof(cpmi_led_status, code) == 44 &&
                  offsetof(cpmi_led_status, byte56) == 56,
              "LED status record");
static_assert(sizeof(cpmi_oper_state) == 56 && offsetof(cpmi_oper_state, ts_sec) == 44 &&
                  offsetof(cpmi_oper_state, present) == 52,
              "oper-state record");
#endif

HOSTOS_END_DECLS

#endif
