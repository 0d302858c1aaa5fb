// The standby's rack-scope client of the active manager.
#include "optics_ha.h"
#include "optics_notify.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostos/platform/platform.h"
#include "optics_core.h"

// Keeps the standby's port records in step with the active manager over one connection. Control
// starts in optics_rack_client_open, which hooks up the callbacks and starts the lookup; the
// directory's entries then reach the endpoint filter, which picks the peer and records its node in
// the file's shared state. The two update callbacks follow one path: check the sender against that
// node, check the indices, write the port record, acknowledge. An update therefore passes only
// after the filter has connected, and closing the client shuts that gate again.
optics_srv_handle_t *rack_srv_handle = nullptr;

namespace {

// Also sizes the buffer the wanted name is printed into, so that name must fit with its
// terminator.
constexpr uint32_t kNameLen = 32;  // service names are compared over at most this many characters

// The peer the client connected to: updates are taken from its connection only.
bool g_peer_connected = false;
// Meaningful only while g_peer_connected is true; closing the client clears the flag and leaves
// the old number here.
uint32_t g_peer_node = 0;

// malloc(0) may return null, which a caller can't tell from running out of memory, so an empty
// request still gets one byte. endpoint_free must release what this hands out.
void *endpoint_alloc(uint64_t size, void *) { return malloc(size == 0 ? 1 : size); }
void endpoint_free(void *p, void *) { free(p); }

// Equal over at most kNameLen characters; a value is read only while it still matches the wanted name, so a
// value without a terminator is never read past the name's length.
bool same_name(const char *value, const char *wanted) {
  for (uint32_t i = 0; i < kNameLen; ++i) {
    // The mismatch test comes before the terminator test, so a shorter value stops here on its own
    // terminator. With "optics_driver_1" wanted, the value "optics_driver_12" fails at index 15,
    // where '2' meets the terminator: a prefix is not a match.
    if (value[i] != wanted[i]) return false;
    if (wanted[i] == '\0') return true;
  }
  return true;
}

// A manager without a valid instance number works on card 0.
uint32_t card_index(const optics_driver_ctx *ctx) { return ctx->instance_valid ? ctx->instance : 0; }

// Whether the request came over the connection to the active peer.
bool from_active(optics_srv_handle_t *h, const void *req_ctx) {
  // Starts at 0 so that the trace below prints a defined number even when the lookup fails.
  uint32_t node = 0;
  const int rc = optics_srv_request_peer_node(h, req_ctx, &node);
  // All three must hold: the request's node is known, the filter has connected to a peer, and the
  // two nodes agree. Without the flag, a node number left from an earlier connection could still
  // match.
  if (rc == 0 && g_peer_connected && node == g_peer_node) return true;
  OPTICS_TRACE_ERROR("Update from node 0x%x (rc %d) refused: not the active's connection", node, rc);
  return false;
}

// The shared bound checks of both updates: the card is looked at (and traced) but applied to all the same.
optics_ctx *update_port(uint32_t ctrl, uint32_t port, const char *port_fmt) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  const uint32_t k = card_index(ctx);
  if (!ctx->card[k].present) OPTICS_TRACE_ERROR("Card Idx %d. Card not present", (int)k);
  if (ctrl >= OPTICS_MAX_CTRL) {
    OPTICS_TRACE_ERROR("Card Idx %d. Inst %d >= Max %d", (int)k, (int)ctrl, OPTICS_MAX_CTRL);
    return nullptr;
  }
  if (port >= OPTICS_MAX_PORTS) {
    OPTICS_TRACE_ERROR(port_fmt, (int)k, (int)port, OPTICS_MAX_PORTS);
    return nullptr;
  }
  // The pointer is formed only after both indices are below their limits; null tells the caller to
  // refuse the update before touching any record.
  return &ctx->card[k].controller[ctrl].optics[port];
}

