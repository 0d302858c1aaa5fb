/* CMIS module simulator: a QSFP-DD module managed through the CMIS memory map, on top of the module memory
 * simulator (module.h), which keeps the bytes, the page select, the latched flags, the fault injection and the
 * access log. This layer adds what a CMIS module does by itself:
 *
 * - the module state (lower byte 3 bits 3-1): low power (1) while byte 26 bit 6 is set, then powering up (2)
 *   and ModuleReady (3) after a settable delay, or never;
 * - data-path states (page 11h 128-131): the data-path register (page 10h 128) moves lanes to deactivated (1)
 *   and to activated (4, CMIS 3.x power control) or initialised (7, CMIS 4.0 deinit) after a delay;
 * - configuration status (page 11h 202-205): the apply byte (page 10h 143) shows 0xC (in progress) for a delay,
 *   then a settable per-lane outcome (1 accepted, 2-6 rejected, or stuck in progress); accepted lanes copy the
 *   staged control set 0 (10h 145-173) to the active set (11h 206-234);
 * - a CDB engine on page 9Fh and the EPL pages A0h-AFh: query, firmware features, firmware info, start, EPL
 *   block write, complete, abort, run, commit; the check code is verified; completion raises the latched flag
 *   in byte 8 (0x40) and the status in byte 37 after a settable delay; per-command failure injection.
 *
 * Every delay runs on the one clock; state moves are applied when the module is next accessed. Use the
 * callbacks hostos_cmis_cb_* with the CMIS module as opaque. */
#ifndef HOSTOS_SIM_MODULE_CMIS_H
#define HOSTOS_SIM_MODULE_CMIS_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"
#include "hostos/sim/module/module.h"

HOSTOS_BEGIN_DECLS

typedef struct hostos_cmis_module hostos_cmis_module;

typedef struct hostos_cmis_desc {
  uint8_t revision;      /* lower byte 1: 0x30, 0x40, ... */
  uint8_t flat;          /* lower byte 2 bit 7 */
  uint8_t clei_present;  /* lower byte 2 bit 6 (CMIS 3.x) */
  uint8_t media_type;    /* lower byte 85 */
  uint8_t apps[8][4];    /* lower 86-117: host code, media code, lane counts, host lane options */
  const char *vendor_name; /* 129-144 */
  uint8_t oui[3];        /* 145-147 */
  const char *part_number; /* 148-163 */
  const char *vendor_rev;  /* 164-165 */
  const char *serial;      /* 166-181 */
  const char *date_code;   /* 182-189 */
  const char *clei;        /* 190-199 */
  uint8_t cable_length;  /* 202 */
  uint8_t ext_id;        /* 224 (maker-assigned) */
  /* page 01h */
  uint8_t smf_length;    /* 132 */
  uint16_t wavelength;   /* 138-139, units of 0.05 nm */
  uint8_t dp_durations;  /* 144: deinit bits 7-4, init bits 3-0 */
  uint8_t monitors;      /* 160 */
  uint8_t si_ctrl[2];    /* 161-162 */
  uint8_t mod_durations; /* 167: power-down bits 7-4, power-up bits 3-0 */
  /* monitors: lower 14-15, 16-17; page 11h 154-201 */
  uint16_t temp, vcc;
  uint16_t tx_power[8], tx_bias[8], rx_power[8];
  /* page 02h thresholds: high alarm, low alarm, high warning, low warning */
  uint16_t th_temp[4], th_vcc[4], th_tx_power[4], th_tx_bias[4], th_rx_power[4];
  /* page 03h (maker-qualified modules) */
  const char *vid;      /* 148-151 */
  const char *pid;      /* 192-211 */
  uint8_t qual_dom;     /* 154 */
} hostos_cmis_desc;

/* A CMIS 4.0 400G FR4 (one 400GAUI-8 to 400GBASE-FR4 application) of an outside vendor. */
HOSTOS_API void hostos_cmis_desc_default(hostos_cmis_desc *d);

/* A module built from the descriptor; it starts in low power (CMIS 4.0) or ready (others), data paths
 * deactivated, application 0 active. */
HOSTOS_API hostos_cmis_module *hostos_cmis_new(const hostos_cmis_desc *d);
HOSTOS_API void hostos_cmis_free(hostos_cmis_module *m);
/* The memory underneath: peek, poke, fault injection and the access log work on it. */
HOSTOS_API hostos_module *hostos_cmis_memory(hostos_cmis_module *m);

