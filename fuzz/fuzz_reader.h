// What a fuzz target reads its input with (little-endian words, zeros past the end), and the check that ends the
// run with the target's name and line when a property does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

struct reader {
  const uint8_t *p;
  size_t n, pos = 0;
  uint8_t u8() { return pos < n ? p[pos++] : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(u8()) << (8 * i);
    return v;
  }
};

inline void check(bool ok, const char *target, int line) {
  if (ok) return;
  std::fprintf(stderr, "%s: check at line %d failed\n", target, line);
  std::abort();
}

}  // namespace fuzzsupport
