/* The older build's TX FIR record (libvegaphy_v0): its part of vega/vega_tx.h, included there only. */
#ifndef VEGA_VARIANT_TX_H
#define VEGA_VARIANT_TX_H

/* The older build's record. signalling is the caller's: the TX FIR
 * operations neither read nor write it. Flags are bytes, 0 false, anything else true. */
typedef struct vega_tx_fir_v0_t {
  uint8_t squelch_lock; /* control bit 15 */
  uint32_t signalling;
  VEGA_TX_LUT lut_mode; /* control bits 1-2 */
  uint8_t gray_mapping; /* control bit 3 */
  uint8_t precoder_en;  /* precoder register bit 3 */
  uint8_t invert_chan;  /* control bit 4 */
  uint8_t const_vpk;    /* control bit 6 */
  int32_t swing;        /* control bits 7-9: 0-6, "60 %" to "120 %" */
  int16_t pre_tap;
  int16_t main_tap;
  int16_t post_tap;
  uint16_t inner_eye1;
  uint16_t inner_eye2;
} vega_tx_fir_v0_t;
typedef vega_tx_fir_v0_t vega_tx_fir_t;
VEGA_STATIC_ASSERT(sizeof(vega_tx_fir_t) == 32, "tx fir size");
VEGA_STATIC_ASSERT(offsetof(vega_tx_fir_t, signalling) == 4, "tx fir layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_fir_t, lut_mode) == 8, "tx fir layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_fir_t, gray_mapping) == 12, "tx fir layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_fir_t, invert_chan) == 14, "tx fir layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_fir_t, swing) == 16, "tx fir layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_fir_t, pre_tap) == 20, "tx fir layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_fir_t, inner_eye2) == 28, "tx fir layout");

#endif
