/* The callback table the manager hands the client library at start-up: the completions of the operation queue,
 * the platform and library callbacks of the events, and the interface replay of the start-up. */
#ifndef OPTICS_LIB_TABLE_H
#define OPTICS_LIB_TABLE_H

#include "optics_driver_lib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the manager's handlers into their slots; slots 5 and 6 are left as they are. A NULL table is traced
 * "Null fn ptr in init callback\n" and left alone. */
void optics_driver_lib_callbacks_init(optics_driver_lib_callbacks *table);

/* The interface manager asks for a replay of every initialised controller's interfaces: the replay's result. */
int optics_replay_interfaces_cb(void);

#ifdef __cplusplus
}
#endif

#endif
