/*
 * Keeps named trace buffers in memory, drops their oldest lines once a byte budget is passed, and
 * can mirror each line to a file. Opening registers a buffer in a process-wide registry; writers
 * then work through the handle under the buffer's own lock, while the ctrace_ctl_ readers find it
 * by name. Where both locks are needed, the registry lock is taken before the buffer lock. Buffers
 * are never freed, so a handle stays valid after a reset, though a full reset makes writes through
 * it vanish.
 */
#include "hostos/ctrace/ctrace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/ctrace/ctrace_ctl.h"
#include "hostos/rundir/rundir.h"

namespace {

// Size of the formatting buffer including its terminator, so a stored line has at most 4095
// characters.
constexpr size_t kMaxLine = 4096;
constexpr size_t kEpmText = 63;
constexpr size_t kMaxEpm = 4096;

struct Line {
  uint32_t tracepoint;
  std::string text;
};

}  // namespace

// The mutex guards the lines, byte count, file state, manager and live flag. Name, directory, size
// and flags are set before the buffer is published and not changed afterwards, so readers holding
// only the registry lock may use them.
struct ctrace_buffer {
  std::mutex mu;
  std::string name, dir;
  size_t size = 0;
  uint32_t flags = 0;
  void *levm = nullptr;
  bool live = true;  // false once the registry was reset: writes go nowhere
  std::deque<Line> lines;
  // Sum over the stored lines of text length plus one; it must change together with the deque or
  // eviction goes wrong.
  size_t bytes = 0;
  int fd = -1;
  std::string fd_path;  // the resolved file the fd belongs to (the run directory may change)
};

namespace {

struct Epm {
  int kind;
  std::string text;
};

// Lives as long as the process (no destructor at exit): traces written from exit paths stay safe.
struct State {
  std::mutex mu;
  std::map<std::string, ctrace_buffer *> open;       // by name
  std::vector<std::unique_ptr<ctrace_buffer>> all;   // every buffer ever made; handles never dangle
  hostos::ctl::control ctl{HOSTOS_CTRACE_OP_COUNT};
  std::string process_name;
  // Atomic so that a writer can read it without the registry lock.
  std::atomic<bool> file_output{false};
  std::deque<Epm> epm;
};

State &st() {
  static State *s = new State;
  return *s;
}

bool hex32(const char *s) {
  if (!s || strlen(s) != CTRACE_FORMAT_ID_LEN) return false;
  for (const char *p = s; *p; ++p)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F'))) return false;
  return true;
}

// One path component of our own making: no separators, not "." or "..".
bool plain_component(const char *s) {
  // Name and directory become parts of a path in append_file, so a value that could step out of
  // its directory is refused, as is an empty one or one over 128 characters.
  return s && *s && !strchr(s, '/') && strcmp(s, ".") != 0 && strcmp(s, "..") != 0 && strlen(s) <= 128;
}

// The caller must hold the registry lock, both for the lookup and because a reset clears the map.
ctrace_buffer *find_open(const char *name) {
  if (!name) return nullptr;
  auto it = st().open.find(name);
  return it == st().open.end() ? nullptr : it->second;
}

// Called with the buffer's lock held, which protects the cached descriptor. If the path cannot be
// resolved or the file cannot be opened, the line is left out of the file but remains in memory.
void append_file(ctrace_buffer *b, const std::string &text) {
  const std::string platform = "/var/log/ctrace/" + b->dir + "/" + b->name;
  char path[4096];
  if (hostos_path(platform.c_str(), path, sizeof path) != 0) return;
  // The path is resolved for every line, so a changed run directory closes the old descriptor and
  // opens the file at its new place.
  if (b->fd < 0 || b->fd_path != path) {
    if (b->fd >= 0) close(b->fd);
    b->fd = hostos_open_file(platform.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK);
    b->fd_path = b->fd >= 0 ? path : "";
    if (b->fd < 0) return;
  }
  std::string line = text + "\n";
  (void)hostos_write_capped(b->fd, line.data(), line.size(), b->size);
}

}  // namespace

