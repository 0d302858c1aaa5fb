// Shared-memory windows: files under the run directory mapped at a fixed address per name, with a checked
// service header, a boundary-tag allocator whose changes a kill cannot leave half made, a process-shared robust
// lock, an owner lock per window, and a clear end for a process whose window file is cut short under it.
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "hostos/common/c_entry.h"
#include "hostos/common/map_guard_internal.h"
#include "hostos/rundir/rundir.h"
#include "hostos/rundir/rundir_internal.h"
#include "hostos/shm/shm.h"
#include "hostos/shm/shm_ctl.h"
#include "hostos/shm/shm_internal.h"

namespace {

using hostos_shm::fault_take;

constexpr uint32_t kMagic = 0x5357494eu;  // "NIWS"
// 2: the heap's intent record; a window of version 1 is refused and rebuilt by its owner.
constexpr uint32_t kVersion = 2;
constexpr uint64_t kSvcHdrSize = 512;
constexpr uint64_t kUsed = 1;
constexpr uint64_t kTagKey = 0x7368776e74616721ULL;
// A block is header tag, payload (at least the two free-list links) and footer tag.
constexpr uint64_t kTag = 16;
constexpr uint64_t kMinBlock = 3 * kTag;
// Words one heap change writes at most: a free merged on both sides writes 16.
constexpr uint32_t kIntentMax = 24;
constexpr uint32_t kIntentNone = 0;
constexpr uint32_t kIntentWrites = 0x57524954u;  // "TIRW"
constexpr uint32_t kIntentReset = 0x54455352u;   // "RSET"

// The service's own header at the window's base. Offsets, not pointers: it is written before the window sits at
// its address.
struct SvcHdr {
  uint32_t magic;
  uint32_t version;
  uint32_t id;
  uint32_t heap_gen;  // bumped by every reset, so tags left from before the reset are not taken for blocks
  uint64_t base;
  uint64_t size;
  uint64_t user_off;
  uint64_t user_size;
  uint64_t heap_off;
  uint64_t heap_end;
  uint64_t free_head;  // offset of the first free block, 0 for none
  char name[SHMWIN_NAME_MAX + 1];
  pthread_mutex_t user_lock;
  pthread_mutex_t heap_lock;
  // The heap change under way: every word it writes, recorded before the first of them reaches the heap. A holder
  // killed part-way leaves it to the next holder of the heap lock, who writes it whole.
  uint32_t intent;  // kIntent*
  uint32_t intent_count;
  uint64_t intent_gen;  // a reset: the generation it gives the heap
  uint32_t intent_off[kIntentMax];
  uint64_t intent_val[kIntentMax];
};
static_assert(sizeof(SvcHdr) <= kSvcHdrSize, "service header outgrew its reserve");

struct Slot {
  const char *name;
  uint64_t base;
  uint64_t size;
};
constexpr Slot kSlots[] = {
#define SHMWIN_SLOT(n, b, s) {n, b, s},
    SHMWIN_TABLE(SHMWIN_SLOT)
#undef SHMWIN_SLOT
};
constexpr size_t kSlotCount = std::size(kSlots);
static_assert([] {
  for (const Slot &s : kSlots)
    if (s.size > UINT32_MAX) return false;
  return true;
}(), "intent offsets are 32 bits");

struct OpenWin {
  std::string name;
  uint32_t id;  // as handed out
  SvcHdr *hdr;
  uint64_t size;
  int refs;
  bool held = false;  // one of refs is shmwin_ctl_hold's, which close_all keeps
};

std::mutex g_mu;
std::vector<OpenWin> g_open;
std::map<std::string, uint32_t> g_id_override;
std::map<std::string, int> g_owned;  // owner-lock descriptors by window name
std::atomic<unsigned> g_tmp_seq{0};
std::atomic<void (*)(void)> g_step_hook{nullptr};
thread_local char t_refusal[256];

const Slot *find_slot(const char *name) {
  if (!name) return nullptr;
  for (const Slot &s : kSlots)
    if (strcmp(s.name, name) == 0) return &s;
  return nullptr;
}

size_t slot_index(const Slot &s) { return (size_t)(&s - kSlots); }

uint32_t window_id(const char *name) {
  uint32_t id = hostos_shm::fnv1a32(name);
  return id ? id : 1;
}

uint64_t round_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

char *base_of(SvcHdr *h) { return reinterpret_cast<char *>(h); }

// An errno value; out of memory it unwinds (std::bad_alloc), so that a caller never takes it for a missing path.
int backing_path(const char *name, char *out, size_t outlen) {
  std::string p = std::string("/dev/shmwin/") + name;
  if (hostos_path_mkparents(p.c_str(), out, outlen) == 0) return 0;
  if (errno == ENOMEM) throw std::bad_alloc();
  return errno;
}

// Says why a window is refused, on standard error and for shmwin_last_refusal; returns err.
__attribute__((format(printf, 3, 4))) int refuse(const char *name, int err, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(t_refusal, sizeof t_refusal, fmt, ap);
  va_end(ap);
  fprintf(stderr, "shmwin: window '%s' refused: %s\n", name, t_refusal);
  return err;
}

void step() {
  if (void (*hook)(void) = g_step_hook.load(std::memory_order_relaxed)) hook();
}

// ---- heap words and boundary tags ----

uint64_t &word(SvcHdr *h, uint64_t off) { return *reinterpret_cast<uint64_t *>(base_of(h) + off); }

std::atomic_ref<uint32_t> intent_ref(SvcHdr *h) { return std::atomic_ref<uint32_t>(h->intent); }

uint64_t tag_check(const SvcHdr *h, uint64_t word, uint64_t off) {
  return word ^ kTagKey ^ (off * 0x9e3779b97f4a7c15ULL) ^ ((uint64_t)h->heap_gen << 32);
}

constexpr uint64_t kFreeHeadOff = offsetof(SvcHdr, free_head);

// One heap change: the words it writes are gathered here (reads see them) and reach the window only through
// commit(), after the intent record holds them all.
class Change {
 public:
  explicit Change(SvcHdr *h) : h_(h) {}
  SvcHdr *hdr() const { return h_; }
  uint64_t rd(uint64_t off) const {
    for (uint32_t i = n_; i-- > 0;)
      if (off_[i] == off) return val_[i];
    return word(h_, off);
  }
  // Words are written in the order given, so a word written twice ends with its last value.
  void wr(uint64_t off, uint64_t v) {
    if (n_ == kIntentMax) {  // no change needs more: a heap that makes one is damaged
      full_ = true;
      return;
    }
    off_[n_] = (uint32_t)off;
    val_[n_++] = v;
  }
  // Intent record, commit, the writes, the end: a kill anywhere leaves the heap as before or the record whole.
  int commit() {
    if (full_) return EINVAL;
    for (uint32_t i = 0; i < n_; ++i) {
      h_->intent_off[i] = off_[i];
      h_->intent_val[i] = val_[i];
      step();
    }
    h_->intent_count = n_;
    intent_ref(h_).store(kIntentWrites, std::memory_order_release);
    step();
    for (uint32_t i = 0; i < n_; ++i) {
      word(h_, off_[i]) = val_[i];
      step();
    }
    intent_ref(h_).store(kIntentNone, std::memory_order_release);
    step();
    return 0;
  }
  // For a heap nobody else can see yet, or one a recorded reset rebuilds: straight to the window.
  void apply_direct() {
    for (uint32_t i = 0; i < n_; ++i) word(h_, off_[i]) = val_[i];
  }

