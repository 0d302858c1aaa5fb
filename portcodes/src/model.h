// The board port model: the card-description record and the per-bay port tables that start-up builds.
#ifndef PORTCODES_SRC_MODEL_H
#define PORTCODES_SRC_MODEL_H

#include <cstddef>
#include <cstdint>

#include "catalogue.h"
#include "portcodes/portcodes.h"

namespace portcodes::model {

// One front port of a bay (index = port in optics numbering).
struct port_entry {
  uint32_t unit;
  uint32_t speed;
  uint32_t pp_port[8];  // per sub-port index
  uint32_t flags;
  uint32_t breakout;
  velkor_fwdlib_port_props_cb props_cb;
};
static_assert(sizeof(port_entry) == 56, "port entries are 56 bytes");

struct slot_ports {
  port_entry *port_entries;
  uint32_t bay_type;
  uint32_t entry_count;  // entries of port_entries, for the bounds checks
};

// The card-description record, laid out as the platform's line-card library shares it.
struct card_info {
  uint32_t initialised;
  int32_t card_type;
  int32_t card_family;
  uint32_t board_type;
  uint32_t board_revision;
  uint32_t ready;
  uint8_t init_state;
  uint8_t reserved_25[3];
  uint32_t slices_valid;
  uint32_t npus_per_slot;
  uint8_t num_npus;
  uint8_t num_slices;
  uint8_t reserved_38[10];
  void *dispatch[3];
  int64_t registration[3];
  model::slot_ports *slot_ports;
};
static_assert(sizeof(card_info) == 104, "card record is 104 bytes");
static_assert(offsetof(card_info, init_state) == 24 && offsetof(card_info, slices_valid) == 28 &&
                  offsetof(card_info, npus_per_slot) == 32 && offsetof(card_info, num_npus) == 36 &&
                  offsetof(card_info, num_slices) == 37 && offsetof(card_info, dispatch) == 48 &&
                  offsetof(card_info, registration) == 72 && offsetof(card_info, slot_ports) == 96,
              "card record layout");

inline constexpr int card_type_line_card = 80;
inline constexpr uint8_t init_state_tables = 2;

card_info &card();
bool started();
uint32_t bay_count();

// Port-table entries of one bay of board `type` when the card has `slices` slices.
uint32_t entries_for(uint32_t type, uint8_t slices);

// The entry of (bay, port) in optics numbering; 22 (with a trace) for a bay or port outside the tables.
int entry(uint32_t bay, uint32_t port, port_entry **out);

// Row of the card's own board type.
const catalogue::row &card_row();

// Unit of a front port of the card (velkor_fwdlib_get_unit).
uint8_t unit_of(uint8_t bay, uint8_t port, uint8_t subport);

// Start-up (velkor_fwdlib_init).
int start();

// Frees the port tables and forgets the start-up (tests only).
void reset_for_tests();

}  // namespace portcodes::model

#endif
