/* FEC/PCS blocks of the die: the lane serving a channel, its counters (codewords, idle monitor, invalid sync
 * headers and block types, RS-FEC symbol error histogram, BIP), the FEC capture registers, the FEC/PCS status of
 * an interface and of the whole die, alignment interrupts and the prints.
 *
 * Directions: ingress (line receive to host transmit) for LRX and HTX, egress for every other code. Ingress lane
 * n is addressed with channel n, egress lane n with channel n + 8. Block bits of lane n are order[n] (ingress)
 * and n (egress). Lanes 8 and above (a source word naming them, or the hitless-mux offsets) have no block bit:
 * they read as neither reset nor bypassed and latch nothing, except that lane 15 reads as in reset. Nothing here
 * checks a channel, lane or interface: they only form register addresses. */
#ifndef VEGA_FPCS_H
#define VEGA_FPCS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "vega/vega_api.h"

VEGA_BEGIN_DECLS

/* FEC counters of one lane; counts are those of the last sample window (the last snapshot of the lane). */
typedef struct {
  uint8_t in_reset;
  uint8_t in_bypass;
  uint8_t aligned;
  uint32_t codewords;
  uint32_t corrected;
  uint32_t uncorrected;
  uint8_t idle_on;
  uint32_t idle_err;
  uint32_t invalid_sh;
  uint32_t invalid_bt;
  uint8_t fec_block_counters;
  uint32_t mode; /* FEC state: 0 Bypass, 1 PCS, 2 Firecode, 3 RS528, 4 RS544 */
  uint8_t cfg_bit4;
  uint8_t symbol_hist_on;
  uint32_t symbol_err[15]; /* codewords with 1 to 15 errored symbols */
} vega_fpcs_fec_stats_t;
VEGA_STATIC_ASSERT(sizeof(vega_fpcs_fec_stats_t) == 104, "FEC counters record size");
VEGA_STATIC_ASSERT(offsetof(vega_fpcs_fec_stats_t, symbol_err) == 44, "FEC counters record layout");

/* FEC capture statistics of a direction (indirect words 0x90 egress, 0xa6 ingress). */
typedef struct {
  uint32_t ctrl_mode;
  int16_t status_code;
  uint8_t status_valid;
  uint32_t count_1;
  uint32_t count_2;
  uint32_t count_3;
  uint8_t ctrl_bit10;
  uint32_t word_20;
  uint32_t word_19_lo;
  uint32_t word_19_hi;
  uint8_t ctrl_bit7;
  uint32_t ctrl_field;
  uint8_t ctrl_bit9;
  uint8_t ctrl_bit8;
  uint32_t words_4_8[5];
  uint32_t words_9_18[10];
  uint32_t word_21_lo;
  uint32_t word_21_hi;
} vega_fpcs_fec_capture_stats_t;
VEGA_STATIC_ASSERT(sizeof(vega_fpcs_fec_capture_stats_t) == 116, "FEC capture record size");

/* FEC/PCS status of one interface (named by its HRX channel). */
typedef struct {
  uint8_t active; /* the egress FEC state is neither 0 nor 7 */
  uint8_t hmux_enabled;
  uint32_t hmux_position; /* 0 master, 1 slave, 2 pattern */
  uint32_t ingress_mode;
  uint32_t ingress_partner;
  uint32_t ingress_partner_alt;
  int32_t ingress_lane;
  int32_t ingress_other_lane; /* -1: none */
  vega_fpcs_fec_stats_t ingress_stats;
  uint32_t egress_mode;
  uint32_t egress_master;
  uint32_t egress_master_alt;
  int32_t egress_lane;
  int32_t egress_other_lane;
  vega_fpcs_fec_stats_t egress_stats;
} vega_fpcs_status_t;
VEGA_STATIC_ASSERT(sizeof(vega_fpcs_status_t) == 256, "FEC/PCS status record size");
VEGA_STATIC_ASSERT(offsetof(vega_fpcs_status_t, egress_stats) == 152, "FEC/PCS status record layout");

/* True for LRX (1) and HTX (8) only. */
VEGA_API bool vega_is_ingress(uint32_t intf);
/* "Bypass", "PCS", "Firecode", "RS528", "RS544"; "" for any other state. */
VEGA_API const char *vega_dbg_translate_fec_state(uint32_t state);

/* ---- Statistics ---- */

/* Latches the counters of the lane serving the channel (hitless-mux slave: m + 2 for a pair, m + 4 otherwise;
 * a pair latches both bits). 0. No lock of its own. */
VEGA_API int vega_fpcs_stats_snapshot(uint32_t die, uint32_t channel, uint32_t intf);
/* Fills the record for the lane serving the channel. 0. No lock of its own (the counts it reads lock). */
VEGA_API int vega_fpcs_fec_stats_query(uint32_t die, uint32_t channel, uint32_t intf, vega_fpcs_fec_stats_t *stats);
/* Latches every lane of the direction. 0. */
VEGA_API int vega_fpcs_stats_snapshot_all(uint32_t die, uint32_t intf);
/* Lane control 0xbada reads as off. No lock. */
VEGA_API bool vega_fpcs_idle_monitor_is_enabled(uint32_t die, uint32_t lane, uint32_t intf);
/* The counts below take the die lock; a failed lock or release is reported and the count stands. */
VEGA_API uint32_t vega_fpcs_idle_monitor_error_count(uint32_t die, uint32_t lane, uint32_t intf);
/* 0 on revision A. */
VEGA_API uint16_t vega_fpcs_invalid_sh_count(uint32_t die, uint32_t lane, uint32_t intf);
VEGA_API uint16_t vega_fpcs_invalid_bt_count(uint32_t die, uint32_t lane, uint32_t intf);
/* Bins 1-8 (revision B), and 9-15 through the index/data pair when upper is set. 0. */
VEGA_API int vega_fpcs_symbol_error_histogram_query(uint32_t die, uint32_t lane, uint32_t intf, uint8_t upper,
                                                    uint32_t bins[15]);