 private:
  SvcHdr *h_;
  uint32_t n_ = 0;
  bool full_ = false;
  uint32_t off_[kIntentMax];
  uint64_t val_[kIntentMax];
};

uint64_t next_of(const Change &c, uint64_t off) { return c.rd(off + kTag); }
uint64_t prev_of(const Change &c, uint64_t off) { return c.rd(off + kTag + 8); }

void set_block(Change &c, uint64_t off, uint64_t size, bool used) {
  const uint64_t w = size | (used ? kUsed : 0);
  const uint64_t check = tag_check(c.hdr(), w, off);
  c.wr(off, w);
  c.wr(off + 8, check);
  c.wr(off + size - kTag, w);
  c.wr(off + size - kTag + 8, check);
}

// A tag that ends up inside a merged block loses its check, so a second free of its address is refused.
void clear_tag(Change &c, uint64_t off) { c.wr(off + 8, 0); }

// Size of the intact block at off (0 if the tags there are not a block's).
uint64_t block_at(const Change &c, uint64_t off, bool *used) {
  const SvcHdr *h = c.hdr();
  if (off < h->heap_off || off % kTag || off >= h->heap_end || h->heap_end - off < kMinBlock) return 0;
  const uint64_t w = c.rd(off);
  if (c.rd(off + 8) != tag_check(h, w, off)) return 0;
  const uint64_t size = w & ~(kTag - 1);
  if (size < kMinBlock || size > h->heap_end - off) return 0;
  if (c.rd(off + size - kTag) != w || c.rd(off + size - kTag + 8) != c.rd(off + 8)) return 0;
  *used = (w & kUsed) != 0;
  return size;
}

// block_at for the walk over the whole heap, which reads nothing a change holds: the walk starts at the heap's
// first block (checked whole by block_at) and steps by sizes that are multiples of kTag, so the offset is aligned
// and inside the heap; what is left to check is the room, the tags and the size.
uint64_t walked_block(SvcHdr *h, uint64_t off, bool *used) {
  const uint64_t room = h->heap_end - off;
  if (room < kMinBlock) return 0;
  const uint64_t w = word(h, off), check = word(h, off + 8);
  const uint64_t size = w & ~(kTag - 1);
  if (check != tag_check(h, w, off) || size < kMinBlock || size > room) return 0;
  const uint64_t tail = off + size - kTag;
  if (word(h, tail) != w || word(h, tail + 8) != check) return 0;
  *used = (w & kUsed) != 0;
  return size;
}

void list_remove(Change &c, uint64_t off) {
  const uint64_t next = next_of(c, off), prev = prev_of(c, off);
  c.wr(prev ? prev + kTag : kFreeHeadOff, next);
  if (next) c.wr(next + kTag + 8, prev);
}

void list_push(Change &c, uint64_t off) {
  const uint64_t head = c.rd(kFreeHeadOff);
  c.wr(off + kTag, head);
  c.wr(off + kTag + 8, 0);
  if (head) c.wr(head + kTag + 8, off);
  c.wr(kFreeHeadOff, off);
}

void heap_init(SvcHdr *h) {
  Change c(h);
  c.wr(kFreeHeadOff, 0);
  set_block(c, h->heap_off, h->heap_end - h->heap_off, false);
  list_push(c, h->heap_off);
  c.apply_direct();
}

void report_damage(SvcHdr *h, const char *what, uint64_t off) {
  fprintf(stderr, "shmwin: window '%s': heap damaged (%s at offset %#llx)\n", h->name, what, (unsigned long long)off);
}

// A reset rebuilds from what its record says; run again after a kill, it ends the same.
void reset_apply(SvcHdr *h) {
  memset(base_of(h) + h->user_off, 0, h->user_size);
  step();
  h->heap_gen = (uint32_t)h->intent_gen;
  heap_init(h);
  step();
  intent_ref(h).store(kIntentNone, std::memory_order_release);
  step();
}

bool intent_word_ok(const SvcHdr *h, uint64_t off) {
  return off == kFreeHeadOff || (off % 8 == 0 && off >= h->heap_off && off + 8 <= h->heap_end);
}

// Finishes the change a dead holder of the heap lock left; false when its record cannot be a change of ours.
bool finish_intent(SvcHdr *h) {
  const uint32_t intent = intent_ref(h).load(std::memory_order_acquire);
  if (intent == kIntentNone) return true;
  if (intent == kIntentReset) {
    fprintf(stderr, "shmwin: window '%s': finishing the reset its last holder was killed in\n", h->name);
    reset_apply(h);
    return true;
  }
  if (intent != kIntentWrites || h->intent_count > kIntentMax) return false;
  for (uint32_t i = 0; i < h->intent_count; ++i)
    if (!intent_word_ok(h, h->intent_off[i])) return false;
  fprintf(stderr, "shmwin: window '%s': finishing the heap change its last holder was killed in\n", h->name);
  for (uint32_t i = 0; i < h->intent_count; ++i) word(h, h->intent_off[i]) = h->intent_val[i];
  intent_ref(h).store(kIntentNone, std::memory_order_release);
  return true;
}

int init_mutex(pthread_mutex_t *m) {
  pthread_mutexattr_t a;
  int rc = pthread_mutexattr_init(&a);
  if (rc) return rc;
  if (!(rc = pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED)) &&
      !(rc = pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST)) &&
      !(rc = pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK)))
    rc = pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
  return rc;
}

