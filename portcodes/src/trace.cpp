// The library's two binary trace buffers.
#include "trace.h"

#include <array>
#include <atomic>
#include <mutex>

#include "hostos/ltrace/ltrace.h"

namespace portcodes::trace {

namespace {

std::mutex open_lock;
std::atomic<ltrace_handle_t> events{nullptr};
std::atomic<ltrace_handle_t> errors{nullptr};
std::atomic<bool> tried{false};

int open_one(std::atomic<ltrace_handle_t> &slot, const char *name) {
  if (slot.load(std::memory_order_acquire) != nullptr) return 0;
  ltrace_handle_t h = nullptr;
  int rc = ltrace_init2(name, 0, 0, 0, 0, 0, &h);
  if (rc == 0) slot.store(h, std::memory_order_release);
  return rc;
}

ltrace_handle_t handle_for(uint64_t id) {
  if (!tried.load(std::memory_order_acquire)) open();
  switch (buffer_of(id)) {
    case event_buffer: return events.load(std::memory_order_acquire);
    case error_buffer: return errors.load(std::memory_order_acquire);
    default: return nullptr;
  }
}

}  // namespace

int open() {
  std::lock_guard<std::mutex> guard(open_lock);
  int ev = open_one(events, event_buffer_name);
  int er = open_one(errors, error_buffer_name);
  tried.store(true, std::memory_order_release);
  return ev != 0 ? ev : er;
}

void write(uint64_t id, std::initializer_list<uint64_t> words) {
  ltrace_handle_t h = handle_for(id);
  if (h == nullptr) return;
  const uint64_t *w = words.begin();
  switch (words.size()) {
    case 0: _ltrace(h, id); break;
    case 1: _ltrace_1(h, id, w[0]); break;
    case 2: _ltrace_2(h, id, w[0], w[1]); break;
    case 3: _ltrace_3(h, id, w[0], w[1], w[2]); break;
    case 4: _ltrace_4(h, id, w[0], w[1], w[2], w[3]); break;
    case 5: _ltrace_5(h, id, w[0], w[1], w[2], w[3], w[4]); break;
    case 6: _ltrace_6(h, id, w[0], w[1], w[2], w[3], w[4], w[5]); break;
    default: _ltrace_7(h, id, w[0], w[1], w[2], w[3], w[4], w[5], w[6]); break;
  }
}

}  // namespace portcodes::trace
