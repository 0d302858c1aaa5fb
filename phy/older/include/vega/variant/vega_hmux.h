/* The older build's hitless-mux requests (libvegaphy_v0): its part of vega/vega_hmux.h, included there only. */
#ifndef VEGA_VARIANT_HMUX_H
#define VEGA_VARIANT_HMUX_H

/* Request 0x2e: command code, HRX channel and count argument words (none when count <= 0; more than 88 refused
 * with -1, nothing allocated or sent). 0; the send step's status; -1 on a bad reply (reported). */
VEGA_API int vega_mcu_msg_send_hmux_commands(uint32_t die, uint32_t ch, uint32_t command, const uint32_t *arguments,
                                             int count);

#endif
