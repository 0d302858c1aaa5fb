/* Inventory: the inventory thread with its command queue and service connection, the service's callbacks, and
 * the registration of a controller's entity ids, containers and FRUs. */
#ifndef OPTICS_INV_H
#define OPTICS_INV_H

#include <stdint.h>

#include "hostos/cpmi/cpmi.h"
#include "optics_core.h"
#include "optics_hw_status_alarms.h"
#include "optics_fpd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Commands of the inventory queue: the port was created / deleted (both set the port's entity names). */
#define OPTICS_INV_CMD_PORT_CREATED 1
#define OPTICS_INV_CMD_PORT_DELETED 2

/* Command message (allocated by the sender with malloc, released by the inventory thread). */
typedef struct optics_inv_cmd_msg {
  uint64_t arg; /* an optics_inv_port_req pointer */
  uint32_t command;
} optics_inv_cmd_msg;

/* Port request (allocated by the sender with malloc; the inventory thread releases it after use, whatever the
 * command; the sender releases it when the command was not queued). */
typedef struct optics_inv_port_req {
  uint32_t ctrl;
  uint32_t port;
  optics_ctx *optics;
} optics_inv_port_req;

/* Key of a container or FRU request: card index, controller number, port number (allocated per request, released
 * by the answer, or at once when no request goes out). */
typedef struct optics_inv_key {
  uint8_t card;
  uint8_t ctrl;
  uint8_t port;
} optics_inv_key;

#ifdef __cplusplus
static_assert(sizeof(optics_inv_cmd_msg) == 16, "inventory command message");
static_assert(sizeof(optics_inv_key) == 3, "inventory request key");
#endif

/* ---- Thread, queue, connection ---- */

/* Thread body (argument: the CITC handle): creates its event manager and service handle (failure ends the process
 * with status 1), registers the callbacks, starts the connection, publishes the queue and dispatches until its
 * manager ends. Returns NULL. */
void *optics_inv_cpmi_init(void *citc_handle);
/* Queues a command for the inventory thread (event thread): 0; 22 before the queue is published or without
 * memory; else citc_put's error. */
int optics_inv_send_cmd(uint32_t command, uint64_t arg);
/* Queue handler on the inventory thread. */
void optics_inv_rcv_command(void *citc_handle, void *ctx);
/* Forgets the published queue (tests start again in the same process). */
void optics_inv_thread_reset(void);

/* The service's callbacks, in their registration order. */
void optics_inv_cpmi_connect_cb(void *handle, int status);
void optics_inv_cpmi_disconnect_cb(void *handle, int status);
void optics_inv_cpmi_error_cb(void *handle, int error);
void optics_inv_cpmi_ds_endpoint_filter_cb(void *handle, const cpmi_ds_info *list, int count);
void optics_inv_cpmi_resp_register_eid_cb(void *handle, const cpmi_answer *ans, uint32_t flags, int rc, void *cookie);
void optics_inv_cpmi_resp_register_container_eid_cb(void *handle, const cpmi_answer *ans, uint32_t flags, int rc,
                                                    void *key);
void optics_inv_cpmi_resp_register_fru_type_cb(void *handle, const cpmi_answer *ans, uint32_t flags, int rc,
                                               void *key);
void optics_inv_cpmi_resp_unregister_fru_type_cb(void *handle, const cpmi_answer *ans, uint32_t flags, int rc,
                                                 void *key);
void optics_inv_cpmi_resp_update_entity_oper_state_cb(void *handle, const cpmi_answer *ans, uint32_t flags, int rc,
                                                      void *cookie);
void optics_inv_cpmi_get_fpga_data_cb(void *handle, const morl_eid *eid, uint32_t request_id);
void optics_inv_cpmi_resp_report_fpga_data_cb(void *handle, const cpmi_answer *ans, uint32_t flags, int rc,
                                              void *cookie);
void optics_inv_cpmi_resp_update_entity_admin_state_cb(void *handle, const cpmi_answer *ans, uint32_t flags, int rc,
                                                       void *cookie);
void optics_inv_cpmi_resp_update_client_data_cb(void *handle, const cpmi_answer *ans, uint32_t flags, int rc,
                                                void *cookie);
void optics_inv_cpmi_resp_report_eeprom_data_cb(void *handle, const cpmi_answer *ans, uint32_t flags, int rc,
                                                void *port);
void optics_inv_cpmi_resp_update_fru_prefix_cb(void *handle, const cpmi_answer *ans, uint32_t flags, int rc,
                                               void *port);
void optics_inv_cpmi_resp_update_eid_oid_cb(void *handle, const cpmi_answer *ans, uint32_t flags, int rc,
                                            void *cookie);
void optics_inv_cpmi_resp_report_led_status_data_cb(void *handle, const cpmi_answer *ans, uint32_t flags, int rc,
                                                    void *cookie);

