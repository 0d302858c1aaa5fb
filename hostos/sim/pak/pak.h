/* NetIO packets, stood in. The contract is hostos/pak/pak.h. */
#ifndef HOSTOS_SIM_PAK_H
#define HOSTOS_SIM_PAK_H

#include "hostos/pak/pak.h"

#endif
