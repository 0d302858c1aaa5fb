// PHY host stub: recursive per-die locks, the rmw hook and a recording log callback.
#include "hostos/sim/phyhost/phyhost_ctl.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hostos/common/ctl_kit.h"
#include "hostos/sim/retimer/retimer.h"

namespace {

// Plays the host of the PHY code: a lock per die that its owner may take again, a masked register
// write, and log callbacks that record what they are given. Tests read back depths, call counts
// and log lines, and can make lock or unlock fail. All of it lives in one state behind one mutex,
// and a single condition variable serves the waiters of all dies. Each successful lock needs one
// unlock from the same thread before another thread can get the die.
struct DieLock {
  std::thread::id owner;
  int depth = 0;
  int max_depth = 0;
  uint64_t calls = 0;
};

// One line from the port log callback. instance and port stay -1 when the format does not start
// with the expected prefix.
struct PortLine {
  std::string name;
  int instance;
  int port;
  std::string text;
};

struct State {
  std::mutex mu;
  std::condition_variable cv;
  std::map<uint32_t, DieLock> locks;
  hostos::ctl::control ctl{HOSTOS_PHYHOST_OP_UNLOCK + 1};
  uint64_t underflows = 0;
  uint64_t rmw_calls = 0;
  std::vector<std::pair<std::string, std::string>> log;
  std::vector<PortLine> port_log;
};

State &state() {
  static State s;
  return s;
}

// The injected code for this call of op on die, or 0 when it goes through. Counts the call.
int injected(State &s, int op, uint32_t die) {
  const auto err = s.ctl.enter(op, die);
  return err ? *err : 0;
}

// The whole text of a log format: name for the leading "%s", then the arguments.
std::string format_text(const char *fmt, const char *name, va_list ap) {
  std::string who = name ? name : "";
  if (!fmt) return {};
  if (strncmp(fmt, "%s", 2) != 0) return fmt;
  va_list ap2;
  // The measuring call uses up ap, so the writing call needs its own copy.
  va_copy(ap2, ap);
  int n = vsnprintf(nullptr, 0, fmt + 2, ap);
  std::string rest(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) vsnprintf(rest.data(), rest.size() + 1, fmt + 2, ap2);
  va_end(ap2);
  return who + rest;
}

// Cuts the text to fit and always terminates it; a null or zero length target is skipped.
void copy_out(const std::string &from, char *to, size_t len) {
  if (!to || len == 0) return;
  size_t n = from.size() < len - 1 ? from.size() : len - 1;
  memcpy(to, from.data(), n);
  to[n] = '\0';
}

}  // namespace

extern "C" {

int hostos_phyhost_lock(uint32_t die) {
  State &s = state();
  std::unique_lock<std::mutex> g(s.mu);
  // A map entry does not move when other dies are added, so the reference holds while this thread
  // waits.
  DieLock &l = s.locks[die];
  // Counted before the injected failure, so failed attempts show up in the per-die count too.
  ++l.calls;
  if (int code = injected(s, HOSTOS_PHYHOST_OP_LOCK, die)) return code;
  const auto self = std::this_thread::get_id();
  // Passes at once if the die is free or already held by this thread, which makes the lock
  // recursive. Waiting releases mu, so the owner can get in to unlock.
  s.cv.wait(g, [&] { return l.depth == 0 || l.owner == self; });
  l.owner = self;
  ++l.depth;
  if (l.depth > l.max_depth) l.max_depth = l.depth;
  return 0;
}

int hostos_phyhost_unlock(uint32_t die) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  // An injected failure leaves the lock held at its current depth.
  if (int code = injected(s, HOSTOS_PHYHOST_OP_UNLOCK, die)) return code;
  DieLock &l = s.locks[die];
  // An unlock without a lock, or from a thread that is not the owner, only counts as an underflow
  // and returns 1. The real owner's depth is not touched.
  if (l.depth == 0 || l.owner != std::this_thread::get_id()) {
    ++s.underflows;
    return 1;
  }
  if (--l.depth == 0) {
    l.owner = std::thread::id();
    // All waiters are woken because they share one condition variable: waking a single one might
    // pick a thread waiting for another die.
    s.cv.notify_all();
  }
  return 0;
}

void hostos_phyhost_rmw(uint32_t die, uint32_t addr, uint32_t value, uint32_t mask) {
  {
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    ++s.rmw_calls;
  }
  // Clears bits 4 to 7 of the die number before the register access, so 0x35 becomes 0x05.
  const uint32_t bus_die = die & 0xffffff0fu;
  uint16_t old = 0;
  hostos_retimer_reg_read(bus_die, addr, &old);
  // Bits in the mask come from value, the others keep the old content: old 0x1234, value 0x00ab
  // and mask 0x00ff write 0x12ab.
  hostos_retimer_reg_write(bus_die, addr, static_cast<uint16_t>((value & mask) | (old & ~mask)));
}

