// Collector stand-in, push-model part: the answer with the statistics types held until the test delivers it (as
// registered, shorter, or other entries), the log of every id registration, releases of poll answers held back
// until the test lets them go, and the counter rows of the polls read back per reported interface.
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/stats/stats_ctl.h"
#include "hostos/sim/stats/stats_push.h"
#include "hostos/stats/stats.h"

namespace {

// Holds back type answers and releases of poll answers while the matching flag is set, and later
// posts each to the manager it was kept with. The hold functions return true once they have taken
// a call over, so the caller must then not make it itself. One mutex guards the flags, both queues
// and the log, and it is dropped before anything is posted or called back. The counter rows use
// none of this state: they are rebuilt from the decoded records on each request.
struct held_types {
  void *evm;
  std::vector<scol_stats_type> types;
  scol_stats_type_cb cb;
  void *ctx;
};

// One call fn(free_ctx, count, data) kept for later; data is only a pointer, so what it points to
// must stay valid until the posted job has run.
struct held_release {
  void *evm;
  scol_free_fn fn;
  void *free_ctx;
  uint32_t count;
  void *data;
};

struct push_state {
  std::mutex mu;
  // Raised by each reset; a types job carries the value it was made under and does nothing if the
  // two differ when it runs.
  uint64_t generation = 0;
  bool hold_types = false;
  bool hold_releases = false;
  std::vector<held_types> types;
  std::vector<held_release> releases;
  std::vector<hostos_scol_reg_call> log;
};

push_state &ps() {
  static push_state *s = new push_state;  // never destroyed: posted jobs may run while the process exits
  return *s;
}

struct types_job {
  uint64_t generation;
  std::vector<scol_stats_type> types;  // exactly count entries, so a reader past the end is caught
  scol_stats_type_cb cb;
  void *ctx;
};

void run_types_job(void *p) {
  std::unique_ptr<types_job> job(static_cast<types_job *>(p));
  {
    std::lock_guard lock(ps().mu);
    if (job->generation != ps().generation) return;
  }
  // Called with the lock released: the mutex is not recursive, so a callback that came back into a
  // locking function here would otherwise deadlock.
  job->cb(job->ctx, static_cast<uint32_t>(job->types.size()), job->types.data());
}

struct release_job {
  uint64_t generation;
  held_release r;
};

void run_release_job(void *p) {
  std::unique_ptr<release_job> job(static_cast<release_job *>(p));
  job->r.fn(job->r.free_ctx, job->r.count, job->r.data);
}

void reset_push() {
  push_state &s = ps();
  std::lock_guard lock(s.mu);
  s.generation++;
  s.hold_types = s.hold_releases = false;
  s.types.clear();
  s.releases.clear();
  s.log.clear();
}

}  // namespace

HOSTOS_CTL_REGISTER(stats_push, reset_push)

bool hostos_scol_push_hold_types(void *evm, const scol_stats_type *types, uint32_t count, scol_stats_type_cb cb,
                                 void *ctx) {
  push_state &s = ps();
  std::lock_guard lock(s.mu);
  if (!s.hold_types) return false;
  // The entries are copied, so the caller's array need not outlive this call.
  s.types.push_back(held_types{evm, std::vector<scol_stats_type>(types, types + count), cb, ctx});
  return true;
}

bool hostos_scol_push_hold_release(void *evm, scol_free_fn fn, void *free_ctx, uint32_t count, void *data) {
  push_state &s = ps();
  std::lock_guard lock(s.mu);
  if (!s.hold_releases) return false;
  s.releases.push_back(held_release{evm, fn, free_ctx, count, data});
  return true;
}

void hostos_scol_push_log_register(scol_cb_handle *cbh, uint32_t ntypes, const uint32_t *types, uint32_t nids,
                                   const uint32_t *ids, uint32_t op, int rc) {
  push_state &s = ps();
  std::lock_guard lock(s.mu);
  // A null array counts as empty whatever its length says; a call without types or ids still
  // leaves one entry, with type and id 0, so its op and result show in the log.
  const uint32_t nt = types != nullptr ? ntypes : 0, ni = ids != nullptr ? nids : 0;
  if (nt == 0 || ni == 0) {
    s.log.push_back(hostos_scol_reg_call{cbh, 0, 0, op, rc});
    return;
  }
  // One entry per pair, so 2 types and 3 ids give 6; only the first 64 types and 4096 ids of a
  // call are logged.
  for (uint32_t t = 0; t < nt && t < 64; t++)
    for (uint32_t i = 0; i < ni && i < 4096; i++) s.log.push_back(hostos_scol_reg_call{cbh, types[t], ids[i], op, rc});
}

