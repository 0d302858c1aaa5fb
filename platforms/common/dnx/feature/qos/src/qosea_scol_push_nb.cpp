// NEIGHBOUR STAND-INS: the push-model callback sets and the statistics-type registration answer, which the
// push-model statistics code builds and replaces this file with. Until then every poll answers empty (no entries,
// no array, the release callback) and the type answer is not kept.
#include "qosea_codes.h"
#include "qosea_scol.h"

namespace {

void push_release(void *, uint32_t, void *) {}

int empty_poll(uint32_t *out_options, uint32_t *count, void **data, scol_free_fn *free_fn, void **free_fn_ctx) {
  if (out_options == nullptr || count == nullptr || data == nullptr || free_fn == nullptr || free_fn_ctx == nullptr)
    return static_cast<int>(QOSEA_INVALID_INPUT);
  *out_options = 0;
  *count = 0;
  *data = nullptr;
  *free_fn = push_release;
  *free_fn_ctx = nullptr;
  return 0;
}

}  // namespace

void dpa_qosea_scol_stats_type_reg_cb_func(void *, uint32_t, scol_stats_type *) {}

#define QOSEA_PUSH_POLL(name)                                                                                    \
  int name(void *, void *, uint32_t *out_options, uint32_t *count, void **data, scol_free_fn *free_fn,          \
           void **free_fn_ctx) {                                                                                 \
    return empty_poll(out_options, count, data, free_fn, free_fn_ctx);                                           \
  }
QOSEA_PUSH_POLL(dpa_qosea_scol_periodic_hdlr_in)
QOSEA_PUSH_POLL(dpa_qosea_scol_ondemand_hdlr_in)
QOSEA_PUSH_POLL(dpa_qosea_scol_periodic_hdlr_out)
QOSEA_PUSH_POLL(dpa_qosea_scol_ondemand_hdlr_out)
QOSEA_PUSH_POLL(dpa_qosea_scol_periodic_hdlr_be_in_out)
QOSEA_PUSH_POLL(dpa_qosea_scol_ondemand_hdlr_be_in_out)
#undef QOSEA_PUSH_POLL
