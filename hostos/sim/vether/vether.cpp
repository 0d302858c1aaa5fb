// Vether server stand-in: a recorder of every call's bytes; the bound client's callbacks are run on its manager
// when a test asks.
#include "hostos/vether/vether.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <mutex>
#include <vector>

#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/vether/vether_ctl.h"

namespace {

// One accepted call as the recorder keeps it. The bytes are a copy, so the caller may reuse its
// record at once; bind and replay end leave them empty.
struct recorded_call {
  int op;
  std::vector<uint8_t> bytes;
};

// The one client the server knows. A later bind replaces every member, and either callback may be
// NULL, which post() answers with ENOENT.
struct binding {
  void *evm = nullptr;
  std::string name;
  vether_replay_fn replay = nullptr;
  vether_delete_all_fn delete_all = nullptr;
  void *ctx = nullptr;
};

// What the server holds of one interface handle.
struct held_intf {
  // Stays false when a modify or an OIR notice made the entry first; hostos_vether_intf_get then
  // answers ENODATA.
  bool created = false;
  vether_intf_create_rec create{};
  std::vector<std::vector<uint8_t>> modifies;
  int oir = -1;  // -1 never told, else the present flag
};

// mu guards the binding, the recorded calls, the interface map and the generation. It is not
// recursive, so code that holds it must not call an entry point that locks it again.
struct state {
  std::mutex mu;
  hostos::ctl::control ctl{HOSTOS_VETHER_OP_COUNT};
  bool bound = false;
  binding bind;
  std::vector<recorded_call> calls;
  std::map<uint32_t, held_intf> intfs;
  uint64_t generation = 0;  // a reset makes posted callbacks moot
};

state &st() {
  static state *s = new state;  // never destroyed: managers may still run posted callbacks while the process exits
  return *s;
}

// One recorded call of op for interface ifh, with its record; the checks every record-carrying call shares. Runs
// keep(held) under the lock when the call goes through.
template <class Keep>
int record(int op, uint64_t key, const void *rec, size_t len, Keep keep) {
  state &s = st();
  std::lock_guard l(s.mu);
  // Comes before the argument and binding checks, so an injected error wins over EINVAL and
  // ENOTCONN and leaves nothing recorded.
  if (auto err = s.ctl.enter(op, key)) return *err;
  if (rec == nullptr && len != 0) return EINVAL;
  if (!s.bound) return ENOTCONN;
  const auto *p = static_cast<const uint8_t *>(rec);
  s.calls.push_back(recorded_call{op, std::vector<uint8_t>(p, p + len)});
  // Reached only with a non-NULL record whenever len is non-zero, which is why the callers'
  // lambdas may dereference theirs unchecked.
  keep(s);
  return 0;
}

// Reads the handle from the record's first four bytes. NULL gives 0 instead of failing, so that
// record() still sees the call and answers EINVAL itself.
uint32_t ifh_of(const void *rec) {
  uint32_t ifh = 0;
  if (rec != nullptr) std::memcpy(&ifh, rec, sizeof ifh);
  return ifh;
}

// Snapshot taken when the callback is posted: a later bind changes neither the function nor its
// context, while a reset makes the generation differ.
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
  // Called with the lock released, because a client's callback may call back into the vether entry
  // points, which take the same mutex.
  if (live) p->fn(p->ctx);
  delete p;
}

// Takes the callback as a pointer to a binding member, so replay and delete-all share one path.
// ENOENT covers no binding, a NULL callback and a refused post.
int post(void (*binding::*which)(void *)) {
  state &s = st();
  std::lock_guard l(s.mu);
  void (*fn)(void *) = s.bound ? s.bind.*which : nullptr;
  if (fn == nullptr) return ENOENT;
  auto *p = new posted_callback{fn, s.bind.ctx, s.generation};
  if (hostos_evm_post(hostos_evm_of(s.bind.evm), run_callback, p) != 0) {
    // On a refused post run_callback will not run, so the snapshot is freed here; otherwise
    // run_callback frees it, even when a reset made it moot.
    delete p;
    return ENOENT;
  }
  return 0;
}

}  // namespace

extern "C" {

int vether_server_bind(void *evm, uint32_t, const char *name, uint32_t, uint32_t, uint32_t, vether_replay_fn replay,
                       uint32_t, vether_delete_all_fn delete_all, uint32_t, void *ctx) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    std::lock_guard l(s.mu);
    if (auto err = s.ctl.enter(HOSTOS_VETHER_OP_BIND)) return *err;
    if (hostos_evm_of(evm) == nullptr || name == nullptr) return EINVAL;
    s.bound = true;
    s.bind = binding{evm, name, replay, delete_all, ctx};
    s.calls.push_back(recorded_call{HOSTOS_VETHER_OP_BIND, {}});
    return 0;
  });
}

