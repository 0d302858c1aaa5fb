// The shared field readings (see xcvr_fields.h).
#include "xcvr_fields.h"

#include <cstring>

#include "xcvr_internal.h"

namespace xcvr::field {

namespace {

// Reads raw memory-map bytes into text. ascii() starts its output afresh, while the other readings
// append to the terminated text the caller passes. date_code() takes its characters from ascii(),
// and nominal_rate() hands over to baud_rate() when the rate byte holds the escape.
constexpr uint8_t kFirstAscii = 0x20, kLastAscii = 0x7E;
constexpr uint8_t kErased = 0xFF;
constexpr uint32_t kMbpsPerBaudUnit = 250;
constexpr uint32_t kLongestLength = 254;
constexpr const char *kAboveEscape = ">25400 Mbps";  // FFh without a baud rate: the bound the escape stands for

bool padding(uint8_t b) { return b == ' ' || b == 0x00; }

}  // namespace

size_t ascii(const uint8_t *src, size_t width, char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (!src) return 0;
  bool erased = width > 0;
  for (size_t i = 0; i < width && erased; ++i) erased = src[i] == kErased;
  // FFh is neither padding nor printable, so without this an unprogrammed field would show as a
  // row of '?'.
  if (erased) return 0;
  size_t n = width;
  while (n > 0 && padding(src[n - 1])) --n;
  if (n > size - 1) n = size - 1;
  for (size_t i = 0; i < n; ++i)
    out[i] = src[i] >= kFirstAscii && src[i] <= kLastAscii ? char(src[i]) : kNotAscii;
  out[n] = '\0';
  return n;
}

void date_code(const uint8_t *date, char *text, size_t size) {
  constexpr size_t kWidth = 8;
  char c[kWidth + 1];
  const size_t n = ascii(date, kWidth, c, sizeof c);
  if (n == 0) return;
  // ascii() trimmed the padding, so from n on c holds its NUL and unset bytes, which %c would
  // print.
  for (size_t i = n; i < kWidth; ++i) c[i] = ' ';
  appendf(text, size, "%c%c/%c%c/%c%c  lot code: %c%c", c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
}

void length(uint8_t b, uint32_t mult, const char *unit, char *text, size_t size) {
  if (!unit) unit = "";
  if (b == kLengthBeyond)
    appendf(text, size, ">%u%s", kLongestLength * mult, unit);
  else
    appendf(text, size, "%u%s", uint32_t(b) * mult, unit);
}

void baud_rate(uint8_t baud, char *text, size_t size) {
  if (baud) appendf(text, size, "%u Mbps", uint32_t(baud) * kMbpsPerBaudUnit);
}

void nominal_rate(uint8_t br, uint8_t baud, char *text, size_t size) {
  if (br == kRateSeeBaud) {
    if (baud)
      baud_rate(baud, text, size);
    else
      append(text, size, kAboveEscape);
    return;
  }
  // The literal "00" multiplies by 100: 103 gives "10300 Mbps". With FFh and a baud byte of 103
  // the text is 103 * 250, "25750 Mbps".
  if (br) appendf(text, size, "%u00 Mbps", unsigned(br));
}

}  // namespace xcvr::field
