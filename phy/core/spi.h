// What the EEPROM operations share with the SPI master primitives.
#pragma once

#include "core/internal.h"
#include "vega/vega_eeprom.h"

namespace VEGA_NS {

// The control field value every caller in the library passes to the master's set-ups.
inline constexpr uint32_t spi_field = 5;

}  // namespace VEGA_NS
