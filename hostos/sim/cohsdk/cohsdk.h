/* Coherent-module SDK, stood in. The contract the product relies on is hostos/cohsdk/cohsdk.h; this stand-in
 * records every call, returns scripted outputs and failure codes per call (cohsdk_ctl.h), and reaches the module
 * only through the callbacks the device record gives it. */
#ifndef HOSTOS_SIM_COHSDK_H
#define HOSTOS_SIM_COHSDK_H

#include "hostos/cohsdk/cohsdk.h"

#endif
