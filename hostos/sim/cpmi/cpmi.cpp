// Simulated inventory service and client (see cpmi_ctl.h): a model of what the service holds, answers posted on
// the handle's lightweight event manager.
#include "hostos/cpmi/cpmi.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/cpmi/cpmi_ctl.h"

namespace {

// Index into Handle::cb and kCbNames. The names are matched by position alone, so a value added
// here needs its name at the same place in that array; CB_COUNT stays last because it sizes both.
enum Cb {
  CB_CONNECT,
  CB_DISCONNECT,
  CB_ERROR,
  CB_DS_FILTER,
  CB_REGISTER_EID,
  CB_REGISTER_CONTAINER,
  CB_REGISTER_FRU,
  CB_UNREGISTER_FRU,
  CB_OPER_STATE,
  CB_GET_FPGA,
  CB_REPORT_FPGA,
  CB_ADMIN_STATE,
  CB_CLIENT_DATA,
  CB_EEPROM,
  CB_FRU_PREFIX,
  CB_EID_OID,
  CB_LED_STATUS,
  CB_COUNT
};
const char *const kCbNames[CB_COUNT] = {"connect",
                                        "disconnect",
                                        "error",
                                        "ds_endpoint_filter",
                                        "resp_register_eid",
                                        "resp_register_container_eid",
                                        "resp_register_fru_type",
                                        "resp_unregister_fru_type",
                                        "resp_update_entity_oper_state",
                                        "get_fpga_data",
                                        "resp_report_fpga_data",
                                        "resp_update_entity_admin_state",
                                        "resp_update_client_data",
                                        "resp_report_eeprom_data",
                                        "resp_update_fru_prefix",
                                        "resp_update_eid_oid",
                                        "resp_report_led_status_data"};

// One simulated client connection. The address of the Handle is the opaque handle given to the
// client, and the address of its transport member is the opaque transport, so either pointer can
// be looked up again in State::handles.
struct Handle {
  void *levm = nullptr;
  void *cb[CB_COUNT] = {};
  // One entry per setter call that found the handle, including repeats and null functions, so it
  // shows the order of calls and not which callbacks are set now.
  std::vector<int> order;
  // Written by cpmi_connect_with_endpoint and hostos_cpmi_set_transport, cleared by
  // cipc_disconnect. A plain cpmi_connect leaves it as it was.
  cipc_endpoint current{};
  bool connected = false, connecting = false;
  char transport = 0;  // its address is the transport
};

// What the service is taken to hold, plus what tests have scripted and a record of what the client
// sent. The request functions and accessors lock mu; client callbacks run without it, so they can
// call back into this API. mu is not recursive, so a helper that takes State & expects its caller
// to hold the lock and must not take it again.
struct State {
  std::mutex mu;
  hostos::ctl::control ctl{HOSTOS_CPMI_REQ_COUNT};
  std::vector<std::unique_ptr<Handle>> handles;  // kept for the process: a callback may still name one
  // The newest handle, which the deliver functions and hostos_cpmi_set_transport act on. Reset
  // sets it to null although the old handles stay in the list, so posting then fails with -1 until
  // another handle is created.
  Handle *last = nullptr;
  // Scripted result per request kind. It travels to the client in the answer while the request
  // call itself still returns 0, and a nonzero value keeps the request from changing the model.
  // Requests such as names, visibility, LED, bulk and entity oper state do not read it.
  int rc[HOSTOS_CPMI_REQ_COUNT] = {};
  std::map<int, uint32_t> ack_any;
  std::map<std::pair<int, std::string>, uint32_t> ack_of;
  // The latest acknowledgement per entity text from cpmi_register_eid, recorded when the scripted
  // result was 0.
  std::map<std::string, uint32_t> eid_ack;
  std::vector<std::string> last_eids;
  void *last_cookie = nullptr;
  uint64_t requests[HOSTOS_CPMI_REQ_COUNT] = {};
  std::set<std::string> containers;
  std::map<uint32_t, hostos_cpmi_fru> frus;
  std::optional<cipc_endpoint> last_endpoint;
  uint64_t disconnects = 0;
  // Kinds in the order they passed through sent(). Connects, names, visibility, sensor and LED
  // requests raise their counter without appearing here.
  std::vector<int> log;
  std::map<std::string, std::string> prefixes;
  std::map<std::string, hostos_cpmi_eeprom> eeproms;
  std::string last_eeprom;
  size_t eeprom_reports = 0;
  // Four state slots per entity text: 0 admin, 1 oper, 2 power admin, 3 power oper.
  std::map<std::string, std::array<uint32_t, 4>> states;
  // Three cases are kept apart: no entry means no update was stored, an empty optional means an
  // update with a null oid, and a string is the oid that was sent.
  std::map<std::string, std::optional<std::string>> oids;
  std::map<std::string, cpmi_fpga_data> fpga;
  size_t fpga_reports = 0;
  struct FpgaAnswer {
    uint32_t request_id;
    std::string eid;
    cpmi_fpga_data data;
  };
  std::vector<FpgaAnswer> fpga_answers;
  // Names, visibility, sensors.
  std::vector<std::pair<std::string, std::string>> names;
  // The latest name per entity, while names above keeps every accepted update in order, repeats
  // included. hidden and hidden_of below are paired the same way.
  std::map<std::string, std::string> name_of;
  std::vector<std::pair<std::string, int>> hidden;
  std::map<std::string, int> hidden_of;
  // The bytes of the last accepted request struct per kind. The copy is shallow: pointers inside
  // it are kept as values and must not be followed later.
  std::vector<uint8_t> last_raw[HOSTOS_CPMI_REQ_COUNT];
  std::map<std::string, int> sensor_flag;
  uint32_t unreg_count = 0;
  // -1 means that no unregister request was accepted since the last reset.
  int unreg_flag = -1;
  std::map<std::string, hostos_cpmi_sensor> sensors;
  std::optional<hostos_cpmi_bulk> bulk;
  std::vector<std::string> bulk_hdrs;
  std::map<std::string, int64_t> led_code, oper_state;
  // A shallow copy whose rec pointer still names the caller's memory, so just count and flag are
  // read back from it. The last record is kept apart in last_oper.
  std::optional<cpmi_oper_state_req> last_oper_req;
  cpmi_oper_state last_oper{};
};

State &st() {
  static State *s = new State;  // never destroyed: answers may be dispatched during exit
  return *s;
}

// This text is the key of the per-entity maps, so accessors find an entry only when given the same
// text form. A null id becomes the empty string.
std::string text_of(const morl_eid *e) { return e == nullptr ? std::string() : inv_util_dump_morl_eid_to_string(e); }

// Looks for an acknowledgement scripted for this kind and entity, then one for the whole kind,
// then falls back to 1. With 3 set for the kind and 2 for entity A of that kind, A gets 2 and
// another entity gets 3.
uint32_t ack_for(State &s, int kind, const std::string &eid) {
  if (auto it = s.ack_of.find({kind, eid}); it != s.ack_of.end()) return it->second;
  if (auto it = s.ack_any.find(kind); it != s.ack_any.end()) return it->second;
  return 1;
}

// Compares addresses and never dereferences h, so a null, stale or foreign pointer simply gives
// nullptr. The caller holds mu.
Handle *find(State &s, void *h) {
  for (auto &p : s.handles)
    if (p.get() == h) return p.get();
  return nullptr;
}
Handle *find_transport(State &s, void *t) {
  for (auto &p : s.handles)
    if (&p->transport == t) return p.get();
  return nullptr;
}

// Runs fn on the handle's manager.
int post(Handle *h, std::function<void()> fn) {
  // h is null when a deliver function runs with no handle created since the last reset.
  if (h == nullptr || h->levm == nullptr) return -1;
  // The event manager takes a plain function pointer and a void pointer, so the closure is moved
  // to the heap and ownership passes to the posted event.
  auto *box = new std::function<void()>(std::move(fn));
  const int rc = hostos_evm_post(hostos_evm_of(h->levm), [](void *c) {
    // Takes ownership before the call, so the closure and what it captured are released once it
    // has run.
    std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()> *>(c));
    (*f)();
  }, box);
  // The event was not queued, so the closure is freed here; after a successful post it belongs to
  // the event.
  if (rc != 0) delete box;
  return rc;
}

