// Front-panel interface names: "<prefix><rack>_<slot>_<instance>_<port>[_<subport>]".
#ifndef PORTCODES_SRC_IFNAME_H
#define PORTCODES_SRC_IFNAME_H

#include <cstddef>
#include <cstdint>

namespace portcodes::ifname {

inline constexpr size_t name_size = 64;

const char *prefix_of(uint8_t speed);
// Speed code by the name's beginning; false when no prefix matches.
bool speed_of(const char *name, size_t len, uint8_t *speed);

struct parsed {
  uint32_t rack = 0, slot = 0, instance = 0, port = 0;
  bool has_subport = false;
  uint32_t subport = 0;
};
// Reads the four numbers and the optional sub-port of the first len bytes; false for a malformed name.
bool parse_numbers(const char *name, size_t len, parsed *out);

// Divisor of the port-number reduction of fixed boards: 0 when the board writes instance and port unchanged,
// -1 for the configurable board (the divisor is a setting).
int reduction_of(uint32_t board_type);

}  // namespace portcodes::ifname

#endif
