// Restart memory: the restart marker segment that tells a process restart from a first start, the EA segment of
// breakout-in-progress flags, and the restart data block.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "hostos/shm/shm.h"
#include "hostos/syslog/syslog.h"
#include "optics_core.h"
#include "optics_shmem_internal.h"

namespace {

constexpr size_t kNameBufSize = 24;
constexpr size_t kRestartLen = sizeof(uint64_t);

volatile uint64_t *g_restart_magic_p = nullptr;
int g_restart_fd = -1;

// The restart data block (134 MB for eight cards) holds bytes and words, never a pointer: it is mapped rather than
// taken from the heap, where a leak checker scanned all of it at every exit. It ends where an inaccessible page
// begins, so that running off its end faults at once.
optics_restart_data *g_restart_block = nullptr;

size_t restart_block_pages(size_t page) { return (sizeof(optics_restart_data) + page - 1) / page * page; }

optics_restart_data *map_restart_block() {
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  const size_t body = restart_block_pages(page);
  void *map = mmap(nullptr, body + page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  if (mprotect(map, body, PROT_READ | PROT_WRITE) != 0) {
    munmap(map, body + page);
    return nullptr;
  }
  static_assert(sizeof(optics_restart_data) % alignof(optics_restart_data) == 0, "the end-aligned block is aligned");
  return reinterpret_cast<optics_restart_data *>(static_cast<char *>(map) + body - sizeof(optics_restart_data));
}

void unmap_restart_block(optics_restart_data *block) {
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  const size_t body = restart_block_pages(page);
  munmap(reinterpret_cast<char *>(block) + sizeof(optics_restart_data) - body, body + page);
}

bool segment_name(char *buf, const char *fmt, uint32_t instance) {
  const int n = snprintf(buf, kNameBufSize, fmt, (int)instance);
  return n > 0 && (size_t)n < kNameBufSize;
}

void fail_out(int *fd_out, void **map_out) {
  if (fd_out != nullptr) *fd_out = -1;
  *map_out = nullptr;
}

// A segment that cannot be used is told to whoever runs the manager and to syslog, with its reason: start-up then
// cannot tell a restart from a first start, and must not look as if it could.
constexpr int kRefusalPriority = 3;  // error

void report_refusal(const char *name, const char *why) {
  fprintf(stderr, "optics_driver: restart segment %s refused: %s\n", name, why);
  fflush(stderr);
  kq_syslog(kRefusalPriority, "optics_driver: restart segment %s refused: %s", name, why);
}

// A segment of ours whose size or content no run of the manager leaves behind, except by a crash or a full disk
// part-way through creating it. It is moved aside for diagnosis and made afresh: the start says so and is a first
// start, and the next start finds a sound segment again.
bool g_damaged = false;

void move_aside(const char *name, const char *why) {
  char path[PATH_MAX], aside[PATH_MAX + 16];
  g_damaged = true;
  if (hostos_shm_name(name, path, sizeof path) == 0) {
    snprintf(aside, sizeof aside, "%s.damaged", path);
    if (rename(path, aside) == 0) {
      fprintf(stderr, "optics_driver: restart segment %s damaged (%s); moved aside to %s.damaged\n", name, why, name);
      fflush(stderr);
      kq_syslog(kRefusalPriority, "optics_driver: restart segment %s damaged (%s); moved aside to %s.damaged", name,
                why, name);
      return;
    }
  }
  fprintf(stderr, "optics_driver: restart segment %s damaged (%s); removed\n", name, why);
  fflush(stderr);
  kq_syslog(kRefusalPriority, "optics_driver: restart segment %s damaged (%s); removed", name, why);
  hostos_shm_unlink(name);
}

uint32_t hdr_crc(const optics_shmem_hdr &h) {
  return (uint32_t)crc32(0L, reinterpret_cast<const Bytef *>(&h), (uInt)offsetof(optics_shmem_hdr, check));
}

}  // namespace

extern "C" {

int optics_shmem_damaged(void) { return g_damaged ? 1 : 0; }

void optics_shmem_hdr_fill(void *seg, size_t payload) {
  optics_shmem_hdr h{};
  h.magic = OPTICS_SHMEM_HDR_MAGIC;
  h.version = OPTICS_SHMEM_HDR_VERSION;
  h.hdr_size = (uint16_t)sizeof h;
  h.payload_size = (uint32_t)payload;
  h.check = hdr_crc(h);
  memcpy(static_cast<uint8_t *>(seg) + OPTICS_SHMEM_HDR_OFF(payload), &h, sizeof h);
}

int optics_shmem_hdr_check(const void *seg, size_t seg_size, size_t payload, char *why, size_t why_size) {
  char unused[8];
  if (why == nullptr || why_size == 0) {
    why = unused;
    why_size = sizeof unused;
  }
  why[0] = '\0';
  const size_t want = OPTICS_SHMEM_SEG_SIZE(payload);
  if (seg_size == 0) {
    snprintf(why, why_size, "empty");
    return 0;
  }
  // Exactly the payload: a segment of the layout before the header, or one whose header was never written.
  if (seg_size == payload) {
    snprintf(why, why_size, "%zu bytes without a header (an older layout)", seg_size);
    return 0;
  }
  if (seg_size != want || seg == nullptr) {
    snprintf(why, why_size, "%zu bytes where %zu are expected", seg_size, want);
    return 0;
  }
  optics_shmem_hdr h;
  memcpy(&h, static_cast<const uint8_t *>(seg) + OPTICS_SHMEM_HDR_OFF(payload), sizeof h);
  if (h.magic != OPTICS_SHMEM_HDR_MAGIC) {
    snprintf(why, why_size, "no header of ours (0x%08x where 0x%08x is expected)", h.magic,
             OPTICS_SHMEM_HDR_MAGIC);
    return 0;
  }
  if (h.check != hdr_crc(h)) {
    snprintf(why, why_size, "header check 0x%08x fails (torn or forged)", h.check);
    return 0;
  }
  if (h.version != OPTICS_SHMEM_HDR_VERSION || h.hdr_size != sizeof h) {
    snprintf(why, why_size, "layout version %u (header of %u bytes) where %u is expected", (unsigned)h.version,
             (unsigned)h.hdr_size, OPTICS_SHMEM_HDR_VERSION);
    return 0;
  }
  if (h.payload_size != payload) {
    snprintf(why, why_size, "header gives %u bytes where %zu are expected", h.payload_size, payload);
    return 0;
  }
  return 1;
}

void optics_shmem_unmap(void *map, size_t payload) {
  if (map != nullptr) munmap(map, OPTICS_SHMEM_SEG_SIZE(payload));
}

int optics_shmem_open_or_create(const char *name, size_t length, int *fd_out, void **map_out, int *created_out) {
  if (name == nullptr || map_out == nullptr || length == 0) return -1;
  // hostos refuses a segment another user owns or others could write (EPERM): the marker and the EA flags could
  // have been forged.
  int fd = hostos_shm_open(name, O_RDWR, 0600);
  if (fd >= 0) {
    struct stat st;
    char why[128] = "";
    void *map = MAP_FAILED;
    if (hostos_shm_fstat(fd, &st) != 0) {
      const int err = errno;
      OPTICS_TRACE_ERROR("fstat failed\n");
      report_refusal(name, "cannot read its size");
      close(fd);
      fail_out(fd_out, map_out);
      errno = err;
      return -1;
    }
    // Size first (an empty or half-made file is not mapped), then the header of the mapped segment.
    const size_t total = OPTICS_SHMEM_SEG_SIZE(length);
    if (st.st_size == 0) {
      OPTICS_TRACE_ERROR("0 size shmem file\n");
      snprintf(why, sizeof why, "empty");
    } else if ((size_t)st.st_size != total) {
      OPTICS_TRACE_ERROR("Shmem file size wrong.  Expected %u Actual %lu\n", (unsigned)total,
                         (unsigned long)st.st_size);
      optics_shmem_hdr_check(nullptr, (size_t)st.st_size, length, why, sizeof why);
    } else if ((map = hostos_shm_mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED) {
      OPTICS_TRACE_ERROR("mmap failed on existing file\n");
      snprintf(why, sizeof why, "cannot be mapped: %s", strerror(errno));
    } else if (optics_shmem_hdr_check(map, total, length, why, sizeof why) == 0) {
      OPTICS_TRACE_ERROR("Shmem header refused: %s\n", why);
      munmap(map, total);
      map = MAP_FAILED;
    }
    if (map != MAP_FAILED) {
      if (created_out != nullptr) *created_out = 0;
      OPTICS_TRACE("Mapped to the existing shmem\n");
      if (fd_out != nullptr) *fd_out = fd; else close(fd);
      *map_out = map;
      return 0;
    }
    close(fd);
    move_aside(name, why);
    errno = ENOENT;
  }
  if (errno != ENOENT) {
    // Present but refused (another owner, a link, writable by others) or unreadable: never replace it.
    const int err = errno;
    OPTICS_TRACE_ERROR("shared mem open failed\n");
    report_refusal(name, err == EPERM ? "not a private file of this user (wrong owner, mode, type or links)"
                                      : strerror(err));
    return -1;
  }
  fd = hostos_shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    const int err = errno;
    OPTICS_TRACE_ERROR("shared mem open failed\n");
    report_refusal(name, strerror(err));
    return -1;
  }
  // The file is sized (zeros), the header written, and only then does the caller write its payload: a kill at
  // any point leaves an empty file, a zero header, or a sound segment whose payload the caller's order covers.
  const size_t total = OPTICS_SHMEM_SEG_SIZE(length);
  if (hostos_shm_ftruncate(fd, (off_t)total) != 0) {
    hostos_shm_unlink(name);
    close(fd);
    fail_out(fd_out, map_out);
    OPTICS_TRACE_ERROR("ftruncate failed\n");
    return -1;
  }
  void *map = hostos_shm_mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    hostos_shm_unlink(name);
    close(fd);
    fail_out(fd_out, map_out);
    OPTICS_TRACE_ERROR("mmap failed\n");
    return -1;
  }
  optics_shmem_hdr_fill(map, length);
  if (created_out != nullptr) *created_out = 1;
  OPTICS_TRACE("Created a new shmem\n");
  if (fd_out != nullptr) *fd_out = fd; else close(fd);
  *map_out = map;
  return 0;
}

int optics_shmem_init(void) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  const uint32_t inst = ctx->instance_valid ? ctx->instance : 0;
  char name[kNameBufSize];

