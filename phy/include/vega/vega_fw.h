/* The MCU's life cycle: the built-in firmware images and every way of loading, checking and starting one; resets
 * into the three MCU modes and the wait for the application; the IRAM checksum.
 *
 * Image container: records laid back to back, no header, no end marker; the word count delimits the image. A
 * record is the MCU byte address, a count word (bits 0-29 = n, bits 30-31 ignored) and n data words. Every
 * download checks that each record lies inside the word count before it writes anything.
 *
 * Texts: progress and mismatch lines through the print sink, "[CRITICAL]" reports through the log callback. A
 * failing lock hook is reported and gives -1 with nothing done; no unlock follows a failed lock. */
#ifndef VEGA_FW_H
#define VEGA_FW_H

#include <stdbool.h>
#include <stdint.h>

#include "vega/vega_api.h"

VEGA_BEGIN_DECLS

/* Writes count words at an MCU byte address; 0 for success. */
typedef int (*vega_fw_word_writer_fn)(uint32_t die, uint32_t mcu_addr, const uint32_t *words, uint32_t count);
/* Hands out an image and its word count; 0 for success. vega_mcu_get_inline_firmware has this form. */
typedef int (*vega_fw_image_fetch_fn)(uint32_t die, const uint32_t **image, uint32_t *count);
/* The image word at index; called with strictly increasing indexes from 0. */
typedef uint32_t (*vega_fw_image_reader_fn)(uint32_t index, void *user);

/* The built-in images: A for every chip but revision B (chip id 0x76500210), which gets B. The older build
 * (libvegaphy_v0) carries the older firmware's revision-B image, 41572 words. */
VEGA_API extern const uint32_t vegaa_app_fw_image[36152];
#include "vega/variant/vega_fw.h"
VEGA_API extern const uint32_t vegaa_app_fw_image_length;
VEGA_API extern const uint32_t zidov_app_fw_image_length;

/* ---- Modes ---- */
/* Resets the MCU into mode 1 application, 2 boot upgrade or 3 boot from EEPROM (any other code: boot
 * configuration as for application, start bit as for the boot modes). With wait, polls the mode word up to ten
 * times 500 ms for any non-zero value. 0x1ee004/0x1ee005 are saved before and restored after. 0; -1 on a
 * failed lock or unlock, or when the mode word stayed 0 (time-out report). */
VEGA_API int vega_mcu_reset_into_mode(uint32_t die, int mode, bool wait);
VEGA_API int vega_mcu_reset_into_application(uint32_t die, bool wait);
VEGA_API int vega_mcu_reset_into_boot_from_eeprom(uint32_t die, bool wait);
/* Mode 2, keeping the MCU words at 0x5ff84000, 0x5ffa0000, 0x5ffb0000, 0x5ffc0000 and 0x5ffd0000 across it.
 * Zeroes 0x1ee004/0x1ee005 before the nested reset saves them, so both end at 0. A failed read of a kept word:
 * no reset, the read's status. */
VEGA_API int vega_mcu_reset_into_boot_upgrade(uint32_t die, bool wait);
/* Waits for mode 0xACC0: timeout n allows n + 1 reads (1 ms apart; 50 ms apart in boot upgrade, where the
 * limit drops to 250 and every tenth poll prints a progress line). 0 when the application runs; -1 for a
 * negative timeout, a time-out, three failed EEPROM boot attempts, or a lock failure. */
VEGA_API int vega_mcu_block_application_mode(uint32_t die, int timeout);

/* ---- IRAM checksum ---- */
/* Asks firmware of level 12 or more to checksum MCU memory [first, first + bytes); below 12: 0, nothing sent.
 * The built-in images are checked over the region their download uses (see vega_crc_iram_verify_with_checksum). */
VEGA_API int vega_crc_iram_calculate(uint32_t die, uint32_t first, uint32_t bytes);
/* The request behind it (reply check on type 0x3B). 0 or -1. */
VEGA_API int vega_mcu_msg_iram_crc_request(uint32_t die, uint32_t first, uint32_t bytes);
/* The CRC the firmware left: 0x1ee09a << 16 | 0x80007; 0xFFFFFFFF when the lock fails. */
VEGA_API uint32_t vega_crc_iram_query(uint32_t die);
/* Stores the expected CRC of the built-in images' shared region and the reported one; 0 equal, -1 different
 * (reported) or NULL out words. Sends no request itself. */
VEGA_API int vega_crc_iram_verify_with_checksum(uint32_t die, uint32_t *expected, uint32_t *calculated);

/* ---- Images and download ---- */
/* Built-in download for the chip's revision: checks the image's CRC-32 and records, stalls, erases IRAM,
 * writes (and with verify reads back), then starts the application and waits (2000 polls); at firmware level
 * 12 or more the IRAM checksum must then match. A failed write or verify leaves the MCU stalled and is
 * returned without a start. 0 means the application runs. */
VEGA_API int vega_mcu_download_firmware(uint32_t die, bool verify);
/* Stall, IRAM erase and write of a caller's image with the window writer; never starts the MCU. */
VEGA_API int vega_mcu_direct_download_image(uint32_t die, const uint32_t *image, uint32_t count, bool verify);
/* The common body: -1 before any write when a record runs past count (or image is NULL with a count); a
 * writer's non-zero status at once; -1 on a read-back mismatch (the chunk's first address is named). */
VEGA_API int vega_mcu_direct_download_image_impl(uint32_t die, const uint32_t *image, uint32_t count, bool verify,
                                                 vega_fw_word_writer_fn writer);
/* Fetches the image through fetch, then the body with the broadcast writer, no verify: fetch status | body. */
VEGA_API int vega_mcu_direct_download_image_bcast(uint32_t die, vega_fw_image_fetch_fn fetch);
VEGA_API int vega_mcu_direct_download_image_bcast_inline(uint32_t die);
/* The built-in image for the chip's revision and its word count (chip id read without the lock). 0; -1 with
 * NULL out pointers. */
VEGA_API int vega_mcu_get_inline_firmware(uint32_t die, const uint32_t **image, uint32_t *count);
/* 0x013F0826 on revision B, else 0x001302C9: what the built-in image reports once it runs. */
VEGA_API uint32_t vega_mcu_get_inline_firmware_version(uint32_t die);
/* Write-only window burst: fixed set-up, no busy poll, counts above 65,535 split into several bursts. 0; -1 on
 * a lock failure or NULL words with a count. */
VEGA_API int vega_mcu_pif_write_bcast(uint32_t die, uint32_t mcu_addr, const uint32_t *words, uint32_t count);
/* Reads the image's records back from a stalled MCU. 0 " - Image is good!"; -1 on a running MCU, a mismatch or
 * a record running past count. */
VEGA_API int vega_mcu_verify_image(uint32_t die, const uint32_t *image, uint32_t count);
/* Firmware text file at a host path (opened read-only, close-on-exec): "@hex" block addresses, "#" and "/"
 * comments, one hexadecimal word per other line, in bursts of up to 32 lines; then starts the application.
 * -1 when the file cannot be opened or read, for "@0", on a write or verify failure. */
VEGA_API int vega_mcu_download_firmware_from_file(uint32_t die, const char *path, bool verify);
/* Word-by-word download through reader (indexes strictly increasing), then the start (500 polls). A record
 * running past count stops with -1 before its first word is written. */
VEGA_API int vega_mcu_download_firmware_from_external_memory(uint32_t die, vega_fw_image_reader_fn reader,
                                                             uint32_t count, bool verify, void *user);

VEGA_END_DECLS

#endif
