/* The board's SPI EEPROM: directly through the chip's SPI master, or through the running firmware's staging
 * buffer.
 *
 * Direct access: every operation starts with a reset of the master. A word is a receive entry, the EEPROM's bytes
 * most significant first; the control field value is the one every caller passes (5). vega_spi_reset,
 * vega_spi_read_init and vega_spi_read_word take the die lock for their own accesses; the other primitives and
 * the block operations take none, so two threads must not program one die's EEPROM at once.
 *
 * Image layout read here: header words at bytes 0, 4, 8 (0xFFFFFFFF at byte 0: empty), section sizes in words
 * in the low 16 bits of the words at 16 and 20, 252 bytes of metadata text at 36 + 4 x (sections). */
#ifndef VEGA_EEPROM_H
#define VEGA_EEPROM_H

#include <stdint.h>

#include "vega/vega_api.h"

VEGA_BEGIN_DECLS

/* ---- SPI master primitives ---- */
/* Pulses the master's reset, then sleeps 1 ms. 0, or -1 on a lock failure. */
VEGA_API int vega_spi_reset(uint32_t die);
/* Sets the master up for reading and pushes the read command for addr; the result is the status of the word
 * read that takes the command's own entry. */
VEGA_API int vega_spi_read_init(uint32_t die, uint32_t addr, uint32_t field);
/* Takes the next receive entry (at most 1,001 status reads) and clocks in the one after. 0; -1 on time-out (no
 * text) or a lock failure. */
VEGA_API int vega_spi_read_word(uint32_t die, uint32_t *word);
/* Waits for one receive entry (at most 10,001 status reads) and drops it. 0 or -1. No lock. */
VEGA_API int vega_spi_poll_rx_fifo(uint32_t die);
VEGA_API int vega_spi_write_init(uint32_t die, uint32_t field);
VEGA_API int vega_spi_eeprom_write_enable(uint32_t die);
VEGA_API int vega_spi_eeprom_write_data_init(uint32_t die);
VEGA_API int vega_spi_eeprom_write_data_fini(uint32_t die);
/* One page program of count words at addr, then 10 ms for the device. 0, or -1 when a poll times out. */
VEGA_API int vega_spi_eeprom_write_data_segment(uint32_t die, uint32_t addr, const uint32_t *words, uint32_t count);

/* ---- Direct block operations ---- */
/* OR of the word reads (-1 for NULL words with a count). */
VEGA_API int vega_spi_read_data_block(uint32_t die, uint32_t addr, uint32_t *words, uint32_t count, uint32_t field);
/* Write enable and one page program; the segment's status, or -1. */
VEGA_API int vega_spi_write_data_block(uint32_t die, uint32_t addr, const uint32_t *words, uint32_t count,
                                       uint32_t field);
/* Starts a chip erase and does not wait for it. OR of the two polls, or the reset's status. */
VEGA_API int vega_spi_eeprom_erase(uint32_t die);

/* ---- Programming and inspection ---- */
/* Programs the EEPROM text file at a host path (opened read-only, close-on-exec; one hexadecimal word per line,
 * byte-reversed, "#" and "/" comments) from byte 0 in 128-byte blocks, printing each block, then verifies the
 * checksum through the firmware. When a block write, the file read or the verify fails, header word 0 is then
 * overwritten with 0xFFFFFFFF so that nothing boots a half-written image. 0, or non-zero. */
VEGA_API int vega_mcu_download_eeprom_from_file(uint32_t die, const char *path);
/* Asks the firmware to checksum the image at addr (switching firmware at or below 0.15.653 into boot upgrade
 * first). calculated and expected are 0xFFFFFFFF and 0 until the reply. 0 when both agree, else -1 (reported). */
VEGA_API int vega_mcu_eeprom_verify_with_checksum(uint32_t die, uint32_t addr, uint32_t *calculated,
                                                  uint32_t *expected);
/* The 252-byte metadata text into buffer (at least 252 bytes; "\n" written as backslash and n becomes a blank
 * and a line feed; byte 251 is 0). An empty EEPROM gives 0 and a zeroed buffer. 0 or non-zero. */
VEGA_API int vega_mcu_eeprom_read_metadata(uint32_t die, char *buffer, uint32_t size);

/* ---- Through the firmware ---- */
/* count words between MCU memory and the EEPROM (requests 0x06 and 0x04). 0 or non-zero. */
VEGA_API int vega_mcu_eeprom_read_block(uint32_t die, uint32_t eeprom_addr, uint32_t mcu_addr, uint32_t count);
VEGA_API int vega_mcu_eeprom_write_block(uint32_t die, uint32_t mcu_addr, uint32_t eeprom_addr, uint32_t count);
/* Reads count words through the staging buffer, in chunks of at most its size and 252 words; each word comes
 * back byte-reversed, as vega_spi_read_data_block gives it. 0 or non-zero; -1 when the firmware reports a staging
 * buffer of no whole word. */
VEGA_API int vega_mcu_eeprom_get(uint32_t die, uint32_t eeprom_addr, uint32_t *words, uint32_t count);
/* Writes count words unchanged through the staging buffer (switching into boot upgrade unless there; the MCU
 * stays there). From 251 words a progress bar is printed. Chunks and results as vega_mcu_eeprom_get. */
VEGA_API int vega_mcu_eeprom_set(uint32_t die, uint32_t eeprom_addr, const uint32_t *words, uint32_t count);

VEGA_END_DECLS

#endif
