// Simulated optics service client (see optics_srv_ctl.h): a loopback model of the directory, the connections and
// the peer's updates. Every callback is posted to the handle's manager and runs there.
#include "hostos/optics_srv/optics_srv.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/optics_srv/optics_srv_ctl.h"

// Keeps one process-wide model of client handles, directory, connections, request contexts and
// acknowledgements behind a single mutex. Connecting posts a job that hands the directory to the
// filter callback; connecting with an endpoint records a connection and posts the connect
// callback. An injected update is decoded on the caller's thread, tied to a new request context
// and posted to the connection's handle. The reply functions and the peer-node query use that
// context to find the connection again. Jobs invoke client callbacks with the mutex released, so a
// callback may call back into these functions.
struct optics_srv_handle {
  void *levm = nullptr;
  optics_srv_status_cb_t connect_cb = nullptr;
  optics_srv_status_cb_t disconnect_cb = nullptr;
  optics_srv_status_cb_t error_cb = nullptr;
  optics_srv_op_type_cb_t op_type_cb = nullptr;
  optics_srv_oir_event_cb_t oir_cb = nullptr;
  optics_srv_ds_filter_cb_t filter_cb = nullptr;
};

namespace {

// The directory as the tests gave it, with storage that outlives every filter call.
struct DirEntry {
  std::vector<uint8_t> endpoint;
  uint32_t kind = 0;
  // Kept apart from attr_count so that a NULL attribute array with a nonzero count reaches the
  // filter exactly as the test gave it.
  bool attrs_null = false;
  uint32_t attr_count = 0;
  std::vector<optics_srv_ds_attr> attrs;
  // Owns the strings that attrs[].value points to. Each buffer is a separate allocation, so those
  // pointers stay good while this vector grows.
  std::vector<std::unique_ptr<char[]>> values;
};

struct State {
  std::mutex mu;
  hostos::ctl::control ctl{HOSTOS_OPTICS_SRV_OP_COUNT};
  // The raw address is the public handle, so each handle is allocated on its own and does not move
  // when the vector grows. The back element is the "last handle" of the control calls.
  std::vector<std::unique_ptr<optics_srv_handle>> handles;
  std::vector<std::unique_ptr<DirEntry>> directory;
  // Closing only clears open; records are removed by the reset alone. That keeps ids unique,
  // because add_conn derives them from the size.
  std::vector<hostos_optics_srv_conn> conns;
  std::map<uintptr_t, uint32_t> requests;  // request context -> connection
  // Starts at 1 so that no issued context is a null pointer.
  uintptr_t next_request = 1;
  std::vector<hostos_optics_srv_ack> acks;
};

State &st() {
  static State *s = new State;  // never destroyed: posted callbacks may run while the process exits
  return *s;
}

// Compares addresses without dereferencing h, so NULL or an already destroyed handle simply yields
// false. The caller must hold mu.
bool known(State &s, const optics_srv_handle *h) {
  for (const auto &p : s.handles)
    if (p.get() == h) return true;
  return false;
}

// Runs fn on the handle's manager if the handle still exists then.
int post(optics_srv_handle *h, std::function<void()> fn) {
  // The manager's C callback carries just one pointer, so the closure lives on the heap and
  // travels as that pointer.
  auto *job = new std::function<void()>([h, fn = std::move(fn)] {
    {
      // The lock ends before fn runs. The mutex is not recursive, and both the connect job and the
      // client's callbacks may take it again.
      std::lock_guard lk(st().mu);
      if (!known(st(), h)) return;
    }
    fn();
  });
  const int rc = hostos_evm_post(
      hostos_evm_of(h->levm),
      [](void *c) {
        auto *f = static_cast<std::function<void()> *>(c);
        (*f)();
        // Reached for a vanished handle too: the wrapper then returns early without calling fn,
        // and the job is still freed.
        delete f;
      },
      job);
  // The trampoline frees the job only if it runs, so a refused post has to free it here.
  if (rc != 0) delete job;
  return rc;
}

// One setter body for all callback slots, chosen by member pointer. A NULL cb clears the slot.
// Jobs read the slot when they run, so a change also affects callbacks already posted.
template <class Fn>
int set_cb(optics_srv_handle *h, Fn optics_srv_handle::*member, Fn cb) {
  std::lock_guard lk(st().mu);
  if (!known(st(), h)) return EINVAL;
  h->*member = cb;
  return 0;
}

// Allocator pair given to the decoders and release functions. A zero size is raised to 1 because
// calloc(1, 0) may return NULL, which would look like exhausted memory.
void *sim_alloc(uint64_t size, void *) { return calloc(1, size == 0 ? 1 : size); }
void sim_free(void *p, void *) { free(p); }

// The result points into the vector: use it only while holding mu, since add_conn may reallocate
// the storage.
hostos_optics_srv_conn *conn_of(State &s, uint32_t id) {
  for (auto &c : s.conns)
    if (c.id == id) return &c;
  return nullptr;
}

// Caller holds mu. The id is the position plus one: with two records present the next gets 3, and
// 0 stays free to mean "no connection".
uint32_t add_conn(State &s, optics_srv_handle *h, uint32_t node, uint32_t addr, uint32_t port) {
  hostos_optics_srv_conn c{};
  c.id = (uint32_t)s.conns.size() + 1;
  c.node_id = node;
  c.addr = addr;
  c.port = port;
  c.handle = h;
  c.open = 1;
  s.conns.push_back(c);
  return c.id;
}

// Decodes an update and hands it to the connection's handle with a fresh request context.
template <class Rec, class Cb>
int inject(uint32_t conn, const uint8_t *bytes, size_t len, int (*decode)(Rec *, const uint8_t *, uint64_t,
                                                                           vexl_alloc_fn, void *, uint32_t),
           void (*release)(Rec *, vexl_free_fn, void *, uint32_t), Cb optics_srv_handle::*member) {
  State &s = st();
  optics_srv_handle *h = nullptr;
  uintptr_t req = 0;
  {
    std::lock_guard lk(s.mu);
    hostos_optics_srv_conn *c = conn_of(s, conn);
    if (c == nullptr || !c->open) return EINVAL;
    h = const_cast<optics_srv_handle *>(c->handle);
    // The context is taken before decoding, so an update that fails to decode still uses up a
    // number.
    req = s.next_request++;
    s.requests[req] = conn;
  }
  // Shared ownership because std::function needs a copyable closure; the record must live until
  // the posted job has used it.
  auto rec = std::make_shared<Rec>();
  memset(rec.get(), 0, sizeof(Rec));
  // Decoding happens here, not in the job, so that the caller gets a decoder failure as the direct
  // result and nothing is posted for it.
  const int rc = decode(rec.get(), bytes, len, sim_alloc, nullptr, 0);
  if (rc != 0) return rc;
  return post(h, [h, rec, req, release, member] {
    Cb cb = h->*member;
    // The context is a plain number dressed as a pointer. It is never dereferenced, only looked up
    // in requests when the client passes it back.
    if (cb != nullptr) cb(h, rec.get(), reinterpret_cast<void *>(req));
    release(rec.get(), sim_free, nullptr, 0);
  });
}

// Shared by the connect, disconnect and error injections. It targets the most recently created
// handle that still exists and leaves connection records untouched, so an injected disconnect does
// not close anything.
int status_to_last(optics_srv_status_cb_t optics_srv_handle::*member, int status) {
  optics_srv_handle *h = nullptr;
  {
    std::lock_guard lk(st().mu);
    if (st().handles.empty()) return EINVAL;
    h = st().handles.back().get();
  }
  return post(h, [h, member, status] {
    if (h->*member != nullptr) (h->*member)(h, status);
  });
}

template <class Resp>
int note_ack(int op, optics_srv_handle *h, const Resp *resp, uint32_t count, uint32_t flags, void *req_ctx,
             unsigned rc_bit) {
  State &s = st();
  std::lock_guard lk(s.mu);
  // An injected failure wins over the argument checks, and the acknowledgement is then not
  // recorded.
  if (auto err = s.ctl.enter(op)) return *err;
  if (!known(s, h) || resp == nullptr) return EINVAL;
  hostos_optics_srv_ack a{};
  a.op = op;
  // Contexts are not consumed by a reply, so a second reply with the same context is recorded
  // against the same connection. An unknown one is still recorded, with conn 0, and succeeds.
  auto it = s.requests.find(reinterpret_cast<uintptr_t>(req_ctx));
  a.conn = it == s.requests.end() ? 0 : it->second;
  a.rc = resp->rc;
  // Separates an rc explicitly set to 0 from one that was never set; the value alone would read 0
  // in both cases.
  a.rc_present = vexl_has(resp->vexl_present, rc_bit);
  a.count = count;
  a.flags = flags;
  s.acks.push_back(a);
  return 0;
}

void reset_state() {
  State &s = st();
  std::lock_guard lk(s.mu);
  s.ctl.reset();
  // Jobs still queued for these handles find them unknown when they run and skip their callbacks.
  s.handles.clear();
  s.directory.clear();
  s.conns.clear();
  s.requests.clear();
  s.next_request = 1;
  s.acks.clear();
}

}  // namespace

