// Statistics stand-in: one counter store behind the resource manager and NetIO, and the collector with its
// bindings, registrations and polls run on the bound manager.
#include "hostos/stats/stats.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/stats/stats_ctl.h"
#include "hostos/sim/stats/stats_hook_internal.h"
#include "hostos/sim/stats/stats_push.h"

// Simulates, in process, hardware counters, the two interfaces that read them and the collector
// that polls for them. Tests add, set or script counters into one map keyed by type, npu and key,
// and the resource manager and NetIO reads copy out of that map. On the collector side a bind
// comes first, then callbacks, types and ids under it; polls are posted to the bound event
// manager, and the handler's answers are decoded into records the test reads back. One mutex
// guards the shared state, and it is let go while the handlers, the free functions and the lock
// probe run. A reset bumps a generation number, which makes jobs posted earlier end without
// touching freed handles.
struct scol_handle {
  void *evm = nullptr;
  uint32_t kind = 0;
  bool live = true;
};

struct scol_cb_handle {
  // A plain pointer, not ownership: the binding belongs to the state's list, and unbinding only
  // marks it dead, so this stays valid until the reset.
  scol_handle *binding = nullptr;
  scol_callback_info info{};
  uint32_t option = 0;
  bool live = true;
  std::set<std::pair<uint32_t, uint32_t>> ids;  // (type, id)
  uint64_t next_poll_ns = 0;  // the periodic handler's next turn on the clock; 0: none
};

// A pipe stands for the connection: the client gets the read end to wait on, and
// hostos_netio_notify writes a byte to the other end. Both descriptors are -1 once the handle is
// closed.
struct netio_handle {
  int rd = -1, wr = -1;
  void *evm = nullptr;
  bool live = true;
};

namespace {

constexpr uint32_t kMaxIndex = 192;
constexpr uint32_t kMaxTypes = 64;
constexpr uint32_t kMaxBlocks = 8;
// Also the cap on entries in one update, on interfaces in one NetIO read and on what a periodic
// poll asks for.
constexpr uint32_t kMaxBlockRecords = 4096;
constexpr uint32_t kNetioCounters = STATS_GENERIC_SIZE / 8;

using ckey = std::tuple<uint32_t, uint32_t, uint64_t>;  // type, npu, key

// Each value has its own stamp, so a read can report the newest change among just the counters it
// copies.
struct counters {
  std::array<uint64_t, kMaxIndex> v{};
  std::array<uint64_t, kMaxIndex> ts{};
};

// An increment that repeats: delta is added at next, then next moves on by period, until left
// reaches 0. The index must be below kMaxIndex before a script is stored, because run_scripts uses
// it unchecked.
struct script {
  ckey key;
  uint32_t index;
  uint64_t delta;
  uint64_t period;
  uint64_t next;
  uint32_t left;
};

struct state {
  std::mutex mu;
  // Used without mu: entry points call enter before they take the lock, so a call that is made to
  // fail returns without touching the rest of the state.
  hostos::ctl::control ctl{HOSTOS_STATS_OP_COUNT};
  // Goes up by one at each reset. A posted job carries the value it was made under, and a mismatch
  // tells it that its handles are gone.
  uint64_t generation = 0;
  std::map<ckey, counters> store;
  std::vector<script> scripts;
  std::map<std::pair<uint32_t, uint32_t>, int> supported;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> num_counters;
  std::map<uint32_t, uint32_t> generic_num;
  std::vector<hostos_stats_voq_clear> voq_clears;
  std::map<ckey, uint64_t> clears;
  // Collector: handles live until the reset, so a posted poll never reads freed memory.
  std::vector<std::unique_ptr<scol_handle>> bindings;
  std::vector<std::unique_ptr<scol_cb_handle>> callbacks;
  std::vector<scol_stats_type> types;
  uint32_t next_type_id = 1001;
  uint32_t last_op = 0, last_ntypes = 0;
  std::vector<hostos_scol_poll_rec> polls;
  std::vector<hostos_scol_record> records;
  std::vector<hostos_scol_entry> entries;
  // They become the seq of the recorded entries, so a test can tell which entries came together in
  // one answer or one push.
  uint32_t answers = 0, pushes = 0;  // sequence numbers of the entries' answers and pushes
  std::vector<hostos_scol_violation> violations;
  int (*probe)(void *) = nullptr;
  void *probe_arg = nullptr;
  std::vector<std::unique_ptr<netio_handle>> netios;
  bool listening = false;  // the clock listener stays across resets
};

state &st() {
  static state *s = new state;  // never destroyed: callers may run while the process exits
  return *s;
}

// The first max records into out (none when out is NULL); the number there is in all.
template <typename T>
size_t copy_out(const std::vector<T> &v, T *out, size_t max) {
  for (size_t i = 0; out != nullptr && i < max && i < v.size(); i++) out[i] = v[i];
  return v.size();
}

// Scripted increments that are due land, stamped with their due time (caller holds the lock).
void run_scripts(state &s) {
  const uint64_t now = hostos_clock_mono_ns();
  for (script &sc : s.scripts)
    while (sc.left > 0 && sc.next <= now) {
      counters &c = s.store[sc.key];
      c.v[sc.index] += sc.delta;
      c.ts[sc.index] = sc.next;
      sc.next += sc.period;
      sc.left--;
    }
  std::erase_if(s.scripts, [](const script &sc) { return sc.left == 0; });
}

// Copies n counters of a key, with the newest stamp among them (caller holds the lock).
uint64_t read_counters(state &s, const ckey &k, uint64_t *out, uint32_t n) {
  uint64_t ts = 0;
  // Uses find, not operator[], so reading an unknown key creates nothing. Such a key reads as
  // zeros with stamp 0, and so do positions from kMaxIndex up.
  auto it = s.store.find(k);
  for (uint32_t i = 0; i < n; i++) {
    out[i] = it != s.store.end() && i < kMaxIndex ? it->second.v[i] : 0;
    if (it != s.store.end() && i < kMaxIndex) ts = std::max(ts, it->second.ts[i]);
  }
  return ts;
}

// The common path of the resource manager calls that work on the counters: a planned failure
// returns first, then the hook runs, and only then is the lock taken. As the hook runs unlocked,
// it can itself change counters through the functions below; under the non-recursive mutex that
// would deadlock. Due scripts land before body sees the store.
template <class F>
int srm_call(hostos_stats_op op, uint64_t key, F &&body) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(op, key)) return *err;
    hostos_stats_hook_run(op, key);
    std::lock_guard lock(s.mu);
    run_scripts(s);
    return body(s);
  });
}

