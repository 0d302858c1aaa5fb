// The interrupt query of each build, exported by that build's own folder under the one name: the older firmware's query
// takes the caller's word on whether the handler is paused.
#pragma once

#include <stdint.h>

#include "core/internal.h"
#include "vega/vega_events.h"

namespace VEGA_NS {

int interrupts_query_older(uint32_t die, vega_interrupt_events_t *armed, vega_interrupt_events_t *fired,
                           uint8_t paused);
int interrupts_query_current(uint32_t die, vega_interrupt_events_t *armed, vega_interrupt_events_t *fired);

}  // namespace VEGA_NS
