// Simulated request server of the optics service (see optics_srv_ctl.h, server side): servers, their callbacks,
// test clients with a peer identity, requests decoded with libopticssrvmsg and delivered on the server's manager,
// and the replies and notifications captured encoded.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostos/common/ctl_kit.h"
#include "hostos/common/post_fn_internal.h"
#include "hostos/evm/evm.h"
#include "hostos/optics_srv/optics_srv.h"
#include "hostos/sim/optics_srv/optics_srv_ctl.h"

// Stands in for the server side of the optics service, so a test can act as the clients. Control
// functions add a client or hand in encoded request bytes; these are decoded and the server's
// callback is posted on the manager given at creation. Replies and notifications the server sends
// are encoded again and captured in one shared state, where tests read, count or wait for them. A
// server must be created and activated with a scope before a client can connect under that scope.
// One mutex guards the shared lists and counters and is released before server callbacks run,
// because those callbacks call back into these functions.
struct optics_srv_server_handle {
  void *levm = nullptr;
  std::string setters;
  uint32_t scope = 0;  // 0 until activated
  optics_srv_server_conn_cb_t connect_cb = nullptr;
  optics_srv_server_disc_cb_t disconnect_cb = nullptr;
  optics_srv_server_conn_cb_t error_cb = nullptr;
  optics_srv_driver_state_resp_cb_t driver_state_resp_cb = nullptr;
  // Indexed by request kind. Each kind has its own callback signature, so the pointers are stored
  // untyped and deliver casts them back to the type that matches the decoded record.
  void *req_cb[HOSTOS_OPTICS_SRV_REQ_COUNT] = {};
};

struct optics_srv_client_handle {
  uint32_t id = 0;
  // Not owned, and it stays set after the server is destroyed. Check it with alive, which only
  // compares addresses, before following it.
  optics_srv_server_handle *server = nullptr;
  peer_identity_t peer{};
  // Destroying a client only sets this flag. The object stays in the list, so a callback already
  // posted with its pointer still finds valid memory.
  bool destroyed = false;
  uint32_t bridge_conn = 0;  // a connection of the client side in this process that receives the notifications
};

