// CRC-32 with the reflected polynomial 0xEDB88320 (the one zlib uses), a nibble table to keep it small.
#include "core/fw_image.h"

namespace VEGA_NS {
namespace {

constexpr uint32_t nibble_table[16] = {
    0x00000000u, 0x1db71064u, 0x3b6e20c8u, 0x26d930acu, 0x76dc4190u, 0x6b6b51f4u, 0x4db26158u, 0x5005713cu,
    0xedb88320u, 0xf00f9344u, 0xd6d6a3e8u, 0xcb61b38cu, 0x9b64c2b0u, 0x86d3d2d4u, 0xa00ae278u, 0xbdbdf21cu,
};

uint32_t step(uint32_t c, uint8_t byte) {
  c ^= byte;
  c = (c >> 4) ^ nibble_table[c & 0xf];
  return (c >> 4) ^ nibble_table[c & 0xf];
}

}  // namespace

uint32_t crc32_words(uint32_t crc, const uint32_t *words, size_t n) {
  uint32_t c = ~crc;
  for (size_t i = 0; i < n; ++i)
    for (int b = 0; b < 4; ++b) c = step(c, static_cast<uint8_t>(words[i] >> (8 * b)));
  return ~c;
}

}  // namespace VEGA_NS
