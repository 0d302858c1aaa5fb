// The hand-off of a contended mutex to the thread that announced its wait (qosea_lock.h).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "qosea_lock.h"

namespace {

constexpr uint32_t kSlots = 16;

struct turn {
  std::mutex m;
  std::condition_variable cv;
};

turn &turn_of(uint32_t slot) {
  static turn turns[kSlots];
  return turns[slot % kSlots];
}

uint32_t read_flag(const uint32_t *flag) {
  return std::atomic_ref<uint32_t>(*const_cast<uint32_t *>(flag)).load(std::memory_order_acquire);
}

}  // namespace

void dpa_qosea_mutex_handoff_wait(uint32_t slot, const uint32_t *waiting, uint32_t bound_ms) {
  if (waiting == nullptr) return;
  turn &t = turn_of(slot);
  std::unique_lock lock(t.m);
  // The bound is a safety net against a waiter that never comes (real time: it must pass even on a test's
  // virtual clock); the waiter's signal ends the wait in the normal case.
  t.cv.wait_for(lock, std::chrono::milliseconds(bound_ms), [&] { return read_flag(waiting) == 0; });
}

void dpa_qosea_mutex_handoff_signal(uint32_t slot) {
  turn &t = turn_of(slot);
  // Taken and released so that a holder testing the flag under it cannot miss the wake-up.
  { std::lock_guard lock(t.m); }
  t.cv.notify_all();
}