// ---- lock words ----
//
// A window's locks are robust futexes: the word holds its holder's thread id (the kernel's robust-list contract;
// glibc keeps the word first in the mutex) and the kernel marks it when the holder dies. A word that is not free,
// not so marked and not the id of a live thread that may hold it was written by no lock: nobody will release it,
// and a waiter would wait for ever. Such a window is damaged.

constexpr int kLockSliceMs = 100;

// This thread's id, asked of the kernel once (a heap call names its taker twice). A forked child's thread has an id
// of its own: the fork forgets the one kept.
thread_local pid_t t_self = 0;
void forget_self() { t_self = 0; }
const bool g_self_fork_hook = pthread_atfork(nullptr, nullptr, forget_self) == 0;
pid_t self_tid() {
  if (t_self == 0) t_self = gettid();
  return t_self;
}

// Threads of this process taking or holding a window's lock (the user lock until shmwin_unlock, the heap lock for
// one heap call), by lock. A fixed table, so that a heap call allocates nothing; while a taker finds it full, every
// thread here counts as a possible holder (nothing here is judged). Its own mutex: an open asks it under g_mu.
struct Locker {
  const pthread_mutex_t *lock;
  pid_t tid;
};
constexpr size_t kLockerRoom = 256;
std::mutex g_lockers_mu;
Locker g_lockers[kLockerRoom];
size_t g_locker_count = 0;
size_t g_lockers_unnamed = 0;  // takers the full table could not name

Locker *locker_find(const pthread_mutex_t *m, pid_t tid) {
  for (size_t i = 0; i < g_locker_count; ++i)
    if (g_lockers[i].lock == m && g_lockers[i].tid == tid) return &g_lockers[i];
  return nullptr;
}

bool is_locker(const pthread_mutex_t *m, pid_t tid) {
  std::lock_guard<std::mutex> lock(g_lockers_mu);
  return g_lockers_unnamed > 0 || locker_find(m, tid) != nullptr;
}

// Adds tid as a taker of m; true when it was one already.
bool locker_add(const pthread_mutex_t *m, pid_t tid) {
  std::lock_guard<std::mutex> lock(g_lockers_mu);
  if (locker_find(m, tid)) return true;
  if (g_locker_count < kLockerRoom)
    g_lockers[g_locker_count++] = {m, tid};
  else
    ++g_lockers_unnamed;
  return false;
}

void locker_drop(const pthread_mutex_t *m, pid_t tid) {
  std::lock_guard<std::mutex> lock(g_lockers_mu);
  if (Locker *l = locker_find(m, tid))
    *l = g_lockers[--g_locker_count];
  else if (g_lockers_unnamed > 0)
    --g_lockers_unnamed;
}

int lock_word(pthread_mutex_t *m) { return __atomic_load_n(&m->__data.__lock, __ATOMIC_ACQUIRE); }

// The kind word glibc gives a mutex init_mutex makes.
int made_kind() {
  static const int kind = [] {
    pthread_mutex_t m;
    if (init_mutex(&m) != 0) return -1;
    const int k = m.__data.__kind;
    pthread_mutex_destroy(&m);
    return k;
  }();
  return kind;
}

// Without /proc no holder can be judged: every named one is taken as live.
bool proc_readable() {
  static const bool ok = access("/proc/self/task", F_OK) == 0;
  return ok;
}

bool thread_here(pid_t tid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%d", (int)tid);
  return access(path, F_OK) == 0;
}

// Whether thread tid lives in a process that has the window mapped at its address.
bool maps_window(pid_t tid, const SvcHdr *h) {
  char path[64], want[32];
  snprintf(path, sizeof path, "/proc/%d/maps", (int)tid);
  const int want_len = snprintf(want, sizeof want, "%llx-", (unsigned long long)reinterpret_cast<uintptr_t>(h));
  FILE *f = fopen(path, "re");
  if (!f) return false;
  char line[512];
  bool found = false, line_start = true;
  while (!found && fgets(line, sizeof line, f)) {
    found = line_start && strncmp(line, want, (size_t)want_len) == 0;
    line_start = strchr(line, '\n') != nullptr;
  }
  fclose(f);
  return found;
}

// Why m's words cannot be a lock's (into why), or null. A thread of this process counts only while it takes or
// holds m (g_lockers).
const char *lock_fault(SvcHdr *h, pthread_mutex_t *m, char *why, size_t len) {
  if (m->__data.__kind != made_kind()) {
    snprintf(why, len, "kind word %#x is not a lock's", (unsigned)m->__data.__kind);
    return why;
  }
  const int w = lock_word(m);
  const pid_t tid = w & FUTEX_TID_MASK;
  if (tid == 0 || (w & FUTEX_OWNER_DIED) != 0 || !proc_readable()) return nullptr;
  if (thread_here(tid)) {
    if (is_locker(m, tid)) return nullptr;
    snprintf(why, len, "word names thread %d of this process, which neither holds nor waits for it", (int)tid);
  } else if (maps_window(tid, h)) {
    return nullptr;
  } else {
    snprintf(why, len, "word names thread %d, which is no live user of the window", (int)tid);
  }
  // A holder that let go, or died, since the word was read has changed it.
  if ((lock_word(m) ^ w) & (FUTEX_TID_MASK | FUTEX_OWNER_DIED)) return nullptr;
  return why;
}

// Takes m, waiting in slices while a live holder keeps it (limit_s > 0: ETIMEDOUT after that long). EINVAL, the
// reason in why, for a lock no holder can have left; EOWNERDEAD as pthread_mutex_lock gives it.
int take_lock(SvcHdr *h, pthread_mutex_t *m, int limit_s, char *why, size_t len) {
  why[0] = '\0';
  int rc = pthread_mutex_trylock(m);
  for (int waited_ms = 0; rc == EBUSY || rc == ETIMEDOUT; waited_ms += kLockSliceMs) {
    if (rc == ETIMEDOUT && lock_fault(h, m, why, len)) return EINVAL;
    if (limit_s > 0 && waited_ms >= limit_s * 1000) return ETIMEDOUT;
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += kLockSliceMs * 1000000L;
    until.tv_sec += until.tv_nsec / 1000000000L;
    until.tv_nsec %= 1000000000L;
    rc = pthread_mutex_timedlock(m, &until);
  }
  if (rc != 0 && rc != EOWNERDEAD && rc != EDEADLK && !lock_fault(h, m, why, len))
    snprintf(why, len, "%s", strerror(rc));
  return rc == 0 || rc == EOWNERDEAD || rc == EDEADLK ? rc : EINVAL;
}