HOSTOS_CTL_REGISTER(optics_srv, hostos_optics_srv_ctl_reset)

extern "C" {

int optics_srv_handle_create(optics_srv_handle_t **h, void *levm, uint32_t) {
  State &s = st();
  std::lock_guard lk(s.mu);
  if (auto err = s.ctl.enter(HOSTOS_OPTICS_SRV_OP_HANDLE_CREATE)) return *err;
  if (h == nullptr || levm == nullptr) return EINVAL;
  auto p = std::make_unique<optics_srv_handle>();
  p->levm = levm;
  *h = p.get();
  // Moving the unique_ptr leaves the object where it is, so the address already given to the
  // caller remains right.
  s.handles.push_back(std::move(p));
  return 0;
}

int optics_srv_set_connect_callback(optics_srv_handle_t *h, optics_srv_status_cb_t cb) {
  return set_cb(h, &optics_srv_handle::connect_cb, cb);
}
int optics_srv_set_disconnect_callback(optics_srv_handle_t *h, optics_srv_status_cb_t cb) {
  return set_cb(h, &optics_srv_handle::disconnect_cb, cb);
}
int optics_srv_set_error_callback(optics_srv_handle_t *h, optics_srv_status_cb_t cb) {
  return set_cb(h, &optics_srv_handle::error_cb, cb);
}
int optics_srv_set_op_type_callback(optics_srv_handle_t *h, optics_srv_op_type_cb_t cb) {
  return set_cb(h, &optics_srv_handle::op_type_cb, cb);
}
int optics_srv_set_optics_oir_event_callback(optics_srv_handle_t *h, optics_srv_oir_event_cb_t cb) {
  return set_cb(h, &optics_srv_handle::oir_cb, cb);
}
int optics_srv_set_ds_endpoint_filter_callback(optics_srv_handle_t *h, optics_srv_ds_filter_cb_t cb) {
  return set_cb(h, &optics_srv_handle::filter_cb, cb);
}

// Opens no connection itself; it only triggers the filter callback. A connection record appears
// when optics_srv_connect_with_endpoint is called.
int optics_srv_connect(optics_srv_handle_t *h, uint32_t) {
  State &s = st();
  {
    std::lock_guard lk(s.mu);
    if (auto err = s.ctl.enter(HOSTOS_OPTICS_SRV_OP_CONNECT)) return *err;
    if (!known(s, h)) return EINVAL;
  }
  // The directory's answer: the list as it stands when the filter runs.
  return post(h, [h] {
    std::vector<optics_srv_ds_entry> list;
    {
      std::lock_guard lk(st().mu);
      for (const auto &d : st().directory) {
        optics_srv_ds_entry e{};
        // data() of an empty vector may or may not be null, so an empty endpoint is turned into
        // NULL explicitly.
        e.endpoint = d->endpoint.empty() ? nullptr : d->endpoint.data();
        e.endpoint_len = (uint32_t)d->endpoint.size();
        e.kind = d->kind;
        e.attrs = d->attrs_null ? nullptr : d->attrs.data();
        e.attr_count = d->attr_count;
        list.push_back(e);
      }
    }
    // Called without the lock so that the filter can connect to an endpoint directly. An empty
    // directory still calls it, with count 0.
    if (h->filter_cb != nullptr) h->filter_cb(h, list.data(), (int)list.size());
  });
}

int optics_srv_connect_with_endpoint(optics_srv_handle_t *h, const vexl_cipc_endpoint *endpoint, uint32_t) {
  State &s = st();
  {
    std::lock_guard lk(s.mu);
    if (auto err = s.ctl.enter(HOSTOS_OPTICS_SRV_OP_CONNECT_WITH_ENDPOINT)) return *err;
    if (!known(s, h) || endpoint == nullptr) return EINVAL;
    // Recorded before the callback is posted, so the connection is already listed when connect_cb
    // runs.
    add_conn(s, h, endpoint->node_id, endpoint->addr, endpoint->port);
  }
  return post(h, [h] {
    if (h->connect_cb != nullptr) h->connect_cb(h, 0);
  });
}

int optics_srv_disconnect(optics_srv_handle_t *h, uint32_t) {
  State &s = st();
  std::lock_guard lk(s.mu);
  if (auto err = s.ctl.enter(HOSTOS_OPTICS_SRV_OP_DISCONNECT)) return *err;
  if (!known(s, h)) return EINVAL;
  // Closes every connection of the handle but posts no disconnect callback; a test injects that
  // separately. The handle stays usable.
  for (auto &c : s.conns)
    if (c.handle == h) c.open = 0;
  return 0;
}

int optics_srv_handle_destroy(optics_srv_handle_t *h) {
  State &s = st();
  std::lock_guard lk(s.mu);
  // Only counted: unlike the other handle calls, destroying does not consult the injected
  // failures.
  s.ctl.calls.note(HOSTOS_OPTICS_SRV_OP_HANDLE_DESTROY);
  for (auto it = s.handles.begin(); it != s.handles.end(); ++it)
    if (it->get() == h) {
      // The records outlive the handle and keep its address. Marking them closed makes inject
      // refuse them before it would use that address.
      for (auto &c : s.conns)
        if (c.handle == h) c.open = 0;
      s.handles.erase(it);
      return 0;
    }
  return EINVAL;
}

int optics_srv_request_peer_node(optics_srv_handle_t *h, const void *req_ctx, uint32_t *node_id) {
  State &s = st();
  std::lock_guard lk(s.mu);
  if (!known(s, h) || node_id == nullptr) return EINVAL;
  auto it = s.requests.find(reinterpret_cast<uintptr_t>(req_ctx));
  if (it == s.requests.end()) return EINVAL;
  const hostos_optics_srv_conn *c = conn_of(s, it->second);
  // A context belongs to the handle whose connection received the update; another handle asking
  // about it gets EINVAL.
  if (c == nullptr || c->handle != h) return EINVAL;
  *node_id = c->node_id;
  return 0;
}

int optics_srv_op_type_resp(optics_srv_handle_t *h, const vexl_op_type_resp *resp, uint32_t count, uint32_t flags,
                            void *req_ctx) {
  return note_ack(HOSTOS_OPTICS_SRV_OP_OP_TYPE_RESP, h, resp, count, flags, req_ctx, vexl_op_type_resp__bit_rc);
}

int optics_srv_optics_oir_event_resp(optics_srv_handle_t *h, const vexl_optics_oir_event_resp *resp, uint32_t count,
                                     uint32_t flags, void *req_ctx) {
  return note_ack(HOSTOS_OPTICS_SRV_OP_OIR_EVENT_RESP, h, resp, count, flags, req_ctx,
                  vexl_optics_oir_event_resp__bit_rc);
}

// ---- control ----

void hostos_optics_srv_ctl_reset(void) { reset_state(); }

int hostos_optics_srv_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return st().ctl.faults.arm(op, key, err, skip, count);
}
uint64_t hostos_optics_srv_ctl_calls(int op) { return st().ctl.calls.calls(op); }

