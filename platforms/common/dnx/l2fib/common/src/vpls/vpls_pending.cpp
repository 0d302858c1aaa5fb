// Entries of the bridging service that later changes fill in.
#include "l2fib/l2fib_pending.h"

L2FIB_PENDING_HANDLER(dnx_l2fib_evpn_mainport_handler)
L2FIB_PENDING_HANDLER(dnx_l2fib_evpn_shg_handler)
