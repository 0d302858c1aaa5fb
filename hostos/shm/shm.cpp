// Restart memory: segments as files in the run directory, mapped shared, created private and exclusive.
#include "hostos/shm/shm.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/rundir/rundir.h"
#include "hostos/rundir/rundir_internal.h"
#include "hostos/shm/shm_ctl.h"
#include "hostos/shm/shm_internal.h"

namespace hostos_shm {
namespace {

// Never destroyed: threads may still map or unmap while the process exits.
hostos::ctl::control &g_ctl = *new hostos::ctl::control{HOSTOS_SHM_FAULT_COUNT};

constexpr const char kSegmentDir[] = "/dev/shm/";

// The platform name's body: without its leading slashes and a leading "dev/", every further '/' made '_'. Empty
// for a name with no body.
std::string segment_body(const char *platform_name) {
  const char *p = platform_name;
  while (*p == '/') ++p;
  if (strncmp(p, "dev/", 4) == 0) p += 4;
  while (*p == '/') ++p;
  std::string body(p);
  for (char &c : body)
    if (c == '/') c = '_';
  return body;
}

}  // namespace

int fault_take(hostos_shm_fault fault) {
  const std::optional<int> e = g_ctl.enter(fault);
  if (!e) return 0;
  return *e != 0 ? *e : EIO;
}

uint64_t fnv1a64(const char *s) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (; *s; ++s) h = (h ^ (unsigned char)*s) * 0x100000001b3ULL;
  return h;
}

int segment_name(const char *platform_name, char *out, size_t outlen);

uint32_t fnv1a32(const char *s) {
  uint32_t h = 0x811c9dc5u;
  for (; *s; ++s) h = (h ^ (unsigned char)*s) * 0x01000193u;
  return h;
}

}  // namespace hostos_shm

using hostos_shm::fault_take;
using hostos_shm::kSegmentDir;
using hostos_shm::segment_body;
using hostos_shm::segment_name;

extern "C" {

// Out of memory the calls below fail with -1 and errno ENOMEM; nothing is opened, made or removed.
int hostos_shm_name(const char *platform_name, char *out, size_t outlen) {
  if (!platform_name || !out || outlen == 0) {
    errno = EINVAL;
    return -1;
  }
  return hostos::c_entry_errno(-1, [&] { return segment_name(platform_name, out, outlen); });
}

}  // extern "C"

namespace hostos_shm {

int segment_name(const char *platform_name, char *out, size_t outlen) {
  const std::string body = segment_body(platform_name);
  if (body.empty()) {
    errno = EINVAL;
    return -1;
  }
  if (body.size() > NAME_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return hostos_path((kSegmentDir + body).c_str(), out, outlen);
}

}  // namespace hostos_shm

extern "C" {

int hostos_shm_open(const char *platform_name, int oflag, mode_t mode) {
  (void)mode;  // platform code asks for 0777; segments are private to their user
  if (int e = fault_take(HOSTOS_SHM_FAULT_OPEN)) {
    errno = e;
    return -1;
  }
  char path[PATH_MAX];
  if (hostos_shm_name(platform_name, path, sizeof path) != 0) return -1;
  if (oflag & O_CREAT) oflag |= O_EXCL;
  // Only this user can make names in the run directory; the file must still be ours, regular and singly linked,
  // reached through no link.
  int fd = hostos::c_entry_errno(-1, [&] {
    const std::string platform = kSegmentDir + segment_body(platform_name);
    return hostos::rundir::open_nofollow(platform.c_str(), oflag & (O_ACCMODE | O_CREAT | O_EXCL));
  });
  if (fd < 0) {
    if (errno == EPERM) fprintf(stderr, "hostos_shm_open: refusing segment %s: %s\n", path, strerror(errno));
    return -1;
  }
  struct stat st;
  int err = 0;
  if (fstat(fd, &st) != 0) {
    err = errno;
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    // one anyone could have written may be forged: never trusted
    err = EPERM;
  } else if ((st.st_mode & 0777) != 0600 && fchmod(fd, 0600) != 0) {
    err = errno;
  }
  if (err) {
    fprintf(stderr, "hostos_shm_open: refusing segment %s: %s\n", path, strerror(err));
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

int hostos_shm_unlink(const char *platform_name) {
  char path[PATH_MAX];
  if (hostos_shm_name(platform_name, path, sizeof path) != 0) return -1;
  return unlink(path);
}

int hostos_shm_fstat(int fd, struct stat *st) {
  if (int e = fault_take(HOSTOS_SHM_FAULT_FSTAT)) {
    errno = e;
    return -1;
  }
  if (fstat(fd, st) != 0) return -1;
  if (fault_take(HOSTOS_SHM_FAULT_SIZE)) st->st_size += 1;
  return 0;
}

int hostos_shm_ftruncate(int fd, off_t length) {
  if (int e = fault_take(HOSTOS_SHM_FAULT_FTRUNCATE)) {
    errno = e;
    return -1;
  }
  return ftruncate(fd, length);
}

void *hostos_shm_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
  if (int e = fault_take(HOSTOS_SHM_FAULT_MMAP)) {
    errno = e;
    return MAP_FAILED;
  }
  return mmap(addr, length, prot, flags, fd, offset);
}

int hostos_shm_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  if (key != HOSTOS_CTL_ANY) return EINVAL;  // no fault point has a key
  return hostos_shm::g_ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_shm_ctl_calls(int op) { return hostos_shm::g_ctl.calls.calls(op); }

void hostos_shm_ctl_reset(void) {
  shmwin_ctl_close_all();
  hostos_shm::g_ctl.reset();
  hostos_shm_unlink_all();
}

int hostos_shm_unlink_all(void) {
  char dir[PATH_MAX];
  if (hostos_path(kSegmentDir, dir, sizeof dir) != 0) return 0;
  DIR *d = opendir(dir);
  if (!d) return 0;
  int n = 0;
  while (struct dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (unlinkat(dirfd(d), e->d_name, 0) == 0) ++n;
  }
  closedir(d);
  return n;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(shm, hostos_shm_ctl_reset)
