// The agent's binding to the statistics collector: the pull-model polls of the collection trees, and with the push
// model the three sets of the statistics records and their two types.
#include "qosea_scol.h"
#include "qosea_statsd_db.h"

#include <string.h>

#include "hostos/cerr/cerr.h"
#include "qosea_core.h"
#include "qosea_tp.h"

namespace {

// Binds the agent to the statistics collector and registers what the collector may poll. The bind
// comes first because the registrations are made on its handle: the pull-model callback pair,
// then, when qos_stats_model is 1, three further pairs and two named types, and last the id type
// tied to the pull-model pair. The handles are kept in the operation context, which also goes to
// the callbacks as their argument. A failure after the bind undoes it and returns the collector's
// code, except for the named types, whose failure is just logged.
constexpr uint32_t kScolPeriod = 30;

// One copy for the process, so a second init with the push model rewrites the records handed over
// by the first.
scol_stats_type g_type_recs[2];  // handed to the collector, which may keep them

}  // namespace

uint32_t dpa_qosea_scol_init(dpa_qosea_oper_ctx *octx) {
  if (octx == nullptr) return QOSEA_INVALID_INPUT;
  // evm is the fallback when the context has no stats_evm.
  const scol_bind_info bind{2, 0, octx->stats_evm != nullptr ? octx->stats_evm : octx->evm};
  int rc = scol_bind(&bind, 0, &octx->scol_hdl);
  if (rc != 0) {
    octx->scol_hdl = nullptr;
    QOSEA_DBG(ERR, __LINE__, "Scol bind failed. err = %s", cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::scol_err_bind, rc);
    return static_cast<uint32_t>(rc);
  }
  // Every failure below ends the binding, and with it every callback registration made on it.
  auto unwind = [octx] {
    // The handles are nulled together with the unbind, so the context keeps nothing that refers to
    // ended registrations.
    scol_unbind(octx->scol_hdl, 0);
    octx->scol_hdl = nullptr;
    octx->scol_cb_handle = octx->scol_cb_handle_in = octx->scol_cb_handle_out = nullptr;
    octx->scol_cb_handle_be_in_out = nullptr;
  };
  const scol_callback_info cb{dpa_qosea_scol_periodic_hdlr, 0, octx, dpa_qosea_scol_ondemand_hdlr, 0, octx,
                              kScolPeriod, 0};
  rc = scol_specify_callback(octx->scol_hdl, &cb, 0, &octx->scol_cb_handle);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "scol_specify_callback failed. err = %s", cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::scol_err_specify, rc);
    unwind();
    return static_cast<uint32_t>(rc);
  }
  if (octx->qos_stats_model == 1) {
    const struct {
      scol_handler_fn periodic, ondemand;
      uint32_t option;
      scol_cb_handle **out;
      const char *fail;
    } sets[] = {
        {dpa_qosea_scol_periodic_hdlr_in, dpa_qosea_scol_ondemand_hdlr_in, 0, &octx->scol_cb_handle_in,
         "FAILED scol_cb_handle_in"},
        {dpa_qosea_scol_periodic_hdlr_out, dpa_qosea_scol_ondemand_hdlr_out, 0x40, &octx->scol_cb_handle_out,
         "FAILED scol_cb_handle_out"},
        {dpa_qosea_scol_periodic_hdlr_be_in_out, dpa_qosea_scol_ondemand_hdlr_be_in_out, 0x1002,
         &octx->scol_cb_handle_be_in_out, nullptr},
    };
    for (const auto &s : sets) {
      const scol_callback_info info{s.periodic, 0, octx, s.ondemand, 0, octx, kScolPeriod, 0};
      rc = scol_specify_callback(octx->scol_hdl, &info, s.option, s.out);
      if (rc != 0) {
        QOSEA_TRC_ERR(qosea::tp::scol_err_specify, rc);
        // A null fail text leaves the third set's failure with the trace event alone.
        if (s.fail != nullptr) QOSEA_DBG(ERR, __LINE__, "%s", s.fail);
        unwind();
        return static_cast<uint32_t>(rc);
      }
    }
    // Zeroing first and copying at most size - 1 bytes keeps both strings terminated.
    memset(g_type_recs, 0, sizeof g_type_recs);
    const char *types[2] = {"qos_stats_ingress", "qos_stats_egr_voq"};
    for (int i = 0; i < 2; ++i) {
      strncpy(g_type_recs[i].daemon, "qos_statsd", sizeof g_type_recs[i].daemon - 1);
      strncpy(g_type_recs[i].type, types[i], sizeof g_type_recs[i].type - 1);
    }
    rc = scol_register_stats_type(octx->scol_hdl, 2, g_type_recs, dpa_qosea_scol_stats_type_reg_cb_func, octx, 0);
    if (rc != 0) {
      // The binding goes on without the push-model types.
      QOSEA_DBG(ERR, __LINE__, "scol_register_stats_type failed rc:%x, %s", rc, cerr_strerror(rc));
      memset(g_type_recs, 0, sizeof g_type_recs);
    }
  }
  const uint32_t stats_types[2] = {QOSEA_SCOL_STATS_GENERIC, QOSEA_SCOL_STATS_BASIC};
  // The id type is bound to the pull-model handle; the three push-model handles take no part in
  // it.
  rc = scol_register_id(octx->scol_hdl, octx->scol_cb_handle, 2, stats_types, QOSEA_SCOL_ID_IFH, 0, nullptr, 9);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "scol_register_id failed. Err=%s", cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::scol_err_register_id, rc);
    // Withdrawn while the bind handle is still valid, since unwind ends the binding and nulls it.
    scol_unspecify_callback(octx->scol_hdl, octx->scol_cb_handle, 0);
    octx->scol_cb_handle = nullptr;
    unwind();
    return static_cast<uint32_t>(rc);
  }
  QOSEA_DBG(SCOL, __LINE__, "SCOL initialized OK");
  QOSEA_TRC_EVT(qosea::tp::scol_init_ok);
  return 0;
}
