#include "hostos/settings/kvfile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include <mutex>
#include <set>
#include <unordered_set>

#include "hostos/common/c_entry.h"
#include "hostos/rundir/rundir.h"

namespace hostos::kv {

namespace {

std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

bool key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

bool fail(std::string &err, unsigned line, const char *why) {
  err = "line " + std::to_string(line) + ": " + why;
  return false;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Files this process replaced through write_file: a watch with a notice time looks at once when the count moved.
std::atomic<uint64_t> g_writes{0};

// Real time, not the hostos clock: other processes write in real time, and a test's virtual clock may stand still.
int64_t mono_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

}  // namespace

bool parse(std::string_view text, std::vector<Entry> &out, std::string &err) {
  out.clear();
  std::set<std::string, std::less<>> seen;
  unsigned lineno = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    ++lineno;
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLine) return out.clear(), fail(err, lineno, "line too long");
    for (char c : line) {
      unsigned char u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u >= 0x7f) return out.clear(), fail(err, lineno, "character not allowed");
    }
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return out.clear(), fail(err, lineno, "expected \"key = value\"");
    std::string_view key = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    if (key.empty() || key.size() > kMaxKey) return out.clear(), fail(err, lineno, "bad key length");
    for (char c : key)
      if (!key_char(c)) return out.clear(), fail(err, lineno, "bad character in key");
    if (seen.count(key)) return out.clear(), fail(err, lineno, "duplicate key");
    if (out.size() >= kMaxEntries) return out.clear(), fail(err, lineno, "too many entries");
    seen.emplace(key);
    out.push_back(Entry{std::string(key), std::string(value), lineno});
  }
  err.clear();
  return true;
}

bool parse_u64(std::string_view v, uint64_t max, uint64_t *out) {
  if (v.empty()) return false;
  unsigned base = 10;
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    base = 16;
    v.remove_prefix(2);
  }
  if (v.size() > 20) return false;
  uint64_t n = 0;
  for (char c : v) {
    int d = hexval(c);
    if (d < 0 || (unsigned)d >= base) return false;
    if (n > (UINT64_MAX - (uint64_t)d) / base) return false;
    n = n * base + (uint64_t)d;
  }
  if (n > max) return false;
  *out = n;
  return true;
}

bool parse_i64(std::string_view v, int64_t min, int64_t max, int64_t *out) {
  bool neg = !v.empty() && v[0] == '-';
  if (neg) v.remove_prefix(1);
  uint64_t mag = 0;
  if (!parse_u64(v, neg ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX, &mag)) return false;
  int64_t n = neg ? (mag == (uint64_t)INT64_MAX + 1 ? INT64_MIN : -(int64_t)mag) : (int64_t)mag;
  if (n < min || n > max) return false;
  *out = n;
  return true;
}

bool parse_bool(std::string_view v, bool *out) {
  if (v == "1" || v == "true") return *out = true, true;
  if (v == "0" || v == "false") return *out = false, true;
  return false;
}

bool parse_mac(std::string_view v, size_t n, uint8_t *out) {
  if (n == 0 || v.size() != n * 3 - 1) return false;
  uint8_t tmp[16];
  if (n > sizeof tmp) return false;
  for (size_t i = 0; i < n; ++i) {
    int hi = hexval(v[i * 3]), lo = hexval(v[i * 3 + 1]);
    if (hi < 0 || lo < 0) return false;
    if (i + 1 < n && v[i * 3 + 2] != ':') return false;
    tmp[i] = (uint8_t)(hi << 4 | lo);
  }
  for (size_t i = 0; i < n; ++i) out[i] = tmp[i];
  return true;
}

bool parse_ipv4(std::string_view v, uint32_t *out) {
  uint32_t addr = 0;
  for (int part = 0; part < 4; ++part) {
    size_t dot = v.find('.');
    std::string_view num = part < 3 ? v.substr(0, dot) : v;
    if (part < 3 && dot == std::string_view::npos) return false;
    if (num.empty() || num.size() > 3) return false;
    uint64_t n = 0;
    for (char c : num)
      if (c < '0' || c > '9') return false;
    if (!parse_u64(num, 255, &n)) return false;
    addr = addr << 8 | (uint32_t)n;
    if (part < 3) v.remove_prefix(dot + 1);
  }
  *out = addr;
  return true;
}

