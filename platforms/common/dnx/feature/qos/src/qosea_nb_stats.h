// NEIGHBOUR STAND-INS: what the core code and the policy code need of the QoS statistics, show and PFC watchdog
// code, which later work builds. Final names, arguments and documented results; the real code replaces entries.
// No thread is started here and nothing is registered with a collector.
#pragma once

#include <stdint.h>

struct if_qos;
struct class_info;
struct npu_ctx;
struct dpa_qosea_oper_ctx;

void dpa_qosea_process_dpc(void *batch);
uint32_t dpa_qosea_qclient_util_register(void *evm);
uint32_t dpa_qosea_stats_init(dpa_qosea_oper_ctx *octx);

uint32_t dpa_qosea_statsd_register_ifh(uint32_t ifh, uint32_t ul_ifh, if_qos *rec, void *if_info);
uint32_t dpa_qosea_statsd_unregister_ifh(uint32_t ifh, uint32_t ul_ifh, if_qos *rec, void *if_info);
uint32_t dpa_qosea_ifh_register_after_process_restart(uint32_t ifh, uint32_t ul_ifh, if_qos *rec, void *if_info);

// Gather and clear over an interface's instances, the fill for requests and the push-model fill of one record.
struct gather_ctx;
typedef uint32_t (*intf_func)(uint32_t, uint32_t, npu_ctx *, uint32_t, const char *, gather_ctx *, uint32_t);
uint32_t dpa_qosea_stats_intf_manage(uint32_t ifh, uint32_t ul_ifh, uint32_t direction, intf_func fn,
                                     const char *policy_name, gather_ctx *gctx);
uint32_t dpa_qosea_copy_stats_from_interface(uint32_t ifh, uint32_t ul_ifh, npu_ctx *ctx, uint32_t direction,
                                             const char *policy_name, gather_ctx *gctx, uint32_t first_member);
uint32_t dpa_qosea_clear_stats_interface(uint32_t ifh, uint32_t ul_ifh, npu_ctx *ctx, uint32_t direction,
                                         const char *policy_name, gather_ctx *gctx, uint32_t first_member);
uint32_t dpa_qosea_common_fill_stats(uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, uint32_t direction,
                                     uint32_t cmd_code, uint32_t is_local, uint32_t *bag_len, void *out,
                                     uint32_t counter_set, const char *policy_name);
uint32_t dpa_qosea_common_process_clear_stats_req(uint32_t ifh, uint32_t direction, uint32_t cmd_code,
                                                  uint32_t is_local);
uint32_t dpa_qosea_stats_fill_per_if_qos(if_qos *rec, void *stats_rec);

// Scripted answers: the stand-ins of start-up and registration (qclient util and stats init here; node group and delayed-L3 timer in qosea_nb_policy.cpp) answer the code set for their name (0,
// their default, until set), and count their calls. The reset forgets both.
void qosea_nb_set_result(const char *fn, uint32_t code);
uint32_t qosea_nb_result(const char *fn);
uint32_t qosea_nb_calls_of(const char *fn);
void qosea_nb_script_reset(void);
