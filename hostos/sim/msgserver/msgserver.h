/* Optics message server, stood in. The contract the product relies on is hostos/msgserver/msgserver.h; this
 * simulator implements it. msgserver_ctl.h injects requests per client connection (with its peer identity),
 * captures what is sent back and injects send/init failures. */
#ifndef HOSTOS_SIM_MSGSERVER_H
#define HOSTOS_SIM_MSGSERVER_H

#include "hostos/msgserver/msgserver.h"

#endif
