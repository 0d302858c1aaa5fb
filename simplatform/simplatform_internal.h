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

// The card's retimer dies through the PHY library (optics_phy.cpp). PHY registers are 32-bit words at (page,
// offset): phy_words_in_range checks a request's bounds; the reads and writes give 0 or CERR_POSIX_EIO.
inline constexpr uint32_t kPhyMaxWords = 256;
inline constexpr uint32_t kPhyMaxPage = 0x7fff;  // the last page whose words have register addresses
bool phy_words_in_range(uint32_t offset, uint32_t page, uint32_t count);
int phy_words_read(uint32_t die, uint32_t offset, uint32_t page, uint32_t count, uint8_t *buf);
int phy_words_write(uint32_t die, uint32_t offset, uint32_t page, uint32_t count, const uint32_t *value);
// Bring-up (firmware downloaded and running) and take-down of a die: 0 or CERR_POSIX_EIO; whether its
// application runs.
int phy_bring_up(uint32_t die);
int phy_take_down(uint32_t die);
bool phy_running(uint32_t die);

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
