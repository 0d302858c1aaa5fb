// The EVPN slot's handlers: IP/MAC routes through the adjacency base, multicast leaves and their OLEs.
#pragma once

#include <cstdint>

#include "hostos/l2fib/l2fib.h"

// Exported (libl2vplsplat.exports); the library builds with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {
// Re-runs the OLE handler (MODIFY) after the OLE's next hop changed: 22 without an object.
uint32_t dnx_l2fib_vpls_evpn_mcast_ole_nhop_update(void *ole_obj);
}
#pragma GCC visibility pop

extern "C" {
uint32_t dnx_l2fib_evpn_ipmac_handler(void *, dnx_l2fib_common_ctx_type *, uint32_t type, uint32_t action, void *obj);
uint32_t dnx_l2fib_evpn_mcast_leaf_handler(uint32_t type, uint32_t action, void *obj);
uint32_t dnx_l2fib_evpn_mcast_ole_handler(uint32_t type, uint32_t action, void *obj);
}
