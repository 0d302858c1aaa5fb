/* Test control of the simulated inventory service and its client (hostos/cpmi/cpmi.h).
 *
 * The service is kept as a model: the entity ids registered with their last acknowledgement, the containers and
 * FRUs (entity id, FRU type, hardware type, logical slot, serial number, PID) it holds, per entity its FRU prefix,
 * last EEPROM report (decoded), entity states, OID and FPD data, the answers to its own FPD data requests, and
 * every request in order.
 * Every request is answered later, on the handle's lightweight event manager, with the request's cookie or key:
 * by default return code 0 and acknowledgement 1; a test scripts the return code per request kind and the
 * acknowledgement per kind and per entity id. Connection, disconnection, errors, discovered endpoint lists and any
 * hand-made answer are delivered on demand, on the same manager. Entity ids are named by their text
 * (inv_util_dump_morl_eid_to_string). */
#ifndef HOSTOS_SIM_CPMI_CTL_H
#define HOSTOS_SIM_CPMI_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/cpmi/cpmi.h"

HOSTOS_BEGIN_DECLS

/* Request kinds (also the ops of the control kit; key: hostos_ctl_key_name of the text of the request's first
 * entity id; for CONNECT_WITH_ENDPOINT ip << 32 | port; CONNECT and HANDLE_CREATE none). A failed request returns err (-1 for the two connects) and sends nothing; a
 * failed handle creation returns err. */
enum hostos_cpmi_req {
  HOSTOS_CPMI_REQ_CONNECT,
  HOSTOS_CPMI_REQ_CONNECT_WITH_ENDPOINT,
  HOSTOS_CPMI_REQ_REGISTER_EID,
  HOSTOS_CPMI_REQ_REGISTER_CONTAINER,
  HOSTOS_CPMI_REQ_REGISTER_FRU,
  HOSTOS_CPMI_REQ_UNREGISTER_FRU,
  HOSTOS_CPMI_REQ_HANDLE_CREATE,
  HOSTOS_CPMI_REQ_UPDATE_PREFIX,
  HOSTOS_CPMI_REQ_REPORT_EEPROM,
  HOSTOS_CPMI_REQ_ADMIN_STATE,
  HOSTOS_CPMI_REQ_OPER_STATE,        /* key: the record's id text */
  HOSTOS_CPMI_REQ_POWER_ADMIN_STATE,
  HOSTOS_CPMI_REQ_POWER_OPER_STATE,
  HOSTOS_CPMI_REQ_UPDATE_OID,
  HOSTOS_CPMI_REQ_REPORT_FPGA,
  HOSTOS_CPMI_REQ_RESP_FPGA,
  HOSTOS_CPMI_REQ_UPDATE_EID_NAME,   /* key: the entity id's text */
  HOSTOS_CPMI_REQ_UPDATE_BASE_DATA,  /* key: the entity id's text */
  HOSTOS_CPMI_REQ_REGISTER_SENSOR,   /* cpmi_register_eid_req; key: its first id's text */
  HOSTOS_CPMI_REQ_UNREGISTER_EID,    /* key: the first id's text */
  HOSTOS_CPMI_REQ_SENSOR_BULK,       /* key: the first header's id text */
  HOSTOS_CPMI_REQ_LED_STATUS,        /* key: the LED id's text */
  HOSTOS_CPMI_REQ_COUNT
};

/* Return code of every later answer of a kind (0 by default). */
HOSTOS_API void hostos_cpmi_set_rc(int kind, int rc);
/* Acknowledgement of later answers of a kind for one entity id (text), or for any (NULL). */
HOSTOS_API void hostos_cpmi_set_ack(int kind, const char *eid_text, uint32_t ack);

/* Deliveries on the last handle's manager: 0 posted, -1 no handle. A callback not set is skipped. */
HOSTOS_API int hostos_cpmi_deliver_connect(int status);
HOSTOS_API int hostos_cpmi_deliver_disconnect(int status);
HOSTOS_API int hostos_cpmi_deliver_error(int error);
/* The list is copied (count entries, each with its endpoint bytes and attributes); a negative count is passed as
 * it is with no list. */
HOSTOS_API int hostos_cpmi_deliver_endpoints(const cpmi_ds_info *list, int count);
/* A hand-made answer to the callback of a request kind (REGISTER_EID .. UNREGISTER_FRU, UPDATE_PREFIX,
 * REPORT_EEPROM, ADMIN_STATE, OPER_STATE, UPDATE_OID, REPORT_FPGA), copied; with_handle 0 passes a NULL handle. */
