// The MCU status record of either build: filled and printed once (core/mcu_status.cpp); the members the builds
// name differently come from the build's own table (variant/mcu_status_members.h).
#pragma once

#include <stdint.h>

#include "core/internal.h"
#include "vega/vega_mcu_status.h"

namespace VEGA_NS {

// Every program-counter entry is two register reads under the die lock (and the shell's context lock): the bound
// keeps one dump near a tenth of a second of bus time (51 us an access) instead of hours for a mistyped count.
// The debug shell and the exported dump refuse more with the same message.
constexpr uint32_t pc_log_max_entries = 1024;
#define VEGA_PC_LOG_RANGE_ERR "ERR: entries %u out of range 0..%u\n"

// Reads the record's registers without the lock, the loop counter twice the build's gap apart when measure is
// set (the builds' loop fields stay 0 otherwise), then the program-counter samples: that read's result.
int read_mcu_status(uint32_t die, bool measure, vega_mcu_status_t &st);

// Prints the record; the loop lines only when loops is set.
void print_mcu_status(const char *name, uint32_t die, const vega_mcu_status_t &st, bool loops);

}  // namespace VEGA_NS
