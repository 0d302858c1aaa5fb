/* NPU trap API, stood in. The contract is hostos/trap/trap.h; trap_ctl.h overrides mappings and names. */
#ifndef HOSTOS_SIM_TRAP_H
#define HOSTOS_SIM_TRAP_H

#include "hostos/trap/trap.h"

#endif