// Compares h with the stored pointers and never reads through it, so a NULL or stale handle just
// gives false. Caller holds the lock.
bool live_binding(const state &s, const scol_handle *h) {
  for (const auto &b : s.bindings)
    if (b.get() == h) return b->live;
  return false;
}
// Looks cbh up by address without reading through it, and wants it live. With h given, the
// callback must also belong to that binding; NULL matches any binding. Caller holds the lock.
scol_cb_handle *live_cb(const state &s, const scol_handle *h, const scol_cb_handle *cbh) {
  for (const auto &c : s.callbacks)
    if (c.get() == cbh && c->live && (h == nullptr || c->binding == h)) return c.get();
  return nullptr;
}

uint32_t u32_at(const void *p, size_t off) {
  uint32_t v;
  // Copied bytewise because the record arrives as raw bytes, with no promise about its type or
  // alignment.
  std::memcpy(&v, static_cast<const uint8_t *>(p) + off, 4);
  return v;
}

// Reads entries handed to the collector into records (and each entry's words as handed over, under seq); a
// malformed entry (NULL blocks, too many blocks or records, a NULL record) is skipped and counted. Caller holds
// the lock.
int decode(state &s, int source, uint32_t seq, uint32_t n, const stats_type_td *entries) {
  int errors = 0;
  for (uint32_t i = 0; i < n; i++) {
    const stats_type_td &e = entries[i];
    // Logged before the checks, so a malformed entry still shows up here even though it yields no
    // records.
    s.entries.push_back(hostos_scol_entry{source, seq, i, e.stats_type, e.id_type, e.id, e.nblocks, e.word16,
                                          e.blocks != nullptr ? 1 : 0});
    if (e.nblocks > kMaxBlocks || (e.nblocks != 0 && e.blocks == nullptr)) {
      errors++;
      continue;
    }
    for (uint32_t b = 0; b < e.nblocks; b++) {
      const stats_block_td &blk = e.blocks[b];
      if (blk.count > kMaxBlockRecords || (blk.count != 0 && blk.data == nullptr)) {
        // Only this block is dropped; the other blocks of the same entry are still read.
        errors++;
        continue;
      }
      for (uint32_t r = 0; r < blk.count; r++) {
        hostos_scol_record rec{source, e.stats_type, e.id_type, e.id, blk.block_type, r, {}, 0, {}};
        switch (blk.block_type) {
          case STATS_BLOCK_U64:
            std::memcpy(&rec.v[0], static_cast<const uint64_t *>(blk.data) + r, 8);
            break;
          case STATS_BLOCK_GENERIC: {
            // The raw bytes are kept whole beside the two extracted words, so a test can check
            // fields that v doesn't hold.
            const auto *p = static_cast<const uint8_t *>(blk.data) + r * STATS_GENERIC_SIZE;
            rec.v[0] = u32_at(p, 64);
            rec.v[1] = u32_at(p, 72);
            std::memcpy(rec.raw, p, STATS_GENERIC_SIZE);
            break;
          }
          case STATS_BLOCK_BASIC: {
            const auto *p = static_cast<const uint8_t *>(blk.data) + r * STATS_BASIC_SIZE;
            rec.v[0] = u32_at(p, 32);
            rec.v[1] = u32_at(p, 48);
            std::memcpy(rec.raw, p, STATS_BASIC_SIZE);
            break;
          }
          case STATS_BLOCK_TIMESTAMP:
            std::memcpy(&rec.v[0], static_cast<const uint64_t *>(blk.data) + r, 8);
            break;
          case STATS_BLOCK_COUNTERS: {
            const auto &ce = static_cast<const stats_counter_entry *>(blk.data)[r];
            std::copy(std::begin(ce.c), std::end(ce.c), rec.v);
            rec.word = ce.word;
            break;
          }
          default:
            // The continue belongs to the record loop, so an unknown block type counts once per
            // record: a block of 3 such records adds 3 errors and stores nothing.
            errors++;
            continue;
        }
        s.records.push_back(rec);
      }
    }
  }
  return errors;
}

// Work handed to the event manager as a raw pointer. The poster gives up ownership only once the
// post has succeeded; run_poll or run_types then takes it back into a unique_ptr and frees it on
// every way out.
struct posted {
  uint64_t generation;
  scol_cb_handle *cbh;
  int ondemand;
  uint32_t max;
  std::vector<stats_type_td> request;  // on-demand polls with the test's request array
  // type registration
  std::vector<scol_stats_type> types;
  scol_stats_type_cb type_cb;
  void *type_ctx;
};

// Adds to the shared list, so the caller must hold the lock.
void violation(state &s, const posted &job, int kind, int rc) {
  s.violations.push_back(hostos_scol_violation{job.cbh, job.ondemand, kind, rc});
}

