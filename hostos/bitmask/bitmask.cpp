// Bit maps: the search skips whole bytes that are full.
#include "hostos/bitmask/bitmask.h"

extern "C" {

int32_t bitmask_find_first_clear_hint(const uint8_t *map, uint32_t nbits, uint32_t start) {
  if (map == nullptr || start >= nbits || nbits > 0x7fffffffu) return -1;
  uint32_t n = start;
  while (n < nbits) {
    const uint8_t byte = map[n / 8];
    if (n % 8 == 0 && byte == 0xff) {
      n += 8;
      continue;
    }
    if ((byte & (1u << (n % 8))) == 0) return static_cast<int32_t>(n);
    n++;
  }
  return -1;
}

}  // extern "C"
