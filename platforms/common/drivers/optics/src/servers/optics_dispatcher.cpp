// Local message dispatcher: attaching the request handlers, standard clients, client registration, the request
// conventions and the PHY timing callback.
#include "optics_servers.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <unordered_set>

#include "hostos/cerr/cerr.h"
#include "hostos/ctrace/ctrace.h"
#include "hostos/peer_policy/peer_policy.h"
#include "optics_boot_trace.h"
#include "optics_lookup.h"
#include "optics_notify.h"

namespace {

std::mutex g_clients_mu;

msg_std_handlers_t g_std_rec;
msg_std_handlers_t g_admin_rec;

// Connection records of open clients. The message layer keeps only a pointer and calls no close for a connection
// still open when the manager stops, so the records are owned here and released by the reset. Never destroyed:
// the admin thread may still open or close a connection while the process exits, and the records of connections
// still open then stay owned to the end instead of being lost with a destroyed set.
std::mutex &g_conns_mu = *new std::mutex;
std::unordered_set<client_conn *> &g_conns = *new std::unordered_set<client_conn *>;

bool conn_adopt(client_conn *conn) {
  try {
    std::lock_guard<std::mutex> lock(g_conns_mu);
    g_conns.insert(conn);
    return true;
  } catch (...) {
    return false;
  }
}

// The record of clinfo when it is still one of ours (a record released by a reset is not).
client_conn *conn_of(uint32_t clinfo) {
  auto *conn = static_cast<client_conn *>(msg_clinfo_get_datum(clinfo));
  if (conn == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_conns_mu);
  return g_conns.count(conn) != 0 ? conn : nullptr;
}

void conn_release(client_conn *conn) {
  {
    std::lock_guard<std::mutex> lock(g_conns_mu);
    g_conns.erase(conn);
  }
  free(conn);
}

void fill_std_rec(msg_std_handlers_t *rec) {
  memset(rec, 0, sizeof *rec);
  rec->version = MSG_STD_VERSION;
  rec->open = optics_dispatch_client_open;
  rec->close = optics_dispatch_client_close;
}

// The slot of the manager's own card for the boot-time lines.
int own_slot() {
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  const uint32_t idx = ctx->instance_valid != 0 ? ctx->instance : 0;
  return idx < OPTICS_MAX_CARDS ? (int)ctx->card[idx].slot : 0;
}

void free_client(optics_dispatch_client *c) {
  if (c == nullptr) return;
  free(c->name);
  free(c);
}

// Names the platform's own clients register: the notifications go to the first client whose name is one of them
// or a leading part of one (the empty name included). Only a peer with the port-control right may take such a
// name, so nobody else can squat it before the real client comes, or receive its events.
constexpr const char *kPlatformClientNames[] = {"portmode", "vether_giport"};

bool platform_client_name(const char *name) {
  const size_t n = strlen(name);
  for (const char *p : kPlatformClientNames)
    if (strncmp(p, name, n) == 0) return true;
  return false;
}

// The peer policy's answer for the sender of msg and a request class of "optics_dispatch".
bool peer_allows(const event_msg_t *msg, uint32_t req_class) {
  peer_identity_t peer{};
  peer.kind = PEER_LOCAL;
  peer.uid = (uint32_t)msg->uid;
  peer.pid = (int32_t)msg->pid;
  peer_request_t req{};
  req.service = "optics_dispatch";
  req.req_class = req_class;
  return peer_policy_check(&peer, &req) == PEER_POLICY_ALLOWED;
}

int platform_name_allowed(const event_msg_t *msg, const char *name) {
  if (peer_allows(msg, PEER_CLASS_PORT_CONTROL)) return 0;
  OPTICS_TRACE_ERROR("Client name %s is a platform client's: refused for uid %u pid %d\n", name, (unsigned)msg->uid,
                     (int)msg->pid);
  return PEER_POLICY_REFUSED;
}

// Registration steps 1 and 2 under the table lock: the slot for the name and its record in state 1. 0 or the error
// status; *fresh tells whether the record was made here.
int claim_slot(const char *name, uid_t uid, pid_t pid, int *slot_out, bool *fresh) {
  int slot = -1;
  int empty = -1;
  for (int i = 0; i < OPTICS_DISPATCH_MAX_CLIENTS; ++i) {
    optics_dispatch_client *c = optics_dispatch_clients[i];
    if (c == nullptr) {
      if (empty < 0) empty = i;
    } else if (c->name != nullptr && strcmp(c->name, name) == 0) {
      slot = i;
      OPTICS_TRACE("Client name = %s, i=%d, client = %p\n", name, i, (void *)c);
      break;
    }
  }
  // A peer holds at most its share of live records, checked before anything is taken or given up for it; the
  // record of the name asked for does not count (it is the one the peer comes back to).
  auto over_cap = [&]() {
    int held = 0;
    for (int i = 0; i < OPTICS_DISPATCH_MAX_CLIENTS; ++i) {
      const optics_dispatch_client *c = optics_dispatch_clients[i];
      if (i != slot && c != nullptr && c->state != OPTICS_DISPATCH_CLIENT_DISCONNECTED && c->owner_pid == pid) ++held;
    }
    if (held < OPTICS_DISPATCH_MAX_CLIENTS_PER_PEER) return false;
    OPTICS_TRACE_ERROR("Client name %s refused: pid %d (uid %u) already holds %d of the %d client slots\n", name,
                       (int)pid, (unsigned)uid, held, OPTICS_DISPATCH_MAX_CLIENTS);
    return true;
  };
  if (slot < 0 && over_cap()) return CERR_POSIX_ENOMEM;
  // A full table gives a new name the place of a client that has gone away: records of closed connections,
  // kept for their names to come back, must not lock every later client out until restart.
  for (int i = 0; slot < 0 && empty < 0 && i < OPTICS_DISPATCH_MAX_CLIENTS; ++i) {
    optics_dispatch_client *c = optics_dispatch_clients[i];
    if (c == nullptr || c->state != OPTICS_DISPATCH_CLIENT_DISCONNECTED) continue;
    OPTICS_TRACE("Client %s gone: its slot %d goes to %s\n", c->name != nullptr ? c->name : "", i, name);
    optics_dispatch_clients[i] = nullptr;
    free_client(c);
    empty = i;
  }
  if (slot < 0 && empty < 0) {
    OPTICS_TRACE_ERROR("No space to add client name %s\n", name);
    return CERR_POSIX_ENOMEM;
  }
  if (slot < 0) {
    auto *c = static_cast<optics_dispatch_client *>(calloc(1, sizeof(optics_dispatch_client)));
    if (c == nullptr) {
      OPTICS_TRACE_ERROR("No memory for client %s", name);
      return CERR_POSIX_ENOMEM;
    }
    c->client_id = empty;
    c->state = OPTICS_DISPATCH_CLIENT_REGISTERING;
    c->owner_uid = uid;
    c->owner_pid = pid;
    optics_dispatch_clients[empty] = c;
    *slot_out = empty;
    *fresh = true;
    return 0;
  }
  optics_dispatch_client *c = optics_dispatch_clients[slot];
  if (c->state != OPTICS_DISPATCH_CLIENT_REGISTERING && c->state != OPTICS_DISPATCH_CLIENT_DISCONNECTED) {
    OPTICS_TRACE_ERROR("Client name %s client->state: %d, sigev: %p", name, (int)c->state, (void *)c->sigev);
    return CERR_POSIX_EINVAL;
  }
  // A name stays with the identity that first registered it: another user cannot take over its events.
  if (c->owner_uid != uid) {
    OPTICS_TRACE_ERROR("Client name %s belongs to uid %u: refused for uid %u pid %d\n", name, (unsigned)c->owner_uid,
                       (unsigned)uid, (int)pid);
    return PEER_POLICY_REFUSED;
  }
  if (over_cap()) return CERR_POSIX_ENOMEM;
  c->state = OPTICS_DISPATCH_CLIENT_REGISTERING;
  c->owner_pid = pid;
  *slot_out = slot;
  *fresh = false;
  return 0;
}

// Steps 3 to 5 under the table lock. 0 or the error status.
int fill_record(const event_msg_t *msg, int slot, const char *name, const uint8_t *sigev) {
  errno = 0;
  client_conn *conn = conn_of(msg->clinfo);
  if (conn == nullptr) {
    const int err = errno != 0 ? errno : CERR_POSIX_EINVAL;
    OPTICS_TRACE_ERROR("Can't find connection for client %s\n", name);
    return err;
  }
  optics_dispatch_client *c = optics_dispatch_clients[slot];
  char *copy = strdup(name);
  if (copy == nullptr) return CERR_POSIX_ENOMEM;
  if (msg_clinfo_hold(msg->clinfo) != 0) {
    const int err = errno;
    OPTICS_TRACE_ERROR("msg_clinfo_hold failed for client %s, rc=%d", name, err);
    free(copy);
    return err;
  }
  free(c->name);
  c->name = copy;
  c->clinfo = msg->clinfo;
  c->client_id = slot;
  memcpy(c->sigev, sigev, MSG_SIGEV_SIZE);
  c->state = OPTICS_DISPATCH_CLIENT_REGISTERED;
  conn->client_id = slot;
  OPTICS_TRACE("Register %s Client ID=%d\n", name, slot);
  return 0;
}

// A failed step 3 or 4: a record made for this request goes; one taken over returns to state 2, so the same name
// can register again.
void undo_claim(int slot, bool fresh) {
  optics_dispatch_client *c = optics_dispatch_clients[slot];
  if (fresh) {
    optics_dispatch_clients[slot] = nullptr;
    free_client(c);
  } else if (c != nullptr) {
    c->state = OPTICS_DISPATCH_CLIENT_DISCONNECTED;
  }
}

}  // namespace

