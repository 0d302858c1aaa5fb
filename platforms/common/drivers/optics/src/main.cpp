// opticsmgr: one optics manager per driver instance, started as optics_driver_<n>.
#include "optics_startup.h"

int main(int argc, char **argv) { return optics_driver_main(argc, argv); }
