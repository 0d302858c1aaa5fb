/* The MCU of the die: its memory window, indirect registers, firmware info block and mailbox.
 *
 * Every exchange with the firmware holds the die lock from before its request until after its reply, so two
 * threads on one die never see each other's replies (replies are matched by type and the constant id 0xDA). */
#ifndef VEGA_MCU_H
#define VEGA_MCU_H

#include <stdint.h>

#include "vega/vega_api.h"

VEGA_BEGIN_DECLS

/* Reads count words at mcu_addr through the window into words. Counts above 65,535 go as several transfers.
 * 0; -1 when the lock or unlock hook fails (words read), when the window stays busy (a "[CRITICAL]" report
 * names the die), or words is NULL with a non-zero count. */
VEGA_API int vega_mcu_pif_read(uint32_t die, uint32_t mcu_addr, uint32_t *words, uint32_t count);

/* Writes count words at mcu_addr through the window; results as vega_mcu_pif_read. */
VEGA_API int vega_mcu_pif_write(uint32_t die, uint32_t mcu_addr, const uint32_t *words, uint32_t count);

/* Indirect register n: the word at (array pointer of the info block) + 4n. A failing lock is reported and the
 * access still made (no unlock follows it). read returns the word (0 when unreadable); rmw returns the word
 * written, (value & mask) | (old & ~mask). */
VEGA_API uint32_t vega_ireg_read(uint32_t die, uint32_t n);
VEGA_API void vega_ireg_write(uint32_t die, uint32_t n, uint32_t value);
VEGA_API uint32_t vega_ireg_rmw(uint32_t die, uint32_t n, uint32_t value, uint32_t mask);

/* out[0] = debug-log address, out[1] = info-response address of the firmware info block; both zeroed first.
 * 0; -1 when the block is absent (offset 0, no window access), its size is not 16 (a size of 1-15 and 0 is
 * reported as a mismatch, above 16 silent), the window fails or out is NULL. */
VEGA_API int vega_mcu_fw_info_query(uint32_t die, uint32_t out[2]);

/* Bit 0 of the firmware status word 0x1ee068. */
VEGA_API uint32_t vega_mcu_get_fw_lock_status(uint32_t die);

/* 0xDA, the id of every request and reply. */
VEGA_API uint32_t vega_mcu_msg_id(void);

/* MCU address and size in 32-bit words of firmware buffer id (1 = EEPROM transfer buffer). 0 or -1. */
VEGA_API int vega_mcu_get_buffer_address(uint32_t die, uint32_t id, uint32_t *mcu_addr, uint16_t *size_words);

/* Reads count words of MCU memory through the firmware. 0 or -1 (texts of the reply check). */
VEGA_API int vega_mcu_memory_get(uint32_t die, uint32_t mcu_addr, uint32_t *words, uint32_t count);

/* Writes count words (at most 252: the header length is 8 bits) of MCU memory through the firmware. 0 or -1;
 * a larger count is refused before anything is sent. */
VEGA_API int vega_mcu_memory_set(uint32_t die, uint32_t mcu_addr, const uint32_t *words, uint32_t count);

/* Empties both mailbox FIFOs (at most 100 rounds each; no lock, no text). 0, or -1 when a FIFO stayed filled. */
VEGA_API int vega_mcu_flush_tx_mailbox(uint32_t die);

VEGA_END_DECLS

#endif