extern "C" {

optics_dispatch_client *optics_dispatch_clients[OPTICS_DISPATCH_MAX_CLIENTS];

void optics_dispatch_clients_lock(void) { g_clients_mu.lock(); }
void optics_dispatch_clients_unlock(void) { g_clients_mu.unlock(); }

void optics_dispatch_clients_reset(void) {
  std::lock_guard<std::mutex> lock(g_clients_mu);
  for (optics_dispatch_client *&c : optics_dispatch_clients) {
    free_client(c);
    c = nullptr;
  }
  std::lock_guard<std::mutex> conns_lock(g_conns_mu);
  for (client_conn *conn : g_conns) free(conn);
  g_conns.clear();
}

const optics_dispatch_entry optics_dispatch_table[OPTICS_DISPATCH_TABLE_SIZE] = {
    {DISPATCH_PORT_PROP, get_port_prop},
    {DISPATCH_CLIENT_REGISTER, optics_dispatch_client_register},
    {DISPATCH_OP_COMPLETE, optics_dispatch_op_complete},
    {DISPATCH_OP_TYPE_INFO, optics_dispatch_get_op_type},
    {DISPATCH_SET_LINESIDE_AUTONEG, set_lineside_autoneg},
    {DISPATCH_PHY_DETAILS, fill_phy_details},
    {DISPATCH_ADMIN_STATE, optics_dispatch_admin_state},
    {DISPATCH_QSA_SFP_STATE, get_qsa_sfp_state},
    {DISPATCH_UPDATE_FEC_MODE, update_fec_mode},
    {DISPATCH_SET_PHY_SPEED, set_phy_speed},
    {DISPATCH_CARD_TYPE, get_card_type},
    {DISPATCH_ADMIN_STATE_BY_IFNAME, optics_dispatch_admin_state_by_ifname},
    {DISPATCH_OPER_REG_DETAILS, optics_driver_fill_oper_reg_details},
    {DISPATCH_OPER_PHY_EEPROM, optics_dispatch_oper_phy_eeprom},
    {DISPATCH_OPER_INTERNAL_DETAILS, optics_dispatch_oper_internal_details},
    {DISPATCH_SET_SYNCE, optics_dispatch_set_synce},
    {DISPATCH_GET_SYNCE, optics_dispatch_get_synce},
    {DISPATCH_SET_PHY_MODE, set_phy_mode},
    {DISPATCH_ADMIN_EVM_REQ, optics_dispatch_get_admin_evm_req},
    {DISPATCH_DG_VRF_OP_COMPLETE, optics_dispatch_dg_vrf_op_complete},
    {DISPATCH_MEDIA_TYPE_CHG, optics_dispatch_media_type_chg},
    {DISPATCH_OIR_ENABLE, optics_dispatch_oir_enable},
    {DISPATCH_NPU_HTX_RESET_COMPLETE, optics_dispatch_npu_htx_reset_complete},
};

int optics_dispatch_init(void *evm, uint32_t use_admin_evm) {
  for (const optics_dispatch_entry &e : optics_dispatch_table) {
    if (event_message_attach(evm, OPTICS_DISPATCH_MSG_TYPE(e.code), e.handler, nullptr) != 0) {
      const int err = errno;
      OPTICS_TRACE_ERROR("Event message attach failed, code = %d, rc = %d (%s)", (int)e.code, err,
                         cerr_strerror((uint32_t)err));
      return CERR_POSIX_EINVAL;
    }
  }
  if (use_admin_evm == 0 &&
      event_message_attach(evm, OPTICS_DISPATCH_MSG_TYPE(DISPATCH_SET_ADMIN_STATE),
                           optics_driver_dispatch_set_admin_state, nullptr) != 0) {
    const int err = errno;
    OPTICS_TRACE_ERROR("Admin Event message attach failed, code = %d, rc = %d (%s)", (int)DISPATCH_SET_ADMIN_STATE,
                       err, cerr_strerror((uint32_t)err));
    return CERR_POSIX_EINVAL;
  }
  fill_std_rec(&g_std_rec);
  if (event_message_attach(evm, MSG_TYPE_DEFAULT, optics_dispatch_std_msg, nullptr) != 0) {
    OPTICS_TRACE_ERROR("Event message attach failed for default handler\n");
    return CERR_POSIX_EINVAL;
  }
  OPTICS_TRACE("Optics dispatch init success\n");
  optics::boot_trace("Slot %d Optics dispatch init success", own_slot(), 0);
  return 0;
}

int optics_dispatch_admin_init(void *admin_evm) {
  if (event_message_attach(admin_evm, OPTICS_DISPATCH_MSG_TYPE(DISPATCH_SET_ADMIN_STATE),
                           optics_driver_dispatch_set_admin_state, nullptr) != 0) {
    const int err = errno;
    OPTICS_TRACE_ERROR("Admin Event message attach failed, code = %d, rc = %d (%s)", (int)DISPATCH_SET_ADMIN_STATE,
                       err, cerr_strerror((uint32_t)err));
    return CERR_POSIX_EINVAL;
  }
  fill_std_rec(&g_admin_rec);
  if (event_message_attach(admin_evm, MSG_TYPE_DEFAULT, optics_dispatch_admin_msg, nullptr) != 0) {
    OPTICS_TRACE_ERROR("Event message attach failed for admin handler\n");
    return CERR_POSIX_EINVAL;
  }
  OPTICS_TRACE("Optics dispatch admin init success\n");
  optics::boot_trace("Slot %d Optics dispatch admin init success", own_slot(), 0);
  return 0;
}

int optics_dispatch_std_msg(event_msg_t *msg, void *) {
  OPTICS_TRACE("Received standard message in dispatcher\n");
  return msg_std_msg(msg->clinfo, msg->data, 4096, &g_std_rec);
}

int optics_dispatch_admin_msg(event_msg_t *msg, void *) {
  OPTICS_TRACE("Received admin message in dispatcher\n");
  return msg_std_msg(msg->clinfo, msg->data, 4096, &g_admin_rec);
}

int optics_dispatch_client_open(uint32_t clinfo) {
  OPTICS_TRACE("Received standard client open message in dispatcher\n");
  auto *conn = static_cast<client_conn *>(malloc(sizeof(client_conn)));
  if (conn == nullptr) {
    if (msg_error(clinfo, CERR_POSIX_ENOMEM) != 0)
      OPTICS_TRACE_ERROR("msg_error failed for client %s\n", cerr_strerror((uint32_t)errno));
    OPTICS_TRACE_ERROR("clinfo 0x%x no memory for client_conn\n", clinfo);
    return 0;
  }
  conn->clinfo = clinfo;
  conn->client_id = -1;
  if (!conn_adopt(conn)) {
    free(conn);
    if (msg_error(clinfo, CERR_POSIX_ENOMEM) != 0)
      OPTICS_TRACE_ERROR("msg_error failed for client %s\n", cerr_strerror((uint32_t)errno));
    OPTICS_TRACE_ERROR("clinfo 0x%x no memory for client_conn\n", clinfo);
    return 0;
  }
  if (msg_clinfo_save_datum(clinfo, conn) != 0) {
    const int err = errno;
    OPTICS_TRACE_ERROR("clinfo 0%x msg_clinfo_save_datum errno %d %s\n", clinfo, err, cerr_strerror((uint32_t)err));
    conn_release(conn);
    msg_error(clinfo, err);
    return 0;
  }
  if (msg_clinfo_hold(clinfo) != 0) {
    const int err = errno;
    OPTICS_TRACE_ERROR("clinfo 0x%x msg_clinfo_hold errno %d %s\n", clinfo, err, cerr_strerror((uint32_t)err));
    msg_clinfo_save_datum(clinfo, nullptr);
    conn_release(conn);
    msg_error(clinfo, err);
    return 0;
  }
  return 1;
}

int optics_dispatch_client_close(uint32_t clinfo) {
  OPTICS_TRACE("Received standard client close message in dispatcher\n");
  errno = 0;
  client_conn *conn = conn_of(clinfo);
  if (conn == nullptr) {
    const int err = errno;
    OPTICS_TRACE_ERROR("msg_clinfo_get_data(clinfo 0x%x) errno %d %s\n", clinfo, err, cerr_strerror((uint32_t)err));
    return 1;
  }
  if (msg_clinfo_save_datum(clinfo, nullptr) != 0)
    OPTICS_TRACE_ERROR("msg_clinfo_save_datum(clinfo 0x%x, NULL) errno %d %s\n", clinfo, errno,
                       cerr_strerror((uint32_t)errno));
  if (msg_clinfo_unhold(clinfo) != 0)
    OPTICS_TRACE_ERROR("msg_clinfo_unhold(clinfo 0x%x) errno %d %s\n", clinfo, errno, cerr_strerror((uint32_t)errno));
  // Every name registered over this connection goes with it, not only the last: a client that registered several
  // must not leave the others live (and counted against its process) for ever.
  if (conn->client_id >= 0) {
    std::lock_guard<std::mutex> lock(g_clients_mu);
    for (int id = 0; id < OPTICS_DISPATCH_MAX_CLIENTS; ++id) {
      optics_dispatch_client *c = optics_dispatch_clients[id];
      if (c == nullptr || c->clinfo != clinfo || c->state == OPTICS_DISPATCH_CLIENT_DISCONNECTED) continue;
      OPTICS_TRACE("client disconnected %s CB=%d state=0x%x\n", c->name != nullptr ? c->name : "", id, c->state);
      msg_clinfo_unhold(c->clinfo);
      const bool release = c->state != OPTICS_DISPATCH_CLIENT_REGISTERED;
      OPTICS_TRACE("Client %s free, free_client %d\n", c->name != nullptr ? c->name : "", release ? 1 : 0);
      if (release) {
        optics_dispatch_clients[id] = nullptr;
        free_client(c);
      } else {
        c->state = OPTICS_DISPATCH_CLIENT_DISCONNECTED;
      }
    }
  }
  conn_release(conn);
  return 1;
}

int optics_dispatch_client_register(event_msg_t *msg, void *) {
  const uint8_t *data = static_cast<const uint8_t *>(msg->data);
  uint8_t id_space[4] = {0, 0, 0, 0};
  if (msg->len >= OPTICS_DISPATCH_HDR + 4) memcpy(id_space, data + OPTICS_DISPATCH_HDR, 4);
  int status = optics_dispatch::allowed(msg, DISPATCH_CLIENT_REGISTER);
  // The name is looked for only within the bytes received: one without its end is refused.
  const char *name = nullptr;
  if (status == 0) {
    if (msg->len > OPTICS_DISPATCH_NAME_OFF &&
        memchr(data + OPTICS_DISPATCH_NAME_OFF, 0, msg->len - OPTICS_DISPATCH_NAME_OFF) != nullptr)
      name = reinterpret_cast<const char *>(data + OPTICS_DISPATCH_NAME_OFF);
    else
      status = CERR_POSIX_EINVAL;
  }
  if (status == 0 && platform_client_name(name)) status = platform_name_allowed(msg, name);
  if (status == 0) {
    std::lock_guard<std::mutex> lock(g_clients_mu);
    int slot = -1;
    bool fresh = false;
    status = claim_slot(name, msg->uid, msg->pid, &slot, &fresh);
    if (status == 0) {
      status = fill_record(msg, slot, name, data + OPTICS_DISPATCH_SIGEV_OFF);
      if (status != 0)
        undo_claim(slot, fresh);
      else
        optics_dispatch::put_u32(id_space, (uint32_t)slot);
    }
  }
  if (status != 0)
    OPTICS_TRACE_ERROR("Call to create client %s failed: %s\n", name != nullptr ? name : "",
                       cerr_strerror((uint32_t)status));
  if (msg_reply(msg->clinfo, status, id_space, sizeof id_space) != 0)
    OPTICS_TRACE_ERROR("msg_reply in register_cb failed with error (%s)\n", cerr_strerror((uint32_t)errno));
  return 0;
}

int optics_phy_timing_cb(void *port_desc, uint32_t value) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (ctx == nullptr) {
    OPTICS_TRACE_ERROR("Invalid context\n");
    return CERR_POSIX_EINVAL;
  }
  optics_phy_timing_desc desc{};
  if (port_desc != nullptr) memcpy(&desc, port_desc, sizeof desc);
  optics_card_ctx &card = ctx->card[0];
  Optics_Ctrl_ctx &ctrl = card.controller[0];
  // The range is checked against the port records too: a controller's numbering comes from the platform.
  if (port_desc == nullptr || desc.port < ctrl.start_port || desc.port >= (uint32_t)ctrl.start_port + ctrl.num_ports ||
      desc.port >= OPTICS_MAX_PORTS) {
    OPTICS_TRACE_ERROR("Invalid port %d\n", (int)desc.port);
    return CERR_POSIX_EINVAL;
  }
  if (auto set_synce = optics_pd_port_op_set_synce(ctrl.optics[desc.port].pd_port_ops))
    set_synce(OPTICS_PD_KEY(0, card.slot), desc.port, (uint8_t)value, desc.state == 1 ? 1 : 0);
  return 0;
}

}  // extern "C"

