/* Simulated card. The contract the product relies on is hostos/optics_pd/optics_pd.h (the optics platform layer's
 * records and entry points); the simulated platform layer (simplatform/) implements it over this card, built from
 * a card description. card_ctl.h selects the card, drives the input record's callbacks, injects failures per
 * operation and port, and shows the call log. */
#ifndef HOSTOS_SIM_CARD_H
#define HOSTOS_SIM_CARD_H

#include "hostos/optics_pd/optics_pd.h"

#endif
