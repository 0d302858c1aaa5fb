// The per-NPU contexts of the window: their build on a fresh window, and after a re-attach their check and the
// repair of an interface-record table or list that a killed change left (one is rebuilt from the other). The
// window's own region's build and restore, which the window's start walks as its first row.
#include "qosea_codes.h"
#include "qosea_shm.h"
#include "qosea.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "hostos/cerr/cerr.h"
#include "qosea_bw.h"
#include "qosea_ctx.h"
#include "qosea_hash.h"
#include "qosea_ifqos.h"
#include "qosea_lock.h"
#include "qosea_log.h"
#include "qosea_tp.h"

namespace {

std::atomic_ref<uint32_t> waiting_flag_ref(npu_ctx *ctx) { return std::atomic_ref<uint32_t>(ctx->main_waiting); }

uint32_t npu_ctx_build(npu_ctx *ctx, uint8_t npu_id) {
  waiting_flag_ref(ctx).store(0, std::memory_order_relaxed);
  ctx->npu_id = npu_id;
  dpa_qosea_stats_ll_init(ctx);
  uint32_t err = dpa_qosea_if_qos_hash_table_create(2 * oper_ctx.board.max_layer3_intfs_per_npu, &ctx->if_qos_hash_table);
  if (err != 0) return err;
  oper_npu_ctx *octx = nullptr;
  err = dpa_qosea_oper_npu_context_get(npu_id, &octx);
  if (err != 0) return err;
  const size_t qids = (size_t)octx->max_phy_ports_cnt * QOSEA_DEFAULT_QIDS_SIZE;
  err = dpa_qosea_shmwin_alloc(&ctx->intf_default_qids, qids);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "Unable to allocate dpa_qosea_intf_default_qids (size 0x%lx) for npu_id %d Err=%s",
              (unsigned long)qids, npu_id, cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::int_err_npu_ctx_build_4, qids, npu_id, err);
    return err;
  }
  ctx->pcinfo_len = oper_ctx.max_phy_ports_cnt;
  ctx->par_child_info_count = 0;
  const size_t pcsize = (size_t)ctx->pcinfo_len * sizeof(par_child_info);
  void *pc = nullptr;
  err = dpa_qosea_shmwin_alloc(&pc, pcsize);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "Unable to allocate par_child_info_array (size 0x%lx) for npu_id %d Err=%s",
              (unsigned long)pcsize, npu_id, cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::int_err_npu_ctx_build_5, pcsize, npu_id, err);
    return err;
  }
  ctx->par_child_info_array = static_cast<par_child_info *>(pc);
  return dpa_qosea_pthread_mutex_init(&ctx->mutex.m);
}

// The table is rebuilt from the list; the list holds the same records.
uint32_t table_rebuild_from_list(npu_ctx *ctx) {
  QOSEA_DBG(INT, __LINE__,
            "npu_id %u: if_qos hash table is dirty.  Rebuilding if_qos hash table from Stats linked list",
            ctx->npu_id);
  QOSEA_TRC_EVT(qosea::tp::int_table_rebuild_from_list_26, ctx->npu_id);
  if (ctx->if_qos_hash_table != nullptr) dpa_qosea_shmwin_free(ctx->if_qos_hash_table);
  ctx->if_qos_hash_table = nullptr;
  uint32_t err =
      dpa_qosea_if_qos_hash_table_create(2 * oper_ctx.board.max_layer3_intfs_per_npu, &ctx->if_qos_hash_table);
  for (if_qos *r = ctx->stats_ll_head; err == 0 && r != nullptr; r = r->ll_next) {
    err = dpa_qosea_if_qos_insert_to_db(ctx, r);
  }
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "npu_id %u: Failed to rebuild if_qos hash table from Stats linked list. Err=%s",
              ctx->npu_id, cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::int_err_table_rebuild_from_list_31, ctx->npu_id, err);
    return err;
  }
  QOSEA_TRC_EVT(qosea::tp::int_table_rebuild_from_list_27, ctx->npu_id);
  return 0;
}

