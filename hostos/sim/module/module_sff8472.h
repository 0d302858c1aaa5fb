/* SFF-8472 module memory simulator: an SFP, SFP+ or SFP28 module as the SFP library's register callbacks see it.
 * A0h (256 bytes), A2h bytes 0-127 and the A2h upper tables 0-3 behind the table select (A2h byte 127), a
 * 1000BASE-T copper PHY register file behind the two-wire PHY address, status bits that change on the clock,
 * scriptable bus errors and an access log. A module is safe to use from several threads at once.
 *
 * Callback contract (opaque = the module): offsets are absolute within the two-wire address (0-255); page 0 is
 * A0h, any other page A2h. With direct table reads/writes switched on, pages 2-5 select A2h table page - 2 for
 * offsets 128-255 themselves; otherwise the table select byte decides. */
#ifndef HOSTOS_SIM_MODULE_SFF8472_H
#define HOSTOS_SIM_MODULE_SFF8472_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

typedef struct hostos_sfp_module hostos_sfp_module;

#define HOSTOS_SFP_DEV_A0 0xA0
#define HOSTOS_SFP_DEV_A2 0xA2
#define HOSTOS_SFP_DEV_PHY 0xAC

HOSTOS_API hostos_sfp_module *hostos_sfp_new(void);
HOSTOS_API void hostos_sfp_free(hostos_sfp_module *m);
/* Loads A0h and A2h (256 bytes each; A2h 128-255 go to table 0); the table select starts at a2[127]. */
HOSTOS_API void hostos_sfp_load(hostos_sfp_module *m, const uint8_t a0[256], const uint8_t a2[256]);
/* Replaces A2h upper table t (0-3). */
HOSTOS_API int hostos_sfp_set_table(hostos_sfp_module *m, uint8_t t, const uint8_t data[128]);

/* Callbacks. */
HOSTOS_API int hostos_sfp_cb_read(void *opaque, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf);
HOSTOS_API int hostos_sfp_cb_write(void *opaque, uint8_t offset, uint8_t page, uint32_t len, const uint8_t *buf);
HOSTOS_API int hostos_sfp_cb_bb_read(void *opaque, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf);
HOSTOS_API int hostos_sfp_cb_phy_read(void *opaque, uint8_t dev, uint8_t reg, uint8_t *value);
HOSTOS_API int hostos_sfp_cb_phy_write(void *opaque, uint8_t dev, uint8_t reg, const uint8_t *value);
HOSTOS_API void hostos_sfp_set_direct(hostos_sfp_module *m, int direct_read, int direct_write);

/* ---- Test control ---- */
/* Raw bytes, no side effects: dev 0xA0 or 0xA2; table is used for A2h offsets 128-255. 0 or 5. */
HOSTOS_API int hostos_sfp_peek(hostos_sfp_module *m, uint8_t dev, uint8_t table, uint32_t offset, uint32_t len,
                               uint8_t *out);
HOSTOS_API int hostos_sfp_poke(hostos_sfp_module *m, uint8_t dev, uint8_t table, uint32_t offset, uint32_t len,
                               const uint8_t *in);
HOSTOS_API uint8_t hostos_sfp_table_select(hostos_sfp_module *m);
/* A2h lower status bits that change by themselves: reads show `before` in `mask` until delay_ms has passed on
 * the clock, then `after`. UINT64_MAX: stuck. */
HOSTOS_API void hostos_sfp_schedule_bits(hostos_sfp_module *m, uint32_t a2_offset, uint8_t mask, uint8_t before,
                                         uint8_t after, uint64_t delay_ms);

/* Faults: an access of direction dir (HOSTOS_SFP_READ, _WRITE, _ANY) on dev (0xA0, 0xA2, 0xAC, or -1 any) whose
 * byte range covers offset (PHY: the register) fails with code. skip passes first, count fails (-1 for ever). */
#define HOSTOS_SFP_READ 1
#define HOSTOS_SFP_WRITE 2
#define HOSTOS_SFP_ANY 3
HOSTOS_API int hostos_sfp_inject_fault(hostos_sfp_module *m, int dir, int dev, uint32_t offset, int code, int skip,
                                       int count);
HOSTOS_API void hostos_sfp_clear_faults(hostos_sfp_module *m);

