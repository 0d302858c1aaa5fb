// What each build's folder gives the shared interface bring-up (core/bringup.cpp): the lane registers of the
// rules, the settings its firmware takes after request 0x20, and request 0x20 itself (current/bringup_lanes.cpp,
// older/bringup_lanes.cpp).
#pragma once

#include "core/internal.h"

namespace VEGA_NS {

// Writes the lane registers of every channel of the rules, under the caller's die lock (the current build also
// fixes the AFE rules of a 1.25 Gb/s record in place).
void write_rules_lanes(uint32_t die, vega_rules &rules);

// The settings the firmware at level takes apart from request 0x20, sent after it. The OR of their results.
int enter_settings_update(uint32_t die, uint32_t level, uint32_t hrx_channel, vega_rules &rules);

}  // namespace VEGA_NS