// The core's client events go out over this table's walks.
extern "C" void optics_dispatch_wire_hooks(void) { optics_notify_set_client_senders(optics_dispatch_client_senders()); }

namespace optics_dispatch {

namespace {

// Codes that only read: a local client of the platform is enough.
bool is_read(uint32_t code) {
  switch (code) {
    case DISPATCH_PORT_PROP:
    case DISPATCH_CLIENT_REGISTER:
    case DISPATCH_PHY_DETAILS:
    case DISPATCH_QSA_SFP_STATE:
    case DISPATCH_OP_TYPE_INFO:
    case DISPATCH_CARD_TYPE:
    case DISPATCH_OPER_REG_DETAILS:
    case DISPATCH_OPER_PHY_EEPROM:
    case DISPATCH_OPER_INTERNAL_DETAILS:
    case DISPATCH_GET_SYNCE:
    case DISPATCH_ADMIN_EVM_REQ:
      return true;
    default:
      return false;
  }
}

}  // namespace

int allowed(const event_msg_t *msg, uint32_t code) {
  if (peer_allows(msg, is_read(code) ? PEER_CLASS_READ : PEER_CLASS_PORT_CONTROL)) return 0;
  OPTICS_TRACE_ERROR("Dispatch request %u refused for uid %u pid %d\n", code, (unsigned)msg->uid, (int)msg->pid);
  return PEER_POLICY_REFUSED;
}

void reply(const event_msg_t *msg, const char *what, int32_t status, const void *body, size_t len) {
  if (msg_reply(msg->clinfo, status, body, len) != 0) {
    const int err = errno;
    OPTICS_TRACE_ERROR("%s: msg_reply to client 0x%x failed, errno %d (%s)\n", what, msg->clinfo, err,
                       cerr_strerror((uint32_t)err));
  }
}

bool get_u8(const event_msg_t *msg, size_t off, uint8_t *out) {
  if (off >= msg->len) return false;
  *out = static_cast<const uint8_t *>(msg->data)[off];
  return true;
}

bool get_u16(const event_msg_t *msg, size_t off, uint16_t *out) {
  if (off + 2 > msg->len) return false;
  const uint8_t *p = static_cast<const uint8_t *>(msg->data) + off;
  *out = (uint16_t)(p[0] | (uint16_t)p[1] << 8);
  return true;
}

bool get_u32(const event_msg_t *msg, size_t off, uint32_t *out) {
  if (off + 4 > msg->len) return false;
  const uint8_t *p = static_cast<const uint8_t *>(msg->data) + off;
  *out = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
  return true;
}

bool get_subport_req(const event_msg_t *msg, SubportReq *out) {
  return get_u16(msg, 20, &out->port) && get_u16(msg, 22, &out->inst) && get_u32(msg, 24, &out->subport) &&
         get_u16(msg, 28, &out->slot) && get_u32(msg, 32, &out->word);
}

void put_u32(uint8_t *buf, uint32_t v) {
  buf[0] = (uint8_t)v;
  buf[1] = (uint8_t)(v >> 8);
  buf[2] = (uint8_t)(v >> 16);
  buf[3] = (uint8_t)(v >> 24);
}

uint32_t request_slot(uint32_t req_slot) {
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  return ctx->instance_valid != 0 ? req_slot : ctx->slot;
}

PortRef find_ctrl(const char *what, uint32_t req_slot, uint32_t instance) {
  PortRef r;
  r.slot = request_slot(req_slot);
  r.card_idx = optics_get_card_idx_from_slot(r.slot);
  if (r.card_idx < 0) {
    OPTICS_TRACE_ERROR("Can't find card idx from slot %d\n", (int)r.slot);
    return r;
  }
  // The instance picks a controller record: one beyond the records is refused before anything is read.
  if (instance >= OPTICS_MAX_CTRL) {
    OPTICS_TRACE_ERROR("%s: invalid instance %u\n", what, instance);
    return r;
  }
  r.card = optics_card_by_idx(r.card_idx);
  r.ctrl_idx = instance;
  r.ctrl = &r.card->controller[instance];
  r.status = 0;
  return r;
}

PortRef find_port(const char *what, uint32_t req_slot, uint32_t instance, uint32_t port) {
  PortRef r = find_ctrl(what, req_slot, instance);
  if (r.status != 0) return r;
  if (port < r.ctrl->start_port || port >= (uint32_t)r.ctrl->start_port + r.ctrl->num_ports ||
      port >= OPTICS_MAX_PORTS) {
    OPTICS_TRACE_ERROR("%s: Ctrl %u invalid port %u\n", what, instance, port);
    r.status = CERR_POSIX_EINVAL;
    return r;
  }
  r.port_num = port;
  r.port = &r.ctrl->optics[port];
  return r;
}

}  // namespace optics_dispatch
