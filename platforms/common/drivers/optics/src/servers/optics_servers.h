/* What the servers part offers the others (start-up): the request server and its commands, the local
 * dispatcher and its admin-state thread, the dying-gasp service and the operational data providers. */
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "hostos/dying_gasp/dying_gasp.h"
#include "hostos/msg/msg.h"
#include "hostos/optics_srv/optics_srv.h"
#include "hostos/sysdb/sysdb.h"
#include "optics_core.h"
#include "optics_notify.h"
#include "optics_queue.h"

/* Request server for optics clients: the node-scope server (and, on the active centralized instance, the rack-scope
 * one), the connected clients, the port and controller requests, and the notifications pushed to clients.
 *
 * Everything here runs on the manager's main event thread (the server library calls the callbacks there and the
 * notifications are sent from there); the client lists take no lock. The multi-port register write alone starts
 * worker threads, joined before its reply. Every request is answered exactly once, refused ones included. Who may
 * ask what is decided by the platform's peer policy (service "optics_srv"): reads for the read requests, port
 * control for everything that changes a port; a refused request is answered with result 1 and nothing is done. */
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

/* The request server's debug, firmware and card commands: the PHY and optics debug commands, the furia debug
 * command, the FPGA flash request and the card commands of a centralized instance, with the two answers that come
 * later (a card's shutdown finished, a proxied port-mode change completed).
 *
 * Everything runs on the manager's main event thread; the FPGA flash thread alone runs detached and answers its
 * client itself. File names from clients are bare names of one fixed directory each (no "/", no "..", not empty,
 * not a symlink); nothing is given to a shell. */
#ifdef __cplusplus
extern "C" {
#endif

/* Card commands (`vexl_card_cmd_msg` field 1). */
#define OPTICS_CARD_CMD_CARD_DOWN 0u
#define OPTICS_CARD_CMD_PORT_MODE_VERIFY 1u
#define OPTICS_CARD_CMD_PORT_MODE_APPLY 2u
#define OPTICS_CARD_CMD_PORT_MODE_SYNC_END 3u
#define OPTICS_CARD_CMD_PORT_MODE_VERIFY_QUERY 4u

/* Buffers of the debug commands. */
#define OPTICS_SRV_DEBUG_BUF_SIZE 0x1400000u /* PHY and optics "debug" (20 MiB) */
#define OPTICS_SRV_FW_BUF_SIZE 0x500000u     /* CDB and FPD-firmware commands (5 MiB) */
#define OPTICS_SRV_FURIA_BUF_SIZE 0x100000u  /* furia debug (1 MiB) ... */
#define OPTICS_SRV_FURIA_SMALL_BUF_SIZE 4096u /* ... or this when 1 MiB cannot be had */
#define OPTICS_SRV_TEXT_PAD 200u             /* zero bytes after a short answer text */
/* Answer of a port-mode apply the verification refused. */
#define OPTICS_SRV_PORT_MODE_REFUSED CERR_EDM_NO_DATA
/* Longest FPGA image name kept in the flash control block. */
#define OPTICS_SRV_FLASH_NAME_MAX 254u

/* The proxy record of one PORT MODE APPLY in progress: the port-mode change's record (it is the requests'
 * `sysdb_info`) followed by who to answer. Made and owned here; optics_srv_resume_proxy_sysdb answers and frees
 * it. */
typedef struct optics_srv_proxy_rec {
  optics_port_mode_info info; /* must stay first: the core reads the record as optics_port_mode_info */
  optics_srv_client_handle_t *client;
  uint32_t req_id;
  uint32_t start_port;
  uint32_t end_port;
  uint32_t ctrl;
} optics_srv_proxy_rec;
#ifdef __cplusplus
static_assert(offsetof(optics_srv_proxy_rec, info) == 0, "the proxy record begins with the port-mode record");
#endif

/* A proxy record for the client's request (texts copied; NULL texts stay NULL), or NULL without memory. */
optics_srv_proxy_rec *optics_srv_proxy_new(optics_srv_client_handle_t *client, uint32_t req_id, uint32_t event,
                                           uint8_t options, const char *del_value, const char *old_value,
                                           const char *new_value, uint32_t start_port, uint32_t end_port,
                                           uint32_t ctrl);

/* The inventory's card-down hook (operational data code): does nothing. */
void optics_inv_card_down(optics_driver_ctx *ctx);

/* Answers the proxied card command of the record (NULL: nothing) and releases it; the caller clears its pointer. */
void optics_srv_resume_proxy_sysdb(optics_sysdb_info *rec);
/* Ends a shutdown: uninitialises the client library and answers every pending card-down request. */
void optics_srv_card_down_reply(void);
/* The same with the answer's status (ETIMEDOUT for a shutdown that ended on its time-out). */
void optics_srv_card_down_reply_rc(uint32_t rc);

/* Start-up services the card commands run: the card's shutdown (keep as optics_driver_uninit takes it) at a card
 * down, and the configuration registrations and operational data when a port-mode sync ends on the active manager.
 * Start-up's wiring sets both; one not set is skipped with a trace. */
typedef void (*optics_srv_uninit_fn)(uint32_t keep);
typedef void (*optics_srv_cfg_init_fn)(void);
void optics_srv_set_uninit(optics_srv_uninit_fn fn);
void optics_srv_set_cfg_init(optics_srv_cfg_init_fn fn);
/* The hook as set now (NULL before start-up's wiring). */
optics_srv_uninit_fn optics_srv_get_uninit(void);
optics_srv_cfg_init_fn optics_srv_get_cfg_init(void);

#ifdef __cplusplus
}
#endif

