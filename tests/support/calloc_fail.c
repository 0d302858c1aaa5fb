/* Allocation failure for C allocations (the optics manager and the client library allocate with calloc): the armed
 * calloc of the arming thread returns NULL. Linking this file replaces calloc for the whole program, so it is not in
 * lc_testsupport: a program that wants the hook lists it among its sources, in plain builds only (the sanitizers own
 * the allocator). */
#include "calloc_fail.h"

#include <stddef.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#error "the sanitizers own the allocator: list this file only in plain builds"
#endif

static __thread int g_left = -1;

void calloc_fail_after(int n) { g_left = n; }
int calloc_fail_pending(void) { return g_left >= 0; }

extern void *__libc_calloc(size_t n, size_t size);

void *calloc(size_t n, size_t size) {
  if (g_left >= 0 && g_left-- == 0) return NULL;
  return __libc_calloc(n, size);
}
