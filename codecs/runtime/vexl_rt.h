// Descriptor tables of the codec engine and the record that lets one unit run another unit's types.
// Library-internal: nothing here is exported.
#ifndef VEXL_RT_H
#define VEXL_RT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/runtime/vexl_common.h"

extern "C" {

// Encoder state shared across units, so a nested part of another unit writes into the same output and list.
typedef struct vexl_wstate {
  uint8_t *buf;
  uint64_t buflen;
  uint64_t pos;              // bytes that belong in the buffer so far
  vexl_gather_entry *g;
  uint32_t cap;
  uint32_t n;                // entries needed so far
  uint64_t seg;              // start of the current buffer segment (zero-copy list)
  uint8_t counting;
  uint8_t zc;
} vexl_wstate;

// A unit's entry points for one of its types, used by a unit that nests it; each part is coded with its own
// unit's rules.
typedef struct vexl_xops {
  int (*decode)(void *rec, const uint8_t *data, uint64_t len, vexl_alloc_fn alloc, void *ctx, uint32_t flags);
  void (*size)(const void *rec, uint32_t zc, uint64_t *wire, uint64_t *buf);
  void (*write)(const void *rec, vexl_wstate *w);
  int (*duplicate)(void *dst, const void *src, vexl_alloc_fn alloc, void *ctx);
  void (*free)(void *rec, vexl_free_fn free_fn, void *ctx, uint32_t flags);
  void (*reset)(void *rec);
  int (*owns)(const void *rec, uint32_t zc);
} vexl_xops;
}

namespace vexl_rt {

enum Kind : uint8_t {
  K_BOOL, K_U8, K_I8, K_U16, K_I16, K_U32, K_I32, K_ENUM, K_U64, K_I64,
  K_FIXED32, K_FIXED32_U8, K_FIXED64, K_STRING, K_BYTES, K_MSG, K_COUNT
};

enum FieldFlag : uint8_t { F_REP = 1, F_XUNIT = 2 };

// Type flags, computed by the generator (transitively through nested types).
// T_REPLACE: the unit keeps the literal "a repeated nested field replaces the first" (its memory is then lost).
enum TypeFlag : uint32_t {
  T_OWNS = 1, T_PLAIN = 2, T_STRICT = 4, T_HAS_BYTES = 8, T_EMPTY = 16, T_NESTED = 32, T_REPLACE = 64
};

struct Field {
  uint32_t num;
  uint32_t off;      // member
  uint32_t aux;      // count of an array, length of a byte string
  uint16_t bit;
  uint8_t kind;
  uint8_t flags;
  uint32_t sub;      // nested type: index in the unit's table, or in its cross-unit table (F_XUNIT)
  uint32_t esize;    // element size of an array
  uint64_t def;      // initial value of a scalar
};

struct Type {
  uint32_t size;
  uint32_t pres;     // offset of the presence bytes
  uint32_t nfields;
  uint32_t max_num;
  const Field *fields;     // declaration order
  const uint16_t *map;     // field number -> index in fields, 0xFFFF when undeclared
  uint32_t flags;
};

struct Options {
  bool bounds_first;       // strings/byte strings: length and bounds before state and allocator
  bool postorder;          // gather: nested bodies report their own entries
  bool reject_if_owned;    // a repeated singular nested field that owns memory fails instead of leaking
  bool no_memset;          // zero by copying from a zero block: the unit imports nothing but memcpy and strlen
};

}  // namespace vexl_rt

#endif