Handle *last_handle() {
  std::lock_guard lk(st().mu);
  return st().last;
}

// The handle's callback cb, read when a posted delivery runs (a test may set it after posting).
void *callback_of(Handle *h, int cb) {
  // The lock covers just this read. The callback itself is called after it is released and may
  // issue new requests without blocking on mu.
  std::lock_guard lk(st().mu);
  return h->cb[cb];
}

// An answer that owns its entity ids and acknowledgements.
struct OwnedAnswer {
  std::vector<morl_eid> eids;
  std::vector<uint32_t> acks;
  std::optional<morl_eid> eid;
  uint32_t ack = 0;
  OwnedAnswer() = default;
  // The destructor frees the ids, so a copy would free them a second time. Answers are shared
  // through shared_ptr instead.
  OwnedAnswer(const OwnedAnswer &) = delete;
  ~OwnedAnswer() {
    for (morl_eid &e : eids) inv_util_free_morl_tsi(&e);
    if (eid) inv_util_free_morl_tsi(&*eid);
  }
  // Appends a deep copy that the destructor releases. When copying fails an empty id is appended
  // all the same, which keeps eids lined up by index with acks.
  void add_eid(const morl_eid &from) {
    morl_eid copy{};
    if (inv_util_copy_morl_eid_to_morl_eid(&from, &copy) != INV_UTIL_OK) copy = morl_eid{};
    eids.push_back(copy);
  }
  // Builds the C view over this object's own storage. Its pointers hold only while the object
  // lives and its vectors are not changed; an empty vector is shown as a null pointer with count
  // 0.
  cpmi_answer view() const {
    return cpmi_answer{ack,  (uint32_t)eids.size(), eids.empty() ? nullptr : eids.data(), (uint32_t)acks.size(),
                       acks.empty() ? nullptr : acks.data(), eid ? &*eid : nullptr};
  }
};

// Posts an answer to a response callback (the callback is read when the answer runs).
int post_answer(Handle *h, int cb, std::shared_ptr<OwnedAnswer> ans, int rc, void *cookie, bool with_handle) {
  // Everything is captured by value because the request has returned by the time this runs.
  // std::function needs a copyable closure, which is why the non-copyable answer is held by
  // shared_ptr; that share also keeps the ids alive until the callback returns.
  return post(h, [h, cb, ans, rc, cookie, with_handle] {
    void *fn = callback_of(h, cb);
    if (fn == nullptr) return;
    // The answer struct lives on this stack frame, so the client may use it and the arrays behind
    // it just for the length of the callback.
    const cpmi_answer a = ans->view();
    reinterpret_cast<cpmi_resp_cb_t>(fn)(with_handle ? h : nullptr, &a, 0, rc, cookie);
  });
}

// Posts a status to the connect, disconnect or error callback. The handle is chosen now and the
// callback when the event runs, so a handle created in between does not receive it.
int post_status(int cb, int status) {
  Handle *h = last_handle();
  return post(h, [h, cb, status] {
    void *fn = callback_of(h, cb);
    if (fn != nullptr) reinterpret_cast<cpmi_status_cb_t>(fn)(h, status);
  });
}

// Stores the callback untyped; the delivery code casts it back to the type its setter took. A null
// fn clears the callback, yet the call is still added to order.
int set_cb(void *handle, int cb, void *fn) {
  State &s = st();
  std::lock_guard lk(s.mu);
  Handle *h = find(s, handle);
  if (h == nullptr) return EINVAL;
  h->cb[cb] = fn;
  h->order.push_back(cb);
  return 0;
}

// Maps a request kind to the callback that receives its answer. -1 means the kind has none here:
// entity_request then updates the model without posting, as for the power states, and
// hostos_cpmi_deliver_answer refuses the kind.
int kind_cb(int kind) {
  switch (kind) {
    case HOSTOS_CPMI_REQ_REGISTER_EID: return CB_REGISTER_EID;
    case HOSTOS_CPMI_REQ_REGISTER_CONTAINER: return CB_REGISTER_CONTAINER;
    case HOSTOS_CPMI_REQ_REGISTER_FRU: return CB_REGISTER_FRU;
    case HOSTOS_CPMI_REQ_UNREGISTER_FRU: return CB_UNREGISTER_FRU;
    case HOSTOS_CPMI_REQ_UPDATE_PREFIX: return CB_FRU_PREFIX;
    case HOSTOS_CPMI_REQ_REPORT_EEPROM: return CB_EEPROM;
    case HOSTOS_CPMI_REQ_ADMIN_STATE: return CB_ADMIN_STATE;
    case HOSTOS_CPMI_REQ_OPER_STATE: return CB_OPER_STATE;
    case HOSTOS_CPMI_REQ_UPDATE_OID: return CB_EID_OID;
    case HOSTOS_CPMI_REQ_REPORT_FPGA: return CB_REPORT_FPGA;
    default: return -1;
  }
}

// The common start of a request: the handle, or nullptr with *err set.
Handle *begin_request(State &s, void *handle, int kind, const morl_eid *first, int &err) {
  // A null request is not an error at this level, since first may be null. Callers check their
  // arguments after this returns, so an injected fault or an unknown handle is reported ahead of a
  // bad argument.
  err = 0;
  // The fault check is keyed by the text of the request's first entity, so a test can aim a
  // failure at one entity. It comes before the handle lookup, so its error wins over EINVAL.
  if (auto e = s.ctl.enter(kind, hostos_ctl_key_name(text_of(first).c_str()))) {
    err = *e;
    return nullptr;
  }
  Handle *h = find(s, handle);
  if (h == nullptr) err = EINVAL;
  return h;
}

// A request the client accepted: counted and logged in order.
void sent(State &s, int kind) {
  s.requests[kind]++;
  s.log.push_back(kind);
}

// Truncates to size - 1 characters and always terminates when size is above 0. A null source gives
// an empty string.
void copy_text(char *out, size_t size, const char *in) { snprintf(out, size, "%s", in == nullptr ? "" : in); }

// The data without the entity's tail (the copy outlives the request).
cpmi_fpga_data plain(const cpmi_fpga_data &d) {
  // The struct copy would share the caller's elem array, which may be gone once the request
  // returns. The entity is not lost, because callers store its text beside this copy.
  cpmi_fpga_data out = d;
  out.eid.elem = nullptr;
  out.eid.elem_count = 0;
  return out;
}

// A request of one entity that is answered (with the cookie) through the kind's callback, when it has one.
template <typename Apply>
int entity_request(void *handle, int kind, const morl_eid *eid, void *cookie, Apply apply) {
  State &s = st();
  // A unique_lock, so that mu can be released before the answer is posted: delivery locks mu in
  // callback_of.
  std::unique_lock lk(s.mu);
  int err = 0;
  Handle *h = begin_request(s, handle, kind, eid, err);
  if (h == nullptr) return err;
  if (eid == nullptr) return EINVAL;
  sent(s, kind);
  // Result and acknowledgement are fixed now, so scripting new ones afterwards does not alter an
  // answer already posted.
  const int rc = s.rc[kind];
  auto ans = std::make_shared<OwnedAnswer>();
  const std::string t = text_of(eid);
  ans->ack = ack_for(s, kind, t);
  // apply runs inside this call and under mu, so it may read the caller's request through a
  // captured pointer but must not lock mu. It is skipped when the scripted result is a failure,
  // and the acknowledgement does not influence it.
  if (rc == 0) apply(s, t);
  lk.unlock();
  const int cb = kind_cb(kind);
  if (cb >= 0) {
    // Of the kinds handled here, FPGA reports are the one whose answer names the entity. If the id
    // cannot be copied, the answer goes out with a null eid.
    if (kind == HOSTOS_CPMI_REQ_REPORT_FPGA) {
      morl_eid copy{};
      if (inv_util_copy_morl_eid_to_morl_eid(eid, &copy) == INV_UTIL_OK) ans->eid = copy;
    }
    post_answer(h, cb, ans, rc, cookie, true);
  }
  // 0 says that the request was accepted; the scripted result and the acknowledgement reach the
  // client through the callback alone.
  return 0;
}

