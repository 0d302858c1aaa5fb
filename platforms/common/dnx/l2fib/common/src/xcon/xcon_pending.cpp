// Entries of the cross-connect service that later changes fill in.
#include "l2fib/l2fib_pending.h"

L2FIB_PENDING_INIT(dnx_l2fib_atom_init)
