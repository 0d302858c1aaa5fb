// PENDING: the statistics blocks and counter maps replace each entry here. Until then a handler hands the
// collector no entries and calls nothing, and termination pushes nothing.
#include "portstats_pending.h"

extern "C" {

int eth_stats_bulk_handler(void *, void *, uint32_t *, uint32_t *count, void **, scol_free_fn *, void **) {
  if (count != nullptr) *count = 0;
  return 0;
}

int eth_stats_handler(void *, void *, uint32_t *, uint32_t *count, void **, scol_free_fn *, void **) {
  if (count != nullptr) *count = 0;
  return 0;
}

}  // extern "C"

void portstats::push_all_at_term(eth_stats_ctx_t *) {}