/* Local message dispatcher of the optics manager: the request protocol that other processes of the card speak on
 * "/dev/optics_driver_%d" (and the admin-state request on "/dev/optics_driver_admin_%d"), the table of registered
 * clients that receive port events, and the conventions every request handler follows.
 *
 * A request is a message of type 0x188a8000 | code: the message layer's 20-byte header, then the request's own
 * little-endian fields. Every request is answered exactly once with a 32-bit status and its data. Reads need a
 * local client running as root or the platform user; requests that change state also need the port-control right
 * of the service "optics_dispatch". The client table is shared with the client-event walks (optics_client_events.cpp),
 * which may run on other threads, and is guarded by one mutex. */
#ifdef __cplusplus
extern "C" {
#endif

#define OPTICS_DISPATCH_MSG_BASE 0x188a8000u
#define OPTICS_DISPATCH_MSG_TYPE(code) (OPTICS_DISPATCH_MSG_BASE | ((uint32_t)(code)&0xfffu))
/* Where a request's own fields start (the message layer's header comes first). */
#define OPTICS_DISPATCH_HDR MSG_HDR_SIZE

enum optics_dispatch_req {
  DISPATCH_PORT_PROP = 0,
  DISPATCH_CLIENT_REGISTER = 1,
  DISPATCH_SET_ADMIN_STATE = 2,
  DISPATCH_OP_COMPLETE = 3,
  DISPATCH_SET_LINESIDE_AUTONEG = 4,
  DISPATCH_PHY_DETAILS = 5,
  DISPATCH_ADMIN_STATE = 6,
  DISPATCH_QSA_SFP_STATE = 7,
  DISPATCH_OP_TYPE_INFO = 8,
  DISPATCH_UPDATE_FEC_MODE = 9,
  DISPATCH_SET_PHY_SPEED = 10,
  DISPATCH_CARD_TYPE = 11,
  DISPATCH_ADMIN_STATE_BY_IFNAME = 12,
  DISPATCH_OPER_REG_DETAILS = 13,
  DISPATCH_OPER_PHY_EEPROM = 14,
  DISPATCH_OPER_INTERNAL_DETAILS = 15,
  DISPATCH_SET_SYNCE = 16,
  DISPATCH_GET_SYNCE = 17,
  DISPATCH_SET_PHY_MODE = 18,
  DISPATCH_DG_VRF_OP_COMPLETE = 19,
  DISPATCH_ADMIN_EVM_REQ = 20,
  DISPATCH_MEDIA_TYPE_CHG = 21,
  DISPATCH_OIR_ENABLE = 22,
  DISPATCH_NPU_HTX_RESET_COMPLETE = 23,
  DISPATCH_REQ_COUNT = 24
};

/* One attached request: its code and handler. */
typedef struct optics_dispatch_entry {
  uint64_t code;
  event_msg_handler_t handler;
} optics_dispatch_entry;
/* Every code but 2, in the order they are attached. */
#define OPTICS_DISPATCH_TABLE_SIZE 23
extern const optics_dispatch_entry optics_dispatch_table[OPTICS_DISPATCH_TABLE_SIZE];

/* A standard client's connection, kept as its datum. */
typedef struct client_conn {
  uint32_t clinfo;
  int32_t client_id; /* -1 until the client has registered */
} client_conn;

#define OPTICS_DISPATCH_MAX_CLIENTS 10
/* Live registrations one peer process may hold. The card's own clients register one or two names a process (the
 * forwarding library its two, the port-mode and dying-gasp clients one each); four leaves such a process room and
 * keeps six slots for the others, so one client that registers name after name cannot lock the rest out. */
#define OPTICS_DISPATCH_MAX_CLIENTS_PER_PEER 4
#define OPTICS_DISPATCH_NAME_OFF 88 /* registration request: the client's name */
#define OPTICS_DISPATCH_SIGEV_OFF 24

enum optics_dispatch_client_state {
  OPTICS_DISPATCH_CLIENT_REGISTERING = 1,
  OPTICS_DISPATCH_CLIENT_DISCONNECTED = 2,
  OPTICS_DISPATCH_CLIENT_REGISTERED = 3
};

typedef struct optics_dispatch_client {
  uint8_t sigev[MSG_SIGEV_SIZE];
  uint32_t clinfo;
  int32_t client_id;
  uint32_t state;
  char *name;
  uid_t owner_uid; /* the peer that first registered the name; only it may take the record over */
  pid_t owner_pid; /* the process that registered it last: live records count against its cap */
} optics_dispatch_client;

/* Slot i holds client id i, or NULL. Read and changed only under optics_dispatch_clients_lock. */
extern optics_dispatch_client *optics_dispatch_clients[OPTICS_DISPATCH_MAX_CLIENTS];
void optics_dispatch_clients_lock(void);
void optics_dispatch_clients_unlock(void);
/* Releases every client record (process end, tests). */
void optics_dispatch_clients_reset(void);
/* The walks over the client table that carry the core's client events (registered with the core at start). */
const struct optics_client_senders *optics_dispatch_client_senders(void);

int optics_dispatch_std_msg(event_msg_t *msg, void *ctx);
int optics_dispatch_admin_msg(event_msg_t *msg, void *ctx);
/* Open: 1 accepted, 0 refused (answered with msg_error). Close: 1. */
int optics_dispatch_client_open(uint32_t clinfo);
int optics_dispatch_client_close(uint32_t clinfo);

/* Request handlers, one per code (code 1 here; the others in optics_dispatch_ops.cpp and
 * optics_dispatch_port.cpp). */
int get_port_prop(event_msg_t *msg, void *ctx);
int optics_dispatch_client_register(event_msg_t *msg, void *ctx);
int optics_driver_dispatch_set_admin_state(event_msg_t *msg, void *ctx);
int optics_dispatch_op_complete(event_msg_t *msg, void *ctx);
int set_lineside_autoneg(event_msg_t *msg, void *ctx);
int fill_phy_details(event_msg_t *msg, void *ctx);
int optics_dispatch_admin_state(event_msg_t *msg, void *ctx);
int get_qsa_sfp_state(event_msg_t *msg, void *ctx);
int optics_dispatch_get_op_type(event_msg_t *msg, void *ctx);
int update_fec_mode(event_msg_t *msg, void *ctx);
int set_phy_speed(event_msg_t *msg, void *ctx);
int get_card_type(event_msg_t *msg, void *ctx);
int optics_dispatch_admin_state_by_ifname(event_msg_t *msg, void *ctx);
int optics_driver_fill_oper_reg_details(event_msg_t *msg, void *ctx);
int optics_dispatch_oper_phy_eeprom(event_msg_t *msg, void *ctx);
int optics_dispatch_oper_internal_details(event_msg_t *msg, void *ctx);
int optics_dispatch_set_synce(event_msg_t *msg, void *ctx);
int optics_dispatch_get_synce(event_msg_t *msg, void *ctx);
int set_phy_mode(event_msg_t *msg, void *ctx);
int optics_dispatch_dg_vrf_op_complete(event_msg_t *msg, void *ctx);
int optics_dispatch_get_admin_evm_req(event_msg_t *msg, void *ctx);
int optics_dispatch_media_type_chg(event_msg_t *msg, void *ctx);
int optics_dispatch_oir_enable(event_msg_t *msg, void *ctx);
int optics_dispatch_npu_htx_reset_complete(event_msg_t *msg, void *ctx);

/* Local request dispatcher on the main event manager: 0 or 22. */
int optics_dispatch_init(void *evm, uint32_t use_admin_evm);
/* Attaches the admin-state request handler to the admin thread's event manager: 0, or 22 without one. */
int optics_dispatch_admin_init(void *admin_evm);
/* Timing-library callback: port descriptor (second word the port, fourth the state) and value; 0, or 22 for a
 * port outside controller 0 of card 0. */
int optics_phy_timing_cb(void *port_desc, uint32_t value);

#ifdef __cplusplus
}

