// Alarm service stand-in: only the switch-over entry, with a record of its calls for tests.
#include "hostos/ptah/ptah.h"

#include <mutex>

#include "hostos/clock/clock.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/sim/ptah/ptah_ctl.h"

namespace {

struct State {
  std::mutex mu;
  hostos::ctl::control ctl{HOSTOS_PTAH_OP_COUNT};
  uint64_t last_ns = 0;
};

State &st() {
  static State *s = new State;  // never destroyed: callers may run while the process exits
  return *s;
}

}  // namespace

extern "C" {

int ptah_al_standby_go_active(void) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  s.last_ns = hostos_clock_mono_ns();
  return s.ctl.enter(HOSTOS_PTAH_OP_GO_ACTIVE).value_or(0);
}

void hostos_ptah_ctl_reset(void) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  s.ctl.reset();
  s.last_ns = 0;
}

int hostos_ptah_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  if (key != HOSTOS_CTL_ANY) return EINVAL;  // the one call has no key
  return st().ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_ptah_ctl_calls(int op) { return st().ctl.calls.calls(op); }

uint64_t hostos_ptah_go_active_last_ns(void) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  return s.last_ns;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(ptah, hostos_ptah_ctl_reset)
