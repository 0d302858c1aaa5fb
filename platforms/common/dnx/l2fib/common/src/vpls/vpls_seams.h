// Routines of the bridge and bridge-port code that the pseudowire and MAC handlers call. Until that code is in the
// library their defaults (vpls_seams.cpp) do nothing and answer 0; its own definitions replace them.
#pragma once

#include <cstdint>

#include "hostos/l2fib/l2fib.h"
#include "l2fib/l2fib_ctx.h"

extern "C" {
// Binds (or, bound, modifies) a PW bridge port in hardware.
uint32_t dnx_l2fib_vpls_bport_set_hw(dnx_l2fib_common_ctx_type *ctx, uint32_t action, void *seg_obj, void *bp_pi,
                                     l2fib::dnx_l2fib_bport_ctx_type *bp, void *bridge_obj,
                                     l2fib::dnx_l2fib_brg_ctx_type *brg, l2fib::dnx_l2fib_ac_ctx_type *ac,
                                     l2fib::dnx_l2fib_pw_ctx_type *pw, uint32_t trans_id);
// Unbinds a bound bridge port in hardware.
uint32_t dnx_l2fib_vpls_bport_unset_hw(uint32_t action, l2fib::dnx_l2fib_ac_ctx_type *ac,
                                       l2fib::dnx_l2fib_bport_ctx_type *bp, void *bridge_obj,
                                       l2fib::dnx_l2fib_brg_ctx_type *brg, l2fib::dnx_l2fib_pw_ctx_type *pw,
                                       uint32_t is_pw, uint32_t trans_id);
// One message to the PI side on the core's flush list (mac may be null).
void dnx_l2fib_enqueue_mac_msg_to_pi(uint32_t op, uint32_t second, uint32_t bridge_id, uint32_t key, const uint8_t *mac,
                                     uint32_t sixth, uint32_t no_wake);
// Walks every bridge with the resync callback and the walk data (object type at word 4, reason at word 8).
uint32_t dnx_l2fib_vpls_all_bridge_resync(void *unused, void *walk_data);
// The bridge's BVI flood data after its flood list changed.
uint32_t dnx_l2fib_vpls_bvi_notify_flood_data(void *unused, l2fib::dnx_l2fib_brg_ctx_type *brg, void *bridge_obj);
}