extern "C" {

void ctrace_set_process_name(const char *name) {
  hostos::c_entry([&] {
    std::lock_guard<std::mutex> lock(st().mu);
    st().process_name = name ? name : "";
  });
}

int ctrace_open_internal(ctrace_handle_t *h, const char *name, size_t size, uint32_t flags, const char *dir,
                         const char *format_id, int reserved) {
  (void)reserved;
  if (!h) return EINVAL;
  *h = nullptr;
  if (!plain_component(name) || !plain_component(dir) || size == 0 || !hex32(format_id)) return EINVAL;
  return hostos::c_entry([&]() -> int {
    std::lock_guard<std::mutex> lock(st().mu);
    // Runs before the lookup, so an injected failure also hits a name that is already open. The
    // output handle is null by then.
    if (auto e = st().ctl.enter(HOSTOS_CTRACE_OP_OPEN, hostos_ctl_key_name(name))) return *e;
    // Reopening a name returns the existing handle; the new size, flags and directory are ignored.
    if (ctrace_buffer *b = find_open(name)) {
      *h = b;
      return 0;
    }
    auto b = std::make_unique<ctrace_buffer>();
    b->name = name;
    b->dir = dir;
    b->size = size;
    b->flags = flags;
    // Room first, so that a failed allocation leaves no name pointing at a buffer nobody keeps.
    st().all.reserve(st().all.size() + 1);
    st().open[name] = b.get();
    *h = b.get();
    st().all.push_back(std::move(b));
    return 0;
  });
}

// The manager is only stored here, for ctrace_ctl_levm to return.
int ctrace_enable_configuration(ctrace_handle_t h, void *levm) {
  if (!h) return EINVAL;
  std::lock_guard<std::mutex> lock(h->mu);
  h->levm = levm;
  return 0;
}

void ctrace_vinternal(ctrace_handle_t h, uint32_t tracepoint, const char *fmt, va_list ap) {
  if (!h || !fmt) return;
  char buf[kMaxLine];
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  if (n < 0) return;
  hostos::c_entry([&] {
    // vsnprintf returns the length the full text would have had, so it is clamped: 5000 becomes
    // 4095. Trailing newlines are then stripped because append_file adds its own.
    std::string text(buf, std::min((size_t)n, sizeof buf - 1));
    while (!text.empty() && text.back() == '\n') text.pop_back();

    // Read before the buffer lock is taken; taking the registry lock under it instead would
    // reverse the order the resets use and could deadlock.
    const bool to_file = st().file_output.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(h->mu);
    if (!h->live) return;
    h->lines.push_back(Line{tracepoint, text});
    h->bytes += text.size() + 1;
    // With a size of 10, two 4-character lines cost 5 each and fit; adding a 2-character line
    // makes 13, so the oldest goes and 8 remain. The newest line is kept even when it alone
    // exceeds the size.
    while (h->lines.size() > 1 && h->bytes > h->size) {
      h->bytes -= h->lines.front().text.size() + 1;
      h->lines.pop_front();
    }
    if (to_file) append_file(h, text);
  });
}

void ctrace_internal(ctrace_handle_t h, uint32_t tracepoint, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ctrace_vinternal(h, tracepoint, fmt, ap);
  va_end(ap);
}

void epm_trace(int kind, const char *text) {
  if (!text) return;
  hostos::c_entry([&] {
    std::lock_guard<std::mutex> lock(st().mu);
    // strnlen stops at 63 bytes, so longer text is cut and need not be terminated within them.
    st().epm.push_back(Epm{kind, std::string(text, strnlen(text, kEpmText))});
    if (st().epm.size() > kMaxEpm) st().epm.pop_front();
  });
}

size_t ctrace_ctl_line_count(const char *name) {
  std::lock_guard<std::mutex> lock(st().mu);
  ctrace_buffer *b = find_open(name);
  if (!b) return 0;
  std::lock_guard<std::mutex> lb(b->mu);
  return b->lines.size();
}

// Returns the full text length even when the copy is cut: "hello" with an outlen of 3 yields "he"
// and 5. A null out just asks for the length. Index 0 is the oldest line kept, so indexes shift as
// lines are evicted.
int ctrace_ctl_line(const char *name, size_t index, char *out, size_t outlen) {
  std::lock_guard<std::mutex> lock(st().mu);
  ctrace_buffer *b = find_open(name);
  if (!b) return -1;
  std::lock_guard<std::mutex> lb(b->mu);
  if (index >= b->lines.size()) return -1;
  const std::string &t = b->lines[index].text;
  if (out && outlen) snprintf(out, outlen, "%s", t.c_str());
  return (int)t.size();
}

long ctrace_ctl_line_tracepoint(const char *name, size_t index) {
  std::lock_guard<std::mutex> lock(st().mu);
  ctrace_buffer *b = find_open(name);
  if (!b) return -1;
  std::lock_guard<std::mutex> lb(b->mu);
  return index < b->lines.size() ? (long)b->lines[index].tracepoint : -1;
}

int ctrace_ctl_is_open(const char *name) {
  std::lock_guard<std::mutex> lock(st().mu);
  return find_open(name) != nullptr;
}

// Zero means the name is not open, since opening refuses a size of zero.
size_t ctrace_ctl_size(const char *name) {
  std::lock_guard<std::mutex> lock(st().mu);
  ctrace_buffer *b = find_open(name);
  return b ? b->size : 0;
}

uint32_t ctrace_ctl_flags(const char *name) {
  std::lock_guard<std::mutex> lock(st().mu);
  ctrace_buffer *b = find_open(name);
  return b ? b->flags : 0;
}

// The pointer remains usable after the lock is released because the buffer is never freed and its
// directory never changes.
const char *ctrace_ctl_dir(const char *name) {
  std::lock_guard<std::mutex> lock(st().mu);
  ctrace_buffer *b = find_open(name);
  return b ? b->dir.c_str() : nullptr;
}

void *ctrace_ctl_levm(const char *name) {
  std::lock_guard<std::mutex> lock(st().mu);
  ctrace_buffer *b = find_open(name);
  if (!b) return nullptr;
  std::lock_guard<std::mutex> lb(b->mu);
  return b->levm;
}

const char *ctrace_ctl_process_name(void) {
  std::lock_guard<std::mutex> lock(st().mu);
  return st().process_name.c_str();
}

int hostos_ctrace_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return st().ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_ctrace_ctl_calls(int op) { return st().ctl.calls.calls(op); }

void ctrace_ctl_set_file_output(int on) {
  st().file_output.store(on != 0);
}

size_t ctrace_ctl_epm_count(void) {
  std::lock_guard<std::mutex> lock(st().mu);
  return st().epm.size();
}

int ctrace_ctl_epm(size_t index, int *kind, char *out, size_t outlen) {
  std::lock_guard<std::mutex> lock(st().mu);
  if (index >= st().epm.size()) return -1;
  if (kind) *kind = st().epm[index].kind;
  if (out && outlen) snprintf(out, outlen, "%s", st().epm[index].text.c_str());
  return (int)st().epm[index].text.size();
}

// Retires every buffer, so opening a name again makes a new one and callers must fetch new
// handles. Holding each buffer's lock waits out a write in progress before its descriptor is
// closed.
void hostos_ctrace_ctl_reset(void) {
  std::lock_guard<std::mutex> lock(st().mu);
  for (auto &b : st().all) {
    std::lock_guard<std::mutex> lb(b->mu);
    b->live = false;
    b->lines.clear();
    b->bytes = 0;
    if (b->fd >= 0) close(b->fd);
    b->fd = -1;
  }
  st().open.clear();
  st().ctl.reset();
  st().epm.clear();
  st().process_name.clear();
  st().file_output = false;
}

}  // extern "C"

namespace {

// Between tests: every buffer emptied and every injection cleared, but the buffers stay open, because a library
// opens its buffers once per process and keeps their handles from one test to the next.
void reset_between_tests() {
  std::lock_guard<std::mutex> lock(st().mu);
  for (auto &b : st().all) {
    std::lock_guard<std::mutex> lb(b->mu);
    b->lines.clear();
    b->bytes = 0;
    // Marking the descriptor closed makes append_file open the file again on the next mirrored
    // line. The live flag, the name map and the process name are left alone, unlike in the full
    // reset.
    if (b->fd >= 0) close(b->fd);
    b->fd = -1;
  }
  st().ctl.reset();
  st().epm.clear();
  st().file_output = false;
}

}  // namespace

HOSTOS_CTL_REGISTER(ctrace, reset_between_tests)
