// The hand-off of a contended mutex to the thread that announced its wait (qosea_lock.h).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "hostos/clock/clock.h"
#include "qosea_lock.h"

namespace {

constexpr uint32_t kSlots = 16;

struct turn {
  std::mutex m;
  std::condition_variable cv;
};

turn *turns() {
  static turn t[kSlots];
  return t;
}

uint32_t read_flag(const uint32_t *flag) {
  return std::atomic_ref<uint32_t>(*const_cast<uint32_t *>(flag)).load(std::memory_order_acquire);
}

// A move of the agent's clock may end a wait's bound: every waiter looks at the clock again.
void on_clock_move(void *) {
  for (uint32_t i = 0; i < kSlots; ++i) {
    turn &t = turns()[i];
    { std::lock_guard lock(t.m); }
    t.cv.notify_all();
  }
}

void listen_clock_once() {
  static std::once_flag once;
  std::call_once(once, [] { hostos_clock_listen(on_clock_move, nullptr); });
}

}  // namespace

void dpa_qosea_mutex_handoff_wait(uint32_t slot, const uint32_t *waiting, uint32_t bound_ms) {
  if (waiting == nullptr) return;
  listen_clock_once();
  turn &t = turns()[slot % kSlots];
  // The bound is a safety net against a waiter that never comes, on the agent's own clock; the waiter's signal
  // ends the wait in the normal case.
  const uint64_t deadline = hostos_clock_mono_ns() + static_cast<uint64_t>(bound_ms) * 1000000u;
  std::unique_lock lock(t.m);
  for (;;) {
    if (read_flag(waiting) == 0) return;
    const uint64_t now = hostos_clock_mono_ns();
    if (now >= deadline) return;
    // A virtual clock moves only when someone moves it, and its listener wakes us then.
    if (hostos_clock_is_virtual() != 0)
      t.cv.wait(lock);
    else
      t.cv.wait_for(lock, std::chrono::nanoseconds(deadline - now));
  }
}

void dpa_qosea_mutex_handoff_signal(uint32_t slot) {
  turn &t = turns()[slot % kSlots];
  // Taken and released so that a holder testing the flag under it cannot miss the wake-up.
  { std::lock_guard lock(t.m); }
  t.cv.notify_all();
}