// The heap lock, taken over a holder that died mid-change: the change it recorded is finished first.
class HeapLock {
 public:
  // wait_s > 0: give up after that many seconds (ETIMEDOUT), for a lock a live holder elsewhere keeps.
  explicit HeapLock(SvcHdr *h, int wait_s = 0) : h_(h) {
    const pid_t self = self_tid();
    const bool nested = locker_add(&h->heap_lock, self);
    rc_ = take_lock(h, &h->heap_lock, wait_s, why_, sizeof why_);
    if (rc_ == EDEADLK && !nested) {
      snprintf(why_, sizeof why_, "word names this thread, which does not hold it");
      rc_ = EINVAL;
    }
    if (rc_ == EOWNERDEAD && (rc_ = pthread_mutex_consistent(&h->heap_lock)) != 0) pthread_mutex_unlock(&h->heap_lock);
    held_ = rc_ == 0;
    if (!held_ && !nested) locker_drop(&h->heap_lock, self);
    if (why_[0]) report_damage(h, why_, (uint64_t)offsetof(SvcHdr, heap_lock));
    if (held_ && !finish_intent(h)) {
      report_damage(h, "intent record unreadable", (uint64_t)offsetof(SvcHdr, intent));
      rc_ = EINVAL;
    }
  }
  ~HeapLock() {
    if (!held_) return;
    pthread_mutex_unlock(&h_->heap_lock);
    locker_drop(&h_->heap_lock, self_tid());
  }
  HeapLock(const HeapLock &) = delete;
  HeapLock &operator=(const HeapLock &) = delete;
  int rc() const { return rc_; }
  // Why the lock itself was refused as damaged, or "".
  const char *why() const { return why_; }

 private:
  SvcHdr *h_;
  int rc_;
  bool held_;
  char why_[160];
};

int heap_malloc(SvcHdr *h, size_t n, void **out) {
  uint64_t span = h->heap_end - h->heap_off;
  if (n > span) return ENOMEM;
  uint64_t need = round_up(n, kTag) + 2 * kTag;
  if (need < kMinBlock) need = kMinBlock;
  uint64_t steps = span / kMinBlock + 1;
  Change c(h);
  for (uint64_t off = h->free_head; off; off = next_of(c, off)) {
    bool used = false;
    uint64_t size = block_at(c, off, &used);
    if (size == 0 || used || steps-- == 0) {
      report_damage(h, "bad free-list entry", off);
      return EINVAL;
    }
    if (size < need) continue;
    list_remove(c, off);
    if (size - need >= kMinBlock) {
      set_block(c, off, need, true);
      set_block(c, off + need, size - need, false);
      list_push(c, off + need);
    } else {
      set_block(c, off, size, true);
    }
    if (int e = c.commit()) return e;
    *out = base_of(h) + off + kTag;
    return 0;
  }
  return ENOMEM;
}

int heap_free(SvcHdr *h, uint64_t off) {
  Change c(h);
  bool used = false;
  uint64_t size = block_at(c, off, &used);
  if (size == 0 || !used) return EINVAL;
  clear_tag(c, off);
  clear_tag(c, off + size - kTag);
  const uint64_t next = off + size;
  bool next_used = true;
  const uint64_t nsize = next < h->heap_end ? block_at(c, next, &next_used) : 0;
  if (nsize && !next_used) {
    list_remove(c, next);
    clear_tag(c, next);
    size += nsize;
  }
  if (off > h->heap_off) {
    const uint64_t psize = c.rd(off - kTag) & ~(kTag - 1);
    bool prev_used = true;
    if (psize && psize <= off - h->heap_off && block_at(c, off - psize, &prev_used) == psize && !prev_used) {
      list_remove(c, off - psize);
      clear_tag(c, off - kTag);
      off -= psize;
      size += psize;
    }
  }
  set_block(c, off, size, false);
  list_push(c, off);
  return c.commit();
}

// Walks every block and the free list. false with the first fault found (what, where).
bool heap_walk(SvcHdr *h, shmwin_heap_info *out, const char **what, uint64_t *where) {
  const Change view(h);
  shmwin_heap_info r{};
  r.heap_bytes = h->heap_end - h->heap_off;
  bool prev_free = false;
  for (uint64_t off = h->heap_off; off < h->heap_end;) {
    bool used = false;
    const uint64_t size = off == h->heap_off ? block_at(view, off, &used) : walked_block(h, off, &used);
    if (size == 0 || (!used && prev_free)) {
      *what = size ? "free blocks not merged" : "bad block tag";
      *where = off;
      return false;
    }
    ++(used ? r.used_blocks : r.free_blocks);
    if (!used) {
      r.free_bytes += size;
      if (size > r.largest_free) r.largest_free = size;
    }
    prev_free = !used;
    off += size;
  }
  size_t listed = 0;
  uint64_t prev = 0;
  for (uint64_t off = h->free_head; off; prev = off, off = next_of(view, off)) {
    bool used = true;
    if (block_at(view, off, &used) == 0 || used || prev_of(view, off) != prev || ++listed > r.free_blocks) {
      *what = "free list does not match the blocks";
      *where = off;
      return false;
    }
  }
  if (listed != r.free_blocks) {
    *what = "free block missing from the free list";
    *where = 0;
    return false;
  }
  if (out) *out = r;
  return true;
}

// Where the user header and the heap sit for a window of this size; false when they do not fit.
bool layout(uint64_t size, uint64_t header_size, uint64_t *heap_off, uint64_t *heap_end) {
  if (header_size > size / 2) return false;
  *heap_off = round_up(kSvcHdrSize + header_size, 64);
  *heap_end = size / kTag * kTag;
  return *heap_off < *heap_end && *heap_end - *heap_off >= kMinBlock;
}

// ---- a window file cut short under the process ----

// A page of a mapped window past the end of its file faults (SIGBUS): the writer cannot go on, so it stops with a
// line naming the window and SHMWIN_EXIT_CUT_SHORT. One guarded range per slot, armed while the slot is mapped.
hostos::map_guard::range g_guard[kSlotCount];

