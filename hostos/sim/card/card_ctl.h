/* Test control of the simulated card. */
#ifndef HOSTOS_SIM_CARD_CTL_H
#define HOSTOS_SIM_CARD_CTL_H

#include <stdint.h>

#include "hostos/common/export.h"
#include "hostos/sim/card/card.h"

HOSTOS_BEGIN_DECLS

/* Interfaces of this speed (kbit/s) are named on the given slot and instance from now on. */
HOSTOS_API void hostos_card_set_slot_inst_rule(uint32_t speed, uint8_t slot, uint8_t instance);

/* Forget every rule and all other card state. */
HOSTOS_API void hostos_card_reset(void);

HOSTOS_END_DECLS

#endif
