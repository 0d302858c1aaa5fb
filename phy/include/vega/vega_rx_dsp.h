/* RX DSP readings of a receiver lane: the SNR monitor and its MSE reading, the firmware's SNR word, MSE-to-SNR
 * conversion, the SNR of the three PAM4 eyes, the modulation, the FFE taps with their table and chart, and the
 * adaptation steps with the freeze.
 *
 * Lane registers are addressed with channel + 8 for VEGA_INTF_HRX and VEGA_INTF_LTX. The firmware SNR word is
 * indirect register 32 + channel for VEGA_INTF_LRX, 40 + channel otherwise: 0 none kept, 0xFFFFFFFF DSP not
 * ready, else SNR in mdB in bits 0-15 and the firmware's MSE in bits 20-29.
 * "Report and continue" operations report a failed lock or unlock and read all the same. */
#ifndef VEGA_RX_DSP_H
#define VEGA_RX_DSP_H

#include <stdbool.h>
#include <stdint.h>

#include "vega/vega_api.h"
#include "vega/vega_regs.h"

VEGA_BEGIN_DECLS

/* Ten FFE taps, index 0 the third pre-cursor, 3 the main cursor. */
typedef struct {
  int16_t tap[10];
} vega_rx_dsp_ffe_taps_t;
VEGA_STATIC_ASSERT(sizeof(vega_rx_dsp_ffe_taps_t) == 20, "ffe taps size");

/* A non-zero firmware SNR word is returned and nothing done; else 0 (-1 when the unlock hook fails). The older
 * build keeps no firmware SNR: the SNR operations always work on the monitor. */
VEGA_API int vega_rx_dsp_snr_mon_en(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t enable);
VEGA_API bool vega_rx_dsp_snr_mon_enabled(uint32_t die, uint32_t channel, vega_intf_t intf);
/* mode 1 "no rc", 2 "post rc", 3 the lane's RC bit (other modes as (mode - 1) & 1); setting 0-3, 4 keeps. */
VEGA_API int vega_rx_dsp_snr_mon_cfg(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t mode,
                                     uint32_t setting);
/* Latched MSE 0-1023; 0 when the lane is not locked. */
VEGA_API uint16_t vega_rx_dsp_snr_read_value(uint32_t die, uint32_t channel, vega_intf_t intf);
/* 1 NRZ, 0 PAM4. */
VEGA_API uint32_t vega_rx_pam_read_mode(uint32_t die, uint32_t channel, vega_intf_t intf);
/* MSE to SNR in mdB through the 312-entry table (MSE 5 and below as 5, 1024 and above as 1024). */
VEGA_API uint16_t vega_mse_to_snr_mdb(uint16_t mse);
/* The same, plus 2553 when nrz is 1. */
VEGA_API uint32_t vega_rx_dsp_snr_format_fixp(uint16_t mse, int nrz);
/* 37.1 - 10 log10(mse) (+ 10 log10 1.8 when nrz is 1); 0.0 for MSE 0 (older build: 100.0); no clamp. */
VEGA_API double vega_rx_dsp_snr_format(uint16_t mse, int nrz);
/* The lane's SNR: the firmware's word when it keeps one, else from the MSE, 0.0 outside 0..37.1. 0 when the DSP
 * is not ready. */
VEGA_API uint32_t vega_rx_dsp_snr_read_db_fixp(uint32_t die, uint32_t channel, vega_intf_t intf);
VEGA_API double vega_rx_dsp_snr_read_db(uint32_t die, uint32_t channel, vega_intf_t intf);
/* SNR of the three PAM4 eyes in mdB (lower, middle, upper); returns the third. An eye register that closes an
 * eye (height 0) gives 0xFFFFFFFF for all three, as for a DSP that is not ready. */
VEGA_API uint32_t vega_rx_dsp_snr_pam4eye_read_db_fixp(uint32_t die, uint32_t channel, vega_intf_t intf,
                                                       uint32_t *eye1, uint32_t *eye2, uint32_t *eye3);
/* 0; -1 on a lock (taps 0) or unlock failure. */
VEGA_API int vega_rx_dsp_ffe_taps_query(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t subch,
                                        vega_rx_dsp_ffe_taps_t *taps);
VEGA_API const char *vega_rx_dsp_dbg_translate_ffe_tap_index(int index);
VEGA_API int vega_rx_dsp_ffe_taps_print(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t subch,
                                        const vega_rx_dsp_ffe_taps_t *taps);
/* Reads the taps and prints the 64-row chart (also after a failed read). The read's result. */
VEGA_API int vega_rx_dsp_ffe_taps_query_dump(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t subch);
/* Adaptation step of group 0-15 (group 3 refused). 0; -1 with nothing written for group 3 or above 15. */
VEGA_API int vega_rx_dsp_set_mu(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t group, uint32_t mu);
/* Steps of groups 4-14 to 0. */
VEGA_API int vega_rx_dsp_freeze(uint32_t die, uint32_t channel, vega_intf_t intf);

VEGA_END_DECLS

#endif
