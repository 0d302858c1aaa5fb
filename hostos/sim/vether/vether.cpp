// Vether server stand-in: a recorder of every call's bytes; the bound client's callbacks are run on its manager
// when a test asks.
#include "hostos/vether/vether.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/vether/vether_ctl.h"

namespace {

struct recorded_call {
  int op;
  std::vector<uint8_t> bytes;
};

struct binding {
  void *evm = nullptr;
  vether_replay_fn replay = nullptr;
  vether_delete_all_fn delete_all = nullptr;
  void *ctx = nullptr;
};

struct state {
  std::mutex mu;
  hostos::ctl::control ctl{HOSTOS_VETHER_OP_COUNT};
  bool bound = false;
  binding bind;
  std::vector<recorded_call> calls;
  uint64_t generation = 0;  // a reset makes posted callbacks moot
};

state &st() {
  static state *s = new state;  // never destroyed: managers may still run posted callbacks while the process exits
  return *s;
}

// One recorded call of op with its record; the checks every record-carrying call shares.
int record(int op, const void *rec, uint32_t len) {
  state &s = st();
  std::lock_guard l(s.mu);
  if (auto err = s.ctl.enter(op)) return *err;
  if (rec == nullptr && len != 0) return EINVAL;
  if (!s.bound) return ENOTCONN;
  const auto *p = static_cast<const uint8_t *>(rec);
  s.calls.push_back(recorded_call{op, std::vector<uint8_t>(p, p + len)});
  return 0;
}

struct posted_callback {
  void (*fn)(void *);
  void *ctx;
  uint64_t generation;
};

void run_callback(void *ctx) {
  auto *p = static_cast<posted_callback *>(ctx);
  bool live;
  {
    std::lock_guard l(st().mu);
    live = p->generation == st().generation;
  }
  if (live) p->fn(p->ctx);
  delete p;
}

int post(void (*binding::*which)(void *)) {
  state &s = st();
  std::lock_guard l(s.mu);
  void (*fn)(void *) = s.bound ? s.bind.*which : nullptr;
  if (fn == nullptr) return ENOENT;
  auto *p = new posted_callback{fn, s.bind.ctx, s.generation};
  if (hostos_evm_post(hostos_evm_of(s.bind.evm), run_callback, p) != 0) {
    delete p;
    return ENOENT;
  }
  return 0;
}

}  // namespace

extern "C" {

int vether_server_bind(void *evm, vether_replay_fn replay, vether_delete_all_fn delete_all, void *ctx) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    std::lock_guard l(s.mu);
    if (auto err = s.ctl.enter(HOSTOS_VETHER_OP_BIND)) return *err;
    if (hostos_evm_of(evm) == nullptr) return EINVAL;
    s.bound = true;
    s.bind = binding{evm, replay, delete_all, ctx};
    s.calls.push_back(recorded_call{HOSTOS_VETHER_OP_BIND, {}});
    return 0;
  });
}

int vether_interface_create(const void *rec, uint32_t len) {
  return hostos::c_entry([&] { return record(HOSTOS_VETHER_OP_CREATE, rec, len); });
}
int vether_interface_modify(const void *rec, uint32_t len) {
  return hostos::c_entry([&] { return record(HOSTOS_VETHER_OP_MODIFY, rec, len); });
}
int vether_interface_delete(const void *rec, uint32_t len) {
  return hostos::c_entry([&] { return record(HOSTOS_VETHER_OP_DELETE, rec, len); });
}
int vether_replay_end(void) {
  return hostos::c_entry([&] { return record(HOSTOS_VETHER_OP_REPLAY_END, nullptr, 0); });
}
int vether_oir_notify(const void *rec, uint32_t len) {
  return hostos::c_entry([&] { return record(HOSTOS_VETHER_OP_OIR, rec, len); });
}

int hostos_vether_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return st().ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_vether_ctl_calls(int op) { return st().ctl.calls.calls(op); }

void hostos_vether_ctl_reset(void) {
  state &s = st();
  std::lock_guard l(s.mu);
  s.ctl.reset();
  s.bound = false;
  s.bind = binding{};
  s.calls.clear();
  s.generation++;
}

size_t hostos_vether_recorded(void) {
  std::lock_guard l(st().mu);
  return st().calls.size();
}

int64_t hostos_vether_recorded_get(size_t index, int *op, void *buf, size_t cap) {
  std::lock_guard l(st().mu);
  if (index >= st().calls.size()) return -1;
  const recorded_call &c = st().calls[index];
  if (op != nullptr) *op = c.op;
  if (buf != nullptr && !c.bytes.empty()) std::memcpy(buf, c.bytes.data(), std::min(cap, c.bytes.size()));
  return static_cast<int64_t>(c.bytes.size());
}

int hostos_vether_request_replay(void) {
  return hostos::c_entry([] { return post(&binding::replay); });
}
int hostos_vether_request_delete_all(void) {
  return hostos::c_entry([] { return post(&binding::delete_all); });
}

}  // extern "C"

HOSTOS_CTL_REGISTER(vether, hostos_vether_ctl_reset)

// ---- Counter mapping ----

namespace {

constexpr uint32_t kCarrierWord = 148 / 8;  // the caller's 32-bit carrier count sits in this word
constexpr uint32_t kRecordWords = VETHER_KQ_RMON_SIZE / 8;
constexpr uint32_t kMappedRaw = kRecordWords - 1;

}  // namespace

extern "C" {

int hostos_vether_rmon_word(uint32_t raw) {
  if (raw >= kMappedRaw) return -1;
  return static_cast<int>(raw < kCarrierWord ? raw : raw + 1);
}

int hostos_vether_rmon_raw(uint32_t word) {
  if (word == kCarrierWord || word >= kRecordWords) return -1;
  return static_cast<int>(word < kCarrierWord ? word : word - 1);
}

int vether_map_dnx_rmon_to_kq_rmon(const uint64_t *raw, void *rec, const void *defs, uint32_t count) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    {
      std::lock_guard l(s.mu);
      if (auto err = s.ctl.enter(HOSTOS_VETHER_OP_RMON_MAP)) return *err;
    }
    if (raw == nullptr || rec == nullptr || defs == nullptr || count == 0) return EINVAL;
    auto *out = static_cast<unsigned char *>(rec);
    for (uint32_t n = 0; n < count; n++) {
      const int word = hostos_vether_rmon_word(n);
      if (word >= 0) std::memcpy(out + static_cast<size_t>(word) * 8, &raw[n], 8);
    }
    return 0;
  });
}

}  // extern "C"
