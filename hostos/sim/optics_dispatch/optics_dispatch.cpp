// The optics dispatch stand-in: a fake optics manager behind the dispatch library's two calls, or, per driver
// instance, a forwarder to the real manager's request channel.
#include "hostos/optics_dispatch/optics_dispatch.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/msg/msg.h"
#include "hostos/sim/optics_dispatch/optics_dispatch_ctl.h"
#include "hostos/platform/platform.h"

namespace {

struct registration {
  hostos_optics_dispatch_reg info{};
  optics_dispatch_conn_cb conn_cb = nullptr;
  optics_dispatch_event_cb event_cb = nullptr;
  uint64_t id = 0;                          // what the forwarded event deliveries name it by
  hostos_msg_client_t *client = nullptr;    // forwarding mode: the connection to the manager
};

// Forgets a registration and closes its connection. (At process end the records go without this: the event
// managers a close would touch may be gone by then.)
void drop(registration *r) {
  hostos_msg_client_close(r->client);
  delete r;
}

// The manager's request protocol as the forwarder speaks it: message type base | code, little-endian fields.
constexpr uint32_t kMsgBase = 0x188a8000u;
constexpr uint32_t kReqPortProps = 0, kReqRegister = 1, kReqCardType = 11, kReqMediaTypeAck = 21;
constexpr size_t kNameMax = 63;
// A guard against a manager that never answers; a working one answers at once.
constexpr int kWaitMs = 30000;

// The request records the clients send (little-endian, natural alignment).
struct port_key {
  uint16_t port;
  uint16_t bay;
};
struct props_req {
  uint32_t count;
  uint8_t pad[4];
  port_key *keys;
  uint8_t *replies;
};
struct card_req {
  uint8_t unused;
  uint8_t bay;
  uint8_t pad[6];
  uint32_t *card_type;
};
struct ack_req {
  uint8_t unused;
  uint8_t port;
  uint8_t bay;
  uint8_t present;
};

struct state {
  std::mutex mu;
  bool present[OPTICS_DISPATCH_INSTANCES] = {};
  hostos::ctl::control ctl{HOSTOS_OPTICS_DISPATCH_OP_COUNT};
  std::map<std::pair<uint16_t, uint16_t>, std::array<uint8_t, OPTICS_DISPATCH_PROPS_SIZE>> props;
  std::map<uint16_t, uint32_t> card_types;
  std::vector<registration *> regs;  // the handles handed out
  std::vector<hostos_optics_dispatch_request> requests;
  bool forward[OPTICS_DISPATCH_INSTANCES] = {};
  void *pump[OPTICS_DISPATCH_INSTANCES] = {};
  uint64_t next_id = 1;
  ~state() {
    for (auto *r : regs) delete r;
  }
};

state &st() {
  static state s;
  return s;
}

// The control op of a manager request's operation number.
int request_op(uint32_t op) {
  switch (op) {
    case 2: return HOSTOS_OPTICS_DISPATCH_OP_PORT_PROPS;
    case 12: return HOSTOS_OPTICS_DISPATCH_OP_CARD_TYPE;
    default: return HOSTOS_OPTICS_DISPATCH_OP_PRESENCE_ACK;
  }
}

void put16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// A failed call's errno as a result (never 0).
int call_error() { return errno != 0 ? errno : EIO; }

// One manager event or the connection's end, on the registration's event manager. The registration is looked up
// by id: one forgotten meanwhile gets nothing.
void forwarded_event(void *ctx, int gone, uint32_t, uint32_t value) {
  const auto id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ctx));
  optics_dispatch_conn_cb conn_cb = nullptr;
  optics_dispatch_event_cb event_cb = nullptr;
  {
    state &s = st();
    std::lock_guard lock(s.mu);
    for (auto *r : s.regs)
      if (r->id == id) {
        conn_cb = r->conn_cb;
        event_cb = r->event_cb;
      }
  }
  if (gone != 0) {
    const uint32_t lost = 2;
    if (conn_cb != nullptr) conn_cb(nullptr, &lost, nullptr);
    return;
  }
  if (event_cb != nullptr)
    event_cb(0, (value >> 20) & 0xffu, (value >> 16) & 0xfu, 0, (value >> 8) & 0xfu, value & 0xfu);
}