// Every update is acknowledged, refused ones with 22 (the active's sender does not act on the result).
template <class Resp>
void ack(optics_srv_handle_t *h, uint32_t rc, void *req_ctx, void (*set_rc)(Resp *, uint32_t),
         int (*send)(optics_srv_handle_t *, const Resp *, uint32_t, uint32_t, void *)) {
  // Resp is deduced from both the setter and the sender, so pairing functions of different
  // response types does not compile.
  Resp resp;
  memset(&resp, 0, sizeof resp);
  set_rc(&resp, rc);
  send(h, &resp, 1, 0, req_ctx);
  OPTICS_TRACE("Update from Active: DONE");
}
void ack_op_type(optics_srv_handle_t *h, uint32_t rc, void *req_ctx) {
  ack(h, rc, req_ctx, vexl_op_type_resp_set_rc, optics_srv_op_type_resp);
}
void ack_oir(optics_srv_handle_t *h, uint32_t rc, void *req_ctx) {
  ack(h, rc, req_ctx, vexl_optics_oir_event_resp_set_rc, optics_srv_optics_oir_event_resp);
}

// One directory entry: its decoded endpoint when it names the wanted service, else false (traced).
bool entry_offers(const optics_srv_ds_entry &e, int index, const char *wanted, int slot, vexl_cipc_endpoint *ep) {
  if (e.kind != OPTICS_SRV_DS_KIND_USABLE) {
    OPTICS_TRACE("slot %d. endpoint at index %d is of kind %u: skipped", slot, index, e.kind);
    return false;
  }
  if (e.attrs == nullptr && e.attr_count != 0) {
    OPTICS_TRACE_ERROR("slot %d. endpoint at index %d lists %u attributes without an array: skipped", slot, index,
                       e.attr_count);
    return false;
  }
  // Zeroed before decoding because the failure path frees it even when the entry carries no
  // endpoint and the decoder never ran.
  memset(ep, 0, sizeof *ep);
  if (e.endpoint == nullptr ||
      vexl_cipc_endpoint_decode_ext(ep, e.endpoint, e.endpoint_len, endpoint_alloc, nullptr, 0) < 0) {
    OPTICS_TRACE_ERROR("slot %d. error in extracting endpoint at index: %d", slot, index);
    vexl_cipc_endpoint_free_ext(ep, endpoint_free, nullptr, 0);
    return false;
  }
  // One matching name attribute is enough. The loop still runs through the rest so that each
  // usable name appears in the trace.
  bool named = false;
  for (uint32_t a = 0; a < e.attr_count; ++a) {
    const optics_srv_ds_attr &at = e.attrs[a];
    if (at.type != OPTICS_SRV_DS_ATTR_NAME || (at.flags & OPTICS_SRV_DS_ATTR_VALUE_PRESENT) == 0 ||
        at.value == nullptr)
      continue;
    OPTICS_TRACE("slot %d. found attribute tag value %.32s", slot, at.value);
    named = named || same_name(at.value, wanted);
  }
  // On true the decoded endpoint belongs to the caller, who must free it; on false it has already
  // been freed here.
  if (!named) vexl_cipc_endpoint_free_ext(ep, endpoint_free, nullptr, 0);
  return named;
}

}  // namespace

extern "C" {

void optics_rack_client_open(void) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (rack_srv_handle != nullptr) {
    OPTICS_TRACE("RACK Scope Optics Service client already open");
    return;
  }
  optics_srv_handle_t *h = nullptr;
  int rc = optics_srv_handle_create(&h, event_manager_levm_get(ctx->evh), 0);
  if (rc != 0) {
    OPTICS_TRACE_ERROR("Unable to create optics_srv handle to connect to active. rc %d", rc);
    return;
  }
  // The callbacks are set before connecting, so the lookup that connect starts finds them in
  // place.
  optics_srv_set_connect_callback(h, optics_rack_srv_connect_cb);
  optics_srv_set_disconnect_callback(h, optics_rack_srv_disconnect_cb);
  optics_srv_set_error_callback(h, optics_rack_srv_error_cb);
  optics_srv_set_op_type_callback(h, optics_rack_srv_op_type_cb);
  optics_srv_set_optics_oir_event_callback(h, optics_rack_srv_oir_event_cb);
  optics_srv_set_ds_endpoint_filter_callback(h, optics_rack_srv_endpoint_filter_cb);
  rc = optics_srv_connect(h, 0);
  if (rc != 0) {
    // The handle is still local here, so it is destroyed at once. rack_srv_handle stays null and a
    // later open can try again.
    optics_srv_handle_destroy(h);
    OPTICS_TRACE_ERROR("Unable to connect to active drvr. rc %d", rc);
    return;
  }
  g_peer_connected = false;
  rack_srv_handle = h;
}

