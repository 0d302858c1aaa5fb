// The built-in MCU images (generated at build time) and the container walk every download shares.
#pragma once

#include "core/internal.h"
#include "vega/vega_fw.h"

namespace VEGA_NS {

struct BuiltinImage {
  const uint32_t *words;
  uint32_t count;
  uint32_t version;  // what the application reports once it runs
  uint32_t crc32;    // over the image's words as little-endian bytes; checked before every built-in download
};
extern const BuiltinImage builtin_image_a;
extern const BuiltinImage builtin_image_b;

// The region the IRAM checksum covers by default: the same words in both images, so one expected value.
struct IramCrcRegion {
  uint32_t first;     // MCU byte address, first argument of the request
  uint32_t bytes;     // length in bytes, second argument
  uint32_t expected;  // CRC-32 of those bytes
};
extern const IramCrcRegion builtin_iram_crc;

// Revision B by the chip id, read afresh at every call (no lock).
bool chip_is_rev_b(uint32_t die);
const BuiltinImage &builtin_image(uint32_t die);

// Count word bits 0-29; bits 30-31 are not part of the count.
inline constexpr uint32_t record_count_mask = 0x3fffffffu;

// True when every record (address, count word, n words) lies inside count words.
bool records_fit(const uint32_t *image, uint32_t count);

// CRC-32 (the zlib polynomial) over little-endian bytes of words, continuing from crc.
uint32_t crc32_words(uint32_t crc, const uint32_t *words, size_t n);

}  // namespace VEGA_NS