namespace optics_dispatch {

/* The peer's right to this request code: 0, or PEER_POLICY_REFUSED (1) after a trace naming uid and pid. */
int allowed(const event_msg_t *msg, uint32_t code);
/* Answers the request; a failed answer is traced with the request's name and changes nothing else. */
void reply(const event_msg_t *msg, const char *what, int32_t status, const void *body, size_t len);

/* Little-endian field readers over the received bytes: false when the field lies beyond them. */
bool get_u8(const event_msg_t *msg, size_t off, uint8_t *out);
bool get_u16(const event_msg_t *msg, size_t off, uint16_t *out);
bool get_u32(const event_msg_t *msg, size_t off, uint32_t *out);
void put_u32(uint8_t *buf, uint32_t v);
/* The sub-port request layout: port at 20, instance at 22, sub-port at 24, slot at 28 and a word at 32. */
struct SubportReq {
  uint16_t port = 0, inst = 0, slot = 0;
  uint32_t subport = 0, word = 0;
};
bool get_subport_req(const event_msg_t *msg, SubportReq *out);

/* The port a request names, after the lookup conventions: slot (the request's in centralized mode, else the
 * node's), card, controller (instance below 16 and present on the card) and port range. status is 0 or 22. */
struct PortRef {
  int card_idx = -1;
  optics_card_ctx *card = nullptr;
  Optics_Ctrl_ctx *ctrl = nullptr;
  optics_ctx *port = nullptr;
  uint32_t slot = 0;
  uint32_t ctrl_idx = 0;
  uint32_t port_num = 0;
  int status = CERR_POSIX_EINVAL;
  optics_pd_ctrl_id key() const { return OPTICS_PD_KEY(ctrl_idx, slot); }
  bool present() const { return port != nullptr && (port->state & ~1u) == OPTICS_STATE_PRESENT; }
};
/* Slot for a request whose slot field says `req_slot`: the request's in centralized mode, else the node's. */
uint32_t request_slot(uint32_t req_slot);
/* Card and controller only (port_num not checked): status 22 after the trace when either is missing. */
PortRef find_ctrl(const char *what, uint32_t req_slot, uint32_t instance);
/* Card, controller and port. */
PortRef find_port(const char *what, uint32_t req_slot, uint32_t instance, uint32_t port);

}  // namespace optics_dispatch
#endif

