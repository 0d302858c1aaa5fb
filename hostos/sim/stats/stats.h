/* Statistics services, stood in. The contract is hostos/stats/stats.h; stats_ctl.h drives polls, scripts
 * counters and shows what the collector was handed. */
#ifndef HOSTOS_SIM_STATS_H
#define HOSTOS_SIM_STATS_H

#include "hostos/stats/stats.h"

#endif