size_t hostos_optics_srv_ctl_handles(void) {
  std::lock_guard lk(st().mu);
  return st().handles.size();
}

size_t hostos_optics_srv_ctl_encode_endpoint(uint32_t node_id, uint32_t addr, uint32_t port, uint8_t *buf,
                                             size_t len) {
  vexl_cipc_endpoint ep{};
  vexl_cipc_endpoint_set_node_id(&ep, node_id);
  vexl_cipc_endpoint_set_addr(&ep, addr);
  vexl_cipc_endpoint_set_port(&ep, port);
  // The first pass, without a buffer, only measures. The length is returned even when nothing is
  // written, so a caller can pass NULL, allocate and call again.
  const uint64_t need = vexl_cipc_endpoint_encode_ext(&ep, nullptr, 0, nullptr, nullptr, 0);
  if (buf != nullptr && len >= need) vexl_cipc_endpoint_encode_ext(&ep, buf, len, nullptr, nullptr, 0);
  return (size_t)need;
}

int hostos_optics_srv_ctl_set_directory(const optics_srv_ds_entry *list, int count, const size_t *const *value_lens) {
  if (count < 0 || (count > 0 && list == nullptr)) return EINVAL;
  // The new directory is built completely before the lock is taken, so bad arguments leave the old
  // one in place.
  std::vector<std::unique_ptr<DirEntry>> dir;
  for (int i = 0; i < count; ++i) {
    const optics_srv_ds_entry &e = list[i];
    auto d = std::make_unique<DirEntry>();
    if (e.endpoint != nullptr) d->endpoint.assign(e.endpoint, e.endpoint + e.endpoint_len);
    d->kind = e.kind;
    d->attr_count = e.attr_count;
    d->attrs_null = e.attrs == nullptr;
    for (uint32_t a = 0; e.attrs != nullptr && a < e.attr_count; ++a) {
      optics_srv_ds_attr at = e.attrs[a];
      if (at.value != nullptr) {
        // Without lengths "ab" is copied as 3 bytes, terminator included. With a given length of 2
        // only the two letters are copied, which lets a test present an unterminated value.
        const size_t n = value_lens != nullptr && value_lens[i] != nullptr ? value_lens[i][a] : strlen(at.value) + 1;
        // A zero length still gets one zeroed byte, so the value stays non-NULL and readable.
        auto v = std::make_unique<char[]>(n == 0 ? 1 : n);
        memcpy(v.get(), at.value, n);
        // Repoints the copied attribute from the caller's memory to the owned buffer, so the
        // caller may free its list afterwards.
        at.value = v.get();
        d->values.push_back(std::move(v));
      }
      d->attrs.push_back(at);
    }
    dir.push_back(std::move(d));
  }
  std::lock_guard lk(st().mu);
  st().directory = std::move(dir);
  return 0;
}

