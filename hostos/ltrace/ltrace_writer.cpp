// Trace buffer writers: one shared mapping per buffer file, lock-free appends from any thread or process.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/common/map_guard_internal.h"
#include "hostos/ltrace/buffer_format.h"
#include "hostos/ltrace/ltrace.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/ltrace/ltrace_internal.h"
#include "hostos/rundir/rundir.h"
#include "hostos/syslog/syslog.h"

using namespace hostos::ltrace;

struct ltrace_buffer {
  std::string path;
  unsigned char *base = nullptr;
  size_t map_len = 0;
  uint32_t nslots = 0;
  uint32_t slot_size = 0;
  uint32_t str_size = 0;
  dev_t dev = 0;  // the file mapped
  ino_t ino = 0;
  int refs = 0;  // guarded by the registry lock
  std::atomic<bool> active{false};
  // The mapping, watched: a file cut short under the writer ends this buffer's writes, not the process.
  hostos::map_guard::range guard;
  std::atomic<bool> cut_reported{false};
};

namespace {

// How long an open waits for another process to release the buffer file's lock.
constexpr uint64_t kFileLockWaitMs = 2000;

// Buffers are never unmapped or freed: a write racing a close on another thread must never touch unmapped
// memory, and a closed handle stays a valid (inert) pointer. A buffer closed and opened again while its file and
// geometry are the same goes on with its mapping, so opening and closing for ever maps nothing new. The registry itself lives as long as the process
// (no destructor at exit), so a trace written from another library's exit path still finds its buffer.
struct Registry {
  std::mutex mu;
  std::map<std::string, ltrace_buffer *> buffers;  // by resolved file path
  std::vector<ltrace_buffer *> retired;            // replaced by a later open of the same file
  hostos::ctl::control ctl{HOSTOS_LTRACE_OP_COUNT};
  hostos::ctl::call_log<hostos::ltrace::show_call> shows{0, hostos::ltrace::kShowCallsKept};
};

Registry &reg() {
  static Registry *r = new Registry;
  return *r;
}

std::atomic<uint32_t> g_pid{0};

uint32_t my_pid() {
  uint32_t p = g_pid.load(std::memory_order_relaxed);
  if (p == 0) {
    p = (uint32_t)getpid();
    g_pid.store(p, std::memory_order_relaxed);
  }
  return p;
}

void forget_pid() { g_pid.store(0, std::memory_order_relaxed); }

struct PidReset {
  PidReset() { pthread_atfork(nullptr, nullptr, forget_pid); }
} g_pid_reset;

uint32_t clamp_slots(uint32_t entries) {
  if (entries == 0) return kDefaultSlots;
  return std::clamp(entries, kMinSlots, kMaxSlots);
}

uint32_t clamp_str(int str_max) {
  if (str_max <= 0) return kDefaultStr;
  uint32_t s = std::clamp((uint32_t)str_max, kMinStr, kMaxStr);
  return (s + 7u) & ~7u;
}

bool header_matches(const FileHeader &h, uint32_t nslots, uint32_t str_size) {
  return std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 && h.version == kVersion &&
         h.header_size == kHeaderSize && h.nslots == nslots && h.str_size == str_size &&
         h.slot_size == kSlotFixed + str_size &&
         h.check == header_check(reinterpret_cast<const unsigned char *>(&h));
}

// Clears [off, off+len) of the file without ever shrinking it: another process may still have it mapped.
void zero_range(int fd, unsigned char *map, off_t off, off_t len) {
  if (len <= 0) return;
  if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off, len) == 0) return;
  std::memset(map + off, 0, (size_t)len);
}