// After a failed call the producer's lock must be free: the test's probe tries it from another thread.
bool lock_left_held(state &s) {
  int (*probe)(void *);
  void *arg;
  {
    // Probe and argument are copied out so that the probe runs without mu. With no probe set the
    // check is off and the answer is false.
    std::lock_guard lock(s.mu);
    probe = s.probe;
    arg = s.probe_arg;
  }
  if (probe == nullptr) return false;
  int free_now = 1;
  // A fresh thread is needed because the handler ran on this one: if it left its lock held, this
  // thread would be the owner, and a try from the owner proves nothing.
  std::thread t([&] { free_now = probe(arg); });
  t.join();
  return free_now == 0;
}

// A poll on the bound manager: the handler, the entries read, then the free function once.
void run_poll(void *p) {
  std::unique_ptr<posted> job(static_cast<posted *>(p));
  state &s = st();
  scol_handler_fn fn;
  void *ctx;
  {
    std::lock_guard lock(s.mu);
    // The generation is compared first because after a reset cbh is freed, and a new handle could
    // have been given the same address. The second test drops polls whose callback was
    // unregistered or unbound between post and run.
    if (job->generation != s.generation || live_cb(s, nullptr, job->cbh) == nullptr) return;
    // Handler and context are taken under the lock but called after it is released, so the handler
    // may call back into the collector, for example with scol_update_stats.
    fn = job->ondemand ? job->cbh->info.ondemand : job->cbh->info.periodic;
    ctx = job->ondemand ? job->cbh->info.ondemand_ctx : job->cbh->info.periodic_ctx;
  }
  // An earlier answer is still waiting for its release while a handler is about to run again. That
  // is noted as a violation, but the poll goes on.
  if (hostos_scol_releases_held() != 0) {
    std::lock_guard lock(s.mu);
    violation(s, *job, HOSTOS_SCOL_V_BEFORE_FREE, 0);
  }
  // These go in and come back out: count enters as the most entries wanted and returns as the
  // number answered, and data enters as the request array, or NULL without one, and returns as the
  // answer.
  uint32_t options = 0, count = job->max;
  void *data = nullptr;
  if (!job->request.empty()) data = job->request.data();
  scol_free_fn free_fn = nullptr;
  void *free_ctx = nullptr;
  const int rc = fn(ctx, nullptr, &options, &count, &data, &free_fn, &free_ctx);
  hostos_scol_poll_rec rec{job->cbh, job->ondemand, rc, 0, options, 0, 0};
  if (rc != 0 && lock_left_held(s)) {
    std::lock_guard lock(s.mu);
    violation(s, *job, HOSTOS_SCOL_V_HELD_ON_FAILURE, rc);
  }
  if (rc == 0) {
    rec.count = count;
    {
      std::lock_guard lock(s.mu);
      // Checked before any entry is read: with max 16 and a count of 17, or a count with NULL
      // data, decoding could run past the answer's memory.
      if (count > job->max || (count != 0 && data == nullptr)) {
        rec.decode_errors = 1;  // more than asked, or nothing behind the count: read nothing
        violation(s, *job, HOSTOS_SCOL_V_BAD_ANSWER, rc);
      } else {
        rec.decode_errors = decode(s, 0, s.answers, count, static_cast<const stats_type_td *>(data));
      }
      // Advances for a rejected answer too, so seq counts successful handler returns, not decoded
      // answers.
      s.answers++;
      if (free_fn == nullptr) violation(s, *job, HOSTOS_SCOL_V_NO_FREE, rc);
    }
    // Comes after decoding, since the free function may release the memory behind data. If the
    // hold takes the release over, free_fn isn't called here and free_called stays 0.
    if (free_fn != nullptr &&
        !hostos_scol_push_hold_release(job->cbh->binding->evm, free_fn, free_ctx, count, data)) {
      free_fn(free_ctx, count, data);
      rec.free_called = 1;
    }
  }
  std::lock_guard lock(s.mu);
  // A poll that was overtaken by a reset leaves no record among the next test's polls.
  if (job->generation == s.generation) s.polls.push_back(rec);
}

// The collector's own polls: each registration's periodic handler once per period of its record, as the clock
// passes them (one poll for periods the clock jumped over at once).
constexpr uint32_t kPeriodicMax = kMaxBlockRecords;

// Runs as a clock listener and only posts jobs; the handlers themselves run later on each
// binding's event manager.
void on_clock(void *) {
  // A collector frees an answer before it calls any handler again: no poll of its own while one is still out.
  if (hostos_scol_releases_held() != 0) return;
  state &s = st();
  std::lock_guard lock(s.mu);
  const uint64_t now = hostos_clock_mono_ns();
  for (auto &c : s.callbacks) {
    if (!c->live || !c->binding->live || c->next_poll_ns == 0 || c->next_poll_ns > now) continue;
    // Never 0 here: next_poll_ns is set only when period_s isn't 0. With a zero period the loop
    // below would not end.
    const uint64_t period = static_cast<uint64_t>(c->info.period_s) * 1000000000ull;
    while (c->next_poll_ns <= now) c->next_poll_ns += period;
    auto job = std::make_unique<posted>();
    job->generation = s.generation;
    job->cbh = c.get();
    job->ondemand = 0;
    job->max = kPeriodicMax;
    if (hostos_evm_post(c->binding->evm, run_poll, job.get()) == 0) job.release();
  }
}

// Hands the registered types with their new ids to the caller's callback, outside the lock so that
// the callback can call the collector again. After a reset the callback isn't called at all.
void run_types(void *p) {
  std::unique_ptr<posted> job(static_cast<posted *>(p));
  {
    state &s = st();
    std::lock_guard lock(s.mu);
    if (job->generation != s.generation) return;
  }
  job->type_cb(job->type_ctx, static_cast<uint32_t>(job->types.size()), job->types.data());
}

}  // namespace

HOSTOS_CTL_REGISTER(stats, hostos_stats_ctl_reset)