// Shared body of FRU register and unregister. The key argument is not interpreted here; it comes
// back to the client as the cookie of the answer.
int fru_request(void *handle, const cpmi_fru_req *req, void *key, int kind) {
  State &s = st();
  std::unique_lock lk(s.mu);
  int err = 0;
  Handle *h = begin_request(s, handle, kind, req == nullptr ? nullptr : &req->eid, err);
  if (h == nullptr) return err;
  if (req == nullptr) return EINVAL;
  sent(s, kind);
  auto ans = std::make_shared<OwnedAnswer>();
  const std::string eid = text_of(&req->eid);
  ans->ack = ack_for(s, kind, eid);
  const int rc = s.rc[kind];
  // A registration is stored for acknowledgement 1 or 3. With any other value the answer is still
  // posted but the FRU does not appear in the model.
  if (rc == 0 && kind == HOSTOS_CPMI_REQ_REGISTER_FRU && (ans->ack == 1 || ans->ack == 3)) {
    hostos_cpmi_fru f{};
    snprintf(f.eid, sizeof f.eid, "%s", eid.c_str());
    f.fru_type = req->fru_type;
    f.hw_type = req->hw_type;
    f.logical_slot = req->logical_slot;
    f.flag = req->flag;
    memcpy(f.serial, req->serial, sizeof f.serial);
    // The source is copied as a fixed-size array that need not be terminated, so the last byte is
    // overwritten to make the stored field a valid C string. The same is done for pid.
    f.serial[sizeof f.serial - 1] = '\0';
    memcpy(f.pid, req->pid, sizeof f.pid);
    f.pid[sizeof f.pid - 1] = '\0';
    // Keyed by logical slot, so a second registration for a slot replaces the first, even for
    // another entity.
    s.frus[req->logical_slot] = f;
  }
  // Removal needs acknowledgement 1. Unlike registration, 3 leaves the FRU in place. Erasing an
  // empty slot does nothing.
  if (rc == 0 && kind == HOSTOS_CPMI_REQ_UNREGISTER_FRU && ans->ack == 1) s.frus.erase(req->logical_slot);
  lk.unlock();
  post_answer(h, kind_cb(kind), ans, rc, key, true);
  return 0;
}

// Returns the model to its initial values, field by field, so a field added to State needs a line
// here. handles is left out on purpose: old handles keep their callbacks and flags, and answers
// already queued can still be delivered to them.
void reset() {
  State &s = st();
  std::lock_guard lk(s.mu);
  s.ctl.reset();
  s.last = nullptr;
  for (int &r : s.rc) r = 0;
  s.ack_any.clear();
  s.ack_of.clear();
  s.eid_ack.clear();
  s.last_eids.clear();
  s.last_cookie = nullptr;
  for (uint64_t &r : s.requests) r = 0;
  s.containers.clear();
  s.frus.clear();
  s.last_endpoint.reset();
  s.disconnects = 0;
  s.log.clear();
  s.prefixes.clear();
  s.eeproms.clear();
  s.last_eeprom.clear();
  s.eeprom_reports = 0;
  s.states.clear();
  s.oids.clear();
  s.fpga.clear();
  s.fpga_reports = 0;
  s.fpga_answers.clear();
  s.names.clear();
  s.name_of.clear();
  s.hidden.clear();
  s.hidden_of.clear();
  for (auto &r : s.last_raw) r.clear();
  s.sensor_flag.clear();
  s.unreg_count = 0;
  s.unreg_flag = -1;
  s.sensors.clear();
  s.bulk.reset();
  s.bulk_hdrs.clear();
  s.led_code.clear();
  s.oper_state.clear();
  s.last_oper_req.reset();
  s.last_oper = cpmi_oper_state{};
}

// Stores one of the four states of an entity; slot is the index described at State::states and
// must be 0 to 3. No cookie is involved, so an admin state answer carries a null one.
int state_request(void *handle, int kind, const cpmi_entity_state *req, int slot) {
  return entity_request(handle, kind, req == nullptr ? nullptr : &req->eid, nullptr,
                        [req, slot](State &s, const std::string &t) {
                          // Keeps an existing array, so updating one slot leaves the other three
                          // alone. A new entity starts with zeros, so a 0 read back can also mean
                          // that the slot was never reported.
                          auto it = s.states.try_emplace(t, std::array<uint32_t, 4>{}).first;
                          it->second[slot] = req->state;
                        });
}

void keep_raw(State &s, int kind, const void *p, size_t n) {
  const auto *b = static_cast<const uint8_t *>(p);
  s.last_raw[kind].assign(b, b + n);
}

// Decodes one sensor record of a bulk request into the model.
template <typename Rec>
void decode_sensor(State &s, const Rec &r, int kind, int32_t value, uint64_t ts) {
  hostos_cpmi_sensor out{};
  out.kind = kind;
  out.value = value;
  memcpy(out.thresh, r.thresh, sizeof out.thresh);
  out.changed = r.changed;
  out.timestamp = ts;
  // All ones stands for no oper state known. The bulk request fills it in afterwards when one of
  // its headers names the same entity.
  out.oper_state = 0xffffffffu;
  // Makes a record type that outgrows the raw buffer fail to compile instead of overrunning it in
  // the memcpy below.
  static_assert(sizeof(Rec) <= sizeof out.raw, "raw record room");
  memcpy(out.raw, &r, sizeof r);
  // Blanks the leading id in the raw copy, since it can hold a pointer into the caller's memory.
  // Both this and the read below rely on the id being the first member of the record.
  memset(out.raw, 0, sizeof(morl_eid));
  out.raw_size = sizeof r;
  morl_eid id;  // the records are packed: the id is read through a copy
  memcpy(&id, &r, sizeof id);
  // Replaces whatever was stored for the entity, including an oper state from an earlier bulk
  // request.
  s.sensors[text_of(&id)] = out;
}

}  // namespace

