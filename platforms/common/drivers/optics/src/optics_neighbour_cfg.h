/* Services of the optics configuration, events and client-server code that the manager core calls.
 *
 * STAND-IN: optics_neighbour_cfg.cpp holds the least of each service that start-up and the core rely on; the
 * configuration/events/servers code replaces that file (not this contract) when it lands. Its test control is
 * optics_neighbour_cfg_ctl.h. */
#ifndef OPTICS_NEIGHBOUR_CFG_H
#define OPTICS_NEIGHBOUR_CFG_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/sysdb/sysdb.h"
#include "optics_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Local request dispatcher on the main event manager: 0 or 22. */
int optics_dispatch_init(void *evm, uint32_t use_admin_evm);
/* Attaches the admin-state request handler to the admin thread's event manager: 0, or 22 without one. */
int optics_dispatch_admin_init(void *admin_evm);
/* 1 when the card reports the port deleted (no interfaces of its own) in the port mode, else 0 (also without the
 * card operation). */
int optics_pd_port_deleted_in_mode(uint32_t card_idx, uint32_t board_type, uint32_t port_mode, uint32_t ctrl_idx,
                                   uint32_t port);
/* Configuration-database bindings: 0 or an error code. */
int optics_sysdb_cfg_init(void *evm);
/* Operational-data providers: 0 or an error code. */
int optics_phy_edm_init(void *evm);
int optics_internal_show_edm_init(void *evm);
/* Request server of the given scope (1 rack, 3 node); 0. */
int optics_srv_init(void *evm, uint32_t scope);
/* Dying-gasp thread body; its argument is the driver context. */
void *optics_dying_gasp_thread(void *driver_ctx);
/* Inventory connection hook: empty, always 22. */
int optics_inv_connect(void *levm);
/* Sends a card's driver state to the registered driver-state clients. */
void optics_srv_send_driver_state(uint32_t state);
/* Sends a port's insertion/removal state (and its module information when present) to the standby's rack
 * clients. */
void optics_srv_send_oir_event_to_standby(uint32_t card_idx, uint32_t port, uint32_t ctrl_idx, uint32_t speed_chg,
                                          uint32_t notify);

/* The configuration database's item, as the apply handlers hand it to requests (`verify_info`). Read by member,
 * never by offset. */
typedef sysdb_vrfn_item_t optics_cfg_item;
#define OPTICS_CFG_EVENT_SET SYSDB_EVENT_SET
#define OPTICS_CFG_EVENT_MODIFY SYSDB_EVENT_MODIFY
#define OPTICS_CFG_EVENT_DELETE SYSDB_EVENT_DELETE

/* STAND-IN of the configuration code's port-mode / card-command record (`sysdb_info`), a proxied card command
 * that waits for the queue; the configuration-database stand-in takes it over with the same member names. */
typedef struct optics_sysdb_info {
  uint32_t event;  /* 0: event bits, OPTICS_CFG_EVENT_* */
  uint8_t options; /* 4 */
  uint8_t reserved[3];
  uint32_t start_port;
  uint32_t end_port;
  uint32_t ctrl;
} optics_sysdb_info;
#ifdef __cplusplus
static_assert(offsetof(optics_sysdb_info, options) == 4, "card-command record options byte");
#endif

/* Resumes the suspended configuration batch of the item; NULL does nothing. */
void optics_sysdb_resume(optics_cfg_item *verify_info);
/* Answers the proxied card command of the record (NULL: nothing) and releases it; the caller clears its pointer. */
void optics_srv_resume_proxy_sysdb(optics_sysdb_info *rec);
/* Sends a port's operation type to the standby's rack clients. */
void optics_srv_send_op_type_to_standby(uint32_t port, uint32_t ctrl_idx, uint32_t op_type, uint32_t bo_type,
                                        uint32_t ifh_count, uint32_t bo_in_progress);
/* Tells the port-mode client that the port's interfaces were created (is_create 1) or deleted. */
void optics_notify_portmode_client(uint32_t slot, uint32_t port, uint32_t instance, uint32_t is_create);
/* Ends a shutdown: uninitialises the client library and answers every pending card-down request. */
void optics_srv_card_down_reply(void);
/* A zeroed reference entry whose `reference` is ref: 0, or 12 ("Failed to create reference intf op. no mem\n"). */
int optics_ref_op_create(port_op_req *ref, port_op_req **out);

