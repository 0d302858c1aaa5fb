/* The current build's interrupt query: its part of vega/vega_events.h, included there only. */
#ifndef VEGA_VARIANT_EVENTS_H
#define VEGA_VARIANT_EVENTS_H

VEGA_API int vega_interrupts_query(uint32_t die, vega_interrupt_events_t *armed, vega_interrupt_events_t *fired);

#endif
