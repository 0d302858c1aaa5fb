/* Autonegotiation and link training at run time: AN parameters and port shut to the firmware, the link
 * partner's pages and RX parameters, and the AN/LT status of an interface's AN master lane.
 *
 * The status getters name the interface by an HRX channel (a rules query gives the side's an.master lane); the
 * line side is used for VEGA_INTF_LRX and the host side for every other code (the base page getter: line for
 * LRX and LTX, host for HRX and HTX, 0 for any other code). */
#ifndef VEGA_KRAN_H
#define VEGA_KRAN_H

#include <stdint.h>

#include "vega/vega_api.h"
#include "vega/vega_regs.h"
#include "vega/vega_rules.h"

VEGA_BEGIN_DECLS

/* From firmware level 17: requests 0x3e (parameter value) and 0x40 (shut flag). 0 below that level, nothing sent;
 * else the request's result; -1 on a lock or unlock failure. */
VEGA_API int vega_an_set_tx_params(uint32_t die, uint32_t ch, vega_intf_t intf, uint16_t value);
VEGA_API int vega_an_set_port_shut(uint32_t die, uint32_t ch, vega_intf_t intf, uint8_t shut);
VEGA_API int vega_mcu_msg_an_params_set(uint32_t die, uint32_t ch, vega_intf_t intf, uint16_t value);
VEGA_API int vega_mcu_msg_an_port_shut_set(uint32_t die, uint32_t ch, vega_intf_t intf, uint8_t shut);
/* From level 17: bit 0 the partner's remote fault, bits 1-2 its pause bits C0-C1 (RX-block base page, channel
 * + 8 for HRX and LTX). 0 (output untouched below the level); -1 on a lock or unlock failure. */
VEGA_API int vega_an_get_lp_rx_params(uint32_t die, uint32_t ch, vega_intf_t intf, uint16_t *params);
/* From level 22: the partner's page count (0x42) and page (0x44: first = data word 1, second = data word 0).
 * 0 below the level, outputs untouched; else the request's result; -1 on a lock or unlock failure. */
VEGA_API int vega_an_query_rx_lp_num_pages(uint32_t die, uint32_t ch, vega_intf_t intf, uint32_t *count);
VEGA_API int vega_an_query_rx_lp_page(uint32_t die, uint32_t ch, vega_intf_t intf, uint32_t page, uint32_t *first,
                                      uint32_t *second);
VEGA_API int vega_mcu_an_query_rx_lp_num_pages(uint32_t die, uint32_t ch, vega_intf_t intf, uint32_t *count);
VEGA_API int vega_mcu_an_query_rx_lp_page(uint32_t die, uint32_t ch, vega_intf_t intf, uint32_t page,
                                          uint32_t *first, uint32_t *second);

#include "vega/variant/vega_kran.h"
/* Raw state-machine registers of lane ch (no rules query, no lock). */
VEGA_API uint16_t vega_kran_get_an_fsm_state(uint32_t die, uint32_t ch, vega_intf_t intf);
VEGA_API uint16_t vega_kran_get_lt_fsm_state(uint32_t die, uint32_t ch, vega_intf_t intf);
/* The partner's 48-bit base page: RX block for LRX/HRX, TX block for LTX/HTX. */
VEGA_API uint64_t vega_kran_get_base_page_codeword(uint32_t die, uint32_t hrx, vega_intf_t intf);
/* Always -1; prints and touches nothing. */
VEGA_API int vega_kran_status_summary_query_dump(uint32_t die);

VEGA_END_DECLS

#endif
