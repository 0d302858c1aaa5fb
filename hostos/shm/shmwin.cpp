// Shared-memory windows: files under the run directory mapped at a fixed address per name, with a checked
// service header, a boundary-tag allocator and a process-shared robust lock.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "hostos/common/c_entry.h"
#include "hostos/rundir/rundir.h"
#include "hostos/shm/shm.h"
#include "hostos/shm/shm_ctl.h"
#include "hostos/shm/shm_internal.h"

namespace {

using hostos_shm::fault_take;

constexpr uint32_t kMagic = 0x5357494eu;  // "NIWS"
constexpr uint32_t kVersion = 1;
constexpr uint64_t kSvcHdrSize = 512;
constexpr uint64_t kUsed = 1;
constexpr uint64_t kTagKey = 0x7368776e74616721ULL;
// A block is header tag, payload (at least the two free-list links) and footer tag.
constexpr uint64_t kTag = 16;
constexpr uint64_t kMinBlock = 3 * kTag;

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
};
static_assert(sizeof(SvcHdr) <= kSvcHdrSize, "service header outgrew its reserve");

struct Tag {
  uint64_t word;   // block size | kUsed
  uint64_t check;  // ties the word to the block's offset, so stray bytes are not taken for a tag
};
struct Links {
  uint64_t next;
  uint64_t prev;
};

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

struct OpenWin {
  std::string name;
  uint32_t id;  // as handed out
  SvcHdr *hdr;
  uint64_t size;
  int refs;
};

std::mutex g_mu;
std::vector<OpenWin> g_open;
std::map<std::string, uint32_t> g_id_override;
std::atomic<unsigned> g_tmp_seq{0};

const Slot *find_slot(const char *name) {
  if (!name) return nullptr;
  for (const Slot &s : kSlots)
    if (strcmp(s.name, name) == 0) return &s;
  return nullptr;
}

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

// ---- boundary tags ----

uint64_t tag_check(const SvcHdr *h, uint64_t word, uint64_t off) {
  return word ^ kTagKey ^ (off * 0x9e3779b97f4a7c15ULL) ^ ((uint64_t)h->heap_gen << 32);
}
Tag *tag_at(SvcHdr *h, uint64_t off) { return reinterpret_cast<Tag *>(base_of(h) + off); }
Links *links_of(SvcHdr *h, uint64_t off) { return reinterpret_cast<Links *>(base_of(h) + off + kTag); }

void set_block(SvcHdr *h, uint64_t off, uint64_t size, bool used) {
  uint64_t w = size | (used ? kUsed : 0);
  Tag t{w, tag_check(h, w, off)};
  *tag_at(h, off) = t;
  *tag_at(h, off + size - kTag) = t;
}

// Size of the intact block at off (0 if the tags there are not a block's).
uint64_t block_at(SvcHdr *h, uint64_t off, bool *used) {
  if (off < h->heap_off || off % kTag || off >= h->heap_end || h->heap_end - off < kMinBlock) return 0;
  Tag t = *tag_at(h, off);
  if (t.check != tag_check(h, t.word, off)) return 0;
  uint64_t size = t.word & ~(kTag - 1);
  if (size < kMinBlock || size > h->heap_end - off) return 0;
  Tag f = *tag_at(h, off + size - kTag);
  if (f.word != t.word || f.check != t.check) return 0;
  *used = (t.word & kUsed) != 0;
  return size;
}

void list_remove(SvcHdr *h, uint64_t off) {
  Links *l = links_of(h, off);
  if (l->prev)
    links_of(h, l->prev)->next = l->next;
  else
    h->free_head = l->next;
  if (l->next) links_of(h, l->next)->prev = l->prev;
}

void list_push(SvcHdr *h, uint64_t off) {
  Links *l = links_of(h, off);
  l->prev = 0;
  l->next = h->free_head;
  if (h->free_head) links_of(h, h->free_head)->prev = off;
  h->free_head = off;
}

void heap_init(SvcHdr *h) {
  h->free_head = 0;
  set_block(h, h->heap_off, h->heap_end - h->heap_off, false);
  list_push(h, h->heap_off);
}

void report_damage(SvcHdr *h, const char *what, uint64_t off) {
  fprintf(stderr, "shmwin: window '%s': heap damaged (%s at offset %#llx)\n", h->name, what, (unsigned long long)off);
}

// The heap lock, taken over a holder that died mid-change (the damage, if any, shows in the tag checks).
class HeapLock {
 public:
  explicit HeapLock(SvcHdr *h) : h_(h) {
    rc_ = pthread_mutex_lock(&h->heap_lock);
    if (rc_ == EOWNERDEAD && (rc_ = pthread_mutex_consistent(&h->heap_lock)) != 0) pthread_mutex_unlock(&h->heap_lock);
  }
  ~HeapLock() {
    if (rc_ == 0) pthread_mutex_unlock(&h_->heap_lock);
  }
  HeapLock(const HeapLock &) = delete;
  HeapLock &operator=(const HeapLock &) = delete;
  int rc() const { return rc_; }

