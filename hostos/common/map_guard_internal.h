// Shared file mappings whose file another process of the same user may cut short (ftruncate): the next access past
// the new end would raise SIGBUS and end the process. A watched range turns that fault into a clear error instead:
// the range is swapped for private zeroed memory (the faulting access completes there and goes nowhere), the range
// is marked cut, and its message goes to standard error; or, for a range whose writer cannot go on without its file
// (a restart window), the message is written and the process ends with the range's exit code. Faults outside every
// armed range go to the action that was in place before, as if nothing was installed.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace hostos::map_guard {

struct range {
  void *base = nullptr;
  size_t len = 0;
  std::string message;  // written whole to standard error when the range is cut (ends with a newline)
  std::atomic<bool> cut{false};
  int exit_code = -1;               // >= 0: end the process with it instead of swapping the range
  std::atomic<bool> armed{true};    // a range whose mapping is gone for now is disarmed, never taken off the list
  range *next = nullptr;  // the guard's list
};

// Watches [r->base, r->base + r->len) from now on. r stays alive for the life of the process and its base, length,
// message and exit code unchanged; a swapping range stays mapped for good, an exiting one may be unmapped while it
// is disarmed. Installs the SIGBUS handler on first use. Thread-safe.
void watch(range *r);

}  // namespace hostos::map_guard