  if (ctx->ea_shmem != nullptr) {
    OPTICS_TRACE("EA shared mem already opened\n");
  } else {
    if (!segment_name(name, OPTICS_EA_SHMEM_NAME_FMT, inst)) return -1;
    void *map = nullptr;
    int created = 0;
    const int rc = optics_shmem_open_or_create(name, OPTICS_EA_SHMEM_SIZE, nullptr, &map, &created);
    if (rc != 0) return rc;
    ctx->ea_shmem = static_cast<uint8_t *>(map);
    if (created) {
      memset(ctx->ea_shmem, 0, OPTICS_EA_SHMEM_SIZE);
      OPTICS_TRACE("Creating the EA shmem the first time\n");
    } else {
      OPTICS_TRACE("EA shmem already exists\n");
    }
  }

  if (g_restart_magic_p != nullptr) {
    OPTICS_TRACE("shared mem restart already opened\n");
  } else {
    if (!segment_name(name, OPTICS_SHMEM_NAME_FMT, inst)) return -1;
    void *map = nullptr;
    int created = 0;
    if (optics_shmem_open_or_create(name, kRestartLen, &g_restart_fd, &map, &created) != 0) return -1;
    g_restart_magic_p = static_cast<volatile uint64_t *>(map);
    if (created) *g_restart_magic_p = 0;
    // The segment only ever holds 0 (made, marker not yet written) or the marker: other bytes are damage, not a
    // first start that happens to look like one.
    const uint64_t value = *g_restart_magic_p;
    if (value != 0 && value != OPTICS_RESTART_MAGIC) {
      char why[64];
      snprintf(why, sizeof why, "holds 0x%llx, neither 0 nor the marker", (unsigned long long)value);
      fprintf(stderr, "optics_driver: restart segment %s damaged (%s); overwritten\n", name, why);
      fflush(stderr);
      kq_syslog(kRefusalPriority, "optics_driver: restart segment %s damaged (%s); overwritten", name, why);
      g_damaged = true;
    }
    if (*g_restart_magic_p != OPTICS_RESTART_MAGIC) {
      *g_restart_magic_p = OPTICS_RESTART_MAGIC;
      ctx->restart_flag = 0;
      OPTICS_TRACE("Creating the shmem the first time\n");
    } else {
      ctx->restart_flag = 1;
      OPTICS_TRACE("restart_flag=true\n");
    }
  }

