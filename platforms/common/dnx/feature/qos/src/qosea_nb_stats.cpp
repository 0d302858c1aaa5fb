// NEIGHBOUR STAND-INS of the statistics, show and PFC watchdog code (see qosea_nb_stats.h).
#include "qosea_nb_stats.h"

#include <string.h>

#include <map>
#include <string>

#include "qosea_ctx.h"
#include "qosea_shm.h"
#include "qosea_types.h"

namespace {
// Test hooks of the VOQ statistics read: reads per NPU, and the NPU whose reads fail (-1: none).
uint32_t g_voq_reads[64];
int g_voq_fail_npu = -1;
uint32_t g_voq_fail_code = 0;
}  // namespace

uint32_t dpa_qosea_ofa_voq_stats_read(uint32_t, uint8_t npu, uint8_t, void *, uint32_t, uint32_t, void *) {
  if (npu < 64) g_voq_reads[npu]++;
  return npu == g_voq_fail_npu ? g_voq_fail_code : 0;
}

void qosea_nb_voq_stats_fail(int npu, uint32_t code) {
  g_voq_fail_npu = npu;
  g_voq_fail_code = code;
  for (uint32_t &r : g_voq_reads) r = 0;
}

uint32_t qosea_nb_voq_stats_reads(uint8_t npu) { return npu < 64 ? g_voq_reads[npu] : 0; }
void dpa_qosea_process_dpc(void *) {}
uint32_t dpa_qosea_qclient_util_register(void *) { return qosea_nb_result("dpa_qosea_qclient_util_register"); }

// The tree record keeps its dirty flag and mutex; the tree body is the statistics code's.
uint32_t dpa_qosea_scol_tree_init(dpa_qosea_scol_tree *tree) {
  if (tree == nullptr) return QOSEA_INVALID_INPUT;
  tree->dirty = 0;
  memset(tree->body, 0, sizeof(tree->body));
  return 0;
}
uint32_t dpa_qosea_scol_tree_reinit(dpa_qosea_scol_tree *tree) { return tree != nullptr ? 0 : QOSEA_INVALID_INPUT; }
uint32_t dpa_qosea_scol_tree_sanity_check(dpa_qosea_scol_tree *tree) {
  return tree != nullptr ? 0 : QOSEA_INVALID_INPUT;
}
uint32_t dpa_qosea_stats_init(dpa_qosea_oper_ctx *octx) {
  return octx != nullptr ? qosea_nb_result("dpa_qosea_stats_init") : QOSEA_INVALID_INPUT;
}
uint32_t dpa_qosea_stats_thread_create(dpa_qosea_oper_ctx *octx) {
  return octx != nullptr ? qosea_nb_result("dpa_qosea_stats_thread_create") : QOSEA_INVALID_INPUT;
}

uint32_t dpa_qosea_scol_interface_add(uint32_t, uint32_t, uint32_t) { return 0; }
namespace {
uint32_t scol_add_code = 0;
}  // namespace
void qosea_nb_scol_add_fail(uint32_t code) { scol_add_code = code; }
uint32_t dpa_qosea_scol_interface_add_npu(uint32_t, uint8_t, uint32_t, uint32_t) { return scol_add_code; }
uint32_t dpa_qosea_scol_interface_remove(uint32_t, uint32_t, uint32_t) { return 0; }
uint32_t dpa_qosea_scol_interface_remove_npu(uint32_t, uint8_t, uint32_t, uint32_t) { return 0; }
uint32_t dpa_qosea_statsd_register_ifh(uint32_t, uint32_t, if_qos *, void *) { return 0; }
uint32_t dpa_qosea_statsd_unregister_ifh(uint32_t, uint32_t, if_qos *, void *) { return 0; }
// 0: no record was kept, the caller registers afresh.
uint32_t dpa_qosea_ifh_register_after_process_restart(uint32_t, uint32_t, if_qos *, void *) { return 0; }
uint32_t dpa_qosea_update_data_rate(if_qos *, npu_ctx *, uint32_t) { return 0; }
uint32_t dpa_qosea_match_stats_create(const dpa_qosea_match_stats_req *req) {
  return req != nullptr ? 0 : QOSEA_INVALID_INPUT;
}
uint32_t dpa_qosea_match_stats_delete(const dpa_qosea_match_stats_req *req) {
  return req != nullptr ? 0 : QOSEA_INVALID_INPUT;
}
uint32_t dpa_qosea_ofa_match_stats_clear(if_qos *) { return 0; }
uint32_t dpa_qosea_fill_policer_stats_key(if_qos *, class_info *) { return 0; }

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
