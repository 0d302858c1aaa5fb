// Counts the process's allocations while a benchmark asks: glibc's allocator underneath, every malloc and calloc
// (and so every operator new, which allocates through malloc) counted while counting is on, and every free in
// g_frees. Include it in one source of a benchmark program (it defines malloc and calloc).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void __libc_free(void *);

namespace lcbench {
inline std::atomic<bool> g_counting{false};
inline std::atomic<uint64_t> g_allocs{0};
inline std::atomic<uint64_t> g_frees{0};
}  // namespace lcbench

extern "C" void *malloc(size_t n) {
  if (lcbench::g_counting.load(std::memory_order_relaxed)) lcbench::g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t size) {
  if (lcbench::g_counting.load(std::memory_order_relaxed)) lcbench::g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
extern "C" void free(void *p) {
  if (p != nullptr && lcbench::g_counting.load(std::memory_order_relaxed))
    lcbench::g_frees.fetch_add(1, std::memory_order_relaxed);
  __libc_free(p);
}
