/* The current build's QC records: its part of vega/vega_qc.h, included there only. */
#ifndef VEGA_VARIANT_QC_H
#define VEGA_VARIANT_QC_H

/* The side's QC rule into 0x1ee04e, 0x1ee067 / 0x1ee09a and indirect register 3 (line) or 7 (host) by level. 0;
 * -1 on a lock failure (nothing touched) or an unlock failure. */
VEGA_API int vega_rx_qc_cfg(uint32_t die, uint32_t side, const vega_lrx_qc_rule_t *rule);
/* Reads it back; fields the level does not store keep the caller's values (retry is never touched). */
VEGA_API int vega_rx_qc_query(uint32_t die, uint32_t side, vega_lrx_qc_rule_t *rule);
VEGA_API int vega_lrx_qc_cfg(uint32_t die, const vega_lrx_qc_rule_t *rule);
VEGA_API int vega_lrx_qc_query(uint32_t die, vega_lrx_qc_rule_t *rule);
VEGA_API int vega_interface_rx_qc_update(uint32_t die, uint32_t intf, uint32_t side, const vega_lrx_qc_rule_t *rule);
VEGA_API int vega_interface_rx_qc_query(uint32_t die, uint32_t intf, uint32_t side, vega_lrx_qc_rule_t *rule);
/* Indirect register 3 bits 0-11 from level 11; nothing below. */
VEGA_API int vega_rx_los_cfg(uint32_t die, const vega_rx_los_rule_t *rule);
VEGA_API int vega_rx_los_query(uint32_t die, vega_rx_los_rule_t *rule);
VEGA_API int vega_interface_rx_los_update(uint32_t die, uint32_t intf, uint32_t side, const vega_rx_los_rule_t *rule);
VEGA_API int vega_interface_rx_los_query(uint32_t die, uint32_t intf, uint32_t side, vega_rx_los_rule_t *rule);

#endif
