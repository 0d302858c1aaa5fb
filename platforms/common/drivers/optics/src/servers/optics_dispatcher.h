/* Local message dispatcher of the optics manager: the request protocol that other processes of the card speak on
 * "/dev/optics_driver_%d" (and the admin-state request on "/dev/optics_driver_admin_%d"), the table of registered
 * clients that receive port events, and the conventions every request handler follows.
 *
 * A request is a message of type 0x188a8000 | code: the message layer's 20-byte header, then the request's own
 * little-endian fields. Every request is answered exactly once with a 32-bit status and its data. Reads need a
 * local client running as root or the platform user; requests that change state also need the port-control right
 * of the service "optics_dispatch". The client table is shared with the client-event walks (optics_client_events.cpp),
 * which may run on other threads, and is guarded by one mutex. */
#ifndef OPTICS_DISPATCHER_H
#define OPTICS_DISPATCHER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "hostos/msg/msg.h"
#include "optics_core.h"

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
  int status = OPTICS_EINVAL;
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

#endif
