// NEIGHBOUR STAND-INS: what the core records, window and fan-out code need of the QoS code that later work builds
// (bundle database, policy attach and modify, start-up helpers, rate resolution, TM objects, the remote-interface
// tree, the node group). Each function has its final name, arguments and documented result, so that the real code
// replaces entries here one by one. They answer as the real code does by default; none of them programs hardware.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qosea_types.h"

#include <vector>

struct if_qos;
struct class_info;
struct dpa_qosea_oper_ctx;
struct dpa_qosea_shmwin_hdr;

// ---- policy attach and bundles ----
void dpa_qosea_process_caps_add(void *batch);
void dpa_qosea_process_caps_remove(void *batch);
void dpa_qosea_process_init_data_update(void *batch);
void dpa_qosea_resync_end_handler(void);
// Interface queries of the interface-manager client (defined in qosea_im.cpp, declared here for their callers).
int dnx_qosea_is_bundle(uint32_t ifh);
int dnx_qosea_get_l2trans_attr(uint32_t ifh, uint32_t *out);
// The per-NPU attach step of one interface, or of one bundle member (ul_ifh, EA type BundleMemberIf): finds or
// builds the interface's record on the NPU and programs the policy. Stand-in: builds the record from the inputs
// (init_data: the 176-byte caps init data) and files it in the NPU's index and list, programs nothing, answers 0
// and hands the record back through *rec when that was null. Calls are recorded (a: ifh, b: ul_ifh, c: NPU id,
// d: direction).
struct npu_ctx;
struct qos_client_target;
uint32_t dpa_qosea_caps_add_cmn(uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, const void *init_data,
                                qos_client_target *target, uint64_t pmaphd, uint64_t pdatahd, const uint8_t *checksum,
                                npu_ctx *ctx, uint32_t ea_intf_type, uint64_t kbps, uint32_t direction, if_qos **rec,
                                uint32_t walk_flags, dpa_qosea_pol_type_info *pti, dpa_qosea_ifh_core_npu *per_core,
                                uint64_t spi_id, uint32_t first_instance);
// The per-NPU detach step: by value, the policy kind, the shared instance and the last-instance flag.
struct dpa_qosea_caps_rem_ctx {
  dpa_qosea_pol_type_info *pti;
  uint64_t spi_id;
  uint32_t last_instance;
};
// Stand-in: takes the record of (ifh, cem_ifh, ul_ifh, direction) out of the NPU's index and list and frees it;
// 0 also when there is none. Calls are recorded (a: ifh, b: ul_ifh, c: NPU id, d: direction).
uint32_t dpa_qosea_caps_remove_cmn(npu_ctx *ctx, uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, uint32_t direction,
                                   uint32_t *pp_index, dpa_qosea_caps_rem_ctx rctx);
// Joins a sub-interface to the shared policy instance its init data names (offset 96). Stand-in: no instance,
// *spi_id 0 and *first_instance 0, answers 0; recorded (a: parent ifh, b: EA type, c: direction).
uint32_t dpa_qosea_caps_add_process_spi(uint32_t parent_ifh, uint32_t ea_intf_type, uint32_t direction,
                                        const void *init_data, uint64_t pdatahd, uint64_t *spi_id,
                                        uint32_t *first_instance);
// Releases an interface's reference on its shared policy instance. Stand-in: answers 0, *last_instance 0;
// recorded (a: parent ifh, b: spi id, c: direction).
uint32_t dpa_qosea_caps_remove_process_spi(uint32_t parent_ifh, uint64_t spi_id, uint32_t direction, uint32_t zero,
                                           uint32_t *last_instance);

// ---- rate resolution and hardware programming ----
uint32_t dpa_qosea_destmap_create(void *entry, void *out, uint32_t zero);
uint32_t dpa_qosea_destmap_delete(void *entry);
uint32_t dpa_qosea_destmap_remote_create_from_pic(uint32_t ifh, uint32_t zero, uint32_t sysport, uint32_t voq_base,
                                                  uint32_t pp_port, uint32_t slot, uint32_t unit, uint32_t core,
                                                  uint32_t rack);
uint32_t dpa_qosea_destmap_remote_delete(uint32_t ifh, uint32_t zero);
int dpa_qosea_is_tm_intf_exist(uint32_t ifh);
uint32_t dpa_qosea_lagport_create_update(void *entry, uint32_t one, uint32_t zero, void *reply);
uint32_t dpa_qosea_lagport_delete(void *entry, uint32_t flag);
uint32_t dpa_qosea_lagport_update(void *entries, uint32_t count, void *replies);

// Interface-manager client query (qosea_im.cpp): the local parent of a handle (ifh_2_local_parent_ifh); 22 for
// handle 0.
uint32_t dpa_qosea_get_parent_ifh(uint32_t ifh, uint32_t *parent);

// The shared policy instance of an interface under an aggregate: a local interface's from its bundle
// sub-interface record, a remote one's from its remote-interface entry (none until that tree is built); 0 when
// none. Always 0 (the output is cleared first); 22 for a null output.
uint32_t dpa_qosea_get_spi_id_from_interface(uint32_t ifh, uint32_t aggr_intf, uint64_t *spi_id);

// What the stand-ins of the policy paths were handed, in call order, so
// tests assert what the interface-manager client passes on. Words a..d are the call's scalar arguments in order.
struct dpa_qosea_nb_call {
  const char *fn;
  uint64_t a, b, c, d;
  dpa_qosea_pol_type_info pti;
  std::vector<uint32_t> members;
};
void dpa_qosea_nb_record(dpa_qosea_nb_call call);
std::vector<dpa_qosea_nb_call> dpa_qosea_nb_calls(void);
void dpa_qosea_nb_calls_clear(void);
