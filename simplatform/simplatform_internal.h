// What the simulated platform layer's sources share: module reads through the drivers, what was decoded from a
// cage, the output record of the card's operation sets, and the resets of this layer's own test state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hostos/optics_pd/optics_pd.h"
#include "hostos/sim/card/card_hw.h"

namespace simplatform {

// Module identification, status and CDB commands through libqsfpdrv and libsfpdrv (optics_modules.cpp).
const hostos_card_module_reader *driver_reader();
hostos_card_module_cdb_fn driver_cdb();
// The reader in use: the drivers', unless a test put its own (or none) in place.
const hostos_card_module_reader *module_reader(const hostos_card::Card &s);

// What the reader decoded from a present module with a kind, asked once per insertion; null when the
// description's words stand (plain module, no reader, or the reader failed).
const hostos_card_module_id *decoded(const hostos_card::Card &s, hostos_card::Port &r, uint32_t ctrl, uint32_t port);
// The description's speed unless the reader could tell the module's own.
uint32_t module_speed(const hostos_card::Card &s, hostos_card::Port &r, uint32_t ctrl, uint32_t port);

// The operation sets and words of a description; boards (controllers a pluggable board adds) only when `boards`.
void fill_output(const hostos_card::Card &s, const hostos_card::CardDesc &d, optics_pd_init_output *o, bool boards);

// This layer's test state back to its start: the status-read rendezvous, the firmware operations' state.
void rendezvous_reset();
void fw_reset();

// A test control's error text, always terminated when errlen > 0.
inline void put_err(const char *e, char *err, size_t errlen) {
  if (err != nullptr && errlen > 0) snprintf(err, errlen, "%s", e);
}

// A block a test set, or zeros where it set none.
inline void copy_block(void *dst, const std::vector<uint8_t> &src, size_t size) {
  if (src.size() == size)
    memcpy(dst, src.data(), size);
  else
    memset(dst, 0, size);
}

inline bool contains(const std::vector<uint32_t> &v, uint32_t x) {
  for (uint32_t e : v)
    if (e == x) return true;
  return false;
}

}  // namespace simplatform
