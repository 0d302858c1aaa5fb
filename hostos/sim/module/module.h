/* Pluggable-module memory simulator: the module on the far side of a cage's I2C bus, as the platform layer's
 * register callbacks see it. SFF-8636 paged memory (lower page, upper pages selected by byte 127), flat-memory
 * modules (byte 2 bit 2), latched flags that clear on read, data-ready and other status bits that come up late
 * or never, per-byte write permissions, and scriptable bus errors at chosen offsets. Every delay runs on the one
 * clock, so tests move it with the virtual clock. A module is safe to use from several threads at once.
 *
 * The callbacks hostos_module_cb_* have the shapes the transceiver libraries take (the opaque argument is the
 * module): in bus mode the page argument is ignored and the page-select byte decides; in direct mode (the
 * platform layer selects pages itself) the page argument decides and a long read from offset 0 runs on
 * through the following upper pages.
 *
 * Images for tests are built from the published SFF-8636 / SFF-8024 layouts by the fixture builder below. */
#ifndef HOSTOS_SIM_MODULE_H
#define HOSTOS_SIM_MODULE_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

typedef struct hostos_module hostos_module;

#define HOSTOS_MODULE_PAGE_SIZE 128u
#define HOSTOS_MODULE_IMAGE_SIZE 640u /* lower page 0 + upper pages 0, 1, 2, 3 */

/* A module with an all-zero lower page and upper page 0 (upper pages 1-3 present when paged). */
HOSTOS_API hostos_module *hostos_module_new(void);
HOSTOS_API void hostos_module_free(hostos_module *m);

/* Loads a 640-byte image (lower page 0, upper pages 0-3) or a 256-byte flat image (lower + upper page 0).
 * Resets the page select to 0, the latched flags to the image's values. 0, or 22 for a bad length. */
HOSTOS_API int hostos_module_load(hostos_module *m, const uint8_t *image, size_t len);
/* Adds or replaces an upper page (any page number; 0x20 and 0x21 for the extended monitoring pages). */
HOSTOS_API int hostos_module_set_page(hostos_module *m, uint8_t page, const uint8_t data[HOSTOS_MODULE_PAGE_SIZE]);
/* Removes an upper page (reads of it then fail). */
HOSTOS_API void hostos_module_drop_page(hostos_module *m, uint8_t page);

/* ---- The bus, as the register callbacks see it ---- */

/* Read/write len bytes at offset (0-255) of the currently selected page (bus) or of `page` (direct).
 * 0 or an errno-style code: 5 (EIO) beyond the map or on a missing page, 13 (EACCES) a write to a read-only
 * byte (nothing written), or the code of an injected fault. */
HOSTOS_API int hostos_module_bus_read(hostos_module *m, uint32_t offset, uint32_t len, uint8_t *buf);
HOSTOS_API int hostos_module_bus_write(hostos_module *m, uint32_t offset, uint32_t len, const uint8_t *buf);
HOSTOS_API int hostos_module_direct_read(hostos_module *m, uint32_t offset, uint8_t page, uint32_t len, uint8_t *buf);
HOSTOS_API int hostos_module_direct_write(hostos_module *m, uint32_t offset, uint8_t page, uint32_t len,
                                          const uint8_t *buf);

/* Ready-made callbacks (opaque = the module). Direct mode per direction is chosen with set_direct. */
HOSTOS_API int hostos_module_cb_read(void *opaque, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf);
HOSTOS_API int hostos_module_cb_write(void *opaque, uint8_t offset, uint8_t page, uint32_t len,
                                      const uint8_t *buf);
HOSTOS_API int hostos_module_cb_bb_read(void *opaque, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf,
                                        uint32_t flag);
HOSTOS_API void hostos_module_set_direct(hostos_module *m, int direct_read, int direct_write);

/* ---- Test control ---- */

/* Raw access to the stored bytes, no side effects (page is ignored for offsets below 128). 0 or 5. */
HOSTOS_API int hostos_module_peek(hostos_module *m, uint8_t page, uint32_t offset, uint32_t len, uint8_t *out);
HOSTOS_API int hostos_module_poke(hostos_module *m, uint8_t page, uint32_t offset, uint32_t len, const uint8_t *in);
/* The page-select byte as the module holds it. */
HOSTOS_API uint8_t hostos_module_page_select(hostos_module *m);

/* Latched flags (lower bytes 3-21): `live` is the condition now; the byte reads (latched | live) and a read
 * leaves it at `live` (a condition that went away is forgotten once read). */
HOSTOS_API void hostos_module_set_condition(hostos_module *m, uint32_t offset, uint8_t live);

/* A status bit of the lower page that changes by itself: reads show `before` in the bits of `mask` until
 * delay_ms has passed on the clock from now, then `after`. delay_ms UINT64_MAX: stuck at `before`. Used for the
 * data-not-ready bit (byte 2 bit 0) and ready flags such as a TEC's. */
HOSTOS_API void hostos_module_schedule_bits(hostos_module *m, uint32_t offset, uint8_t mask, uint8_t before,
                                            uint8_t after, uint64_t delay_ms);

/* Write permission of bytes (page ignored below 128). Defaults: lower 86-127, upper page 2 (user EEPROM),
 * page 3 bytes 223-255, page 20h bytes 240-255; everything else read-only. */
