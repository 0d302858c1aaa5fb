/*
 * Starts the Ethernet trace program and returns its exit status.
 */
#include "ethtracedump.h"

int main(int argc, char **argv) { return ethtracedump_main(argc, argv); }
