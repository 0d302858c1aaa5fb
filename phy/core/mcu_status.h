// What each build's MCU status record is filled from (core/mcu_status.cpp).
#pragma once

#include <stdint.h>

#include "core/internal.h"

namespace VEGA_NS {

namespace status_reg {
inline constexpr uint32_t mdio_error_lo = reg::mdio_error_lo;
inline constexpr uint32_t mdio_error_hi = reg::mdio_error_hi;
}  // namespace status_reg

inline constexpr int status_pc_samples = 10;

// The register pair hi << 16 | lo, high half read first.
uint32_t reg_pair(uint32_t die, uint32_t hi, uint32_t lo);

// Two loop-counter samples the build's gap apart, then the same pause again. The plain difference: no correction
// for a counter that wrapped between the readings.
void sample_loops(uint32_t die, uint32_t *start, uint32_t *end, uint32_t *loops, uint32_t *duration_us);

}  // namespace VEGA_NS