// Before the open takes anything: what it allocates fails with nothing made yet.
void guard_prepare(size_t i) {
  static std::once_flag watched[kSlotCount];
  std::call_once(watched[i], [i] {
    hostos::map_guard::range &r = g_guard[i];
    r.base = reinterpret_cast<void *>(kSlots[i].base);
    r.len = kSlots[i].size;
    r.message = std::string("shmwin: window '") + kSlots[i].name +
                "': its backing file was cut short under this process; stopping\n";
    r.exit_code = SHMWIN_EXIT_CUT_SHORT;
    r.armed.store(false, std::memory_order_release);
    hostos::map_guard::watch(&r);
  });
}

int map_fixed(int fd, const Slot &s, void **out) {
  void *want = reinterpret_cast<void *>(s.base);
  int injected = fault_take(SHMWIN_FAULT_MMAP);
  void *p = injected ? MAP_FAILED : mmap(want, s.size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
  if (p == MAP_FAILED) {
    int e = injected ? injected : errno;
    if (e == EEXIST)
      return refuse(s.name, EEXIST,
                    "cannot be mapped at %#llx (%llu bytes): the address range is already in use; nothing was mapped "
                    "over it",
                    (unsigned long long)s.base, (unsigned long long)s.size);
    return refuse(s.name, e, "mmap failed: %s", strerror(e));
  }
  if (p != want) {  // a kernel that does not know the flag took it as a hint
    munmap(p, s.size);
    return refuse(s.name, EEXIST, "cannot be mapped at %#llx: the address range is already in use",
                  (unsigned long long)s.base);
  }
  g_guard[slot_index(s)].armed.store(true, std::memory_order_release);
  *out = p;
  return 0;
}

void unmap(SvcHdr *h, uint64_t size) {
  for (size_t i = 0; i < kSlotCount; ++i)
    if (kSlots[i].base == reinterpret_cast<uint64_t>(h)) g_guard[i].armed.store(false, std::memory_order_release);
  munmap(h, size);
}

// Build a new window in a private file and link it into place; losing a race to another creator is fine.
int create_window(const Slot &s, const char *path, uint64_t header_size) {
  uint64_t heap_off, heap_end;
  if (!layout(s.size, header_size, &heap_off, &heap_end)) return EINVAL;
  std::string tmp = std::string(path) + ".new." + std::to_string(getpid()) + "." + std::to_string(g_tmp_seq++);
  int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int err = 0;
  void *p = MAP_FAILED;
  if (ftruncate(fd, (off_t)s.size) != 0) {
    err = errno;
  } else if ((p = mmap(nullptr, s.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED) {
    err = errno;
  } else {
    auto *h = static_cast<SvcHdr *>(p);
    h->magic = kMagic;
    h->version = kVersion;
    h->id = window_id(s.name);
    h->base = s.base;
    h->size = s.size;
    h->user_off = kSvcHdrSize;
    h->user_size = header_size;
    h->heap_off = heap_off;
    h->heap_end = heap_end;
    snprintf(h->name, sizeof h->name, "%s", s.name);
    if (!(err = init_mutex(&h->user_lock)) && !(err = init_mutex(&h->heap_lock))) heap_init(h);
    munmap(p, s.size);
  }
  close(fd);
  if (!err && link(tmp.c_str(), path) != 0 && errno != EEXIST) err = errno;
  unlink(tmp.c_str());
  return err;
}

const char *header_fault(const SvcHdr *h, const Slot &s, uint64_t header_size) {
  uint64_t heap_off, heap_end;
  if (h->magic != kMagic) return "bad magic";
  if (h->version != kVersion) return "unknown version";
  if (h->id != window_id(s.name)) return "id is not the window's";
  if (h->base != s.base || h->size != s.size) return "placement differs from the table";
  if (strncmp(h->name, s.name, sizeof h->name) != 0) return "name differs";
  if (h->user_off != kSvcHdrSize || !layout(s.size, h->user_size, &heap_off, &heap_end) || h->heap_off != heap_off ||
      h->heap_end != heap_end)
    return "layout damaged";
  if (h->free_head && (h->free_head < heap_off || h->free_head >= heap_end)) return "free list damaged";
  if (h->user_size != header_size) return "header size differs from the one the window was built with";
  return nullptr;
}

// What sits at the window's name when it is not a private regular file of this user.
const char *kind_refused(int err) {
  switch (err) {
    case ELOOP:
      return "a symbolic link";
    case EISDIR:
      return "a directory";
    case EINVAL:
      return "a FIFO, device or socket";
    default:
      return "another user's file, one with a second link, or reached through a link";
  }
}

// The backing file, created on first use; refusals say why. An fd, or -1 with *err.
int open_backing(const Slot &s, const char *path, uint64_t header_size, int *err) {
  const std::string platform = std::string("/dev/shmwin/") + s.name;
  int fd = hostos::rundir::open_nofollow(platform.c_str(), O_RDWR, true);
  if (fd >= 0) return fd;
  int e = errno;
  if (e == ENOMEM) throw std::bad_alloc();
  if (e == ELOOP || e == EISDIR || e == EINVAL || e == EPERM) {
    *err = refuse(s.name, EPERM, "%s is %s, not a private regular file of this user; not followed", path,
                  kind_refused(e));
    return -1;
  }
  if (e != ENOENT) {
    *err = refuse(s.name, e, "%s cannot be opened: %s", path, strerror(e));
    return -1;
  }
  if (int c = create_window(s, path, header_size)) {
    *err = refuse(s.name, c, "%s cannot be created: %s", path, strerror(c));
    return -1;
  }
  // Just made in our own directory: opened with nothing that allocates, so that running out of memory never
  // leaves a window made and not opened. What the name holds is checked as for any open.
  if ((fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)) >= 0) return fd;
  e = errno;
  *err = refuse(s.name, e == ELOOP ? EPERM : e, "%s cannot be opened: %s", path, strerror(e));
  return -1;
}

// The file's type, owner, mode and size, as the service made it.
int check_backing(int fd, const Slot &s, const char *path) {
  struct stat st;
  int err = fault_take(SHMWIN_FAULT_FSTAT);
  if (!err && fstat(fd, &st) != 0) err = errno;
  if (err) return refuse(s.name, err, "fstat failed: %s", strerror(err));
  if (fault_take(SHMWIN_FAULT_SIZE)) st.st_size += 1;
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid())
    return refuse(s.name, EPERM, "%s is not a regular file of this user", path);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return refuse(s.name, EPERM, "%s is writable by others (mode %04o): it may have been forged", path,
                  (unsigned)(st.st_mode & 07777));
  if ((uint64_t)st.st_size != s.size)
    return refuse(s.name, EINVAL, "backing file size %llu, expected %llu", (unsigned long long)st.st_size,
                  (unsigned long long)s.size);
  return 0;
}

constexpr int kOpenLockWaitS = 2;

// The service header, then a heap change a killed holder left (finished), then the whole heap.
int check_mapped(SvcHdr *h, const Slot &s, uint64_t header_size) {
  if (const char *why = header_fault(h, s, header_size)) return refuse(s.name, EINVAL, "%s", why);
  char why[160];
  if (lock_fault(h, &h->heap_lock, why, sizeof why))
    return refuse(s.name, EINVAL, "heap lock damaged (%s)", why);
  if (lock_fault(h, &h->user_lock, why, sizeof why)) return refuse(s.name, EINVAL, "lock damaged (%s)", why);
  // A file whose lock word a damaged write left taken would stop every later open: it is refused as damaged.
  HeapLock lock(h, kOpenLockWaitS);
  if (lock.rc() == EINVAL && lock.why()[0]) return refuse(s.name, EINVAL, "heap lock damaged (%s)", lock.why());
  if (lock.rc() == EINVAL) return refuse(s.name, EINVAL, "heap damaged (intent record unreadable)");
  if (lock.rc() == ETIMEDOUT)
    return refuse(s.name, EINVAL, "heap lock not released in %d s (damaged lock word)", kOpenLockWaitS);
  if (lock.rc()) return refuse(s.name, lock.rc(), "heap lock: %s", strerror(lock.rc()));
  const char *what = nullptr;
  uint64_t where = 0;
  if (!heap_walk(h, nullptr, &what, &where))
    return refuse(s.name, EINVAL, "heap damaged (%s at offset %#llx)", what, (unsigned long long)where);
  return 0;
}

int open_window(const char *name, uint32_t option, void *base, size_t size, size_t header_size, void **header_out,
                uint32_t *id_out) {
  t_refusal[0] = '\0';
  const Slot *s = find_slot(name);
  if (!s) {
    fprintf(stderr, "shmwin: no window named '%s' in the address table\n", name ? name : "(null)");
    snprintf(t_refusal, sizeof t_refusal, "no window of that name in the address table");
    return name ? ENOENT : EINVAL;
  }
  if ((option & ~SHMWIN_OPT_SHARED) || (base && reinterpret_cast<uint64_t>(base) != s->base) || size > s->size)
    return refuse(name, EINVAL, "open with option %#x, base %p, size %zu does not match the table", option, base,
                  size);
  guard_prepare(slot_index(*s));
  std::lock_guard<std::mutex> lock(g_mu);
  for (OpenWin &w : g_open) {
    if (w.name != name) continue;
    if (w.hdr->user_size != header_size) return EINVAL;
    ++w.refs;
    if (header_out) *header_out = base_of(w.hdr) + w.hdr->user_off;
    if (id_out) *id_out = w.id;
    return 0;
  }
  char path[4096];
  if (int e = backing_path(name, path, sizeof path)) return e;
  // The window's entry, its name and its room in the list are made before anything is created or mapped: a window
  // mapped at its fixed address must never be left unlisted.
  OpenWin entry{name, 0, nullptr, s->size, 1};
  g_open.reserve(g_open.size() + 1);
  auto ov = g_id_override.find(entry.name);
  int err = 0;
  const int fd = open_backing(*s, path, header_size, &err);
  if (fd < 0) return err;
  void *p = nullptr;
  err = check_backing(fd, *s, path);
  if (!err) err = map_fixed(fd, *s, &p);
  close(fd);
  if (err) return err;
  auto *h = static_cast<SvcHdr *>(p);
  if ((err = check_mapped(h, *s, header_size)) != 0) {
    unmap(h, s->size);
    return err;
  }
  const uint32_t id = ov != g_id_override.end() ? ov->second : h->id;
  entry.id = id;
  entry.hdr = h;
  g_open.push_back(std::move(entry));
  if (header_out) *header_out = base_of(h) + h->user_off;
  if (id_out) *id_out = id;
  return 0;
}

// The header of an open window, or null.
SvcHdr *find_open(uint32_t id) {
  std::lock_guard<std::mutex> lock(g_mu);
  for (OpenWin &w : g_open)
    if (w.id == id) return w.hdr;
  return nullptr;
}

// The open window ptr lies in, or null.
SvcHdr *window_of(const void *ptr) {
  std::lock_guard<std::mutex> lock(g_mu);
  for (OpenWin &w : g_open) {
    char *b = base_of(w.hdr);
    if (static_cast<const char *>(ptr) >= b && static_cast<const char *>(ptr) < b + w.size) return w.hdr;
  }
  return nullptr;
}

// ---- the owner lock ----

// The pid a holder wrote into the lock file, or 0.
long holder_of(int fd) {
  char buf[32] = {};
  if (pread(fd, buf, sizeof buf - 1, 0) <= 0) return 0;
  char *end = nullptr;
  const long pid = strtol(buf, &end, 10);
  return end != buf && pid > 0 ? pid : 0;
}

// Opens the lock file; something else planted at its name (it holds no data) is removed and the file made anew.
int open_owner_file(const char *name, const std::string &platform) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = hostos::rundir::open_nofollow(platform.c_str(), O_RDWR | O_CREAT, true);
    if (fd >= 0) return fd;
    const int e = errno;
    if (e == ENOMEM) throw std::bad_alloc();
    if (attempt == 1 || (e != ELOOP && e != EISDIR && e != EINVAL && e != EPERM)) {
      errno = e;
      return -1;
    }
    char path[4096];
    if (hostos_path(platform.c_str(), path, sizeof path) != 0) return -1;
    fprintf(stderr, "shmwin: window '%s': owner lock %s is %s; removed and made anew\n", name, path, kind_refused(e));
    if (unlink(path) != 0 && rmdir(path) != 0) {
      errno = e;
      return -1;
    }
  }
  return -1;
}

