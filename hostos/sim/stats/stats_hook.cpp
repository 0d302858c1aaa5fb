// The read hook of the statistics stand-in: a test's callback run inside a chosen read, so that a test can hold
// a reader in the middle of its work (stats_ctl.h).
#include <errno.h>

#include <mutex>

#include "hostos/sim/stats/stats_ctl.h"
#include "hostos/sim/stats/stats_hook_internal.h"

namespace {

struct hook {
  std::mutex mu;
  int op = -1;
  uint64_t key = HOSTOS_CTL_ANY;
  int skip = 0;
  int left = 0;  // 0: until removed
  void (*fn)(void *) = nullptr;
  void *arg = nullptr;
};

hook &the_hook() {
  static hook *h = new hook;  // never destroyed: a reader may run while the process exits
  return *h;
}

}  // namespace

int hostos_stats_ctl_read_hook(int op, uint64_t key, int skip, int count, void (*fn)(void *arg), void *arg) {
  if (fn != nullptr && op != HOSTOS_STATS_OP_SRM_READ && op != HOSTOS_STATS_OP_SRM_VOQ_READ) return EINVAL;
  if (skip < 0 || count < 0) return EINVAL;
  hook &h = the_hook();
  std::lock_guard lock(h.mu);
  h.op = fn != nullptr ? op : -1;
  h.key = key;
  h.skip = skip;
  h.left = count;
  h.fn = fn;
  h.arg = arg;
  return 0;
}

void hostos_stats_hook_run(int op, uint64_t key) {
  hook &h = the_hook();
  void (*fn)(void *) = nullptr;
  void *arg = nullptr;
  {
    std::lock_guard lock(h.mu);
    if (h.fn == nullptr || h.op != op || (h.key != HOSTOS_CTL_ANY && h.key != key)) return;
    if (h.skip > 0) {
      h.skip--;
      return;
    }
    fn = h.fn;
    arg = h.arg;
    if (h.left > 0 && --h.left == 0) {
      h.fn = nullptr;
      h.op = -1;
    }
  }
  fn(arg);
}

void hostos_stats_hook_reset(void) {
  hook &h = the_hook();
  std::lock_guard lock(h.mu);
  h.op = -1;
  h.key = HOSTOS_CTL_ANY;
  h.skip = h.left = 0;
  h.fn = nullptr;
  h.arg = nullptr;
}
