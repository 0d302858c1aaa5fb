// Where a window's records are allocated: the window's own heap, through the agent's allocator (which answers
// in the agent's codes and traces its own failures).
#pragma once

#include <stddef.h>

namespace shmkit {

struct heap {
  int (*alloc)(void **out, size_t size);  // 0 with a zeroed block, or the agent's code
  void (*free)(void *block);
};

}  // namespace shmkit
