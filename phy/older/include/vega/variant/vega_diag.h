/* The older build's temperature queries (libvegaphy_v0): its part of vega/vega_diag.h, included there only. */
#ifndef VEGA_VARIANT_DIAG_H
#define VEGA_VARIANT_DIAG_H

/* Asks the firmware for the temperature and stores its value unchanged. 0; -1 on a failed lock or unlock (the
 * value may already be stored after a failed unlock) or a reply that is not status 1, this request's number and
 * type 0x35 (silent; the value left untouched); the send step's result when the request cannot be sent. */
VEGA_API int vega_diags_temperature_query(uint32_t die, int32_t *temperature);
/* The exchange alone (type 0x34 with the next request number, reply 0x35), no reports: the value, written only on
 * success. 0 or -1. */
VEGA_API int vega_mcu_msg_vega_query_temperature(uint32_t die, int32_t *raw);

#endif