int take_owner(const Slot &s) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_owned.count(s.name)) return 0;
  g_owned.emplace(s.name, -1);  // room made first: a lock taken is never left unlisted
  const std::string platform = std::string("/dev/shmwin/") + s.name + ".owner";
  const int fd = open_owner_file(s.name, platform);
  if (fd < 0) {
    const int e = errno;
    g_owned.erase(s.name);
    return refuse(s.name, e, "owner lock cannot be opened: %s", strerror(e));
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    const long pid = holder_of(fd);
    close(fd);
    g_owned.erase(s.name);
    if (e != EWOULDBLOCK) return refuse(s.name, e, "owner lock cannot be taken: %s", strerror(e));
    if (pid) return refuse(s.name, EBUSY, "owned by process %ld, which holds its owner lock", pid);
    return refuse(s.name, EBUSY, "owned by another process, which holds its owner lock");
  }
  char text[32];
  const int n = snprintf(text, sizeof text, "%ld\n", (long)getpid());
  if (ftruncate(fd, 0) != 0 || pwrite(fd, text, (size_t)n, 0) != n)
    fprintf(stderr, "shmwin: window '%s': owner lock taken, but its holder could not be written\n", s.name);
  g_owned[s.name] = fd;
  return 0;
}

void drop_owner(std::map<std::string, int>::iterator it) {
  if (it->second >= 0) {
    if (ftruncate(it->second, 0) != 0) {
      // the next holder writes its own pid over whatever is left
    }
    close(it->second);
  }
  g_owned.erase(it);
}

