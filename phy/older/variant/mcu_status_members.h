// The older build's names of the status record members the builds name differently (core/mcu_status.cpp).
#pragma once

#include "vega/vega_mcu_status.h"

namespace VEGA_NS {

struct McuStatusMembers {
  static constexpr auto mode = &vega_mcu_status_t::mode;
  static constexpr auto mode_text = &vega_mcu_status_t::mode_str;
  static constexpr auto app_build = &vega_mcu_status_t::app_update;
  static constexpr auto loops = &vega_mcu_status_t::num_loops;
  static constexpr auto pc = &vega_mcu_status_t::pc;
};

}  // namespace VEGA_NS
