/* Simulated retimer die behind the PHY library's register callbacks, with its MCU firmware.
 *
 * Keyed by the die word with bits 4-7 cleared; one state per die (a dual-die package is two dies). Addresses are
 * final addresses: the model never rebases. Every address without behaviour is plain storage (0 until written).
 * Time-dependent values (loop counter, reply latency, FIFO drain, busy bits) are computed from the platform
 * clock when read; nothing sleeps and nothing runs on a thread of its own. One lock guards the whole model, so
 * test threads may drive any dies at once. */
#ifndef HOSTOS_SIM_RETIMER_H
#define HOSTOS_SIM_RETIMER_H

#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

typedef struct hostos_retimer_die_cfg {
  int rev_b;                   /* chip id 0x7650/0x0210 when set, else 0x7640/0x0210 */
  uint16_t package;            /* register 0x1e0004; 0x100 = retimer package */
  int app_running;             /* firmware state: 0 none, 1 application running */
  uint32_t fw_level;           /* 0-31, bits 11-15 of 0x1ee068 */
  uint32_t app_version;        /* 0x1ee053 << 16 | 0x1ee052 */
  uint16_t boot_version;       /* 0x1ee060: major << 12 | minor << 8 | build */
  uint32_t loop_per_ms;        /* loop counter steps per ms while the application runs; 0 = stuck */
  uint32_t mbox_latency_us;    /* a reply shows up this long after its request completed */
  uint32_t mbox_drain_per_ms;  /* send-FIFO entries the MCU takes per ms; 0 = at once */
  uint32_t staging_addr;       /* buffer id 1 */
  uint32_t staging_bytes;
  uint32_t eeprom_bytes;
  uint32_t eeprom_page_bytes;
} hostos_retimer_die_cfg;

/* Defaults: revision B, retimer package, no firmware, level 0, version 0x13f0826, boot loader 0x1105, 1 loop per
 * ms, no latency, instant drain, staging buffer 0x20010000 of 4096 bytes, EEPROM 256 KiB in 256-byte pages. */
HOSTOS_API void hostos_retimer_die_cfg_default(hostos_retimer_die_cfg *cfg);

/* Adds (or replaces) the die die & 0xffffff0f with cfg (NULL: defaults). 0, or -1 with a NULL-free but invalid
 * cfg (level above 31). */
HOSTOS_API int hostos_retimer_add_die(uint32_t die, const hostos_retimer_die_cfg *cfg);

/* Register callbacks of the library's types. 0; 5 (EIO) for an unknown die, value untouched; an injected
 * status. */
HOSTOS_API int hostos_retimer_reg_read(uint32_t die, uint32_t addr, uint16_t *val);
HOSTOS_API int hostos_retimer_reg_write(uint32_t die, uint32_t addr, uint16_t val);

HOSTOS_END_DECLS

#endif
