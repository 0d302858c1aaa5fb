// The dispatcher's walks over its client table that carry the manager's client events (the core's notifications
// hand them here): every client or those whose name contains a filter, and the two clients of a name of their own.
#include <errno.h>
#include <string.h>

#include "hostos/cerr/cerr.h"
#include "optics_notify.h"
#include "optics_servers.h"

namespace {

// Every client (or those whose name contains the filter) gets the value; the first failed send ends the walk.
// 0 or the send's errno.
int send_all(uint32_t value, uint32_t slot, uint32_t port, uint32_t ctrl, uint32_t speed_chg, uint32_t inserted,
             uint32_t type, const char *filter) {
  optics_dispatch_clients_lock();
  int rc = 0;
  for (int i = 0; i < OPTICS_DISPATCH_MAX_CLIENTS && rc == 0; ++i) {
    const optics_dispatch_client *c = optics_dispatch_clients[i];
    if (c == nullptr) continue;
    const char *name = c->name != nullptr ? c->name : "";
    if (filter != nullptr && strstr(name, filter) == nullptr) continue;
    OPTICS_TRACE("Client #%d: 0x%p, clinfo %x, sigev %p, name: %s msg %d\n", i, (const void *)c, c->clinfo,
                 (const void *)c->sigev, name, (int)type);
    if (msg_send_event_value(c->clinfo, c->sigev, value) != 0) {
      rc = errno;
      OPTICS_TRACE_ERROR(
          "slot %d port %d inst %d speed change %d inserted %d client_msg_type %d msg_send_event to %s (id=%d) "
          "returned error %s\n",
          (int)slot, (int)port, (int)ctrl, (int)speed_chg, (int)inserted, (int)type, name, c->client_id,
          cerr_strerror((uint32_t)rc));
    }
  }
  optics_dispatch_clients_unlock();
  return rc;
}

// The one client of exactly that name, for the named events; the walk's lock is held by the caller.
const optics_dispatch_client *named_client(const char *want, int *slot) {
  for (int i = 0; i < OPTICS_DISPATCH_MAX_CLIENTS; ++i) {
    const optics_dispatch_client *c = optics_dispatch_clients[i];
    if (c != nullptr && c->name != nullptr && strcmp(c->name, want) == 0) {
      *slot = i;
      return c;
    }
  }
  return nullptr;
}

void send_portmode(uint32_t slot, uint32_t port, uint32_t instance, uint32_t is_create) {
  optics_dispatch_clients_lock();
  int i = -1;
  if (const optics_dispatch_client *c = named_client(OPTICS_PORTMODE_CLIENT_NAME, &i)) {
    OPTICS_TRACE("Client #%d: 0x%p, clinfo %x, sigev %p, name: %s slot %d port %d inst %d is_create %d\n", i,
                 (const void *)c, c->clinfo, (const void *)c->sigev, c->name, (int)slot, (int)port, (int)instance,
                 (int)is_create);
    const uint32_t value = optics_client_event_value(slot, port, instance, 0, is_create, OPTICS_CLIENT_EV_OIR);
    if (msg_send_event_value(c->clinfo, c->sigev, value) != 0)
      OPTICS_TRACE_ERROR("msg_send_event to %s (id=%d) returned error %s\n", c->name, c->client_id,
                         cerr_strerror((uint32_t)errno));
  }
  optics_dispatch_clients_unlock();
}

int send_dying_gasp(uint32_t opcode, uint32_t index, uint32_t vrf_id) {
  optics_dispatch_clients_lock();
  int rc = CERR_POSIX_EAGAIN;
  int i = -1;
  if (const optics_dispatch_client *c = named_client(OPTICS_DYING_GASP_CLIENT_NAME, &i)) {
    OPTICS_TRACE("Client #%d: 0x%p, clinfo %x, sigev %p, name: %s\n", i, (const void *)c, c->clinfo,
                 (const void *)c->sigev, c->name);
    OPTICS_TRACE("passed vrf_id:0x%x index:%u opcode:%u\n", vrf_id & 0xffffu, index & 0xffu, opcode & 0xffu);
    rc = 0;
    if (msg_send_event_value(c->clinfo, c->sigev, optics_dying_gasp_event_value(opcode, index, vrf_id)) != 0) {
      rc = errno;
      OPTICS_TRACE_ERROR("msg_send_event to %s (id=%d) returned error %s\n", c->name, c->client_id,
                         cerr_strerror((uint32_t)rc));
    }
  }
  optics_dispatch_clients_unlock();
  return rc;
}

constexpr optics_client_senders kClientSenders = {send_all, send_portmode, send_dying_gasp};

}  // namespace

extern "C" const optics_client_senders *optics_dispatch_client_senders(void) { return &kClientSenders; }
