// Lane assignment: which PP port, NIF, NIF type, lane count and lane bitmap a front port takes.
#ifndef PORTCODES_SRC_LANES_H
#define PORTCODES_SRC_LANES_H

#include <cstdint>

namespace portcodes::lanes {

// Outputs; a rule writes only the fields it names, the others keep what the caller put there.
struct output {
  uint16_t pp_port = 0;
  uint8_t nif = 0;
  uint8_t nif_type = 0;
  uint8_t lanes = 0;
  uint32_t bitmap = 0;
  uint16_t channel = 0;
};

struct input;
// The platform's PP-port lookups of the two platform-lookup board classes.
using pp_lookup = void (*)(const input &in, output &out);

struct input {
  uint16_t port = 0;          // P, optics numbering
  uint32_t bay = 0;           // I, optics numbering
  uint32_t sub_index = 0;     // S
  uint8_t nif = 0;            // N
  uint32_t adjust = 0;        // A
  uint32_t lanes_per_quad = 4;  // Q
  uint32_t board = 0;         // H
  uint32_t card = 0;          // K (= H on boards without bays)
  uint32_t revision = 0;      // hardware board revision, for the lane offsets
  bool breakout = false;      // B
  uint32_t breakout_type = 0;  // BT
  uint32_t port_mode = 0;     // PM
  uint32_t sub = 0;           // interface-name sub-port
  uint8_t speed = 0;
  bool j2 = false;            // H is a J2 board (data-driven boards: as the system definitions say)
  bool cfg_asic_0x100 = false;  // configurable board whose unit has ASIC type 0x100
  bool ext_nif = false;       // H uses extended NIF system port ids (mask 252, else 60)
  pp_lookup lookup_a = nullptr;
  pp_lookup lookup_b = nullptr;
  bool use_lookup_b = true;   // false: PP_B boards take the generic rows (the local-port calculation)
};

void assign(const input &in, output &out);

// Fills what follows from the hardware board type in.board: lanes per quad (the configurable board's setting,
// else 4), the J2 class (data-driven boards: as the system definitions say) and the extended-NIF mask.
void board_inputs(input &in);

// Lane offset of board or card type t for port P on a card whose hardware board type is host.
uint8_t lane_offset(uint32_t t, uint32_t revision, uint16_t port, uint32_t host);

// v << n, 0 when n is 32 or more: the lane bitmap is 32 bits wide.
constexpr uint32_t shl(uint32_t v, uint32_t n) { return n >= 32 ? 0 : v << n; }

}  // namespace portcodes::lanes

#endif
