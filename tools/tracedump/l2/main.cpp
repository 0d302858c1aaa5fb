/*
 * Starts the L2 trace program and returns its exit status.
 */
#include "l2tracedump.h"

int main(int argc, char **argv) { return l2fib_trace_show_main(argc, argv); }