// The buffer's record is made before the file is opened: once the file is mapped nothing allocates, so a mapping
// is never left without its record. `earlier` (closed, or NULL) is the answer when it still maps this very file
// with this geometry.
int open_buffer(const std::string &platform_path, const std::string &path, int str_max, int str_area,
                uint32_t entries, uint32_t bytes, ltrace_buffer *earlier, ltrace_buffer **out) {
  auto b = std::make_unique<ltrace_buffer>();
  b->path = path;
  b->guard.message = "ltrace: " + platform_path + ": file cut short under the writer; its records are dropped\n";
  const uint32_t nslots = clamp_slots(entries);
  const uint32_t str_size = clamp_str(str_max);
  const uint32_t slot_size = kSlotFixed + str_size;
  const off_t need = (off_t)kHeaderSize + (off_t)nslots * slot_size;

  int fd = hostos_open_file(platform_path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK);
  if (fd < 0) {
    // Something else sits where the buffer goes (a link, another user's file, a FIFO): left alone, and said.
    const int err = errno ? errno : EIO;
    fprintf(stderr, "ltrace: %s: not opened: %s\n", platform_path.c_str(), strerror(err));
    return err;
  }
  struct Closer {
    int fd;
    ~Closer() {
      flock(fd, LOCK_UN);
      close(fd);
    }
  } closer{fd};
  // Another process holding the file (a writer setting it up, or anyone who can open it) may delay us, never stall
  // the caller's start-up.
  if (hostos_flock_bounded(fd, LOCK_EX, kFileLockWaitMs) != 0) {
    const int err = errno;
    fprintf(stderr, "ltrace: %s: file locked by another process, not opened after %u ms\n", platform_path.c_str(),
            (unsigned)kFileLockWaitMs);
    return err;
  }

  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  FileHeader hdr{};
  bool attach = false;
  if (st.st_size >= need && pread(fd, &hdr, sizeof hdr, 0) == (ssize_t)sizeof hdr)
    attach = header_matches(hdr, nslots, str_size);
  if (attach && earlier != nullptr && !earlier->guard.cut.load(std::memory_order_acquire) &&
      earlier->dev == st.st_dev && earlier->ino == st.st_ino && earlier->nslots == nslots &&
      earlier->str_size == str_size) {
    *out = earlier;
    return 0;
  }
  if (!attach && st.st_size < need && ftruncate(fd, need) != 0) return errno;
  // Only our geometry is mapped; a longer file keeps its tail (it is never shrunk under another mapper).
  const size_t map_len = (size_t)need;

  void *m = mmap(nullptr, map_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) return errno;
  auto *base = static_cast<unsigned char *>(m);
  // Watched before the first touch: the file may be cut short by then.
  b->guard.base = base;
  b->guard.len = map_len;
  hostos::map_guard::watch(&b->guard);
  if (!attach) {
    // A file of another geometry (or not ours at all): start it over. Old slots are cleared so nothing of the
    // old layout can be read as records of the new one.
    zero_range(fd, base, kHeaderSize, (off_t)map_len - kHeaderSize);
    FileHeader fresh{};
    std::memcpy(fresh.magic, kMagic, sizeof kMagic);
    fresh.version = kVersion;
    fresh.header_size = kHeaderSize;
    fresh.slot_size = slot_size;
    fresh.nslots = nslots;
    fresh.str_size = str_size;
    fresh.arg_str_max = str_max;
    fresh.arg_str_area = str_area;
    fresh.arg_entries = entries;
    fresh.arg_bytes = bytes;
    fresh.check = header_check(reinterpret_cast<const unsigned char *>(&fresh));
    std::memcpy(base, &fresh, sizeof fresh);
  }

  b->base = base;
  b->map_len = map_len;
  b->nslots = nslots;
  b->slot_size = slot_size;
  b->str_size = str_size;
  b->dev = st.st_dev;
  b->ino = st.st_ino;
  *out = b.release();
  return 0;
}

// The file was cut short under a write: the mapping is private memory now. Said once at error severity, on top of
// the guard's line on standard error.
void report_cut(ltrace_handle_t h) {
  if (h->cut_reported.exchange(true, std::memory_order_acq_rel)) return;
  kq_syslog(3, "ltrace: %s: file cut short under the writer; its records are dropped", h->path.c_str());
}

