/* The older build's interrupt query (libvegaphy_v0): its part of vega/vega_events.h, included there only. */
#ifndef VEGA_VARIANT_EVENTS_H
#define VEGA_VARIANT_EVENTS_H

/* The older query: unless paused says the handler is already paused, it pauses it (a failed pause: report and its
 * result, nothing read) and leaves it paused; then reads the armed words (indirect registers 8-15) and the fired
 * words (16-23) of the non-NULL records. 0 or -1. */
VEGA_API int vega_interrupts_query(uint32_t die, vega_interrupt_events_t *armed, vega_interrupt_events_t *fired,
                                   uint8_t paused);

#endif
