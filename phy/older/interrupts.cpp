// The older build's interrupt query under its exported name.
#include "diag/interrupts.h"

using namespace VEGA_NS;

extern "C" {

int vega_interrupts_query(uint32_t die, vega_interrupt_events_t *armed, vega_interrupt_events_t *fired,
                          uint8_t paused) {
  return interrupts_query_older(die, armed, fired, paused);
}

}  // extern "C"
