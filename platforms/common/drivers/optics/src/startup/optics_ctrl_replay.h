/* Controller replay (every initialised port's Optics interfaces asked of the interface manager again, after it
 * restarted) and shutdown (every controller of every present card taken offline).
 *
 * Main event thread only. */
#ifndef OPTICS_CTRL_REPLAY_H
#define OPTICS_CTRL_REPLAY_H

#include <stdint.h>

#include "optics_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Queues one bulk create for every port of every present and initialised controller, in each card's controller
 * order; ports with a module but no breakout take the default 2x100/2x200 breakout of their module. When the
 * interface manager already holds every interface, the create is a resync (short operation timer). 0 (also when
 * nothing is initialised, or nothing to ask), or 12 when the request cannot be allocated. */
int optics_controllers_replay(void);

/* Takes every controller of every present card offline through the platform layer, once per process (later calls
 * are only counted). keep 1 leaves the cards present and their queued operations; keep 0 (process shutdown) also
 * drops the queued operations of every controller that went offline and leaves the cards not present. */
void optics_driver_uninit(uint32_t keep);

/* A shutdown that leaves queued work waits for it: it ends when no controller of any card has a queued operation
 * (optics_driver_shutdown_check, called as the pending bits clear), or OPTICS_SHUTDOWN_TIMEOUT_SEC after it began,
 * which is traced as an error with the controllers still busy and answers the card-down request with ETIMEDOUT. */
#define OPTICS_SHUTDOWN_TIMEOUT_SEC 1200
/* Whether any controller of any card has a queued operation. */
int optics_driver_work_pending(void);
/* Ends a shutdown (context no longer initialised) once no controller has queued work: the checkpoint tables and
 * the restart marker go, the client library is closed and pending card-down requests are answered. Nothing while
 * work is queued, nor while the driver is initialised. */
void optics_driver_shutdown_check(void);

/* Shutdown notifications received so far (the first one runs the shutdown). */
uint32_t optics_driver_shutdown_count(void);
/* Forgets the shutdown count and releases a shutdown's time-out, for a manager started again in the same process
 * (before its main event manager goes). */
void optics_driver_shutdown_count_reset(void);

#ifdef __cplusplus
}
#endif

#endif
