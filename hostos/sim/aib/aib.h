/* Adjacency information base, stood in. The contract is hostos/aib/aib.h; aib_ctl.h seeds adjacencies and
 * inspects what the client calls did. */
#ifndef HOSTOS_SIM_AIB_H
#define HOSTOS_SIM_AIB_H

#include "hostos/aib/aib.h"

#endif