 private:
  SvcHdr *h_;
  int rc_;
};

int heap_malloc(SvcHdr *h, size_t n, void **out) {
  uint64_t span = h->heap_end - h->heap_off;
  if (n > span) return ENOMEM;
  uint64_t need = round_up(n, kTag) + 2 * kTag;
  if (need < kMinBlock) need = kMinBlock;
  uint64_t steps = span / kMinBlock + 1;
  for (uint64_t off = h->free_head; off; off = links_of(h, off)->next) {
    bool used = false;
    uint64_t size = block_at(h, off, &used);
    if (size == 0 || used || steps-- == 0) {
      report_damage(h, "bad free-list entry", off);
      return EINVAL;
    }
    if (size < need) continue;
    list_remove(h, off);
    if (size - need >= kMinBlock) {
      set_block(h, off, need, true);
      set_block(h, off + need, size - need, false);
      list_push(h, off + need);
    } else {
      set_block(h, off, size, true);
    }
    *out = base_of(h) + off + kTag;
    return 0;
  }
  return ENOMEM;
}

int heap_free(SvcHdr *h, uint64_t off) {
  bool used = false;
  uint64_t size = block_at(h, off, &used);
  if (size == 0 || !used) return EINVAL;
  // Clear the tags that end up inside the merged block, so a second free of the same address is refused.
  Tag zero{0, 0};
  *tag_at(h, off) = zero;
  *tag_at(h, off + size - kTag) = zero;
  uint64_t next = off + size;
  bool next_used = true;
  uint64_t nsize = next < h->heap_end ? block_at(h, next, &next_used) : 0;
  if (nsize && !next_used) {
    list_remove(h, next);
    *tag_at(h, next) = zero;
    size += nsize;
  }
  if (off > h->heap_off) {
    Tag pf = *tag_at(h, off - kTag);
    uint64_t psize = pf.word & ~(kTag - 1);
    bool prev_used = true;
    if (psize && psize <= off - h->heap_off && block_at(h, off - psize, &prev_used) == psize && !prev_used) {
      list_remove(h, off - psize);
      *tag_at(h, off - kTag) = zero;
      off -= psize;
      size += psize;
    }
  }
  set_block(h, off, size, false);
  list_push(h, off);
  return 0;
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

// Where the user header and the heap sit for a window of this size; false when they do not fit.
bool layout(uint64_t size, uint64_t header_size, uint64_t *heap_off, uint64_t *heap_end) {
  if (header_size > size / 2) return false;
  *heap_off = round_up(kSvcHdrSize + header_size, 64);
  *heap_end = size / kTag * kTag;
  return *heap_off < *heap_end && *heap_end - *heap_off >= kMinBlock;
}

void loud_collision(const Slot &s) {
  fprintf(stderr,
          "shmwin: FATAL: window '%s' cannot be mapped at %#llx (%llu bytes): the address range is already in use; "
          "nothing was mapped over it\n",
          s.name, (unsigned long long)s.base, (unsigned long long)s.size);
}

int map_fixed(int fd, const Slot &s, void **out) {
  void *want = reinterpret_cast<void *>(s.base);
  int injected = fault_take(SHMWIN_FAULT_MMAP);
  void *p = injected ? MAP_FAILED : mmap(want, s.size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
  if (p == MAP_FAILED) {
    int e = injected ? injected : errno;
    if (e == EEXIST)
      loud_collision(s);
    else
      fprintf(stderr, "shmwin: window '%s': mmap failed: %s\n", s.name, strerror(e));
    return e;
  }
  if (p != want) {  // a kernel that does not know the flag took it as a hint
    munmap(p, s.size);
    loud_collision(s);
    return EEXIST;
  }
  *out = p;
  return 0;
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

int open_window(const char *name, uint32_t option, void *base, size_t size, size_t header_size, void **header_out,
                uint32_t *id_out) {
  const Slot *s = find_slot(name);
  if (!s) {
    fprintf(stderr, "shmwin: no window named '%s' in the address table\n", name ? name : "(null)");
    return name ? ENOENT : EINVAL;
  }
  if ((option & ~SHMWIN_OPT_SHARED) || (base && reinterpret_cast<uint64_t>(base) != s->base) || size > s->size) {
    fprintf(stderr, "shmwin: window '%s': open with option %#x, base %p, size %zu does not match the table\n", name,
            option, base, size);
    return EINVAL;
  }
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
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT || attempt == 1) break;
    if (int e = create_window(*s, path, header_size)) return e;
  }
  if (fd < 0) return errno;
  struct stat st;
  int err = fault_take(SHMWIN_FAULT_FSTAT);
  if (!err && fstat(fd, &st) != 0) err = errno;
  if (!err) {
    if (fault_take(SHMWIN_FAULT_SIZE)) st.st_size += 1;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
      fprintf(stderr, "shmwin: window '%s': backing file is not a regular file of this user\n", name);
      err = EPERM;
    } else if ((uint64_t)st.st_size != s->size) {
      fprintf(stderr, "shmwin: window '%s': backing file size %llu, expected %llu\n", name,
              (unsigned long long)st.st_size, (unsigned long long)s->size);
      err = EINVAL;
    }
  } else {
    fprintf(stderr, "shmwin: window '%s': fstat failed: %s\n", name, strerror(err));
  }
  void *p = nullptr;
  if (!err) err = map_fixed(fd, *s, &p);
  close(fd);
  if (err) return err;
  auto *h = static_cast<SvcHdr *>(p);
  if (const char *why = header_fault(h, *s, header_size)) {
    fprintf(stderr, "shmwin: window '%s' refused: %s\n", name, why);
    munmap(p, s->size);
    return EINVAL;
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
  SvcHdr *h = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    for (OpenWin &w : g_open) {
      char *b = base_of(w.hdr);
      if (static_cast<char *>(ptr) >= b && static_cast<char *>(ptr) < b + w.size) h = w.hdr;
    }
  }
  if (!h) return EINVAL;
  uint64_t off = static_cast<uint64_t>(static_cast<char *>(ptr) - base_of(h));
  if (off < h->heap_off + kTag) return EINVAL;
  HeapLock lock(h);
  if (lock.rc()) return lock.rc();
  int rc = heap_free(h, off - kTag);
  if (rc) fprintf(stderr, "shmwin: window '%s': free of %p refused: not a live block\n", h->name, ptr);
  return rc;
}

