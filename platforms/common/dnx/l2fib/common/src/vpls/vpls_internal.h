// The bridging library's private names: its trace writer, debug prints and the routines its init calls.
#pragma once

#include <cstdint>

#include "hostos/debug/debug.h"
#include "hostos/l2fib/l2fib.h"
#include "hostos/ltrace/trace_rows.h"
#include "l2fib/l2fib_types.h"
#include "l2fib_tp.h"

// Exported (libl2vplsplat.exports); the library builds with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {
extern dnx_l2fib_common_ctx_type *dnx_l2fib_vpls_global_ctx;
extern ltrace_handle_t dnx_l2fib_vpls_err_ltrace;
extern ltrace_handle_t dnx_l2fib_vpls_evt_ltrace;
extern ltrace_handle_t dnx_l2fib_vpls_det_ltrace;
extern ltrace_handle_t dnx_l2fib_vpls_cri_ltrace;
extern void *dnx_l2fib_vpls_debug[L2FIB_DEBUG_CATEGORIES];
extern void *dnx_l2fib_vpls_sec_debug[L2FIB_DEBUG_CATEGORIES];
void dnx_l2fib_vpls_dll_init(void);
void dnx_l2fib_vpls_dll_fini(void);
}
#pragma GCC visibility pop

namespace vpls {

inline constexpr hostos::trace_rows::buffer kTraceBuffers[] = {
    {"dnx-l2fib/vpls/errors", &dnx_l2fib_vpls_err_ltrace},
    {"dnx-l2fib/vpls/events", &dnx_l2fib_vpls_evt_ltrace},
    {"dnx-l2fib/vpls/detail", &dnx_l2fib_vpls_det_ltrace},
    {"dnx-l2fib/vpls/critical", &dnx_l2fib_vpls_cri_ltrace},
};
using rows = hostos::trace_rows::writer<l2fib::tp::trace_catalogue, kTraceBuffers>;
template <uint64_t Id, class... A>
void trace(A... a) {
  rows::write<Id>(a...);
}

// The five categories of "vpls/", in the order the core fills them.
enum debug_category : unsigned { DBG_ENTRY = 0, DBG_ERROR, DBG_DETAIL, DBG_INFO, DBG_INIT };

// Every print begins "vpls: "; buginf itself refuses a handle below 4096 or a disabled category.
#define VPLS_DEBUG(cat, fmt, ...) buginf(dnx_l2fib_vpls_debug[(cat)], 0, 1, "vpls: " fmt, ##__VA_ARGS__)

uint32_t ltrace_init();
uint32_t debug_init(void *evm);
uint32_t sec_debug_init(void *evm);

}  // namespace vpls

// Routines of the bridging service its init calls.
extern "C" {
uint32_t dnx_l2fib_brg_init(void);
uint32_t dnx_l2fib_hal_vpls_mac_learn_thread_start(void *evm);
}
// The engine library's.
extern "C" void dnx_l2fib_mac_learn_limit_set_system(void);
