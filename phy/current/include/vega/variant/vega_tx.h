/* The current build's TX FIR record: its part of vega/vega_tx.h, included there only. */
#ifndef VEGA_VARIANT_TX_H
#define VEGA_VARIANT_TX_H

typedef struct {
  bool squelch_lock;   /* control bit 15 */
  VEGA_TX_LUT lut_mode; /* control bits 1-2 */
  bool gray_mapping;   /* control bit 3 */
  bool precoder_en;    /* precoder register bit 3 */
  bool invert;         /* control bit 4 */
  bool const_vpk;      /* control bit 6 */
  uint32_t swing;      /* control bits 7-9: 0-6, "60 %" to "120 %" */
  int16_t pre_tap;
  int16_t main_tap;
  int16_t post_tap;
  uint16_t inner_eye1;
  uint16_t inner_eye2;
} vega_tx_fir_t;
VEGA_STATIC_ASSERT(sizeof(vega_tx_fir_t) == 28, "tx fir size");
VEGA_STATIC_ASSERT(offsetof(vega_tx_fir_t, lut_mode) == 4, "tx fir layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_fir_t, gray_mapping) == 8, "tx fir layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_fir_t, swing) == 12, "tx fir layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_fir_t, pre_tap) == 16, "tx fir layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_fir_t, inner_eye2) == 24, "tx fir layout");

#endif
