// NEIGHBOUR STAND-INS of the later QoS code (see qosea_nb_policy.h). Replace entries, do not work around them.
#include "qosea_nb_policy.h"

#include <string.h>

#include <mutex>
#include <utility>

#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"
#include "hostos/policy/policy.h"
#include "qosea_classify.h"
#include "qosea_hash.h"
#include "qosea_nb_stats.h"
#include "qosea_ifqos.h"
#include "qosea_ctx.h"
#include "qosea_lock.h"
#include "qosea_log.h"
#include "qosea_resolve.h"
#include "qosea_shm.h"
#include "qosea_class.h"
#include "qosea_ifqos.h"


const dpa_qosea_bndl_npu_entry *dpa_qosea_bndl_npu_entry_get(const dpa_qosea_bndl_ctx *bctx, uint8_t npu_idx) {
  if (bctx == nullptr || bctx->npu_entries == nullptr || npu_idx >= 64 || ((bctx->npu_mask >> npu_idx) & 1) == 0)
    return nullptr;
  const dpa_qosea_bndl_npu_entry *e = &bctx->npu_entries[npu_idx];
  return e->present ? e : nullptr;
}

uint64_t dpa_qosea_bndl_npu_mask(const dpa_qosea_bndl_ctx *bctx) { return bctx != nullptr ? bctx->npu_mask : 0; }

uint32_t dpa_qosea_bndl_ctx_find(uint32_t ifh, dpa_qosea_bndl_ctx **out, const dpa_qosea_pol_type_info *pti) {
  dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  if (h == nullptr) return QOSEA_SHMWIN_NOT_OPEN;
  if (out == nullptr) return QOSEA_INVALID_INPUT;
  uint32_t parent = 0;
  if (ifh_2_local_parent_ifh(ifh, &parent) != 0 || parent == 0) parent = ifh;
  const bool second = pti != nullptr && pti->dual_policy && pti->marking;
  auto *arr = static_cast<dpa_qosea_bndl_ctx *>(second ? h->bundle_array1 : h->bundle_array);
  for (uint32_t i = 0; arr != nullptr && i < h->max_bundles; ++i) {
    if (arr[i].ifh != 0 && arr[i].ifh == parent) {
      *out = &arr[i];
      return 0;
    }
  }
  QOSEA_DBG(BNDL, __LINE__, "No Bundle context found for given ifh 0x%x", ifh);
  return QOSEA_BUNDLE_NO_CTX;
}

uint32_t dpa_qosea_bndl_db_init(dpa_qosea_shmwin_hdr *hdr, uint32_t kind, dpa_qosea_oper_ctx *octx) {
  if (hdr == nullptr || octx == nullptr || kind > 1) return QOSEA_INVALID_INPUT;
  void *arr = kind == 0 ? hdr->bundle_array : hdr->bundle_array1;
  if (arr == nullptr) return QOSEA_INVALID_INPUT;
  memset(arr, 0, (size_t)hdr->max_bundles * sizeof(dpa_qosea_bndl_ctx));
  (kind == 0 ? hdr->bundle_array_hwm : hdr->bundle_array1_hwm) = 0;
  return 0;
}

uint32_t dpa_qosea_bndl_db_integrity_check(dpa_qosea_shmwin_hdr *hdr, dpa_qosea_oper_ctx *octx) {
  if (hdr == nullptr || octx == nullptr) return QOSEA_INVALID_INPUT;
  if (hdr->max_bundles != octx->max_bundles_per_lc) return QOSEA_BNDL_MAX_MISMATCH;
  const size_t size = (size_t)hdr->max_bundles * sizeof(dpa_qosea_bndl_ctx);
  uint32_t first = 0;
  for (uint32_t kind = 0; kind < 2; ++kind) {
    void *&arr = kind == 0 ? hdr->bundle_array : hdr->bundle_array1;
    if (arr != nullptr) continue;
    uint32_t err = dpa_qosea_shmwin_alloc(&arr, size);
    if (err == 0) err = dpa_qosea_bndl_db_init(hdr, kind, octx);
    if (err != 0 && first == 0) first = err;
  }
  return first;
}

uint32_t dpa_qosea_bndl_intf_kbps_get(uint32_t bundle_ifh, uint8_t npu_idx, uint64_t *kbps,
                                      const dpa_qosea_pol_type_info *pti) {
  if (kbps == nullptr) return QOSEA_NULL_POINTER;
  dpa_qosea_bndl_ctx *b = nullptr;
  uint32_t err = dpa_qosea_bndl_ctx_find(bundle_ifh, &b, pti);
  if (err != 0) return err;
  const dpa_qosea_bndl_npu_entry *e = dpa_qosea_bndl_npu_entry_get(b, npu_idx);
  *kbps = e != nullptr ? e->kbps : 0;
  return 0;
}

uint32_t dpa_qosea_bndl_intf_kbps_get_per_core(uint32_t bundle_ifh, uint8_t npu_idx, dpa_qosea_ifh_core_npu *pc,
                                               const dpa_qosea_pol_type_info *pti) {
  if (pc == nullptr) return QOSEA_NULL_POINTER;
  dpa_qosea_bndl_ctx *b = nullptr;
  uint32_t err = dpa_qosea_bndl_ctx_find(bundle_ifh, &b, pti);
  if (err != 0) return err;
  const dpa_qosea_bndl_npu_entry *e = dpa_qosea_bndl_npu_entry_get(b, npu_idx);
  pc->ifh = bundle_ifh;
  pc->npu_id = npu_idx;
  for (int c = 0; c < 2; ++c) {
    pc->ifh_core[c].ifh_kbps = e != nullptr ? e->core_kbps[c] : 0;
    pc->core_bw_valid[c] = e != nullptr ? e->core_valid[c] : 0;
  }
  return 0;
}