  if (ctx->restart_data != nullptr) {
    OPTICS_TRACE("shared mem already opened\n");
    return 0;
  }
  g_restart_block = map_restart_block();
  ctx->restart_data = g_restart_block;
  return ctx->restart_data != nullptr ? 0 : CERR_POSIX_ENOMEM;
}

void optics_shmem_delete(void) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (g_restart_magic_p != nullptr) {
    optics_shmem_unmap(const_cast<uint64_t *>(g_restart_magic_p), kRestartLen);
    g_restart_magic_p = nullptr;
    OPTICS_TRACE("Unmmaped restart_magic_p\n");
  }
  if (g_restart_fd >= 0) {
    char name[kNameBufSize];
    if (segment_name(name, OPTICS_SHMEM_NAME_FMT, ctx->instance_valid ? ctx->instance : 0))
      hostos_shm_unlink(name);
    close(g_restart_fd);
    g_restart_fd = -1;
    OPTICS_TRACE("Deleted restart_magic_p\n");
  }
  if (ctx->ea_shmem != nullptr) memset(ctx->ea_shmem, 0, OPTICS_EA_SHMEM_SIZE);
}

void optics_shmem_remove_ea(void) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (ctx->ea_shmem == nullptr) return;
  optics_shmem_unmap(ctx->ea_shmem, OPTICS_EA_SHMEM_SIZE);
  ctx->ea_shmem = nullptr;
  char name[kNameBufSize];
  if (segment_name(name, OPTICS_EA_SHMEM_NAME_FMT, ctx->instance_valid ? ctx->instance : 0)) hostos_shm_unlink(name);
}

void optics_shmem_release_local(void) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  g_damaged = false;
  if (g_restart_magic_p != nullptr) optics_shmem_unmap(const_cast<uint64_t *>(g_restart_magic_p), kRestartLen);
  g_restart_magic_p = nullptr;
  if (g_restart_fd >= 0) close(g_restart_fd);
  g_restart_fd = -1;
  if (ctx->ea_shmem != nullptr) optics_shmem_unmap(ctx->ea_shmem, OPTICS_EA_SHMEM_SIZE);
  ctx->ea_shmem = nullptr;
  if (ctx->restart_data != g_restart_block) free(ctx->restart_data);  // a block handed to the records from the heap
  if (g_restart_block != nullptr) unmap_restart_block(g_restart_block);
  g_restart_block = nullptr;
  ctx->restart_data = nullptr;
}

int optics_shmem_restart_fd(void) { return g_restart_fd; }

}  // extern "C"
