/* Port mapper, stood in. The contract is hostos/portmapper/portmapper.h; portmapper_ctl.h seeds the tables,
 * shows what producers sent and asks producers to resend. */
#ifndef HOSTOS_SIM_PORTMAPPER_H
#define HOSTOS_SIM_PORTMAPPER_H

#include "hostos/portmapper/portmapper.h"

#endif
