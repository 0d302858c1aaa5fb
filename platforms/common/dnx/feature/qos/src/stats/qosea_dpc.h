// Statistics get and clear requests of the interface manager (data-path control messages), and the visit of an
// interface's local NPU instances that the gather and the clear share.
#pragma once

#include <stdint.h>

#include "hostos/qosclient/qosclient.h"
#include "qosea_hw.h"

struct if_qos;
struct class_info;
struct npu_ctx;
struct dpa_qosea_pol_type_info;

// A DPC message of len bytes (as the interface manager delivered it).
void dpa_qosea_process_dpc(void *batch, uint32_t len);
// One command record (at least the record's 512 bytes); the parameter block it names is rewritten in place.
void dpa_qosea_process_get_stats_req(uint8_t *cmd);
void dpa_qosea_process_clear_stats_req(uint8_t *cmd);
void dpa_qosea_process_clear_stats_all(void);

uint32_t dpa_qosea_stats_intf_manage(uint32_t ifh, uint32_t ul_ifh, uint32_t direction, intf_func fn,
                                     const char *policy_name, gather_ctx *gctx);
uint32_t dpa_qosea_copy_stats_from_interface(uint32_t ifh, uint32_t ul_ifh, npu_ctx *ctx, uint32_t direction,
                                             const char *policy_name, gather_ctx *gctx, uint32_t first_member);
uint32_t dpa_qosea_clear_stats_interface(uint32_t ifh, uint32_t ul_ifh, npu_ctx *ctx, uint32_t direction,
                                         const char *policy_name, gather_ctx *gctx, uint32_t first_member);
uint32_t dpa_qosea_clear_stats_interface_helper(uint32_t ifh, uint32_t ul_ifh, npu_ctx *ctx, uint32_t direction,
                                                const dpa_qosea_pol_type_info *key);

// Class callbacks of dpa_qosea_class_list_walk.
uint32_t dpa_qosea_copy_class_stats_walk_fn(class_info *cls, void *user);
// Clears one class; a failed policer clear is kept in the walk record (the walk goes on), 0 is returned.
uint32_t dpa_qosea_clear_class_stats(class_info *cls, void *user);
void dpa_qosea_ecn_stats_clear(if_qos *rec, class_info *cls);

// The QoS client utility's batches.
uint32_t dpa_qosea_qclient_util_register(void *evm);
int dpa_qosea_voq_stats_req_cb(qos_client_util_req *req);
int dpa_qosea_voq_stats_clear_req_cb(qos_client_util_req *req);
