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
#include "qosea_iftree.h"
#include "qosea_ctx.h"
#include "qosea_lock.h"
#include "qosea_log.h"
#include "qosea_resolve.h"
#include "qosea_shm.h"
#include "qosea_class.h"
#include "qosea_ifqos.h"
#include "qosea_bndl.h"
#include "qosea_bw.h"

// Keeps the per-NPU interface records in step with policy attach and detach while programming no
// hardware. An attach searches for the record and builds it from the init data if absent, then
// files it in the NPU's index and list; a detach unlinks and frees it. Bundle interfaces with a
// parent are also entered in the parent's entry. The attach, detach and shared-instance calls log
// their arguments in one mutex-guarded vector, which can be copied out or cleared.
void dpa_qosea_process_caps_add(void *) {}
void dpa_qosea_process_caps_remove(void *) {}
void dpa_qosea_process_init_data_update(void *) {}
void dpa_qosea_resync_end_handler(void) {}

uint32_t dpa_qosea_caps_add_cmn(uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, const void *init_data,
                                qos_client_target *, uint64_t pmaphd, uint64_t pdatahd, const uint8_t *checksum,
                                npu_ctx *ctx, uint32_t ea_intf_type, uint64_t kbps, uint32_t direction, if_qos **rec,
                                uint32_t, dpa_qosea_pol_type_info *pti, dpa_qosea_ifh_core_npu *per_core,
                                uint64_t spi_id, uint32_t first_instance) {
  if (ctx == nullptr || init_data == nullptr) return QOSEA_NULL_POINTER;
  // Logged before the search, so a call that fails later still shows up, while one refused for
  // null arguments does not.
  dpa_qosea_nb_record({"dpa_qosea_caps_add_cmn", ifh, ul_ifh, ctx->npu_id, direction,
                       pti != nullptr ? *pti : dpa_qosea_pol_type_info{}, {}});
  if_qos *found = nullptr;
  uint32_t err = dpa_qosea_if_qos_search(ctx, ifh, cem_ifh, ul_ifh, direction, &found, pti);
  if (err != 0) return err;
  // An existing record is reused as it stands: the rate, policy handles and spi_id of a repeated
  // attach are not applied to it.
  if (found == nullptr) {
    const auto *d = static_cast<const uint8_t *>(init_data);
    // memcpy reads the fields at byte offsets without requiring the init data to be aligned.
    auto u16 = [d](size_t at) { uint16_t v; memcpy(&v, d + at, 2); return v; };
    auto u32 = [d](size_t at) { uint32_t v; memcpy(&v, d + at, 4); return v; };
    char name[64];
    memcpy(name, d + 32, sizeof name);
    // The name takes bytes 32 to 95; forcing the last to zero limits it to 63 characters.
    name[63] = 0;
    const dpa_qosea_accounting acct{u32(12), u32(16)};
    if ((err = dpa_qosea_if_qos_alloc(&found)) != 0) return err;
    err = dpa_qosea_if_qos_init(found, direction, direction, pmaphd, pdatahd, ifh, cem_ifh, u16(24), ea_intf_type,
                                kbps, ul_ifh, u32(4), u16(8), ctx->npu_id, checksum, name, u32(20), u16(10), &acct,
                                pti, nullptr, nullptr, per_core);
    if (err == 0) {
      // Set before the insert, so the record already carries its shared instance when a search can
      // find it.
      found->spi_id = spi_id;
      found->instance_first_last = static_cast<uint8_t>(first_instance);
      err = dpa_qosea_if_qos_insert_to_db(ctx, found);
    }
    if (err == 0) err = dpa_qosea_insert_if_qos_to_list_by_npu_ctx(found, ctx);
    // A bundle interface's record joins its parent's entry; its members' records do not.
    if (err == 0 && found->parent_ifh != 0 && dnx_qosea_is_bundle_type(ea_intf_type))
      err = dpa_qosea_par_child_info_entry_upd_add(ctx, found);
    if (err != 0) {
      dpa_qosea_if_qos_remove_from_db(ctx, found);
      dpa_qosea_if_qos_free(found);
      return err;
    }
  }
  // A non-null *rec is kept, so a caller passing the same variable for several NPUs keeps the
  // first record.
  if (rec != nullptr && *rec == nullptr) *rec = found;
  return 0;
}