/* BIP0-BIP4 of the channel's lane. 0, or -1 on a lock failure (nothing read) or a failed release. */
VEGA_API int vega_fpcs_bip_counters_query(uint32_t die, uint32_t channel, uint32_t intf, uint16_t bip[5]);
/* FEC capture: each takes the die lock; -1 with nothing done when it cannot, -1 after the access when the
 * release fails. v[0] a flag, v[1] a 4-bit value (snapshot) or flags A and B (control). */
VEGA_API int vega_fpcs_fec_capture_snapshot_cfg(uint32_t die, const uint8_t v[2]);
VEGA_API int vega_fpcs_fec_capture_snapshot_query(uint32_t die, uint8_t v[2]);
VEGA_API int vega_fpcs_fec_capture_ctrl_cfg(uint32_t die, uint32_t intf, const uint8_t v[2]);
/* A failed release leaves v unwritten. */
VEGA_API int vega_fpcs_fec_capture_ctrl_query(uint32_t die, uint32_t intf, uint8_t v[2]);
VEGA_API int vega_fpcs_fec_capture_stats_query(uint32_t die, uint32_t intf, vega_fpcs_fec_capture_stats_t *stats);
/* The idle monitor cannot be switched through the library: always -1, arguments ignored. */
VEGA_API int vega_fpcs_idle_monitor_enable(uint32_t die, uint32_t lane, uint32_t intf, bool enable);

/* ---- Prints ---- */
VEGA_API int vega_fpcs_fec_stats_dump(uint32_t die, uint32_t channel, uint32_t intf, const vega_fpcs_fec_stats_t *stats);
/* Latches all lanes of both directions and prints their counters and histograms. 0. */
VEGA_API int vega_fpcs_fec_stats_query_dump(uint32_t die);
/* 0, or -1 on a lock failure (nothing printed past it) or a failed release. */
VEGA_API int vega_fpcs_bip_counters_query_dump(uint32_t die);
VEGA_API int vega_fpcs_idle_monitor_status_query_dump(uint32_t die);

/* ---- Status and alignment ---- */

/* Writes 0x1e8805 with the lane's two bits (bit n and n + 8; n the lane for HRX, order[lane] otherwise) for
 * every interface code. No lock, no read. 0. */
VEGA_API int vega_fpcs_clear_alignment_interrupt(uint32_t die, uint32_t lane, uint32_t intf);
/* Clears the alignment bits of the interface's LRX lanes (0x1e8805) and HRX lanes (0x1ed805) under the die lock.
 * 0, or -1 on a lock failure, a failed rules query or a failed release. */
VEGA_API int vega_interface_fpcs_clear_alignment_interrupts(uint32_t die, uint32_t hrx_channel);
/* 1 when a lane of the interface latched a loss of alignment (hitless-mux lanes not in use skipped), or when the
 * lock, the rules query or the release failed; else 0. */
VEGA_API uint8_t vega_interface_fpcs_check_for_loss_of_alignment(uint32_t die, uint32_t hrx_channel);
/* Clears and fills the record; latches and reads the counters of the lanes in use. 0. No lock of its own. */
VEGA_API int vega_interface_fpcs_get_status(uint32_t die, uint32_t hrx_channel, vega_fpcs_status_t *status);
/* Queries into the caller's record and prints it. 0. */
VEGA_API int vega_interface_fpcs_status_dump(uint32_t die, uint32_t hrx_channel, vega_fpcs_status_t *status);
/* Queries, then dumps (which queries again). 0. */
VEGA_API int vega_interface_fpcs_status_query_dump(uint32_t die, uint32_t hrx_channel);
/* The die-wide table of both directions; the OR of its sixteen rules-query results. */
VEGA_API int vega_fpcs_status_query_dump(uint32_t die);
/* No effect. */
VEGA_API void vega_fpcs_reset_assert(uint32_t die, uint32_t lane, uint32_t intf);
VEGA_API void vega_fpcs_reset_deassert(uint32_t die, uint32_t lane, uint32_t intf);
/* Master (bits 0-3) and partner (bits 4-7) lanes of the channel's egress / ingress source word (rebased with the
 * channel). No lock. */
VEGA_API uint8_t vega_efp_status2_get_master_channel(uint32_t die, uint32_t channel);
VEGA_API uint8_t vega_efp_status2_get_partner_channel(uint32_t die, uint32_t channel);
VEGA_API uint8_t vega_ifp_status2_get_master_channel(uint32_t die, uint32_t channel);
VEGA_API uint8_t vega_ifp_status2_get_partner_channel(uint32_t die, uint32_t channel);

VEGA_END_DECLS

#endif
