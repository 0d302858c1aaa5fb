#include "hostos/rundir/rundir.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/common/c_entry.h"
#include "hostos/rundir/rundir_internal.h"

namespace {

constexpr uint64_t kLockRetryMs = 10;

// Never destroyed: a thread of the process may still ask for the root while exit runs the destructors.
std::mutex &root_mu() {
  static std::mutex *m = new std::mutex;
  return *m;
}
std::string &root_text() {
  static std::string *r = new std::string;
  return *r;
}
bool g_have_root = false;

std::string &root_problem_text() {
  static std::string *r = new std::string;
  return *r;
}

// A directory we may keep files in: ours, not a symlink, no access for others. One that someone else made (or
// could have filled) is refused, with what is wrong in `why`; group or world read and search bits of our own
// are taken away.
bool dir_is_private(const char *path, std::string &why) {
  struct stat st;
  if (lstat(path, &st) != 0) {
    why = std::string("cannot be examined: ") + strerror(errno);
    return false;
  }
  errno = EPERM;
  if (S_ISLNK(st.st_mode)) {
    why = "is a symbolic link, not a directory";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    why = "is not a directory";
    return false;
  }
  if (st.st_uid != geteuid()) {
    why = "is owned by uid " + std::to_string(st.st_uid) + ", not by this user (uid " + std::to_string(geteuid()) +
          ")";
    return false;
  }
  if ((st.st_mode & 022) != 0) {
    why = "can be written by other users (mode " + std::to_string((st.st_mode >> 6) & 7) +
          std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) + ")";
    return false;
  }
  if ((st.st_mode & 077) != 0 && chmod(path, 0700) != 0) {
    why = std::string("cannot be made private: ") + strerror(errno);
    return false;
  }
  return true;
}