HOSTOS_API int hostos_cpmi_deliver_answer(int kind, const cpmi_answer *answer, int rc, void *cookie,
                                          int with_handle);

/* The service asks for the FPD data of an entity (NULL: a request without one) with a request id. */
HOSTOS_API int hostos_cpmi_deliver_get_fpga_data(const morl_eid *eid, uint32_t request_id);

/* Transport state of the last handle. */
HOSTOS_API void hostos_cpmi_set_transport(const cipc_endpoint *current, int connected, int connecting);
/* Last endpoint connected with cpmi_connect_with_endpoint: 0, or -1 none. */
HOSTOS_API int hostos_cpmi_last_endpoint(cipc_endpoint *out);
HOSTOS_API uint64_t hostos_cpmi_disconnects(void);

/* The last handle and its manager (NULL before one). */
HOSTOS_API void *hostos_cpmi_handle(void);
HOSTOS_API void *hostos_cpmi_levm(void);
/* Names of the callback setters in the order they were called on the last handle (the setter's name without
 * "cpmi_set_" and "_callback"): copies up to max, returns how many there are. */
HOSTOS_API size_t hostos_cpmi_setter_order(const char **names, size_t max);

/* ---- The model ---- */
/* Entity ids whose last answer accepted them (1 or 4). */
HOSTOS_API size_t hostos_cpmi_eids_accepted(void);
/* Last acknowledgement of an id; 0 when never answered. */
HOSTOS_API uint32_t hostos_cpmi_eid_ack(const char *eid_text);
/* Ids in the last register_eid request, its cookie, and the text of its id i ("" past the end). */
HOSTOS_API uint32_t hostos_cpmi_last_eid_count(void);
HOSTOS_API void *hostos_cpmi_last_eid_cookie(void);
HOSTOS_API const char *hostos_cpmi_last_eid_text(uint32_t i);
/* Requests of a kind sent (accepted by the client). */
HOSTOS_API uint64_t hostos_cpmi_requests(int kind);
/* Containers accepted. */
HOSTOS_API size_t hostos_cpmi_containers(void);
typedef struct hostos_cpmi_fru {
  char eid[256];
  uint32_t fru_type;
  uint32_t hw_type;
  uint32_t logical_slot;
  uint32_t flag;
  char serial[32];
  char pid[40];
} hostos_cpmi_fru;
/* FRUs held (registered and accepted, not removed since). */
HOSTOS_API size_t hostos_cpmi_frus(void);
/* The FRU of a logical slot: 0, or -1. */
HOSTOS_API int hostos_cpmi_fru_get(uint32_t logical_slot, hostos_cpmi_fru *out);

/* Kinds of the requests sent, in order since the reset (hostos_cpmi_req values): copies up to max, returns how
 * many there are. */
HOSTOS_API size_t hostos_cpmi_request_log(int *kinds, size_t max);
/* The prefix held for an entity (text of its id): 0, or -1 none. */
HOSTOS_API int hostos_cpmi_prefix_get(const char *eid_text, char *out, size_t size);
/* The last EEPROM report of an entity (its IDPROM id), decoded. */
typedef struct hostos_cpmi_eeprom {
  char eid[256];
  uint32_t hw_version;
  char revision[64], description[128], pid[64], vid[64], serial[64], text62[80], manufacturer[64];
  char na1[8], na2[8], part_number[64], revision2[64], empty1[8], empty2[8];
  uint32_t version_count;
  uint32_t version[2];
} hostos_cpmi_eeprom;
/* 0, or -1 none; eid_text NULL: the last report whatever its entity. */
HOSTOS_API int hostos_cpmi_eeprom_get(const char *eid_text, hostos_cpmi_eeprom *out);
HOSTOS_API size_t hostos_cpmi_eeprom_reports(void);
/* Entity states of an entity: admin, oper, power admin, power oper (0 when never sent). 0, or -1 none sent. */
HOSTOS_API int hostos_cpmi_entity_states(const char *eid_text, uint32_t out[4]);
/* OID of an entity: 1 and the text, 0 sent without OID, -1 never sent. */
HOSTOS_API int hostos_cpmi_oid_get(const char *eid_text, char *out, size_t size);
/* The last FPD data reported for an entity (out->eid without tail): 0, or -1 none. */
HOSTOS_API int hostos_cpmi_fpga_get(const char *eid_text, cpmi_fpga_data *out);
HOSTOS_API size_t hostos_cpmi_fpga_reports(void);
/* Answers to "get FPD data" requests, in order: request id, entity text and data (out->eid without tail). */
HOSTOS_API size_t hostos_cpmi_fpga_answers(void);
HOSTOS_API int hostos_cpmi_fpga_answer_get(size_t i, uint32_t *request_id, char eid_text[256], cpmi_fpga_data *out);
/* ---- Names, visibility and sensors ----
 * A name or base-data request is refused with EINVAL when its flag byte is not the one the service expects (4 and
 * 16). Sensor records are decoded per kind into one entry per entity id; the last bulk request is kept whole. */