void optics_rack_client_close(void) {
  if (rack_srv_handle == nullptr) return;
  optics_srv_disconnect(rack_srv_handle, 0);
  optics_srv_handle_destroy(rack_srv_handle);
  rack_srv_handle = nullptr;
  g_peer_connected = false;
}

// A good status here does not by itself let updates through; the endpoint filter records the peer.
void optics_rack_srv_connect_cb(optics_srv_handle_t *, int status) {
  if (status == 0)
    OPTICS_TRACE("RACK Scope Optics Service Connected");
  else
    OPTICS_TRACE_ERROR("ERR: 0x%x. RACK Scope Optics Service Connect", (unsigned)status);
}

void optics_rack_srv_disconnect_cb(optics_srv_handle_t *, int status) {
  if (status == 0)
    OPTICS_TRACE("RACK Scope Optics Service Disconnected");
  else
    OPTICS_TRACE_ERROR("ERR: 0x%x. RACK Scope Optics Service Disconnect", (unsigned)status);
}

void optics_rack_srv_error_cb(optics_srv_handle_t *, int error) {
  OPTICS_TRACE_ERROR("Unknown RACK Scope Optics Service Connection: error %d", error);
}

void optics_rack_srv_endpoint_filter_cb(optics_srv_handle_t *h, const optics_srv_ds_entry *list, int count) {
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  const int slot = (int)ctx->instance;
  char wanted[kNameLen];
  // Instance 1 looks for "optics_driver_1". The longest int gives 25 characters, so the text is
  // never cut at 32.
  snprintf(wanted, sizeof wanted, "optics_driver_%d", (int)ctx->instance);
  if (g_peer_connected) {
    OPTICS_TRACE("slot %d. already connected to the active on node 0x%x", slot, g_peer_node);
    return;
  }
  uint32_t partner = 0;
  const int prc = platform_get_my_partner_node(&partner);
  if (prc != 0) {
    OPTICS_TRACE_ERROR("slot %d. no partner node (rc %d): not connecting to any endpoint", slot, prc);
    return;
  }
  // Stops at the first successful connect; after a failed one the next entry is tried. A null list
  // or a count of zero connects to nothing.
  for (int i = 0; list != nullptr && i < count && !g_peer_connected; ++i) {
    vexl_cipc_endpoint ep;
    if (!entry_offers(list[i], i, wanted, slot, &ep)) continue;
    // The name alone does not settle it: an endpoint with the right name on another node is passed
    // over.
    if (ep.node_id != partner) {
      OPTICS_TRACE_ERROR("slot %d. endpoint at index %d is on node 0x%x, not the active's 0x%x: skipped", slot, i,
                         ep.node_id, partner);
    } else {
      const int rc = optics_srv_connect_with_endpoint(h, &ep, 0);
      if (rc == 0) {
        OPTICS_TRACE("Connect to slot %d drvr. SUCCESS", slot);
        g_peer_connected = true;
        g_peer_node = partner;
      } else {
        OPTICS_TRACE_ERROR("Connect to slot %d drvr. FAILED. rc %d", slot, rc);
      }
    }
    vexl_cipc_endpoint_free_ext(&ep, endpoint_free, nullptr, 0);
  }
}

