/* The older build's QC records (libvegaphy_v0): its part of vega/vega_qc.h, included there only. */
#ifndef VEGA_VARIANT_QC_H
#define VEGA_VARIANT_QC_H

/* The older line rule: 0x1ee04e = retry << 15 | pause << 14 | dis << 13 | data_mode_dis << 12 |
 * (ber_threshold & 31) << 7 | (slicer_err_limit & 127), 0x1ee067 = snr_threshold. The configuration takes no
 * lock and answers 0; the query fills the rule after a good unlock (0), else leaves it (-1). */
VEGA_API int vega_lrx_qc_cfg(uint32_t die, const vega_lrx_qc_rule_t *rule);
VEGA_API int vega_lrx_qc_query(uint32_t die, vega_lrx_qc_rule_t *rule);

#endif
