// The engine library's trace-buffer handles, which the L2 core opens, and its debug record.
#include "hostos/l2fib/l2fib.h"

// Exported (libl2engineplat.exports); the library builds with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {
ltrace_handle_t dnx_l2fib_err_ltrace = nullptr;
ltrace_handle_t dnx_l2fib_evt_ltrace = nullptr;
ltrace_handle_t dnx_l2fib_det_ltrace = nullptr;
ltrace_handle_t G_dnx_l2fib_nhop_err_ltrace = nullptr;
ltrace_handle_t G_dnx_l2fib_nhop_evt_ltrace = nullptr;
ltrace_handle_t G_dnx_l2fib_nhop_det_ltrace = nullptr;
ltrace_handle_t dnx_l2fib_vpls_mac_err_ltrace = nullptr;
ltrace_handle_t dnx_l2fib_vpls_mac_evt_ltrace = nullptr;
ltrace_handle_t dnx_l2fib_vpls_mac_det_ltrace = nullptr;
// The common module's five category handles, filled by the core.
void *dnx_l2fib_debug[L2FIB_DEBUG_CATEGORIES] = {};
}
#pragma GCC visibility pop
