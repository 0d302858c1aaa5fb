/*
 * Hands the command line to npuside::run and returns its status.
 */
#include "npuside.h"

int main(int argc, char **argv) { return npuside::run(argc, argv); }
