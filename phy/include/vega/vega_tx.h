/* Signal path settings of one lane: the TX FIR (settings, 7-tap linear coefficients, 3-tap LUT), squelch and
 * lane polarity, and the RX CTLE with the rules getters of the receive equaliser.
 *
 * die is the die word, ch a channel 0-7, intf a vega_intf_t: for VEGA_INTF_LTX and VEGA_INTF_HRX the lane
 * registers are reached with ch + 8 (the line-side TX and the host-side RX copy). The TX FIR family checks
 * neither the channel nor the interface code: both only form addresses. */
#ifndef VEGA_TX_H
#define VEGA_TX_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "vega/vega_api.h"
#include "vega/vega_enums.h"
#include "vega/vega_regs.h"

VEGA_BEGIN_DECLS

/* TX FIR settings of one lane (control register 0x1e2925, precoder 0x1e2902 bit 3, taps 0x1e2926-0x1e292a). */
#include "vega/variant/vega_tx.h"

/* Reads the lane's settings. 0; -1 when the lock (record untouched) or unlock hook fails. The older build reads
 * the control register once per field. */
VEGA_API int vega_tx_fir_query(uint32_t die, uint32_t ch, vega_intf_t intf, vega_tx_fir_t *fir);
/* Writes them (control bits 0, 5 and 10-14 kept) and sends request 0x1a for (ch, intf) as given. The request's
 * result; -1 when the lock (nothing written) or unlock hook fails. */
VEGA_API int vega_tx_fir_set(uint32_t die, uint32_t ch, vega_intf_t intf, const vega_tx_fir_t *fir);
/* Scales seven taps (thousandths, or relative to their absolute sum above 1000; the sum kept in 16 bits) to
 * coefficients of full scale 168 and writes them into the lane's 7-tap FIR, 1 ms apart. 0; -1 on a lock or
 * unlock failure. */
VEGA_API int vega_tx_fir_7tap_lin_set(uint32_t die, uint32_t ch, vega_intf_t intf, const int16_t taps[7]);
/* Hands seven coefficient words to the firmware (0x2c) and, when apply, asks it to apply them (0x1a). OR of the
 * results; -1 on a lock or unlock failure. */
VEGA_API int vega_tx_fir_7tap_lin_set_taps(uint32_t die, uint32_t ch, vega_intf_t intf, const uint16_t coeffs[7],
                                           bool apply);
/* Request 0x2c (reply 0x2d) and request 0x1a (reply 0x1b). 0; -1 on a failed send or a bad reply.
 * Both go to the die word as given with ch and intf as given (no +8), in both builds. The older build's 0x2c builds
 * in a heap buffer taken after its request number ("malloc failed" report and -1 when it cannot be had). */
VEGA_API int vega_mcu_msg_7tap_coeffs_set(uint32_t die, uint32_t ch, vega_intf_t intf, const uint16_t coeffs[7]);
VEGA_API int vega_mcu_msg_vega_tx_fir_set(uint32_t die, uint32_t ch, vega_intf_t intf);

/* Squelch lock (control bit 15) then TXD squelch (0x1e2917 bit 0) of one lane, or of every lane of the mask
 * (bits 0-7, ascending) under one lock. 0; -1 on a lock or unlock failure. */
VEGA_API int vega_tx_squelch(uint32_t die, uint32_t ch, vega_intf_t intf, bool squelch);
VEGA_API int vega_tx_squelch_channels(uint32_t die, uint32_t mask, vega_intf_t intf, bool squelch);
/* Bit 0 of the TXD squelch register; no lock. */
VEGA_API bool vega_tx_is_squelched(uint32_t die, uint32_t ch, vega_intf_t intf);
/* Swap the TX demap 0x3210 <-> 0x0123, or the RX demap by its table (the DFE-precoder column for DSP modes 4 and
 * 7). 0; -1 on any other map (reported, nothing written) or a lock failure. */
VEGA_API int vega_tx_invert_toggle(uint32_t die, uint32_t ch, vega_intf_t intf);
VEGA_API int vega_rx_invert_toggle(uint32_t die, uint32_t ch, vega_intf_t intf);

/* Dumps. A row whose lane query failed shows a zeroed record. */
VEGA_API int vega_tx_fir_query_dump(uint32_t die, uint32_t ch, vega_intf_t intf);
VEGA_API int vega_tx_fir_query_dump_all(uint32_t die);
VEGA_API int vega_tx_fir_7tap_lin_query_dump(uint32_t die, vega_intf_t intf);
/* Reports a failed lock and goes on (no unlock follows it). */
VEGA_API void vega_tx_fir_3tap_lut_query_dump(uint32_t die, uint32_t ch, vega_intf_t intf);

/* ---- RX CTLE and the receive rules getters ----
 * Each getter runs one rules query for the interface named by ch (an HRX channel) and picks one field of the
 * host-side (VEGA_INTF_HRX, and for the DSP mode and AFE trim every code but VEGA_INTF_LRX) or line-side RX
 * rules. A channel above 7 reads a zeroed record and never indexes past the eighth entry: the CTLE getter then
 * gives 0xff and the AFE-trim getter 0. */
VEGA_API uint16_t vega_diag_get_ctle_code(uint32_t die, uint32_t ch, vega_intf_t intf);  /* 0xffff: other codes */
VEGA_API uint8_t vega_diag_get_ctle(uint32_t die, uint32_t ch, vega_intf_t intf);        /* 0xff: other codes */
VEGA_API VEGA_DSP_MODE vega_diag_get_dsp_mode(uint32_t die, uint32_t ch, vega_intf_t intf);
VEGA_API VEGA_AFE_TRIM vega_diag_get_afe_trim(uint32_t die, uint32_t ch, vega_intf_t intf);
/* Bits 0-5 of the lane's CTLE register 0x1e4507; a failed lock is reported and the read made. */
VEGA_API uint8_t vega_rx_ctle_get(uint32_t die, uint32_t ch, vega_intf_t intf);
/* From firmware level 12: request 0x3c with command word 1, the flag and the eight CTLE values (6 bits each).
 * 0 below that level; else the request's result; -1 on a lock or unlock failure. */
VEGA_API int vega_interface_ctle_update(uint32_t die, uint32_t ch, vega_intf_t intf, uint8_t flag,
                                        const uint8_t ctle[8]);
/* Request 0x3c (reply 0x3d) with count command words; more than 3 (the request buffer) is refused with -1 and
 * nothing sent. 0; -1 on a failed send or a bad reply. */
VEGA_API int vega_mcu_msg_send_ctle_commands(uint32_t die, uint32_t ch, vega_intf_t intf, const uint32_t *commands,
                                             uint32_t count, uint8_t flag, const uint8_t ctle[8]);

VEGA_END_DECLS

#endif