// Returns the total, not the number copied: with 3 connections and max 2 it copies 2 and returns
// 3. A NULL out just counts.
size_t hostos_optics_srv_ctl_connections(hostos_optics_srv_conn *out, size_t max) {
  std::lock_guard lk(st().mu);
  for (size_t i = 0; out != nullptr && i < max && i < st().conns.size(); ++i) out[i] = st().conns[i];
  return st().conns.size();
}

// Adds the record directly, with address and port 0, and posts no connect callback, so the client
// is not told about it.
uint32_t hostos_optics_srv_ctl_add_connection(uint32_t node_id) {
  State &s = st();
  std::lock_guard lk(s.mu);
  if (s.handles.empty()) return 0;
  return add_conn(s, s.handles.back().get(), node_id, 0, 0);
}

int hostos_optics_srv_ctl_op_type(uint32_t conn, const uint8_t *bytes, size_t len) {
  return inject(conn, bytes, len, vexl_op_type_decode_ext, vexl_op_type_free_ext, &optics_srv_handle::op_type_cb);
}

int hostos_optics_srv_ctl_oir_event(uint32_t conn, const uint8_t *bytes, size_t len) {
  return inject(conn, bytes, len, vexl_optics_oir_event_decode_ext, vexl_optics_oir_event_free_ext,
                &optics_srv_handle::oir_cb);
}

int hostos_optics_srv_ctl_connect_cb(int status) { return status_to_last(&optics_srv_handle::connect_cb, status); }
int hostos_optics_srv_ctl_disconnect_cb(int status) {
  return status_to_last(&optics_srv_handle::disconnect_cb, status);
}
int hostos_optics_srv_ctl_error_cb(int error) { return status_to_last(&optics_srv_handle::error_cb, error); }

// Acknowledgements come in the order they were sent; as with the connections, the return value is
// the total even if max is smaller.
size_t hostos_optics_srv_ctl_acks(hostos_optics_srv_ack *out, size_t max) {
  std::lock_guard lk(st().mu);
  for (size_t i = 0; out != nullptr && i < max && i < st().acks.size(); ++i) out[i] = st().acks[i];
  return st().acks.size();
}

}  // extern "C"
