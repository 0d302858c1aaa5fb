/* Request server for optics clients: the node-scope server (and, on the active centralized instance, the rack-scope
 * one), the connected clients, the port and controller requests, and the notifications pushed to clients.
 *
 * Everything here runs on the manager's main event thread (the server library calls the callbacks there and the
 * notifications are sent from there); the client lists take no lock. The multi-port register write alone starts
 * worker threads, joined before its reply. Every request is answered exactly once, refused ones included. Who may
 * ask what is decided by the platform's peer policy (service "optics_srv"): reads for the read requests, port
 * control for everything that changes a port; a refused request is answered with result 1 and nothing is done. */
#ifndef OPTICS_SRV_H
#define OPTICS_SRV_H

#include <stdint.h>

#include "hostos/optics_srv/optics_srv.h"
#include "optics_notify.h"

struct optics_card_ctx;

#ifdef __cplusplus
extern "C" {
#endif

/* One connected client. */
typedef struct optics_srv_client {
  optics_srv_client_handle_t *client;
  uint8_t send_driver_state; /* the client asked for driver-state notifications */
  uint8_t card_down_pending;
  uint32_t card_down_req_id;
  uint32_t seq; /* 1, 2, ... in the order clients connected: how texts sent to other clients name this one */
  struct optics_srv_client *next;
} optics_srv_client;

/* The clients of the node-scope server and of the rack-scope server (standby managers), newest first. */
optics_srv_client *optics_srv_node_clients(void);
optics_srv_client *optics_srv_rack_clients(void);

/* Registers the server's callbacks in their order: every request type for the node scope (3), only connect,
 * disconnect and error for the rack scope (1). The simulated-insertion request is a test hook: registered only on
 * the node scope and only when test_hooks is set. 0, or the first failing setter's code. */
int optics_srv_register_callbacks(optics_srv_server_handle_t *server, uint32_t scope, int test_hooks);

/* The server callbacks (registered by optics_srv_register_callbacks). */
void optics_srv_connect_cb(optics_srv_client_handle_t *client, optics_srv_server_handle_t *server, int error);
void optics_srv_disconnect_cb(optics_srv_client_handle_t *client, int error);
void optics_srv_error_cb(optics_srv_client_handle_t *client, optics_srv_server_handle_t *server, int error);
void optics_srv_optics_read_reg_cb(optics_srv_client_handle_t *client, const vexl_read_reg *msg, uint32_t req_id);
void optics_srv_optics_write_reg_cb(optics_srv_client_handle_t *client, const vexl_write_reg *msg, uint32_t req_id);
void optics_srv_optics_dom_cb(optics_srv_client_handle_t *client, const vexl_dom *msg, uint32_t req_id);
void optics_srv_optics_oir_cb(optics_srv_client_handle_t *client, const vexl_oir *msg, uint32_t req_id);
void optics_srv_simulate_optics_oir_cb(optics_srv_client_handle_t *client, const vexl_optics_simulate_oir *msg,
                                       uint32_t req_id);
void optics_srv_optics_upgrade_en_cb(optics_srv_client_handle_t *client, const vexl_upgrade_en *msg,
                                     uint32_t req_id);
void optics_srv_optics_qsfp_reset_cb(optics_srv_client_handle_t *client, const vexl_qsfp_reset *msg,
                                     uint32_t req_id);
void optics_srv_optics_qsfp_tx_disable_cb(optics_srv_client_handle_t *client, const vexl_qsfp_tx_disable *msg,
                                          uint32_t req_id);
void optics_srv_optics_kestrum_read_reg_cb(optics_srv_client_handle_t *client, const vexl_kestrum_read_reg *msg,
                                           uint32_t req_id);
void optics_srv_optics_kestrum_write_reg_cb(optics_srv_client_handle_t *client, const vexl_kestrum_write_reg *msg,
                                            uint32_t req_id);
void optics_srv_port_enable_cb(optics_srv_client_handle_t *client, const vexl_port_enable *msg, uint32_t req_id);
void optics_srv_repeater_init_cb(optics_srv_client_handle_t *client, const vexl_repeater_init *msg,
                                 uint32_t req_id);
void optics_srv_driver_state_register_cb(optics_srv_client_handle_t *client, const vexl_driver_state_register *msg,
                                         uint32_t req_id);
void optics_srv_driver_state_resp_cb(optics_srv_client_handle_t *client, const vexl_driver_state_resp *msg,
                                     uint32_t flags, int rc);

/* The debug, firmware and card commands (their own code; each answers its request once). */
void optics_srv_upgrade_device_cb(optics_srv_client_handle_t *client, const vexl_upgrade_device *msg,
                                  uint32_t req_id);
void optics_srv_furia_debug_cb(optics_srv_client_handle_t *client, const vexl_furia_debug *msg, uint32_t req_id);
void optics_srv_phy_cb(optics_srv_client_handle_t *client, const vexl_phy *msg, uint32_t req_id);
void optics_srv_optics_cb(optics_srv_client_handle_t *client, const vexl_optics *msg, uint32_t req_id);
void optics_srv_card_cmd_msg_cb(optics_srv_client_handle_t *client, const vexl_card_cmd_msg *msg, uint32_t req_id);

/* The worker of the multi-port register write: its argument is the worker's record, its result the write's code
 * (cast to a pointer). */
void *optics_srv_write_reg_thread(void *arg);

/* Text of a driver state as the notifications trace it. */
const char *optics_srv_driver_state_name(uint32_t state);

/* Forgets both servers and every client record (start-up of a fresh run and tests). */
void optics_srv_reset(void);

/* Request server of the given scope (1 rack, 3 node); 0. */
int optics_srv_init(void *evm, uint32_t scope);
/* Sends a card's driver state to the registered driver-state clients. */
void optics_srv_send_driver_state(uint32_t state);
/* Sends a port's insertion/removal state (and its module information when present) to the standby's rack
 * clients. */
void optics_srv_send_oir_event_to_standby(uint32_t card_idx, uint32_t port, uint32_t ctrl_idx, uint32_t speed_chg,
                                          uint32_t notify);
/* Sends a port's operation type to the standby's rack clients. */
void optics_srv_send_op_type_to_standby(uint32_t port, uint32_t ctrl_idx, uint32_t op_type, uint32_t bo_type,
                                        uint32_t ifh_count, uint32_t bo_in_progress);
/* Clears the pending card-command marks of the optics service clients (card shutdown). */
void optics_srv_clear_card_cmd_pending(void);

#ifdef __cplusplus
}
#endif

#endif
