// Code tables that the decoders of both libraries share: the identifier and connector codes that every memory
// map draws from one common table.
#pragma once

#include <cstdint>

namespace xcvr::codes {

// Identifier byte: the common name, "Vendor Specific" from 80h, nullptr for a reserved code.
const char *identifier(uint8_t code);
// Connector byte: the common name, "Vendor Specific" from 80h, "Reserved" for a reserved code.
const char *connector(uint8_t code);

}  // namespace xcvr::codes
