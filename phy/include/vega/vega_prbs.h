/* PRBS generator (transmit) and checker (receive) of a channel: pattern codes and their hardware codes, rules
 * records and their defaults, generator configuration and error injection, checker configuration, status and bit
 * error ratio, and the prints.
 *
 * channel 0-7 with an interface code; LTX and HRX channels are moved to the ingress numbering (channel + 8) before
 * their registers are addressed. On the dual-die reverse gearbox package the host side has channels 4-7 only. */
#ifndef VEGA_PRBS_H
#define VEGA_PRBS_H

#include <stdbool.h>
#include <stdint.h>

#include "vega/vega_api.h"

VEGA_BEGIN_DECLS

/* Pattern codes 0-8: PRBS7, PRBS9_4, PRBS9_5, PRBS11, PRBS13, PRBS15, PRBS23, PRBS31, PRBS58; 9: none. */
typedef int32_t vega_prbs_synth_pat;

typedef struct {
  uint8_t enable;
  uint8_t odd_enable;
  uint32_t combined; /* 1: one combined stream */
  int32_t pattern_hi;
  int32_t pattern_lo;
  uint32_t mode; /* control bits 8-10; 1 selects the fixed pattern */
  uint16_t fixed_pattern[4];
} vega_prbs_gen_rules_t;
VEGA_STATIC_ASSERT(sizeof(vega_prbs_gen_rules_t) == 28, "generator rules size");

typedef struct {
  uint8_t enable;
  uint32_t combined;
  uint8_t ctrl_flag;
  uint32_t pattern_aux;
  int32_t pattern;
  uint8_t ctrl_hi;
  uint8_t ctrl_lo;
  uint8_t aux_hi;
  uint8_t aux_lo;
} vega_prbs_chk_rules_t;
VEGA_STATIC_ASSERT(sizeof(vega_prbs_chk_rules_t) == 24, "checker rules size");

typedef struct {
  uint32_t combined;
  uint8_t lock_msb;
  uint8_t lock_lsb;
  uint8_t fixed_pattern_sync;
  int32_t pattern_msb;
  int32_t pattern_lsb;
  uint8_t saturated;
  uint32_t errors_msb;
  uint32_t errors_lsb;
  uint64_t total_bits;
  uint8_t invert_msb;
  uint8_t invert_lsb;
} vega_prbs_chk_status_t;
VEGA_STATIC_ASSERT(sizeof(vega_prbs_chk_status_t) == 48, "checker status size");

/* Texts and the hardware code maps; no chip access. */
VEGA_API const char *vega_dbg_translate_synth_pat(int32_t pattern);
VEGA_API uint16_t vega_prbs_get_hdwr_pat(int32_t pattern);
VEGA_API uint8_t vega_prbs_get_synth_pat(uint32_t hw);
VEGA_API uint16_t vega_prbs_get_rx_hdwr_pat(int32_t pattern);
VEGA_API uint8_t vega_prbs_get_rx_synth_pat(uint32_t hw);

/* Clear the record, then the defaults. -1 with the text for NULL. */
VEGA_API int vega_tx_prbs_rules_set_default(vega_prbs_gen_rules_t *rules);
VEGA_API int vega_rx_prbs_rules_set_default(vega_prbs_chk_rules_t *rules);

/* Programs (enable 1) or stops the generator of a transmit channel. 0 or -1. */
VEGA_API int vega_tx_prbs_gen_config(uint32_t die, uint32_t channel, uint32_t intf, const vega_prbs_gen_rules_t *rules);
VEGA_API int vega_tx_error_inject(uint32_t die, uint32_t channel, uint32_t intf, uint8_t enable, uint32_t cfg,
                                  uint8_t hi, uint8_t lo);
/* Bits 15 and 14 of the channel's test pattern generator control (0x1e1107 for LTX, else 0x1e2907); no lock. */
VEGA_API bool vega_txd_test_pattern_generator_is_enabled(uint32_t die, uint32_t channel, uint32_t intf);
VEGA_API bool vega_txd_test_pattern_generator_odd_is_enabled(uint32_t die, uint32_t channel, uint32_t intf);
/* 0..7, or 4..7 for the host side of the dual-die reverse gearbox package (the older build knows it by bits 0-5
 * of 0x1e0004 reading 1). */
VEGA_API void vega_package_get_channels(uint32_t die, uint32_t intf, uint32_t *lowest, uint32_t *highest);

/* All three enable bits of the checker set. A failed lock is reported and the reads stand. */
VEGA_API bool vega_rx_prbs_chk_is_enabled(uint32_t die, uint32_t channel, uint32_t intf);
/* Configures and arms (enable 1) or stops the checker. -1 also when the channel's lane is not ready to arm it (the
 * configuration is written all the same). The older build arms whatever the lane does and answers 0. */
VEGA_API int vega_rx_prbs_chk_config(uint32_t die, uint32_t channel, uint32_t intf, const vega_prbs_chk_rules_t *rules);
/* Latches and reads the checker. 0 when locked (both streams when separate), else -1 with the record filled; the
 * older build answers 0 locked or not. */
VEGA_API int vega_rx_prbs_chk_status(uint32_t die, uint32_t channel, uint32_t intf, vega_prbs_chk_status_t *status);
/* Errored bits over counted bits per stream. -1 with both 0.0 when nothing was counted or a counter saturated. */
VEGA_API int vega_rx_prbs_ber(const vega_prbs_chk_status_t *status, double *ber_msb, double *ber_lsb);
VEGA_API int vega_rx_prbs_chk_status_print(uint32_t die, uint32_t channel, uint32_t intf,
                                           const vega_prbs_chk_status_t *status);
/* Configures, then polls count times interval seconds apart (the die stays locked throughout), printing each
 * status. The OR of the results. */
VEGA_API int vega_rx_prbs_chk_status_dump(uint32_t die, uint32_t channel, uint32_t intf,
                                          const vega_prbs_chk_rules_t *rules, uint16_t interval_s, uint16_t count);
/* One row per channel first..last of status (indexed by channel 0-7). 0; -1 for a last channel above 7 (nothing
 * printed). */
VEGA_API int vega_rx_prbs_chk_summary_dump(uint32_t die, uint32_t intf, const vega_prbs_chk_status_t *status,
                                           uint32_t first, uint32_t last);

VEGA_END_DECLS

#endif
