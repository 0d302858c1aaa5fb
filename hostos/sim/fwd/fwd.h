/* Forwarder, stood in. The contract is hostos/fwd/fwd.h; fwd_ctl.h delivers connection events and shows the
 * registrations and the port namings. */
#ifndef HOSTOS_SIM_FWD_H
#define HOSTOS_SIM_FWD_H

#include "hostos/fwd/fwd.h"

#endif