Stamp stamp(const char *platform_path) {
  Stamp s;
  char *path = s.path.data();
  if (hostos_path(platform_path, path, s.path.size()) != 0) {
    s.path.fill(0);
    return s;
  }
  struct stat st;
  if (lstat(path, &st) != 0) return s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime_ns = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
  s.ctime_ns = (int64_t)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec;
  return s;
}

int read_file(const char *platform_path, size_t cap, std::string &out) {
  out.clear();
  int fd = hostos_open_file(platform_path, O_RDONLY);
  if (fd < 0) return errno ? errno : EIO;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    return e;
  }
  if ((uint64_t)st.st_size > cap) {
    close(fd);
    return EFBIG;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      out.clear();
      return e;
    }
    if (n == 0) break;
    if (out.size() + (size_t)n > cap) {  // grew while we read
      close(fd);
      out.clear();
      return EFBIG;
    }
    hostos::c_entry_undo close_fd([fd] { close(fd); });  // out of memory the descriptor is not left open
    out.append(buf, (size_t)n);
    close_fd.done();
  }
  close(fd);
  return 0;
}

int write_file(const char *platform_path, std::string_view text) {
  char path[4096];
  if (hostos_path_mkparents(platform_path, path, sizeof path) != 0) return errno ? errno : EIO;
  std::string tmp = std::string(path) + ".tmpXXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      unlink(tmp.c_str());
      return e;
    }
    done += (size_t)n;
  }
  close(fd);
  if (rename(tmp.c_str(), path) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    return e;
  }
  g_writes.fetch_add(1, std::memory_order_release);  // after the rename: a look that sees the count sees its event
  return 0;
}

bool edit_text(std::string_view text, const char *key, const char *value, std::string &out) {
  if (!key) return false;
  std::vector<Entry> entries;
  std::string err;
  if (!parse(text, entries, err)) return false;
  // Check the new line on its own so a bad key or value never reaches the file.
  if (value) {
    std::vector<Entry> one;
    if (!parse(std::string(key) + " = " + value + "\n", one, err) || one.size() != 1 || one[0].key != key ||
        one[0].value != value)
      return false;
  }
  out.clear();
  bool done = false;
  size_t pos = 0, next_entry = 0;
  unsigned lineno = 0;
  while (pos < text.size()) {
    ++lineno;
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (next_entry < entries.size() && entries[next_entry].line == lineno) {
      if (entries[next_entry++].key == key) {
        if (value) out += std::string(key) + " = " + value + "\n";
        done = true;
        continue;
      }
    }
    out.append(line);
    out += '\n';
  }
  if (!done && value) out += std::string(key) + " = " + value + "\n";
  return true;
}

int edit_file(const char *platform_path, size_t cap, const char *key, const char *value) {
  std::string text, out;
  int rc = read_file(platform_path, cap, text);
  if (rc != 0 && rc != ENOENT) return rc;
  if (!edit_text(text, key, value, out)) return EINVAL;
  if (out.size() > cap) return EFBIG;
  return write_file(platform_path, out);
}

const char *intern(std::string_view s) {
  static std::mutex mu;
  static auto *pool = new std::unordered_set<std::string>();  // never freed: callers keep the pointers
  std::lock_guard<std::mutex> lock(mu);
  return pool->emplace(s).first->c_str();
}

