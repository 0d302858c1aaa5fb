// What the statistics blocks bring (the collector's handlers and the last push); their bodies are in
// portstats_pending.cpp until the blocks land.
#pragma once

#include "portstats.h"

extern "C" {
int eth_stats_bulk_handler(void *ctx, void *unused, uint32_t *out_options, uint32_t *count, void **data,
                           scol_free_fn *free_fn, void **free_ctx);
int eth_stats_handler(void *ctx, void *unused, uint32_t *out_options, uint32_t *count, void **data,
                      scol_free_fn *free_fn, void **free_ctx);
}

namespace portstats {
// The push of every interface at termination, run under stats_lock.
void push_all_at_term(eth_stats_ctx_t *ctx);
}  // namespace portstats
