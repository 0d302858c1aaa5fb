/*
 * Keeps a process-wide registry of debug categories and captures what is printed through them.
 * debug_init_event fills a caller-owned record and remembers it under its base, debug_register
 * ties a path to a table, and debug_ctl_set_category joins the two by looking the table up as a
 * base. buginf consults only the record's own address and enable word, so printing needs no
 * registration.
 */
#include "hostos/debug/debug.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/debug/debug_ctl.h"

namespace {

constexpr size_t kMaxPath = 255;
constexpr size_t kKeep = 10000;
constexpr size_t kMaxPrint = 2048;

struct Registration {
  void *table;
  void *handle;
};

// Lives as long as the process (no destructor at exit).
struct State {
  std::mutex mu;
  std::map<std::string, Registration> paths;
  std::map<void *, std::map<int, void *>> events;  // base record -> event index -> record
  std::deque<std::string> output;
  FILE *echo = nullptr;
  hostos::ctl::control ctl{HOSTOS_DEBUG_OP_COUNT};
};

State &st() {
  static State *s = new State;
  return *s;
}

// Offset 8 is debug_event_rec.enabled, pinned by the header's static_assert; the record's other
// bytes, including the tail of a longer one, stay as they are.
void write_enable(void *entry, uint64_t v) { memcpy(static_cast<char *>(entry) + 8, &v, sizeof v); }

}  // namespace

extern "C" {

int debug_init_event(void *record, void *base, int index, int level, const char *name, int flags) {
  if (!record || !base || !name) return EINVAL;
  return hostos::c_entry([&]() -> int {
    std::lock_guard<std::mutex> lock(st().mu);
    if (auto e = st().ctl.enter(HOSTOS_DEBUG_OP_INIT_EVENT)) return *e;
    // Nothing after this line can throw, so the null that a new slot starts with is replaced
    // before the lock is released.
    void *&slot = st().events[base][index];  // may allocate: before the record is touched
    debug_event_rec r{};
    r.name = name;
    r.enabled = 0;
    r.index = (uint32_t)index;
    r.level = (uint16_t)level;
    r.flags = (uint16_t)flags;
    // Replaces all 24 bytes, so initialising a record again switches it off; dpa_vee_debug_init
    // saves and restores the enable word for that reason.
    memcpy(record, &r, sizeof r);
    slot = record;
    return 0;
  });
}

int debug_register(const char *path, void *table, void *handle, int arg4, int arg5, int arg6, int arg7) {
  (void)arg4, (void)arg5, (void)arg6, (void)arg7;
  if (!path || !*path || strlen(path) > kMaxPath || !table) return EINVAL;
  return hostos::c_entry([&]() -> int {
    std::lock_guard<std::mutex> lock(st().mu);
    if (auto e = st().ctl.enter(HOSTOS_DEBUG_OP_REGISTER, hostos_ctl_key_name(path))) return *e;
    auto it = st().paths.find(path);
    if (it != st().paths.end()) {
      // With the same path and table only the handle is refreshed, so a restarted owner can
      // register again.
      if (it->second.table != table) return EEXIST;
      it->second.handle = handle;
      return 0;
    }
    st().paths[path] = Registration{table, handle};
    return 0;
  });
}

int debug_cleanup(const char *path) {
  if (!path) return EINVAL;
  return hostos::c_entry([&]() -> int {
    std::lock_guard<std::mutex> lock(st().mu);
    // Events stay recorded under their base, so registering the same table again makes its
    // categories switchable without another debug_init_event.
    return st().paths.erase(path) ? 0 : ENOENT;
  });
}

int buginf(const void *entry, int arg2, int arg3, const char *fmt, ...) {
  (void)arg2, (void)arg3;
  // Must come before the read below: a record address computed from a null table, such as 24 for
  // record 1, stops here.
  if ((uintptr_t)entry < DEBUG_MIN_ENTRY_ADDRESS || !fmt) return 0;
  uint64_t enabled;
  memcpy(&enabled, static_cast<const char *>(entry) + 8, sizeof enabled);
  if (!enabled) return 0;
  char buf[kMaxPrint];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return 0;
  // Out of memory, nothing was printed: 0, as for a category that is off.
  return hostos::c_entry_or(0, 0, [&] {
    std::lock_guard<std::mutex> lock(st().mu);
    st().output.emplace_back(buf);
    if (st().output.size() > kKeep) st().output.pop_front();
    if (st().echo) {
      fputs(buf, st().echo);
      fflush(st().echo);
    }
    return n;
  });
}

void *debug_ctl_table(const char *path) {
  std::lock_guard<std::mutex> lock(st().mu);
  auto it = path ? st().paths.find(path) : st().paths.end();
  return it == st().paths.end() ? nullptr : it->second.table;
}

void *debug_ctl_handle(const char *path) {
  std::lock_guard<std::mutex> lock(st().mu);
  auto it = path ? st().paths.find(path) : st().paths.end();
  return it == st().paths.end() ? nullptr : it->second.handle;
}

int debug_ctl_set_category(const char *path, int index, int on) {
  std::lock_guard<std::mutex> lock(st().mu);
  auto reg = path ? st().paths.find(path) : st().paths.end();
  if (reg == st().paths.end()) return ENOENT;
  // Matches only when the registered table is the very pointer debug_init_event got as base; a
  // table its library filled by hand gives ENOENT.
  auto events = st().events.find(reg->second.table);
  if (events == st().events.end()) return ENOENT;
  auto ev = events->second.find(index);
  if (ev == events->second.end()) return ENOENT;
  write_enable(ev->second, on ? 1 : 0);
  return 0;
}

void debug_ctl_set_entry(void *entry, int on) {
  if ((uintptr_t)entry < DEBUG_MIN_ENTRY_ADDRESS) return;
  write_enable(entry, on ? 1 : 0);
}

size_t debug_ctl_output_count(void) {
  std::lock_guard<std::mutex> lock(st().mu);
  return st().output.size();
}

int debug_ctl_output(size_t index, char *out, size_t outlen) {
  std::lock_guard<std::mutex> lock(st().mu);
  if (index >= st().output.size()) return -1;
  // A ten-character print copied with outlen 4 leaves three characters and a terminator; the
  // return value is still 10, which reveals the cut.
  if (out && outlen) snprintf(out, outlen, "%s", st().output[index].c_str());
  return (int)st().output[index].size();
}

void debug_ctl_output_clear(void) {
  std::lock_guard<std::mutex> lock(st().mu);
  st().output.clear();
}

void debug_ctl_set_echo(FILE *f) {
  std::lock_guard<std::mutex> lock(st().mu);
  st().echo = f;
}

int hostos_debug_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  if (op == HOSTOS_DEBUG_OP_INIT_EVENT && key != HOSTOS_CTL_ANY) return EINVAL;
  return st().ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_debug_ctl_calls(int op) { return st().ctl.calls.calls(op); }

// Records belong to their libraries and are not written here, so a category that was on still
// prints after the reset.
void hostos_debug_ctl_reset(void) {
  std::lock_guard<std::mutex> lock(st().mu);
  st().paths.clear();
  st().events.clear();
  st().output.clear();
  st().echo = nullptr;
  st().ctl.reset();
}

}  // extern "C"

HOSTOS_CTL_REGISTER(debug, hostos_debug_ctl_reset)