/* ---- Registration ---- */

/* Registers every entity id of one controller (ports, containers, LEDs; FPD devices on controller 0) and removes
 * the FRUs of empty cages. Controllers numbered 4 or more get nothing. */
void optics_inv_register_all_eids(uint32_t card_idx, uint8_t ctrl);
/* Registers the container of one port, or of every port of the controller for port 0xff. */
void optics_inv_register_container_eid(uint32_t card_idx, uint8_t ctrl, uint8_t port);
/* Registers / removes the FRU of a port's module. */
void optics_inv_register_fru(uint8_t ctrl, optics_ctx *port);
void optics_inv_unregister_fru(uint8_t ctrl, optics_ctx *port);
/* Platform-layer callback: removes the FRUs of every port of the key's controller (port is only traced). 0, or 22
 * for a slot no present card has. */
int optics_inv_unregister_fru_all(optics_pd_ctrl_id key, uint32_t port);

/* Re-registration of refused entity ids: the list (malloc'ed, count ids) is registered again id by id 5 seconds
 * later on the main event manager; the record owns the list. 0, or 22 for an empty list. */
int optics_inv_register_eid_retry_start(inv_eid *list, void *handle, uint32_t count);
void optics_inv_register_eid_retry_timer_cb(void *leaf, void *record);
/* Answers that left ids to retry since the last all-accepted answer (at most 100), and its reset for tests. */
uint32_t optics_inv_eid_retry_count(void);
void optics_inv_eid_retry_reset(void);

/* The port record a cookie or key names, or NULL when it names none of the records. */
optics_ctx *optics_inv_port_of_cookie(const void *cookie);
optics_ctx *optics_inv_port_of_key(const optics_inv_key *key);
/* Releases the port's module, IDPROM and sensor ids (58). */
void optics_inv_release_module_eids(optics_ctx *port);

/* ---- Reports that complete a module's entry, FPD data ---- */

/* Reports the EEPROM data of a port's module (its IDPROM entity registered first). */
void optics_inv_report_eeprom(void *handle, optics_ctx *port);
/* After each poll of a port (environment poller): reports the EEPROM data again when the polled version word is
 * valid and differs from the one the identity block in use holds, which then takes it. */
void optics_inv_eeprom_changed(optics_ctx *port, const optics_hw_status_alarms *rec);
/* Reports one FPD device: 0, the service's or the conversion's error, -1 when not connected, 22 for NULLs. */
int optics_inv_cpmi_report_fpd_data(void *handle, optics_driver_ctx *ctx, optics_fpd_data *fpd);
/* The FPD devices among an accepted entity-id answer's ids (part of optics_inv_cpmi_resp_register_eid_cb). */
void optics_inv_fpd_eid_answer(void *handle, const cpmi_answer *ans);

/* Model-to-OID table: rows until the first with an empty PID. */
typedef struct optics_inv_oid_row {
  const char *pid;
  const char *oid;
} optics_inv_oid_row;
extern const optics_inv_oid_row optics_inv_oid_table[];
/* Sends the port's entity OID from the table (the FRU answer uses optics_inv_oid_table): the first row whose PID
 * equals the first block's PID, or, when the second block is in use, is a prefix of its PID; an empty table sends
 * no OID; no matching row sends nothing. */
void optics_inv_update_oid(void *handle, optics_ctx *port, const optics_inv_oid_row *table);
/* ---- Port entities: names and visibility (inventory thread) ---- */

/* Names the port's entities (once per inventory connection) and shows those of its in-use speed and breakout,
 * hiding the rest: 0, 22 for a missing port record, an unsupported speed or breakout or no entity for the speed,
 * else the failing inventory or conversion code. ctrl: the controller index of the PD calls. */
uint32_t set_port_params(uint8_t ctrl, uint8_t port, optics_ctx *optics);
/* Names one populated entity (an absent or unpopulated one is skipped): fmt takes rack, slot, controller and port,
 * and the subport unless it is 0xffffffff. Failures are traced only. */
void optics_inv_set_eid_name(const char *fmt, uint32_t rack, uint32_t slot, uint32_t ctrl, uint32_t port,
                             uint32_t subport, const inv_eid *eid);
/* Hides (1) or shows (0) one entity: the service's answer (0 sent), or the conversion's code when it failed. */
uint32_t optics_inv_set_eid_hidden(const inv_eid *eid, uint8_t hide);
/* The entity of the port's inuse_speed and eid_breakout_type: the main entity (*count 0) or the first of *count
 * subport entities; NULL when the speed has none (and for a NULL port, which leaves *count alone). */
inv_eid *optics_inv_get_inuse_eid(optics_ctx *port, uint8_t *count);

#ifdef __cplusplus
}
#endif

#endif
