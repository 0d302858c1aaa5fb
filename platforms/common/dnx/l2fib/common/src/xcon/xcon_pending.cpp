// Entries of the cross-connect service that later changes fill in.
#include "l2fib/l2fib_pending.h"
#include "xcon_internal.h"

// The flexible cross-connect handlers take the AC's PI working record by value, the PW's by address.
#define L2FIB_PENDING_FXS_AC(name) \
  extern "C" L2FIB_PENDING_EXPORT uint32_t name(uint32_t, uint32_t, void *, void *, xcon::ac_pi) { return 0; }
#define L2FIB_PENDING_FXS_PW(name) \
  extern "C" L2FIB_PENDING_EXPORT uint32_t name(uint32_t, uint32_t, void *, void *, void *) { return 0; }

L2FIB_PENDING_FXS_AC(dnx_l2fib_fxs_ac_handler)
L2FIB_PENDING_FXS_PW(dnx_l2fib_fxs_pw_handler)
