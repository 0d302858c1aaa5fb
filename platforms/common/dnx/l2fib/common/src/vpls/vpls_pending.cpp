// Entries of the bridging service that later changes fill in.
#include "l2fib/l2fib_pending.h"

L2FIB_PENDING_HANDLER(dnx_l2fib_vpls_evpn_handler)
L2FIB_PENDING_WALK(dnx_l2fib_bport_ipmac_walk_cb)
L2FIB_PENDING_EVPN_LEAF(dnx_l2fib_vpls_get_evpn_mcast_leaf)
L2FIB_PENDING_EVM(dnx_l2fib_vpls_evpn_mcast_ole_nhop_update)
