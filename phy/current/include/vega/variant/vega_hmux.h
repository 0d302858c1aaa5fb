/* The current build's hitless-mux requests: its part of vega/vega_hmux.h, included there only. */
#ifndef VEGA_VARIANT_HMUX_H
#define VEGA_VARIANT_HMUX_H

/* Request 0x2e with count command words (at most 6: the request is 8 words). 0; the send step's status; -1 on a
 * bad reply or a count above 6 (nothing sent). */
VEGA_API int vega_mcu_msg_send_hmux_commands(uint32_t die, uint32_t ch, vega_intf_t intf, const uint32_t *commands,
                                             uint32_t count);

/* Prints a rules record; touches no register. 0; -1 for ch above 7 (reported, nothing printed). */
VEGA_API int vega_interface_hmux_rules_dump(uint32_t die, uint32_t ch, const vega_hmux_rules_t *rules);

#endif