// Forwarding registration: the client connection, request 1 with the name and a sigev, deliveries on evm. The
// reply's status, or the transport's errno; on failure nothing stays open.
int forward_register(uint32_t instance, void *pump, void *evm, const char *client, registration *r) {
  const size_t name_len = strnlen(client, kNameMax + 1);
  if (name_len > kNameMax) return EINVAL;
  char channel[32];
  std::snprintf(channel, sizeof channel, "/dev/optics_driver_%u", instance);
  hostos_msg_client_t *c = hostos_msg_client_open(channel, pump, kWaitMs);
  if (c == nullptr) return call_error();
  const int rc = hostos::c_entry([&]() -> int {
  // Reply space at 20, the sigev at 24, the name at 88 (message offsets).
  std::vector<uint8_t> body(4 + MSG_SIGEV_SIZE + name_len + 1, 0);
  hostos_msg_client_sigev(c, instance + 1, body.data() + 4);
  std::memcpy(body.data() + 4 + MSG_SIGEV_SIZE, client, name_len);
  int32_t status = -1;
  if (hostos_msg_client_call(c, kMsgBase | kReqRegister, body.data(), body.size(), &status, nullptr, 0, nullptr,
                             kWaitMs) != 0)
    return call_error();
  if (status != 0) return status;
  void *ctx = reinterpret_cast<void *>(static_cast<uintptr_t>(r->id));
  if (evm != nullptr && hostos_msg_client_deliver_events(c, evm, forwarded_event, ctx) != 0) return call_error();
  return 0;
  });
  if (rc == 0)
    r->client = c;
  else
    hostos_msg_client_close(c);
  return rc;
}

template <uint32_t I>
int register_instance(void *evm, const char *client, optics_dispatch_conn_cb conn_cb, uint32_t c7,
                      optics_dispatch_event_cb event_cb, void **handle, int64_t *result, uint32_t c1) {
  if (handle == nullptr || client == nullptr) return EINVAL;
  // Out of memory ENOMEM, nothing registered: the registration and its room in the list are made first.
  return hostos::c_entry([&]() -> int {
    state &s = st();
    std::unique_lock lock(s.mu);
    const auto fail = [&](int err) {
      if (result != nullptr) *result = err;
      return err;
    };
    if (const int err = s.ctl.enter(HOSTOS_OPTICS_DISPATCH_OP_REGISTER, I).value_or(0)) return fail(err);
    std::unique_ptr<registration, void (*)(registration *)> r(new registration, drop);
    r->id = s.next_id++;
    if (s.forward[I]) {
      // The lock is not held across the manager's answer: waiting runs managers whose handlers call back here.
      void *pump = s.pump[I];
      lock.unlock();
      if (const int err = forward_register(I, pump, evm, client, r.get())) return fail(err);
      lock.lock();
    }
    r->info.instance = I;
    std::strncpy(r->info.client, client, sizeof r->info.client - 1);
    r->info.evm = evm;
    r->info.c7 = c7;
    r->info.c1 = c1;
    r->info.has_event_cb = event_cb != nullptr;
    r->conn_cb = conn_cb;
    r->event_cb = event_cb;
    s.regs.reserve(s.regs.size() + 1);
    *handle = r.get();
    s.regs.push_back(r.release());
    if (result != nullptr) *result = 0;
    return 0;
  });
}

constexpr optics_dispatch_register_fn register_fns[OPTICS_DISPATCH_INSTANCES] = {
    register_instance<0>, register_instance<1>, register_instance<2>};

int dispatch_op(void *handle, void *request, uint32_t op);

uint16_t own_slot() {
  const int slot = platform_get_pd_slot_num();
  return slot < 0 ? 0 : static_cast<uint16_t>(slot);
}

}  // namespace

extern "C" {

int optics_dispatch_dll_init(optics_dispatch_ctx *ctx, uint32_t instance) {
  if (ctx == nullptr || instance >= OPTICS_DISPATCH_INSTANCES) return EINVAL;
  state &s = st();
  std::lock_guard lock(s.mu);
  *ctx = optics_dispatch_ctx{};
  if (s.present[instance]) ctx->register_fn = register_fns[instance];
  return 0;
}

int optics_dispatch_op(void *handle, void *request, uint32_t op) {
  // Out of memory ENOMEM before anything is answered or logged: the log's room is made first.
  return hostos::c_entry([&]() -> int { return dispatch_op(handle, request, op); });
}

}  // extern "C"