extern "C" {

// ---- Collector ----

int scol_bind(const scol_bind_info *info, uint32_t, scol_handle **out) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(HOSTOS_STATS_OP_SCOL_BIND)) return *err;
    if (info == nullptr || out == nullptr || (info->kind != 1 && info->kind != 2)) return SCOL_ERR_BAD_ARG;
    void *evm = hostos_evm_of(info->evm);
    if (evm == nullptr) return SCOL_ERR_BAD_ARG;
    auto h = std::make_unique<scol_handle>();
    h->evm = evm;
    h->kind = info->kind;
    std::lock_guard lock(s.mu);
    // The list owns the handle and the caller gets a plain pointer. Growing the vector moves only
    // the unique_ptrs, so pointers handed out earlier stay valid.
    s.bindings.push_back(std::move(h));
    *out = s.bindings.back().get();
    return 0;
  });
}

int scol_unbind(scol_handle *h, uint32_t) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(HOSTOS_STATS_OP_SCOL_UNBIND)) return *err;
    std::lock_guard lock(s.mu);
    if (!live_binding(s, h)) return SCOL_ERR_BAD_ARG;
    // Marked dead, not freed, so a poll already posted can still look its handles up. The
    // binding's callbacks die with it, which makes such a poll return before its handler.
    h->live = false;
    for (auto &c : s.callbacks)
      if (c->binding == h) c->live = false;
    return 0;
  });
}

int scol_specify_callback(scol_handle *h, const scol_callback_info *info, uint32_t option, scol_cb_handle **out) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(HOSTOS_STATS_OP_SCOL_SPECIFY)) return *err;
    if (info == nullptr || out == nullptr || (info->periodic == nullptr && info->ondemand == nullptr))
      return SCOL_ERR_BAD_ARG;
    auto c = std::make_unique<scol_cb_handle>();
    c->binding = h;
    c->info = *info;
    c->option = option;
    // Without a periodic handler or with period 0 the next turn stays 0, and the clock never polls
    // this callback; hostos_scol_poll still can.
    if (info->periodic != nullptr && info->period_s != 0)
      c->next_poll_ns = hostos_clock_mono_ns() + static_cast<uint64_t>(info->period_s) * 1000000000ull;
    std::lock_guard lock(s.mu);
    if (!live_binding(s, h)) return SCOL_ERR_BAD_ARG;
    // The clock listener is added with the first callback that needs it and at most once, because
    // the flag outlives resets.
    if (!s.listening && c->next_poll_ns != 0) {
      hostos_clock_listen(on_clock, nullptr);
      s.listening = true;
    }
    s.callbacks.push_back(std::move(c));
    *out = s.callbacks.back().get();
    return 0;
  });
}

int scol_unspecify_callback(scol_handle *h, scol_cb_handle *cbh, uint32_t) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(HOSTOS_STATS_OP_SCOL_UNSPECIFY)) return *err;
    std::lock_guard lock(s.mu);
    scol_cb_handle *c = live_cb(s, h, cbh);
    if (c == nullptr) return SCOL_ERR_BAD_ARG;
    c->live = false;
    return 0;
  });
}

int scol_register_stats_type(scol_handle *h, uint32_t count, const scol_stats_type *types, scol_stats_type_cb cb,
                             void *ctx, uint32_t) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(HOSTOS_STATS_OP_SCOL_REGISTER_TYPE)) return *err;
    if (types == nullptr || cb == nullptr || count == 0 || count > kMaxTypes) return SCOL_ERR_BAD_ARG;
    auto job = std::make_unique<posted>();
    job->types.assign(types, types + count);
    // Ends both names with a zero in the job's own copy, so later readers can't run past the
    // arrays even if the caller filled them completely.
    for (auto &t : job->types) {
      t.daemon[sizeof t.daemon - 1] = '\0';
      t.type[sizeof t.type - 1] = '\0';
    }
    job->type_cb = cb;
    job->type_ctx = ctx;
    std::lock_guard lock(s.mu);
    if (!live_binding(s, h)) return SCOL_ERR_BAD_ARG;
    // Room is made before the post so that the insert after it can't throw. An exception there
    // would free a job that the event manager already holds.
    s.types.reserve(s.types.size() + count);
    uint32_t id = s.next_type_id;
    // Ids are handed out in order, starting at 1001: two types get 1001 and 1002. next_type_id
    // moves only once the post or the hold has succeeded, so a failed registration uses up no ids.
    for (auto &t : job->types) t.id = id++;
    job->generation = s.generation;
    if (hostos_scol_push_hold_types(h->evm, job->types.data(), count, cb, ctx)) {
      s.next_type_id = id;
      s.types.insert(s.types.end(), job->types.begin(), job->types.end());
      return 0;
    }
    if (hostos_evm_post(h->evm, run_types, job.get()) != 0) return errno == ENOMEM ? hostos::c_entry_no_memory : EIO;
    s.next_type_id = id;
    // Still reads the job after posting it. This works because mu is held: run_types must take mu
    // before it can finish and free the job.
    s.types.insert(s.types.end(), job->types.begin(), job->types.end());
    job.release();
    return 0;
  });
}

