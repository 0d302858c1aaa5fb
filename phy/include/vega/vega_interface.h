/* Interfaces of a die: bring-up (init, enter operational state and the lane registers it writes), the rules and
 * interface queries, link-ready checks and waits, the link status of all sides, the TX crossbar and the
 * firmware's state-machine words.
 *
 * hrx_channel names an interface by one of its HRX channels (0-7). L is the firmware level read afresh from
 * 0x1ee068 by each operation that depends on it. Timeouts of the link-ready waits count microseconds and are
 * polled in 1 ms rounds. */
#ifndef VEGA_INTERFACE_H
#define VEGA_INTERFACE_H

#include <stdbool.h>
#include <stdint.h>

#include "vega/vega_api.h"
#include "vega/vega_regs.h"
#include "vega/vega_rules.h"

VEGA_BEGIN_DECLS

/* ---- Bring-up ---- */

/* Resets one interface (0-7) or all (0xffffffff) in the firmware after the application firmware runs (timeout
 * fw_dwld_timeout of the rules, 5000 ms without rules). 0; -1; or the firmware wait's non-zero result. */
VEGA_API int vega_interface_init(uint32_t die, uint32_t hrx_channel, const vega_rules *rules);
/* Older build: the interface number goes to the firmware unchecked, 100 ms pass after 0x1e000a is cleared, and
 * the version check runs without rules or when fw_warn_if_mismatched is set. Entering the operational state
 * writes the lane registers and sends the rules (64 words, 65 with the hitless-mux timer word on revision B at
 * level 3 or more; the record's QC rule goes into 0x1ee04e/0x1ee067), then ORs the channels into the in-service
 * registers whatever the two steps gave. The rules query zeroes the record, checks no range, reads every
 * channel of each map (a side's unindexed members end with its highest channel) and stores the two TX
 * inversion maps only after a good unlock. */
/* Request 0x1e. A reply status other than 1 is reported as a warning and taken as 1. 0, the send's result, -1. */
VEGA_API int vega_mcu_msg_vega_init(uint32_t die, uint32_t hrx_channel);
/* Claims the channels, writes the lane registers, sends the rules (request 0x20) and the hmux, QC and LOS
 * settings of the level. Fails with -1 before any write on a range, membership, rules or in-service conflict;
 * after that every step runs and the channels stay claimed: the OR of the step results. May change the
 * caller's record (1.25 Gb/s AFE settings, ctle entries, the extended link time). */
VEGA_API int vega_interface_enter_operational_state(uint32_t die, uint32_t hrx_channel, vega_rules *rules);
/* The per-channel RX and TX register writes of the rules. 0; -1 on a lock failure (before any write). */
VEGA_API int vega_rules_send(uint32_t die, vega_rules *rules);
/* Request 0x20 (length by level, 64 to 113 words). 0, the send's result, -1. */
VEGA_API int vega_mcu_msg_vega_enter_operational_state(uint32_t die, uint32_t hrx_channel, vega_rules *rules);
/* Bit 15 of 0x1e005d; true also when the lock or unlock hook fails. */
VEGA_API bool vega_interface_is_enter_operational_state_pending(uint32_t die);
/* Which sides of an operational mode carry traffic. 0; -1 for Idle (255), both false then and for unknown
 * modes. mode may point at a rules record (its first member). */
VEGA_API int vega_interface_is_side_active(const vega_operational_mode *mode, bool *host_active, bool *line_active);

/* ---- Queries ---- */

#include "vega/variant/vega_interface.h"

/* Rebuilds the interface's rules from the firmware (request 0x26) and the lane registers. The request's result
 * (the register part is filled whatever it was); -1 for hrx_channel above 7 (record untouched) or a lock
 * failure. */
VEGA_API int vega_interface_rules_query(uint32_t die, uint32_t hrx_channel, vega_rules *rules);
VEGA_API int vega_mcu_msg_vega_query_rules(uint32_t die, uint32_t hrx_channel, vega_rules *rules);
/* Queries into a cleared record and prints it whatever the query returned. The query's result. */
VEGA_API int vega_interface_rules_query_dump(uint32_t die, uint32_t hrx_channel);
/* Bits first to last of an 8-bit map; channels above 7 add nothing; 0 when first is above last. */
VEGA_API uint8_t vega_interface_channel_map(uint8_t first, uint8_t last);

/* ---- Link ready ---- */

/* Bit 15 of the side's link-ready register of channel; *out 0, or -1 for a side other than 1, 2, 4, 8 (false
 * then). True also when the lock or unlock hook fails. */
VEGA_API bool vega_channel_is_link_ready(uint32_t die, uint32_t channel, vega_intf_t side, int *out);
/* Polls every 1 ms holding the die lock throughout; side 0xffff needs all four sides in one round. 0 or -1
 * (also for a timeout of 0 or less, without a read). */