uint32_t dpa_qosea_bndl_subif_if_qos_get(uint32_t, uint32_t, uint32_t, if_qos **out) {
  if (out == nullptr) return QOSEA_NULL_POINTER;
  *out = nullptr;
  return 0;
}

void dpa_qosea_hndl_bndl_mbr_bw_change(uint32_t bundle_ifh, uint32_t mbr_ifh, uint64_t kbps) {
  dpa_qosea_nb_record({"dpa_qosea_hndl_bndl_mbr_bw_change", bundle_ifh, mbr_ifh, kbps, 0, {}, {}});
}
int dpa_qosea_modify_policy_handler(uint32_t, void *, uint32_t, char *) { return 0; }
uint32_t dpa_qosea_policy_bw_modify(if_qos *rec, uint32_t, uint8_t npu_id, uint64_t kbps,
                                    const dpa_qosea_pol_type_info *pti) {
  dpa_qosea_nb_record({"dpa_qosea_policy_bw_modify", rec != nullptr ? rec->ifh : 0, npu_id, kbps,
                       rec != nullptr ? rec->direction : 0, pti != nullptr ? *pti : dpa_qosea_pol_type_info{}, {}});
  return 0;
}
void dpa_qosea_process_caps_add(void *) {}
void dpa_qosea_process_caps_remove(void *) {}
void dpa_qosea_process_init_data_update(void *) {}
uint32_t dpa_qosea_process_ul_active_intf_notif(uint32_t bundle_ifh, uint32_t add, const dpa_qosea_pol_type_info *pti,
                                                const uint32_t *members, uint32_t count) {
  dpa_qosea_nb_call c{"dpa_qosea_process_ul_active_intf_notif", bundle_ifh, add, count, 0,
                      pti != nullptr ? *pti : dpa_qosea_pol_type_info{}, {}};
  if (members != nullptr) c.members.assign(members, members + count);
  dpa_qosea_nb_record(std::move(c));
  return 0;
}
void dpa_qosea_process_ul_intf_notif(void *) {}
void dpa_qosea_resync_end_handler(void) {}

uint32_t dpa_qosea_distrib_consumer_delayed_l3if_timer_create(void *) {
  return qosea_nb_result("dpa_qosea_distrib_consumer_delayed_l3if_timer_create");
}
uint32_t dpa_qosea_distrib_consumer_mark_entries(uint32_t, uint32_t) { return 0; }
uint32_t dpa_qosea_distrib_consumer_pending_intf_voq_prog(void *, void *) { return 0; }
uint32_t dpa_qosea_distrib_init(void) { return qosea_nb_result("dpa_qosea_distrib_init"); }

uint32_t dpa_qosea_if_tree_init(uint32_t) {
  dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  if (h == nullptr) return QOSEA_SHMWIN_NOT_OPEN;
  memset(&h->if_tree, 0, sizeof(h->if_tree));
  return 0;
}
uint32_t dpa_qosea_if_tree_interface_lookup(uint32_t, uint32_t, uint32_t, void **out) {
  if (out == nullptr) return QOSEA_NULL_POINTER;
  *out = nullptr;
  return 0;
}
uint32_t dpa_qosea_if_tree_interface_lookup_n_remove(uint32_t, uint32_t, uint32_t) { return 0; }
uint32_t dpa_qosea_if_tree_interface_process(uint32_t, uint32_t, uint32_t, uint32_t (*)(void *, void *), void *) {
  return 0;
}
uint32_t dpa_qosea_if_tree_reinit(uint32_t) { return dpa_qosea_shmwin_context_get() ? 0 : QOSEA_SHMWIN_NOT_OPEN; }
uint32_t dpa_qosea_if_tree_sanity_check(uint32_t) {
  dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  return h != nullptr && h->if_tree.dirty == 0 ? 0 : QOSEA_INCONSISTENT_DB;
}



uint32_t dpa_qosea_get_spi_id_from_interface(uint32_t ifh, uint32_t aggr_intf, uint64_t *spi_id) {
  if (spi_id == nullptr) return 22;
  *spi_id = 0;
  // A remote interface's instance lives in its remote-interface entry, which this stand-in does not keep.
  uint32_t local = 0;
  if (ifh_is_local_interface(ifh, &local) == 0 && local != 0) {
    if_qos *rec = nullptr;
    if (dpa_qosea_bndl_subif_if_qos_get(ifh, aggr_intf, 1, &rec) == 0 && rec != nullptr) *spi_id = rec->spi_id;
  }
  return 0;
}

// The PIC channel's handler of the interface-manager client: remote physical interfaces from their PICs. Takes
// nothing yet and answers 0 as the real one does.
extern "C" int dpa_qosea_im_pic_handler(void *, const uint8_t *, uint32_t) { return 0; }

namespace {
std::mutex nb_calls_mu;
std::vector<dpa_qosea_nb_call> nb_calls;
}  // namespace

void dpa_qosea_nb_record(dpa_qosea_nb_call call) {
  std::lock_guard lock(nb_calls_mu);
  nb_calls.push_back(std::move(call));
}

std::vector<dpa_qosea_nb_call> dpa_qosea_nb_calls(void) {
  std::lock_guard lock(nb_calls_mu);
  return nb_calls;
}

void dpa_qosea_nb_calls_clear(void) {
  std::lock_guard lock(nb_calls_mu);
  nb_calls.clear();
}

uint32_t dpa_qosea_per_class_rsrc_cfg(class_info *, void *) { return 0; }
uint32_t dpa_qosea_per_class_rsrc_uncfg(class_info *, void *) { return 0; }