namespace {

// Forwarding: the mapped request to the manager and its reply into the request's buffers. 0, the manager's
// status, or the transport's errno (buffers untouched then).
int forward_op(hostos_msg_client_t *c, void *request, uint32_t op, const hostos_optics_dispatch_request &rec) {
  uint8_t body[16] = {};
  size_t blen = 0;
  switch (rec.code) {
    case kReqPortProps:  // count, then one 12-byte entry: port, instance, ..., slot at 8
      put32(body, 1);
      put16(body + 4, rec.port);
      put16(body + 6, rec.instance);
      put16(body + 12, rec.slot);
      blen = 16;
      break;
    case kReqCardType:
      put32(body, rec.instance);
      put32(body + 4, rec.slot);
      blen = 8;
      break;
    default:  // media-type acknowledgement: port, instance, slot, done
      body[0] = static_cast<uint8_t>(rec.port);
      body[1] = static_cast<uint8_t>(rec.instance);
      body[2] = static_cast<uint8_t>(rec.slot);
      body[3] = rec.done;
      blen = 4;
  }
  uint8_t reply[OPTICS_DISPATCH_PROPS_SIZE] = {};
  size_t len = 0;
  int32_t status = -1;
  if (hostos_msg_client_call(c, kMsgBase | rec.code, body, blen, &status, reply, sizeof reply, &len, kWaitMs) != 0)
    return call_error();
  if (status != 0) return status;
  if (op == 2) {
    if (len < OPTICS_DISPATCH_PROPS_SIZE) return EIO;
    std::memcpy(static_cast<props_req *>(request)->replies, reply, OPTICS_DISPATCH_PROPS_SIZE);
  } else if (op == 12) {
    if (len < 4) return EIO;
    *static_cast<card_req *>(request)->card_type = get32(reply);
  }
  return 0;
}

// The fake manager's answer.
int fake_op(state &s, void *request, uint32_t op, const hostos_optics_dispatch_request &rec) {
  if (op == 2) {
    auto *req = static_cast<props_req *>(request);
    auto it = s.props.find({rec.port, rec.instance});
    if (it == s.props.end())
      std::memset(req->replies, 0, OPTICS_DISPATCH_PROPS_SIZE);
    else
      std::memcpy(req->replies, it->second.data(), OPTICS_DISPATCH_PROPS_SIZE);
  } else if (op == 12) {
    auto it = s.card_types.find(rec.instance);
    *static_cast<card_req *>(request)->card_type = it == s.card_types.end() ? 0 : it->second;
  }
  return 0;
}

int dispatch_op(void *handle, void *request, uint32_t op) {
  state &s = st();
  std::unique_lock lock(s.mu);
  s.requests.reserve(s.requests.size() + 1);
  registration *reg = nullptr;
  for (auto *r : s.regs)
    if (r == handle) reg = r;
  if (reg == nullptr || request == nullptr) return EINVAL;
  hostos_optics_dispatch_request rec{};
  rec.slot = own_slot();
  switch (op) {
    case 2: {
      const auto *req = static_cast<const props_req *>(request);
      if (req->count != 1 || req->keys == nullptr || req->replies == nullptr) return EINVAL;
      rec.code = kReqPortProps;
      rec.count = 1;
      rec.port = req->keys[0].port;
      rec.instance = req->keys[0].bay;
      break;
    }
    case 12: {
      const auto *req = static_cast<const card_req *>(request);
      if (req->card_type == nullptr) return EINVAL;
      rec.code = kReqCardType;
      rec.instance = req->bay;
      break;
    }
    case 21: {
      const auto *req = static_cast<const ack_req *>(request);
      rec.code = kReqMediaTypeAck;
      rec.port = req->port;
      rec.instance = req->bay;
      rec.done = req->present;
      break;
    }
    default:
      return EINVAL;
  }
  int rc = s.ctl.enter(request_op(op)).value_or(0);
  if (rc == 0 && reg->client != nullptr) {
    // Not held across the manager's answer (see the registration).
    hostos_msg_client_t *c = reg->client;
    lock.unlock();
    rc = forward_op(c, request, op, rec);
    lock.lock();
  } else if (rc == 0) {
    rc = fake_op(s, request, op, rec);
  }
  rec.result = rc;
  s.requests.push_back(rec);
  return rc;
}

}  // namespace

