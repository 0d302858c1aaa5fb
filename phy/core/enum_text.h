// One text table per enumeration and the one lookup over them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/build.h"

namespace VEGA_NS {

struct EnumText {
  uint32_t value;
  const char *text;
};

// Values are compared unsigned, so -1 and every other negative value fall to the out-of-range text.
template <size_t N>
const char *lookup(const EnumText (&table)[N], int32_t v, const char *other) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (const EnumText &t : table)
    if (t.value == u) return t.text;
  return other;
}

}  // namespace VEGA_NS
