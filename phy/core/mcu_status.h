// The MCU status record of either build: filled and printed once (core/mcu_status.cpp); the members the builds
// name differently come from the build's own table (variant/mcu_status_members.h).
#pragma once

#include <stdint.h>

#include "core/internal.h"
#include "vega/vega_mcu_status.h"

namespace VEGA_NS {

// Reads the record's registers without the lock, the loop counter twice the build's gap apart when measure is
// set (the builds' loop fields stay 0 otherwise), then the program-counter samples: that read's result.
int read_mcu_status(uint32_t die, bool measure, vega_mcu_status_t &st);

// Prints the record; the loop lines only when loops is set.
void print_mcu_status(const char *name, uint32_t die, const vega_mcu_status_t &st, bool loops);

}  // namespace VEGA_NS
