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
#define L2FIB_PENDING_EVM(name) \
  extern "C" L2FIB_PENDING_EXPORT uint32_t name(void *) { return 0; }
#define L2FIB_PENDING_WALK(name)                                                            \
  extern "C" L2FIB_PENDING_EXPORT uint32_t name(uint32_t, void *, void *, uint32_t *answer) { \
    if (answer != nullptr) *answer = 0;                                                  \
    return 0;                                                                            \
  }
#define L2FIB_PENDING_SAVE_CTX(name) \
  extern "C" L2FIB_PENDING_EXPORT void name(dnx_l2fib_common_ctx_type *) {}
// The EVPN leaf of an OLE (OLE object, parent type out, leaf context out, peer, action, id, two unused words, IML):
// no leaf found.
#define L2FIB_PENDING_EVPN_LEAF(name)                                                                    \
  extern "C" L2FIB_PENDING_EXPORT uint32_t name(void *, uint32_t *, void **leaf, uint32_t, uint32_t, uint32_t, \
                                                uint32_t, uint32_t, uint32_t) {                          \
    if (leaf != nullptr) *leaf = nullptr;                                                                \
    return 0;                                                                                            \
  }