typedef struct hostos_sfp_access {
  uint8_t dir;   /* HOSTOS_SFP_READ or _WRITE */
  uint8_t dev;   /* 0xA0, 0xA2, or the PHY address used */
  uint8_t page;  /* page argument as given (PHY: 0) */
  uint8_t bb;    /* the slow read path */
  uint8_t table; /* A2h table in force for offsets >= 128 */
  uint32_t offset;
  uint32_t len;
  int rc;
  uint8_t first; /* first byte moved */
} hostos_sfp_access;
HOSTOS_API size_t hostos_sfp_log_size(hostos_sfp_module *m);
HOSTOS_API int hostos_sfp_log_get(hostos_sfp_module *m, size_t i, hostos_sfp_access *out);
HOSTOS_API void hostos_sfp_log_clear(hostos_sfp_module *m);

/* Copper PHY: 32 16-bit registers per page (register 22 selects page 0 copper / 1 host side, shared).
 * mode 0: byte pairs (register 2r = MSB, 2r+1 = LSB); 1: word access (two bytes, MSB first); 2: both bytes at
 * register r, MSB then LSB in turn. */
HOSTOS_API void hostos_sfp_phy_mode(hostos_sfp_module *m, int mode);
HOSTOS_API uint16_t hostos_sfp_phy_get(hostos_sfp_module *m, uint8_t page, uint8_t reg);
HOSTOS_API void hostos_sfp_phy_set(hostos_sfp_module *m, uint8_t page, uint8_t reg, uint16_t value);
/* 16-bit register writes completed, in order: (page << 16) | (reg << 8)... as reg and value arrays. */
HOSTOS_API size_t hostos_sfp_phy_writes(hostos_sfp_module *m, uint8_t *regs, uint16_t *values, size_t max);
/* Byte registers 0x80-0xFF of the 10G copper PHY (device 0xAC, byte-wide). */
HOSTOS_API uint8_t hostos_sfp_phy_byte(hostos_sfp_module *m, uint8_t reg);

/* ---- Image builder (published SFF-8472 layout) ---- */
typedef struct hostos_sff8472_desc {
  uint8_t identifier;     /* 0: 0x03 SFP */
  uint8_t ext_identifier; /* 1: 0x04 */
  uint8_t connector;      /* 2 */
  uint8_t codes[8];       /* 3-10 transceiver compliance codes */
  uint8_t encoding;       /* 11 */
  uint8_t br_nominal;     /* 12 */
  uint8_t length[5];      /* 14-18 */
  uint8_t om3;            /* 19 */
  const char *vendor_name;/* 20-35 */
  uint8_t ext_compliance; /* 36 */
  uint8_t oui[3];         /* 37-39 */
  const char *part_number;/* 40-55 */
  const char *revision;   /* 56-59 */
  uint16_t wavelength;    /* 60-61 */
  uint8_t wl_fraction;    /* 62 */
  uint8_t options[2];     /* 64-65 */
  uint8_t br_max;         /* 66 */
  const char *serial;     /* 68-83 */
  const char *date_code;  /* 84-91 */
  uint8_t diag_type;      /* 92 */
  uint8_t enh_options;    /* 93 */
  uint8_t vendor_code[2]; /* 96-97 */
  uint8_t multi_rate;     /* 253 */
  const char *pid;        /* A2h table 0 192-211 (A0h 192-211 for cables) */
  const char *clei;       /* A2h table 0 128-137 */
  const char *vid;        /* A2h table 0 148-151 */
} hostos_sff8472_desc;

/* A plain 1000BASE-SX SFP with monitoring, internally calibrated. */
HOSTOS_API void hostos_sff8472_desc_default(hostos_sff8472_desc *d);
/* Writes A0h and A2h images; A0h carries CC_BASE (63), CC_EXT (95) and the CRC-32 of 96-123 in 124-127
 * (least significant byte first). A2h holds healthy thresholds and live values. */
HOSTOS_API void hostos_sff8472_build(const hostos_sff8472_desc *d, uint8_t a0[256], uint8_t a2[256]);
HOSTOS_API void hostos_sff8472_fix_checks(uint8_t a0[256]);

HOSTOS_END_DECLS

#endif
