/* The firmware's interrupt and loss-of-lock event queues, and the lane functions of the interrupt family.
 *
 * Interrupts: control indirect register 6, 8 slots (HRX 0-7), armed/fired/trigger words 8-15/16-23/24-31,
 * status bits 2 (asserted) and 3 (pause acknowledged) of 0x1ee068. LOL: register 188, 16 slots (LRX 0-7, then
 * HRX 0-7), words 48-63/64-79/80-95, bits 4 and 5. Control word: bit 0 pause, bits 4-5 mode, bit 8 disable.
 * Update and trigger run only while the queue is paused. */
#ifndef VEGA_EVENTS_H
#define VEGA_EVENTS_H

#include <stdbool.h>
#include <stdint.h>

#include "vega/vega_api.h"

VEGA_BEGIN_DECLS

typedef struct {
  uint32_t events[8];
} vega_interrupt_events_t;

typedef struct {
  uint32_t events[16];
} vega_lol_events_t;

VEGA_STATIC_ASSERT(sizeof(vega_interrupt_events_t) == 32, "interrupt events size");
VEGA_STATIC_ASSERT(sizeof(vega_lol_events_t) == 64, "lol events size");

VEGA_API bool vega_interrupts_are_asserted(uint32_t die);
VEGA_API bool vega_interrupts_are_paused(uint32_t die);
VEGA_API int vega_interrupts_enable(uint32_t die, bool enable);
VEGA_API void vega_interrupts_default(vega_interrupt_events_t *events);
VEGA_API uint32_t vega_interrupts_get_mode(uint32_t die);
VEGA_API uint32_t vega_interrupts_set_mode(uint32_t die, uint32_t mode);
/* Sets the pause bit and waits for the acknowledgement (at most 51 status reads 100 us apart; only a match on
 * one of the first 49 counts). Already in that state: 0, nothing written. -1 on time-out or lock failure. */
VEGA_API int vega_interrupts_pause(uint32_t die, bool pause);
#include "vega/variant/vega_events.h"
VEGA_API int vega_interrupts_query_armed_events(uint32_t die, vega_interrupt_events_t *armed);
VEGA_API int vega_interrupts_query_fired_events(uint32_t die, vega_interrupt_events_t *fired);
/* Paused queue only: writes the armed words, clears the record's bits in the fired words, then resumes. */
VEGA_API int vega_interrupts_update(uint32_t die, const vega_interrupt_events_t *armed,
                                    const vega_interrupt_events_t *clear);
VEGA_API int vega_interrupts_arm_events(uint32_t die, const vega_interrupt_events_t *armed);
VEGA_API int vega_interrupts_arm(uint32_t die, const vega_interrupt_events_t *armed);
VEGA_API int vega_interrupts_clear_fired_events(uint32_t die, const vega_interrupt_events_t *clear);
VEGA_API int vega_interrupts_clear(uint32_t die, const vega_interrupt_events_t *clear);
/* Paused queue only: each slot's word goes to its trigger word when it is 0 or shares a bit with the armed word;
 * else a report with the slot and -1 (earlier slots stay written). The queue stays paused. The older build pauses
 * the queue itself, writes indirect registers 26-33 and then gives the queue back the paused state it found. */
VEGA_API int vega_interrupts_trigger(uint32_t die, const vega_interrupt_events_t *trigger);
VEGA_API int vega_interrupts_dump(uint32_t die, const vega_interrupt_events_t *armed,
                                  const vega_interrupt_events_t *fired);
/* One slot (0-7); -1 with nothing printed for a slot of 8 or more. */
VEGA_API int vega_interrupts_dump_interface(uint32_t die, uint32_t slot, const vega_interrupt_events_t *armed,
                                            const vega_interrupt_events_t *fired);

/* Writes 0xffff to the channel's FEC/PCS status register (write 1 to clear). */
VEGA_API int vega_interrupts_fp_clear(uint32_t die, uint32_t channel);
VEGA_API bool vega_interrupts_check_alignment(uint32_t die, uint32_t channel, uint32_t side);
VEGA_API bool vega_interrupts_check_lane_down(uint32_t die, uint32_t channel, uint32_t side);
VEGA_API bool vega_interrupts_check_lane_up(uint32_t die, uint32_t channel, uint32_t side);

VEGA_API bool vega_lols_are_asserted(uint32_t die);
VEGA_API bool vega_lols_are_paused(uint32_t die);
VEGA_API int vega_lols_enable(uint32_t die, bool enable);
VEGA_API void vega_lols_default(vega_lol_events_t *events);
VEGA_API uint32_t vega_lols_get_mode(uint32_t die);
VEGA_API uint32_t vega_lols_set_mode(uint32_t die, uint32_t mode);
VEGA_API int vega_lols_pause(uint32_t die, bool pause);
VEGA_API int vega_lols_query(uint32_t die, vega_lol_events_t *armed, vega_lol_events_t *fired);
VEGA_API int vega_lols_query_armed_events(uint32_t die, vega_lol_events_t *armed);
VEGA_API int vega_lols_query_fired_events(uint32_t die, vega_lol_events_t *fired);
VEGA_API int vega_lols_update(uint32_t die, const vega_lol_events_t *armed, const vega_lol_events_t *clear);
VEGA_API int vega_lols_arm_events(uint32_t die, const vega_lol_events_t *armed);
VEGA_API int vega_lols_arm(uint32_t die, const vega_lol_events_t *armed);
VEGA_API int vega_lols_clear_fired_events(uint32_t die, const vega_lol_events_t *clear);
VEGA_API int vega_lols_clear(uint32_t die, const vega_lol_events_t *clear);
VEGA_API int vega_lols_trigger(uint32_t die, const vega_lol_events_t *trigger);
VEGA_API int vega_lols_dump(uint32_t die, const vega_lol_events_t *armed, const vega_lol_events_t *fired);
/* One slot (0-15); -1 with nothing printed for a slot of 16 or more. */
VEGA_API int vega_lols_dump_interface(uint32_t die, uint32_t slot, const vega_lol_events_t *armed,
                                      const vega_lol_events_t *fired);

VEGA_END_DECLS

#endif