int shmwin_lock(uint32_t id) {
  SvcHdr *h = find_open(id);
  if (!h) return ENOENT;
  int rc = pthread_mutex_lock(&h->user_lock);
  if (rc == EOWNERDEAD) {
    fprintf(stderr, "shmwin: window '%s': the lock's holder died; lock taken over\n", h->name);
    rc = pthread_mutex_consistent(&h->user_lock);
  }
  return rc;
}

int shmwin_unlock(uint32_t id) {
  SvcHdr *h = find_open(id);
  if (!h) return ENOENT;
  return pthread_mutex_unlock(&h->user_lock);
}

int shmwin_reset(uint32_t id) {
  SvcHdr *h = find_open(id);
  if (!h) return ENOENT;
  HeapLock lock(h);
  if (lock.rc()) return lock.rc();
  memset(base_of(h) + h->user_off, 0, h->user_size);
  ++h->heap_gen;
  heap_init(h);
  return 0;
}

int shmwin_close(uint32_t id, uint32_t flags) {
  if (flags & ~SHMWIN_CLOSE_REMOVE) return EINVAL;
  // Out of memory ENOMEM, the window still open: its backing path is resolved before anything changes.
  return hostos::c_entry([&]() -> int {
    std::lock_guard<std::mutex> lock(g_mu);
    for (auto it = g_open.begin(); it != g_open.end(); ++it) {
      if (it->id != id) continue;
      if (it->refs > 1) {
        --it->refs;
        return 0;
      }
      char path[4096];
      const bool remove = (flags & SHMWIN_CLOSE_REMOVE) && backing_path(it->name.c_str(), path, sizeof path) == 0;
      munmap(it->hdr, it->size);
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
  for (OpenWin &w : g_open) munmap(w.hdr, w.size);
  g_open.clear();
  g_id_override.clear();
}

int shmwin_ctl_trylock(uint32_t id) {
  SvcHdr *h = find_open(id);
  if (!h) return ENOENT;
  int rc = pthread_mutex_trylock(&h->user_lock);
  if (rc == EOWNERDEAD) rc = pthread_mutex_consistent(&h->user_lock);
  return rc;
}

int shmwin_ctl_heap_check(uint32_t id, shmwin_heap_info *info) {
  SvcHdr *h = find_open(id);
  if (!h) return ENOENT;
  HeapLock lock(h);
  if (lock.rc()) return lock.rc();
  shmwin_heap_info r{};
  r.heap_bytes = h->heap_end - h->heap_off;
  bool prev_free = false;
  for (uint64_t off = h->heap_off; off < h->heap_end;) {
    bool used = false;
    uint64_t size = block_at(h, off, &used);
    if (size == 0 || (!used && prev_free)) {
      report_damage(h, size ? "free blocks not merged" : "bad block tag", off);
      return EINVAL;
    }
    if (used) {
      ++r.used_blocks;
    } else {
      ++r.free_blocks;
      r.free_bytes += size;
      if (size > r.largest_free) r.largest_free = size;
    }
    prev_free = !used;
    off += size;
  }
  size_t listed = 0;
  uint64_t prev = 0;
  for (uint64_t off = h->free_head; off; prev = off, off = links_of(h, off)->next) {
    bool used = true;
    if (block_at(h, off, &used) == 0 || used || links_of(h, off)->prev != prev || ++listed > r.free_blocks) {
      report_damage(h, "free list does not match the blocks", off);
      return EINVAL;
    }
  }
  if (listed != r.free_blocks) {
    report_damage(h, "free block missing from the free list", 0);
    return EINVAL;
  }
  if (info) *info = r;
  return 0;
}

}  // extern "C"