int append_to_list_cb(void *data, void *user) {
  return (int) dpa_qosea_insert_if_qos_to_list_by_npu_ctx(static_cast<if_qos *>(data), static_cast<npu_ctx *>(user));
}

int mark_cb(void *data, void *) { return (int)dpa_qosea_mark_if_qos_out_of_sync(static_cast<if_qos *>(data)); }

// The NPU's list of records: every link a record of the window, the count and the tail as stored.
bool stats_list_sound(const npu_ctx *ctx) {
  uint32_t n = 0;
  const if_qos *last = nullptr;
  for (const if_qos *r = ctx->stats_ll_head; r != nullptr; last = r, r = r->ll_next)
    if (++n > ctx->stats_ll_count || !dpa_qosea_shmwin_stored_block(r, sizeof(if_qos), false)) return false;
  return n == ctx->stats_ll_count && last == ctx->stats_ll_tail;
}

// The NPU's table of records: every entry of every bucket a block of the window holding its key and leading to a
// record of the window, each bucket's count and tail as stored, no more entries than the table counts.
bool table_entries_sound(const dpa_qosea_htable *t) {
  uint32_t total = 0;
  for (uint32_t i = 0; i < t->size; ++i) {
    const queue_type &b = t->buckets[i];
    uint32_t n = 0;
    const queue_link *last = nullptr;
    for (const queue_link *l = b.head; l != nullptr; last = l, l = l->next) {
      const auto *e = reinterpret_cast<const dpa_qosea_hash_entry *>(l);
      if (++n > b.count || ++total > t->num_entries || !dpa_qosea_shmwin_stored_block(e, sizeof *e, false) ||
          !dpa_qosea_shmwin_stored_block(e, sizeof *e + e->key_len, false) || !dpa_qosea_shmwin_stored_block(e->data, sizeof(if_qos), false))
        return false;
    }
    if (n != b.count || last != b.tail) return false;
  }
  return total == t->num_entries;
}

uint32_t npu_db_lost(const npu_ctx *ctx) {
  char text[64];
  snprintf(text, sizeof text, "Data base for NPU %u is corrupted.", ctx->npu_id);
  return dpa_qosea_shmwin_damaged(DNX_QOSEA_FAULT_CRITICAL, text);
}

uint32_t npu_ctx_check(npu_ctx *ctx) {
  // A list that leads outside the window's records is rebuilt from the table, as one a killed append left; a table
  // whose entries do is rebuilt from the list, as one a killed insert left.
  if (ctx->stats_ll_dirty != 1 && !stats_list_sound(ctx)) ctx->stats_ll_dirty = 1;
  if (ctx->if_qos_hash_table != nullptr && ctx->if_qos_hash_table->dirty != 1 &&
      !table_entries_sound(ctx->if_qos_hash_table))
    ctx->if_qos_hash_table->dirty = 1;
  if (ctx->if_qos_hash_table == nullptr || ctx->if_qos_hash_table->dirty == 1 || ctx->stats_ll_dirty == 1 ||
      ctx->scol_tree.tree_update_in_progress == 1) {
    uint32_t err = dpa_qosea_npu_ctx_recover(ctx);
    if (err != 0) return err;
  }
  QOSEA_TRC_EVT(qosea::tp::int_npu_ctx_check_1b, ctx->npu_id);
  for (if_qos *r = ctx->stats_ll_head; r != nullptr; r = r->ll_next) dpa_qosea_mark_if_qos_out_of_sync(r);
  uint32_t err = dpa_qosea_if_qos_hash_table_reinit(ctx->if_qos_hash_table);
  if (err != 0) return err;
  waiting_flag_ref(ctx).store(0, std::memory_order_relaxed);
  err = dpa_qosea_pthread_mutex_init(&ctx->mutex.m);
  if (err != 0) return err;
  err = dpa_qosea_hash_walk(ctx->if_qos_hash_table, mark_cb, nullptr);
  if (err != 0) return err;
  QOSEA_TRC_EVT(qosea::tp::int_npu_ctx_check_1d);
  return 0;
}

}  // namespace

