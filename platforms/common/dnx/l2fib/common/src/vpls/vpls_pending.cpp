// Entries of the bridging service that later changes fill in.
#include "l2fib/l2fib_pending.h"