extern "C" {

void hostos_optics_dispatch_ctl_reset(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  for (auto &p : s.present) p = false;
  s.ctl.reset();
  s.props.clear();
  s.card_types.clear();
  for (auto *r : s.regs) drop(r);
  s.regs.clear();
  s.requests.clear();
  for (auto &f : s.forward) f = false;
  for (auto &p : s.pump) p = nullptr;
}

int hostos_optics_dispatch_set_forward(uint32_t instance, int on, void *pump_evm) {
  if (instance >= OPTICS_DISPATCH_INSTANCES) return EINVAL;
  state &s = st();
  std::lock_guard lock(s.mu);
  s.forward[instance] = on != 0;
  s.pump[instance] = on != 0 ? pump_evm : nullptr;
  return 0;
}

int hostos_optics_dispatch_set_instance(uint32_t instance, int present) {
  if (instance >= OPTICS_DISPATCH_INSTANCES) return EINVAL;
  state &s = st();
  std::lock_guard lock(s.mu);
  s.present[instance] = present != 0;
  return 0;
}

int hostos_optics_dispatch_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  if (err == 0 && count != 0) return EINVAL;  // 0 is the calls' success
  if (op == HOSTOS_OPTICS_DISPATCH_OP_REGISTER ? key != HOSTOS_CTL_ANY && key >= OPTICS_DISPATCH_INSTANCES
                                               : key != HOSTOS_CTL_ANY)
    return EINVAL;
  return st().ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_optics_dispatch_ctl_calls(int op) { return st().ctl.calls.calls(op); }

int hostos_optics_dispatch_set_props(uint16_t port, uint16_t bay, const uint8_t rec[OPTICS_DISPATCH_PROPS_SIZE]) {
  if (rec == nullptr) return EINVAL;
  return hostos::c_entry([&]() -> int {
    state &s = st();
    std::lock_guard lock(s.mu);
    std::memcpy(s.props[{port, bay}].data(), rec, OPTICS_DISPATCH_PROPS_SIZE);
    return 0;
  });
}

int hostos_optics_dispatch_set_card_type(uint16_t bay, uint32_t card_type) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    std::lock_guard lock(s.mu);
    s.card_types[bay] = card_type;
    return 0;
  });
}

size_t hostos_optics_dispatch_registrations(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return s.regs.size();
}

int hostos_optics_dispatch_registration(size_t index, hostos_optics_dispatch_reg *out) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (index >= s.regs.size() || out == nullptr) return -1;
  *out = s.regs[index]->info;
  return 0;
}

size_t hostos_optics_dispatch_requests(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return s.requests.size();
}

int hostos_optics_dispatch_request_at(size_t index, hostos_optics_dispatch_request *out) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (index >= s.requests.size() || out == nullptr) return -1;
  *out = s.requests[index];
  return 0;
}

int hostos_optics_dispatch_event(uint16_t port, uint16_t bay, uint8_t present, uint32_t value) {
  struct job {
    optics_dispatch_event_cb cb;
    uint16_t port, bay;
    uint8_t present;
    uint32_t type;
  };
  // Out of memory the handlers posted so far are counted; no job is left behind.
  int posted = 0;
  hostos::c_entry([&] {
    std::vector<std::pair<void *, job>> jobs;
    {
      state &s = st();
      std::lock_guard lock(s.mu);
      for (auto *r : s.regs)
        if (r->event_cb != nullptr) jobs.push_back({r->info.evm, job{r->event_cb, port, bay, present, value & 0xfu}});
    }
    // Posted outside the lock: handlers send operations back.
    for (auto &[evm, j] : jobs) {
      auto p = std::make_unique<job>(j);
      auto run = [](void *ctx) {
        std::unique_ptr<job> x(static_cast<job *>(ctx));
        x->cb(0, x->port, x->bay, 0, x->present, x->type);
      };
      if (evm == nullptr || hostos_evm_post(evm, run, p.get()) != 0) continue;
      p.release();
      posted++;
    }
  });
  return posted;
}

int hostos_optics_dispatch_conn_state(uint32_t state_value) {
  struct job {
    optics_dispatch_conn_cb cb;
    uint32_t state;
  };
  int posted = 0;
  hostos::c_entry([&] {
    std::vector<std::pair<void *, job>> jobs;
    {
      state &s = st();
      std::lock_guard lock(s.mu);
      for (auto *r : s.regs)
        if (r->conn_cb != nullptr) jobs.push_back({r->info.evm, job{r->conn_cb, state_value}});
    }
    for (auto &[evm, j] : jobs) {
      auto p = std::make_unique<job>(j);
      auto run = [](void *ctx) {
        std::unique_ptr<job> x(static_cast<job *>(ctx));
        x->cb(nullptr, &x->state, nullptr);
      };
      if (evm == nullptr || hostos_evm_post(evm, run, p.get()) != 0) continue;
      p.release();
      posted++;
    }
  });
  return posted;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(optics_dispatch, hostos_optics_dispatch_ctl_reset)
