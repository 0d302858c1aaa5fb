/* Raw capture of one receive channel: the MCU is frozen, the side's capture block armed, and once it has filled
 * the host reads the captured 16-bit words one by one before the MCU is restored.
 *
 * A run is vega_diag_debug_mem_pre, any number of vega_diag_debug_mem_read_1x, then vega_diag_debug_mem_post
 * with the two values pre saved. pre returns holding the die lock (also after its time-out, with the MCU still
 * stalled); post releases it. Side 1 (LRX) uses the block at 0x1e8700 and the channel's ingress lane; any other
 * side the block at 0x1ed700, the channel itself as the lane and channel + 8 for the channel registers. */
#ifndef VEGA_DEBUG_MEM_H
#define VEGA_DEBUG_MEM_H

#include <stdint.h>

#include "vega/vega_api.h"

VEGA_BEGIN_DECLS

/* Lock, stall (saving the stall bit), save and clear 0x1e4256 of the channel, arm, wait, switch to reading. 0;
 * -1 on a lock failure (nothing done) or when the capture did not complete (lock still held). */
VEGA_API int vega_diag_debug_mem_pre(uint32_t die, uint32_t channel, uint32_t side, uint16_t setting_a,
                                     uint16_t setting_b, uint16_t *saved_stall, uint16_t *saved_reg);
/* Arms and starts the capture. 0. */
VEGA_API int vega_diag_debug_mem_capture(uint32_t die, uint32_t channel, uint32_t side, uint16_t setting_a,
                                         uint16_t setting_b);
/* Up to 1,000 status reads 1 ms apart. 0, or -1 after the time-out. */
VEGA_API int vega_diag_debug_mem_poll_status(uint32_t die, uint32_t side);
VEGA_API int vega_diag_debug_mem_read_start(uint32_t die, uint32_t side);
/* count words from start on (addresses wrap at 0xFFFF); nothing for count <= 0. 0. */
VEGA_API int vega_diag_debug_mem_read_1x(uint32_t die, uint32_t side, uint16_t start, int count, uint16_t *words);
VEGA_API int vega_diag_debug_mem_read_end(uint32_t die, uint32_t side);
/* Ends reading, restores the channel register and the stall bit, releases the lock pre took. 0, or -1 when the
 * unlock fails. */
VEGA_API int vega_diag_debug_mem_post(uint32_t die, uint32_t channel, uint32_t side, uint16_t saved_stall,
                                      uint16_t saved_reg);

VEGA_END_DECLS

#endif
