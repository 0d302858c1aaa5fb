/* Vether server, stood in (a recorder). The contract is hostos/vether/vether.h; vether_ctl.h shows the recorded
 * calls and runs the bound client's callbacks. */
#ifndef HOSTOS_SIM_VETHER_H
#define HOSTOS_SIM_VETHER_H

#include "hostos/vether/vether.h"

#endif
