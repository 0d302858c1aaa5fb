#include "alloc_fail.h"

#include <cstdlib>
#include <new>

namespace {
thread_local int g_fail_after = -1;
}  // namespace

namespace lctest {
void fail_allocation_after(int n) { g_fail_after = n; }
bool allocation_failure_pending() { return g_fail_after >= 0; }
}  // namespace lctest

void *operator new(std::size_t size) {
  if (g_fail_after == 0) {
    g_fail_after = -1;
    throw std::bad_alloc();
  }
  if (g_fail_after > 0) --g_fail_after;
  if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The nothrow form as well, counted and failed like the plain one (as the C++ library's own nothrow form is, by
// calling it): the deletes below free what it returns, so it must come from malloc too, not from a sanitizer's own
// operator new, which the sanitizers tell from malloc.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}
// Out of line, so that the compiler does not pair each delete expression with the free inside.
__attribute__((noinline)) void operator delete(void *p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void *p, std::size_t) noexcept { std::free(p); }
