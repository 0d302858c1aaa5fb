// Every decoder family the tests, the benchmark and the fuzz targets drive: its decoder callback, its filter and
// its rows, with the reference decoder (one snprintf per row) that checks the engine.
#pragma once

#include <cstdint>
#include <span>

#include "hostos/ltrace/ltrace.h"
#include "tracedump_format.h"

namespace tracedump::families {

struct family {
  const char *name;
  ltrace_show_decode_cb decode;
  ltrace_show_filter_cb filter;  // nullptr: the family shows every record
  std::span<const row> rows;
  int (*reference)(uint64_t id, const uint64_t words[7], char *out, int size);
};

std::span<const family> all();

}  // namespace tracedump::families
