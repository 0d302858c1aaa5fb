// The optics dispatch stand-in: a fake optics manager behind the dispatch library's two calls.
#include "hostos/optics_dispatch/optics_dispatch.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/optics_dispatch/optics_dispatch_ctl.h"
#include "hostos/platform/platform.h"

namespace {

struct registration {
  hostos_optics_dispatch_reg info{};
  optics_dispatch_conn_cb conn_cb = nullptr;
  optics_dispatch_event_cb event_cb = nullptr;
};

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

template <uint32_t I>
int register_instance(void *evm, const char *client, optics_dispatch_conn_cb conn_cb, uint32_t c7,
                      optics_dispatch_event_cb event_cb, void **handle, int64_t *result, uint32_t c1) {
  if (handle == nullptr || client == nullptr) return EINVAL;
  // Out of memory ENOMEM, nothing registered: the registration and its room in the list are made first.
  return hostos::c_entry([&]() -> int {
    state &s = st();
    std::lock_guard lock(s.mu);
    if (const int err = s.ctl.enter(HOSTOS_OPTICS_DISPATCH_OP_REGISTER, I).value_or(0)) {
      if (result != nullptr) *result = err;
      return err;
    }
    auto r = std::make_unique<registration>();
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

int dispatch_op(void *handle, void *request, uint32_t op) {
  state &s = st();
  std::lock_guard lock(s.mu);
  s.requests.reserve(s.requests.size() + 1);
  bool known = false;
  for (auto *r : s.regs) known = known || r == handle;
  if (!known || request == nullptr) return EINVAL;
  hostos_optics_dispatch_request rec{};
  rec.slot = own_slot();
  int rc = 0;
  switch (op) {
    case 2: {
      auto *req = static_cast<props_req *>(request);
      if (req->count != 1 || req->keys == nullptr || req->replies == nullptr) return EINVAL;
      rec.code = 0;
      rec.count = 1;
      rec.port = req->keys[0].port;
      rec.instance = req->keys[0].bay;
      rc = s.ctl.enter(request_op(op)).value_or(0);
      if (rc == 0) {
        auto it = s.props.find({rec.port, rec.instance});
        if (it == s.props.end())
          std::memset(req->replies, 0, OPTICS_DISPATCH_PROPS_SIZE);
        else
          std::memcpy(req->replies, it->second.data(), OPTICS_DISPATCH_PROPS_SIZE);
      }
      break;
    }
    case 12: {
      auto *req = static_cast<card_req *>(request);
      if (req->card_type == nullptr) return EINVAL;
      rec.code = 11;
      rec.instance = req->bay;
      rc = s.ctl.enter(request_op(op)).value_or(0);
      if (rc == 0) {
        auto it = s.card_types.find(req->bay);
        *req->card_type = it == s.card_types.end() ? 0 : it->second;
      }
      break;
    }
    case 21: {
      const auto *req = static_cast<const ack_req *>(request);
      rec.code = 21;
      rec.port = req->port;
      rec.instance = req->bay;
      rec.done = req->present;
      rc = s.ctl.enter(request_op(op)).value_or(0);
      break;
    }
    default:
      return EINVAL;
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
  for (auto *r : s.regs) delete r;
  s.regs.clear();
  s.requests.clear();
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
