/* One-call health check of a die: the exported check table, the walk that prints it, and every check of the
 * table, each callable on its own. */
#ifndef VEGA_DIAG_CHECK_H
#define VEGA_DIAG_CHECK_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "vega/vega_api.h"

VEGA_BEGIN_DECLS

/* A check: writes at most size characters and a terminator into cell (room for size + 1), longer text cut;
 * true when the value is acceptable, false when it flags a possible error. */
typedef bool (*vega_diag_check_fn)(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);

/* One column: a check, or a register shown (and compared when reg_mask is non-zero), or "--". */
typedef struct {
  uint32_t reg_addr;
  uint16_t reg_mask;
  uint16_t reg_expect;
  const char *name;
  const char *format; /* "s", "d" or "x": a hint only */
  uint32_t width;     /* low 16 bits; 0 hides the column */
  vega_diag_check_fn check;
} vega_diag_field_t;

#define VEGA_DIAG_FIELDS_MAX 14
#define VEGA_DIAG_SECTIONS 8

/* One section: channel_count 1 gives a single row for the first channel; intf 0xFFFF means all sides. */
typedef struct {
  const char *title;
  uint32_t channel_count;
  uint32_t field_count;
  uint32_t intf;
  uint32_t section_bit;
  vega_diag_field_t fields[VEGA_DIAG_FIELDS_MAX];
} vega_diag_section_t;

/* The check table; hosts may change it (a width above 31 still gives the checks 31 characters). */
VEGA_API extern vega_diag_section_t g_vega_diag_fields[VEGA_DIAG_SECTIONS];

/* Walks the sections whose bit is set in sections for channels first..last (inclusive; channels of 32 and more
 * are in no row mask) under the die lock, printing when print is set. 0, or -1 when a cell was flagged or the
 * lock or its release failed (nothing else happens after a failed lock). */
VEGA_API int vega_diags_check_status(uint32_t die, uint32_t first, uint32_t last, uint16_t sections, bool print);
/* g_vega_ingress_order[channel] for LRX and HTX, else g_vega_egress_order[channel]; 0 for channels above 7. */
VEGA_API uint8_t vega_channel_order(uint32_t channel, uint32_t intf);

VEGA_API bool vega_diag_chk_reg_access(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_fw_mode(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_fw_ver(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_fw_exception(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_api_ver(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_fw_loop(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_fw_runstall(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_mbox(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_hrx_ch_in_service(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_ltx_ch_in_service(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_lrx_ch_in_service(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_htx_ch_in_service(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_op_mode(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_encoding(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_pll_lock(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_signal_detect(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_dsp_ready(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_txd_int(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_fec_rx(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_fec_tx(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_fec_rx_fsm(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_fec_tx_fsm(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_fec_align(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_fec_lane_dn_int(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_fec_lane_up_ints(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_fec_hmux_status(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_fec_tail_int(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);
VEGA_API bool vega_diag_chk_fec_stat_err(uint32_t die, uint32_t channel, uint32_t intf, char *cell, int size);

VEGA_END_DECLS

#endif
