// The bridging service's slot entries and the core's and engine library's routines it puts in its slots.
#pragma once

#include <cstdint>

#include "hostos/l2fib/l2fib.h"

// Exported (libl2vplsplat.exports); the library builds with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {
uint32_t dnx_l2fib_vpls_init(dnx_l2fib_common_ctx_type *ctx);
void dnx_l2fib_vpls_global_init_once(void);
void dnx_l2fib_vpls_init_libc_once(void);

#define VPLS_HANDLER_DECL(name) \
  uint32_t name(void *platf, dnx_l2fib_common_ctx_type *ctx, uint32_t type, uint32_t action, void *obj);
#define VPLS_SHOW_DECL(name) \
  uint32_t name(void *arg, uint32_t type, void *obj, void *unused, l2fib_show_reply *reply, uint32_t trans_id);
VPLS_HANDLER_DECL(dnx_l2fib_vpls_ac_handler)
VPLS_HANDLER_DECL(dnx_l2fib_vpls_pw_handler)
VPLS_HANDLER_DECL(dnx_l2fib_vpls_brg_handler)
VPLS_HANDLER_DECL(dnx_l2fib_vpls_bport_handler)
VPLS_HANDLER_DECL(dnx_l2fib_vpls_mac_handler)
VPLS_HANDLER_DECL(dnx_l2fib_vpls_msti_handler)
VPLS_HANDLER_DECL(dnx_l2fib_evpn_mainport_handler)
VPLS_HANDLER_DECL(dnx_l2fib_evpn_shg_handler)
VPLS_HANDLER_DECL(dnx_l2fib_vpls_dhcp_handler)
VPLS_HANDLER_DECL(dnx_l2fib_vpls_evpn_handler)
VPLS_SHOW_DECL(dnx_l2fib_vpls_brg_show_handler)
VPLS_SHOW_DECL(dnx_l2fib_vpls_dhcp_show_handler)
// The engine library's show handlers.
VPLS_SHOW_DECL(dnx_l2fib_ac_show_handler)
VPLS_SHOW_DECL(dnx_l2fib_pw_show_handler)
#undef VPLS_HANDLER_DECL
#undef VPLS_SHOW_DECL
}
#pragma GCC visibility pop