namespace {

// Bumped in every forked child: an inotify instance inherited from the parent is shared with it, and reading it
// would take the parent's events.
std::atomic<uint64_t> g_fork_gen{1};
void forked_child() { g_fork_gen.fetch_add(1, std::memory_order_relaxed); }
const bool g_fork_hook = pthread_atfork(nullptr, nullptr, forked_child) == 0;

constexpr uint32_t kDirEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

Watch::~Watch() {
  if (fd_ >= 0) close(fd_);
}

// The inotify instance outlives its watches: closing one waits for the kernel to retire its marks (a millisecond
// or two), and rigs re-arm a watch for every input. Only a forked child's inherited instance, shared with the
// parent, is closed, never touched: removing its watch would remove the parent's.
void Watch::disarm() {
  if (fd_ >= 0 && fork_gen_ != g_fork_gen.load(std::memory_order_relaxed)) {
    close(fd_);
    fd_ = -1;
  } else if (wd_ >= 0) {
    inotify_rm_watch(fd_, wd_);
    drain();
  }
  wd_ = -1;
  root_[0] = '\0';
  exact_ = false;
}

// Reads and drops every queued event (those of a removed watch, its IN_IGNORED among them).
void Watch::drain() {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
}

bool Watch::arm(const char *platform_path) {
  char path[4096];
  if (!g_fork_hook) return false;
  errno = 0;
  if (hostos_path(platform_path, path, sizeof path) != 0) {
    if (errno == ENOMEM) throw std::bad_alloc();  // the caller's out-of-memory answer, not "no watch"
    return false;
  }
  const char *root = hostos_root();
  const size_t root_len = root != nullptr ? strlen(root) : 0;
  if (root == nullptr || root_len >= root_.size()) return false;
  if (fd_ < 0) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
    fork_gen_ = g_fork_gen.load(std::memory_order_relaxed);
  }
  // The file's directory, or the nearest existing parent inside the run directory: its events say when the
  // missing part appears.
  for (bool exact = true;; exact = false) {
    char *slash = strrchr(path, '/');
    if (slash == nullptr || (size_t)(slash - path) < root_len) break;
    *slash = '\0';
    const int wd = inotify_add_watch(fd_, path, kDirEvents | IN_DONT_FOLLOW | IN_ONLYDIR);
    if (wd >= 0) {
      wd_ = wd;
      memcpy(root_.data(), root, root_len + 1);
      exact_ = exact;
      return true;
    }
    if (errno != ENOENT && errno != ENOTDIR) break;
  }
  return false;
}

bool Watch::changed(const char *platform_path) {
  if (notice_ns_ <= 0) return look(platform_path);
  const uint64_t writes = g_writes.load(std::memory_order_acquire);
  const int64_t now = mono_ns();
  if (wd_ >= 0 && !pending_ && writes == seen_writes_ && now - last_look_ns_ < notice_ns_ &&
      fork_gen_ == g_fork_gen.load(std::memory_order_relaxed))
    return false;
  const bool answer = look(platform_path);  // recorded only once it did not throw
  seen_writes_ = writes;
  last_look_ns_ = now;
  return answer;
}

bool Watch::look(const char *platform_path) {
  errno = 0;
  const char *root = wd_ >= 0 ? hostos_root() : nullptr;
  if (wd_ >= 0 && root == nullptr && errno == ENOMEM) throw std::bad_alloc();  // as arm() answers it
  if (root != nullptr && strcmp(root_.data(), root) == 0 && fork_gen_ == g_fork_gen.load(std::memory_order_relaxed)) {
    // Every queued event is read: one answer covers them all. Events on the watched directory itself, a lost
    // event or a parent watched in place of the file's directory call for a new watch.
    bool any = false, rearm = !exact_;
    for (;;) {
      alignas(inotify_event) char buf[4096];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0 && errno != EAGAIN) any = rearm = true;  // the watch is no longer to be trusted
        break;
      }
      for (ssize_t at = 0; at + (ssize_t)sizeof(inotify_event) <= n;) {
        const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
        at += (ssize_t)sizeof(inotify_event) + e->len;
        // An overflow names no watch; any other event of a watch since removed says nothing of this one.
        if (!(e->mask & IN_Q_OVERFLOW) && e->wd != wd_) continue;
        any = true;
        if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) rearm = true;
      }
    }
    if (any) pending_ = true;
    if (!rearm || !any) return pending_;
  }
  disarm();
  pending_ = true;
  arm(platform_path);
  return true;
}

std::string current_root() {
  const char *r = hostos_root();
  return r ? r : "";
}

}  // namespace hostos::kv
