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

#include "hostos/shm/shm.h"
#include "hostos/syslog/syslog.h"
#include "optics_core.h"
#include "optics_shmem_internal.h"

namespace {

constexpr size_t kNameBufSize = 24;
constexpr size_t kRestartLen = sizeof(uint64_t);

volatile uint64_t *g_restart_magic_p = nullptr;
int g_restart_fd = -1;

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

}  // namespace

extern "C" {

int optics_shmem_damaged(void) { return g_damaged ? 1 : 0; }

int optics_shmem_open_or_create(const char *name, size_t length, int *fd_out, void **map_out, int *created_out) {
  if (name == nullptr || map_out == nullptr || length == 0) return -1;
  // hostos refuses a segment another user owns or others could write (EPERM): the marker and the EA flags could
  // have been forged.
  int fd = hostos_shm_open(name, O_RDWR, 0600);
  if (fd >= 0) {
    struct stat st;
    char why[96] = "";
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
    if (st.st_size == 0) {
      OPTICS_TRACE_ERROR("0 size shmem file\n");
      snprintf(why, sizeof why, "empty");
    } else if ((size_t)st.st_size != length) {
      OPTICS_TRACE_ERROR("Shmem file size wrong.  Expected %u Actual %lu\n", (unsigned)length,
                         (unsigned long)st.st_size);
      snprintf(why, sizeof why, "%lu bytes where %u are expected", (unsigned long)st.st_size, (unsigned)length);
    } else if ((map = hostos_shm_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED) {
      OPTICS_TRACE_ERROR("mmap failed on existing file\n");
      snprintf(why, sizeof why, "cannot be mapped: %s", strerror(errno));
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
  if (hostos_shm_ftruncate(fd, (off_t)length) != 0) {
    hostos_shm_unlink(name);
    close(fd);
    fail_out(fd_out, map_out);
    OPTICS_TRACE_ERROR("ftruncate failed\n");
    return -1;
  }
  void *map = hostos_shm_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    hostos_shm_unlink(name);
    close(fd);
    fail_out(fd_out, map_out);
    OPTICS_TRACE_ERROR("mmap failed\n");
    return -1;
  }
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
  ctx->restart_data = static_cast<optics_restart_data *>(calloc(1, sizeof(optics_restart_data)));
  return ctx->restart_data != nullptr ? 0 : OPTICS_ENOMEM;
}

void optics_shmem_delete(void) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (g_restart_magic_p != nullptr) {
    munmap(const_cast<uint64_t *>(g_restart_magic_p), kRestartLen);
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
  munmap(ctx->ea_shmem, OPTICS_EA_SHMEM_SIZE);
  ctx->ea_shmem = nullptr;
  char name[kNameBufSize];
  if (segment_name(name, OPTICS_EA_SHMEM_NAME_FMT, ctx->instance_valid ? ctx->instance : 0)) hostos_shm_unlink(name);
}

void optics_shmem_release_local(void) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  g_damaged = false;
  if (g_restart_magic_p != nullptr) munmap(const_cast<uint64_t *>(g_restart_magic_p), kRestartLen);
  g_restart_magic_p = nullptr;
  if (g_restart_fd >= 0) close(g_restart_fd);
  g_restart_fd = -1;
  if (ctx->ea_shmem != nullptr) munmap(ctx->ea_shmem, OPTICS_EA_SHMEM_SIZE);
  ctx->ea_shmem = nullptr;
  free(ctx->restart_data);
  ctx->restart_data = nullptr;
}

int optics_shmem_restart_fd(void) { return g_restart_fd; }

}  // extern "C"
