// The bit list of a window (see shmkit/bitlist.h).
#include "shmkit/bitlist.h"

namespace {

constexpr size_t kHeaderBytes = offsetof(bitlist, map);

uint32_t words_for(uint32_t nbits) { return static_cast<uint32_t>((static_cast<uint64_t>(nbits) + 31) / 32); }

// Bit position of an id, or -1 when it lies outside the list.
int64_t bit_of(const bitlist *bl, int32_t id) {
  const int64_t pos = static_cast<int64_t>(id) - bl->base;
  return pos >= 0 && pos < bl->max_bits ? pos : -1;
}

// The search both finders share: the lowest free bit from (word, bit) on. A hit past max_bits parks the cursor
// past the map, so the list answers -1 until the cursor is moved.
int32_t search_from(bitlist *bl, uint32_t word, uint32_t bit) {
  if (word >= bl->max_elems) return -1;  // the cursor sat on the last word: there is no word to read
  uint32_t w = bl->map[word] & (~0u << bit);
  while (w == 0) {
    if (++word >= bl->max_elems) return -1;
    w = bl->map[word];
  }
  const uint32_t b = static_cast<uint32_t>(__builtin_ctz(w));
  bl->last_elem = word;
  bl->last_bit = b;
  const uint64_t pos = 32ull * word + b;
  if (pos < bl->max_bits) return static_cast<int32_t>(bl->base + static_cast<int64_t>(pos));
  bl->last_elem = bl->max_elems;
  return -1;
}

}  // namespace

bitlist *bitlist_alloc(const shmkit::heap &h, uint32_t nbits, int32_t base) {
  if (nbits == 0) return nullptr;
  void *mem = nullptr;
  if (h.alloc(&mem, kHeaderBytes + 4ull * words_for(nbits)) != 0 || mem == nullptr) return nullptr;
  auto *bl = static_cast<bitlist *>(mem);
  bitlist_setall(bl, nbits, base);
  return bl;
}

void bitlist_free(const shmkit::heap &h, bitlist *bl) {
  if (bl != nullptr) h.free(bl);
}

void bitlist_setall(bitlist *bl, uint32_t nbits, int32_t base) {
  bl->max_elems = words_for(nbits);
  bl->max_bits = nbits;
  bl->base = base;
  bl->last_elem = 0;
  bl->last_bit = 0;
  bl->filled = 0;
  for (uint32_t i = 0; i < bl->max_elems; i++) bl->map[i] = ~0u;
  if (nbits % 32 != 0) bl->map[bl->max_elems - 1] = (1u << (nbits % 32)) - 1;
}

int bitlist_validbit(const bitlist *bl, int32_t id) {
  return id >= 0 && static_cast<uint32_t>(id) < bl->max_bits ? 1 : 0;
}

int bitlist_is_set(const bitlist *bl, int32_t id) {
  const int64_t pos = bit_of(bl, id);
  if (pos < 0) return 0;
  return (bl->map[pos >> 5] >> (pos & 31)) & 1u;
}

void bitlist_clear(bitlist *bl, int32_t id) {
  const int64_t pos = bit_of(bl, id);
  if (pos < 0) return;
  const uint32_t mask = 1u << (pos & 31);
  if ((bl->map[pos >> 5] & mask) == 0) return;
  bl->map[pos >> 5] &= ~mask;
  bl->filled++;
}

void bitlist_set(bitlist *bl, int32_t id) {
  const int64_t pos = bit_of(bl, id);
  if (pos < 0) return;
  const uint32_t mask = 1u << (pos & 31);
  if ((bl->map[pos >> 5] & mask) != 0) return;
  bl->map[pos >> 5] |= mask;
  bl->filled--;
}

int32_t bitlist_find_first(bitlist *bl) { return search_from(bl, 0, 0); }

int32_t bitlist_find_next(bitlist *bl) {
  uint32_t word = bl->last_elem, bit = bl->last_bit + 1;
  if (bl->last_bit >= 31) {
    word++;
    bit = 0;
  }
  return search_from(bl, word, bit);
}

void bitlist_restore_elem(bitlist *bl, uint32_t id) {
  bitlist_clear(bl, static_cast<int32_t>(id));
  bl->last_elem = id >> 5;
  bl->last_bit = id & 31;
}
