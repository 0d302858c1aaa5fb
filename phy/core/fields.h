// Members of caller records read and written as the bytes they hold: a caller in C may leave any value in an
// enumeration member or any non-zero byte in a boolean, and the library prints and passes such values on
// without undefined behaviour.
#pragma once

#include <stdint.h>
#include <string.h>

#include "core/internal.h"

namespace VEGA_NS {

template <typename E>
inline uint32_t raw(const E &e) {
  static_assert(sizeof(E) == 4, "enumerations are 32-bit");
  uint32_t v;
  memcpy(&v, &e, sizeof v);
  return v;
}

template <typename E>
inline void set_raw(E &e, uint32_t v) {
  static_assert(sizeof(E) == 4, "enumerations are 32-bit");
  memcpy(&e, &v, sizeof v);
}

// A boolean member: 0 false, any other byte true.
inline bool flag(const bool &b) {
  uint8_t v;
  memcpy(&v, &b, 1);
  return v != 0;
}

}  // namespace VEGA_NS
