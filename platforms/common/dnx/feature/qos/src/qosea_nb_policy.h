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

// A bundle member as the bundle context lists it (12 bytes, handle first).
struct dpa_qosea_bndl_member {
  uint32_t ifh;
  uint32_t w1;
  uint32_t w2;
};
// One NPU's entry of a bundle context (56 bytes).
struct dpa_qosea_bndl_npu_entry {
  uint8_t present;               // 0
  uint8_t pad1;
  uint16_t member_count;         // 2
  uint32_t pad4;
  uint64_t kbps;                 // 8: the bundle's bandwidth on this NPU
  uint64_t core_kbps[2];         // 16
  uint32_t core_valid[2];        // 32
  uint8_t rsvd40[8];
  dpa_qosea_bndl_member *members; // 48
};
static_assert(sizeof(dpa_qosea_bndl_npu_entry) == 56 && offsetof(dpa_qosea_bndl_npu_entry, members) == 48,
              "bundle NPU entry");
// A bundle record of the window's bundle arrays (96 bytes).
struct dpa_qosea_bndl_ctx {
  uint32_t ifh;                           // 0
  uint32_t pad4;
  uint64_t npu_mask;                      // 8
  uint8_t rsvd16[8];
  dpa_qosea_bndl_npu_entry *npu_entries;  // 24: one per NPU index
  uint32_t policy_on_bundle[2];           // 32 + 4 x direction
  uint8_t rsvd40[8];
  void *list_head[2];                     // 48 + 8 x direction
  uint32_t list_count[2][2];              // 64 + 8 x direction (low word used)
  uint8_t rsvd80[16];
};
static_assert(sizeof(dpa_qosea_bndl_ctx) == 96 && offsetof(dpa_qosea_bndl_ctx, npu_entries) == 24 &&
                  offsetof(dpa_qosea_bndl_ctx, policy_on_bundle) == 32 && offsetof(dpa_qosea_bndl_ctx, list_head) == 48 &&
                  offsetof(dpa_qosea_bndl_ctx, list_count) == 64,
              "bundle context");

const dpa_qosea_bndl_npu_entry *dpa_qosea_bndl_npu_entry_get(const dpa_qosea_bndl_ctx *bctx, uint8_t npu_idx);
uint64_t dpa_qosea_bndl_npu_mask(const dpa_qosea_bndl_ctx *bctx);

// ---- policy attach and bundles ----
uint32_t dpa_qosea_bndl_ctx_find(uint32_t ifh, dpa_qosea_bndl_ctx **out, const dpa_qosea_pol_type_info *pti);
uint32_t dpa_qosea_bndl_db_init(dpa_qosea_shmwin_hdr *hdr, uint32_t kind, dpa_qosea_oper_ctx *octx);
uint32_t dpa_qosea_bndl_db_integrity_check(dpa_qosea_shmwin_hdr *hdr, dpa_qosea_oper_ctx *octx);
uint32_t dpa_qosea_bndl_intf_kbps_get(uint32_t bundle_ifh, uint8_t npu_idx, uint64_t *kbps,
                                      const dpa_qosea_pol_type_info *pti);
uint32_t dpa_qosea_bndl_intf_kbps_get_per_core(uint32_t bundle_ifh, uint8_t npu_idx, dpa_qosea_ifh_core_npu *per_core,
                                               const dpa_qosea_pol_type_info *pti);
uint32_t dpa_qosea_bndl_subif_if_qos_get(uint32_t ifh, uint32_t agg_ifh, uint32_t direction, if_qos **out);
void dpa_qosea_hndl_bndl_mbr_bw_change(uint32_t bundle_ifh, uint32_t mbr_ifh, uint64_t kbps);
int dpa_qosea_modify_policy_handler(uint32_t tid, void *info, uint32_t action, char *err_str);
uint32_t dpa_qosea_policy_bw_modify(if_qos *rec, uint32_t zero, uint8_t npu_id, uint64_t kbps,
                                    const dpa_qosea_pol_type_info *pti);
void dpa_qosea_process_caps_add(void *batch);
void dpa_qosea_process_caps_remove(void *batch);
void dpa_qosea_process_init_data_update(void *batch);
uint32_t dpa_qosea_process_ul_active_intf_notif(uint32_t bundle_ifh, uint32_t add, const dpa_qosea_pol_type_info *pti,
                                                const uint32_t *members, uint32_t count);
void dpa_qosea_process_ul_intf_notif(void *batch);
void dpa_qosea_resync_end_handler(void);
// The PIC channel's handler of the interface-manager client (still a stand-in: takes nothing, answers 0).
extern "C" int dpa_qosea_im_pic_handler(void *octx, const uint8_t *notif, uint32_t len);
// Interface queries of the interface-manager client (defined in qosea_im.cpp, declared here for their callers).
int dnx_qosea_is_bundle(uint32_t ifh);
int dnx_qosea_get_l2trans_attr(uint32_t ifh, uint32_t *out);

// ---- rate resolution and hardware programming ----
uint32_t dpa_qosea_destmap_create(void *entry, void *out, uint32_t zero);
uint32_t dpa_qosea_destmap_delete(void *entry);
uint32_t dpa_qosea_destmap_remote_create_from_pic(uint32_t ifh, uint32_t zero, uint32_t sysport, uint32_t voq_base,
                                                  uint32_t pp_port, uint32_t slot, uint32_t unit, uint32_t core,
                                                  uint32_t rack);
uint32_t dpa_qosea_destmap_remote_delete(uint32_t ifh, uint32_t zero);
uint32_t dpa_qosea_distrib_consumer_delayed_l3if_timer_create(void *evm);
uint32_t dpa_qosea_distrib_consumer_mark_entries(uint32_t one, uint32_t node_id);
uint32_t dpa_qosea_distrib_consumer_pending_intf_voq_prog(void *entry, void *arg);
uint32_t dpa_qosea_distrib_init(void);
uint32_t dpa_qosea_if_tree_init(uint32_t one);
uint32_t dpa_qosea_if_tree_interface_lookup(uint32_t ifh, uint32_t agg_ifh, uint32_t one, void **out);
uint32_t dpa_qosea_if_tree_interface_lookup_n_remove(uint32_t one, uint32_t ifh, uint32_t zero);
uint32_t dpa_qosea_if_tree_interface_process(uint32_t one, uint32_t ifh, uint32_t zero,
                                             uint32_t (*cb)(void *entry, void *arg), void *arg);
uint32_t dpa_qosea_if_tree_reinit(uint32_t one);
uint32_t dpa_qosea_if_tree_sanity_check(uint32_t one);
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

// ---- per-class resources of a record (until their code lands) ----
// Per-class configuration and its removal, the class-walk callbacks of the resource programming (user: the
// dpa_qosea_rsrc_ctx). They program nothing and answer 0.
uint32_t dpa_qosea_per_class_rsrc_cfg(class_info *cls, void *user);
uint32_t dpa_qosea_per_class_rsrc_uncfg(class_info *cls, void *user);
// What the stand-ins of the bundle-member, bandwidth-modify and active-member paths were handed, in call order, so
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
