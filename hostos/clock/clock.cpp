/*
 * Serves time either from the system clocks or from two stored nanosecond counters, chosen by one
 * atomic flag. Readers test the flag without a lock, so real readings never touch the mutex;
 * virtual ones take it to read a counter. Calls in other units convert and go through the
 * nanosecond ones. A change to the virtual state is made under the mutex, which is released before
 * the listeners run.
 */
#include "hostos/clock/clock.h"

#include <errno.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace {

std::atomic<bool> g_virtual{false};
std::mutex g_mu;  // guards the virtual readings and the listener list
uint64_t g_vmono = 0;
uint64_t g_vwall = 0;
std::vector<std::pair<hostos_clock_listener_fn, void *>> g_listeners;

uint64_t real_ns(clockid_t id) {
  struct timespec ts;
  clock_gettime(id, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

// Splits so that tv_nsec stays below one second: 1500000000 ns gives 1 s and 500000000 ns.
void to_ts(uint64_t ns, struct timespec *ts) {
  ts->tv_sec = (time_t)(ns / 1000000000ull);
  ts->tv_nsec = (long)(ns % 1000000000ull);
}

void notify() {
  std::vector<std::pair<hostos_clock_listener_fn, void *>> copy;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Listeners run from a copy with the mutex free, so they can read the clock or register and
    // unregister without deadlock. One removed meanwhile may still be called from this copy, so
    // its ctx must outlive that.
    copy = g_listeners;
  }
  for (auto &l : copy) l.first(l.second);
}

}  // namespace

extern "C" {

uint64_t hostos_clock_mono_ns(void) {
  if (g_virtual.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_vmono;
  }
  return real_ns(CLOCK_MONOTONIC);
}

uint64_t hostos_clock_mono_ms(void) { return hostos_clock_mono_ns() / 1000000ull; }

uint64_t hostos_clock_wall_ns(void) {
  if (g_virtual.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_vwall;
  }
  return real_ns(CLOCK_REALTIME);
}

void hostos_clock_mono_ts(struct timespec *ts) { to_ts(hostos_clock_mono_ns(), ts); }
void hostos_clock_wall_ts(struct timespec *ts) { to_ts(hostos_clock_wall_ns(), ts); }

void hostos_sleep_ns(uint64_t ns) {
  if (g_virtual.load(std::memory_order_acquire)) {
    hostos_clock_advance_ns(ns);
    return;
  }
  struct timespec req, rem;
  to_ts(ns, &req);
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

void hostos_sleep_us(uint64_t us) { hostos_sleep_ns(us * 1000ull); }
void hostos_sleep_ms(uint64_t ms) { hostos_sleep_ns(ms * 1000000ull); }

void hostos_clock_set_virtual(int on) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Switching on again while already virtual keeps the advanced readings, though listeners are
    // still notified.
    if (on && !g_virtual.load()) {
      g_vmono = real_ns(CLOCK_MONOTONIC);
      g_vwall = real_ns(CLOCK_REALTIME);
    }
    // Stored after the counters are seeded, so a reader that sees true finds valid readings.
    g_virtual.store(on != 0, std::memory_order_release);
  }
  notify();
}

int hostos_clock_is_virtual(void) { return g_virtual.load(std::memory_order_acquire) ? 1 : 0; }

void hostos_clock_advance_ns(uint64_t ns) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Checked again under the mutex, since the mode may have changed after a sleeper tested the
    // flag.
    if (!g_virtual.load()) return;
    g_vmono += ns;
    g_vwall += ns;
  }
  notify();
}

void hostos_clock_advance_ms(uint64_t ms) { hostos_clock_advance_ns(ms * 1000000ull); }

void hostos_clock_set_wall_ns(uint64_t ns) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_virtual.load()) return;
    g_vwall = ns;
  }
  notify();
}

int hostos_clock_listen(hostos_clock_listener_fn fn, void *ctx) {
  if (!fn) return -1;
  std::lock_guard<std::mutex> lock(g_mu);
  g_listeners.emplace_back(fn, ctx);
  return 0;
}

void hostos_clock_unlisten(hostos_clock_listener_fn fn, void *ctx) {
  std::lock_guard<std::mutex> lock(g_mu);
  for (auto it = g_listeners.begin(); it != g_listeners.end(); ++it)
    if (it->first == fn && it->second == ctx) {
      // Removes one registration; a pair registered twice needs two calls.
      g_listeners.erase(it);
      return;
    }
}

}  // extern "C"