/* Names sent (in order) and the name an entity holds ("" when never named); name i and its id text ("" past the
 * end). */
HOSTOS_API size_t hostos_cpmi_names_sent(void);
HOSTOS_API const char *hostos_cpmi_name_of(const char *eid_text);
HOSTOS_API const char *hostos_cpmi_name_at(size_t i, const char **eid_text);
/* Base-data updates sent (in order): entity id text and hidden flag of update i (-1 past the end); the hidden flag
 * an entity holds (-1 when never set). */
HOSTOS_API size_t hostos_cpmi_hidden_sent(void);
HOSTOS_API int hostos_cpmi_hidden_at(size_t i, const char **eid_text);
HOSTOS_API int hostos_cpmi_hidden_of(const char *eid_text);
/* Raw bytes of the last request of a kind (name: 57, base data: 66; others: the record or request struct); copies
 * at most max, returns the request's size (0 before one). */
HOSTOS_API size_t hostos_cpmi_last_raw(int kind, void *out, size_t max);

/* Sensor registrations: ids registered and not removed since, the flag byte of an id's last registration (-1 when
 * not registered), ids in the last removal and its flag byte. */
HOSTOS_API size_t hostos_cpmi_sensors_registered(void);
HOSTOS_API int hostos_cpmi_sensor_flag(const char *eid_text);
HOSTOS_API uint32_t hostos_cpmi_last_unregister_count(void);
HOSTOS_API int hostos_cpmi_last_unregister_flag(void);

enum hostos_cpmi_sensor_kind {
  HOSTOS_CPMI_SENSOR_NONE,
  HOSTOS_CPMI_SENSOR_BIAS,
  HOSTOS_CPMI_SENSOR_TX,
  HOSTOS_CPMI_SENSOR_RX,
  HOSTOS_CPMI_SENSOR_TEMP,
  HOSTOS_CPMI_SENSOR_VOLT,
  HOSTOS_CPMI_SENSOR_EXT
};
/* What the service holds of one sensor after the last bulk notification naming it. raw: the record's bytes (its
 * entity id zeroed), raw_size its size. */
typedef struct hostos_cpmi_sensor {
  int kind;
  int32_t value;
  int32_t thresh[4];
  uint8_t changed;
  uint64_t timestamp;
  uint32_t oper_state; /* from its header; 0xffffffff without one */
  uint8_t raw[120];
  size_t raw_size;
} hostos_cpmi_sensor;
HOSTOS_API int hostos_cpmi_sensor_get(const char *eid_text, hostos_cpmi_sensor *out);
typedef struct hostos_cpmi_bulk {
  uint32_t ext_count, temp_count, volt_count, bias_count, power_count, hdr_count;
  int ext_null;
  uint32_t reserved[2];
  uint8_t present;
} hostos_cpmi_bulk;
/* The last bulk notification: 0, or -1 before one. Header i's id text ("" past the end). */
HOSTOS_API int hostos_cpmi_last_bulk(hostos_cpmi_bulk *out);
HOSTOS_API const char *hostos_cpmi_last_bulk_hdr(uint32_t i);
/* LED reports and oper states: the last code / state an entity got (-1 never). */
HOSTOS_API int64_t hostos_cpmi_led_code(const char *eid_text);
HOSTOS_API int64_t hostos_cpmi_oper_state(const char *eid_text);
/* The last oper-state record (0, or -1 before one). */
HOSTOS_API int hostos_cpmi_last_oper(cpmi_oper_state *out, uint32_t *count, uint8_t *flag);

HOSTOS_API int hostos_cpmi_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_cpmi_ctl_calls(int op);
HOSTOS_API void hostos_cpmi_ctl_reset(void);

HOSTOS_END_DECLS

#endif