// A null message is dropped without an acknowledgement. Otherwise all checks come before the first
// write, so a refused update leaves the record whole.
void optics_rack_srv_op_type_cb(optics_srv_handle_t *h, const vexl_op_type *msg, void *req_ctx) {
  if (msg == nullptr) return;
  OPTICS_TRACE("Update from Active: port %d, inst %d, op_type %d breakout type %d, ifh count %d, breakout in "
               "progress: %s",
               (int)msg->optics_num, (int)msg->controller_num, (int)msg->op_type, (int)msg->breakout_type,
               (int)msg->ifh_count, msg->breakout_in_progress ? "TRUE" : "FALSE");
  if (!from_active(h, req_ctx)) return ack_op_type(h, CERR_POSIX_EINVAL, req_ctx);
  optics_ctx *p = update_port(msg->controller_num, msg->optics_num, "Card Idx %d. Port %d >= Max %d");
  // Checked at full width before the count is narrowed to 8 bits below; a count equal to
  // OPTICS_MAX_IFH is accepted.
  if (p != nullptr && msg->ifh_count > OPTICS_MAX_IFH) {
    OPTICS_TRACE_ERROR("Card Idx %d. ifh count %d > Max %d", (int)card_index(optics_get_driver_ctx()),
                       (int)msg->ifh_count, OPTICS_MAX_IFH);
    p = nullptr;
  }
  if (p == nullptr) return ack_op_type(h, CERR_POSIX_EINVAL, req_ctx);
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  p->op_type = msg->op_type;
  p->bo_type = msg->breakout_type;
  p->ifh_count = (uint8_t)msg->ifh_count;
  p->breakout_in_progress = msg->breakout_in_progress ? 1 : 0;
  // The shared array is optional and has its own size, so the port is checked against that as well
  // as against OPTICS_MAX_PORTS.
  if (ctx->ea_shmem != nullptr && msg->optics_num < OPTICS_EA_SHMEM_SIZE)
    ctx->ea_shmem[msg->optics_num] = (uint8_t)p->breakout_in_progress;
  ack_op_type(h, 0, req_ctx);
}

void optics_rack_srv_oir_event_cb(optics_srv_handle_t *h, const vexl_optics_oir_event *msg, void *req_ctx) {
  if (msg == nullptr) return;
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  const optics_card_ctx &card = ctx->card[card_index(ctx)];
  const vexl_port_properties &pp = msg->properties;
  OPTICS_TRACE("Update from Active: slot %d port %d, inst %d, State %d | optics type %d, default_autoneg %d, port "
               "mode %d, fec_supported %d, fec_type %d, fec_enable %d, power_budget_granted %d, notify %d",
               (int)card.slot, (int)msg->optics_num, (int)msg->controller_num, (int)msg->state, (int)pp.optics_type,
               (int)pp.default_autoneg, (int)pp.port_mode, (int)pp.fec_supported, (int)pp.fec_type,
               (int)pp.fec_enable, (int)pp.power_budget_granted, (int)msg->notify);
  if (!from_active(h, req_ctx)) return ack_oir(h, CERR_POSIX_EINVAL, req_ctx);
  optics_ctx *p = update_port(msg->controller_num, msg->optics_num, "Card Idx %d. Port %dc >= Max %d");
  if (p == nullptr) return ack_oir(h, CERR_POSIX_EINVAL, req_ctx);
  // A state no port can have is refused like a port out of range.
  if (port_event(p, optics_port_restore_event(msg->state)) != 0) return ack_oir(h, CERR_POSIX_EINVAL, req_ctx);
  // The port's state has already moved by this point. On a removal the property fields below are
  // left as they were.
  const bool present = OPTICS_STATE_IS_PRESENT(msg->state);
  if (present) {
    p->optics_type = pp.optics_type;
    p->default_autoneg = (uint8_t)pp.default_autoneg;
    p->port_mode = pp.port_mode;
    p->fec_supported = pp.fec_supported;
    p->fec_type = pp.fec_type;
    p->fec_enable = pp.fec_enable;
    if (p->restart_rec != nullptr) p->restart_rec->power_budget_granted = (uint8_t)pp.power_budget_granted;
  }
  // Clients are told after the record is updated, and by the card's slot, not its index. With
  // notify at 0 the record changes silently.
  if (msg->notify != 0)
    optics_notify_clients(card.slot, msg->optics_num, msg->controller_num, (uint8_t)msg->speed_chg,
                          present ? 1 : 0, 0, nullptr);
  ack_oir(h, 0, req_ctx);
}

// Only drops the pointer; unlike optics_rack_client_close it neither disconnects nor destroys a
// live handle.
void optics_rack_client_reset(void) {
  rack_srv_handle = nullptr;
  g_peer_connected = false;
  g_peer_node = 0;
}

}  // extern "C"
