/* Group messaging, stood in. The contract is hostos/group/group.h; group_ctl.h adds test endpoints, membership
 * changes, injected failures and delays, and the bus between processes. */
#ifndef HOSTOS_SIM_GROUP_H
#define HOSTOS_SIM_GROUP_H

#include "hostos/group/group.h"

#endif