bool open_here(const char *name) {
  std::lock_guard<std::mutex> lock(g_mu);
  for (const OpenWin &w : g_open)
    if (w.name == name) return true;
  return false;
}

// Renames whatever sits at the window's name (never opened or followed) to "<name>.damaged"; when that fails it
// is removed. 0, or the errno of the removal.
int set_aside(const Slot &s, char *moved_to, size_t len) {
  char path[4096];
  if (int e = backing_path(s.name, path, sizeof path)) return e;
  const std::string aside = std::string(path) + ".damaged";
  if (moved_to && len) moved_to[0] = '\0';
  int moved = rename(path, aside.c_str());
  if (moved != 0 && errno != ENOENT) {
    // An earlier one of another kind (a file where a directory goes, or the reverse) gives way to the newer.
    if (unlink(aside.c_str()) == 0 || rmdir(aside.c_str()) == 0) moved = rename(path, aside.c_str());
  }
  if (moved == 0) {
    if (moved_to && len) snprintf(moved_to, len, "%s", aside.c_str());
    return 0;
  }
  if (errno == ENOENT) return ENOENT;
  const int e = errno;
  if (unlink(path) == 0 || rmdir(path) == 0) {
    fprintf(stderr, "shmwin: window '%s': %s could not be moved aside (%s); removed\n", s.name, path, strerror(e));
    return 0;
  }
  return refuse(s.name, errno, "%s can be neither moved aside (%s) nor removed: %s", path, strerror(e),
                strerror(errno));
}

}  // namespace