int scol_register_id(scol_handle *h, scol_cb_handle *cbh, uint32_t ntypes, const uint32_t *types, uint32_t id_type,
                     uint32_t nids, const uint32_t *ids, uint32_t op) {
  const int rc = hostos::c_entry([&]() -> int {
    state &s = st();
    // Keyed by the first id, so a test can fail the registration of one interface.
    const uint64_t key = nids != 0 && ids != nullptr ? ids[0] : hostos::ctl::any;
    if (auto err = s.ctl.enter(HOSTOS_STATS_OP_SCOL_REGISTER_ID, key)) return *err;
    if ((ntypes != 0 && types == nullptr) || (nids != 0 && ids == nullptr) || ntypes > kMaxTypes)
      return SCOL_ERR_BAD_ARG;
    // Key kind 4 (ids under a registered type) comes with the operation + 0x100.
    const uint32_t base = id_type == 4 ? op - 0x100 : op;
    // For example, op 0x101 with id_type 4 becomes base 1 and 0x102 becomes base 2, so both kinds
    // share the code below.
    if (id_type == 4 && op != 0x101 && op != 0x102) return SCOL_ERR_BAD_ARG;
    if (base != 1 && base != 2 && base != 0x402 && base != 9) return SCOL_ERR_BAD_ARG;
    std::lock_guard lock(s.mu);
    scol_cb_handle *c = live_cb(s, h, cbh);
    if (c == nullptr) return SCOL_ERR_BAD_ARG;
    // Every type is paired with every id: 2 types and 3 ids touch 6 pairs. Base 1 adds, 2 and
    // 0x402 remove, and 9 leaves the set alone. Adding a pair twice or removing an absent one
    // changes nothing.
    for (uint32_t t = 0; t < ntypes; t++)
      for (uint32_t i = 0; i < nids; i++) {
        if (base == 1) c->ids.emplace(types[t], ids[i]);
        if (base == 2 || base == 0x402) c->ids.erase({types[t], ids[i]});
      }
    // Set only when the call succeeds, so hostos_scol_last_register_op never shows a refused
    // operation.
    s.last_op = op;
    s.last_ntypes = ntypes;
    return 0;
  });
  // Outside the lock and for every outcome: rc goes along, so failed registrations are logged as
  // well.
  hostos_scol_push_log_register(cbh, ntypes, types, nids, ids, op, rc);
  return rc;
}

int scol_update_stats(scol_handle *h, scol_cb_handle *cbh, uint32_t, uint32_t n, const stats_type_td *entries) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(HOSTOS_STATS_OP_SCOL_UPDATE)) return *err;
    if ((n != 0 && entries == nullptr) || n > kMaxBlockRecords) return SCOL_ERR_BAD_ARG;
    std::lock_guard lock(s.mu);
    if (live_cb(s, h, cbh) == nullptr) return SCOL_ERR_BAD_ARG;
    // The sequence number is used up even if an entry is malformed. In that case the caller gets
    // an error, but the records from the well-formed parts are kept.
    return decode(s, 1, s.pushes++, n, entries) == 0 ? 0 : SCOL_ERR_BAD_ARG;
  });
}

// ---- Resource manager ----

int srm_dpa_is_supported(uint32_t type, uint32_t npu) {
  // A type the test hasn't set counts as supported, and a planned failure reads as unsupported,
  // since the call has no other way to report an error.
  return hostos::c_entry_or<int>(0, 0, [&]() -> int {
    state &s = st();
    if (s.ctl.enter(HOSTOS_STATS_OP_SRM_IS_SUPPORTED, static_cast<uint64_t>(type) << 32 | npu)) return 0;
    std::lock_guard lock(s.mu);
    auto it = s.supported.find({type, npu});
    return it == s.supported.end() ? 1 : it->second;
  });
}

uint32_t srm_dpa_get_num_counters(uint32_t type, uint32_t npu) {
  return hostos::c_entry_or<uint32_t>(0, 0, [&]() -> uint32_t {
    state &s = st();
    if (s.ctl.enter(HOSTOS_STATS_OP_SRM_NUM_COUNTERS, static_cast<uint64_t>(type) << 32 | npu)) return 0;
    std::lock_guard lock(s.mu);
    auto it = s.num_counters.find({type, npu});
    return it == s.num_counters.end() ? 4096 : it->second;
  });
}

uint32_t srm_dpa_get_generic_num_counters(uint32_t type) {
  return hostos::c_entry_or<uint32_t>(0, 0, [&]() -> uint32_t {
    state &s = st();
    // Shares its operation with the per-npu count, so the key carries all ones in place of the
    // npu. For type 3, npu 1 the other call uses 0x300000001 and this one 0x3ffffffff, and a test
    // can fail either alone.
    if (s.ctl.enter(HOSTOS_STATS_OP_SRM_NUM_COUNTERS, static_cast<uint64_t>(type) << 32 | 0xffffffffu)) return 0;
    std::lock_guard lock(s.mu);
    auto it = s.generic_num.find(type);
    // The cap keeps a count set by the test within the stored array; an unset type gives 114.
    return std::min<uint32_t>(it == s.generic_num.end() ? 114 : it->second, kMaxIndex);
  });
}

int srm_dpa_get_rmon_stats_val_defs(void *defs, uint32_t len) {
  return srm_call(HOSTOS_STATS_OP_SRM_RMON_DEFS, hostos::ctl::any, [&](state &) -> int {
    if (defs == nullptr || len < SRM_RMON_DEFS_SIZE) return SRM_ERR_BAD_ARG;
    // One 64-bit definition per RMON value: its index in the generic record.
    for (uint64_t i = 0; i < SRM_RMON_DEFS_SIZE / 8; i++) std::memcpy(static_cast<uint8_t *>(defs) + i * 8, &i, 8);
    return 0;
  });
}

int srm_dpa_dpc_stats_read(uint32_t type, uint32_t npu, uint64_t handle, uint64_t *buf, uint32_t, uint32_t pairs) {
  return srm_call(HOSTOS_STATS_OP_SRM_READ, handle, [&](state &s) -> int {
    if (buf == nullptr || pairs == 0 || pairs * 2 > kMaxIndex) return SRM_ERR_BAD_ARG;
    // A pair is two 64-bit values, so 4 pairs fill 8 slots of buf.
    read_counters(s, {type, npu, handle}, buf, pairs * 2);
    return 0;
  });
}

