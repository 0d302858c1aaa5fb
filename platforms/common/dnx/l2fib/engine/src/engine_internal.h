// The engine library's private names: its exported data, trace writer and debug prints.
#pragma once

#include <cstdint>

#include "hostos/debug/debug.h"
#include "hostos/l2fib/l2fib.h"
#include "hostos/ltrace/trace_rows.h"
#include "l2fib/l2fib_ctx.h"
#include "l2fib/l2fib_engine.h"
#include "l2fib/l2fib_types.h"
#include "l2fib_tp.h"

// Exported (libl2engineplat.exports); the library builds with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {
extern dnx_l2fib_common_ctx_type *global_ctx_ptr;
extern dnx_l2fib_shm_platf_ctx_type *shm_platf_ctx_ptr;
extern void *dnx_shm;
extern void *dnx_ctx;
extern ltrace_handle_t dnx_l2fib_err_ltrace;
extern ltrace_handle_t dnx_l2fib_evt_ltrace;
extern ltrace_handle_t dnx_l2fib_det_ltrace;
extern void *dnx_l2fib_debug[L2FIB_DEBUG_CATEGORIES];
}
#pragma GCC visibility pop

namespace engine {

inline constexpr hostos::trace_rows::buffer kTraceBuffers[] = {
    {"dnx-l2fib/common/errors", &dnx_l2fib_err_ltrace},
    {"dnx-l2fib/common/events", &dnx_l2fib_evt_ltrace},
    {"dnx-l2fib/common/detail", &dnx_l2fib_det_ltrace},
};
using rows = hostos::trace_rows::writer<l2fib::tp::trace_catalogue, kTraceBuffers>;
template <uint64_t Id, class... A>
void trace(A... a) {
  rows::write<Id>(a...);
}

// The categories of "common/", in the order the core fills them.
enum debug_category : unsigned { DBG_ENTRY = 0, DBG_ERROR, DBG_DETAIL };

// Every print begins "common-hal: "; buginf itself refuses a handle below 4096 or a disabled category.
#define ENGINE_DEBUG(cat, fmt, ...) buginf(dnx_l2fib_debug[(cat)], 0, 1, "common-hal: " fmt, ##__VA_ARGS__)

// The platform block the core handed over, or null before the hand-over.
inline dnx_l2fib_shm_platf_ctx_type *platform_block() { return shm_platf_ctx_ptr; }

}  // namespace engine
