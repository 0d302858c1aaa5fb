// Defaults of the bridge and bridge-port routines (vpls_seams.h): weak, so the library's own definitions win.
#include "vpls_seams.h"

extern "C" {

// Gives the pseudowire and MAC handlers something to link against: every routine ignores its
// arguments, and those with a result report success. With these defaults a PW bind or unbind still
// runs to its end and changes state, but programs no port.
__attribute__((weak)) uint32_t dnx_l2fib_vpls_bport_set_hw(dnx_l2fib_common_ctx_type *, uint32_t, void *, void *,
                                                           l2fib::dnx_l2fib_bport_ctx_type *, void *,
                                                           l2fib::dnx_l2fib_brg_ctx_type *,
                                                           l2fib::dnx_l2fib_ac_ctx_type *,
                                                           l2fib::dnx_l2fib_pw_ctx_type *, uint32_t) {
  return 0;
}

// Answering 0 lets an unbind of a PW on a bound port go on to PW_UNBOUND.
__attribute__((weak)) uint32_t dnx_l2fib_vpls_bport_unset_hw(uint32_t, l2fib::dnx_l2fib_ac_ctx_type *,
                                                             l2fib::dnx_l2fib_bport_ctx_type *, void *,
                                                             l2fib::dnx_l2fib_brg_ctx_type *,
                                                             l2fib::dnx_l2fib_pw_ctx_type *, uint32_t, uint32_t) {
  return 0;
}

// The 0 becomes the PW handler's own answer after a flood list update.
__attribute__((weak)) uint32_t dnx_l2fib_vpls_bvi_notify_flood_data(void *, l2fib::dnx_l2fib_brg_ctx_type *, void *) {
  return 0;
}

__attribute__((weak)) void dnx_l2fib_enqueue_mac_msg_to_pi(uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t *,
                                                           uint32_t, uint32_t) {}

// No bridge is visited, so walk_data is never read.
__attribute__((weak)) uint32_t dnx_l2fib_vpls_all_bridge_resync(void *, void *) { return 0; }
}
