// The library's two binary trace buffers.
#include "trace.h"

#include <atomic>
#include <mutex>

namespace portcodes::trace {

ltrace_handle_t event_handle = nullptr;
ltrace_handle_t error_handle = nullptr;

namespace {

std::mutex open_lock;
std::atomic<bool> tried{false};

}  // namespace

int open() {
  std::lock_guard<std::mutex> guard(open_lock);
  const int rc = hostos::trace_rows::open(buffers, [](size_t, int) {});
  // Set whatever rc is, so open_once does not retry a failed open; stored after the open, so a
  // thread that reads true also sees the handles.
  tried.store(true, std::memory_order_release);
  return rc;
}

void open_once() {
  if (!tried.load(std::memory_order_acquire)) open();
}

}  // namespace portcodes::trace
