/* Alarm service hook, stood in. The contract the product relies on is hostos/ptah/ptah.h; ptah_ctl.h records the
 * calls and injects failures. */
#ifndef HOSTOS_SIM_PTAH_H
#define HOSTOS_SIM_PTAH_H

#include "hostos/ptah/ptah.h"

#endif
