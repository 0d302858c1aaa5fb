/* The current build's AN/LT status records: its part of vega/vega_kran.h, included there only. */
#ifndef VEGA_VARIANT_KRAN_H
#define VEGA_VARIANT_KRAN_H

/* Resolved technology (AN status bits 6-9) and negotiated FEC (bits 4-5). The rules query's result; -1 for an HRX
 * channel above 7 (reported, outputs untouched). */
VEGA_API int vega_kran_get_an_result(uint32_t die, uint32_t hrx, vega_intf_t intf, uint32_t *technology,
                                     uint32_t *fec);
/* AN status 0-7: 0 busy, 1 resolved, 2 LT complete, 3 complete, 4 fail. */
VEGA_API uint32_t vega_kran_get_an_status(uint32_t die, uint32_t hrx, vega_intf_t intf);
/* The side's advertize flags by an.mode: 0 slots 0-4 and 6-10, 1 slots 1 and 5, other modes slot 10; other bytes
 * kept. The rules query's result; -1 for an HRX channel above 7. */
VEGA_API int vega_kran_get_an_ability(uint32_t die, uint32_t hrx, vega_intf_t intf, uint8_t abilities[11]);
/* LT status bit 15; bits 13-14 as bit 0 complete, bit 1 failed. */
VEGA_API uint32_t vega_kran_get_lt_enable_status(uint32_t die, uint32_t hrx, vega_intf_t intf);
VEGA_API uint32_t vega_kran_get_lt_status(uint32_t die, uint32_t hrx, vega_intf_t intf);

#endif
