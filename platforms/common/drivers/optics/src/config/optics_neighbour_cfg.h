/* Services of the optics configuration, events and client-server code that the manager core calls. */
#ifndef OPTICS_NEIGHBOUR_CFG_H
#define OPTICS_NEIGHBOUR_CFG_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/sysdb/sysdb.h"
#include "optics_core.h"
#include "optics_port_mode.h"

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
/* Operational-data providers (optics_edm.cpp): 0 or an error code; the internal-show provider answers
 * EVENT_CONN_OPEN_PENDING itself when its connection is not up yet. */
int optics_phy_edm_init(void *evm);
int optics_internal_show_edm_init(void *evm);
/* Request server of the given scope (1 rack, 3 node); 0. */
int optics_srv_init(void *evm, uint32_t scope);
/* Dying-gasp thread body; its argument is the driver context. */
void *optics_dying_gasp_thread(void *driver_ctx);
/* Inventory connection hook (optics_edm.cpp): empty, always 22. */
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

/* The port-mode record (`sysdb_info`) of the port-mode code; a card command's proxy record begins with it. */
typedef optics_port_mode_info optics_sysdb_info;

/* Resumes the suspended configuration batch of the item; NULL does nothing. */
void optics_sysdb_resume(optics_cfg_item *verify_info);
/* Answers the proxied card command of the record (NULL: nothing) and releases it; the caller clears its pointer. */
void optics_srv_resume_proxy_sysdb(optics_sysdb_info *rec);
/* Sends a port's operation type to the standby's rack clients. */
void optics_srv_send_op_type_to_standby(uint32_t port, uint32_t ctrl_idx, uint32_t op_type, uint32_t bo_type,
                                        uint32_t ifh_count, uint32_t bo_in_progress);
/* Tells the client named "portmode" that the port's interfaces were created (is_create 1) or deleted. */
void optics_notify_portmode_client(uint32_t slot, uint32_t port, uint32_t instance, uint32_t is_create);
/* Ends a shutdown: uninitialises the client library and answers every pending card-down request. */
void optics_srv_card_down_reply(void);
/* The same with the answer's status (ETIMEDOUT for a shutdown that ended on its time-out). */
void optics_srv_card_down_reply_rc(uint32_t rc);

/* Callbacks handed to the platform layer in its init input (offsets 0, 8, 16, 40, 48, 56, 64, 88). */
int optics_pd_oir_cb(optics_pd_ctrl_id key, uint32_t port, uint32_t state);
int optics_pd_module_event_cb(optics_pd_ctrl_id key, uint32_t port, int event, uint8_t *data);
int optics_pd_retimer_isr_cb(optics_pd_ctrl_id key, uint32_t phy, int event, uint8_t *data);
int optics_pd_npu_port_notify_cb(optics_pd_ctrl_id key, uint32_t port, uint32_t code);
int optics_pd_hi_ber_isr_cb(optics_pd_ctrl_id key, uint32_t port);
int optics_pd_syslog_notify_cb(const char *text);
int optics_pd_link_state_cb(optics_pd_ctrl_id key, uint32_t port, uint8_t link_state, uint32_t fault_reason);
int optics_pd_syslog_error_cb(const char *text);
/* Timing-library callback: port descriptor (second word the port, fourth the state) and value; 0, or 22 for a
 * port outside controller 0 of card 0. */
int optics_phy_timing_cb(void *port_desc, uint32_t value);

/* Client notifications (optics_events.cpp): every registered client hears of a media type change (flag 0: torn
 * down, 1: brought up; event type 4), a speed change (event type 2) and a board (controller) inserted (1) or
 * removed (0) (event type 1). */
void optics_notify_clients_media_type(uint32_t slot, uint32_t port, uint32_t ctrl_idx, uint32_t flag);
void optics_notify_clients_speed_change(uint32_t slot, uint32_t port, uint32_t ctrl_idx, uint8_t flag,
                                        uint8_t inserted);
void optics_notify_clients_card_oir(uint32_t slot, uint32_t ctrl_idx, uint32_t inserted);
/* Clears the pending card-command marks of the optics service clients (card shutdown). */
void optics_srv_clear_card_cmd_pending(void);
/* The forwarding client finished the VRF step of a dying-gasp packet (dispatcher request 19). */
void optics_dg_vrf_complete(uint32_t result, uint8_t index, uint8_t opcode);

#ifdef __cplusplus
}
#endif

#endif