int srm_dpa_dpc_stats_read_with_ts(uint32_t type, uint32_t npu, uint64_t handle, uint64_t *raw, uint32_t, uint32_t,
                                   uint64_t *ts_ns) {
  // Asked for before srm_call, because the getter locks mu itself and would deadlock inside body.
  // It is also a failure point of its own: when it is made to fail, n is 0 and this read returns a
  // bad-argument error.
  const uint32_t n = srm_dpa_get_generic_num_counters(type);
  return srm_call(HOSTOS_STATS_OP_SRM_READ, handle, [&](state &s) -> int {
    if (raw == nullptr || ts_ns == nullptr || n == 0) return SRM_ERR_BAD_ARG;
    *ts_ns = read_counters(s, {type, npu, handle}, raw, n);
    return 0;
  });
}

int srm_dpa_dpc_stats_read_by_keys_with_ts(uint32_t type, uint32_t npu, const void *keys, uint64_t *buf,
                                           uint32_t clear, uint32_t, uint64_t *ts_ns) {
  const uint64_t key = hostos_stats_key_of(type, keys);
  return srm_call(HOSTOS_STATS_OP_SRM_READ, key, [&](state &s) -> int {
    if (keys == nullptr || buf == nullptr || ts_ns == nullptr) return SRM_ERR_BAD_ARG;
    *ts_ns = read_counters(s, {type, npu, key}, buf, 8);
    // Clears after the copy, so the caller gets the old values. Only the first 8 values become 0;
    // their stamps and the counters behind them stay, and hostos_stats_clears doesn't count it.
    if (clear != 0)
      if (auto it = s.store.find({type, npu, key}); it != s.store.end()) std::fill_n(it->second.v.begin(), 8, 0);
    return 0;
  });
}

int srm_dpa_dpc_stats_clear(uint32_t type, uint32_t npu, uint64_t handle, uint32_t) {
  return srm_call(HOSTOS_STATS_OP_SRM_CLEAR, handle, [&](state &s) -> int {
    // Drops the whole entry, stamps included, so the next read gives zeros with stamp 0. The clear
    // is counted even if the key held nothing.
    s.store.erase({type, npu, handle});
    s.clears[{type, npu, handle}]++;
    return 0;
  });
}

int srm_dpa_dpc_stats_clear_by_keys(uint32_t type, uint32_t npu, const void *keys, uint32_t flags) {
  if (keys == nullptr) return SRM_ERR_BAD_ARG;
  return srm_dpa_dpc_stats_clear(type, npu, hostos_stats_key_of(type, keys), flags);
}

int srm_dpa_dpc_voq_stats_read_with_ts(uint32_t voq_base, uint32_t npu, uint32_t core, uint64_t *entries, uint32_t,
                                       uint32_t, uint64_t *ts_ns) {
  return srm_call(HOSTOS_STATS_OP_SRM_VOQ_READ, voq_base, [&](state &s) -> int {
    if (entries == nullptr || ts_ns == nullptr) return SRM_ERR_BAD_ARG;
    uint64_t ts = 0;
    // Queue q is looked up under voq_base + q and lands at slot q * SRM_VOQ_COUNTERS of entries.
    // All queues share one stamp, the newest among them.
    for (uint32_t q = 0; q < SRM_VOQ_QUEUES; q++)
      ts = std::max(ts, read_counters(s, {SRM_TYPE_VOQ, npu, HOSTOS_STATS_VOQ_KEY(core, voq_base + q)},
                                      entries + q * SRM_VOQ_COUNTERS, SRM_VOQ_COUNTERS));
    *ts_ns = ts;
    return 0;
  });
}

int srm_dpa_dpc_voq_stats_clear(uint32_t voq_base, uint32_t npu, uint32_t core, uint32_t) {
  return srm_call(HOSTOS_STATS_OP_SRM_VOQ_CLEAR, voq_base, [&](state &s) -> int {
    // Reserved first so that the push_back below can't throw after the counters have been erased.
    s.voq_clears.reserve(s.voq_clears.size() + 1);
    for (uint32_t q = 0; q < SRM_VOQ_QUEUES; q++)
      s.store.erase({SRM_TYPE_VOQ, npu, HOSTOS_STATS_VOQ_KEY(core, voq_base + q)});
    s.voq_clears.push_back({voq_base, npu, core});
    return 0;
  });
}

// Bits per second: the difference times 8, scaled from nanoseconds. A growth of 1,000,000 over 2 s
// gives 4,000,000. The product is kept in 128 bits because it outgrows 64 bits at a difference of
// about 2.3 billion. Results too large for the return type stick at 0xffffffff, and with no time
// elapsed the last rate stands.
uint32_t srm_dpa_compute_data_rate(uint32_t, uint64_t cur, uint64_t last, uint32_t last_rate, uint32_t,
                                   uint64_t elapsed_ns) {
  if (elapsed_ns == 0) return last_rate;
  const unsigned __int128 bits = static_cast<unsigned __int128>(cur - last) * 8u * 1000000000u;
  const unsigned __int128 rate = bits / elapsed_ns;
  return rate > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(rate);
}

// ---- NetIO ----

int netio_bind(const netio_bind_info *info, uint32_t, netio_handle **out) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(HOSTOS_STATS_OP_NETIO_BIND)) return *err;
    if (info == nullptr || out == nullptr || info->name == nullptr || info->evm == nullptr) return NETIO_ERR_BAD_ARG;
    auto h = std::make_unique<netio_handle>();
    int fds[2];
    // Non-blocking, so a write into a full pipe fails at once instead of waiting while mu is held.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
    h->rd = fds[0];
    h->wr = fds[1];
    h->evm = info->evm;
    std::lock_guard lock(s.mu);
    s.netios.push_back(std::move(h));
    *out = s.netios.back().get();
    return 0;
  });
}

namespace {
netio_handle *live_netio(state &s, netio_handle *h) {
  for (auto &n : s.netios)
    if (n.get() == h && n->live) return h;
  return nullptr;
}
void close_netio(netio_handle &h) {
  if (h.rd >= 0) close(h.rd);
  if (h.wr >= 0) close(h.wr);
  // Makes a second close harmless: the reset closes every handle in the list, even unbound ones,
  // and a leftover number might by then belong to another open file.
  h.rd = h.wr = -1;
  h.live = false;
}
}  // namespace

