/* QSA adapter simulator: a QSFP-to-SFP adapter in a QSFP cage, as the QSA port's register callbacks see it.
 * Its own memory (lower page, upper pages 0-3 behind the page select, byte 127) and windows onto the SFP it
 * holds: pages 4 and 5 (bytes 128-255) show the SFP's A0h 0-127 and 128-255, pages 6 and 7 its A2h 0-127 and
 * 128-255 (the SFP's own table select applies), page 0xAC bytes 128-255 the SFP's PHY byte registers 0-127.
 * Lower byte 1 bit 0 is set while no SFP is held. Writing 1 to lower byte 116 (A0h windows) or 117 (the
 * others) requests a refresh: the byte reads 1 until the refresh time has passed on the clock, then 0. */
#ifndef HOSTOS_SIM_MODULE_QSA_H
#define HOSTOS_SIM_MODULE_QSA_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"
#include "hostos/sim/module/module_sff8472.h"

HOSTOS_BEGIN_DECLS

typedef struct hostos_qsa_adapter hostos_qsa_adapter;

/* kind: upper page 0 byte 221 (0 = the 10G adapter, 0x28 = the 25G adapter). Byte 222 reads 0xF2. The
 * identity fields of upper page 0 carry both SFF-8636 check codes. */
HOSTOS_API hostos_qsa_adapter *hostos_qsa_new(uint8_t kind);
HOSTOS_API void hostos_qsa_free(hostos_qsa_adapter *a);
/* Puts an SFP into the adapter (NULL takes it out). The adapter does not own the module. */
HOSTOS_API void hostos_qsa_insert(hostos_qsa_adapter *a, hostos_sfp_module *sfp);

HOSTOS_API int hostos_qsa_cb_read(void *opaque, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf);
HOSTOS_API int hostos_qsa_cb_write(void *opaque, uint8_t offset, uint8_t page, uint32_t len, const uint8_t *buf);
HOSTOS_API void hostos_qsa_set_direct(hostos_qsa_adapter *a, int direct_read, int direct_write);

/* Refresh time in ms (default 2; UINT64_MAX: never completes). */
HOSTOS_API void hostos_qsa_set_refresh_ms(hostos_qsa_adapter *a, uint64_t ms);
HOSTOS_API size_t hostos_qsa_refresh_count(hostos_qsa_adapter *a, uint8_t byte);
/* Raw bytes of the adapter's own memory: page 0xFF is the lower page (offsets 0-127), 0-3 the upper pages
 * (offsets 128-255). */
HOSTOS_API uint8_t hostos_qsa_peek(hostos_qsa_adapter *a, uint8_t page, uint8_t offset);
HOSTOS_API void hostos_qsa_poke(hostos_qsa_adapter *a, uint8_t page, uint8_t offset, uint8_t value);
HOSTOS_API uint8_t hostos_qsa_page_select(hostos_qsa_adapter *a);
/* The 512-byte image the platform hands to the QSA create: lower page, upper page 0, zeros, upper page 3. */
HOSTOS_API void hostos_qsa_image(hostos_qsa_adapter *a, uint8_t out[512]);
/* Faults on accesses of direction dir (HOSTOS_SFP_READ/_WRITE/_ANY) covering (real page, offset); page 0xFF is the
 * lower page, -1 any page. skip/count as for the SFP module. */
HOSTOS_API int hostos_qsa_inject_fault(hostos_qsa_adapter *a, int dir, int page, uint32_t offset, int code,
                                       int skip, int count);
HOSTOS_API void hostos_qsa_clear_faults(hostos_qsa_adapter *a);
/* Writes seen to the page select byte. */
HOSTOS_API size_t hostos_qsa_select_writes(hostos_qsa_adapter *a);

HOSTOS_END_DECLS

#endif
