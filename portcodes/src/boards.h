// Board catalogue names (published in the library header) and set membership over them.
#ifndef PORTCODES_SRC_BOARDS_H
#define PORTCODES_SRC_BOARDS_H

#include <cstdint>
#include <initializer_list>

#include "portcodes/portcodes.h"

namespace portcodes {

using board = velkor_fwdlib_board_type;

constexpr bool board_in(uint32_t type, std::initializer_list<board> set) {
  for (board b : set)
    if (type == static_cast<uint32_t>(b)) return true;
  return false;
}

}  // namespace portcodes

#endif
