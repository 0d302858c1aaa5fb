// System-port id space by board class.
#include "sysport.h"

#include <array>

#include "catalogue.h"

namespace portcodes::sysport {

namespace {

constexpr uint32_t special_ids = 6;
// The last 44 indexes of a block are 38 recycle ids followed by 6 special ones; with 140 ids that
// is 96 to 133, then 134 to 139.
constexpr uint32_t reserved_tail = recycle_ids + special_ids;  // 44

struct class_row {
  uint32_t per_unit;
  uint32_t per_slot;
  uint32_t total;
};

// Each per_slot is a whole number of units: 6 * 192, 8 * 300 and 6 * 140. The totals span 16
// slots, except for the 300-id row, which spans one.
constexpr class_row row_192{192, 1152, 18432};
constexpr class_row row_300{300, 2400, 2400};
constexpr class_row row_140{140, 840, 13440};

const class_row &fixed_row(block_class c) {
  switch (c) {
    case block_class::block_192: return row_192;
    case block_class::block_300: return row_300;
    // Also serves data-driven boards, but only for the index block size; their base and total come
    // from the system definitions.
    default: return row_140;
  }
}

// Even PP port of each recycle pair, in index order.
constexpr std::array<uint16_t, no_recycle> recycle_pp_ports = {128, 132, 140, 252, 250, 148, 150, 138, 134, 248,
                                                               142, 146, 246, 136, 144, 152, 244, 154, 156};

}  // namespace

block_class class_of(uint32_t t, bool automated) {
  block_class c = catalogue::of(t).sysport;
  // Boards with a block of their own keep it even when the system definitions describe them.
  if (c == block_class::block_140 && automated) return block_class::data_driven;
  return c;
}

bool in_group_247(uint32_t t) { return catalogue::of(t).sysport_247_fixed; }

bool ext_nif_board(uint32_t t) { return catalogue::of(t).ext_nif; }

uint32_t index_block_size(const space &s) {
  if (s.cls == block_class::configurable) return s.per_unit;
  return fixed_row(s.cls).per_unit;  // data-driven boards index like the 140-id block
}

// Rack counts only on configurable boards. With 4 line cards per chassis, 2 units per slot and 144
// ids per unit, rack 1, slot 2, unit 1 starts at ((4 + 2) * 2 + 1) * 144 = 1872.
uint32_t block_base(const space &s, uint8_t rack, uint8_t slot, uint8_t unit) {
  switch (s.cls) {
    case block_class::configurable:
      return ((rack * s.lcs_per_lcc + slot) * s.units_per_slot + unit) * s.per_unit;
    case block_class::data_driven:
      return (slot * s.sysdef_max_npu + unit) * s.sysdef_sysports_per_npu;
    default: {
      const class_row &r = fixed_row(s.cls);
      return slot * r.per_slot + unit * r.per_unit;
    }
  }
}

uint32_t total(const space &s) {
  switch (s.cls) {
    case block_class::configurable: return s.chassis * s.lcs_per_lcc * s.units_per_slot * s.per_unit;
    case block_class::data_driven: return s.sysdef_max_sysport;
    default: return fixed_row(s.cls).total;
  }
}

// The position in the table is the index, so reordering the table would change the ids built from
// it. The not-found value 19 is also the table's length.
uint32_t recycle_index(uint32_t pp_port) {
  uint32_t even = pp_port & ~1u;
  for (uint32_t i = 0; i < recycle_pp_ports.size(); ++i)
    if (recycle_pp_ports[i] == even) return i;
  return no_recycle;
}

bool kind_index(const space &s, uint16_t kind, bool gen2, uint32_t *index) {
  const uint32_t n = index_block_size(s);
  switch (kind) {
    case 208: *index = n - 3; return true;
    case 232: *index = n - 5; return true;
    default: break;
  }
  // Must come before the gen2 test: these boards give 247 the index 138 whatever their block size
  // or ASIC generation.
  if (kind == 247 && in_group_247(s.board_type)) {
    *index = row_140.per_unit - 2;
    return true;
  }
  switch (kind) {
    case 235: *index = n - 6; return true;
    case 240: *index = n - 4; return true;
    case 255: *index = n - 1; return true;
    case 246:
    case 247:
      // Without gen2, 246 and 247 drop through to the recycle lookup, where they are pair 12. In a
      // 140-id block they get 108 and 127 instead of the shared 138.
      if (gen2) {
        *index = n - 2;
        return true;
      }
      break;
    default: break;
  }
  uint32_t i = recycle_index(kind);
  // Even ports take the first 19 recycle indexes and odd ports the next 19. Kind 133 is the odd
  // port of pair 1, so in a 140-id block it gets 96 + 1 + 19 = 116.
  if (i == no_recycle) return false;
  *index = n - reserved_tail + i + ((kind & 1u) ? no_recycle : 0);
  return true;
}

bool construct(const space &s, uint8_t rack, uint8_t slot, uint8_t unit, uint16_t kind, bool gen2, uint16_t *id) {
  uint32_t index = 0;
  if (!kind_index(s, kind, gen2, &index)) return false;
  *id = static_cast<uint16_t>(block_base(s, rack, slot, unit) + index);
  return true;
}

// Uses the same even-then-odd layout as the per-unit recycle indexes, but placed after the whole
// regular space: port 133 on a 140-id board gives 13440 + 1 + 19 = 13460. For other ports *id is
// left untouched.
bool global_recycle(const space &s, uint16_t pp_port, uint16_t *id) {
  uint32_t i = recycle_index(pp_port);
  if (i == no_recycle) return false;
  *id = static_cast<uint16_t>(total(s) + i + ((pp_port & 1u) ? no_recycle : 0));
  return true;
}

}  // namespace portcodes::sysport