extern "C" {

int cipc_get_remote_endpoint(void *transport, cipc_endpoint *out) {
  State &s = st();
  std::lock_guard lk(s.mu);
  Handle *h = find_transport(s, transport);
  if (h == nullptr || out == nullptr) return EINVAL;
  *out = h->current;
  return 0;
}

int cipc_is_connected(void *transport) {
  State &s = st();
  std::lock_guard lk(s.mu);
  Handle *h = find_transport(s, transport);
  return h != nullptr && h->connected ? 1 : 0;
}

int cipc_is_connecting(void *transport) {
  State &s = st();
  std::lock_guard lk(s.mu);
  Handle *h = find_transport(s, transport);
  return h != nullptr && h->connecting ? 1 : 0;
}

// Both pointers must belong to the same handle; the transport of one with the handle of another
// gives -1. This updates the flags at once and posts no disconnect callback, which a test delivers
// itself through hostos_cpmi_deliver_disconnect.
int cipc_disconnect(void *transport, void *handle) {
  State &s = st();
  std::lock_guard lk(s.mu);
  Handle *h = find_transport(s, transport);
  if (h == nullptr || h != find(s, handle)) return -1;
  h->connected = h->connecting = false;
  h->current = cipc_endpoint{};
  s.disconnects++;
  return 0;
}

// Compares ip and port and no other field. A null pointer equals nothing, not even another null.
int cipc_endpoint_equals(const cipc_endpoint *a, const cipc_endpoint *b) {
  return a != nullptr && b != nullptr && a->ip == b->ip && a->port == b->port ? 1 : 0;
}

int cpmi_handle_create(void **out, void *levm, int) {
  State &s = st();
  std::lock_guard lk(s.mu);
  if (auto e = s.ctl.enter(HOSTOS_CPMI_REQ_HANDLE_CREATE)) return *e;
  if (out == nullptr || levm == nullptr) return EINVAL;
  // Each Handle is allocated on its own, so its address, which the client keeps, stays the same
  // when the vector grows.
  s.handles.push_back(std::make_unique<Handle>());
  s.last = s.handles.back().get();
  s.last->levm = levm;
  *out = s.last;
  return 0;
}

// Marks the handle as connecting and does nothing more. The connection completes when a test calls
// hostos_cpmi_deliver_connect with status 0.
int cpmi_connect(void *handle, int) {
  State &s = st();
  std::lock_guard lk(s.mu);
  // An injected fault is reported as -1 here whatever error was armed.
  if (s.ctl.enter(HOSTOS_CPMI_REQ_CONNECT)) return -1;
  Handle *h = find(s, handle);
  if (h == nullptr) return -1;
  s.requests[HOSTOS_CPMI_REQ_CONNECT]++;
  h->connecting = true;
  return 0;
}

int cpmi_connect_with_endpoint(void *handle, const cipc_endpoint *endpoint, int) {
  State &s = st();
  std::lock_guard lk(s.mu);
  if (endpoint == nullptr) return -1;
  // The fault key packs the address above the port: ip 0x0A000001 with port 80 gives
  // 0x0A00000100000050. A test must arm the fault with the same packing.
  if (s.ctl.enter(HOSTOS_CPMI_REQ_CONNECT_WITH_ENDPOINT,
                  (uint64_t)endpoint->ip << 32 | endpoint->port))
    return -1;
  Handle *h = find(s, handle);
  if (h == nullptr) return -1;
  s.requests[HOSTOS_CPMI_REQ_CONNECT_WITH_ENDPOINT]++;
  h->current = *endpoint;
  h->connecting = true;
  // Kept separately from the handle's current endpoint, so it can still be read after
  // cipc_disconnect has cleared that one.
  s.last_endpoint = *endpoint;
  return 0;
}

void *cpmi_get_transport(void *handle) {
  State &s = st();
  std::lock_guard lk(s.mu);
  Handle *h = find(s, handle);
  return h == nullptr ? nullptr : &h->transport;
}

// Generates one typed setter per callback. The type given here must match the cast made at
// delivery: post_status calls through cpmi_status_cb_t and post_answer through cpmi_resp_cb_t,
// while the filter and FPGA callbacks are cast by their own deliver functions.
#define CPMI_SETTER(name, cb, type) \
  int cpmi_set_##name##_callback(void *handle, type fn) { return set_cb(handle, cb, reinterpret_cast<void *>(fn)); }
CPMI_SETTER(connect, CB_CONNECT, cpmi_status_cb_t)
CPMI_SETTER(disconnect, CB_DISCONNECT, cpmi_status_cb_t)
CPMI_SETTER(error, CB_ERROR, cpmi_status_cb_t)
CPMI_SETTER(ds_endpoint_filter, CB_DS_FILTER, cpmi_ds_filter_cb_t)
CPMI_SETTER(resp_register_eid, CB_REGISTER_EID, cpmi_resp_cb_t)
CPMI_SETTER(resp_register_container_eid, CB_REGISTER_CONTAINER, cpmi_resp_cb_t)
CPMI_SETTER(resp_register_fru_type, CB_REGISTER_FRU, cpmi_resp_cb_t)
CPMI_SETTER(resp_unregister_fru_type, CB_UNREGISTER_FRU, cpmi_resp_cb_t)
CPMI_SETTER(resp_update_entity_oper_state, CB_OPER_STATE, cpmi_resp_cb_t)
CPMI_SETTER(get_fpga_data, CB_GET_FPGA, cpmi_get_fpga_data_cb_t)
CPMI_SETTER(resp_report_fpga_data, CB_REPORT_FPGA, cpmi_resp_cb_t)
CPMI_SETTER(resp_update_entity_admin_state, CB_ADMIN_STATE, cpmi_resp_cb_t)
CPMI_SETTER(resp_update_client_data, CB_CLIENT_DATA, cpmi_resp_cb_t)
CPMI_SETTER(resp_report_eeprom_data, CB_EEPROM, cpmi_resp_cb_t)
CPMI_SETTER(resp_update_fru_prefix, CB_FRU_PREFIX, cpmi_resp_cb_t)
CPMI_SETTER(resp_update_eid_oid, CB_EID_OID, cpmi_resp_cb_t)
CPMI_SETTER(resp_report_led_status_data, CB_LED_STATUS, cpmi_resp_cb_t)
#undef CPMI_SETTER

int cpmi_register_eid(void *handle, const morl_eid *list, uint32_t count, void *cookie) {
  State &s = st();
  std::unique_lock lk(s.mu);
  int err = 0;
  // With count 0 the list is not read and the fault key is made from the empty text. Such a
  // request is accepted and answered with no ids.
  Handle *h = begin_request(s, handle, HOSTOS_CPMI_REQ_REGISTER_EID, count > 0 ? list : nullptr, err);
  if (h == nullptr) return err;
  if (list == nullptr && count > 0) return EINVAL;
  sent(s, HOSTOS_CPMI_REQ_REGISTER_EID);
  // Cleared only after the request was accepted, so a refused one leaves the previous list and
  // cookie readable.
  s.last_eids.clear();
  s.last_cookie = cookie;
  auto ans = std::make_shared<OwnedAnswer>();
  const int rc = s.rc[HOSTOS_CPMI_REQ_REGISTER_EID];
  for (uint32_t i = 0; i < count; ++i) {
    const std::string t = text_of(&list[i]);
    s.last_eids.push_back(t);
    const uint32_t ack = ack_for(s, HOSTOS_CPMI_REQ_REGISTER_EID, t);
    // The answer carries an acknowledgement per id even when the result is a failure; the model is
    // left alone in that case. For ids A and B with 2 scripted for A, the answer holds {2, 1} and
    // hostos_cpmi_eids_accepted counts just B.
    if (rc == 0) s.eid_ack[t] = ack;
    ans->add_eid(list[i]);
    ans->acks.push_back(ack);
  }
  lk.unlock();
  post_answer(h, CB_REGISTER_EID, ans, rc, cookie, true);
  return 0;
}

int cpmi_register_container_eid(void *handle, const cpmi_container_req *req, void *key) {
  State &s = st();
  std::unique_lock lk(s.mu);
  int err = 0;
  Handle *h = begin_request(s, handle, HOSTOS_CPMI_REQ_REGISTER_CONTAINER, req == nullptr ? nullptr : &req->eid, err);
  if (h == nullptr) return err;
  if (req == nullptr) return EINVAL;
  sent(s, HOSTOS_CPMI_REQ_REGISTER_CONTAINER);
  auto ans = std::make_shared<OwnedAnswer>();
  const std::string t = text_of(&req->eid);
  ans->ack = ack_for(s, HOSTOS_CPMI_REQ_REGISTER_CONTAINER, t);
  const int rc = s.rc[HOSTOS_CPMI_REQ_REGISTER_CONTAINER];
  // Acknowledgements 1 and 4 count as accepted. The set keeps an entity once however often it is
  // registered.
  if (rc == 0 && (ans->ack == 1 || ans->ack == 4)) s.containers.insert(t);
  lk.unlock();
  post_answer(h, CB_REGISTER_CONTAINER, ans, rc, key, true);
  return 0;
}

int cpmi_register_fru_type(void *handle, const cpmi_fru_req *req, void *key) {
  return fru_request(handle, req, key, HOSTOS_CPMI_REQ_REGISTER_FRU);
}

int cpmi_unregister_fru_type(void *handle, const cpmi_fru_req *req, void *key) {
  return fru_request(handle, req, key, HOSTOS_CPMI_REQ_UNREGISTER_FRU);
}

int cpmi_update_fru_prefix(void *handle, const cpmi_fru_prefix_req *req, void *cookie) {
  // The lambda reads req without a null check because entity_request returns EINVAL for a null id
  // before it calls the lambda. The other requests built on entity_request rely on the same rule.
  return entity_request(handle, HOSTOS_CPMI_REQ_UPDATE_PREFIX, req == nullptr ? nullptr : &req->eid, cookie,
                        [req](State &s, const std::string &t) {
                          s.prefixes[t] = req->prefix == nullptr ? "" : req->prefix;
                        });
}

int cpmi_report_eeprom_data(void *handle, const cpmi_eeprom_data *d, void *cookie) {
  return entity_request(handle, HOSTOS_CPMI_REQ_REPORT_EEPROM, d == nullptr ? nullptr : &d->eid, cookie,
                        [d](State &s, const std::string &t) {
                          hostos_cpmi_eeprom e{};
                          copy_text(e.eid, sizeof e.eid, t.c_str());
                          e.hw_version = d->hw_version;
                          copy_text(e.revision, sizeof e.revision, d->revision);
                          copy_text(e.description, sizeof e.description, d->description);
                          copy_text(e.pid, sizeof e.pid, d->pid);
                          copy_text(e.vid, sizeof e.vid, d->vid);
                          copy_text(e.serial, sizeof e.serial, d->serial);
                          copy_text(e.text62, sizeof e.text62, d->text62);
                          copy_text(e.manufacturer, sizeof e.manufacturer, d->manufacturer);
                          copy_text(e.na1, sizeof e.na1, d->na1);
                          copy_text(e.na2, sizeof e.na2, d->na2);
                          copy_text(e.part_number, sizeof e.part_number, d->part_number);
                          copy_text(e.revision2, sizeof e.revision2, d->revision2);
                          copy_text(e.empty1, sizeof e.empty1, d->empty1);
                          copy_text(e.empty2, sizeof e.empty2, d->empty2);
                          // Capped at 2 before the loop, so a report with 5 versions keeps the
                          // first two and stores a count of 2.
                          e.version_count = d->version_count > 2 ? 2 : d->version_count;
                          for (uint32_t i = 0; i < e.version_count; ++i) e.version[i] = d->version[i];
                          s.eeproms[t] = e;
                          // Remembered so that hostos_cpmi_eeprom_get can return the newest report
                          // when it is given no entity.
                          s.last_eeprom = t;
                          s.eeprom_reports++;
                        });
}

int cpmi_update_entity_admin_state(void *handle, const cpmi_entity_state *req) {
  return state_request(handle, HOSTOS_CPMI_REQ_ADMIN_STATE, req, 0);
}
int cpmi_update_entity_power_admin_state(void *handle, const cpmi_entity_state *req) {
  return state_request(handle, HOSTOS_CPMI_REQ_POWER_ADMIN_STATE, req, 2);
}
int cpmi_update_entity_power_oper_state(void *handle, const cpmi_entity_state *req) {
  return state_request(handle, HOSTOS_CPMI_REQ_POWER_OPER_STATE, req, 3);
}

int cpmi_update_eid_oid(void *handle, const cpmi_eid_oid_req *req) {
  return entity_request(handle, HOSTOS_CPMI_REQ_UPDATE_OID, req == nullptr ? nullptr : &req->eid, nullptr,
                        [req](State &s, const std::string &t) {
                          // A null oid is stored as an empty optional and not as an empty string,
                          // so hostos_cpmi_oid_get can tell the two apart.
                          s.oids[t] = req->oid == nullptr ? std::nullopt : std::optional<std::string>(req->oid);
                        });
}

int cpmi_report_fpga_data(void *handle, const cpmi_fpga_data *data) {
  return entity_request(handle, HOSTOS_CPMI_REQ_REPORT_FPGA, data == nullptr ? nullptr : &data->eid, nullptr,
                        [data](State &s, const std::string &t) {
                          s.fpga[t] = plain(*data);
                          s.fpga_reports++;
                        });
}

// The client's reply to a get_fpga_data callback. It is recorded with its request id in arrival
// order, so a test can match it with the id given to hostos_cpmi_deliver_get_fpga_data. No answer
// is posted back.
int cpmi_resp_fpga_data(void *handle, const cpmi_fpga_data *data, int, int, uint32_t request_id) {
  State &s = st();
  std::lock_guard lk(s.mu);
  int err = 0;
  Handle *h = begin_request(s, handle, HOSTOS_CPMI_REQ_RESP_FPGA, data == nullptr ? nullptr : &data->eid, err);
  if (h == nullptr) return err;
  if (data == nullptr) return EINVAL;
  sent(s, HOSTOS_CPMI_REQ_RESP_FPGA);
  s.fpga_answers.push_back({request_id, text_of(&data->eid), plain(*data)});
  return 0;
}

// ---- Control ----

void hostos_cpmi_set_rc(int kind, int rc) {
  State &s = st();
  std::lock_guard lk(s.mu);
  if (kind >= 0 && kind < HOSTOS_CPMI_REQ_COUNT) s.rc[kind] = rc;
}

// A null eid_text sets the value for the whole kind; a value set for one entity still takes
// precedence. It affects requests made from now on.
void hostos_cpmi_set_ack(int kind, const char *eid_text, uint32_t ack) {
  State &s = st();
  std::lock_guard lk(s.mu);
  if (eid_text == nullptr)
    s.ack_any[kind] = ack;
  else
    s.ack_of[{kind, eid_text}] = ack;
}

int hostos_cpmi_deliver_connect(int status) {
  {
    // The inner scope releases mu before post_status, which locks it again through last_handle;
    // holding it across the call would deadlock.
    State &s = st();
    std::lock_guard lk(s.mu);
    // The flags change now, before the posted callback runs. A nonzero status leaves them alone,
    // so a handle that was connecting still reports so after a failed connect.
    if (s.last != nullptr && status == 0) {
      s.last->connected = true;
      s.last->connecting = false;
    }
  }
  return post_status(CB_CONNECT, status);
}

int hostos_cpmi_deliver_disconnect(int status) {
  {
    State &s = st();
    std::lock_guard lk(s.mu);
    // Both flags drop whatever the status is. The current endpoint and the disconnect counter stay
    // as they are, since those follow cipc_disconnect.
    if (s.last != nullptr) s.last->connected = s.last->connecting = false;
  }
  return post_status(CB_DISCONNECT, status);
}

int hostos_cpmi_deliver_error(int error) { return post_status(CB_ERROR, error); }

int hostos_cpmi_deliver_endpoints(const cpmi_ds_info *list, int count) {
  // Deep copy of the endpoint list, shared with the posted closure, so the caller may free its
  // arrays as soon as the function returns.
  struct Copy {
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<std::vector<cpmi_ds_attr>> attrs;
    std::vector<cpmi_ds_info> infos;
  };
  auto c = std::make_shared<Copy>();
  for (int i = 0; list != nullptr && i < count; ++i) {
    const cpmi_ds_info &in = list[i];
    // A null endpoint gives an empty range instead of pointer arithmetic on null. The attributes
    // on the next line are treated the same way.
    c->bytes.emplace_back(in.endpoint, in.endpoint == nullptr ? in.endpoint : in.endpoint + in.endpoint_len);
    c->attrs.emplace_back(in.attrs, in.attrs == nullptr ? in.attrs : in.attrs + in.attr_count);
  }
  // A second pass, so the pointers are taken after bytes and attrs are complete and no more
  // elements are added to them.
  for (int i = 0; list != nullptr && i < count; ++i) {
    cpmi_ds_info out = list[i];
    out.endpoint = c->bytes[i].empty() ? nullptr : c->bytes[i].data();
    out.attrs = c->attrs[i].empty() ? nullptr : c->attrs[i].data();
    c->infos.push_back(out);
  }
  Handle *h = last_handle();
  // count reaches the callback as given: a null list with count 3 arrives as a null pointer and 3.
  return post(h, [h, c, count] {
    void *fn = callback_of(h, CB_DS_FILTER);
    if (fn != nullptr)
      reinterpret_cast<cpmi_ds_filter_cb_t>(fn)(h, c->infos.empty() ? nullptr : c->infos.data(), count);
  });
}

// Sends an answer composed by the test, without consulting the scripted results or changing the
// model. A kind that has no callback in kind_cb, or a null answer, gives -1.
int hostos_cpmi_deliver_answer(int kind, const cpmi_answer *answer, int rc, void *cookie, int with_handle) {
  const int cb = kind_cb(kind);
  if (cb < 0 || answer == nullptr) return -1;
  auto ans = std::make_shared<OwnedAnswer>();
  ans->ack = answer->ack;
  // The ids and the acknowledgements are copied independently, so a test can deliver counts that
  // do not match each other.
  for (uint32_t i = 0; answer->eids != nullptr && i < answer->eid_count; ++i) ans->add_eid(answer->eids[i]);
  if (answer->acks != nullptr) ans->acks.assign(answer->acks, answer->acks + answer->ack_count);
  if (answer->eid != nullptr) {
    morl_eid copy{};
    if (inv_util_copy_morl_eid_to_morl_eid(answer->eid, &copy) == INV_UTIL_OK) ans->eid = copy;
  }
  return post_answer(last_handle(), cb, ans, rc, cookie, with_handle != 0);
}

// Uses OwnedAnswer just as an owner for the id. A null eid is passed on as null, while an id that
// cannot be copied gives -1 and nothing is posted.
int hostos_cpmi_deliver_get_fpga_data(const morl_eid *eid, uint32_t request_id) {
  auto id = std::make_shared<OwnedAnswer>();
  if (eid != nullptr) {
    morl_eid copy{};
    if (inv_util_copy_morl_eid_to_morl_eid(eid, &copy) != INV_UTIL_OK) return -1;
    id->eid = copy;
  }
  Handle *h = last_handle();
  return post(h, [h, id, request_id] {
    void *fn = callback_of(h, CB_GET_FPGA);
    if (fn != nullptr) reinterpret_cast<cpmi_get_fpga_data_cb_t>(fn)(h, id->eid ? &*id->eid : nullptr, request_id);
  });
}

void hostos_cpmi_set_transport(const cipc_endpoint *current, int connected, int connecting) {
  State &s = st();
  std::lock_guard lk(s.mu);
  if (s.last == nullptr) return;
  s.last->current = current != nullptr ? *current : cipc_endpoint{};
  s.last->connected = connected != 0;
  s.last->connecting = connecting != 0;
}

int hostos_cpmi_last_endpoint(cipc_endpoint *out) {
  State &s = st();
  std::lock_guard lk(s.mu);
  if (!s.last_endpoint || out == nullptr) return -1;
  *out = *s.last_endpoint;
  return 0;
}

uint64_t hostos_cpmi_disconnects(void) {
  std::lock_guard lk(st().mu);
  return st().disconnects;
}

void *hostos_cpmi_handle(void) {
  std::lock_guard lk(st().mu);
  return st().last;
}

void *hostos_cpmi_levm(void) {
  std::lock_guard lk(st().mu);
  return st().last == nullptr ? nullptr : st().last->levm;
}

// Returns the full number of setter calls even when max is smaller, so a caller can pass null
// names first to learn the size needed.
size_t hostos_cpmi_setter_order(const char **names, size_t max) {
  State &s = st();
  std::lock_guard lk(s.mu);
  if (s.last == nullptr) return 0;
  for (size_t i = 0; i < s.last->order.size() && i < max && names != nullptr; ++i)
    names[i] = kCbNames[s.last->order[i]];
  return s.last->order.size();
}

size_t hostos_cpmi_eids_accepted(void) {
  State &s = st();
  std::lock_guard lk(s.mu);
  size_t n = 0;
  // Counts entities whose latest acknowledgement is 1 or 4, the same values that store a
  // container.
  for (const auto &[t, ack] : s.eid_ack) n += ack == 1 || ack == 4;
  return n;
}

// 0 is returned for an entity with no recorded registration.
uint32_t hostos_cpmi_eid_ack(const char *eid_text) {
  State &s = st();
  std::lock_guard lk(s.mu);
  auto it = s.eid_ack.find(eid_text == nullptr ? "" : eid_text);
  return it == s.eid_ack.end() ? 0 : it->second;
}

uint32_t hostos_cpmi_last_eid_count(void) {
  std::lock_guard lk(st().mu);
  return (uint32_t)st().last_eids.size();
}

void *hostos_cpmi_last_eid_cookie(void) {
  std::lock_guard lk(st().mu);
  return st().last_cookie;
}

const char *hostos_cpmi_last_eid_text(uint32_t i) {
  // The text is copied into a per-thread string because the model may change once mu is released.
  // The returned pointer holds until the same thread calls this function again; the other
  // accessors that return text work this way too.
  static thread_local std::string out;
  std::lock_guard lk(st().mu);
  out = i < st().last_eids.size() ? st().last_eids[i] : std::string();
  return out.c_str();
}

uint64_t hostos_cpmi_requests(int kind) {
  std::lock_guard lk(st().mu);
  return kind >= 0 && kind < HOSTOS_CPMI_REQ_COUNT ? st().requests[kind] : 0;
}

size_t hostos_cpmi_containers(void) {
  std::lock_guard lk(st().mu);
  return st().containers.size();
}

size_t hostos_cpmi_frus(void) {
  std::lock_guard lk(st().mu);
  return st().frus.size();
}

int hostos_cpmi_fru_get(uint32_t logical_slot, hostos_cpmi_fru *out) {
  State &s = st();
  std::lock_guard lk(s.mu);
  auto it = s.frus.find(logical_slot);
  if (it == s.frus.end() || out == nullptr) return -1;
  *out = it->second;
  return 0;
}

size_t hostos_cpmi_request_log(int *kinds, size_t max) {
  State &s = st();
  std::lock_guard lk(s.mu);
  // Copies at most max entries but returns the whole length, so a result above max tells the
  // caller that the copy is partial.
  for (size_t i = 0; kinds != nullptr && i < s.log.size() && i < max; ++i) kinds[i] = s.log[i];
  return s.log.size();
}

int hostos_cpmi_prefix_get(const char *eid_text, char *out, size_t size) {
  State &s = st();
  std::lock_guard lk(s.mu);
  auto it = s.prefixes.find(eid_text == nullptr ? "" : eid_text);
  if (it == s.prefixes.end()) return -1;
  if (out != nullptr && size > 0) copy_text(out, size, it->second.c_str());
  return 0;
}

int hostos_cpmi_eeprom_get(const char *eid_text, hostos_cpmi_eeprom *out) {
  State &s = st();
  std::lock_guard lk(s.mu);
  // A null entity selects the newest report here, unlike the other accessors, which look up the
  // empty text.
  auto it = s.eeproms.find(eid_text == nullptr ? s.last_eeprom : std::string(eid_text));
  if (it == s.eeproms.end() || out == nullptr) return -1;
  *out = it->second;
  return 0;
}

// ---- Names, visibility, sensors ----

int cpmi_update_eid_name(void *handle, const cpmi_eid_name_req *req, const inv_eid *) {
  State &s = st();
  std::lock_guard lk(s.mu);
  int err = 0;
  morl_eid id{};
  // Copies the id out by bytes, because a member of a packed request may not be aligned for direct
  // access. The copy still shares any tail with the caller, which is enough for the length of this
  // call.
  if (req != nullptr) memcpy(&id, reinterpret_cast<const uint8_t *>(req) + offsetof(cpmi_eid_name_req, eid), sizeof id);
  if (begin_request(s, handle, HOSTOS_CPMI_REQ_UPDATE_EID_NAME, req == nullptr ? nullptr : &id, err) == nullptr)
    return err;
  // The flags must equal the expected value exactly, so a request with further bits set is refused
  // with EINVAL. A refused request leaves the counter, the raw copy and the names unchanged.
  if (req == nullptr || req->flags != CPMI_EID_NAME_PRESENT || req->name == nullptr) return EINVAL;
  s.requests[HOSTOS_CPMI_REQ_UPDATE_EID_NAME]++;
  keep_raw(s, HOSTOS_CPMI_REQ_UPDATE_EID_NAME, req, sizeof *req);
  const std::string t = text_of(&id);
  s.names.emplace_back(t, req->name);
  s.name_of[t] = req->name;
  return 0;
}

int cpmi_update_eid_base_data(void *handle, const cpmi_eid_base_data_req *req, const inv_eid *) {
  State &s = st();
  std::lock_guard lk(s.mu);
  int err = 0;
  morl_eid id{};
  if (req != nullptr) memcpy(&id, req, sizeof id);
  if (begin_request(s, handle, HOSTOS_CPMI_REQ_UPDATE_BASE_DATA, req == nullptr ? nullptr : &id, err) == nullptr)
    return err;
  // hidden is accepted as 0 or 1 and no other value, again with an exact match of the flags.
  if (req == nullptr || req->flags != CPMI_BASE_HIDDEN_PRESENT || req->hidden > 1) return EINVAL;
  s.requests[HOSTOS_CPMI_REQ_UPDATE_BASE_DATA]++;
  keep_raw(s, HOSTOS_CPMI_REQ_UPDATE_BASE_DATA, req, sizeof *req);
  const std::string t = text_of(&id);
  s.hidden.emplace_back(t, req->hidden);
  s.hidden_of[t] = req->hidden;
  return 0;
}

int cpmi_register_eid_req(void *handle, const cpmi_eid_reg_req *req, void *cookie) {
  State &s = st();
  std::unique_lock lk(s.mu);
  int err = 0;
  const morl_eid *first = req != nullptr && req->count > 0 ? req->eids : nullptr;
  Handle *h = begin_request(s, handle, HOSTOS_CPMI_REQ_REGISTER_SENSOR, first, err);
  if (h == nullptr) return err;
  if (req == nullptr || (req->eids == nullptr && req->count > 0)) return EINVAL;
  s.requests[HOSTOS_CPMI_REQ_REGISTER_SENSOR]++;
  keep_raw(s, HOSTOS_CPMI_REQ_REGISTER_SENSOR, req, sizeof *req);
  auto ans = std::make_shared<OwnedAnswer>();
  const int rc = s.rc[HOSTOS_CPMI_REQ_REGISTER_SENSOR];
  for (uint32_t i = 0; i < req->count; ++i) {
    const std::string t = text_of(&req->eids[i]);
    // Sensor registrations are kept apart from cpmi_register_eid: this stores the request's flag
    // per entity and does not touch eid_ack or last_eids.
    if (rc == 0) s.sensor_flag[t] = req->flag;
    ans->add_eid(req->eids[i]);
    ans->acks.push_back(ack_for(s, HOSTOS_CPMI_REQ_REGISTER_SENSOR, t));
  }
  lk.unlock();
  // Answered through the same callback as cpmi_register_eid, so the cookie is what tells the
  // client which request an answer belongs to.
  post_answer(h, CB_REGISTER_EID, ans, rc, cookie, true);
  return 0;
}

int cpmi_unregister_eid(void *handle, const cpmi_eid_reg_req *req, void *) {
  State &s = st();
  std::lock_guard lk(s.mu);
  int err = 0;
  const morl_eid *first = req != nullptr && req->count > 0 ? req->eids : nullptr;
  if (begin_request(s, handle, HOSTOS_CPMI_REQ_UNREGISTER_EID, first, err) == nullptr) return err;
  if (req == nullptr || (req->eids == nullptr && req->count > 0)) return EINVAL;
  s.requests[HOSTOS_CPMI_REQ_UNREGISTER_EID]++;
  keep_raw(s, HOSTOS_CPMI_REQ_UNREGISTER_EID, req, sizeof *req);
  // The number of ids in the request, not the number removed; an id that was never registered is
  // still counted.
  s.unreg_count = req->count;
  s.unreg_flag = req->flag;
  for (uint32_t i = 0; i < req->count; ++i) s.sensor_flag.erase(text_of(&req->eids[i]));
  return 0;
}

int cpmi_notify_sensor_optics_bulk_data(void *handle, const cpmi_sensor_bulk_req *req) {
  State &s = st();
  std::lock_guard lk(s.mu);
  int err = 0;
  const morl_eid *first = req != nullptr && req->hdr_count > 0 && req->hdrs != nullptr ? &req->hdrs[0].eid : nullptr;
  if (begin_request(s, handle, HOSTOS_CPMI_REQ_SENSOR_BULK, first, err) == nullptr) return err;
  // A null array is fine as long as its count is 0. Everything is checked before the first write,
  // so a refused bulk request changes nothing in the model.
  if (req == nullptr || (req->hdrs == nullptr && req->hdr_count > 0) || (req->ext == nullptr && req->ext_count > 0) ||
      (req->temp == nullptr && req->temp_count > 0) || (req->volt == nullptr && req->volt_count > 0) ||
      (req->bias == nullptr && req->bias_count > 0) || (req->power == nullptr && req->power_count > 0))
    return EINVAL;
  s.requests[HOSTOS_CPMI_REQ_SENSOR_BULK]++;
  keep_raw(s, HOSTOS_CPMI_REQ_SENSOR_BULK, req, sizeof *req);
  hostos_cpmi_bulk b{req->ext_count, req->temp_count, req->volt_count, req->bias_count, req->power_count,
                     req->hdr_count, req->ext == nullptr ? 1 : 0, {req->reserved[0], req->reserved[1]}, req->present};
  s.bulk = b;
  // The first half of the power records is taken as TX and the rest as RX: with 8 records, 0 to 3
  // are TX and 4 to 7 are RX. With an odd 5, half is 2, so records 2 to 4 are RX.
  const uint32_t half = req->power_count / 2;
  // The sensors share one map keyed by entity, so if an id occurs in more than one array the later
  // one wins, in the order bias, power, temperature, voltage, ext.
  for (uint32_t i = 0; i < req->bias_count; ++i)
    decode_sensor(s, req->bias[i], HOSTOS_CPMI_SENSOR_BIAS, req->bias[i].value, req->bias[i].timestamp);
  for (uint32_t i = 0; i < req->power_count; ++i)
    decode_sensor(s, req->power[i], i < half ? HOSTOS_CPMI_SENSOR_TX : HOSTOS_CPMI_SENSOR_RX, req->power[i].value,
                  req->power[i].timestamp);
  for (uint32_t i = 0; i < req->temp_count; ++i)
    decode_sensor(s, req->temp[i], HOSTOS_CPMI_SENSOR_TEMP, req->temp[i].value, req->temp[i].timestamp);
  for (uint32_t i = 0; i < req->volt_count; ++i)
    decode_sensor(s, req->volt[i], HOSTOS_CPMI_SENSOR_VOLT, req->volt[i].value, req->volt[i].timestamp);
  for (uint32_t i = 0; i < req->ext_count; ++i)
    decode_sensor(s, req->ext[i], HOSTOS_CPMI_SENSOR_EXT, req->ext[i].value, req->ext[i].timestamp);
  s.bulk_hdrs.clear();
  // Runs after the records because decode_sensor resets the oper state. A header whose entity has
  // no stored sensor is listed in bulk_hdrs and otherwise ignored; one that matches a sensor from
  // an earlier bulk request updates that sensor.
  for (uint32_t i = 0; i < req->hdr_count; ++i) {
    const std::string t = text_of(&req->hdrs[i].eid);
    s.bulk_hdrs.push_back(t);
    if (auto it = s.sensors.find(t); it != s.sensors.end()) it->second.oper_state = req->hdrs[i].oper_state;
  }
  return 0;
}

int cpmi_report_led_status_data(void *handle, const cpmi_led_status *rec, void *) {
  State &s = st();
  std::lock_guard lk(s.mu);
  int err = 0;
  if (begin_request(s, handle, HOSTOS_CPMI_REQ_LED_STATUS, rec == nullptr ? nullptr : &rec->eid, err) == nullptr)
    return err;
  if (rec == nullptr) return EINVAL;
  s.requests[HOSTOS_CPMI_REQ_LED_STATUS]++;
  keep_raw(s, HOSTOS_CPMI_REQ_LED_STATUS, rec, sizeof *rec);
  s.led_code[text_of(&rec->eid)] = rec->code;
  return 0;
}

int cpmi_update_entity_oper_state(void *handle, const cpmi_oper_state_req *req, void *) {
  State &s = st();
  std::lock_guard lk(s.mu);
  int err = 0;
  // Just the first record's entity is used for the fault key, so a fault keyed to a later record
  // of the same request does not match.
  const morl_eid *first = req != nullptr && req->rec != nullptr ? &req->rec->eid : nullptr;
  if (begin_request(s, handle, HOSTOS_CPMI_REQ_OPER_STATE, first, err) == nullptr) return err;
  if (req == nullptr || (req->rec == nullptr && req->count > 0)) return EINVAL;
  sent(s, HOSTOS_CPMI_REQ_OPER_STATE);
  keep_raw(s, HOSTOS_CPMI_REQ_OPER_STATE, req, sizeof *req);
  s.last_oper_req = *req;
  for (uint32_t i = 0; i < req->count; ++i) {
    const std::string t = text_of(&req->rec[i].eid);
    s.oper_state[t] = req->rec[i].oper_state;
    // Also written to slot 1 of the shared state array, so hostos_cpmi_entity_states shows the
    // oper state beside the other three.
    s.states.try_emplace(t, std::array<uint32_t, 4>{}).first->second[1] = req->rec[i].oper_state;
    s.last_oper = req->rec[i];
    // The id may point to memory of the caller, so it is cleared in the stored copy.
    s.last_oper.eid = morl_eid{};
  }
  return 0;
}

size_t hostos_cpmi_names_sent(void) {
  std::lock_guard lk(st().mu);
  return st().names.size();
}

const char *hostos_cpmi_name_of(const char *eid_text) {
  static thread_local std::string out;
  std::lock_guard lk(st().mu);
  auto it = st().name_of.find(eid_text == nullptr ? "" : eid_text);
  out = it == st().name_of.end() ? std::string() : it->second;
  return out.c_str();
}

const char *hostos_cpmi_name_at(size_t i, const char **eid_text) {
  static thread_local std::string name, text;
  std::lock_guard lk(st().mu);
  name = i < st().names.size() ? st().names[i].second : std::string();
  text = i < st().names.size() ? st().names[i].first : std::string();
  if (eid_text != nullptr) *eid_text = text.c_str();
  return name.c_str();
}

size_t hostos_cpmi_hidden_sent(void) {
  std::lock_guard lk(st().mu);
  return st().hidden.size();
}

// Past the end this returns -1 and sets the text to an empty string, which a caller can tell from
// the stored values 0 and 1.
int hostos_cpmi_hidden_at(size_t i, const char **eid_text) {
  static thread_local std::string text;
  std::lock_guard lk(st().mu);
  text = i < st().hidden.size() ? st().hidden[i].first : std::string();
  if (eid_text != nullptr) *eid_text = text.c_str();
  return i < st().hidden.size() ? st().hidden[i].second : -1;
}

int hostos_cpmi_hidden_of(const char *eid_text) {
  std::lock_guard lk(st().mu);
  auto it = st().hidden_of.find(eid_text == nullptr ? "" : eid_text);
  return it == st().hidden_of.end() ? -1 : it->second;
}

size_t hostos_cpmi_last_raw(int kind, void *out, size_t max) {
  std::lock_guard lk(st().mu);
  if (kind < 0 || kind >= HOSTOS_CPMI_REQ_COUNT) return 0;
  const std::vector<uint8_t> &r = st().last_raw[kind];
  // Copies no more than max bytes but returns the full size. 0 means that no such request was
  // accepted, or that kind is out of range.
  if (out != nullptr && !r.empty()) memcpy(out, r.data(), r.size() < max ? r.size() : max);
  return r.size();
}

size_t hostos_cpmi_sensors_registered(void) {
  std::lock_guard lk(st().mu);
  return st().sensor_flag.size();
}

int hostos_cpmi_sensor_flag(const char *eid_text) {
  std::lock_guard lk(st().mu);
  auto it = st().sensor_flag.find(eid_text == nullptr ? "" : eid_text);
  return it == st().sensor_flag.end() ? -1 : it->second;
}

uint32_t hostos_cpmi_last_unregister_count(void) {
  std::lock_guard lk(st().mu);
  return st().unreg_count;
}

int hostos_cpmi_last_unregister_flag(void) {
  std::lock_guard lk(st().mu);
  return st().unreg_flag;
}

int hostos_cpmi_sensor_get(const char *eid_text, hostos_cpmi_sensor *out) {
  std::lock_guard lk(st().mu);
  auto it = st().sensors.find(eid_text == nullptr ? "" : eid_text);
  if (it == st().sensors.end() || out == nullptr) return -1;
  *out = it->second;
  return 0;
}

size_t hostos_cpmi_eeprom_reports(void) {
  std::lock_guard lk(st().mu);
  return st().eeprom_reports;
}

int hostos_cpmi_entity_states(const char *eid_text, uint32_t out[4]) {
  State &s = st();
  std::lock_guard lk(s.mu);
  auto it = s.states.find(eid_text == nullptr ? "" : eid_text);
  if (it == s.states.end() || out == nullptr) return -1;
  for (int i = 0; i < 4; ++i) out[i] = it->second[i];
  return 0;
}

// Returns -1 for an entity without an update, 0 when the last update had a null oid, and 1 when
// there is text. out is written in the last case alone.
int hostos_cpmi_oid_get(const char *eid_text, char *out, size_t size) {
  State &s = st();
  std::lock_guard lk(s.mu);
  auto it = s.oids.find(eid_text == nullptr ? "" : eid_text);
  if (it == s.oids.end()) return -1;
  if (!it->second) return 0;
  if (out != nullptr && size > 0) copy_text(out, size, it->second->c_str());
  return 1;
}

int hostos_cpmi_fpga_get(const char *eid_text, cpmi_fpga_data *out) {
  State &s = st();
  std::lock_guard lk(s.mu);
  auto it = s.fpga.find(eid_text == nullptr ? "" : eid_text);
  if (it == s.fpga.end() || out == nullptr) return -1;
  *out = it->second;
  return 0;
}

size_t hostos_cpmi_fpga_reports(void) {
  std::lock_guard lk(st().mu);
  return st().fpga_reports;
}

size_t hostos_cpmi_fpga_answers(void) {
  std::lock_guard lk(st().mu);
  return st().fpga_answers.size();
}

// Any of the three outputs may be null when the caller does not need it. The 256 in the parameter
// type is not enforced by the language, so the caller must provide a buffer of that size.
int hostos_cpmi_fpga_answer_get(size_t i, uint32_t *request_id, char eid_text[256], cpmi_fpga_data *out) {
  State &s = st();
  std::lock_guard lk(s.mu);
  if (i >= s.fpga_answers.size()) return -1;
  const auto &a = s.fpga_answers[i];
  if (request_id != nullptr) *request_id = a.request_id;
  if (eid_text != nullptr) copy_text(eid_text, 256, a.eid.c_str());
  if (out != nullptr) *out = a.data;
  return 0;
}

int hostos_cpmi_last_bulk(hostos_cpmi_bulk *out) {
  std::lock_guard lk(st().mu);
  if (!st().bulk || out == nullptr) return -1;
  *out = *st().bulk;
  return 0;
}

const char *hostos_cpmi_last_bulk_hdr(uint32_t i) {
  static thread_local std::string out;
  std::lock_guard lk(st().mu);
  out = i < st().bulk_hdrs.size() ? st().bulk_hdrs[i] : std::string();
  return out.c_str();
}

int64_t hostos_cpmi_led_code(const char *eid_text) {
  std::lock_guard lk(st().mu);
  auto it = st().led_code.find(eid_text == nullptr ? "" : eid_text);
  return it == st().led_code.end() ? -1 : it->second;
}

int64_t hostos_cpmi_oper_state(const char *eid_text) {
  std::lock_guard lk(st().mu);
  auto it = st().oper_state.find(eid_text == nullptr ? "" : eid_text);
  return it == st().oper_state.end() ? -1 : it->second;
}

// The record comes from last_oper, with its id cleared, while count and flag come from the request
// that carried it. Any output may be null.
int hostos_cpmi_last_oper(cpmi_oper_state *out, uint32_t *count, uint8_t *flag) {
  std::lock_guard lk(st().mu);
  if (!st().last_oper_req) return -1;
  if (out != nullptr) *out = st().last_oper;
  if (count != nullptr) *count = st().last_oper_req->count;
  if (flag != nullptr) *flag = st().last_oper_req->flag;
  return 0;
}

// For requests on entities the key has to be built the way begin_request does it, with
// hostos_ctl_key_name over the entity's text.
int hostos_cpmi_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return st().ctl.faults.arm(op, key, err, skip, count);
}
uint64_t hostos_cpmi_ctl_calls(int op) { return st().ctl.calls.calls(op); }
void hostos_cpmi_ctl_reset(void) { reset(); }

}  // extern "C"

HOSTOS_CTL_REGISTER(cpmi, hostos_cpmi_ctl_reset)