extern "C" {

void hostos_scol_types_hold(int hold) {
  std::lock_guard lock(ps().mu);
  // Turning the hold off delivers nothing: answers already held wait for
  // hostos_scol_types_deliver.
  ps().hold_types = hold != 0;
}

size_t hostos_scol_types_pending(void) {
  std::lock_guard lock(ps().mu);
  return ps().types.size();
}

int hostos_scol_types_deliver(uint32_t count, const scol_stats_type *types) {
  return hostos::c_entry([&]() -> int {
    push_state &s = ps();
    std::vector<std::unique_ptr<types_job>> jobs;
    std::vector<void *> evms;
    {
      std::lock_guard lock(s.mu);
      if (s.types.empty()) return SCOL_ERR_BAD_ARG;
      for (held_types &h : s.types) {
        auto job = std::make_unique<types_job>();
        job->generation = s.generation;
        // Given entries replace those of every held answer. Otherwise count can only shorten: of 5
        // held entries, 3 gives the first 3, while 0 or 9 gives all 5.
        if (types != nullptr)
          job->types.assign(types, types + count);
        else
          job->types.assign(h.types.begin(), h.types.begin() + (count != 0 && count < h.types.size() ? count
                                                                                                    : h.types.size()));
        job->cb = h.cb;
        job->ctx = h.ctx;
        evms.push_back(h.evm);
        jobs.push_back(std::move(job));
      }
      s.types.clear();
    }
    for (size_t i = 0; i < jobs.size(); i++) {
      // The job passes to run_types_job only once the post has succeeded; until then its
      // unique_ptr frees it, also on the early return.
      if (hostos_evm_post(evms[i], run_types_job, jobs[i].get()) != 0) return EIO;
      jobs[i].release();
    }
    return 0;
  });
}

void hostos_scol_release_hold(int hold) {
  std::lock_guard lock(ps().mu);
  ps().hold_releases = hold != 0;
}

size_t hostos_scol_releases_held(void) {
  std::lock_guard lock(ps().mu);
  return ps().releases.size();
}

int hostos_scol_release_now(void) {
  return hostos::c_entry([&]() -> int {
    push_state &s = ps();
    std::vector<held_release> rel;
    {
      std::lock_guard lock(s.mu);
      // Taking the whole list under the lock keeps a second call from posting the same release
      // again; an empty list is no error here and gives 0.
      rel.swap(s.releases);
    }
    for (const held_release &r : rel) {
      auto job = std::make_unique<release_job>(release_job{0, r});
      if (hostos_evm_post(r.evm, run_release_job, job.get()) != 0) return EIO;
      job.release();
    }
    return 0;
  });
}

size_t hostos_scol_reg_log(hostos_scol_reg_call *out, size_t max) {
  std::lock_guard lock(ps().mu);
  const auto &v = ps().log;
  for (size_t i = 0; out != nullptr && i < max && i < v.size(); i++) out[i] = v[i];
  return v.size();
}

void hostos_scol_reg_log_clear(void) {
  std::lock_guard lock(ps().mu);
  ps().log.clear();
}

size_t hostos_scol_push_rows(hostos_scol_push_row *rows, size_t max_rows, hostos_scol_push_counter *counters,
                             size_t max_counters) {
  std::vector<hostos_scol_record> recs(hostos_scol_records(nullptr, 0));
  recs.resize(hostos_scol_records(recs.data(), recs.size()));
  size_t nrows = 0, ncounters = 0;
  bool open = false;
  uint32_t open_id = 0;
  for (const hostos_scol_record &r : recs) {
    if (r.source != 0) continue;
    if (r.block_type == STATS_BLOCK_TIMESTAMP) {
      if (rows != nullptr && nrows < max_rows)
        rows[nrows] = hostos_scol_push_row{r.stats_type, r.id, r.v[0], static_cast<uint32_t>(ncounters), 0};
      nrows++;
      open = true;
      open_id = r.id;
      continue;
    }
    // Counters join only the row opened last, and only with its id: a timestamp and two counters
    // of id 7, then a timestamp and one counter of id 9, give rows with first 0, count 2 and first
    // 2, count 1.
    if (r.block_type != STATS_BLOCK_COUNTERS || !open || r.id != open_id) continue;
    if (counters != nullptr && ncounters < max_counters) {
      hostos_scol_push_counter &c = counters[ncounters];
      // A word of 0x0f05 gives id 5 and mask 0xf.
      c.id = r.word & 0xff;
      c.mask = (r.word >> 8) & 0xf;
      std::memcpy(c.c, r.v, sizeof c.c);
    }
    // Counted even when the buffer is full, so first and count describe the whole set and may
    // reach past max_counters.
    ncounters++;
    if (rows != nullptr && nrows - 1 < max_rows) rows[nrows - 1].count++;
  }
  return nrows;
}

}  // extern "C"
