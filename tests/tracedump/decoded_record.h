// A record as the trace-show library hands it to a decoder callback, and one decode into a pre-filled buffer: the
// decoder tests' common ground.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "hostos/ltrace/ltrace.h"
#include "hostos/ltrace/ltrace_ctl.h"

namespace tdrec {

// Slots past the given words hold the library's unused-word fill.
inline ltrace_show_record handed(uint64_t id, std::initializer_list<uint64_t> words = {}) {
  ltrace_show_record r{};
  r.id = id;
  for (uint64_t &w : r.words) w = LTRACE_UNUSED_WORD;
  size_t k = 0;
  for (uint64_t w : words) r.words[k++] = w;
  return r;
}

inline ltrace_show_record handed(uint64_t id, const std::vector<uint64_t> &words) {
  ltrace_show_record r = handed(id);
  std::copy(words.begin(), words.end(), r.words);
  return r;
}

struct decoded {
  int result;
  std::string line;
  bool untouched;  // the pre-filled buffer left as it was
};

using decode_fn = int (*)(const ltrace_show_record *, void *, char *, int);

inline decoded decode_filled(decode_fn decode, const ltrace_show_record &r, int size) {
  std::vector<char> buf(static_cast<size_t>(size), '#');
  const int rc = decode(&r, nullptr, buf.data(), size);
  const bool untouched = std::all_of(buf.begin(), buf.end(), [](char c) { return c == '#'; });
  return {rc, untouched ? std::string() : std::string(buf.data()), untouched};
}

}  // namespace tdrec