// A directory under dfd, opened without following a link: ours and private (created 0700 when asked). -1 with
// errno (EPERM for a link, another type or another owner).
int open_private_dir(int dfd, const char *name, bool create) {
  int fd = openat(dfd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create) {
    if (mkdirat(dfd, name, 0700) != 0 && errno != EEXIST) return -1;
    fd = openat(dfd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    if (errno == ENOTDIR || errno == ELOOP) errno = EPERM;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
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

const char *root_locked();

}  // namespace

extern "C" {

// Out of memory the calls below fail like any other failure: NULL or -1 with errno ENOMEM, nothing opened.
const char *hostos_root(void) {
  return hostos::c_entry_errno<const char *>(nullptr, [] { return root_locked(); });
}

}  // extern "C"

namespace {

const char *root_locked() {
  std::lock_guard<std::mutex> lock(root_mu());
  if (g_have_root) return root_text().c_str();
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
  std::string why;
  if (mkdirs(root) != 0) {
    const int e = errno;
    why = std::string("cannot be created: ") + strerror(e);
    root_problem_text() = root + " " + why;
    errno = e;
    return nullptr;
  }
  if (!dir_is_private(root.c_str(), why)) {
    const int e = errno;
    root_problem_text() = root + " " + why;
    errno = e;
    return nullptr;
  }
  root_problem_text().clear();
  root_text() = std::move(root);
  g_have_root = true;
  return root_text().c_str();
}

}  // namespace

extern "C" {

void hostos_root_problem(char *buf, size_t len) {
  if (buf == nullptr || len == 0) return;
  std::lock_guard<std::mutex> lock(root_mu());
  snprintf(buf, len, "%s", g_have_root ? "" : root_problem_text().c_str());
}

void hostos_root_reset(void) {
  std::lock_guard<std::mutex> lock(root_mu());
  g_have_root = false;
  root_text().clear();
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
  // Out of memory some parents may exist already; the next call makes the rest.
  return hostos::c_entry_errno(-1, [&] {
    std::string dir(out);
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos || slash == 0) return 0;
    return mkdirs(dir.substr(0, slash));
  });
}

int hostos_open_file(const char *platform_path, int flags) {
  const int fd = hostos::c_entry_errno(-1, [&] { return hostos::rundir::open_nofollow(platform_path, flags); });
  if (fd < 0) return -1;
  struct stat st;
  if ((flags & O_ACCMODE) != O_RDONLY && fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

int hostos_flock_bounded(int fd, int op, uint64_t wait_ms) {
  const uint64_t deadline = hostos_clock_mono_ms() + wait_ms;
  for (;;) {
    if (flock(fd, op | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return -1;
    if (hostos_clock_mono_ms() >= deadline) {
      errno = EWOULDBLOCK;
      return -1;
    }
    hostos_sleep_ms(kLockRetryMs);
  }
}

}  // extern "C"

namespace hostos::rundir {

int open_nofollow(const char *platform_path, int flags, bool precise) {
  char path[4096];
  if (hostos_path(platform_path, path, sizeof path) != 0) return -1;
  const char *root = hostos_root();
  if (!root) return -1;
  // The components are split before any descriptor is open, so that running out of memory leaks none.
  std::string rel(path + strlen(root));
  std::vector<std::string> parts;
  for (size_t pos = 0; pos <= rel.size();) {
    size_t next = rel.find('/', pos);
    if (next == std::string::npos) next = rel.size();
    std::string part = rel.substr(pos, next - pos);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    pos = next + 1;
  }
  if (parts.empty()) {
    errno = EISDIR;
    return -1;
  }
  // Walk from the run directory one component at a time, never through a link: a symlinked directory planted on
  // the way cannot lead the write outside.
  int dfd = open(root, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return -1;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int sub = open_private_dir(dfd, parts[i].c_str(), (flags & O_CREAT) != 0);
    int e = errno;
    close(dfd);
    if (sub < 0) {
      errno = e;
      return -1;
    }
    dfd = sub;
  }
  // Non-blocking for the open itself, so a FIFO planted under the name cannot stall us before the check below.
  // Truncation waits for the check: a planted hard link must not cost the file it points at its content.
  int fd = openat(dfd, parts.back().c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  int e = errno;
  close(dfd);
  if (fd < 0) {
    errno = e == ELOOP && !precise ? EPERM : e;  // the name is a link
    return -1;
  }
  // A second link means the content may be a file outside; none at all only that a writer replaced the name (by
  // rename) since our open.
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink > 1) {
    e = !precise || S_ISREG(st.st_mode) ? EPERM : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    errno = e;
    return -1;
  }
  if (!(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY && ftruncate(fd, 0) != 0) {
    e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace hostos::rundir

extern "C" {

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

namespace hostos::rundir {

int read_exact(int fd, const struct stat &st, void *dst) {
  const size_t size = (size_t)st.st_size;
  size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, static_cast<uint8_t *>(dst) + got, size - got, (off_t)got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EAGAIN;  // cut short since the size was taken
    got += (size_t)n;
  }
  // Nothing past the end, and the file as it stood: a rewrite in place moves its change times.
  uint8_t extra;
  struct stat now;
  if (pread(fd, &extra, 1, (off_t)size) != 0 || fstat(fd, &now) != 0 || now.st_size != st.st_size ||
      now.st_mtim.tv_sec != st.st_mtim.tv_sec || now.st_mtim.tv_nsec != st.st_mtim.tv_nsec ||
      now.st_ctim.tv_sec != st.st_ctim.tv_sec || now.st_ctim.tv_nsec != st.st_ctim.tv_nsec)
    return EAGAIN;
  return 0;
}

int read_regular_file(const char *path, size_t cap, std::string &out) {
  out.clear();
  // Non-blocking, so a FIFO cannot hold the caller; nothing is read before the type is known.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  hostos::c_entry_undo close_fd([fd] { close(fd); });  // never done: closes however the read ends
  struct stat st;
  int err = 0;
  if (fstat(fd, &st) != 0) err = errno;
  else if (S_ISDIR(st.st_mode)) err = EISDIR;
  else if (!S_ISREG(st.st_mode)) err = EINVAL;
  else if ((uint64_t)st.st_size > cap) err = EFBIG;
  if (err == 0) {
    out.resize((size_t)st.st_size);
    err = read_exact(fd, st, out.data());
  }
  if (err != 0) out.clear();
  return err;
}

const char *read_error_text(int err) {
  switch (err) {
    case EISDIR: return "a directory, not a regular file";
    case EINVAL: return "not a regular file";
    case EFBIG: return "larger than the limit";
    case ENODATA: return "shorter than the least it may be";
    case EAGAIN: return "changed while it was read";
    case ELOOP: return "a symbolic link";
    case EPERM: return "not a private file of this user (a link on the way, another owner or a second link)";
    default: return strerror(err);
  }
}

}  // namespace hostos::rundir

extern "C" {

int hostos_read_file(const char *platform_path, size_t min, size_t cap, void **data, size_t *len) {
  if (data != nullptr) *data = nullptr;
  if (len != nullptr) *len = 0;
  if (platform_path == nullptr || data == nullptr || len == nullptr || min > cap) return EINVAL;
  const int fd = hostos::c_entry_errno(-1, [&] {
    return hostos::rundir::open_nofollow(platform_path, O_RDONLY | O_NONBLOCK, true);
  });
  if (fd < 0) return errno;
  struct stat st;
  int err = fstat(fd, &st) != 0                ? errno
            : (uint64_t)st.st_size > cap       ? EFBIG
            : (uint64_t)st.st_size < min       ? ENODATA
                                               : 0;
  void *buf = nullptr;
  if (err == 0 && (buf = malloc(st.st_size > 0 ? (size_t)st.st_size : 1)) == nullptr) err = ENOMEM;
  if (err == 0) err = hostos::rundir::read_exact(fd, st, buf);
  close(fd);
  if (err != 0) {
    free(buf);
    return err;
  }
  *data = buf;
  *len = (size_t)st.st_size;
  return 0;
}

const char *hostos_read_file_error(int err) { return hostos::rundir::read_error_text(err); }

}  // extern "C"