namespace {

// One captured reply or notification: the summary handed to tests, and the encoded record itself.
// info.len equals bytes.size().
struct Msg {
  hostos_optics_srv_msg info{};
  std::vector<uint8_t> bytes;
};

// Bookkeeping for one delivered request: how many replies were captured for it, and whether its
// callback has returned. Both are needed because a server may reply inside the callback or at some
// later time.
struct Pending {
  uint32_t answers = 0;
  bool returned = false;
};

// All state of the simulated server side. mu guards the lists, maps and counters; it is not
// recursive, so a function holding it must not call another one here that locks it.
struct State {
  std::mutex mu;
  std::condition_variable captured;  // a message was captured
  hostos::ctl::control ctl{HOSTOS_OPTICS_SRV_SOP_COUNT};
  std::vector<std::unique_ptr<optics_srv_server_handle>> servers;
  std::vector<std::unique_ptr<optics_srv_client_handle>> clients;  // kept until reset: handles stay valid
  std::vector<hostos_optics_srv_activation> activations;
  std::map<const void *, std::string> setters;  // outlives the handle, for tests after a destroy
  std::map<uint32_t, Pending> pending;
  // Request ids start at 1, which keeps them apart from the 0 that notifications carry as their
  // req_id.
  uint32_t next_req = 1;
  std::vector<Msg> msgs;
  // unanswered can go down again: it rises when a callback returns without a reply and falls when
  // the first reply arrives later. twice goes up once per request, at its second reply.
  uint64_t delivered = 0, unanswered = 0, twice = 0;
};

State &st() {
  static State *s = new State;  // never destroyed: posted callbacks may run while the process exits
  return *s;
}

// Compares addresses without reading through h, so it can be asked about a handle that was already
// destroyed. The caller holds mu.
bool alive(State &s, const optics_srv_server_handle *h) {
  for (const auto &p : s.servers)
    if (p.get() == h) return true;
  return false;
}

// Finds a client by id and skips destroyed ones, so a destroyed client looks the same as an
// unknown one. The caller holds mu.
optics_srv_client_handle *client_of(State &s, uint32_t id) {
  for (const auto &c : s.clients)
    if (c->id == id && !c->destroyed) return c.get();
  return nullptr;
}

// Runs fn on the server's manager when the server still exists then.
int post(optics_srv_server_handle *h, std::function<void()> fn) {
  return hostos::ctl::post_fn(h->levm, [h, fn = std::move(fn)] {
    {
      // The check happens when the posted function runs, not when it is posted, since the server
      // may be destroyed in between. The lock ends with this block because fn runs server code
      // that may send a reply, and capture takes mu itself.
      std::lock_guard lk(st().mu);
      if (!alive(st(), h)) return;
    }
    fn();
  });
}

// Shared body of the callback setters. It appends the name to the server's log in call order, so
// setting connect and then error leaves "connect error", and runs store under mu. Setting a null
// callback is logged as well.
int set_cb(optics_srv_server_handle *h, const char *name, std::function<void(optics_srv_server_handle &)> store) {
  State &s = st();
  std::lock_guard lk(s.mu);
  if (!alive(s, h)) return EINVAL;
  std::string &log = s.setters[h];
  if (!log.empty()) log += ' ';
  log += name;
  store(*h);
  return 0;
}

// Allocator pair for the decoders. A size of 0 still allocates one byte, so a null result means
// only that memory ran out, and the memory comes back zeroed.
void *sim_alloc(uint64_t size, void *) { return calloc(1, size == 0 ? 1 : size); }
void sim_free(void *p, void *) { free(p); }

// Encodes a record (measure, then write) and captures it for the client.
template <class Rec>
int capture(optics_srv_client_handle *client, const Rec *rec, uint64_t (*encode)(const Rec *, uint8_t *, uint64_t,
                                                                                  vexl_gather_entry *, uint32_t *,
                                                                                  uint32_t),
            int kind, bool is_reply, uint32_t count, uint32_t flags, uint32_t req_id) {
  State &s = st();
  std::lock_guard lk(s.mu);
  // Entered before any argument is checked, so an armed failure is returned even for a bad client
  // and nothing is captured.
  if (auto err = s.ctl.enter(HOSTOS_OPTICS_SRV_SOP_SEND)) return *err;
  bool known = false;
  // The pointer is compared with the known clients before client->destroyed is read, so a handle
  // from outside the list is never followed.
  for (const auto &c : s.clients) known = known || c.get() == client;
  if (!known || client->destroyed || rec == nullptr) return EINVAL;
  Msg m;
  // The first call has no buffer and only yields the size; the second must write exactly that many
  // bytes, otherwise the message is dropped with EINVAL. An empty encoding skips the second call.
  const uint64_t need = encode(rec, nullptr, 0, nullptr, nullptr, 0);
  m.bytes.resize(need);
  if (need > 0 && encode(rec, m.bytes.data(), need, nullptr, nullptr, 0) != need) return EINVAL;
  m.info.client = client->id;
  m.info.kind = kind;
  m.info.is_reply = is_reply ? 1 : 0;
  m.info.req_id = req_id;
  m.info.count = count;
  m.info.flags = flags;
  m.info.len = m.bytes.size();
  if (is_reply) {
    auto it = s.pending.find(req_id);
    if (it != s.pending.end()) {
      // Testing for exactly 2 counts a request once however many replies follow: a third reply
      // leaves twice as it is.
      if (++it->second.answers == 2) ++s.twice;
      // A first reply after the callback returned takes back the count deliver added. If the
      // callback is still running, returned is false and nothing was added yet.
      if (it->second.answers == 1 && it->second.returned) --s.unanswered;
    }
  }
  s.msgs.push_back(std::move(m));
  // Wakes the waiters in hostos_optics_srv_ctl_wait_msgs, which check the number of messages
  // themselves.
  s.captured.notify_all();
  return 0;
}

// Decodes a request of one kind and delivers it to the server's callback on its manager.
template <class Rec>
int deliver(uint32_t client_id, int kind, const uint8_t *bytes, size_t len,
            int (*decode)(Rec *, const uint8_t *, uint64_t, vexl_alloc_fn, void *, uint32_t),
            void (*release)(Rec *, vexl_free_fn, void *, uint32_t), uint32_t *req_id) {
  State &s = st();
  optics_srv_client_handle *c = nullptr;
  void *cb = nullptr;
  {
    std::lock_guard lk(s.mu);
    c = client_of(s, client_id);
    if (c == nullptr || !alive(s, c->server)) return EINVAL;
    // The callback is picked here, before decoding, so a setter called after this point affects
    // later requests only. A kind without a callback gives ENOENT and uses up no request id.
    cb = c->server->req_cb[kind];
    if (cb == nullptr) return ENOENT;
  }
  // Shared ownership because std::function needs a copyable closure, which a unique_ptr capture
  // would not give.
  auto rec = std::make_shared<Rec>();
  // The record starts as all zero bytes, so the release after a failed decode meets no
  // indeterminate pointers in parts the decoder did not reach.
  memset(static_cast<void *>(rec.get()), 0, sizeof(Rec));
  const int rc = decode(rec.get(), bytes, len, sim_alloc, nullptr, 0);
  if (rc != 0) {
    release(rec.get(), sim_free, nullptr, 0);
    return rc;
  }
  uint32_t id = 0;
  {
    std::lock_guard lk(s.mu);
    id = s.next_req++;
    s.pending[id] = Pending{};
  }
  // Written before posting, because the callback may run on the manager's thread before this
  // function returns and the caller may want to match its reply by id.
  if (req_id != nullptr) *req_id = id;
  using Cb = void (*)(optics_srv_client_handle_t *, const Rec *, uint32_t);
  const int prc = post(c->server, [c, rec, id, cb, release] {
    {
      std::lock_guard lk(st().mu);
      ++st().delivered;
    }
    // Called without mu, since the server may reply from inside the callback. The decoded record
    // is released right after, so the server must copy whatever it needs for a later reply.
    reinterpret_cast<Cb>(cb)(c, rec.get(), id);
    release(rec.get(), sim_free, nullptr, 0);
    std::lock_guard lk(st().mu);
    Pending &p = st().pending[id];
    p.returned = true;
    // With a reply sent inside the callback, answers is already 1 and nothing is counted. With
    // none, unanswered goes up by one until capture sees the first reply.
    if (p.answers == 0) ++st().unanswered;
  });
  if (prc != 0) release(rec.get(), sim_free, nullptr, 0);
  return prc;
}

// Posts the error or the disconnect callback for a client. A missing callback is skipped quietly,
// so a return of 0 means the notice was posted, not that the server handled it. The client is not
// marked destroyed; that is left to the server.
int status_cb(uint32_t client_id, bool is_error, int error) {
  State &s = st();
  optics_srv_client_handle *c = nullptr;
  {
    std::lock_guard lk(s.mu);
    c = client_of(s, client_id);
    if (c == nullptr || !alive(s, c->server)) return EINVAL;
  }
  return post(c->server, [c, is_error, error] {
    optics_srv_server_handle *h = c->server;
    if (is_error) {
      if (h->error_cb != nullptr) h->error_cb(c, h, error);
    } else if (h->disconnect_cb != nullptr) {
      h->disconnect_cb(c, error);
    }
  });
}

// A notification just captured for a bridged client goes on, as encoded, to its connection of the client side.
void forward(optics_srv_client_handle *client, int (*deliver_to)(uint32_t, const uint8_t *, size_t)) {
  uint32_t conn = 0;
  std::vector<uint8_t> bytes;
  {
    std::lock_guard lk(st().mu);
    conn = client->bridge_conn;
    if (conn != 0) bytes = st().msgs.back().bytes;
  }
  if (conn != 0) deliver_to(conn, bytes.data(), bytes.size());
}

// Puts everything back to the start, including the id counters, so request and client ids repeat
// after a reset. Client and server handles from before must not be used any more.
void reset_state() {
  State &s = st();
  std::lock_guard lk(s.mu);
  s.ctl.reset();
  s.servers.clear();
  s.clients.clear();
  s.activations.clear();
  s.setters.clear();
  s.pending.clear();
  s.next_req = 1;
  s.msgs.clear();
  s.delivered = s.unanswered = s.twice = 0;
}

}  // namespace

