/* Software packet path host, stood in. The contract is hostos/spp/spp.h. */
#ifndef HOSTOS_SIM_SPP_H
#define HOSTOS_SIM_SPP_H

#include "hostos/spp/spp.h"

#endif
