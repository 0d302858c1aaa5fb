/* Ethernet execution-agent host, stood in. The contract is hostos/ethea/ethea.h; ethea_ctl.h builds encoded
 * policies and interface records and loads and drives a plug-in as the host does. */
#ifndef HOSTOS_SIM_ETHEA_H
#define HOSTOS_SIM_ETHEA_H

#include "hostos/ethea/ethea.h"

#endif
