// Test tools for the message codecs: a recording allocator, hex helpers, and a text form of records (dump and
// parse) driven by the registry, so that test tables stay short.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "codecs/runtime/vexl_registry.h"

namespace vexltest {

// Counts calls, can fail at call k (1-based), records sizes and the order of frees, and checks the balance.
struct RecAlloc {
  long calls = 0;
  long fail_at = -1;            // this call returns NULL
  bool fail_all = false;
  std::vector<uint64_t> sizes;  // size of every successful allocation, in call order
  std::map<void *, uint64_t> live;
  std::vector<void *> freed;    // free order
  long bad_frees = 0;           // pointers this allocator never gave

  static void *alloc(uint64_t n, void *ctx);
  static void free(void *p, void *ctx);
  size_t balance() const { return live.size(); }
  ~RecAlloc();
};

void *malloc_alloc(uint64_t n, void *ctx);
void free_free(void *p, void *ctx);

std::vector<uint8_t> unhex(const std::string &s);
std::string hex(const uint8_t *p, size_t n);
inline std::string hex(const std::vector<uint8_t> &v) { return hex(v.data(), v.size()); }

const vexl_reg_type &type(const std::string &name);
const vexl_reg_type *find_type(const std::string &name);
const vexl_reg_type *types(uint32_t *count);

// A record in a buffer of the type's size, filled with a byte pattern.
struct Rec {
  const vexl_reg_type *t;
  std::vector<uint8_t> mem;
  explicit Rec(const vexl_reg_type &ty, uint8_t fill = 0) : t(&ty), mem(ty.size ? ty.size : 1, fill) {}
  void *p() { return mem.data(); }
  const void *p() const { return mem.data(); }
};

// Text form: fields in declaration order, `name=value`; a field whose presence bit is clear but which holds
// content (a nested record or a pointer) is written `~name=...`. Values: integers (signed kinds signed), "text"
// strings with \xHH escapes, x'hex' byte strings, null for a present null pointer, {...} nested records, [a,b]
// repeated fields. Nested bits may be normalised (a nested record with content counts as present).
std::string dump(const vexl_reg_type &t, const void *rec, bool normalise_nested = false);

// Builds a record from its text form; strings and arrays come from malloc (free with free_free).
// Returns false with a message on a syntax error.
bool parse(const vexl_reg_type &t, void *rec, const std::string &text, std::string *error);

// A random record: every field present with probability 1/2, arrays of 1..3 elements, strings and byte strings of
// 0..20 bytes; canonical (what a decoder could produce, except nested bits that may be clear). Memory from the
// allocator (malloc when null).
void randomise(const vexl_reg_type &t, void *rec, std::mt19937_64 &rng, int depth = 0);

// Encodes with buffer sizing as a library does: measure, allocate, write; checks the two lengths agree and, without
// zero-copy, that the bytes are the table engine's (encode_engine) as well.
std::vector<uint8_t> encode(const vexl_reg_type &t, const void *rec, uint32_t flags = 0);

// Encodes through the table engine: a gather count (of capacity 0) keeps the generated straight-line encoder out.
std::vector<uint8_t> encode_engine(const vexl_reg_type &t, const void *rec, uint32_t flags = 0);

}  // namespace vexltest
