// The SFF-8636 check codes of upper page 00h, for the QSFP library and the QSA adapter ports alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xcvr/sff8636_map.h"

namespace xcvr {

// The memory maps' check code: the low byte of the sum of n bytes.
inline uint8_t sum8(const uint8_t *p, size_t n) {
  unsigned s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  return uint8_t(s);
}

// Check codes over an image that starts at lower byte 0 (upper page 00h at 128).
inline uint8_t sff8636_cc_base(const uint8_t *image) {
  return sum8(image + sff8636::kCcBaseFirst, sff8636::kCcBaseLen);
}
inline uint8_t sff8636_cc_ext(const uint8_t *image) { return sum8(image + sff8636::kCcExtFirst, sff8636::kCcExtLen); }

// The compliance check codes: 0 both hold, 3 the base code (CC_BASE) is wrong, 4 the extended code (CC_EXT).
inline constexpr int kCcGood = 0, kCcBaseBad = 3, kCcExtBad = 4;
inline int sff8636_check_codes(const uint8_t *image) {
  if (sff8636_cc_base(image) != image[sff8636::kCcBase]) return kCcBaseBad;
  return sff8636_cc_ext(image) == image[sff8636::kCcExt] ? kCcGood : kCcExtBad;
}

}  // namespace xcvr