int netio_unbind(netio_handle *h, uint32_t) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(HOSTOS_STATS_OP_NETIO_UNBIND)) return *err;
    std::lock_guard lock(s.mu);
    if (live_netio(s, h) == nullptr) return NETIO_ERR_BAD_ARG;
    close_netio(*h);
    return 0;
  });
}

// The descriptor still belongs to the handle: unbinding or a reset closes it, so the caller must
// not close it.
int netio_get_conn_fd(netio_handle *h, int *fd) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(HOSTOS_STATS_OP_NETIO_FD)) return *err;
    std::lock_guard lock(s.mu);
    if (fd == nullptr || live_netio(s, h) == nullptr) return NETIO_ERR_BAD_ARG;
    *fd = h->rd;
    return 0;
  });
}

int netio_api_get_generic_stats(netio_handle *h, uint32_t n, const netio_ifh_list *ifhs, uint32_t kind,
                                netio_results *out) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(HOSTOS_STATS_OP_NETIO_GENERIC)) return *err;
    if (ifhs == nullptr || out == nullptr || (n != 0 && (ifhs->ifhs == nullptr || out->records == nullptr)) ||
        kind != 3 || n > kMaxBlockRecords)
      return NETIO_ERR_BAD_ARG;
    std::lock_guard lock(s.mu);
    if (live_netio(s, h) == nullptr) return NETIO_ERR_BAD_ARG;
    // This call doesn't go through srm_call, so it has to let due increments land itself.
    run_scripts(s);
    // Interface counters live in the common store under the NetIO type and npu 0, with the
    // interface handle as key. An interface nobody has set reads as a record of zeros.
    for (uint32_t i = 0; i < n; i++)
      read_counters(s, {HOSTOS_STATS_NETIO, 0, ifhs->ifhs[i]},
                    reinterpret_cast<uint64_t *>(static_cast<uint8_t *>(out->records) + i * STATS_GENERIC_SIZE),
                    kNetioCounters);
    return 0;
  });
}

// ---- Test control ----

int hostos_stats_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  // An armed error is returned as the call's result, so 0 would look like success.
  if (err == 0) return EINVAL;
  return st().ctl.faults.arm(op, key, err, skip, count);
}
uint64_t hostos_stats_ctl_calls(int op) { return st().ctl.calls.calls(op); }

void hostos_stats_ctl_reset(void) {
  state &s = st();
  s.ctl.reset();
  hostos_stats_hook_reset();
  std::lock_guard lock(s.mu);
  // Raised under the same lock that guards the lists, so a job sees either its old handles intact
  // or the new generation, never freed handles with a matching number.
  s.generation++;
  s.store.clear();
  s.scripts.clear();
  s.supported.clear();
  s.num_counters.clear();
  s.generic_num.clear();
  s.voq_clears.clear();
  s.clears.clear();
  s.bindings.clear();
  s.callbacks.clear();
  s.types.clear();
  s.next_type_id = 1001;
  s.last_op = s.last_ntypes = 0;
  s.polls.clear();
  s.records.clear();
  s.entries.clear();
  s.answers = s.pushes = 0;
  s.violations.clear();
  for (auto &n : s.netios) close_netio(*n);
  s.netios.clear();
}

int hostos_stats_counter_add(uint32_t type, uint32_t npu, uint64_t key, uint32_t index, uint64_t delta) {
  return hostos::c_entry([&]() -> int {
    if (index >= kMaxIndex) return EINVAL;
    state &s = st();
    std::lock_guard lock(s.mu);
    // Due increments land first. Otherwise one due earlier would land after this change and put
    // its older stamp over the new one.
    run_scripts(s);
    counters &c = s.store[{type, npu, key}];
    c.v[index] += delta;
    c.ts[index] = hostos_clock_mono_ns();
    return 0;
  });
}

int hostos_stats_counter_set(uint32_t type, uint32_t npu, uint64_t key, uint32_t index, uint64_t value) {
  return hostos::c_entry([&]() -> int {
    if (index >= kMaxIndex) return EINVAL;
    state &s = st();
    std::lock_guard lock(s.mu);
    // The order matters for the value: with an increment of 5 already due, setting 100 leaves 100;
    // landing it afterwards would give 105.
    run_scripts(s);
    counters &c = s.store[{type, npu, key}];
    c.v[index] = value;
    c.ts[index] = hostos_clock_mono_ns();
    return 0;
  });
}

uint64_t hostos_stats_counter_get(uint32_t type, uint32_t npu, uint64_t key, uint32_t index, uint64_t *ts_ns) {
  state &s = st();
  std::lock_guard lock(s.mu);
  run_scripts(s);
  auto it = s.store.find({type, npu, key});
  const bool have = it != s.store.end() && index < kMaxIndex;
  if (ts_ns != nullptr) *ts_ns = have ? it->second.ts[index] : 0;
  return have ? it->second.v[index] : 0;
}

int hostos_stats_script(uint32_t type, uint32_t npu, uint64_t key, uint32_t index, uint64_t delta, uint64_t period_ns,
                        uint32_t times) {
  return hostos::c_entry([&]() -> int {
    if (index >= kMaxIndex || period_ns == 0 || times == 0) return EINVAL;
    state &s = st();
    std::lock_guard lock(s.mu);
    // The first increment lands one full period from now, not at once.
    s.scripts.push_back(script{{type, npu, key}, index, delta, period_ns, hostos_clock_mono_ns() + period_ns, times});
    return 0;
  });
}