uint32_t dpa_qosea_caps_remove_cmn(npu_ctx *ctx, uint32_t ifh, uint32_t cem_ifh, uint32_t ul_ifh, uint32_t direction,
                                   uint32_t *pp_index, dpa_qosea_caps_rem_ctx rctx) {
  if (ctx == nullptr) return QOSEA_NULL_POINTER;
  dpa_qosea_nb_record({"dpa_qosea_caps_remove_cmn", ifh, ul_ifh, ctx->npu_id, direction,
                       rctx.pti != nullptr ? *rctx.pti : dpa_qosea_pol_type_info{}, {}});
  if_qos *rec = nullptr;
  uint32_t err = dpa_qosea_if_qos_search(ctx, ifh, cem_ifh, ul_ifh, direction, &rec, rctx.pti);
  // No record is not an error: err is 0 here, so a repeated detach succeeds and leaves *pp_index
  // unwritten.
  if (err != 0 || rec == nullptr) return err;
  // Must be read now, because the record is freed below.
  if (pp_index != nullptr) *pp_index = rec->pp_index;
  // Same condition as in the attach, so only records that joined a parent's entry are taken out of
  // it.
  if (rec->parent_ifh != 0 && dnx_qosea_is_bundle_type(rec->ea_intf_type))
    dpa_qosea_par_child_info_entry_upd_remove(ctx, rec);
  dpa_qosea_pthread_mutex_lock(&ctx->mutex.m);  // the statistics thread walks the list under it
  dpa_qosea_remove_if_qos_from_list_by_npu_ctx(rec, ctx);
  dpa_qosea_pthread_mutex_unlock(&ctx->mutex.m);
  err = dpa_qosea_if_qos_remove_from_db(ctx, rec);
  // Freed only once the index has let go of it; after a failed removal the index could still lead
  // to freed memory.
  if (err == 0) err = dpa_qosea_if_qos_free(rec);
  return err;
}

uint32_t dpa_qosea_caps_add_process_spi(uint32_t parent_ifh, uint32_t ea_intf_type, uint32_t direction, const void *,
                                        uint64_t, uint64_t *spi_id, uint32_t *first_instance) {
  dpa_qosea_nb_record({"dpa_qosea_caps_add_process_spi", parent_ifh, ea_intf_type, direction, 0, {}, {}});
  // Zero tells the caller that the interface has no shared instance.
  if (spi_id != nullptr) *spi_id = 0;
  if (first_instance != nullptr) *first_instance = 0;
  return 0;
}

uint32_t dpa_qosea_caps_remove_process_spi(uint32_t parent_ifh, uint64_t spi_id, uint32_t direction, uint32_t,
                                           uint32_t *last_instance) {
  dpa_qosea_nb_record({"dpa_qosea_caps_remove_process_spi", parent_ifh, spi_id, direction, 0, {}, {}});
  if (last_instance != nullptr) *last_instance = 0;
  return 0;
}

uint32_t dpa_qosea_get_spi_id_from_interface(uint32_t ifh, uint32_t aggr_intf, uint64_t *spi_id) {
  if (spi_id == nullptr) return 22;
  *spi_id = 0;
  uint32_t local = 0;
  if (ifh_is_local_interface(ifh, &local) == 0 && local != 0) {
    if_qos *rec = nullptr;
    // A failed or empty lookup leaves the 0 stored above, and the function still returns 0.
    if (dpa_qosea_bndl_subif_if_qos_get(ifh, aggr_intf, 1, &rec) == 0 && rec != nullptr) *spi_id = rec->spi_id;
    return 0;
  }
  // A remote interface's instance is in its remote-interface entry.
  if (ifh == 0 || dpa_qosea_if_tree_mutex_lock() != 0) return 0;
  void *node = nullptr;
  // The id is copied while the tree lock is held, because the node may be used only under that
  // lock.
  if (dpa_qosea_if_tree_interface_lookup(ifh, aggr_intf, 0, &node) == 0 && node != nullptr)
    *spi_id = static_cast<if_info *>(node)->spi_id;
  dpa_qosea_if_tree_mutex_unlock();
  return 0;
}


namespace {
std::mutex nb_calls_mu;
std::vector<dpa_qosea_nb_call> nb_calls;
}  // namespace

void dpa_qosea_nb_record(dpa_qosea_nb_call call) {
  std::lock_guard lock(nb_calls_mu);
  // The call was taken by value, so its member list is moved into the log rather than copied
  // again.
  nb_calls.push_back(std::move(call));
}

std::vector<dpa_qosea_nb_call> dpa_qosea_nb_calls(void) {
  std::lock_guard lock(nb_calls_mu);
  // Returns a copy made under the lock, so the caller can walk it while other threads go on
  // recording.
  return nb_calls;
}

void dpa_qosea_nb_calls_clear(void) {
  std::lock_guard lock(nb_calls_mu);
  nb_calls.clear();
}