uint32_t dpa_qosea_shmwin_region_build(void) {
  dpa_qosea_shmwin_hdr *h = shmwin_ctx;
  QOSEA_TRC_EVT(qosea::tp::int_databases_build_13, 0);
  h->magic_head = QOSEA_SHMWIN_MAGIC_HEAD;
  h->magic_tail = QOSEA_SHMWIN_MAGIC_TAIL;
  h->version = QOSEA_SHMWIN_VERSION;
  h->id = dpa_qosea_shmwin_id();
  h->reserved = 0;
  h->npu_ctx_array = nullptr;
  h->npu_count = oper_ctx.num_oper_npu_ctx;

  void *arr = nullptr;
  const size_t asize = (size_t)h->npu_count * sizeof(npu_ctx);
  uint32_t err = dpa_qosea_shmwin_alloc(&arr, asize);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "Unable to allocate npu_ctx_array (size 0x%zx). Err=%s", asize, cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::int_err_databases_build_6, asize, err);
    return err;
  }
  h->npu_ctx_array = static_cast<npu_ctx *>(arr);
  for (uint32_t i = 0; i < h->npu_count; ++i) {
    QOSEA_TRC_EVT(qosea::tp::int_databases_build_11, i, &h->npu_ctx_array[i]);
    if (i >= oper_ctx.num_oper_npu_ctx) return QOSEA_NULL_POINTER;
    err = npu_ctx_build(&h->npu_ctx_array[i], static_cast<uint8_t>(i));
    if (err != 0) return err;
  }
  return 0;
}

uint32_t dpa_qosea_shmwin_region_restore(void) {
  dpa_qosea_shmwin_hdr *h = shmwin_ctx;
  for (uint32_t i = 0; i < h->npu_count; ++i)
    if (uint32_t err = npu_ctx_check(&h->npu_ctx_array[i])) return err;
  return 0;
}

uint32_t dpa_qosea_npu_ctx_recover(npu_ctx *ctx) {
  if (ctx == nullptr) return QOSEA_INVALID_INPUT;
  if (ctx->if_qos_hash_table == nullptr || ctx->if_qos_hash_table->dirty == 1) {
    // Rebuild a missing or dirty table from a sound list; both broken means the NPU's database is lost.
    if (ctx->stats_ll_dirty == 1) return npu_db_lost(ctx);
    if (table_rebuild_from_list(ctx) != 0 || ctx->if_qos_hash_table == nullptr) return npu_db_lost(ctx);
  } else if (ctx->stats_ll_dirty == 1) {
    QOSEA_DBG(INT, __LINE__,
              "npu_id %u: Stats linked list is dirty. Rebuilding Stats linked list from if_qos hash table", ctx->npu_id);
    QOSEA_TRC_EVT(qosea::tp::int_dpa_qosea_npu_ctx_recover_28, ctx->npu_id);
    dpa_qosea_stats_ll_init(ctx);
    uint32_t err = dpa_qosea_if_qos_hash_table_reinit(ctx->if_qos_hash_table);
    if (err == 0) err = dpa_qosea_hash_walk(ctx->if_qos_hash_table, append_to_list_cb, ctx);
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "npu_id %u: Failed to rebuild stats linked list from if_qos hash table. Err=%s",
                ctx->npu_id, cerr_strerror(err));
      QOSEA_TRC_ERR(qosea::tp::int_err_dpa_qosea_npu_ctx_recover_32, ctx->npu_id, err);
      return npu_db_lost(ctx);
    }
    QOSEA_TRC_EVT(qosea::tp::int_dpa_qosea_npu_ctx_recover_29, ctx->npu_id);
  }
  return 0;
}
