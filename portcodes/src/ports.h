// Front-port construction and the optics manager link.
#ifndef PORTCODES_SRC_PORTS_H
#define PORTCODES_SRC_PORTS_H

#include <cstdint>

namespace portcodes::ports {

// 1 while an optics dispatch registration stands.
uint8_t dispatch_bound();
// Forgets the registration (tests only; the card record's handles go with model::reset_for_tests).
void reset_for_tests();

}  // namespace portcodes::ports

#endif