extern "C" {

int shmwin_platform_info(const char *name, void **base, size_t *max_size) {
  const Slot *s = find_slot(name);
  if (!s) return name ? ENOENT : EINVAL;
  if (base) *base = reinterpret_cast<void *>(s->base);
  if (max_size) *max_size = s->size;
  return 0;
}

// Out of memory ENOMEM: nothing created, mapped or opened.
int shmwin_open_win(const char *name, uint32_t option, void *base, size_t size, size_t header_size, void **header_out,
                    uint32_t *id_out) {
  return hostos::c_entry([&]() -> int { return open_window(name, option, base, size, header_size, header_out, id_out); });
}

int shmwin_open_persist(const char *name, uint32_t option, void *base, size_t size, size_t header_size,
                        void **header_out, uint32_t *id_out) {
  return hostos::c_entry([&]() -> int { return open_window(name, option, base, size, header_size, header_out, id_out); });
}

const char *shmwin_last_refusal(void) { return t_refusal; }

int shmwin_own(const char *name) {
  const Slot *s = find_slot(name);
  if (!s) return name ? ENOENT : EINVAL;
  return hostos::c_entry([&]() -> int { return take_owner(*s); });
}

int shmwin_disown(const char *name) {
  const Slot *s = find_slot(name);
  if (!s) return name ? ENOENT : EINVAL;
  return hostos::c_entry([&]() -> int {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = g_owned.find(s->name);
    if (it == g_owned.end()) return ENOENT;
    drop_owner(it);
    return 0;
  });
}

int shmwin_move_aside(const char *name, char *moved_to, size_t len) {
  const Slot *s = find_slot(name);
  if (!s) return name ? ENOENT : EINVAL;
  t_refusal[0] = '\0';
  return hostos::c_entry([&]() -> int {
    if (open_here(name)) return refuse(name, EBUSY, "still open in this process: not moved aside");
    bool owned_here = false;
    {
      std::lock_guard<std::mutex> lock(g_mu);
      owned_here = g_owned.count(name) != 0;
    }
    // Nobody else may be using it: the owner lock is ours, or taken for the move.
    if (!owned_here)
      if (int e = take_owner(*s)) return e;
    struct Release {
      const char *name;
      bool on;
      ~Release() {
        if (on) shmwin_disown(name);
      }
    } release{name, !owned_here};
    return set_aside(*s, moved_to, len);
  });
}

int shmwin_malloc(uint32_t id, size_t size, void **out) {
  if (!out || size == 0) return EINVAL;
  SvcHdr *h = find_open(id);
  if (!h) return ENOENT;
  if (int e = fault_take(SHMWIN_FAULT_MALLOC)) return e;
  HeapLock lock(h);
  if (lock.rc()) return lock.rc();
  return heap_malloc(h, size, out);
}

int shmwin_free(void *ptr) {
  if (!ptr) return EINVAL;
  SvcHdr *h = window_of(ptr);
  if (!h) return EINVAL;
  uint64_t off = static_cast<uint64_t>(static_cast<char *>(ptr) - base_of(h));
  if (off < h->heap_off + kTag) return EINVAL;
  HeapLock lock(h);
  if (lock.rc()) return lock.rc();
  int rc = heap_free(h, off - kTag);
  if (rc) fprintf(stderr, "shmwin: window '%s': free of %p refused: not a live block\n", h->name, ptr);
  return rc;
}

int shmwin_block_size(const void *ptr, size_t *size) {
  if (!ptr) return EINVAL;
  SvcHdr *h = window_of(ptr);
  if (!h) return EINVAL;
  const uint64_t off = static_cast<uint64_t>(static_cast<const char *>(ptr) - base_of(h));
  if (off < h->heap_off + kTag) return EINVAL;
  HeapLock lock(h);
  if (lock.rc()) return lock.rc();
  bool used = false;
  const uint64_t n = block_at(Change(h), off - kTag, &used);
  if (n == 0 || !used) return EINVAL;
  if (size) *size = n - 2 * kTag;
  return 0;
}

// Waits as long as a live holder keeps the lock; a lock word no holder can release is refused as damage.
int shmwin_lock(uint32_t id) {
  SvcHdr *h = find_open(id);
  if (!h) return ENOENT;
  t_refusal[0] = '\0';
  return hostos::c_entry([&]() -> int {
    const pid_t self = self_tid();
    const bool mine = locker_add(&h->user_lock, self);
    char why[160];
    int rc = take_lock(h, &h->user_lock, 0, why, sizeof why);
    if (rc == EOWNERDEAD) {
      fprintf(stderr, "shmwin: window '%s': the lock's holder died; lock taken over\n", h->name);
      rc = pthread_mutex_consistent(&h->user_lock);
    }
    if (rc == 0 || (rc == EDEADLK && mine)) return rc;
    if (!mine) locker_drop(&h->user_lock, self);
    if (rc == EDEADLK) snprintf(why, sizeof why, "word names this thread, which does not hold it");
    if (rc == EDEADLK || rc == EINVAL) return refuse(h->name, EINVAL, "lock damaged (%s)", why);
    return rc;
  });
}

int shmwin_unlock(uint32_t id) {
  SvcHdr *h = find_open(id);
  if (!h) return ENOENT;
  const int rc = pthread_mutex_unlock(&h->user_lock);
  if (rc == 0) locker_drop(&h->user_lock, self_tid());
  return rc;
}

int shmwin_reset(uint32_t id) {
  SvcHdr *h = find_open(id);
  if (!h) return ENOENT;
  HeapLock lock(h);
  if (lock.rc()) return lock.rc();
  h->intent_gen = (uint32_t)(h->heap_gen + 1);
  step();
  intent_ref(h).store(kIntentReset, std::memory_order_release);
  step();
  reset_apply(h);
  return 0;
}

int shmwin_close(uint32_t id, uint32_t flags) {
  if (flags & ~SHMWIN_CLOSE_REMOVE) return EINVAL;
  // Out of memory ENOMEM, the window still open: its backing path is resolved before anything changes.
  return hostos::c_entry([&]() -> int {
    std::lock_guard<std::mutex> lock(g_mu);
    for (auto it = g_open.begin(); it != g_open.end(); ++it) {
      if (it->id != id) continue;
      if (it->held && it->refs == 1) return ENOENT;  // only the hold's open is left: nobody else's to close
      if (it->refs > 1) {
        --it->refs;
        return 0;
      }
      char path[4096];
      const bool remove = (flags & SHMWIN_CLOSE_REMOVE) && backing_path(it->name.c_str(), path, sizeof path) == 0;
      unmap(it->hdr, it->size);
      g_open.erase(it);
      if (remove) unlink(path);
      return 0;
    }
    return ENOENT;
  });
}

void shmwin_ctl_override_id(const char *name, uint32_t id) {
  if (!name) return;
  std::lock_guard<std::mutex> lock(g_mu);
  if (id)
    g_id_override[name] = id;
  else
    g_id_override.erase(name);
}

int shmwin_ctl_poke(const char *name, size_t offset, uint8_t value) {
  const Slot *s = find_slot(name);
  if (!s) return ENOENT;
  if (offset >= s->size) return EINVAL;
  char path[4096];
  if (int e = hostos::c_entry([&]() -> int { return backing_path(name, path, sizeof path); })) return e;
  int fd = open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  int rc = pwrite(fd, &value, 1, (off_t)offset) == 1 ? 0 : errno;
  close(fd);
  return rc;
}

int shmwin_ctl_remove(const char *name) {
  if (!find_slot(name)) return ENOENT;
  char path[4096];
  if (int e = hostos::c_entry([&]() -> int { return backing_path(name, path, sizeof path); })) return e;
  return unlink(path) == 0 ? 0 : errno;
}

void shmwin_ctl_close_all(void) {
  std::lock_guard<std::mutex> lock(g_mu);
  std::vector<OpenWin> kept;
  for (OpenWin &w : g_open) {
    if (!w.held) {
      unmap(w.hdr, w.size);
      continue;
    }
    w.refs = 1;
    kept.push_back(std::move(w));
  }
  g_open = std::move(kept);
  g_id_override.clear();
  while (!g_owned.empty()) drop_owner(g_owned.begin());
  g_step_hook.store(nullptr, std::memory_order_relaxed);
}

int shmwin_ctl_hold(const char *name, int hold) {
  uint32_t id = 0;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    auto w = std::find_if(g_open.begin(), g_open.end(), [name](const OpenWin &o) { return name && o.name == name; });
    if (w == g_open.end()) return ENOENT;
    if (hold) {
      if (!w->held) ++w->refs;
      w->held = true;
      return 0;
    }
    if (!w->held) return 0;
    w->held = false;
    id = w->id;
  }
  return shmwin_close(id, 0);
}

void shmwin_ctl_step_hook(void (*hook)(void)) { g_step_hook.store(hook, std::memory_order_relaxed); }

int shmwin_ctl_trylock(uint32_t id) {
  SvcHdr *h = find_open(id);
  if (!h) return ENOENT;
  return hostos::c_entry([&]() -> int {
    const bool mine = locker_add(&h->user_lock, self_tid());
    int rc = pthread_mutex_trylock(&h->user_lock);
    if (rc == EOWNERDEAD) rc = pthread_mutex_consistent(&h->user_lock);
    if (rc != 0 && !mine) locker_drop(&h->user_lock, self_tid());
    return rc;
  });
}

int shmwin_ctl_heap_check(uint32_t id, shmwin_heap_info *info) {
  SvcHdr *h = find_open(id);
  if (!h) return ENOENT;
  HeapLock lock(h);
  if (lock.rc()) return lock.rc();
  const char *what = nullptr;
  uint64_t where = 0;
  if (!heap_walk(h, info, &what, &where)) {
    report_damage(h, what, where);
    return EINVAL;
  }
  return 0;
}

}  // extern "C"
