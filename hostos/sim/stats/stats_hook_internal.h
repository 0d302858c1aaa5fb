/* The read hook of the statistics stand-in, between its sources (stats_ctl.h gives the test's side). */
#ifndef HOSTOS_SIM_STATS_HOOK_INTERNAL_H
#define HOSTOS_SIM_STATS_HOOK_INTERNAL_H

#include <stdint.h>

/* Runs the hook armed for this read, if any, on the reading thread; no lock of the stand-in is held. */
void hostos_stats_hook_run(int op, uint64_t key);
void hostos_stats_hook_reset(void);

#endif