void hostos_stats_set_supported(uint32_t type, uint32_t npu, int supported) {
  state &s = st();
  std::lock_guard lock(s.mu);
  s.supported[{type, npu}] = supported;
}
void hostos_stats_set_num_counters(uint32_t type, uint32_t npu, uint32_t n) {
  state &s = st();
  std::lock_guard lock(s.mu);
  s.num_counters[{type, npu}] = n;
}
void hostos_stats_set_generic_num_counters(uint32_t type, uint32_t n) {
  state &s = st();
  std::lock_guard lock(s.mu);
  s.generic_num[type] = n;
}

size_t hostos_stats_voq_clears(hostos_stats_voq_clear *out, size_t max) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return copy_out(s.voq_clears, out, max);
}

uint64_t hostos_stats_clears(uint32_t type, uint32_t npu, uint64_t key) {
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.clears.find({type, npu, key});
  return it == s.clears.end() ? 0 : it->second;
}

size_t hostos_scol_bindings(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return static_cast<size_t>(std::count_if(s.bindings.begin(), s.bindings.end(), [](auto &b) { return b->live; }));
}

size_t hostos_scol_callbacks(scol_cb_handle **out, size_t max) {
  state &s = st();
  std::lock_guard lock(s.mu);
  size_t n = 0;
  for (auto &c : s.callbacks)
    if (c->live) {
      if (out != nullptr && n < max) out[n] = c.get();
      n++;
    }
  return n;
}

int hostos_scol_callback_info(scol_cb_handle *cbh, scol_callback_info *info, uint32_t *option) {
  state &s = st();
  std::lock_guard lock(s.mu);
  scol_cb_handle *c = live_cb(s, nullptr, cbh);
  if (c == nullptr) return ENOENT;
  if (info != nullptr) *info = c->info;
  if (option != nullptr) *option = c->option;
  return 0;
}

size_t hostos_scol_types(scol_stats_type *out, size_t max) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return copy_out(s.types, out, max);
}

int hostos_scol_id_registered(scol_cb_handle *cbh, uint32_t type, uint32_t id) {
  state &s = st();
  std::lock_guard lock(s.mu);
  scol_cb_handle *c = live_cb(s, nullptr, cbh);
  return c != nullptr && c->ids.count({type, id}) != 0 ? 1 : 0;
}

uint32_t hostos_scol_last_register_op(uint32_t *ntypes) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (ntypes != nullptr) *ntypes = s.last_ntypes;
  return s.last_op;
}

// Success means only that the poll was posted; its outcome appears in hostos_scol_polls after the
// event manager has run it. The periodic turn on the clock isn't moved. EINVAL means the callback
// is dead or lacks the handler asked for.
int hostos_scol_poll(scol_cb_handle *cbh, int ondemand, uint32_t max) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    auto job = std::make_unique<posted>();
    std::lock_guard lock(s.mu);
    scol_cb_handle *c = live_cb(s, nullptr, cbh);
    if (c == nullptr || (ondemand ? c->info.ondemand : c->info.periodic) == nullptr) return EINVAL;
    job->generation = s.generation;
    job->cbh = c;
    job->ondemand = ondemand;
    job->max = max;
    if (hostos_evm_post(c->binding->evm, run_poll, job.get()) != 0) return EIO;
    job.release();
    return 0;
  });
}

int hostos_scol_poll_request(scol_cb_handle *cbh, uint32_t n, const stats_type_td *request) {
  return hostos::c_entry([&]() -> int {
    if (n == 0 || request == nullptr) return EINVAL;
    state &s = st();
    auto job = std::make_unique<posted>();
    // The entries are copied, so the array itself may go away after the call. The copy is shallow:
    // block pointers inside the entries still lead to the caller's memory, which must last until
    // the poll has run.
    job->request.assign(request, request + n);
    std::lock_guard lock(s.mu);
    scol_cb_handle *c = live_cb(s, nullptr, cbh);
    if (c == nullptr || c->info.ondemand == nullptr) return EINVAL;
    job->generation = s.generation;
    job->cbh = c;
    job->ondemand = 1;
    // The handler may answer at most as many entries as were requested; more is recorded as a bad
    // answer.
    job->max = n;
    if (hostos_evm_post(c->binding->evm, run_poll, job.get()) != 0) return EIO;
    job.release();
    return 0;
  });
}

size_t hostos_scol_polls(hostos_scol_poll_rec *out, size_t max) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return copy_out(s.polls, out, max);
}

size_t hostos_scol_records(hostos_scol_record *out, size_t max) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return copy_out(s.records, out, max);
}

void hostos_scol_records_clear(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  s.records.clear();
  s.polls.clear();
  s.entries.clear();
  // The next answer and push start at 0 again, matching the emptied lists. Violations are left in
  // place, so they survive until the reset.
  s.answers = s.pushes = 0;
}

size_t hostos_scol_entries(hostos_scol_entry *out, size_t max) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return copy_out(s.entries, out, max);
}

size_t hostos_scol_violations(hostos_scol_violation *out, size_t max) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return copy_out(s.violations, out, max);
}

// The probe is called on a thread of its own after a handler fails and returns 0 if the producer's
// lock is still held. The argument must stay valid as long as the probe is set; NULL turns the
// check off.
void hostos_scol_ctl_lock_probe(int (*probe)(void *arg), void *arg) {
  state &s = st();
  std::lock_guard lock(s.mu);
  s.probe = probe;
  s.probe_arg = arg;
}

size_t hostos_netio_bindings(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return static_cast<size_t>(std::count_if(s.netios.begin(), s.netios.end(), [](auto &n) { return n->live; }));
}

// Makes the client's descriptor readable. Nothing here empties the pipe, so bytes pile up until
// the client reads them, and once it is full the write's errno is returned.
int hostos_netio_notify(netio_handle *h) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (live_netio(s, h) == nullptr) return EINVAL;
  const char b = 1;
  return write(h->wr, &b, 1) == 1 ? 0 : errno;
}

}  // extern "C"