/* Admin-state thread of the optics manager.
 *
 * When the platform layer asks for it, admin-state requests of local clients are served on a thread of their own
 * with its own event manager "/dev/optics_driver_admin_<instance>", so that they are answered while the main event
 * thread is busy with controller work. The handlers that run there hand every record change to the main event
 * thread (optics_run_on_main_thread, core/optics_admin.h). */
#ifdef __cplusplus
extern "C" {
#endif

/* The thread's name as traces show it; Linux keeps its first 15 bytes. */
#define OPTICS_ADMIN_THREAD_NAME "optics_admin_state_thread"
/* Name of the thread's event manager, with the instance number (0 without one); built in 35 bytes. */
#define OPTICS_ADMIN_EVM_NAME_FMT "/dev/optics_driver_admin_%d"
#define OPTICS_ADMIN_EVM_NAME_LEN 35
/* Size of the message buffer of the thread's event-block record. */
#define OPTICS_ADMIN_MSG_BUF_SIZE 4096

/* Thread body (its argument is ignored): names the thread, creates its event manager into the driver context's
 * `admin_state_evh`, attaches the admin-state dispatcher, fills `admin_evblock` and serves events until the
 * blocking call fails with anything but EINTR. Returns NULL when its loop ends. */
void *optics_driver_admin_state_handler_thread(void *arg);

/* Starts the admin-state thread from the main thread (start-up) and returns once the thread has created its event
 * manager and attached the dispatcher, so that `admin_state_evh` and `admin_evblock` are set when it returns (the
 * dispatcher's attach must therefore not wait for the main thread). `handle` may be NULL: the handle is then not
 * kept (the thread is detached). Returns 0, or the thread-creation error. The calling thread is remembered as the
 * main event thread for optics_run_on_main_thread. */
int optics_admin_state_thread_start(pthread_t *handle);

#ifdef __cplusplus
}
#endif

