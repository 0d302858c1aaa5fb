// Entries of the engine library that later changes fill in.
#include "l2fib/l2fib_pending.h"

L2FIB_PENDING_SAVE_CTX(dnx_l2fib_hw_save_g_ctx)
L2FIB_PENDING_SHOW(dnx_l2fib_ac_show_handler)
L2FIB_PENDING_SHOW(dnx_l2fib_pw_show_handler)
