// Simulated dying-gasp service (see dying_gasp_ctl.h): servers and their callbacks, test clients with a peer
// identity, write requests delivered on the server's manager, answers captured.
#include "hostos/dying_gasp/dying_gasp.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostos/common/ctl_kit.h"
#include "hostos/common/post_fn_internal.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/dying_gasp/dying_gasp_ctl.h"

// Plays the service side of dying gasp in-process, so tests can act as remote clients and read
// back what the server code did. The code under test creates a server, sets its callbacks and
// activates it; after that the control half can attach clients, and each client event goes through
// on_server to the manager given at creation. Callbacks send their answers back through
// dying_gasp_dg_write_reg_resp, which stores them for the test. Both halves share one State under
// one mutex, which is released before a user callback runs.
struct dying_gasp_server_handle {
  void *levm = nullptr;
  bool active = false;
  dying_gasp_conn_cb_t connect_cb = nullptr;
  dying_gasp_disc_cb_t disconnect_cb = nullptr;
  dying_gasp_conn_cb_t error_cb = nullptr;
  dying_gasp_write_cb_t write_cb = nullptr;
  dying_gasp_write_v6_cb_t write_v6_cb = nullptr;
};

struct dying_gasp_client_handle {
  // Position in State::clients plus one, so 0 can stand for "no client"; numbering starts again at
  // 1 after a reset.
  uint32_t id = 0;
  // Not owned. The server may be destroyed first, so check the pointer with alive() before
  // following it.
  dying_gasp_server_handle *server = nullptr;
  peer_identity_t peer{};
};

namespace {

struct State {
  std::mutex mu;
  hostos::ctl::control ctl{HOSTOS_DYING_GASP_OP_COUNT};
  std::vector<std::unique_ptr<dying_gasp_server_handle>> servers;
  std::vector<std::unique_ptr<dying_gasp_client_handle>> clients;  // kept until reset: handles stay valid
  // Setter names in call order, separated by spaces. Creating a server clears the string, and
  // calls on any live server append to it.
  std::string setters;
  // Meaningful only once activated is true. Both outlive the server they came from and are cleared
  // only by a reset.
  dying_gasp_endpoint endpoint{};
  bool activated = false;
  uint32_t next_req = 1;
  std::vector<hostos_dying_gasp_answer> answers;
};

State &st() {
  static State *s = new State;  // never destroyed: posted callbacks may run while the process exits
  return *s;
}

// Compares addresses without dereferencing h, so a handle that was already destroyed can be looked
// up. The caller must hold s.mu.
bool alive(State &s, const dying_gasp_server_handle *h) {
  for (const auto &p : s.servers)
    if (p.get() == h) return true;
  return false;
}

// The name is recorded even when the callback being set is null. store runs with the mutex held,
// so it must not call anything that locks it again.
int set_cb(dying_gasp_server_handle *h, const char *name, std::function<void(dying_gasp_server_handle &)> store) {
  State &s = st();
  std::lock_guard lk(s.mu);
  if (!alive(s, h)) return EINVAL;
  if (!s.setters.empty()) s.setters += ' ';
  s.setters += name;
  store(*h);
  return 0;
}

// Runs fn with the client on its server's manager while the server exists.
int on_server(uint32_t client_id, std::function<void(dying_gasp_client_handle *)> fn) {
  State &s = st();
  dying_gasp_client_handle *c = nullptr;
  {
    std::lock_guard lk(s.mu);
    for (const auto &p : s.clients)
      if (p->id == client_id) c = p.get();
    // A client whose server was destroyed stays in the list, so requests to it end here with
    // EINVAL.
    if (c == nullptr || !alive(s, c->server)) return EINVAL;
  }
  return hostos::ctl::post_fn(c->server->levm, [c, fn = std::move(fn)] {
    {
      std::lock_guard lk(st().mu);
      // The server may be destroyed between posting and running; the event is then dropped
      // silently, although the caller was already told it was posted.
      if (!alive(st(), c->server)) return;
    }
    // Called with the mutex released: a callback normally answers through
    // dying_gasp_dg_write_reg_resp, which takes the same non-recursive mutex and would deadlock
    // otherwise.
    fn(c);
  });
}

// Takes the lock itself, so it must not be called with the mutex held.
uint32_t next_request() {
  std::lock_guard lk(st().mu);
  return st().next_req++;
}

// Sends a request of either family with its payload copied until the callback has run.
template <class Req, class Cb>
int send(uint32_t client, const Req *req, uint32_t *req_id, Cb dying_gasp_server_handle::*member) {
  if (req == nullptr) return EINVAL;
  // Shared pointers keep the lambda copyable, as std::function requires, and let it modify the
  // request although its own captures are const.
  auto copy = std::make_shared<Req>(*req);
  auto payload = std::make_shared<std::vector<uint8_t>>();
  if (req->payload != nullptr) payload->assign(req->payload, req->payload + req->payload_length);
  // The id is drawn before the client is looked up, so a request to an unknown client still uses
  // up a number and still writes *req_id.
  const uint32_t id = next_request();
  if (req_id != nullptr) *req_id = id;
  return on_server(client, [copy, payload, id, member](dying_gasp_client_handle *c) {
    // The copied struct still points at the caller's buffer, which may be gone by now, so it is
    // redirected to the copied bytes. A null payload stays null, with its length field unchanged.
    copy->payload = copy->payload == nullptr ? nullptr : payload->data();
    // The callback is read at delivery, not when the request is sent, so one set in between is
    // used. Without a callback the request is dropped.
    if (c->server->*member != nullptr) (c->server->*member)(c, copy.get(), id);
  });
}

}  // namespace

