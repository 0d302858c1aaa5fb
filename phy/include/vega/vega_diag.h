/* Die temperature, through the firmware or sampled from an indirect register. */
#ifndef VEGA_DIAG_H
#define VEGA_DIAG_H

#include <stdint.h>

#include "vega/vega_api.h"

VEGA_BEGIN_DECLS

#ifdef VEGA_BUILD_V0
/* Asks the firmware for the temperature and stores its value unchanged. 0; -1 on a failed lock or unlock (the
 * value may already be stored after a failed unlock) or a reply that is not status 1, this request's number and
 * type 0x35 (silent; the value left untouched); the send step's result when the request cannot be sent. */
VEGA_API int vega_diags_temperature_query(uint32_t die, int32_t *temperature);
/* The exchange alone (type 0x34 with the next request number, reply 0x35), no reports: the value, written only on
 * success. 0 or -1. */
VEGA_API int vega_mcu_msg_vega_query_temperature(uint32_t die, int32_t *raw);
#else
/* Asks the firmware for the temperature: raw values of 254 or less are reported as raw - 7, larger ones
 * unchanged. 0; -1 on a failed lock, send, receive or reply check (reported), temperature left untouched. */
VEGA_API int vega_diags_temperature_query(uint32_t die, int32_t *temperature);
/* The exchange alone (type 0x34, reply 0x35): the raw value, written only on success. 0 or -1. */
VEGA_API int vega_mcu_msg_vega_query_temperature(uint32_t die, int32_t *raw);
/* Indirect register 189 with the same correction. 0; -1 when the lock or unlock hook fails. */
VEGA_API int vega_diags_sampled_temperature_query(uint32_t die, int32_t *temperature);
#endif

VEGA_END_DECLS

#endif
