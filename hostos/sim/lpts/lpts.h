/* Local packet transport services, stood in. The contract is hostos/lpts/lpts.h. */
#ifndef HOSTOS_SIM_LPTS_H
#define HOSTOS_SIM_LPTS_H

#include "hostos/lpts/lpts.h"

#endif
