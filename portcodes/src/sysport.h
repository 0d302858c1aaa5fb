// System-port id space: block classes, special and recycle indexes. Pure computation on a described board.
#ifndef PORTCODES_SRC_SYSPORT_H
#define PORTCODES_SRC_SYSPORT_H

#include <cstdint>

namespace portcodes::sysport {

enum class block_class { block_192, block_300, configurable, data_driven, block_140 };

// What the ids of one card depend on; gathered from the platform, the settings and the system definitions.
struct space {
  uint32_t board_type = 0;
  block_class cls = block_class::block_140;
  // Configurable board: ids per unit S, line cards per chassis L, units per slot U, chassis multiplier M.
  uint32_t per_unit = 144, lcs_per_lcc = 1, units_per_slot = 1, chassis = 1;
  // Data-driven board: from the line-card system definitions.
  uint32_t sysdef_max_npu = 0, sysdef_sysports_per_npu = 0, sysdef_max_sysport = 0;
};

block_class class_of(uint32_t board_type, bool automated);
bool in_group_247(uint32_t board_type);

// Ids per unit used for the indexes inside a block (data-driven boards index like the 140-id block).
uint32_t index_block_size(const space &s);
uint32_t block_base(const space &s, uint8_t rack, uint8_t slot, uint8_t unit);
// The regular space total T; the global recycle ports follow it.
uint32_t total(const space &s);

// Recycle index of the pair holding pp_port; 19 when it is no recycle port.
inline constexpr uint32_t no_recycle = 19;
uint32_t recycle_index(uint32_t pp_port);

// Index of a kind inside a unit's block; false when the kind is neither special nor a recycle PP port.
bool kind_index(const space &s, uint16_t kind, bool gen2, uint32_t *index);

// The system port id of (rack, slot, unit, kind), truncated to 16 bits.
bool construct(const space &s, uint8_t rack, uint8_t slot, uint8_t unit, uint16_t kind, bool gen2, uint16_t *id);
bool global_recycle(const space &s, uint16_t pp_port, uint16_t *id);
inline constexpr uint32_t recycle_ids = 38;

bool ext_nif_board(uint32_t board_type);

// The id space of a board type as the platform, the settings and the system definitions describe it now.
space space_for(uint32_t board_type);

}  // namespace portcodes::sysport

#endif
