// What the simulated platform layer's sources share: module reads through the drivers, what was decoded from a
// cage, the output record of the card's operation sets, and the resets of this layer's own test state.
#pragma once

#include <cstdint>

#include "hostos/optics_pd/optics_pd.h"
#include "hostos/sim/card/card_state.h"

namespace simplatform {

// Module identification, status and CDB commands through libqsfpdrv and libsfpdrv (optics_modules.cpp).
const hostos_card_module_reader *driver_reader();
hostos_card_module_cdb_fn driver_cdb();
// The reader in use: the drivers', unless a test put its own (or none) in place. Under the card's lock.
const hostos_card_module_reader *module_reader();

// What the reader decoded from a present module with a kind, asked once per insertion; null when the
// description's words stand (plain module, no reader, or the reader failed). Under the card's lock.
const hostos_card_module_id *decoded(hostos_card::PortRt &r, uint32_t ctrl, uint32_t port);
// The description's speed unless the reader could tell the module's own.
uint32_t module_speed(hostos_card::PortRt &r, uint32_t ctrl, uint32_t port);

// The operation sets and words of a description; boards (controllers a pluggable board adds) only when `boards`.
void fill_output(const hostos_card::State &s, const hostos_card::CardDesc &d, optics_pd_init_output *o, bool boards);

// This layer's test state back to its start: the status-read rendezvous, the firmware operations' state.
void rendezvous_reset();
void fw_reset();

}  // namespace simplatform
