/* Allocation failure for C allocations (the optics manager and the client library allocate with calloc): the armed
 * calloc of the arming thread returns NULL. Sanitizer builds keep their own allocator, so there the hook is absent.
 * Not part of lc_testsupport: linking it replaces calloc for the whole program, so a program that wants the hook
 * lists this file among its sources. */
#include "calloc_fail.h"

#include <stddef.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CALLOC_FAIL_HOOKED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define CALLOC_FAIL_HOOKED 0
#endif
#endif
#ifndef CALLOC_FAIL_HOOKED
#define CALLOC_FAIL_HOOKED 1
#endif

static __thread int g_left = -1;

int calloc_fail_available(void) { return CALLOC_FAIL_HOOKED; }
void calloc_fail_after(int n) { g_left = n; }
int calloc_fail_pending(void) { return g_left >= 0; }

#if CALLOC_FAIL_HOOKED
extern void *__libc_calloc(size_t n, size_t size);

void *calloc(size_t n, size_t size) {
  if (g_left >= 0 && g_left-- == 0) return NULL;
  return __libc_calloc(n, size);
}
#endif
