// Entries of the cross-connect service that later changes fill in.
#include "l2fib/l2fib_pending.h"
#include "xcon_internal.h"

L2FIB_PENDING_HANDLER(dnx_l2fib_common_nhop_handler)