/* Dying-gasp service: the trap packets the card still sends when it loses power. A management client writes up to
 * five packets (IPv4 or IPv6 over UDP, each in a VRF) through the platform's dying-gasp service, served on the
 * thread "dying gasp"; the forwarding client ("vether_giport") is told to prepare the VRF and reports back through
 * the dispatcher (optics_dg_vrf_complete, main event thread), which builds the Ethernet frame into the platform's
 * packet store and answers the waiting request.
 *
 * One lock guards the five slots and the frame buffer (the write callbacks run on the dying-gasp thread, the
 * completion on the main thread). Writers are authorised by the peer policy (service "dying_gasp", port control);
 * a slot belongs to the client that wrote it, and another connected client may not overwrite it. */
#ifdef __cplusplus
extern "C" {
#endif

#define OPTICS_DG_SLOTS 5
#define OPTICS_DG_FRAME_SIZE 512
#define OPTICS_DG_PAYLOAD_SIZE 512
/* Payload room of a frame: the 512-byte buffer less the Ethernet, VLAN, IP and UDP headers. */
#define OPTICS_DG_V4_MAX_PAYLOAD 466
#define OPTICS_DG_V6_MAX_PAYLOAD 446

/* One packet slot. */
typedef struct optics_dg_slot {
  uint8_t family; /* 0 IPv4, 1 IPv6 */
  uint32_t sip;   /* IPv4, in the request's byte order */
  uint32_t dip;
  uint8_t sip6[16];
  uint8_t dip6[16];
  uint32_t sport;
  uint32_t dport;
  uint32_t vrf_id; /* masked */
  uint32_t index;
  uint32_t payload_length;
  uint32_t req_id;
  uint8_t stored;
  uint8_t opcode;
  dying_gasp_client_handle_t *client; /* the pending request's client; NULL once answered */
  dying_gasp_client_handle_t *owner;  /* the client that wrote the slot; NULL after its clean disconnection */
  uint8_t payload[OPTICS_DG_PAYLOAD_SIZE];
} optics_dg_slot;

/* The thread body: its own event manager, the service, then the manager's loop. */
void *optics_dying_gasp_thread(void *driver_ctx);
/* Creates and activates the service on the lightweight event manager: 0, or 22. */
int optics_dg_capi_server_init(void *levm);
/* The service callbacks. */
void optics_dg_connect_cb(dying_gasp_client_handle_t *client, dying_gasp_server_handle_t *server, int error);
void optics_dg_disconnect_cb(dying_gasp_client_handle_t *client, int error);
void optics_dg_error_cb(dying_gasp_client_handle_t *client, dying_gasp_server_handle_t *server, int error);
void optics_dg_write_reg_cb(dying_gasp_client_handle_t *client, const dying_gasp_dg_write_reg *req, uint32_t req_id);
void optics_dg_write_v6_reg_cb(dying_gasp_client_handle_t *client, const dying_gasp_dg_write_v6_reg *req,
                               uint32_t req_id);
/* Builds the slot's frame into the frame buffer: its length, 0 when the slot is not stored or the index is out of
 * range. */
uint32_t optics_dg_build_v4_frame(uint32_t index);
uint32_t optics_dg_build_v6_frame(uint32_t index);
/* The UDP checksum of an IPv6 slot over the UDP header and payload with the pseudo header (0 sent as 0xFFFF), in
 * host order; 0 for an index out of range or without memory. */
uint16_t optics_dg_v6_udp_checksum(uint32_t index, const uint8_t *udp_hdr, const uint8_t *ipv6_hdr);
/* Copies the frame buffer (OPTICS_DG_FRAME_SIZE bytes) and a slot (for tests and show code). */
void optics_dg_frame_copy(uint8_t *out);
int optics_dg_slot_copy(uint32_t index, optics_dg_slot *out);
/* The dying-gasp thread's lightweight event manager once it runs, else NULL. */
void *optics_dg_levm(void);
/* Forgets the slots, owners and connected clients (tests). */
void optics_dg_reset(void);

/* The forwarding client finished the VRF step of a dying-gasp packet (dispatcher request 19). */
void optics_dg_vrf_complete(uint32_t result, uint8_t index, uint8_t opcode);

#ifdef __cplusplus
}
#endif

