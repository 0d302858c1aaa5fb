// Shared file mappings whose file another process of the same user may cut short (ftruncate): the next access past
// the new end would raise SIGBUS and end the process. A watched range turns that fault into a clear error instead:
// the range is swapped for private zeroed memory (the faulting access completes there and goes nowhere), the range
// is marked cut, and its message goes to standard error. Faults outside every watched range go to the action that
// was in place before, as if nothing was installed.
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
  range *next = nullptr;  // the guard's list
};

// Watches [r->base, r->base + r->len) from now on. The range must stay mapped, and r alive and unchanged, for the
// life of the process: a mapping that is watched is never unmapped. Installs the SIGBUS handler on first use.
// Thread-safe.
void watch(range *r);

}  // namespace hostos::map_guard