HOSTOS_API int hostos_cmis_cb_read(void *opaque, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf);
HOSTOS_API int hostos_cmis_cb_write(void *opaque, uint8_t offset, uint8_t page, uint32_t len, const uint8_t *buf);
HOSTOS_API int hostos_cmis_cb_bb_read(void *opaque, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf,
                                      uint32_t flag);
HOSTOS_API void hostos_cmis_set_direct(hostos_cmis_module *m, int direct_read, int direct_write);

/* ---- Behaviour knobs ---- */
#define HOSTOS_CMIS_NEVER UINT64_MAX
/* Time from leaving low power to ModuleReady (NEVER: stuck powering up). Default 20 ms. */
HOSTOS_API void hostos_cmis_set_ready_delay(hostos_cmis_module *m, uint64_t ms);
/* Time a data-path state change takes (NEVER: lanes stay where they are). Default 10 ms. */
HOSTOS_API void hostos_cmis_set_dp_delay(hostos_cmis_module *m, uint64_t ms);
/* Configuration: in progress (0xC) for delay_ms, then `status` on the lanes of `lanes` (others accepted).
 * status 0xC with any delay: stuck in progress. Defaults: 10 ms, all accepted. */
HOSTOS_API void hostos_cmis_set_config_outcome(hostos_cmis_module *m, uint8_t lanes, uint8_t status,
                                               uint64_t delay_ms);
/* Applies due state moves now (tests that peek call it first). */
HOSTOS_API void hostos_cmis_settle(hostos_cmis_module *m);
/* Counts of completed configurations (apply writes handled). */
HOSTOS_API uint32_t hostos_cmis_apply_count(hostos_cmis_module *m);

/* A test hook called after every successful write through the callbacks, outside the module's lock and on the
 * writer's thread (tests use it to run another access in between). NULL removes it. */
typedef void (*hostos_cmis_hook_fn)(void *ctx, uint8_t offset, uint32_t len, const uint8_t *buf);
HOSTOS_API void hostos_cmis_set_write_hook(hostos_cmis_module *m, hostos_cmis_hook_fn fn, void *ctx);

/* ---- CDB ---- */
/* Time from the command start to its completion flag. Default 20 ms. */
HOSTOS_API void hostos_cmis_cdb_set_delay(hostos_cmis_module *m, uint64_t ms);
/* Command `cmd` ends with `status` (0x40-0x7F failures; 0 never completes) after `skip` good runs, `count`
 * times (-1 for ever). */
HOSTOS_API void hostos_cmis_cdb_fail(hostos_cmis_module *m, uint16_t cmd, uint8_t status, int skip, int count);
/* The start-command vendor header length the module asks for (reply of 0x0041, byte 138). Default 16. */
HOSTOS_API void hostos_cmis_cdb_set_header_len(hostos_cmis_module *m, uint8_t len);
/* The query reply: page 9Fh byte 136 onwards (length byte first). */
HOSTOS_API void hostos_cmis_cdb_set_query_reply(hostos_cmis_module *m, const uint8_t *reply, size_t len);

typedef struct hostos_cmis_cdb_state {
  uint32_t commands;      /* commands started */
  uint32_t image_size;    /* from the start command */
  uint32_t header_len;    /* vendor header bytes the start command carried */
  uint32_t received;      /* EPL bytes received (distinct) */
  uint32_t blocks;        /* EPL blocks written */
  uint8_t downloading;    /* start seen, not aborted or completed */
  uint8_t complete;       /* complete command accepted: every byte received */
  uint32_t runs, commits; /* run and commit commands accepted */
  uint32_t bad_checks;    /* commands refused for a wrong check code */
} hostos_cmis_cdb_state;
HOSTOS_API void hostos_cmis_cdb_get_state(hostos_cmis_module *m, hostos_cmis_cdb_state *out);
/* Command ids in the order they started (the last 4096). Returns how many were copied. */
HOSTOS_API size_t hostos_cmis_cdb_commands(hostos_cmis_module *m, uint16_t *ids, size_t cap);
/* Copies of the vendor header and of the image data received (up to cap). Returns the full length. */
HOSTOS_API size_t hostos_cmis_cdb_header(hostos_cmis_module *m, uint8_t *out, size_t cap);
HOSTOS_API size_t hostos_cmis_cdb_image(hostos_cmis_module *m, uint8_t *out, size_t cap);

HOSTOS_END_DECLS

#endif