/* Operational data of the optics manager: the PHY provider under "/oper/optics_driver_phy/" and the internal
 * counters provider under "/oper/optics_internal_show/", their item handlers and their show-data records.
 *
 * Everything here runs on the main event manager's thread (the database calls the providers there). */
#ifdef __cplusplus
extern "C" {
#endif

/* Database codes of the item handlers. */
#define OPTICS_EDM_BAD_REQUEST 0x40828800u /* malformed name, no context, no such port, platform failure, a
                                              record that does not encode */
#define OPTICS_EDM_NO_DATA 0x40828400u     /* no operation, not supported (95), virtual interface, no lane data, an
                                              instance that is not a controller of the card */

#define OPTICS_EDM_PHY_PATH "/oper/optics_driver_phy/&&/"
#define OPTICS_EDM_PHY_BO_PATH "/oper/optics_driver_phy/gl/"
#define OPTICS_EDM_INTERNAL_PATH "/oper/optics_internal_show/&&/"

/* Show-data record of the breakout item. */
typedef struct optics_driver_ztp_auto_breakout_info_t {
  uint32_t is_port_mode_cfg_valid; /* 0: boolean */
  uint32_t breakout_type;          /* 4: optics_bo_type */
} optics_driver_ztp_auto_breakout_info_t;

#define OPTICS_EDM_HOST_LANES 8
/* Show-data record of the internal counters item. */
typedef struct information_counters_t {
  uint32_t *AcquisitionCounter;                      /*   0: NULL when the module's count is not valid */
  uint64_t FddCounter[OPTICS_EDM_HOST_LANES];        /*   8 */
  uint64_t FedCounter[OPTICS_EDM_HOST_LANES];        /*  72 */
  uint64_t HostBerCounter[OPTICS_EDM_HOST_LANES];    /* 136: BER x 10^15 */
  uint64_t HostFercCounter[OPTICS_EDM_HOST_LANES];   /* 200: FERC x 10^15 */
  uint32_t ValidIntfCounter;                         /* 264 */
} information_counters_t;

/* Their descriptors. */
extern const bag_desc_t optics_driver_ztp_auto_breakout_info_t_bag;
extern const bag_desc_t information_counters_t_bag;

/* Event-connection callbacks: bind and register, return the binding's connection id, or -1 after undoing. */
int optics_phy_edm_conn_cb(void *evm);
int optics_internal_show_edm_conn_cb(void *evm);
/* Undo the registrations: 0 or the failing code. */
int optics_phy_edm_unregister(void);
int optics_internal_show_edm_unregister(void);

/* Registered entry points: the backend's answer for the provider's data tree. */
int optics_phy_edm_get(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request);
int optics_phy_edm_list(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request);
int optics_phy_edm_datalist(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request);
int optics_internal_show_edm_get(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request);
int optics_internal_show_edm_list(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request);
int optics_internal_show_edm_datalist(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request);

/* Item handlers (terminal handlers of the data trees); key 0 is the interface name. */
int optics_edm_im_intf_list(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *request);
int optics_edm_rmon_stats_get(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *request);
int optics_edm_rmon_stats_clear(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *request);
int optics_edm_breakout_info(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *request);
int optics_edm_internal_info(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *request);

/* "<type><rack>_<slot>_<instance>_<port>[_<sub-port>]": 0, or 22 for a name without them (the rack is read but
 * not returned). sub_port and sub_port_present may be NULL (then no sub-port is read). */
int optics_edm_ifname_to_port(const char *name, uint32_t *slot, uint32_t *instance, uint32_t *port,
                              uint32_t *sub_port, uint32_t *sub_port_present);

/* Inventory card-down hook: does nothing. */
void optics_inv_card_down(optics_driver_ctx *ctx);

/* The data-tree descriptions handed to the backend. */
extern const sysdb_edm_desc_t optics_phy_edm_bgen_data;
extern const sysdb_edm_desc_t optics_internal_show_edm_bgen_data;

/* Provider start-up: 0 or an error code; the internal-show provider answers EVENT_CONN_OPEN_PENDING itself when
 * its connection is not up yet. */
int optics_phy_edm_init(void *evm);
int optics_internal_show_edm_init(void *evm);
/* Inventory connection hook: empty, always 22. */
int optics_inv_connect(void *levm);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(optics_driver_ztp_auto_breakout_info_t) == 8, "breakout information record");
static_assert(sizeof(information_counters_t) == 272 && offsetof(information_counters_t, FddCounter) == 8 &&
                  offsetof(information_counters_t, FedCounter) == 72 &&
                  offsetof(information_counters_t, HostBerCounter) == 136 &&
                  offsetof(information_counters_t, HostFercCounter) == 200 &&
                  offsetof(information_counters_t, ValidIntfCounter) == 264,
              "internal counters record");
#endif

/* Start-up's wiring (optics_wire_parts) calls this once: it hands the core's notifications the request server's
 * sends (optics_srv_wire_hooks) and the dispatcher's client walks (optics_dispatch_wire_hooks), and the queue the
 * answer of a held port-mode record's proxied card command (optics_srv_cmd_wire_hooks). */
#ifdef __cplusplus
extern "C" {
#endif
void optics_srv_wire_hooks(void);
void optics_srv_cmd_wire_hooks(void);
void optics_dispatch_wire_hooks(void);
#ifdef __cplusplus
}
#endif