HOSTOS_CTL_REGISTER(dying_gasp, hostos_dying_gasp_ctl_reset)

extern "C" {

int dying_gasp_server_handle_create(dying_gasp_server_handle_t **server, void *levm, uint32_t) {
  State &s = st();
  std::lock_guard lk(s.mu);
  // A scripted failure comes before the argument checks and leaves *server untouched.
  if (auto err = s.ctl.enter(HOSTOS_DYING_GASP_OP_HANDLE_CREATE)) return *err;
  if (server == nullptr || levm == nullptr) return EINVAL;
  auto h = std::make_unique<dying_gasp_server_handle>();
  h->levm = levm;
  *server = h.get();
  s.setters.clear();
  // The list owns the server and the caller only borrows the pointer, until destroy or a reset
  // frees it. *server is filled in earlier because h is empty after the move.
  s.servers.push_back(std::move(h));
  return 0;
}

int dying_gasp_server_set_connect_callback(dying_gasp_server_handle_t *server, dying_gasp_conn_cb_t cb) {
  return set_cb(server, "connect", [cb](dying_gasp_server_handle &h) { h.connect_cb = cb; });
}
int dying_gasp_server_set_disconnect_callback(dying_gasp_server_handle_t *server, dying_gasp_disc_cb_t cb) {
  return set_cb(server, "disconnect", [cb](dying_gasp_server_handle &h) { h.disconnect_cb = cb; });
}
int dying_gasp_server_set_error_callback(dying_gasp_server_handle_t *server, dying_gasp_conn_cb_t cb) {
  return set_cb(server, "error", [cb](dying_gasp_server_handle &h) { h.error_cb = cb; });
}
int dying_gasp_server_set_dg_write_reg_callback(dying_gasp_server_handle_t *server, dying_gasp_write_cb_t cb) {
  return set_cb(server, "dg_write_reg", [cb](dying_gasp_server_handle &h) { h.write_cb = cb; });
}
int dying_gasp_server_set_dg_write_v6_reg_callback(dying_gasp_server_handle_t *server, dying_gasp_write_v6_cb_t cb) {
  return set_cb(server, "dg_write_v6_reg", [cb](dying_gasp_server_handle &h) { h.write_v6_cb = cb; });
}

int dying_gasp_server_activate(dying_gasp_server_handle_t *server, const dying_gasp_endpoint *endpoint) {
  State &s = st();
  std::lock_guard lk(s.mu);
  if (auto err = s.ctl.enter(HOSTOS_DYING_GASP_OP_ACTIVATE)) return *err;
  if (!alive(s, server) || endpoint == nullptr) return EINVAL;
  s.endpoint = *endpoint;
  s.activated = true;
  // Makes the server eligible for new clients. Nothing sets it back to false; it ends with the
  // server.
  server->active = true;
  return 0;
}

int dying_gasp_server_handle_destroy(dying_gasp_server_handle_t *server) {
  State &s = st();
  std::lock_guard lk(s.mu);
  for (auto it = s.servers.begin(); it != s.servers.end(); ++it)
    if (it->get() == server) {
      // Clients of this server are left in place, so their handles can still be used for answers
      // and peer lookups.
      s.servers.erase(it);
      return 0;
    }
  return EINVAL;
}

int dying_gasp_dg_write_reg_resp(dying_gasp_client_handle_t *client, const dying_gasp_dg_write_reg_resp_rec *resp,
                                 uint32_t count, uint32_t flags, uint32_t req_id) {
  State &s = st();
  std::lock_guard lk(s.mu);
  if (auto err = s.ctl.enter(HOSTOS_DYING_GASP_OP_RESP)) return *err;
  bool known = false;
  // The pointer is matched against the list before client->id is read, so an unknown handle is
  // refused without being dereferenced. The client's server is not checked, nor is req_id compared
  // with the requests sent.
  for (const auto &c : s.clients) known = known || c.get() == client;
  if (!known || resp == nullptr) return EINVAL;
  s.answers.push_back(hostos_dying_gasp_answer{client->id, req_id, *resp, count, flags});
  return 0;
}

int dying_gasp_client_peer(dying_gasp_client_handle_t *client, peer_identity_t *peer) {
  State &s = st();
  std::lock_guard lk(s.mu);
  if (peer == nullptr) return EINVAL;
  for (const auto &c : s.clients)
    if (c.get() == client) {
      *peer = c->peer;
      return 0;
    }
  return EINVAL;
}

// ---- control ----

int hostos_dying_gasp_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return st().ctl.faults.arm(op, key, err, skip, count);
}
uint64_t hostos_dying_gasp_ctl_calls(int op) { return st().ctl.calls.calls(op); }

