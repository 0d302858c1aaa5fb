/* PM engine, stood in. The contract the product relies on is hostos/pm/pm.h; pm_ctl.h records what the engine
 * received and injects failures. */
#ifndef HOSTOS_SIM_PM_H
#define HOSTOS_SIM_PM_H

#include "hostos/pm/pm.h"

#endif
