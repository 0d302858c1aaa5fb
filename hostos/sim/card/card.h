/* Optics platform-dependent layer, stood in by a simulated card. */
#ifndef HOSTOS_SIM_CARD_H
#define HOSTOS_SIM_CARD_H

#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

/* The platform may move an interface to another slot or instance before it is named (some speeds live on a
 * companion card). Rewrites the two bytes in place; leaves them alone when the card has no rule for the speed. */
HOSTOS_API void optics_driver_pd_overwrite_slot_inst(uint32_t speed, uint8_t *slot, uint8_t *instance);

HOSTOS_END_DECLS

#endif
