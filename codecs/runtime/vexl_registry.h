// Test-only registry of generated message types: their reflection (member layout) and their four functions.
// Used by the property tests, the fuzz targets, the vexlc tool and the benchmarks; never linked into a deliverable.
#ifndef VEXL_REGISTRY_H
#define VEXL_REGISTRY_H

#include <cstdint>

#include "codecs/runtime/vexl_common.h"

struct vexl_reg_field {
  const char *name;
  uint32_t num;
  uint8_t kind;      // vexl_rt::Kind
  uint8_t rep;
  uint16_t bit;
  uint32_t off;
  uint32_t aux;      // array count or byte-string length
  int32_t sub;       // index of the nested type in the registry, -1 for scalars
  uint64_t def;
};

struct vexl_reg_type {
  const char *name;
  const char *unit;
  uint32_t size;
  uint32_t pres;
  uint32_t nfields;
  const vexl_reg_field *fields;
  uint32_t flags;    // vexl_rt::TypeFlag
  uint32_t depth;    // static nesting depth
  int (*decode)(void *rec, const uint8_t *data, uint64_t len, vexl_alloc_fn alloc, void *ctx, uint32_t flags);
  uint64_t (*encode)(const void *rec, uint8_t *buf, uint64_t buflen, vexl_gather_entry *g, uint32_t *count,
                     uint32_t flags);
  int (*duplicate)(void *dst, const void *src, vexl_alloc_fn alloc, void *ctx);
  void (*free)(void *rec, vexl_free_fn free_fn, void *ctx, uint32_t flags);
};

// The registry of the program (one generated table per test program).
const vexl_reg_type *vexl_registry_types(uint32_t *count);

#endif
