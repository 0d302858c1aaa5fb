// What the manager tells the outside, handed to the senders the servers register: every part below the servers
// reaches the clients and the standby through here instead of through the servers' own headers.
#include "optics_notify.h"

#include <atomic>

namespace {

// Each pointer is null until a record is registered. The release store pairs with the acquire
// load, so a thread that sees the pointer also sees the function pointers written into the record
// before registration.
std::atomic<const optics_client_senders *> g_client_senders{nullptr};
std::atomic<const optics_server_senders *> g_server_senders{nullptr};

const optics_client_senders *client_senders() { return g_client_senders.load(std::memory_order_acquire); }
const optics_server_senders *server_senders() { return g_server_senders.load(std::memory_order_acquire); }

}  // namespace

extern "C" {

// Only the address is kept. A thread that loaded the old record just before a NULL or a
// replacement is stored may still call through it, so a record must stay valid after being taken
// back.
void optics_notify_set_client_senders(const optics_client_senders *senders) {
  g_client_senders.store(senders, std::memory_order_release);
}

void optics_notify_set_server_senders(const optics_server_senders *senders) {
  g_server_senders.store(senders, std::memory_order_release);
}

const optics_client_senders *optics_notify_get_client_senders(void) { return client_senders(); }
const optics_server_senders *optics_notify_get_server_senders(void) { return server_senders(); }

uint32_t optics_client_event_value(uint32_t slot, uint32_t port, uint32_t ctrl_idx, uint32_t second_flag,
                                   uint32_t first_flag, uint32_t type) {
  // Each field is masked before its shift so that an oversized value cannot spill into its
  // neighbour; port 300 goes out as 44. Slot 2, port 5, controller 1, second flag 0, first flag 1
  // and type 0 give 0x20510100.
  return (slot & 0xfu) << 28 | (port & 0xffu) << 20 | (ctrl_idx & 0xfu) << 16 | (second_flag & 0xfu) << 12 |
         (first_flag & 0xfu) << 8 | (type & 0xfu);
}

uint32_t optics_dying_gasp_event_value(uint32_t opcode, uint32_t index, uint32_t vrf_id) {
  // Opcode 2, index 1 and VRF id 5 give 0x120 + 0x50000 + 3 = 0x50123. The low four bits are zero
  // before the 3 is added, so it never carries.
  return (((opcode & 0xffu) << 4) | ((index & 0xffu) << 8)) + (vrf_id << 16) + 3u;
}

int optics_notify_clients(uint8_t slot, uint8_t port, uint8_t ctrl_idx, uint32_t speed_chg, uint32_t inserted,
                          uint32_t msg_type, const char *name) {
  const uint32_t value = optics_client_event_value(slot, port, ctrl_idx, speed_chg, inserted, msg_type);
  // Loaded once, so the null tests and the call use the same record even if another thread
  // replaces it in between.
  const optics_client_senders *s = client_senders();
  // Without a sender the result is 0, as after a complete walk, so an insertion or removal event
  // still goes on to the standby.
  const int rc = s != nullptr && s->clients != nullptr
                     ? s->clients(value, slot, port, ctrl_idx, speed_chg, inserted, msg_type, name)
                     : 0;
  if (rc == 0 && msg_type == OPTICS_CLIENT_EV_OIR) {
    // The standby sender takes a card index, not a slot, hence the lookup. When it finds no card
    // this is only traced, and the caller still gets 0.
    const int card_idx = optics_get_card_idx_by_slot(OPTICS_PD_KEY(ctrl_idx, slot));
    if (card_idx >= 0)
      optics_notify_standby_oir((uint32_t)card_idx, port, ctrl_idx, speed_chg, 1);
    else
      OPTICS_TRACE_ERROR("Slot %d: no card to tell the standby of port %d\n", (int)slot, (int)port);
  }
  return rc;
}

void optics_notify_clients_type6(uint8_t slot, uint8_t port, uint8_t ctrl_idx, uint32_t link_state,
                                 uint32_t reason) {
  // The reason travels as the second flag and the link state as the first. The value holds just
  // four bits of each, but the sender also receives both in full.
  optics_notify_clients(slot, port, ctrl_idx, reason, link_state, OPTICS_CLIENT_EV_LINK_STATE, nullptr);
}

void optics_notify_clients_media_type(uint32_t slot, uint32_t port, uint32_t ctrl_idx, uint32_t flag) {
  optics_notify_clients((uint8_t)slot, (uint8_t)port, (uint8_t)ctrl_idx, 0, flag != 0 ? 1 : 0,
                        OPTICS_CLIENT_EV_MEDIA_TYPE, nullptr);
}

void optics_notify_clients_card_oir(uint32_t slot, uint32_t ctrl_idx, uint32_t inserted) {
  // The event concerns a whole card, so the port is sent as 0.
  optics_notify_clients((uint8_t)slot, 0, (uint8_t)ctrl_idx, 0, inserted != 0 ? 1 : 0, OPTICS_CLIENT_EV_CARD_OIR,
                        nullptr);
}

void optics_notify_clients_speed_change(uint32_t slot, uint32_t port, uint32_t ctrl_idx, uint8_t flag,
                                        uint8_t inserted) {
  // Flags are reduced to 0 or 1 because the value keeps only their low four bits: a raw 16 would
  // go out as 0.
  optics_notify_clients((uint8_t)slot, (uint8_t)port, (uint8_t)ctrl_idx, flag != 0 ? 1 : 0, inserted != 0 ? 1 : 0,
                        OPTICS_CLIENT_EV_SPEED_CHANGE, nullptr);
}

void optics_notify_portmode_client(uint32_t slot, uint32_t port, uint32_t instance, uint32_t is_create) {
  const optics_client_senders *s = client_senders();
  if (s != nullptr && s->portmode != nullptr) s->portmode(slot, port, instance, is_create);
}

int optics_notify_dying_gasp_client(uint32_t opcode, uint32_t index, uint32_t vrf_id) {
  const optics_client_senders *s = client_senders();
  return s != nullptr && s->dying_gasp != nullptr ? s->dying_gasp(opcode, index, vrf_id) : CERR_POSIX_EAGAIN;
}

void optics_notify_standby_oir(uint32_t card_idx, uint32_t port, uint32_t ctrl_idx, uint32_t speed_chg,
                               uint32_t notify) {
  const optics_server_senders *s = server_senders();
  if (s != nullptr && s->standby_oir != nullptr) s->standby_oir(card_idx, port, ctrl_idx, speed_chg, notify);
}

void optics_notify_standby_op_type(uint32_t port, uint32_t ctrl_idx, uint32_t op_type, uint32_t bo_type,
                                   uint32_t ifh_count, uint32_t bo_in_progress) {
  const optics_server_senders *s = server_senders();
  if (s != nullptr && s->standby_op_type != nullptr)
    s->standby_op_type(port, ctrl_idx, op_type, bo_type, ifh_count, bo_in_progress);
}

void optics_set_driver_state(optics_card_ctx *card, uint32_t state) {
  if (card == nullptr) return;
  if (card->driver_state == state) return;
  // The state is stored before the sender runs and even when there is none. A sender registered
  // later hears nothing until the state changes again, since repeating the same state returns
  // above.
  card->driver_state = state;
  const optics_server_senders *s = server_senders();
  if (s != nullptr && s->driver_state != nullptr) s->driver_state(state);
}

void optics_notify_card_down_done(void) {
  const optics_server_senders *s = server_senders();
  if (s != nullptr && s->card_down_done != nullptr) s->card_down_done();
}

}  // extern "C"