int hostos_phyhost_log(const char *fmt, const char *name, ...) {
  // Every format handed to a log callback starts with "%s" for the name; the rest takes the arguments.
  va_list ap;
  va_start(ap, name);
  std::string text = format_text(fmt, name, ap);
  va_end(ap);
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.log.emplace_back(name ? name : "", text);
  return static_cast<int>(text.size());
}

int hostos_phyhost_port_log(const char *fmt, const char *name, ...) {
  static const char prefix[] = "%s: EVT Inst %d, Port %d:";
  PortLine line{name ? name : "", -1, -1, {}};
  va_list ap;
  va_start(ap, name);
  // The integers may be taken only if the format is known to start with them, as va_arg cannot
  // check types. The size minus 1 leaves the terminator out of the comparison, so more text may
  // follow the prefix.
  if (fmt && strncmp(fmt, prefix, sizeof prefix - 1) == 0) {
    va_list ap2;
    // Read from a copy, so that format_text still finds instance and port at the start of ap.
    va_copy(ap2, ap);
    line.instance = va_arg(ap2, int);
    line.port = va_arg(ap2, int);
    va_end(ap2);
  }
  line.text = format_text(fmt, name, ap);
  va_end(ap);
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.port_log.push_back(line);
  return static_cast<int>(line.text.size());
}

int hostos_phyhost_lock_depth(uint32_t die) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  // Looked up with find, so asking about an unused die does not add an entry.
  auto it = s.locks.find(die);
  return it == s.locks.end() ? 0 : it->second.depth;
}

int hostos_phyhost_max_depth(uint32_t die) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  auto it = s.locks.find(die);
  return it == s.locks.end() ? 0 : it->second.max_depth;
}

uint64_t hostos_phyhost_lock_calls(uint32_t die) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  auto it = s.locks.find(die);
  return it == s.locks.end() ? 0 : it->second.calls;
}

// Sum over all dies; 0 once every lock was given back, which lets a test check for balance in one
// call.
int hostos_phyhost_total_depth(void) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  int total = 0;
  for (const auto &l : s.locks) total += l.second.depth;
  return total;
}

uint64_t hostos_phyhost_underflows(void) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return s.underflows;
}

// Accepts only the two lock operations and refuses other numbers with EINVAL before they reach the
// fault table.
int hostos_phyhost_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  if (op != HOSTOS_PHYHOST_OP_LOCK && op != HOSTOS_PHYHOST_OP_UNLOCK) return EINVAL;
  return state().ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_phyhost_ctl_calls(int op) { return state().ctl.calls.calls(op); }

uint64_t hostos_phyhost_rmw_calls(void) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return s.rmw_calls;
}

size_t hostos_phyhost_log_count(void) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return s.log.size();
}

// Returns -1 past the end and leaves the buffers alone. Text that is too long is cut without
// notice.
int hostos_phyhost_log_get(size_t i, char *name, size_t name_len, char *text, size_t text_len) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (i >= s.log.size()) return -1;
  copy_out(s.log[i].first, name, name_len);
  copy_out(s.log[i].second, text, text_len);
  return 0;
}

void hostos_phyhost_log_clear(void) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.log.clear();
}

size_t hostos_phyhost_port_log_count(void) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return s.port_log.size();
}

// Each output may be null when the caller does not need it.
int hostos_phyhost_port_log_get(size_t i, char *name, size_t name_len, int *instance, int *port, char *text,
                                size_t text_len) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (i >= s.port_log.size()) return -1;
  const PortLine &l = s.port_log[i];
  copy_out(l.name, name, name_len);
  if (instance) *instance = l.instance;
  if (port) *port = l.port;
  copy_out(l.text, text, text_len);
  return 0;
}

void hostos_phyhost_port_log_clear(void) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.port_log.clear();
}

// Forgets locks, armed failures, counters and both logs under one hold of mu, so no reader sees
// half of it cleared.
void hostos_phyhost_ctl_reset(void) {
  State &s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.locks.clear();
  s.ctl.reset();
  s.underflows = 0;
  s.rmw_calls = 0;
  s.log.clear();
  s.port_log.clear();
  s.cv.notify_all();
}

}  // extern "C"

HOSTOS_CTL_REGISTER(phyhost, hostos_phyhost_ctl_reset)
