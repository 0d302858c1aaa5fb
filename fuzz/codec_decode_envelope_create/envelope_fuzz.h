// Decodes outside bytes as one envelope kind through its exported entry points, with the client library's
// allocator (malloc/free). Byte 0 bit 0 asks for zero-copy; the rest is the message.
// Invariants: the result is one of the five codes; after success the measured and written sizes agree, our own
// bytes decode again and re-encode identically, and a duplicate encodes identically; after any result the record
// frees cleanly (LeakSanitizer checks that nothing is lost).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexl_envelope.h"

namespace envfuzz {

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

inline void *lib_alloc(uint64_t n, void *) { return malloc(n ? n : 1); }
inline void lib_free(void *p, void *) { free(p); }

template <class T>
struct Ops {
  int (*decode)(T *, const uint8_t *, uint64_t, vexl_alloc_fn, void *, uint32_t);
  uint64_t (*encode)(const T *, uint8_t *, uint64_t, vexl_gather_entry *, uint32_t *, uint32_t);
  int (*duplicate)(T *, const T *, vexl_alloc_fn, void *);
  void (*free)(T *, vexl_free_fn, void *, uint32_t);
};

template <class T>
std::vector<uint8_t> encode(const Ops<T> &o, const T *rec) {
  const uint64_t need = o.encode(rec, nullptr, 0, nullptr, nullptr, 0);
  std::vector<uint8_t> b(need);
  check(o.encode(rec, b.data(), b.size(), nullptr, nullptr, 0) == need);
  return b;
}

// Returns the decode result; `after` sees the decoded record on success.
template <class T, class After>
int run(const Ops<T> &o, const uint8_t *data, size_t size, After after) {
  if (size < 1) return 1;
  const uint32_t flags = data[0] & 1;
  std::vector<uint8_t> copy(data + 1, data + size);  // exactly sized: reads past the input are caught
  const uint8_t *msg = copy.empty() ? nullptr : copy.data();
  T *rec = static_cast<T *>(malloc(sizeof(T)));
  memset(rec, 0x77, sizeof(T));
  const int rc = o.decode(rec, msg, copy.size(), lib_alloc, nullptr, flags);
  check(rc <= 0 && rc >= -4);
  if (rc == 0) {
    const std::vector<uint8_t> ours = encode(o, rec);
    T again, dup;
    check(o.decode(&again, ours.data(), ours.size(), lib_alloc, nullptr, 0) == 0);
    check(encode(o, &again) == ours);
    memset(&dup, 0, sizeof dup);
    check(o.duplicate(&dup, rec, lib_alloc, nullptr) == 0);
    check(encode(o, &dup) == ours);
    after(*rec, again);
    o.free(&dup, lib_free, nullptr, 0);
    o.free(&again, lib_free, nullptr, 0);
  }
  o.free(rec, lib_free, nullptr, flags);
  free(rec);
  return rc;
}

}  // namespace envfuzz

#define ENVFUZZ_OPS(T) envfuzz::Ops<T>{T##_decode_ext, T##_encode_ext, T##_duplicate, T##_free_ext}
