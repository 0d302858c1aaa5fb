// The RX DSP's MSE-to-SNR table (data only).
#pragma once

#include <stdint.h>

#include "core/internal.h"

namespace VEGA_NS {

inline constexpr uint32_t mse_snr_entries = 312;
inline constexpr uint32_t mse_snr_fine_last = 79;  // entries 0-74: x = 5..79; then x = 80 + 4 i
extern const uint16_t mse_snr_table[mse_snr_entries];

}  // namespace VEGA_NS
