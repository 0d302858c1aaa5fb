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

// The low byte of the sum of bytes first..last, stored at `at`: the check codes of every map.
inline void check_code(Image &m, size_t first, size_t last, size_t at) {
  uint32_t sum = 0;
  for (size_t i = first; i <= last; ++i) sum += m.b.at(i);
  m.b.at(at) = uint8_t(sum);
}

// Every value of the text lines "\n\t<label><value>" of a show text, in order.
inline std::vector<std::string> lines(const std::string &text, const std::string &label) {
  std::vector<std::string> v;
  for (size_t at = text.find("\n\t" + label); at != std::string::npos; at = text.find("\n\t" + label, at + 1)) {
    const size_t from = at + 2 + label.size();
    v.push_back(text.substr(from, text.find('\n', from) - from));
  }
  return v;
}

// The value of the one line "\n\t<label>" of a show text (a note saying otherwise when there is none or more).
inline std::string line(const std::string &text, const std::string &label) {
  const std::vector<std::string> v = lines(text, label);
  return v.size() == 1 ? v[0] : "<" + std::to_string(v.size()) + " lines " + label + ">";
}

// Identity text fields (vendor name, part number and serial number share `name`; the revision; the date code) as
// a module may hold them, and what every entry point must show: space-padded ASCII, a byte outside 20h-7Eh as
// '?', blanks inside kept, an unprogrammed field (all FFh or all 00h) empty. `pad` fills each field after its
// bytes.
struct TextCase {
  const char *name, *rev, *date;
  uint8_t pad;
  const char *text, *rev_text, *date_text, *date_raw;  // date_raw: the inventory's 8 characters, padding dropped
};
inline const TextCase kTextCases[] = {
    {"SILVERLINE OPTO", "A1", "24030100", ' ', "SILVERLINE OPTO", "A1", "24/03/01  lot code: 00", "24030100"},
    {"M\xDCLLER \xD8PTIK", "\xDC" "1", "240301\xD8" "1", ' ', "M?LLER ?PTIK", "?1", "24/03/01  lot code: ?1",
     "240301?1"},
    {"OPTICS\xFF", "B\xFF", "240301", ' ', "OPTICS?", "B?", "24/03/01  lot code:   ", "240301"},
    {"", "", "", 0xFF, "", "", "", ""},
    {"", "", "", 0x00, "", "", "", ""},
};
// Writes a field of `width` bytes: the text's bytes, then the case's padding.
template <typename Put>
void text_field(Put put, size_t at, size_t width, const char *bytes, uint8_t pad) {
  const size_t n = std::strlen(bytes);
  for (size_t i = 0; i < width; ++i) put(at + i, i < n ? uint8_t(bytes[i]) : pad);
}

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