/* STAND-IN until the port-mode, breakout-event and client-notification code lands (declared with the names and
 * shapes that code gives them). */
/* A port whose breakout went while its speed changed: 1 when the caller deletes the port's interfaces itself, 0
 * when the port's 2x100G or 2x200G breakout controllers were created or deleted here; a failed controller delete
 * writes its code to *err. */
int optics_breakout_2x_handler(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, uint32_t *err, uint32_t unused1,
                               uint32_t unused2, void *verify_info);
/* The peer port of a port-mode pair: port + 19 for an odd port, port + 21 for an even one. */
uint32_t optics_portmode_peer_port(uint32_t port);
/* The port number's lowest bit (the board type is not used). */
uint32_t optics_port_num_is_odd(uint32_t board_type, uint32_t port);
/* Tells every registered client of the port's media type change (flag 0: torn down, 1: brought up). */
void optics_notify_clients_media_type(uint32_t slot, uint32_t port, uint32_t ctrl_idx, uint32_t flag);

/* Callbacks handed to the platform layer in its init input (offsets 0, 8, 16, 40, 48, 56, 64, 88). */
int optics_pd_oir_cb(optics_pd_ctrl_id key, uint32_t port, uint32_t state);
int optics_pd_module_event_cb(optics_pd_ctrl_id key, uint32_t port, int event, uint8_t *data);
int optics_pd_retimer_isr_cb(optics_pd_ctrl_id key, uint32_t phy, int event, uint8_t *data);
int optics_pd_npu_port_notify_cb(optics_pd_ctrl_id key, uint32_t port, uint32_t code);
int optics_pd_hi_ber_isr_cb(optics_pd_ctrl_id key, uint32_t port);
int optics_pd_syslog_notify_cb(const char *text);
int optics_pd_link_state_cb(optics_pd_ctrl_id key, uint32_t port, uint8_t link_state, uint32_t fault_reason);
int optics_pd_syslog_error_cb(const char *text);
/* Timing-library callback: port descriptor (second word the port) and value; 0, or 22 for a port in no range. */
int optics_phy_timing_cb(void *port_desc, uint32_t value);

/* STAND-IN until the configuration/events/servers code lands (marked in optics_neighbour_cfg.cpp). */
/* Tells every registered client that the port's speed changed (event type 2). */
void optics_notify_clients_speed_change(uint32_t slot, uint32_t port, uint32_t ctrl_idx, uint8_t flag,
                                        uint8_t inserted);
/* Tells every registered client that a board (controller) was inserted (1) or removed (0) (event type 1). */
void optics_notify_clients_card_oir(uint32_t slot, uint32_t ctrl_idx, uint32_t inserted);

/* STAND-IN until the client notifications and the request server land (marked in optics_neighbour_cfg.cpp). */
/* Tells every registered client of a port's module insertion or removal (inserted 1 / 0), with the speed-change
 * flag; msg_type 0 and name_filter NULL address every client. */
void optics_notify_clients(uint32_t slot, uint32_t port, uint32_t ctrl_idx, uint8_t speed_chg, uint8_t inserted,
                           uint32_t msg_type, const char *name_filter);
/* Clears the pending card-command marks of the optics service clients (card shutdown). */
void optics_srv_clear_card_cmd_pending(void);

/* STAND-IN until the insertion and removal handling lands (marked in optics_neighbour_cfg.cpp): the OIR gate of a
 * port and the handler behind it (kind 0 regular, 1 simulated, 2 simulated speed change); 0 or the handler's
 * result. */
int optics_oir_disable_filter(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, int inserted, uint32_t kind,
                              uint32_t sim_speed, int from_config);
int optics_module_oir_process(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, int inserted, uint32_t kind,
                              uint32_t sim_speed, int from_config);
/* STAND-IN until the dispatcher's client notifications land: the dying-gasp value to the client named
 * "vether_giport": 0, or the failed send's code. */
int optics_notify_dying_gasp_client(uint32_t opcode, uint32_t index, uint32_t vrf_id);
/* The forwarding client finished the VRF step of a dying-gasp packet (dispatcher request 19). */
void optics_dg_vrf_complete(uint32_t result, uint8_t index, uint8_t opcode);

#ifdef __cplusplus
}
#endif

#endif
