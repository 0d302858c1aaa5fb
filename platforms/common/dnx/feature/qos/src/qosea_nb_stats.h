// NEIGHBOUR STAND-INS: what the core code and the policy code need of the QoS statistics, show and PFC watchdog
// code, which later work builds. Final names, arguments and documented results; the real code replaces entries.
// No thread is started here and nothing is registered with a collector.
#pragma once

#include <stdint.h>

struct if_qos;
struct class_info;
struct npu_ctx;
struct dpa_qosea_oper_ctx;
struct dpa_qosea_scol_tree;

uint32_t dpa_qosea_ofa_voq_stats_read(uint32_t voq_id, uint8_t npu, uint8_t core, void *records, uint32_t clear,
                                      uint32_t read, void *out);
void dpa_qosea_process_dpc(void *batch);
uint32_t dpa_qosea_qclient_util_register(void *evm);
uint32_t dpa_qosea_scol_tree_init(dpa_qosea_scol_tree *tree);
uint32_t dpa_qosea_scol_tree_reinit(dpa_qosea_scol_tree *tree);
uint32_t dpa_qosea_scol_tree_sanity_check(dpa_qosea_scol_tree *tree);
uint32_t dpa_qosea_stats_init(dpa_qosea_oper_ctx *octx);
uint32_t dpa_qosea_stats_thread_create(dpa_qosea_oper_ctx *octx);

uint32_t dpa_qosea_scol_interface_add(uint32_t ifh, uint32_t direction, uint32_t ea_intf_type);
uint32_t dpa_qosea_scol_interface_add_npu(uint32_t ifh, uint8_t npu_id, uint32_t direction, uint32_t ea_intf_type);
uint32_t dpa_qosea_scol_interface_remove(uint32_t ifh, uint32_t direction, uint32_t ea_intf_type);
uint32_t dpa_qosea_scol_interface_remove_npu(uint32_t ifh, uint8_t npu_id, uint32_t direction, uint32_t ea_intf_type);
uint32_t dpa_qosea_statsd_register_ifh(uint32_t ifh, uint32_t ul_ifh, if_qos *rec, void *if_info);
uint32_t dpa_qosea_statsd_unregister_ifh(uint32_t ifh, uint32_t ul_ifh, if_qos *rec, void *if_info);
uint32_t dpa_qosea_ifh_register_after_process_restart(uint32_t ifh, uint32_t ul_ifh, if_qos *rec, void *if_info);
uint32_t dpa_qosea_update_data_rate(if_qos *rec, npu_ctx *ctx, uint32_t one);
struct dpa_qosea_match_stats_req {
  uint32_t ifh;
  uint8_t npu_id;
  uint32_t direction;
  uint32_t counters;
};
uint32_t dpa_qosea_match_stats_create(const dpa_qosea_match_stats_req *req);
uint32_t dpa_qosea_match_stats_delete(const dpa_qosea_match_stats_req *req);
uint32_t dpa_qosea_ofa_match_stats_clear(if_qos *rec);
uint32_t dpa_qosea_fill_policer_stats_key(if_qos *rec, class_info *cls);

// Test hooks of the VOQ statistics read: make the reads of one NPU answer code (npu -1: none; counts restart),
// and the reads made per NPU since.
void qosea_nb_voq_stats_fail(int npu, uint32_t code);
uint32_t qosea_nb_voq_stats_reads(uint8_t npu);
// Test hook of the one-NPU statistics-collection add: it answers code from now on (0: success again).
void qosea_nb_scol_add_fail(uint32_t code);
// Scripted answers: the stand-ins of start-up and registration (qclient util, stats init and thread here; node group and delayed-L3 timer in qosea_nb_policy.cpp) answer the code set for their name (0,
// their default, until set), and count their calls. The reset forgets both.
void qosea_nb_set_result(const char *fn, uint32_t code);
uint32_t qosea_nb_result(const char *fn);
uint32_t qosea_nb_calls_of(const char *fn);
void qosea_nb_script_reset(void);
