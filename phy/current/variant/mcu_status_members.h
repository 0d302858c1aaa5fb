// The current build's names of the status record members the builds name differently (core/mcu_status.cpp).
#pragma once

#include "vega/vega_mcu_status.h"

namespace VEGA_NS {

struct McuStatusMembers {
  static constexpr auto mode = &vega_mcu_status_t::fw_mode;
  static constexpr auto mode_text = &vega_mcu_status_t::mode_text;
  static constexpr auto app_build = &vega_mcu_status_t::app_build;
  static constexpr auto loops = &vega_mcu_status_t::loop_delta;
  static constexpr auto pc = &vega_mcu_status_t::pc_trace;
};

}  // namespace VEGA_NS
