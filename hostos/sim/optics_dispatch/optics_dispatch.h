/* Optics dispatch library, stood in. The contract the product relies on is hostos/optics_dispatch/optics_dispatch.h;
 * behind it sits a fake optics manager that optics_dispatch_ctl.h drives (per-port records, bay card types,
 * injected events and connection states, a log of requests). */
#ifndef HOSTOS_SIM_OPTICS_DISPATCH_H
#define HOSTOS_SIM_OPTICS_DISPATCH_H

#include "hostos/optics_dispatch/optics_dispatch.h"

#endif
