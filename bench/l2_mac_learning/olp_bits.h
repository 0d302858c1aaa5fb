// Building OLP MAC event records bit by bit for the MAC-learn benchmarks.
#pragma once

#include <cstdint>

namespace olp_bench {

// Sets `width` bits of rec from position `first` (0 is the most significant bit of byte 0) to v's low bits.
inline void put_bits(uint8_t *rec, unsigned first, unsigned width, uint64_t v) {
  for (unsigned i = 0; i < width; ++i) {
    const unsigned pos = first + i;
    const auto mask = static_cast<uint8_t>(0x80u >> (pos % 8));
    if ((v >> (width - 1 - i)) & 1) rec[pos / 8] |= mask;
  }
}

// A valid 23-byte Jericho2 learn (type 4) of an AC: result type 0x20, so both destination and out-LIF are read.
inline void put_jer2_ac_learn(uint8_t *rec, uint32_t destination, uint32_t outlif, uint64_t mac) {
  put_bits(rec, 5, 1, 1);
  put_bits(rec, 6, 3, 4);
  put_bits(rec, 34, 6, 0x20);
  put_bits(rec, 46, 21, destination);
  put_bits(rec, 70, 21, outlif);
  put_bits(rec, 114, 16, 0xC01);
  put_bits(rec, 130, 48, mac);
}

}  // namespace olp_bench
