/* The older build's AN/LT status records (libvegaphy_v0): its part of vega/vega_kran.h, included there only. */
#ifndef VEGA_VARIANT_KRAN_H
#define VEGA_VARIANT_KRAN_H

/* The older getters read the status registers of one channel, without the die lock: LRX the line copy of the
 * channel, every other code the host copy (channel + 8 for HRX and LTX). */
/* The pair {resolved technology (AN status bits 6-9), negotiated FEC (bits 4-5)}. 0. */
VEGA_API int vega_kran_get_an_result(uint32_t die, uint32_t channel, vega_intf_t intf, uint32_t result[2]);
/* 1 when AN status bits 10-11 are not both 0 (resolved, LT complete or complete), else 0. */
VEGA_API uint32_t vega_kran_get_an_status(uint32_t die, uint32_t channel, vega_intf_t intf);
/* When the side's an.mode is IEEE (0), the eight advertize flags in record order (10GBASE-KR first,
 * 200GBASE-KR4 last); otherwise the list is left alone. side 1: kran.line, else kran.host. 0. */
VEGA_API int vega_kran_get_an_ability(uint32_t die, uint32_t side, const vega_rules *rules,
                                      uint8_t abilities[8]);
/* LT status bit 15; bits 13-14 as a number (1 complete, 2 failed, 3 both). */
VEGA_API uint32_t vega_kran_get_lt_enable_status(uint32_t die, uint32_t channel, vega_intf_t intf);
VEGA_API uint32_t vega_kran_get_lt_status(uint32_t die, uint32_t channel, vega_intf_t intf);

#endif
