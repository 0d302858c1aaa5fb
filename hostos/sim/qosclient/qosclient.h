/* The outside QoS client library, stood in. The contract the product relies on is hostos/qosclient/qosclient.h;
 * qosclient_ctl.h sets the feature profile, scripts results, reads the recorded calls and switches the messages
 * to the QoS agent on. */
#ifndef HOSTOS_SIM_QOSCLIENT_H
#define HOSTOS_SIM_QOSCLIENT_H

#include "hostos/qosclient/qosclient.h"

#endif
