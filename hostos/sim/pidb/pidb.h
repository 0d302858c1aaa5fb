/* Port-interface database, stood in. The contract the product relies on is hostos/pidb/pidb.h; pidb_ctl.h seeds
 * and inspects the records and injects failures. */
#ifndef HOSTOS_SIM_PIDB_H
#define HOSTOS_SIM_PIDB_H

#include "hostos/pidb/pidb.h"

#endif
