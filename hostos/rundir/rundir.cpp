#include "hostos/rundir/rundir.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace {

std::mutex g_mu;
std::string g_root;
bool g_have_root = false;

// A directory we may keep files in: ours, not a symlink, no access for others.
bool dir_is_private(const char *path) {
  struct stat st;
  if (lstat(path, &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    errno = EPERM;
    return false;
  }
  if ((st.st_mode & 077) != 0 && chmod(path, 0700) != 0) return false;
  return true;
}

int mkdirs(const std::string &dir) {
  std::string cur;
  size_t pos = 0;
  while (pos <= dir.size()) {
    size_t next = dir.find('/', pos);
    if (next == std::string::npos) next = dir.size();
    cur = dir.substr(0, next);
    if (!cur.empty() && mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    pos = next + 1;
  }
  return 0;
}

}  // namespace

extern "C" {

const char *hostos_root(void) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_have_root) return g_root.c_str();
  const char *env = getenv("HOSTOS_ROOT");
  std::string root;
  if (env && *env) {
    root = env;
  } else {
    char buf[64];
    snprintf(buf, sizeof buf, "/tmp/hostos-%u", (unsigned)geteuid());
    root = buf;
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (mkdirs(root) != 0 || !dir_is_private(root.c_str())) return nullptr;
  g_root = root;
  g_have_root = true;
  return g_root.c_str();
}

void hostos_root_reset(void) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_have_root = false;
  g_root.clear();
}

int hostos_path(const char *platform_path, char *out, size_t outlen) {
  if (!platform_path || !out || outlen == 0) {
    errno = EINVAL;
    return -1;
  }
  // Refuse ".." so no caller-supplied name can climb out of the run directory.
  const char *p = platform_path;
  while (*p) {
    while (*p == '/') ++p;
    const char *end = strchr(p, '/');
    size_t n = end ? (size_t)(end - p) : strlen(p);
    if (n == 2 && p[0] == '.' && p[1] == '.') {
      errno = EINVAL;
      return -1;
    }
    p += n;
  }
  const char *root = hostos_root();
  if (!root) return -1;
  const char *rel = platform_path;
  while (*rel == '/') ++rel;
  int n = snprintf(out, outlen, "%s/%s", root, rel);
  if (n < 0 || (size_t)n >= outlen) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}

int hostos_path_mkparents(const char *platform_path, char *out, size_t outlen) {
  if (hostos_path(platform_path, out, outlen) != 0) return -1;
  std::string dir(out);
  size_t slash = dir.rfind('/');
  if (slash == std::string::npos || slash == 0) return 0;
  return mkdirs(dir.substr(0, slash));
}

int hostos_open_file(const char *platform_path, int flags) {
  char path[4096];
  if (((flags & O_CREAT) ? hostos_path_mkparents(platform_path, path, sizeof path)
                         : hostos_path(platform_path, path, sizeof path)) != 0)
    return -1;
  // Non-blocking for the open itself, so a FIFO planted under the name cannot stall us before the check below.
  int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  if (!(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if ((flags & O_ACCMODE) != O_RDONLY && (st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

ssize_t hostos_write_capped(int fd, const void *buf, size_t len, uint64_t cap) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  uint64_t size = (uint64_t)st.st_size;
  if (size >= cap) {
    errno = EFBIG;
    return -1;
  }
  size_t room = (size_t)((cap - size) < len ? (cap - size) : len);
  return write(fd, buf, room);
}

}  // extern "C"
