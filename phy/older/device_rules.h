// The older build's device record, shared by its bring-up and its dump.
#pragma once

#include "core/internal.h"

namespace VEGA_NS {

// Entries per side in the device record.
inline constexpr uint32_t device_channels = 8;

// The reverse gearbox package bonds only channels 4-7 of the host side: its host entries start there.
inline uint32_t device_first_host_channel(const vega_device_rules_v0 &d) {
  constexpr uint32_t package_reverse_gearbox = 2;
  constexpr uint32_t reverse_gearbox_first_host = 4;
  return d.package == package_reverse_gearbox ? reverse_gearbox_first_host : 0;
}

}  // namespace VEGA_NS
