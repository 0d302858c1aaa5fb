// Entries whose work later changes bring: each has its exact name and signature, does nothing and answers 0. A
// pending file lists them one per line with these markers, so its list only shrinks.
#pragma once

#include <cstdint>

#include "hostos/l2fib/l2fib.h"

// Seen by the loader; the library's export list decides whether it leaves the library.
#define L2FIB_PENDING_EXPORT __attribute__((visibility("default")))

#define L2FIB_PENDING_HANDLER(name)                                                               \
  extern "C" L2FIB_PENDING_EXPORT uint32_t name(void *, dnx_l2fib_common_ctx_type *, uint32_t, uint32_t, void *) { return 0; }
#define L2FIB_PENDING_SHOW(name)                                                                  \
  extern "C" L2FIB_PENDING_EXPORT uint32_t name(void *, uint32_t, void *, void *, l2fib_show_reply *, uint32_t) { return 0; }
#define L2FIB_PENDING_INIT(name) \
  extern "C" L2FIB_PENDING_EXPORT uint32_t name(dnx_l2fib_common_ctx_type *) { return 0; }
#define L2FIB_PENDING_VOID(name) \
  extern "C" L2FIB_PENDING_EXPORT uint32_t name(void) { return 0; }
#define L2FIB_PENDING_SAVE_CTX(name) \
  extern "C" L2FIB_PENDING_EXPORT void name(dnx_l2fib_common_ctx_type *) {}
