// What the shared chip layer asks of the older build's own folder (phy/older/): its request buffer and how its
// firmware numbers the channels of a package. Shared code reaches these only where older_build holds.
#pragma once

#include <stdint.h>

#include "core/internal.h"

namespace VEGA_NS {

// The heap buffer the older build assembles a request in and receives its reply into: 90 zeroed words, obtained
// fresh per request and freed with the object on every path. A failed allocation is reported and leaves words()
// NULL: the requester returns -1 without sending.
class PayloadBuffer {
 public:
  static constexpr uint32_t bytes = 360;
  static constexpr uint16_t capacity = bytes / 4;
  PayloadBuffer();
  ~PayloadBuffer();
  PayloadBuffer(const PayloadBuffer &) = delete;
  PayloadBuffer &operator=(const PayloadBuffer &) = delete;
  uint32_t *words() { return words_; }

 private:
  uint32_t *words_;
};

// Test seam: the next n allocations fail.
void payload_fail_next(int n);

// How the older firmware numbers the channels of a package: channels 0-8 belong to its first die (the die word
// with bits 0-1 cleared), 9 and up count eight per following die from channel 1.
inline constexpr uint32_t package_die_bits = 3;
inline constexpr uint32_t first_spilled_channel = 9;
inline constexpr uint32_t channels_per_package_die = 8;

// A die temperature reading as the caller gets it (diag/temperature.cpp).
int32_t corrected_temperature(int32_t raw);

// The die word and channel the firmware request for (die, channel) goes to.
inline void package_channel(uint32_t die, uint32_t channel, uint32_t *target_die, uint32_t *target_channel) {
  const uint32_t base = die & ~package_die_bits;
  if (channel < first_spilled_channel) {
    *target_die = base;
    *target_channel = channel;
    return;
  }
  const uint32_t beyond = channel - first_spilled_channel;
  *target_die = base + 1 + beyond / channels_per_package_die;
  *target_channel = beyond % channels_per_package_die + 1;
}

}  // namespace VEGA_NS
