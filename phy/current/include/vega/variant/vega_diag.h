/* The current build's temperature queries: its part of vega/vega_diag.h, included there only. */
#ifndef VEGA_VARIANT_DIAG_H
#define VEGA_VARIANT_DIAG_H

/* Asks the firmware for the temperature: raw values of 254 or less are reported as raw - 7, larger ones
 * unchanged. 0; -1 on a failed lock, send, receive or reply check (reported), temperature left untouched. */
VEGA_API int vega_diags_temperature_query(uint32_t die, int32_t *temperature);
/* The exchange alone (type 0x34, reply 0x35): the raw value, written only on success. 0 or -1. */
VEGA_API int vega_mcu_msg_vega_query_temperature(uint32_t die, int32_t *raw);
/* Indirect register 189 with the same correction. 0; -1 when the lock or unlock hook fails. */
VEGA_API int vega_diags_sampled_temperature_query(uint32_t die, int32_t *temperature);

#endif
