/* Shared C interface of every generated message codec unit. */
#ifndef VEXL_COMMON_H
#define VEXL_COMMON_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define VEXL_BEGIN_DECLS extern "C" {
#define VEXL_END_DECLS }
#define VEXL_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define VEXL_BEGIN_DECLS
#define VEXL_END_DECLS
#define VEXL_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#define VEXL_EXPORT __attribute__((visibility("default")))

VEXL_BEGIN_DECLS

/* Allocator: returns NULL on failure. Free function: releases what the allocator gave. */
typedef void *(*vexl_alloc_fn)(uint64_t size, void *ctx);
typedef void (*vexl_free_fn)(void *ptr, void *ctx);

/* One piece of an encoded message (same shape as struct iovec). */
typedef struct vexl_gather_entry {
  const void *ptr;
  uint64_t len;
} vexl_gather_entry;

/* Flags of decode, encode and free: byte strings point into the caller's input instead of being copied. */
#define VEXL_FLAG_ZERO_COPY 1u

/* Decode results. */
#define VEXL_OK 0
#define VEXL_ERR_TRUNCATED (-1)   /* input ends inside a field, or a string/byte string/run occurs twice */
#define VEXL_ERR_WIRE_UNKNOWN (-2) /* unknown field with wire type 3, 4, 6 or 7 */
#define VEXL_ERR_WIRE_TYPE (-3)   /* known field with another wire type */
#define VEXL_ERR_NOMEM (-4)       /* allocator missing or failing */

/* Presence bits: bit k of the k-th declared field. */
static inline int vexl_has(const uint8_t *present, unsigned bit) { return (present[bit >> 3] >> (bit & 7)) & 1; }
static inline void vexl_set(uint8_t *present, unsigned bit) { present[bit >> 3] |= (uint8_t)(1u << (bit & 7)); }
static inline void vexl_clear(uint8_t *present, unsigned bit) { present[bit >> 3] &= (uint8_t)~(1u << (bit & 7)); }

VEXL_END_DECLS

#endif
