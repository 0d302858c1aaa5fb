/* The L2 hardware-abstraction libraries: what the L2 services call to program the NPU for bridges, bridge ports,
 * ACs, PWs, MACs, EVPN objects and cross-connects. They read and write the services' platform contexts by layout.
 * Every call answers 0 or an error code of the platform scheme unless its list row says otherwise; the calls
 * that answer a value (dnx_l2fib_hal_is_xid_valid: non-zero when the XID belongs to this card;
 * dnx_l2fib_hal_object_type_supported: non-zero when supported) answer it as their result. The calls run on the
 * caller's thread (the core's). The prototypes are generated from the one call list (l2hal_gen.h). */
#ifndef HOSTOS_L2HAL_H
#define HOSTOS_L2HAL_H

#include "l2hal_gen.h"

#endif