VEGA_API int vega_channel_wait_for_link_ready(uint32_t die, uint32_t channel, uint32_t side, int32_t timeout_us);
/* Stubs of this build: -1, nothing else. */
VEGA_API int vega_interface_link_status_query_dump(uint32_t die, uint32_t hrx_channel);
VEGA_API int vega_interface_loopback_set(uint32_t die, uint32_t hrx_channel, uint32_t side, bool enable);
VEGA_API int vega_channel_link_status_query_dump(uint32_t die, uint32_t channel);
/* Waits for the sides of mask (bit 0 LRX, 1 LTX, 2 HRX, 3 HTX) of the interface, releasing the lock between
 * 1 ms rounds. The rules query's result when ready; -1 otherwise, also for a negative timeout (no poll). A
 * timeout of 0 makes exactly one round. */
VEGA_API int vega_interface_wait_for_link_ready_with_mask(uint32_t die, uint32_t hrx_channel, int32_t timeout_us,
                                                          uint32_t mask);
VEGA_API int vega_interface_wait_for_link_ready(uint32_t die, uint32_t hrx_channel, int32_t timeout_us);
VEGA_API int vega_wait_for_link_ready(uint32_t die, int32_t timeout_us);
/* One round (timeout 0); its result through out when given. */
VEGA_API bool vega_interface_is_link_ready(uint32_t die, uint32_t hrx_channel, uint32_t mask, int *out);

/* ---- Link status, crossbar, firmware state machine ---- */

typedef struct {
  uint8_t hrx_sig_det[8];
  uint8_t hrx_dsp_ready[8];
  uint8_t hrx_fw_lock[8];
  uint8_t hrx_pll_lock[8];
  uint8_t htx_fw_lock[8];
  uint8_t htx_pll_lock[8];
  uint8_t ltx_fw_lock[8];
  uint8_t ltx_pll_lock[8];
  uint8_t lrx_sig_det[8];
  uint8_t lrx_dsp_ready[8];
  uint8_t lrx_fw_lock[8];
  uint8_t lrx_pll_lock[8];
  uint8_t lrx_pll_lock_det[8];
  uint8_t ltx_pll_lock_det[8];
  uint8_t ltx_fifoa_empty[8];
  uint8_t ltx_fifoa_full[8];
  uint8_t ltx_fifob_empty[8];
  uint8_t ltx_fifob_full[8];
  uint8_t hrx_pll_lock_det[8];
  uint8_t htx_pll_lock_det[8];
  uint8_t htx_fifoa_empty[8];
  uint8_t htx_fifoa_full[8];
  uint8_t htx_fifob_empty[8];
  uint8_t htx_fifob_full[8];
} vega_link_status_t;
VEGA_STATIC_ASSERT(sizeof(vega_link_status_t) == 192, "link status size");

/* Clears the record, then reads every side not disabled in 0x1e000a. 0; -1 on a lock failure. */
VEGA_API int vega_link_status_query(uint32_t die, vega_link_status_t *status);
VEGA_API int vega_link_status_print(uint32_t die, const vega_link_status_t *status);
VEGA_API int vega_link_status_query_dump(uint32_t die);
/* All four arrays 0..7. 0. */
VEGA_API int vega_xbar_default(vega_xbar_rules_t *xbar);
/* htx and ltx from the datapath registers; a failed lock is reported and the read goes on. An HTX source of 8
 * or more, which the channel order cannot map, is stored as read. */
VEGA_API int vega_xbar_query(uint32_t die, vega_xbar_rules_t *xbar);
/* Request 0x2a; at most max_words words into words. */
VEGA_API int vega_dbg_fsm_query(uint32_t die, uint32_t *words, uint16_t max_words);
VEGA_API int vega_mcu_msg_vega_query_fsm(uint32_t die, uint32_t *words, uint16_t max_words);
/* Prints 64 words, also after a failed query. The query's result. */
VEGA_API int vega_dbg_fsm_query_dump(uint32_t die);
/* Drops the DSP lock of a receive channel and lets it relock. 0; -1 when it did not unlock within 1 ms. */
VEGA_API int vega_dbg_force_dsp_relock(uint32_t die, uint32_t channel, vega_intf_t side);
VEGA_API void vega_dbg_channel_order_dump(void);
/* Side 2 dumps LTX, anything else HTX. */
VEGA_API void vega_dbg_xbar_dump(uint32_t die, uint32_t side);
/* Progress display is not built: false, and no effect. */
VEGA_API bool vega_show_progress(void);
VEGA_API void vega_show_progress_enable(bool enable);

VEGA_END_DECLS

#endif
