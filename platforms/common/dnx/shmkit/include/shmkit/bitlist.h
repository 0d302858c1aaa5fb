// The bit list: a fixed set of integer ids kept as a bit map in a window, with a cursor for cyclic allocation.
// Its layout is stored: a restarted process finds the ids and the cursor as they were left.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "shmkit/heap.h"

struct bitlist {
  uint32_t max_elems;  // 0: words of the map, (max_bits + 31) / 32
  uint32_t max_bits;   // 4: number of ids
  int32_t base;        // 8: id of bit 0
  uint32_t last_elem;  // 12: cursor word
  uint32_t last_bit;   // 16: cursor bit
  uint32_t filled;     // 20: ids in use
  uint32_t map[];      // 24: bit set = free; clear = in use or past max_bits
};
static_assert(offsetof(bitlist, max_bits) == 4 && offsetof(bitlist, base) == 8 &&
                  offsetof(bitlist, last_elem) == 12 && offsetof(bitlist, last_bit) == 16 &&
                  offsetof(bitlist, filled) == 20 && offsetof(bitlist, map) == 24,
              "bit list layout");

// A list of nbits ids from base, on the window's heap; null when the heap has no room (or nbits is 0).
bitlist *bitlist_alloc(const shmkit::heap &h, uint32_t nbits, int32_t base);
void bitlist_free(const shmkit::heap &h, bitlist *bl);
// Every id free, cursor at (0, 0). The map must have room for (nbits + 31) / 32 words.
void bitlist_setall(bitlist *bl, uint32_t nbits, int32_t base);
// 1 when 0 <= id < max_bits (id taken as a bit position, without base).
int bitlist_validbit(const bitlist *bl, int32_t id);
// 1 when the id is free; 0 when it is in use or out of range.
int bitlist_is_set(const bitlist *bl, int32_t id);
// Marks a free id in use; anything else changes nothing.
void bitlist_clear(bitlist *bl, int32_t id);
// Marks an id in use free; anything else changes nothing.
void bitlist_set(bitlist *bl, int32_t id);
// The lowest free id, or -1; moves the cursor to it.
int32_t bitlist_find_first(bitlist *bl);
// The first free id after the cursor, or -1; moves the cursor to it.
int32_t bitlist_find_next(bitlist *bl);
// Marks the id in use and puts the cursor on it.
void bitlist_restore_elem(bitlist *bl, uint32_t id);
