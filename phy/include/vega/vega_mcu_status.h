/* Views of the embedded MCU for diagnosis: a status snapshot, the firmware's debug log (a circular text buffer in
 * MCU memory with a filter word and a channel mask the host may set) and the program-counter trace. */
#ifndef VEGA_MCU_STATUS_H
#define VEGA_MCU_STATUS_H

#include <stddef.h>
#include <stdint.h>

#include "vega/vega_api.h"

VEGA_BEGIN_DECLS

#include "vega/variant/vega_mcu_status.h"
VEGA_STATIC_ASSERT(offsetof(vega_mcu_status_t, api_version) == 88, "mcu status layout");
VEGA_STATIC_ASSERT(offsetof(vega_mcu_status_t, api_build) == 94, "mcu status layout");
VEGA_STATIC_ASSERT(sizeof(vega_mcu_status_t) == 96, "mcu status size");


/* Sets bit 13 of 0x1ee001 (it stays set), then reads count samples of 0x1ee0a3 << 16 | 0x1ee0a2. 0; -1 on a lock or
 * unlock failure. */
VEGA_API int vega_mcu_pc_log_query(uint32_t die, uint32_t *samples, int count);
/* Prints count samples as vega_mcu_pc_log_query reads them, under the die lock. A count above 1024 (the debug
 * shell's bound) is refused with "ERR: entries N out of range 0..1024" before the chip is touched: -1. 0; -1 on a
 * lock or unlock failure. */
VEGA_API int vega_mcu_pc_log_query_dump(uint32_t die, int count);

/* Prints the debug log under the die lock, oldest byte first. The firmware's header is not trusted: at most
 * 65,536 bytes are printed and a write offset at or beyond the length counts as 0. OR of the window reads; -1 on
 * a lock failure or an absent info block. */
VEGA_API int vega_mcu_debug_log_query_dump(uint32_t die);
/* The filter word and channel mask as stored (so 0xFFFFFFFF cannot be told from failure); -1 when the info block
 * is absent. The setters return the OR of the window results. */
VEGA_API uint32_t vega_mcu_debug_log_filter_get(uint32_t die);
VEGA_API int vega_mcu_debug_log_filter_set(uint32_t die, uint32_t filter);
VEGA_API uint32_t vega_mcu_debug_log_channel_mask_get(uint32_t die);
VEGA_API int vega_mcu_debug_log_channel_mask_set(uint32_t die, uint32_t mask);

VEGA_END_DECLS

#endif
