// NEIGHBOUR STAND-INS of the later QoS code (see qosea_nb_policy.h). Replace entries, do not work around them.
#include "qosea_nb_policy.h"

#include <string.h>

#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/pidb/pidb.h"
#include "hostos/policy/policy.h"
#include "qosea_classify.h"
#include "qosea_hash.h"
#include "qosea_ifqos.h"
#include "qosea_ctx.h"
#include "qosea_lock.h"
#include "qosea_log.h"
#include "qosea_resolve.h"
#include "qosea_shm.h"

namespace {

constexpr int kActionSet = 2;
constexpr uint32_t kSetQosGroup = 5;

struct gos_walk {
  int found;
};

int gos_class_cb(plwkr_walk_stack_t *stack, uint32_t depth, void *ctx) {
  auto *w = static_cast<gos_walk *>(ctx);
  void *pclass = stack->level[depth].pclass_hd;
  void *prev = nullptr;
  uint32_t type = 0, extra = 0;
  void *data = nullptr;
  while ((prev = plwkr_pclass_get_next_paction_data(pclass, prev, 0, &type, &data, &extra)) != nullptr) {
    if (type != kActionSet || data == nullptr) continue;
    const auto *set = static_cast<const plwkr_mark_data_t *>(data);
    for (uint32_t i = 0; i < set->count; ++i)
      if (set->entries[i].type == kSetQosGroup) w->found = 1;
  }
  return 0;
}

}  // namespace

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

void dpa_qosea_hndl_bndl_mbr_bw_change(uint32_t, uint32_t, uint64_t) {}
int dpa_qosea_modify_policy_handler(uint32_t, void *, uint32_t, char *) { return 0; }
uint32_t dpa_qosea_policy_bw_modify(if_qos *, uint32_t, uint8_t, uint64_t, const dpa_qosea_pol_type_info *) {
  return 0;
}
void dpa_qosea_process_caps_add(void *) {}
void dpa_qosea_process_caps_remove(void *) {}
void dpa_qosea_process_init_data_update(void *) {}
uint32_t dpa_qosea_process_ul_active_intf_notif(uint32_t, uint32_t, const dpa_qosea_pol_type_info *, const uint32_t *,
                                                uint32_t) {
  return 0;
}
void dpa_qosea_process_ul_intf_notif(void *) {}
void dpa_qosea_resync_end_handler(void) {}

int dpa_qosea_walk_get_is_gos_group_set(uint64_t pmaphd, void *walker_ctx, int *flag, void *walk_arg) {
  if (flag == nullptr) return QOSEA_NULL_POINTER;
  (void)walker_ctx;
  gos_walk w{0};
  const uint32_t walk_flags = walk_arg != nullptr ? *static_cast<const uint32_t *>(walk_arg) : 0;
  int rc = plwkr_policy_map_do_for_all_classes2(reinterpret_cast<void *>(pmaphd), nullptr, gos_class_cb, nullptr,
                                                nullptr, &w, walk_flags);
  if (w.found) *flag = 1;
  return rc;
}

int dnx_qosea_is_bundle(uint32_t ifh) {
  if (ifh == 0) return 0;
  uint32_t flag = 0;
  return dpa_qosea_ifh_is_bundle(ifh, &flag) == 0 && flag != 0 ? 1 : 0;
}

int dnx_qosea_get_l2trans_attr(uint32_t ifh, uint32_t *out) {
  if (ifh == 0 || out == nullptr) return 22;
  *out = 0;
  uint32_t v = 0;
  int rc = imc_s_attr_query(static_cast<imc_conn *>(oper_ctx.im_conn), ifh, 30, 58, 1, 4, &v);
  if (rc == IMC_ERR_ABSENT) return 0;  // attribute not set
  if (rc != 0) return rc;
  *out = v;
  return 0;
}

int dpa_qosea_is_etm_enabled(uint32_t ifh) { return dpa_qosea_is_etm_port(ifh); }

uint32_t dpa_qosea_distrib_consumer_delayed_l3if_timer_create(void *) { return 0; }
uint32_t dpa_qosea_distrib_consumer_mark_entries(uint32_t, uint32_t) { return 0; }
uint32_t dpa_qosea_distrib_consumer_pending_intf_voq_prog(void *, void *) { return 0; }
uint32_t dpa_qosea_distrib_init(void) { return 0; }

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

namespace {
uint32_t g_policer_updates;
}
uint32_t qosea_nb_policer_update_count(void) { return g_policer_updates; }

uint32_t dpa_qosea_policer_resource_update(if_qos *rec, class_info *cls) {
  ++g_policer_updates;
  return rec != nullptr && cls != nullptr ? 0 : QOSEA_INVALID_INPUT;
}
uint32_t dpa_qosea_copy_wred_pi_data(const void *action_data, class_info *cls, uint32_t ecn) {
  if (action_data == nullptr || cls == nullptr) return QOSEA_NULL_POINTER;
  const auto *w = static_cast<const plwkr_wred_data_t *>(action_data);
  auto *pi = reinterpret_cast<dpa_qosea_wred_pi_data *>(cls->cfg_wred);
  memset(pi, 0, sizeof(*pi));
  pi->present = 1;
  pi->ecn = ecn;
  const uint32_t n = w->curves != nullptr ? (w->count < 4 ? w->count : 4) : 0;
  pi->num_curves = n;
  pi->wred_type = n > 0 ? w->curves[0].type : 0;
  for (uint32_t i = 0; i < n; ++i) {
    pi->curves[i].type = w->curves[i].type;
    pi->curves[i].min = {w->curves[i].min.value, w->curves[i].min.unit};
    pi->curves[i].max = {w->curves[i].max.value, w->curves[i].max.unit};
  }
  return 0;
}

uint32_t dpa_qosea_wred_max_threshold(dpa_qosea_val_unit ref, dpa_qosea_wred_pi_data *wred) {
  if (wred == nullptr) return QOSEA_NULL_POINTER;
  wred->max_threshold = {0, 0};
  for (uint32_t i = 0; i < wred->num_curves && i < 4; ++i) {
    plwkr_param_t b{0, QOSEA_UNIT_BYTES};
    const dpa_qosea_val_unit m = wred->curves[i].max;
    uint32_t err = dpa_qosea_params_convert(qosea_pack(m), qosea_pack(ref), &b, 0);
    if (err != 0) return err;
    if (wred->max_threshold.unit == 0 || b.value > wred->max_threshold.value) wred->max_threshold = {b.value, QOSEA_UNIT_BYTES};
  }
  return 0;
}

uint32_t dpa_qosea_tm_remote_intf_create(void *, uint32_t, void *, uint64_t, uint32_t) { return 0; }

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

uint32_t dpa_qosea_get_parent_ifh(uint32_t ifh, uint32_t *parent) {
  if (ifh == 0 || parent == nullptr) return 22;
  return static_cast<uint32_t>(ifh_2_local_parent_ifh(ifh, parent));
}
