// Module images written by hand, byte by byte, from the published memory maps and code tables (independent of
// the module simulators' image builders), and the golden values read next to them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "xcvr/xcvr_helpers.h"

namespace handimg {

struct Image {
  std::vector<uint8_t> b;
  explicit Image(size_t n) : b(n, 0) {}
  // Bytes from `at` on.
  Image &put(size_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t x : bytes) b.at(at++) = x;
    return *this;
  }
  // A text field of `width` bytes, blank-padded.
  Image &text(size_t at, const char *s, size_t width) {
    for (size_t i = 0; i < width; ++i) b.at(at + i) = uint8_t(i < std::strlen(s) ? s[i] : ' ');
    return *this;
  }
  const uint8_t *at(size_t off) const { return b.data() + off; }
};

// One value the standard says an image holds: the record, its value text, and where the value comes from.
struct Value {
  int rec;
  const char *text;
  const char *source;
};

inline void expect_values(const std::vector<xcvr_decoded_field> &r, std::initializer_list<Value> want,
                          const char *image) {
  for (const Value &v : want)
    EXPECT_STREQ(r.at(size_t(v.rec)).value, v.text) << image << " record " << v.rec << " (" << v.source << ")";
}

// Asserts that each piece appears in the text, in this order.
inline void expect_in_order(const std::string &text, std::initializer_list<std::string> pieces, const char *image) {
  size_t at = 0;
  for (const std::string &p : pieces) {
    size_t found = text.find(p, at);
    ASSERT_NE(found, std::string::npos) << image << ": missing or out of order: " << p;
    at = found + p.size();
  }
}

}  // namespace handimg