HOSTOS_API void hostos_module_set_writable(hostos_module *m, uint8_t page, uint32_t offset, uint32_t len, int on);

/* Fault injection: an access of direction `dir` (HOSTOS_MODULE_READ, _WRITE or _ANY) whose byte range covers
 * (page, offset) fails with `code` (nothing moved). page -1: any page (and the lower half). skip: accesses
 * that pass first; count: how many fail (-1 for ever). Returns an id for hostos_module_clear_fault. */
#define HOSTOS_MODULE_READ 1
#define HOSTOS_MODULE_WRITE 2
#define HOSTOS_MODULE_ANY 3
HOSTOS_API int hostos_module_inject_fault(hostos_module *m, int dir, int page, uint32_t offset, int code,
                                          int skip, int count);
HOSTOS_API void hostos_module_clear_fault(hostos_module *m, int id);
HOSTOS_API void hostos_module_clear_faults(hostos_module *m);

/* Access log (bounded to the last 4096 accesses). */
typedef struct hostos_module_access {
  uint8_t dir;    /* HOSTOS_MODULE_READ or _WRITE */
  uint8_t page;   /* page in force (selected or direct) */
  uint8_t bb;     /* 1: the slow byte-by-byte read */
  uint8_t direct; /* 1: direct-page access */
  uint32_t offset;
  uint32_t len;
  int rc;
  uint8_t first; /* first byte moved (writes: the value written) */
} hostos_module_access;
HOSTOS_API size_t hostos_module_log_size(hostos_module *m);
HOSTOS_API int hostos_module_log_get(hostos_module *m, size_t i, hostos_module_access *out);
HOSTOS_API void hostos_module_log_clear(hostos_module *m);
/* Successful writes that touched (page, offset) since the last log clear (page ignored below 128). */
HOSTOS_API size_t hostos_module_writes_to(hostos_module *m, uint8_t page, uint32_t offset);

/* ---- Fixture builder: SFF-8636 images from the published layout ---- */

typedef struct hostos_sff8636_desc {
  uint8_t identifier;      /* byte 0 / 128: 0x0D QSFP+, 0x11 QSFP28, 0x18 QSFP-DD */
  uint8_t revision;        /* lower byte 1 */
  uint8_t flat;            /* lower byte 2 bit 2 */
  uint8_t ext_identifier;  /* 129: power class, CLEI present (bit 4) */
  uint8_t connector;       /* 130 */
  uint8_t eth_compliance;  /* 131 */
  uint8_t ext_rate_compl;  /* 141 */
  uint8_t length[5];       /* 142-146 */
  uint8_t dev_tech;        /* 147 */
  const char *vendor_name; /* 148-163, space padded */
  uint8_t oui[3];          /* 165-167 */
  const char *part_number; /* 168-183 */
  const char *vendor_rev;  /* 184-185 */
  uint16_t wavelength;     /* 186-187, units of 0.05 nm */
  uint8_t ext_compliance;  /* 192 */
  uint8_t options[3];      /* 193-195 */
  const char *serial;      /* 196-211 */
  const char *date_code;   /* 212-219 */
  uint8_t diag_type;       /* 220 */
  uint8_t enh_options;     /* 221 */
  uint8_t ext_trans_id;    /* 224 (maker-assigned) */
  uint8_t ext_value;       /* 255 */
  /* Monitoring (lower page): raw words */
  uint16_t temp;           /* 22-23, signed 1/256 degC */
  uint16_t vcc;            /* 26-27, 100 uV */
  uint16_t rx_power[4];    /* 34-41, 0.1 uW */
  uint16_t tx_bias[4];     /* 42-49, 2 uA */
  uint16_t tx_power[4];    /* 50-57, 0.1 uW */
  uint8_t dom_flag;        /* lower byte 106 (maker's DOM byte) */
  /* Page 3 thresholds: high alarm, low alarm, high warning, low warning */
  uint16_t th_temp[4], th_vcc[4], th_rx_power[4], th_tx_bias[4], th_tx_power[4];
  uint8_t cool_time_s;     /* page 3 byte 228 */
  uint8_t adp_delay;       /* page 3 byte 229, units of 100 ms */
  uint8_t tec;             /* page 3 byte 230 bit 0 */
  /* Page 2 (flat: lower page) maker id fields */
  const char *vid;         /* page 2 148-151 (flat: 54-57) */
  const char *pid;         /* page 2 192-211 (flat: 58-77) */
  const char *clei;        /* page 2 128-137 (flat: 34-43) */
} hostos_sff8636_desc;

/* A plain 100G LR4 QSFP28 of an outside vendor with healthy monitoring values. */
HOSTOS_API void hostos_sff8636_desc_default(hostos_sff8636_desc *d);
/* Writes the 640-byte image (256 meaningful bytes when flat) with both check codes (CC_BASE over 128-190 in
 * 191, CC_EXT over 192-222 in 223). */
HOSTOS_API void hostos_sff8636_build(const hostos_sff8636_desc *d, uint8_t image[HOSTOS_MODULE_IMAGE_SIZE]);
/* Re-computes both check codes of an image after a test changed upper page 0. */
HOSTOS_API void hostos_sff8636_fix_checksums(uint8_t image[HOSTOS_MODULE_IMAGE_SIZE]);

HOSTOS_END_DECLS

#endif
