// STAND-IN for the FPD upgrade threads and the flash progress callback (stand-in until the FPD upgrade queue and
// the SPI flash operations land): the least the core calls, with the exact names and contracts.
#include <stdio.h>

#include <mutex>
#include <vector>

#include "optics_neighbour_ctl.h"
#include "optics_neighbour_inv.h"
#include "optics_neighbour_inv_ctl.h"

namespace {

using Control = optics_neighbour::control<OPTICS_NEIGHBOUR_INV_OP_COUNT>;
// Never destroyed: threads may still call in while the process exits. The ops of calls without a code to return
// are only counted.
Control &g_ctl = *new Control{{OPTICS_NEIGHBOUR_INV_OP_FPD_FLASH_PROGRESS, OPTICS_NEIGHBOUR_INV_OP_FPD_THREADS_START}};
// The arguments of the recorded calls, in order.
struct Call {
  uint32_t a, b, c, d;
  int op = 0;
};
struct Log {
  std::mutex mu;
  std::vector<Call> calls;
  void note(int op, Call c) {
    std::lock_guard lk(mu);
    c.op = op;
    calls.push_back(c);
  }
};
Log &g_log = *new Log;

void count(optics_neighbour_inv_op op) { g_ctl.note(op); }

}  // namespace

extern "C" {

void optics_fpd_flash_progress_cb(void *progress, uint32_t kind, uint32_t percent, uint32_t value) {
  (void)progress;
  (void)kind;
  (void)percent;
  (void)value;
  count(OPTICS_NEIGHBOUR_INV_OP_FPD_FLASH_PROGRESS);
}

void optics_fpd_threads_start(void) { count(OPTICS_NEIGHBOUR_INV_OP_FPD_THREADS_START); }

int optics_neighbour_inv_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return g_ctl.fail(op, key, err, skip, count);
}
uint64_t optics_neighbour_inv_ctl_calls(int op) { return g_ctl.calls(op); }
void optics_neighbour_inv_ctl_reset(void) {
  g_ctl.reset();
  std::lock_guard lk(g_log.mu);
  g_log.calls.clear();
}

size_t optics_neighbour_inv_ctl_log_size(void) {
  std::lock_guard lk(g_log.mu);
  return g_log.calls.size();
}

int optics_neighbour_inv_ctl_log_get(size_t i, int *op, uint32_t args[4]) {
  std::lock_guard lk(g_log.mu);
  if (i >= g_log.calls.size() || op == nullptr || args == nullptr) return -1;
  const Call &c = g_log.calls[i];
  *op = c.op;
  args[0] = c.a;
  args[1] = c.b;
  args[2] = c.c;
  args[3] = c.d;
  return 0;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(optics_neighbour_inv, optics_neighbour_inv_ctl_reset)
