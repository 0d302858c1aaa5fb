// The collector's push-model hooks inside the stand-in (stats_push.cpp): the parts of the stand-in that hold a
// type answer or a release, and the registration log.
#pragma once

#include <stdint.h>

#include "hostos/stats/stats.h"

// True when the test holds type answers: the answer is kept until hostos_scol_types_deliver.
bool hostos_scol_push_hold_types(void *evm, const scol_stats_type *types, uint32_t count, scol_stats_type_cb cb,
                                 void *ctx);
// True when the test holds releases: the call is kept until hostos_scol_release_now.
bool hostos_scol_push_hold_release(void *evm, scol_free_fn fn, void *free_ctx, uint32_t count, void *data);
void hostos_scol_push_log_register(scol_cb_handle *cbh, uint32_t ntypes, const uint32_t *types, uint32_t nids,
                                   const uint32_t *ids, uint32_t op, int rc);
