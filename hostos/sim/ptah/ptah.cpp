// Alarm service stand-in: only the switch-over entry, with a record of its calls for tests.
#include "hostos/ptah/ptah.h"

#include <mutex>

#include "hostos/clock/clock.h"
#include "hostos/sim/ptah/ptah_ctl.h"

namespace {

struct State {
  std::mutex mu;
  size_t calls = 0;
  uint64_t last_ns = 0;
  int fail_code = 0;
  int fail_count = 0;
};

State &st() {
  static State s;
  return s;
}

}  // namespace

extern "C" {

int ptah_al_standby_go_active(void) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  s.calls++;
  s.last_ns = hostos_clock_mono_ns();
  if (s.fail_code != 0 && s.fail_count != 0) {
    if (s.fail_count > 0) s.fail_count--;
    return s.fail_code;
  }
  return 0;
}

void hostos_ptah_reset(void) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  s.calls = 0;
  s.last_ns = 0;
  s.fail_code = 0;
  s.fail_count = 0;
}

size_t hostos_ptah_go_active_calls(void) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  return s.calls;
}

uint64_t hostos_ptah_go_active_last_ns(void) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  return s.last_ns;
}

void hostos_ptah_fail_go_active(int code, int count) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  s.fail_code = code;
  s.fail_count = code ? count : 0;
}

}  // extern "C"
