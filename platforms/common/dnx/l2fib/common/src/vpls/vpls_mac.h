// The MAC handler's exported walk callbacks, show and formatting, and its replay refresh timer.
#pragma once

#include <time.h>

#include <cstdint>

#include "hostos/l2fib/l2fib.h"

#pragma GCC visibility push(default)
extern "C" {
uint32_t dnx_l2fib_nhop_mac_walk_cb(uint32_t type, void *child, void *data, uint32_t *answer);
uint32_t dnx_l2fib_l2frr_mac_walk_cb(uint32_t type, void *child, void *unused, uint32_t *answer);
uint32_t dnx_l2fib_vpls_mac_show_handler(void *arg, uint32_t type, void *obj, void *unused, l2fib_show_reply *reply,
                                         uint32_t trans_id);
// "%02x" pairs with a dot after the second and fourth byte, into 16 bytes.
void dnx_l2fib_macstring(const uint8_t *mac, char *buf);
}
#pragma GCC visibility pop

extern "C" {
extern timer_t dnx_l2fib_vpls_mac_refresh_timerid;
uint32_t dnx_l2fib_vpls_mac_refresh_init_timer(void *evm, dnx_l2fib_common_ctx_type *ctx);
void dnx_l2fib_vpls_mac_refresh_timer_hdlr(void *unused, dnx_l2fib_common_ctx_type *ctx);
}
