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

// Sizes of the nested records in the order the writer meets them (pre-order), filled by one sizing pass over the
// whole record, across units, so that each record is measured once per encode and the cost stays linear in the
// depth. Records past the capacity are measured again when written.
typedef struct vexl_size {
  uint64_t wire;  // logical size: what the length prefix says
  uint64_t buf;   // bytes in the buffer (zero-copy bodies left out)
} vexl_size;
enum { VEXL_MEMO_CAP = 1024 };  // 16 KiB of stack; deep records with hundreds of parts stay linear
typedef struct vexl_memo {
  vexl_size s[VEXL_MEMO_CAP];
  uint32_t n;     // numbered by the sizing pass
  uint32_t next;  // next to be read by the writing pass
  uint8_t on;
} vexl_memo;

// A nested record that the generated sizing leaves out.
#define VEXL_OMIT UINT64_MAX

// A unit's entry points for one of its types, used by a unit that nests it; each part is coded with its own
// unit's rules. Size and write take the nesting unit's memo (or none).
typedef struct vexl_xops {
  int (*decode)(void *rec, const uint8_t *data, uint64_t len, vexl_alloc_fn alloc, void *ctx, uint32_t flags);
  void (*size)(const void *rec, uint32_t zc, uint64_t *wire, uint64_t *buf, vexl_memo *memo);
  void (*write)(const void *rec, vexl_wstate *w, vexl_memo *memo);
  int (*duplicate)(void *dst, const void *src, vexl_alloc_fn alloc, void *ctx);
  void (*free)(void *rec, vexl_free_fn free_fn, void *ctx, uint32_t flags);
  void (*reset)(void *rec);
  int (*owns)(const void *rec, uint32_t zc);
  uint64_t (*fsize)(const void *rec);                                   // generated straight-line sizing
  uint8_t *(*frwrite)(const void *rec, uint8_t *end, uint8_t *lo);  // and backwards writing (null: no room)
} vexl_xops;
}

namespace vexl_rt {

// The field kinds, one row each in code order: the name schemas use, the bytes the member takes in a record (a
// pointer for strings and byte strings; 0 for a nested record, whose size its type gives) and the wire type.
// The engine, the tools and the tests read these rows; the generator checks its own copy against them each run.
#define VEXL_KINDS(X)                \
  X(BOOL, bool, 1, 0)                \
  X(U8, u8, 1, 0)                    \
  X(I8, i8, 1, 0)                    \
  X(U16, u16, 2, 0)                  \
  X(I16, i16, 2, 0)                  \
  X(U32, u32, 4, 0)                  \
  X(I32, i32, 4, 0)                  \
  X(ENUM, enum, 4, 0)                \
  X(U64, u64, 8, 0)                  \
  X(I64, i64, 8, 0)                  \
  X(FIXED32, fixed32, 4, 5)          \
  X(FIXED32_U8, fixed32_u8, 1, 5)    \
  X(FIXED64, fixed64, 8, 1)          \
  X(STRING, string, 8, 2)            \
  X(BYTES, bytes, 8, 2)              \
  X(MSG, msg, 0, 2)

enum Kind : uint8_t {
#define VEXL_KIND_CODE(code, name, width, wire) K_##code,
  VEXL_KINDS(VEXL_KIND_CODE)
#undef VEXL_KIND_CODE
  K_COUNT
};

// Bytes of the member and wire type, by kind.
constexpr uint8_t kKindWidth[K_COUNT] = {
#define VEXL_KIND_WIDTH(code, name, width, wire) width,
    VEXL_KINDS(VEXL_KIND_WIDTH)
#undef VEXL_KIND_WIDTH
};
constexpr uint8_t kKindWire[K_COUNT] = {
#define VEXL_KIND_WIRE(code, name, width, wire) wire,
    VEXL_KINDS(VEXL_KIND_WIRE)
#undef VEXL_KIND_WIRE
};

// Wire types of the tags.
enum Wire : uint32_t { W_VARINT = 0, W_FIXED64 = 1, W_LEN = 2, W_FIXED32 = 5 };

enum FieldFlag : uint8_t { F_REP = 1, F_XUNIT = 2 };

// Type flags, computed by the generator (transitively through nested types).
// T_REPLACE: the unit keeps the literal "a repeated nested field replaces the first" (its memory is then lost).
// T_ZERO: a record of zero bytes is in its reset state (no initial value at any depth it embeds by value).
enum TypeFlag : uint32_t {
  T_OWNS = 1, T_PLAIN = 2, T_STRICT = 4, T_HAS_BYTES = 8, T_EMPTY = 16, T_NESTED = 32, T_REPLACE = 64, T_ZERO = 128
};

// Summary of a record and of every record it embeds by value, generated per type as straight-line code with the
// offsets folded in, so that an absent part is passed over (encode), reset and released without walking its
// fields, at the cost of a few loads and stores per embedded record.
struct Tree {
  bool (*quiet)(const uint8_t *rec);           // no presence bit set in it or in anything it embeds
  bool (*owned)(const uint8_t *rec, bool zc);  // holds memory it would free (zero-copy byte strings: the input's)
  // Zeroes every member (pointers, counts, lengths, scalars, the embedded records' presence bytes), clears the
  // declared bits of their partial bytes and stores the initial values; the record's own bits are the caller's.
  void (*clear)(uint8_t *rec);
  // Duplicates a record that holds no memory (every pointer null): scalars and declared bits copied, pointers,
  // counts and lengths zero, undeclared bits and the padding after embedded records' bits left as they are.
  void (*copy)(uint8_t *dst, const uint8_t *src);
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
  uint32_t tag;      // the tag's varint bytes, little-endian
  uint32_t taglen;   // and their number
  const Tree *tree;  // nested record: its summary (also for another unit's type)
};

struct Type {
  uint32_t size;
  uint32_t pres;     // offset of the presence bytes
  uint32_t nfields;
  uint32_t max_num;
  const Field *fields;     // declaration order
  const uint16_t *map;     // field number -> index in fields, 0xFFFF when undeclared
  uint32_t flags;
  const Tree *tree;
  // Generated decoding of the fields met in declaration order from the start (null: none); *pos is left where
  // the first field it did not take begins, for the table loop to go on from there.
  int (*lead)(uint8_t *rec, uint64_t *pos, const uint8_t *d, uint64_t len, vexl_alloc_fn alloc, void *ctx,
              uint32_t flags);
  // Generated free of a type that owns memory (null otherwise): releases what the record's pointers hold, in
  // declaration order, at every depth.
  void (*release)(uint8_t *rec, vexl_free_fn fr, void *ctx, uint32_t flags);
};

struct Options {
  bool bounds_first;       // strings/byte strings: length and bounds before state and allocator
  bool postorder;          // gather: nested bodies report their own entries
  bool reject_if_owned;    // a repeated singular nested field that owns memory fails instead of leaking
  bool no_memset;          // zero by copying from a zero block: the unit imports nothing but memcpy and strlen
};

}  // namespace vexl_rt

#endif