void put(ltrace_handle_t h, uint64_t id, const uint64_t *words, unsigned n, const char *const *texts,
         uint8_t strmask) {
  if (!h || !h->active.load(std::memory_order_acquire)) return;
  if (h->guard.cut.load(std::memory_order_relaxed)) {
    report_cut(h);
    return;
  }

  alignas(8) unsigned char local[kSlotFixed + kMaxStr];
  Slot s{};
  s.ts_ns = hostos_clock_wall_ns();
  s.id = id;
  s.pid = my_pid();
  s.nwords = (uint8_t)n;
  s.strmask = strmask;
  for (unsigned k = 0; k < 7; ++k) s.words[k] = k < n ? words[k] : LTRACE_UNUSED_WORD;

  size_t used = 0;
  if (strmask) {
    unsigned left = (unsigned)__builtin_popcount(strmask);
    unsigned char *area = local + kSlotFixed;
    for (unsigned k = 0; k < n; ++k) {
      if (!(strmask & (1u << k))) continue;
      --left;
      const size_t room = h->str_size - used - left;  // keeps a byte for each text still to come
      const char *t = texts[k] ? texts[k] : "(null)";
      const size_t len = strnlen(t, room - 1);
      std::memcpy(area + used, t, len);
      area[used + len] = '\0';
      s.words[k] = used;
      used += len + 1;
    }
  }
  s.strbytes = (uint16_t)used;

  auto *hdr = reinterpret_cast<FileHeader *>(h->base);
  const uint64_t seq = std::atomic_ref<uint64_t>(hdr->head).fetch_add(1, std::memory_order_relaxed);
  unsigned char *slot = h->base + kHeaderSize + (size_t)(seq % h->nslots) * h->slot_size;
  std::atomic_ref<uint64_t> commit(*reinterpret_cast<uint64_t *>(slot));

  s.commit = seq + 1;
  std::memcpy(local, &s, kSlotFixed);
  s.check = slot_check(local, s.commit, used);
  std::memcpy(local + offsetof(Slot, check), &s.check, sizeof s.check);

  // Unpublish first (the exchange keeps the copy below after it), then publish once the slot is whole.
  commit.exchange(0, std::memory_order_acq_rel);
  std::memcpy(slot + 8, local + 8, kSlotFixed - 8 + used);
  commit.store(seq + 1, std::memory_order_release);
}

void put_words(ltrace_handle_t h, uint64_t id, std::initializer_list<uint64_t> w) {
  put(h, id, w.begin(), (unsigned)w.size(), nullptr, 0);
}

int init_buffer(const char *name, int str_max, int str_area, uint32_t entries, uint32_t bytes, ltrace_handle_t *out);

}  // namespace

namespace hostos::ltrace {
hostos::ctl::control &control() { return reg().ctl; }
hostos::ctl::call_log<show_call> &show_calls() { return reg().shows; }
}  // namespace hostos::ltrace

extern "C" {

int ltrace_init2(const char *name, int str_max, int str_area, uint32_t entries, uint32_t bytes, uint32_t flags,
                 ltrace_handle_t *out) {
  if (!out) return EINVAL;
  *out = nullptr;
  if (!valid_name(name) || flags != 0) return EINVAL;
  // Out of memory ENOMEM and nothing opened or mapped: the registry's entry and room are made before the file.
  return hostos::c_entry([&]() -> int { return init_buffer(name, str_max, str_area, entries, bytes, out); });
}

}  // extern "C"

namespace {

int init_buffer(const char *name, int str_max, int str_area, uint32_t entries, uint32_t bytes, ltrace_handle_t *out) {
  const std::string platform_path = std::string(kDir) + name;
  char path[4096];
  if (hostos_path(platform_path.c_str(), path, sizeof path) != 0) return errno ? errno : EINVAL;

  Registry &r = reg();
  std::lock_guard<std::mutex> lock(r.mu);
  if (auto e = r.ctl.enter(HOSTOS_LTRACE_OP_INIT, hostos_ctl_key_name(name))) return *e;
  auto it = r.buffers.find(path);
  ltrace_buffer *b = it == r.buffers.end() ? nullptr : it->second;
  // A buffer whose file was cut short is opened afresh; its old handles stay inert.
  if (b && b->refs > 0 && !b->guard.cut.load(std::memory_order_acquire)) {
    ++b->refs;
    *out = b;
    return 0;
  }
  // Not open in this process: the earlier mapping while it still shows the file, else the file mapped afresh (it
  // may have been replaced since an earlier close).
  using Buffers = decltype(r.buffers);
  Buffers::node_type entry = it == r.buffers.end() ? hostos::c_entry_node<Buffers>(path, nullptr) : Buffers::node_type{};
  if (b) r.retired.reserve(r.retired.size() + 1);
  ltrace_buffer *nb = nullptr;
  int rc = open_buffer(platform_path, path, str_max, str_area, entries, bytes, b, &nb);
  if (rc != 0) return rc;
  nb->refs = 1;
  nb->active.store(true, std::memory_order_release);
  if (nb == b) {
    *out = b;
    return 0;
  }
  if (entry) {
    entry.mapped() = nb;
    r.buffers.insert(std::move(entry));
  } else {
    it->second = nb;
  }
  if (b) r.retired.push_back(b);  // stays allocated for stale handles
  *out = nb;
  return 0;
}

}  // namespace