HOSTOS_CTL_REGISTER(optics_srv_server, hostos_optics_srv_ctl_server_reset)

extern "C" {

// Creates a server that has no callbacks and is not yet reachable by clients. The state owns the
// object; the caller gets a plain pointer that is valid until destroy or reset. An armed failure
// wins over the argument check.
int optics_srv_server_handle_create(optics_srv_server_handle_t **server, void *levm, uint32_t) {
  State &s = st();
  std::lock_guard lk(s.mu);
  if (auto err = s.ctl.enter(HOSTOS_OPTICS_SRV_SOP_HANDLE_CREATE)) return *err;
  if (server == nullptr || levm == nullptr) return EINVAL;
  auto h = std::make_unique<optics_srv_server_handle>();
  h->levm = levm;
  *server = h.get();
  s.setters[h.get()];
  s.servers.push_back(std::move(h));
  return 0;
}

int optics_srv_server_set_connect_callback(optics_srv_server_handle_t *server, optics_srv_server_conn_cb_t cb) {
  return set_cb(server, "connect", [cb](optics_srv_server_handle &h) { h.connect_cb = cb; });
}
int optics_srv_server_set_disconnect_callback(optics_srv_server_handle_t *server, optics_srv_server_disc_cb_t cb) {
  return set_cb(server, "disconnect", [cb](optics_srv_server_handle &h) { h.disconnect_cb = cb; });
}
int optics_srv_server_set_error_callback(optics_srv_server_handle_t *server, optics_srv_server_conn_cb_t cb) {
  return set_cb(server, "error", [cb](optics_srv_server_handle &h) { h.error_cb = cb; });
}
int optics_srv_server_set_driver_state_resp_callback(optics_srv_server_handle_t *server,
                                                     optics_srv_driver_state_resp_cb_t cb) {
  return set_cb(server, "driver_state_resp", [cb](optics_srv_server_handle &h) { h.driver_state_resp_cb = cb; });
}

// For each entry of the request list this makes two functions: a setter that stores the callback
// at the index of its kind, and a reply function that encodes the response and captures it under
// the same kind. The case macro in hostos_optics_srv_ctl_request uses the same list, so a new
// entry there reaches both.
#define HOSTOS_OPTICS_SRV_DEFINE_(name, req, reply, resp)                                                         \
  int optics_srv_server_set_##name##_callback(optics_srv_server_handle_t *server, optics_srv_##name##_cb_t cb) { \
    return set_cb(server, #name, [cb](optics_srv_server_handle &h) {                                              \
      h.req_cb[HOSTOS_OPTICS_SRV_REQ_##name] = reinterpret_cast<void *>(cb);                                      \
    });                                                                                                           \
  }                                                                                                               \
  int optics_srv_##reply(optics_srv_client_handle_t *client, const resp *msg, uint32_t count, uint32_t flags,     \
                         uint32_t req_id) {                                                                       \
    return capture(client, msg, resp##_encode_ext, HOSTOS_OPTICS_SRV_REQ_##name, true, count, flags, req_id);     \
  }
OPTICS_SRV_SERVER_REQUESTS(HOSTOS_OPTICS_SRV_DEFINE_)
#undef HOSTOS_OPTICS_SRV_DEFINE_

int optics_srv_server_activate(optics_srv_server_handle_t *server, const optics_srv_endpoint *endpoint) {
  State &s = st();
  std::lock_guard lk(s.mu);
  // A dead server or a null endpoint is turned away before the call is counted or recorded, unlike
  // an armed failure further down.
  if (!alive(s, server) || endpoint == nullptr) return EINVAL;
  hostos_optics_srv_activation a{};
  a.server = server;
  a.endpoint = *endpoint;
  // The fault is keyed by scope, so a test can make one scope fail while another activates. A
  // failed attempt is still recorded with its rc.
  auto err = s.ctl.faults.take(HOSTOS_OPTICS_SRV_SOP_ACTIVATE, endpoint->scope);
  s.ctl.calls.note(HOSTOS_OPTICS_SRV_SOP_ACTIVATE);
  a.rc = err ? *err : 0;
  s.activations.push_back(a);
  // Only a successful activation sets the scope, and the scope is what a connecting client is
  // matched on. After a failure the server keeps the scope it had.
  if (a.rc == 0) server->scope = endpoint->scope;
  return a.rc;
}

// Frees the handle but leaves its setter log and its clients. The clients then point to a server
// that alive rejects, so requests for them give EINVAL, and callbacks still queued for it are
// dropped when they run. A second destroy gives EINVAL.
int optics_srv_server_handle_destroy(optics_srv_server_handle_t *server) {
  State &s = st();
  std::lock_guard lk(s.mu);
  for (auto it = s.servers.begin(); it != s.servers.end(); ++it)
    if (it->get() == server) {
      s.servers.erase(it);
      return 0;
    }
  return EINVAL;
}

// Marks the client as destroyed. A later send, peer query or second destroy on the same handle
// gives EINVAL.
int optics_srv_client_handle_destroy(optics_srv_client_handle_t *client) {
  State &s = st();
  std::lock_guard lk(s.mu);
  if (auto err = s.ctl.enter(HOSTOS_OPTICS_SRV_SOP_CLIENT_DESTROY)) return *err;
  for (const auto &c : s.clients)
    if (c.get() == client && !c->destroyed) {
      c->destroyed = true;
      return 0;
    }
  return EINVAL;
}

int optics_srv_client_peer(optics_srv_client_handle_t *client, peer_identity_t *peer) {
  State &s = st();
  std::lock_guard lk(s.mu);
  if (peer == nullptr) return EINVAL;
  for (const auto &c : s.clients)
    if (c.get() == client && !c->destroyed) {
      *peer = c->peer;
      return 0;
    }
  return EINVAL;
}

int optics_srv_op_type(optics_srv_client_handle_t *client, const vexl_op_type *msg, uint32_t flags) {
  const int rc = capture(client, msg, vexl_op_type_encode_ext, HOSTOS_OPTICS_SRV_NOTE_OP_TYPE, false, 0, flags, 0);
  // Passed on only when capture succeeded, so an injected send failure keeps the notification from
  // the bridged connection too.
  if (rc == 0) forward(client, hostos_optics_srv_ctl_op_type);
  return rc;
}
int optics_srv_optics_oir_event(optics_srv_client_handle_t *client, const vexl_optics_oir_event *msg,
                                uint32_t flags) {
  const int rc = capture(client, msg, vexl_optics_oir_event_encode_ext, HOSTOS_OPTICS_SRV_NOTE_OIR_EVENT, false, 0,
                         flags, 0);
  if (rc == 0) forward(client, hostos_optics_srv_ctl_oir_event);
  return rc;
}
// Captured for tests only; unlike the two notifications above, it is not passed on to a bridged
// connection.
int optics_srv_driver_state(optics_srv_client_handle_t *client, const vexl_driver_state *msg, uint32_t flags) {
  return capture(client, msg, vexl_driver_state_encode_ext, HOSTOS_OPTICS_SRV_NOTE_DRIVER_STATE, false, 0, flags,
                 0);
}

// ---- control ----

void hostos_optics_srv_ctl_server_reset(void) { reset_state(); }

int hostos_optics_srv_ctl_server_fail(int op, uint64_t key, int err, int skip, int count) {
  return st().ctl.faults.arm(op, key, err, skip, count);
}
uint64_t hostos_optics_srv_ctl_server_calls(int op) { return st().ctl.calls.calls(op); }

size_t hostos_optics_srv_ctl_servers(void) {
  std::lock_guard lk(st().mu);
  return st().servers.size();
}

// Copies at most max rows but returns the full number, so a caller can pass null first to learn
// the size.
size_t hostos_optics_srv_ctl_activations(hostos_optics_srv_activation *out, size_t max) {
  std::lock_guard lk(st().mu);
  for (size_t i = 0; out != nullptr && i < max && i < st().activations.size(); ++i) out[i] = st().activations[i];
  return st().activations.size();
}

// Returns the full length of the log even if buf is too small. For "connect error" and len 5 it
// stores "conn" plus the terminator and returns 13. An unknown server gives 0 and an empty string.
size_t hostos_optics_srv_ctl_setters(const void *server, char *buf, size_t len) {
  std::lock_guard lk(st().mu);
  auto it = st().setters.find(server);
  const std::string text = it == st().setters.end() ? std::string() : it->second;
  if (buf != nullptr && len > 0) {
    const size_t n = text.size() < len - 1 ? text.size() : len - 1;
    memcpy(buf, text.data(), n);
    buf[n] = '\0';
  }
  return text.size();
}

uint32_t hostos_optics_srv_ctl_client_connect(uint32_t scope, const peer_identity_t *peer, int error) {
  State &s = st();
  optics_srv_server_handle *h = nullptr;
  optics_srv_client_handle *c = nullptr;
  {
    std::lock_guard lk(s.mu);
    // Searched from the newest server back, so if several share a scope, the one created last gets
    // the client.
    for (auto it = s.servers.rbegin(); it != s.servers.rend() && h == nullptr; ++it)
      if ((*it)->scope == scope) h = it->get();
    if (h == nullptr) return 0;
    auto cl = std::make_unique<optics_srv_client_handle>();
    // Destroyed clients stay in the list, so ids count up from 1 and are not reused before a
    // reset. That leaves 0 free to report that no server has this scope.
    cl->id = (uint32_t)s.clients.size() + 1;
    cl->server = h;
    if (peer != nullptr) cl->peer = *peer;
    c = cl.get();
    s.clients.push_back(std::move(cl));
  }
  post(h, [h, c, error] {
    if (h->connect_cb != nullptr) h->connect_cb(c, h, error);
  });
  return c->id;
}

// Links a client-side connection to the rack-scope server: it takes the node id of the open
// connection, connects a test client with that identity, and notes the connection for forward.
// Returns the new client's id, or 0 if the connection is not open or no such server exists.
uint32_t hostos_optics_srv_ctl_bridge(uint32_t conn) {
  hostos_optics_srv_conn conns[64];
  const size_t n = hostos_optics_srv_ctl_connections(conns, 64);
  uint32_t node = 0;
  bool found = false;
  // n may be larger than the array, so the loop stops at 64 as well.
  for (size_t i = 0; i < n && i < 64; ++i)
    if (conns[i].id == conn && conns[i].open) {
      node = conns[i].node_id;
      found = true;
    }
  if (!found) return 0;
  const peer_identity_t peer{PEER_NODE, 0, 0, node};
  const uint32_t id = hostos_optics_srv_ctl_client_connect(OPTICS_SRV_SCOPE_RACK, &peer, 0);
  if (id == 0) return 0;
  std::lock_guard lk(st().mu);
  client_of(st(), id)->bridge_conn = conn;
  return id;
}

int hostos_optics_srv_ctl_client_disconnect(uint32_t client, int error) { return status_cb(client, false, error); }
int hostos_optics_srv_ctl_client_error(uint32_t client, int error) { return status_cb(client, true, error); }

int hostos_optics_srv_ctl_client_destroyed(uint32_t client) {
  std::lock_guard lk(st().mu);
  for (const auto &c : st().clients)
    if (c->id == client) return c->destroyed ? 1 : 0;
  return 0;
}

// Picks the record type, decoder and release function from the kind. Only a kind that matches a
// case reaches deliver, which keeps the index into req_cb in range.
int hostos_optics_srv_ctl_request(uint32_t client, int kind, const uint8_t *bytes, size_t len, uint32_t *req_id) {
  switch (kind) {
#define HOSTOS_OPTICS_SRV_CASE_(name, req, reply, resp) \
  case HOSTOS_OPTICS_SRV_REQ_##name:                    \
    return deliver<req>(client, kind, bytes, len, req##_decode_ext, req##_free_ext, req_id);
    OPTICS_SRV_SERVER_REQUESTS(HOSTOS_OPTICS_SRV_CASE_)
#undef HOSTOS_OPTICS_SRV_CASE_
    default:
      return EINVAL;
  }
}

// Hands a client's answer to a driver state notification to the server. flags and rc go to the
// callback as given; a decode failure is returned here instead and nothing is posted. No request
// id is involved, so the reply counters do not change.
int hostos_optics_srv_ctl_driver_state_resp(uint32_t client, const uint8_t *bytes, size_t len, uint32_t flags,
                                            int rc) {
  State &s = st();
  optics_srv_client_handle *c = nullptr;
  {
    std::lock_guard lk(s.mu);
    c = client_of(s, client);
    if (c == nullptr || !alive(s, c->server)) return EINVAL;
    if (c->server->driver_state_resp_cb == nullptr) return ENOENT;
  }
  auto rec = std::make_shared<vexl_driver_state_resp>();
  memset(static_cast<void *>(rec.get()), 0, sizeof *rec);
  if (const int drc = vexl_driver_state_resp_decode_ext(rec.get(), bytes, len, sim_alloc, nullptr, 0)) return drc;
  return post(c->server, [c, rec, flags, rc] { c->server->driver_state_resp_cb(c, rec.get(), flags, rc); });
}

size_t hostos_optics_srv_ctl_msgs(hostos_optics_srv_msg *out, size_t max) {
  std::lock_guard lk(st().mu);
  for (size_t i = 0; out != nullptr && i < max && i < st().msgs.size(); ++i) out[i] = st().msgs[i].info;
  return st().msgs.size();
}

// Returns the full size even when cap is smaller, and a null buf only asks for the size. An index
// past the end gives 0, the same as an empty message.
size_t hostos_optics_srv_ctl_msg_bytes(size_t i, uint8_t *buf, size_t cap) {
  std::lock_guard lk(st().mu);
  if (i >= st().msgs.size()) return 0;
  const std::vector<uint8_t> &b = st().msgs[i].bytes;
  if (buf != nullptr) memcpy(buf, b.data(), b.size() < cap ? b.size() : cap);
  return b.size();
}

void hostos_optics_srv_ctl_msgs_clear(void) {
  State &s = st();
  std::lock_guard lk(s.mu);
  // Swapping with an empty vector also gives the memory back, which clear alone need not do.
  std::vector<Msg>().swap(s.msgs);
  // Drops only requests that are settled: callback returned and exactly one reply. One without a
  // reply stays, so a late reply can still lower unanswered.
  std::erase_if(s.pending, [](const auto &p) { return p.second.returned && p.second.answers == 1; });
}

optics_srv_client_handle_t *hostos_optics_srv_ctl_client_handle(uint32_t client) {
  std::lock_guard lk(st().mu);
  return client_of(st(), client);
}

// Waits until at least n messages are held, counting those captured before the call. With 3 held,
// n = 3 returns at once, so clear first to wait for new ones. A negative timeout is treated as 0.
int hostos_optics_srv_ctl_wait_msgs(size_t n, int timeout_ms) {
  State &s = st();
  std::unique_lock lk(s.mu);
  const bool got = s.captured.wait_for(lk, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                                       [&] { return s.msgs.size() >= n; });
  return got ? 0 : ETIMEDOUT;
}

uint64_t hostos_optics_srv_ctl_delivered(void) {
  std::lock_guard lk(st().mu);
  return st().delivered;
}
uint64_t hostos_optics_srv_ctl_unanswered(void) {
  std::lock_guard lk(st().mu);
  return st().unanswered;
}
uint64_t hostos_optics_srv_ctl_answered_twice(void) {
  std::lock_guard lk(st().mu);
  return st().twice;
}

}  // extern "C"