int vether_interface_create(uint32_t count, const vether_intf_create_rec *recs) {
  return hostos::c_entry([&] {
    // Only single-record calls are accepted; another count is refused before record(), so it is
    // neither recorded nor open to injection.
    if (count != 1) return EINVAL;
    const uint32_t ifh = ifh_of(recs);
    return record(HOSTOS_VETHER_OP_CREATE, ifh, recs, sizeof *recs, [&](state &s) {
      // A repeated create overwrites the create record but keeps the modifies and the OIR state
      // already held.
      held_intf &h = s.intfs[ifh];
      h.created = true;
      h.create = *recs;
    });
  });
}
int vether_interface_modify(uint32_t count, const void *recs) {
  return hostos::c_entry([&] {
    if (count != 1) return EINVAL;
    const uint32_t ifh = ifh_of(recs);
    return record(HOSTOS_VETHER_OP_MODIFY, ifh, recs, VETHER_INTF_MODIFY_REC_SIZE, [&](state &s) {
      const auto *p = static_cast<const uint8_t *>(recs);
      // Indexing makes an entry for an unknown handle, so a modify before any create is accepted
      // and kept.
      s.intfs[ifh].modifies.emplace_back(p, p + VETHER_INTF_MODIFY_REC_SIZE);
    });
  });
}
int vether_interface_delete(uint32_t count, const vether_intf_delete_rec *recs) {
  return hostos::c_entry([&] {
    if (count != 1) return EINVAL;
    const uint32_t ifh = ifh_of(recs);
    // Cleared only if record() gets as far as the erase, so an injected error or ENOTCONN is
    // returned as it is.
    bool known = true;
    const int rc = record(HOSTOS_VETHER_OP_DELETE, ifh, recs, sizeof *recs,
                          [&](state &s) { known = s.intfs.erase(ifh) != 0; });
    // A handle the server does not hold: recorded, and answered with the server's "not found".
    return rc == 0 && !known ? static_cast<int>(HOSTOS_VETHER_ERR_NOT_FOUND) : rc;
  });
}
int vether_replay_end(void) {
  return hostos::c_entry([&] { return record(HOSTOS_VETHER_OP_REPLAY_END, HOSTOS_CTL_ANY, nullptr, 0, [](state &) {}); });
}
int vether_oir_notify(const vether_oir_rec *rec) {
  return hostos::c_entry([&] {
    // Checked here because the handle is read straight from the record below, before record()
    // could refuse a NULL.
    if (rec == nullptr) return EINVAL;
    return record(HOSTOS_VETHER_OP_OIR, rec->ifh, rec, sizeof *rec,
                  [&](state &s) { s.intfs[rec->ifh].oir = rec->present; });
  });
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
  s.intfs.clear();
  // Counts on rather than going back to zero: a callback posted under an earlier generation must
  // never match again.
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
  // The full length, even when cap cut the copy: a 280-byte record read with cap 16 copies 16
  // bytes and returns 280.
  return static_cast<int64_t>(c.bytes.size());
}

const char *hostos_vether_bound_name(void) {
  std::lock_guard l(st().mu);
  // The pointer leads into the binding's own string, so it holds only until the next bind or
  // reset.
  return st().bound ? st().bind.name.c_str() : nullptr;
}

int hostos_vether_intf_get(uint32_t ifh, vether_intf_create_rec *create, size_t *modifies, int *oir) {
  std::lock_guard l(st().mu);
  auto it = st().intfs.find(ifh);
  if (it == st().intfs.end()) return ENOENT;
  // The outputs are filled for ENODATA too, with a zeroed create record; ENOENT leaves them
  // untouched.
  if (create != nullptr) *create = it->second.create;
  if (modifies != nullptr) *modifies = it->second.modifies.size();
  if (oir != nullptr) *oir = it->second.oir;
  return it->second.created ? 0 : ENODATA;
}

int hostos_vether_intf_modify_get(uint32_t ifh, size_t index, void *buf) {
  std::lock_guard l(st().mu);
  auto it = st().intfs.find(ifh);
  if (it == st().intfs.end() || index >= it->second.modifies.size()) return ENOENT;
  // Takes no capacity: buf must have room for a whole modify record. A NULL buf only tests whether
  // the index exists.
  if (buf != nullptr) std::memcpy(buf, it->second.modifies[index].data(), VETHER_INTF_MODIFY_REC_SIZE);
  return 0;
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

// Integer division gives 18: byte 148 is the upper half of the word at bytes 144 to 151.
constexpr uint32_t kCarrierWord = 148 / 8;  // the caller's 32-bit carrier count sits in this word
constexpr uint32_t kRecordWords = VETHER_KQ_RMON_SIZE / 8;
// One fewer than the record's words, since the carrier word takes no raw counter.
constexpr uint32_t kMappedRaw = kRecordWords - 1;

}  // namespace

extern "C" {

int hostos_vether_rmon_word(uint32_t raw) {
  if (raw >= kMappedRaw) return -1;
  // Raw 17 stays at word 17, while raw 18 moves to word 19, stepping over the carrier word.
  return static_cast<int>(raw < kCarrierWord ? raw : raw + 1);
}

// Inverse of hostos_vether_rmon_word: word 19 gives raw 18. Both must change together.
int hostos_vether_rmon_raw(uint32_t word) {
  if (word == kCarrierWord || word >= kRecordWords) return -1;
  return static_cast<int>(word < kCarrierWord ? word : word - 1);
}

// Needs no binding and records nothing. Words without a raw counter below count, and the carrier
// word, keep what the caller had in them.
int vether_map_dnx_rmon_to_kq_rmon(const uint64_t *raw, void *rec, const void *defs, uint32_t count) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    {
      // The lock covers only the control check; the copy below touches just the caller's buffers.
      std::lock_guard l(s.mu);
      if (auto err = s.ctl.enter(HOSTOS_VETHER_OP_RMON_MAP)) return *err;
    }
    if (raw == nullptr || rec == nullptr || defs == nullptr || count == 0) return EINVAL;
    auto *out = static_cast<unsigned char *>(rec);
    for (uint32_t n = 0; n < count; n++) {
      const int word = hostos_vether_rmon_word(n);
      // Raw counters past the mapped range give -1 and are skipped, so a large count does not
      // write past the record.
      if (word >= 0) std::memcpy(out + static_cast<size_t>(word) * 8, &raw[n], 8);
    }
    return 0;
  });
}

}  // extern "C"
