// NEIGHBOUR STAND-INS of the statistics, show and PFC watchdog code (see qosea_nb_stats.h).
#include "qosea_nb_stats.h"

#include <string.h>

#include <map>
#include <string>

#include "hostos/qosclient/qosclient.h"
#include "qosea_ctx.h"
#include "qosea_scol.h"
#include "qosea_shm.h"
#include "qosea_types.h"

void dpa_qosea_process_dpc(void *) {}
uint32_t dpa_qosea_qclient_util_register(void *) { return qosea_nb_result("dpa_qosea_qclient_util_register"); }

uint32_t dpa_qosea_stats_init(dpa_qosea_oper_ctx *octx) {
  if (octx == nullptr) return QOSEA_INVALID_INPUT;
  // Read once here; everything after tests for exactly 1.
  octx->qos_stats_model = dpa_get_qos_stats_model() == 1 ? 1 : 0;
  return qosea_nb_result("dpa_qosea_stats_init");
}

uint32_t dpa_qosea_statsd_register_ifh(uint32_t, uint32_t, if_qos *, void *) { return 0; }
uint32_t dpa_qosea_statsd_unregister_ifh(uint32_t, uint32_t, if_qos *, void *) { return 0; }
// 0: no record was kept, the caller registers afresh.
uint32_t dpa_qosea_ifh_register_after_process_restart(uint32_t, uint32_t, if_qos *, void *) { return 0; }

// Nothing gathered, nothing cleared: the interface is reported as not found.
uint32_t dpa_qosea_stats_intf_manage(uint32_t, uint32_t, uint32_t, intf_func, const char *, gather_ctx *) {
  return QOSEA_NO_MBR_IF_QOS;
}
uint32_t dpa_qosea_copy_stats_from_interface(uint32_t, uint32_t, npu_ctx *, uint32_t, const char *, gather_ctx *,
                                             uint32_t) {
  return QOSEA_NO_MBR_IF_QOS;
}
uint32_t dpa_qosea_clear_stats_interface(uint32_t, uint32_t, npu_ctx *, uint32_t, const char *, gather_ctx *,
                                         uint32_t) {
  return QOSEA_NO_MBR_IF_QOS;
}
uint32_t dpa_qosea_common_fill_stats(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t *bag_len,
                                     void *, uint32_t, const char *) {
  if (bag_len != nullptr) *bag_len = 0;
  return QOSEA_NO_MBR_IF_QOS;
}
uint32_t dpa_qosea_common_process_clear_stats_req(uint32_t, uint32_t, uint32_t, uint32_t) {
  return QOSEA_NO_MBR_IF_QOS;
}
// The push-model fill: nothing to report until the statistics database exists.
uint32_t dpa_qosea_stats_fill_per_if_qos(if_qos *, void *) { return 0; }

namespace {
// Scripted answers of the stand-ins that have one, by function name, and the calls they took.
struct nb_script {
  std::map<std::string, uint32_t> results;
  std::map<std::string, uint32_t> calls;
};
nb_script &nb_scripts() {
  static nb_script s;
  return s;
}
}  // namespace

void qosea_nb_set_result(const char *fn, uint32_t code) { nb_scripts().results[fn] = code; }
uint32_t qosea_nb_result(const char *fn) {
  nb_scripts().calls[fn]++;
  auto it = nb_scripts().results.find(fn);
  return it != nb_scripts().results.end() ? it->second : 0;
}
uint32_t qosea_nb_calls_of(const char *fn) {
  auto it = nb_scripts().calls.find(fn);
  return it != nb_scripts().calls.end() ? it->second : 0;
}
void qosea_nb_script_reset(void) {
  nb_scripts().results.clear();
  nb_scripts().calls.clear();
}