void hostos_dying_gasp_ctl_reset(void) {
  State &s = st();
  std::lock_guard lk(s.mu);
  s.ctl.reset();
  s.servers.clear();
  s.clients.clear();
  s.setters.clear();
  s.endpoint = dying_gasp_endpoint{};
  s.activated = false;
  s.next_req = 1;
  s.answers.clear();
}

size_t hostos_dying_gasp_ctl_servers(void) {
  std::lock_guard lk(st().mu);
  return st().servers.size();
}

size_t hostos_dying_gasp_ctl_setters(char *buf, size_t len) {
  std::lock_guard lk(st().mu);
  const std::string &t = st().setters;
  if (buf != nullptr && len > 0) {
    // Truncates to leave room for the terminator but returns the full length: with "connect
    // disconnect" and len 8, buf gets "connect" and the result is 18.
    const size_t n = t.size() < len - 1 ? t.size() : len - 1;
    memcpy(buf, t.data(), n);
    buf[n] = '\0';
  }
  return t.size();
}

int hostos_dying_gasp_ctl_last_endpoint(dying_gasp_endpoint *out) {
  std::lock_guard lk(st().mu);
  if (out == nullptr || !st().activated) return EINVAL;
  *out = st().endpoint;
  return 0;
}

uint32_t hostos_dying_gasp_ctl_connect(const peer_identity_t *peer, int error) {
  State &s = st();
  uint32_t id = 0;
  {
    std::lock_guard lk(s.mu);
    dying_gasp_server_handle *h = nullptr;
    // The loop keeps going after a match, so of several active servers the most recently created
    // one is taken, whatever the order of activation.
    for (const auto &p : s.servers)
      if (p->active) h = p.get();
    if (h == nullptr) return 0;
    auto c = std::make_unique<dying_gasp_client_handle>();
    c->id = id = (uint32_t)s.clients.size() + 1;
    c->server = h;
    if (peer != nullptr) c->peer = *peer;
    s.clients.push_back(std::move(c));
  }
  // Posted after the block above has released the mutex, since on_server locks it again. The id is
  // returned even if no connect callback is set, and a nonzero error does not remove the client.
  on_server(id, [error](dying_gasp_client_handle *c) {
    if (c->server->connect_cb != nullptr) c->server->connect_cb(c, c->server, error);
  });
  return id;
}

// Only notifies the server: the client stays in the list, and its id keeps working for later
// events.
int hostos_dying_gasp_ctl_disconnect(uint32_t client, int error) {
  return on_server(client, [error](dying_gasp_client_handle *c) {
    if (c->server->disconnect_cb != nullptr) c->server->disconnect_cb(c, error);
  });
}

int hostos_dying_gasp_ctl_error(uint32_t client, int error) {
  return on_server(client, [error](dying_gasp_client_handle *c) {
    if (c->server->error_cb != nullptr) c->server->error_cb(c, c->server, error);
  });
}

int hostos_dying_gasp_ctl_write(uint32_t client, const dying_gasp_dg_write_reg *req, uint32_t *req_id) {
  return send(client, req, req_id, &dying_gasp_server_handle::write_cb);
}

int hostos_dying_gasp_ctl_write_v6(uint32_t client, const dying_gasp_dg_write_v6_reg *req, uint32_t *req_id) {
  return send(client, req, req_id, &dying_gasp_server_handle::write_v6_cb);
}

size_t hostos_dying_gasp_ctl_answers(hostos_dying_gasp_answer *out, size_t max) {
  std::lock_guard lk(st().mu);
  // Copies the oldest answers first, at most max of them, while the return value is the total
  // held. A null out just asks for that count.
  for (size_t i = 0; out != nullptr && i < max && i < st().answers.size(); ++i) out[i] = st().answers[i];
  return st().answers.size();
}

}  // extern "C"