extern "C" {

void ltrace_close(ltrace_handle_t h) {
  if (!h) return;
  std::lock_guard<std::mutex> lock(reg().mu);
  if (h->refs > 0 && --h->refs == 0) h->active.store(false, std::memory_order_release);
}

void _ltrace(ltrace_handle_t h, uint64_t id) { put(h, id, nullptr, 0, nullptr, 0); }
void _ltrace_1(ltrace_handle_t h, uint64_t id, uint64_t w1) { put_words(h, id, {w1}); }
void _ltrace_2(ltrace_handle_t h, uint64_t id, uint64_t w1, uint64_t w2) { put_words(h, id, {w1, w2}); }
void _ltrace_3(ltrace_handle_t h, uint64_t id, uint64_t w1, uint64_t w2, uint64_t w3) {
  put_words(h, id, {w1, w2, w3});
}
void _ltrace_4(ltrace_handle_t h, uint64_t id, uint64_t w1, uint64_t w2, uint64_t w3, uint64_t w4) {
  put_words(h, id, {w1, w2, w3, w4});
}
void _ltrace_5(ltrace_handle_t h, uint64_t id, uint64_t w1, uint64_t w2, uint64_t w3, uint64_t w4, uint64_t w5) {
  put_words(h, id, {w1, w2, w3, w4, w5});
}
void _ltrace_6(ltrace_handle_t h, uint64_t id, uint64_t w1, uint64_t w2, uint64_t w3, uint64_t w4, uint64_t w5,
               uint64_t w6) {
  put_words(h, id, {w1, w2, w3, w4, w5, w6});
}
void _ltrace_7(ltrace_handle_t h, uint64_t id, uint64_t w1, uint64_t w2, uint64_t w3, uint64_t w4, uint64_t w5,
               uint64_t w6, uint64_t w7) {
  put_words(h, id, {w1, w2, w3, w4, w5, w6, w7});
}

void _lstrace(ltrace_handle_t h, uint64_t id, ...) {
  if (!h) return;
  const unsigned n = std::min(LTRACE_ID_COUNT(id), 7u);
  const uint64_t mask = LTRACE_ID_STRMASK(id);
  uint64_t words[7] = {};
  const char *texts[7] = {};
  uint8_t strmask = 0;
  va_list ap;
  va_start(ap, id);
  for (unsigned k = 0; k < n; ++k) {
    if (mask & (1ull << k)) {
      texts[k] = va_arg(ap, const char *);
      strmask |= (uint8_t)(1u << k);
    } else {
      words[k] = va_arg(ap, uint64_t);
    }
  }
  va_end(ap);
  put(h, id, words, n, texts, strmask);
}

int ltrace_ctl_buffer_path(const char *name, char *out, size_t outlen) {
  if (!valid_name(name)) {
    errno = EINVAL;
    return -1;
  }
  return hostos::c_entry_errno(-1, [&] { return hostos_path((std::string(kDir) + name).c_str(), out, outlen); });
}

int hostos_ltrace_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return reg().ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_ltrace_ctl_calls(int op) { return reg().ctl.calls.calls(op); }

void hostos_ltrace_ctl_reset(void) {
  reg().ctl.reset();
  reg().shows.clear();
}

}  // extern "C"

HOSTOS_CTL_REGISTER(ltrace, hostos_ltrace_ctl_reset)
