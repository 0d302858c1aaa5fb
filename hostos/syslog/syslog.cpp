#include "hostos/syslog/syslog.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "hostos/clock/clock.h"
#include "hostos/common/c_entry.h"
#include "hostos/rundir/rundir.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/syslog/syslog_ctl.h"

namespace {

constexpr const char *kLogPath = "/var/log/messages";
constexpr uint64_t kLogCap = 4ull << 20;
constexpr size_t kKeep = 10000;

// Lives as long as the process (no destructor at exit): messages raised from exit paths stay safe.
struct State {
  std::mutex mu;
  std::deque<syslog_ctl_msg> msgs;
  bool rate_limit = true;
  uint64_t suppressed = 0;
  int fd = -1;
  std::string fd_path;      // resolved path of fd (each test has its own run directory)
  std::string failed_path;  // last path we could not open, reported once
};

State &st() {
  static State *s = new State;
  return *s;
}

void copy_text(char *dst, size_t n, const char *src) { snprintf(dst, n, "%s", src ? src : ""); }

// Under st().mu.
void write_log(const std::string &line) {
  char path[4096];
  if (hostos_path(kLogPath, path, sizeof path) != 0) return;
  if (st().fd < 0 || st().fd_path != path) {
    if (st().fd >= 0) close(st().fd);
    // O_NONBLOCK: a FIFO planted under the name must not block us (the open is then refused as not a file).
    st().fd = hostos_open_file(kLogPath, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK);
    if (st().fd < 0) {
      if (st().failed_path != path) fprintf(stderr, "syslog: cannot open %s: %s\n", path, strerror(errno));
      st().failed_path = path;
      st().fd_path.clear();
      return;
    }
    st().fd_path = path;
  }
  (void)hostos_write_capped(st().fd, line.data(), line.size(), kLogCap);
}

std::string stamp() {
  uint64_t ns = hostos_clock_wall_ns();
  time_t secs = (time_t)(ns / 1000000000ull);
  struct tm tm;
  char buf[40] = "";
  if (localtime_r(&secs, &tm)) strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  char out[64];
  snprintf(out, sizeof out, "%s.%03u", buf, (unsigned)(ns % 1000000000ull / 1000000u));
  return out;
}

// Under st().mu: the message's line in the log file.
std::string log_line(const syslog_ctl_msg &m) {
  char head[256];
  if (m.mnemonic[0])
    snprintf(head, sizeof head, "%%%s-%s-%d-%s : ", m.category, m.facility, m.severity, m.mnemonic);
  else
    snprintf(head, sizeof head, "%d: ", m.severity);
  std::string line = stamp() + " " + program_invocation_short_name + "[" + std::to_string(getpid()) + "]: " +
                     head + m.text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  line += '\n';
  return line;
}

// Under st().mu: records the message and writes its log line (from log_line, which callers build before they
// change anything, so that a message that cannot be sent for lack of memory leaves no trace).
void emit(const syslog_ctl_msg &m, const std::string &line) {
  st().msgs.push_back(m);
  if (st().msgs.size() > kKeep) st().msgs.pop_front();
  // A line that cannot be written for lack of memory is skipped, as when the file cannot be opened.
  hostos::c_entry([&] { write_log(line); });
}

// Under st().mu. True when the limit lets this copy through (and notes it).
bool pass_limit(eqo_msg_limit_type *lim) {
  if (!st().rate_limit || !lim) return true;
  const uint64_t now = hostos_clock_mono_ns();
  const uint64_t interval = (uint64_t)(lim->interval_s ? lim->interval_s : 1) * 1000000000ull;
  if ((lim->state & 1u) && now - lim->last_ns < interval) {
    ++lim->suppressed;
    ++st().suppressed;
    return false;
  }
  lim->state |= 1u;
  lim->last_ns = now;
  lim->suppressed = 0;
  return true;
}

}  // namespace

extern "C" {

int eqo_verrmsg(const eqo_msg_rec_type *rec, int severity, va_list ap) {
  if (!rec) return -1;
  // Out of memory the message is not sent: -1, like a message that cannot be raised.
  return hostos::c_entry_or(-1, -1, [&] {
    // Rendered before the lock: formatting may take a while and needs none of our state.
    auto m = std::make_unique<syslog_ctl_msg>();
    *m = syslog_ctl_msg{};
    m->id = rec->id;
    m->severity = (severity >= 0 && severity <= 7) ? severity : EQO_MSG_SEVERITY(rec);
    copy_text(m->facility, sizeof m->facility, rec->facility);
    copy_text(m->category, sizeof m->category, rec->category);
    copy_text(m->mnemonic, sizeof m->mnemonic, rec->mnemonic);
    if (rec->format) vsnprintf(m->text, sizeof m->text, rec->format, ap);
    std::lock_guard<std::mutex> lock(st().mu);
    const std::string line = log_line(*m);
    if (!pass_limit(rec->limit)) return 1;
    emit(*m, line);
    return 0;
  });
}

int eqo_errmsg(const eqo_msg_rec_type *rec, int severity, ...) {
  va_list ap;
  va_start(ap, severity);
  int rc = eqo_verrmsg(rec, severity, ap);
  va_end(ap);
  return rc;
}

int kq_syslog(int prio, const char *fmt, ...) {
  if (!fmt) return -1;
  va_list ap;
  va_start(ap, fmt);
  // Out of memory the message is not sent: -1.
  const int rc = hostos::c_entry_or(-1, -1, [&] {
    auto m = std::make_unique<syslog_ctl_msg>();
    *m = syslog_ctl_msg{};
    m->severity = prio & 7;
    vsnprintf(m->text, sizeof m->text, fmt, ap);
    std::lock_guard<std::mutex> lock(st().mu);
    emit(*m, log_line(*m));
    return 0;
  });
  va_end(ap);
  return rc;
}

size_t syslog_ctl_count(void) {
  std::lock_guard<std::mutex> lock(st().mu);
  return st().msgs.size();
}

int syslog_ctl_get(size_t index, syslog_ctl_msg *out) {
  std::lock_guard<std::mutex> lock(st().mu);
  if (!out || index >= st().msgs.size()) return -1;
  *out = st().msgs[index];
  return 0;
}

void syslog_ctl_clear(void) {
  std::lock_guard<std::mutex> lock(st().mu);
  st().msgs.clear();
  st().suppressed = 0;
}

void hostos_syslog_ctl_reset(void) {
  std::lock_guard<std::mutex> lock(st().mu);
  st().msgs.clear();
  st().suppressed = 0;
  st().rate_limit = true;
}

void syslog_ctl_set_rate_limit(int on) {
  std::lock_guard<std::mutex> lock(st().mu);
  st().rate_limit = on != 0;
}

uint64_t syslog_ctl_suppressed(void) {
  std::lock_guard<std::mutex> lock(st().mu);
  return st().suppressed;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(syslog, hostos_syslog_ctl_reset)
