/*
 * Passes the command line to ltrace_front_main and exits with its result.
 */
#include "front_cli.h"

int main(int argc, char **argv) { return ltrace_front_main(argc, argv); }
