// STAND-IN for the process-manager connection of the reload path, which start-up calls and which is built with the
// HA code. It is replaced by its own source when that code lands.
#include "optics_core.h"

extern "C" {

int optics_pm_connect(optics_driver_ctx *ctx) { return ctx != nullptr ? 0 : OPTICS_EINVAL; }

}  // extern "C"
