// The register-dump mirror of the older build's print buffer.
//
// The file stays open while the mirror is on: a register dump prints thousands of lines, and opening the file
// through the platform's path rules for each one cost several system calls a line. Each text is written with
// one write() (nothing is held back in a stream buffer, so the file is current after every line); the file is
// closed when the setting goes off and opened afresh when it comes back on or the run directory changes. An
// fstat() confirms that the open file still has its one link and its owner at the start of every debug-shell
// command and otherwise at most every check_interval_ms: a file removed meanwhile (log rotation) or given a
// second name is closed and the path opened again under the same rules, so nothing is written through a planted
// link or a second name. The size the cap is measured against is the file's at that check plus what was written.
#include "older/dump_mirror.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>

#include "core/internal.h"
#include "hostos/rundir/rundir.h"
#include "hostos/settings/settings.h"

namespace VEGA_NS {
namespace {

constexpr uint64_t check_interval_ms = 100;

std::atomic<bool> g_open_reported{false};

uint64_t mono_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// The open dump file, the path it was opened under and its size.
struct Mirror {
  std::mutex mu;
  int fd = -1;
  uint64_t size = 0;
  uint64_t checked_ms = 0;
  bool recheck = false;
  char path[4096] = {};

  void close_file() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  // Whether the open file may take the next text: it was opened under this path and, when a check is due, still
  // has its one link and this user as owner.
  bool still_ours(const char *now) {
    if (fd < 0 || strcmp(now, path) != 0) return false;
    const uint64_t t = mono_ms();
    if (!recheck && t - checked_ms < check_interval_ms) return true;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_nlink != 1 || st.st_uid != geteuid()) return false;
    size = static_cast<uint64_t>(st.st_size), checked_ms = t, recheck = false;
    return true;
  }
  bool open_file(const char *name, const char *now) {
    close_file();
    const int f = hostos_open_file(dump_log_path, O_WRONLY | O_APPEND | O_CREAT);
    struct stat st;
    if (f < 0 || fstat(f, &st) != 0) {
      const int err = errno;
      if (f >= 0) close(f);
      if (!g_open_reported.exchange(true))
        ZERUD_LOG(name, "%s: [WARNING]register dump log not written: %s\n", strerror(err));
      return false;
    }
    fd = f, size = static_cast<uint64_t>(st.st_size), checked_ms = mono_ms(), recheck = false;
    snprintf(path, sizeof path, "%s", now);
    return true;
  }
};

Mirror g_mirror;

}  // namespace

void mirror_recheck() {
  std::lock_guard<std::mutex> g(g_mirror.mu);
  g_mirror.recheck = true;
}

void mirror_print(const char *name, const char *text, size_t text_len, const char *fmt, va_list ap) {
  Mirror &m = g_mirror;
  std::lock_guard<std::mutex> g(m.mu);
  if (!kq_sysctl_get_bool(dump_log_setting, false)) {
    m.close_file();
    return;
  }
  char now[sizeof m.path];
  if (hostos_path(dump_log_path, now, sizeof now) != 0) {
    m.close_file();
    return;
  }
  // The caller's text when it has it whole; else formatted here (a long one takes memory without throwing, and is
  // not mirrored when none is left).
  std::unique_ptr<char[]> own;
  size_t len = text_len;
  if (!text) {
    va_list again;
    va_copy(again, ap);
    const int n = vsnprintf(nullptr, 0, fmt, ap);
    if (n > 0) own.reset(new (std::nothrow) char[static_cast<size_t>(n) + 1]);
    if (own) vsnprintf(own.get(), static_cast<size_t>(n) + 1, fmt, again);
    va_end(again);
    if (!own) return;
    text = own.get(), len = static_cast<size_t>(n);
  }
  if (len == 0) return;
  if (!m.still_ours(now) && !m.open_file(name, now)) return;
  if (m.size >= dump_log_cap) return;
  const size_t room = static_cast<size_t>(std::min<uint64_t>(dump_log_cap - m.size, len));
  const ssize_t w = write(m.fd, text, room);
  if (w < 0)
    m.close_file();
  else
    m.size += static_cast<uint64_t>(w);
}

}  // namespace VEGA_NS
