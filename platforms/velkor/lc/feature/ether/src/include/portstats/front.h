// What the main-port agent calls of the port statistics library: its start and the per-interface statistics
// records. Called on the agent's host thread.
#pragma once

#include <stdint.h>

extern "C" {
// 0, or the library's code. The argument is not read.
uint32_t vether_plat_stats_init(int unused);
// num_intf handles; their statistics handles into stat_handles. The unused arguments may be null.
uint32_t vether_plat_intf_stats_create(int32_t num_intf, const uint32_t *ifhandles, uint32_t *unused1,
                                       uint32_t *unused2, uint64_t *stat_handles, uint32_t *unused3);
uint32_t vether_plat_intf_stats_delete(int32_t num_intf, const uint32_t *ifhandles, const uint64_t *unused);
// A replay: every interface's statistics marked at its start, the ones not created again swept at its end.
uint32_t vether_stats_mark_all_idbs(void);
uint32_t vether_stats_sweep_all_idbs(void);
}
