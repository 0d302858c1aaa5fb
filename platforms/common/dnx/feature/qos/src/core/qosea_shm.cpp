// The agent's shared-memory window: the kit's window engine (shmkit/window.h) with the agent's header, its prints,
// traces and records, and the region the window itself keeps (the header and the per-NPU contexts); every other
// region is its domain's, registered in start-up's table.
#include "qosea_codes.h"
#include "qosea_shm.h"
#include "qosea.h"

#include <assert.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "hostos/cerr/cerr.h"
#include "hostos/shm/shm.h"
#include "qosea_bw.h"
#include "qosea_ctx.h"
#include "qosea_hash.h"
#include "qosea_ifqos.h"
#include "qosea_lock.h"
#include "qosea_log.h"
#include "qosea_tp.h"
#include "shmkit/window.h"

extern "C" {
dpa_qosea_shmwin_hdr *shmwin_ctx;
}

namespace {

constexpr uint32_t kPollPeriod = 30;

bool is_built(const void *hdr) { return static_cast<const dpa_qosea_shmwin_hdr *>(hdr)->initialized != 0; }

void mark_built(void *hdr) { static_cast<dpa_qosea_shmwin_hdr *>(hdr)->initialized = 1; }

void bind(void *hdr) { shmwin_ctx = static_cast<dpa_qosea_shmwin_hdr *>(hdr); }

void step(shmkit::window_step s, uint64_t a, uint64_t b) {
  using shmkit::window_step;
  switch (s) {
    case window_step::platform_info_failed:
      QOSEA_DBG(ERR, __LINE__, "shmwin_platform_info() failed with Err=%d", (int)a);
      QOSEA_TRC_ERR(qosea::tp::int_err_dpa_qosea_shmwin_context_alloc_f, a);
      break;
    case window_step::mapping:
      QOSEA_TRC_EVT(qosea::tp::int_dpa_qosea_shmwin_context_alloc_22, reinterpret_cast<void *>(a), b);
      break;
    case window_step::open_failed:
      QOSEA_DBG(ERR, __LINE__, "shmwin_open_win() failed with Err=%d", (int)a);
      QOSEA_TRC_ERR(qosea::tp::int_err_dpa_qosea_shmwin_context_alloc_10, a);
      break;
    case window_step::lock_failed:
      QOSEA_TRC_ERR(qosea::tp::int_err_dpa_qosea_shmwin_context_alloc_12, a);
      break;
    case window_step::building:
      QOSEA_TRC_EVT(qosea::tp::int_dpa_qosea_shmwin_integrity_check_19);
      break;
    case window_step::reset_failed:
      QOSEA_DBG(ERR, __LINE__, "shmwin (id=%u): Unable to reset shmwin", (unsigned)a);
      break;
    case window_step::build_failed:
      qosea_syslog_init_error("Failed to allocate and initialize QoS EA database", static_cast<uint32_t>(a));
      break;
    case window_step::unlock_failed:
      QOSEA_DBG(ERR, __LINE__, "Unable to unlock shmwin (id=%u). Err=%s", (unsigned)a,
                cerr_strerror(static_cast<uint32_t>(b)));
      break;
    case window_step::close_failed:
      QOSEA_DBG(ERR, __LINE__, "Unable to close shmwin (id=%u). Err=%s", (unsigned)a,
                cerr_strerror(static_cast<uint32_t>(b)));
      break;
    case window_step::started:
      QOSEA_TRC_EVT(qosea::tp::int_dpa_qosea_shmwin_context_alloc_23, a);
      break;
  }
}

void record(int kind, const char *text) { qosea_fault_record(static_cast<dnx_qosea_fault_en>(kind), text); }

void not_owner(const char *text) { QOSEA_SYSLOG(shmwin_error, text); }

const shmkit::window_spec kSpec{QOSEA_SHMWIN_NAME, "dpa_qosea",      sizeof(dpa_qosea_shmwin_hdr),
                                is_built,          mark_built,       bind,
                                step,              record,           not_owner,
                                DNX_QOSEA_FAULT_ERROR, QOSEA_SHMWIN_NO_HEADER};
shmkit::window g_window(kSpec);

std::atomic_ref<uint32_t> main_waiting_ref(npu_ctx *ctx) { return std::atomic_ref<uint32_t>(ctx->main_waiting); }

uint32_t npu_ctx_build(npu_ctx *ctx, uint8_t npu_id) {
  main_waiting_ref(ctx).store(0, std::memory_order_relaxed);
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

// Every address of an NPU context that the re-attach follows.
const char *npu_ctx_fault(const npu_ctx *c) {
  if (!dpa_qosea_shmwin_stored_table(c->if_qos_hash_table) || !dpa_qosea_shmwin_stored_table(c->stats_hash_table)) return "hash table";
  if (!dpa_qosea_shmwin_stored_block(c->intf_default_qids, 1, true)) return "default queue ids";
  if (c->par_child_info_count > c->pcinfo_len ||
      !dpa_qosea_shmwin_stored_block(c->par_child_info_array, (size_t)c->pcinfo_len * sizeof(par_child_info), c->pcinfo_len == 0))
    return "parent/child table";
  return nullptr;
}

uint32_t npu_db_lost(const npu_ctx *ctx) {
  return g_window.damaged(QOSEA_SHMWIN_DAMAGED, DNX_QOSEA_FAULT_CRITICAL, "Data base for NPU %u is corrupted.",
                          ctx->npu_id);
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
  main_waiting_ref(ctx).store(0, std::memory_order_relaxed);
  err = dpa_qosea_pthread_mutex_init(&ctx->mutex.m);
  if (err != 0) return err;
  err = dpa_qosea_hash_walk(ctx->if_qos_hash_table, mark_cb, nullptr);
  if (err != 0) return err;
  QOSEA_TRC_EVT(qosea::tp::int_npu_ctx_check_1d);
  return 0;
}

// What the re-attach reads of the header and the NPU contexts before it follows any stored address: identity,
// the configuration the contexts were built for, and every address they hold.
uint32_t header_check(void) {
  const dpa_qosea_shmwin_hdr *h = shmwin_ctx;
  const uint32_t id = g_window.id();
  QOSEA_TRC_EVT(qosea::tp::int_dpa_qosea_shmwin_integrity_check_18, h->initialized);
  if (h->magic_head != QOSEA_SHMWIN_MAGIC_HEAD || h->magic_tail != QOSEA_SHMWIN_MAGIC_TAIL)
    return g_window.damaged(
        QOSEA_SHMWIN_DAMAGED, DNX_QOSEA_FAULT_CRITICAL,
        "shmwin (id=%u) is corrupted. magic_head 0x%x expected 0x%x magic_tail 0x%x expected 0x%x", id,
        h->magic_head, QOSEA_SHMWIN_MAGIC_HEAD, h->magic_tail, QOSEA_SHMWIN_MAGIC_TAIL);
  if (h->id != id)
    return g_window.damaged(QOSEA_SHMWIN_DAMAGED, DNX_QOSEA_FAULT_ERROR,
                            "shmwin after restart (id=%u) is not matching the id before the restart (id=%u)", id,
                            h->id);
  // Built is 1; any other word there is a header no start wrote.
  if (h->initialized != 1)
    return g_window.damaged(QOSEA_SHMWIN_DAMAGED, DNX_QOSEA_FAULT_ERROR,
                            "shmwin (id=%u) is corrupted. Its built mark is 0x%x", id, h->initialized);
  if (h->version != QOSEA_SHMWIN_VERSION)
    return g_window.damaged(QOSEA_SHMWIN_DAMAGED, DNX_QOSEA_FAULT_ERROR,
                            "shmwin (id=%u) version 0x%x unsupported, expected version 0x%x ", id, h->version,
                            QOSEA_SHMWIN_VERSION);
  if (h->npu_count != oper_ctx.num_oper_npu_ctx || h->npu_ctx_array == nullptr)
    return g_window.damaged(QOSEA_SHMWIN_DAMAGED, DNX_QOSEA_FAULT_ERROR,
                            "shmwin (id=%u) is corrupted. Shared memory NPU context count is %u.  Operational NPU "
                            "context count is %u. ",
                            id, h->npu_count, oper_ctx.num_oper_npu_ctx);
  if (!dpa_qosea_shmwin_stored_block(h->npu_ctx_array, (size_t)h->npu_count * sizeof(npu_ctx), false))
    return dpa_qosea_shmwin_stored_fault("NPU context array");
  for (uint32_t i = 0; i < h->npu_count; ++i) {
    // Every key of the context's tables carries its NPU id: another id would miss every record kept.
    if (h->npu_ctx_array[i].npu_id != i)
      return g_window.damaged(QOSEA_SHMWIN_DAMAGED, DNX_QOSEA_FAULT_DB_CORRUPTED,
                              "shmwin (id=%u): NPU context %u is stored as NPU %u", id, i,
                              h->npu_ctx_array[i].npu_id);
    if (const char *what = npu_ctx_fault(&h->npu_ctx_array[i])) return dpa_qosea_shmwin_stored_fault(what);
  }
  return 0;
}

}  // namespace

uint32_t dpa_qosea_shmwin_region_build(void) {
  dpa_qosea_shmwin_hdr *h = shmwin_ctx;
  QOSEA_TRC_EVT(qosea::tp::int_databases_build_13, 0);
  h->magic_head = QOSEA_SHMWIN_MAGIC_HEAD;
  h->magic_tail = QOSEA_SHMWIN_MAGIC_TAIL;
  h->version = QOSEA_SHMWIN_VERSION;
  h->id = g_window.id();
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

uint32_t dpa_qosea_shmwin_region_check(void) { return header_check(); }

uint32_t dpa_qosea_shmwin_region_restore(void) {
  dpa_qosea_shmwin_hdr *h = shmwin_ctx;
  for (uint32_t i = 0; i < h->npu_count; ++i)
    if (uint32_t err = npu_ctx_check(&h->npu_ctx_array[i])) return err;
  return 0;
}

uint32_t dpa_qosea_shmwin_region_ready(void) {
  shmwin_ctx->stop_stats_polling = 0;
  shmwin_ctx->stats_poll_period_1 = kPollPeriod;
  shmwin_ctx->stats_poll_period_2 = kPollPeriod;
  shmwin_ctx->stats_poll_elapsed_1 = 0;
  shmwin_ctx->stats_poll_elapsed_2 = 0;
  return 0;
}

uint32_t dpa_qosea_shmwin_start(const shmkit::region *rows, size_t count, uint32_t is_restart) {
  bool reattached = false;
  const uint32_t err = g_window.start(rows, count, &reattached);
  if (err != 0) return err;
  if (reattached != (is_restart != 0))
    QOSEA_DBG(INT, __LINE__, "The respawn count says %s; the window found was %s", is_restart ? "restart" : "first start",
              reattached ? "re-attached" : "built afresh");
  oper_ctx.is_restart = reattached ? 1 : 0;
  return 0;
}

bool dpa_qosea_shmwin_stored_block(const void *p, size_t need, bool nullable) {
  return shmkit::window::stored_block(p, need, nullable);
}

bool dpa_qosea_shmwin_stored_table(const dpa_qosea_htable *t) {
  return t == nullptr || (dpa_qosea_shmwin_stored_block(t, dpa_qosea_htable_bytes(0), false) && t->size != 0 &&
                          dpa_qosea_shmwin_stored_block(t, dpa_qosea_htable_bytes(t->size), false));
}

uint32_t dpa_qosea_shmwin_stored_fault(const char *what) {
  return g_window.damaged(QOSEA_SHMWIN_DAMAGED, DNX_QOSEA_FAULT_DB_CORRUPTED,
                          "shmwin (id=%u): stored %s address is not a block of the window", g_window.id(), what);
}

uint32_t dpa_qosea_shmwin_damaged(dnx_qosea_fault_en kind, const char *text) {
  return g_window.damaged(QOSEA_SHMWIN_DAMAGED, kind, "%s", text != nullptr ? text : "");
}

dpa_qosea_shmwin_hdr *dpa_qosea_shmwin_context_get(void) { return shmwin_ctx; }

int dpa_qosea_shmwin_alloc(void **ptr_out, size_t size) {
  if (ptr_out == nullptr || size == 0) {
    QOSEA_DBG(ERR, 83, "Invalid input: ptr %p size 0x%zx.", (void *)ptr_out, size);
    return static_cast<int>(QOSEA_INVALID_INPUT);
  }
  if (shmwin_ctx == nullptr) return static_cast<int>(QOSEA_SHMWIN_NOT_OPEN);
  void *p = nullptr;
  int rc = g_window.malloc(size, &p);
  if (rc != 0 || p == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "shmwin_malloc of 0x%zx bytes failed. Err=%s", size, cerr_strerror(rc));
    return static_cast<int>(QOSEA_SHMWIN_ALLOC_FAILED);
  }
  memset(p, 0, size);
  *ptr_out = p;
  return 0;
}

void dpa_qosea_shmwin_free(void *ptr) {
  if (ptr == nullptr || shmwin_ctx == nullptr) return;
  int rc = g_window.free(ptr);
  if (rc != 0) QOSEA_DBG(ERR, __LINE__, "shmwin_free(%p) failed. Err=%s", ptr, cerr_strerror(rc));
}

uint32_t dpa_qosea_npu_context_get(uint8_t npu_id, npu_ctx **out) {
  if (out == nullptr || npu_id >= oper_ctx.num_oper_npu_ctx) return QOSEA_INVALID_INPUT;
  dpa_qosea_shmwin_hdr *h = shmwin_ctx;
  if (h != nullptr && h->initialized && npu_id < h->npu_count && h->npu_ctx_array != nullptr) {
    *out = &h->npu_ctx_array[npu_id];
    return 0;
  }
  // Whatever the caller's variable held is not a context of this window.
  QOSEA_DBG(ERR, __LINE__, "Unable to find npu_ctx for npu %d.", npu_id);
  return QOSEA_INCONSISTENT_DB;
}

void dpa_qosea_stats_ll_init(npu_ctx *ctx) {
  if (ctx == nullptr) return;
  ctx->stats_ll_dirty = 0;
  ctx->stats_ll_head = nullptr;
  ctx->stats_ll_tail = nullptr;
  ctx->stats_ll_cursor = nullptr;
  ctx->stats_ll_count = 0;
}

uint32_t dpa_qosea_mark_if_qos_out_of_sync(if_qos *rec) {
  if (rec != nullptr) rec->misc_status_flags |= QOSEA_MISC_OUT_OF_SYNC;
  return 0;
}

void dpa_qosea_get_stats_poll_info(uint32_t *due_1, uint32_t *due_2) {
  dpa_qosea_shmwin_hdr *h = shmwin_ctx;
  if (h == nullptr || due_1 == nullptr || due_2 == nullptr) return;
  h->stats_poll_elapsed_1 += kPollPeriod;
  h->stats_poll_elapsed_2 += kPollPeriod;
  // A period of 0 would divide by zero; such a read is never due.
  if (h->stats_poll_period_1 != 0 && h->stats_poll_elapsed_1 % h->stats_poll_period_1 == 0) {
    *due_1 = 1;
    h->stats_poll_elapsed_1 = 0;
  }
  if (h->stats_poll_period_2 != 0 && h->stats_poll_elapsed_2 % h->stats_poll_period_2 == 0) {
    *due_2 = 1;
    h->stats_poll_elapsed_2 = 0;
  }
}

int dpa_qosea_main_stop_stats_polling(void) {
  return shmwin_ctx != nullptr && shmwin_ctx->stop_stats_polling == 1 ? 1 : 0;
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

uint32_t dpa_qosea_npu_ctx_lock(npu_ctx *ctx) {
  if (ctx == nullptr) return QOSEA_INVALID_INPUT;
  // Nothing to wait for, so nothing to announce (an announcement here would end another thread's).
  if (pthread_mutex_trylock(&ctx->mutex.m) == 0) return 0;
  main_waiting_ref(ctx).store(1, std::memory_order_relaxed);
  uint32_t err = dpa_qosea_pthread_mutex_lock(&ctx->mutex.m);
  main_waiting_ref(ctx).store(0, std::memory_order_release);
  // The statistics pass gave the mutex up for this wait and waits for its turn to take it back.
  dpa_qosea_mutex_handoff_signal(ctx->npu_id);
  return err;
}

uint32_t dpa_qosea_npu_ctx_unlock(npu_ctx *ctx) {
  if (ctx == nullptr) return QOSEA_INVALID_INPUT;
  return dpa_qosea_pthread_mutex_unlock(&ctx->mutex.m);
}

uint32_t dpa_qosea_npu_ctx_main_waiting(const npu_ctx *ctx) {
  return std::atomic_ref<uint32_t>(const_cast<npu_ctx *>(ctx)->main_waiting).load(std::memory_order_relaxed);
}

void qosea_shm_reset_for_test(void) { g_window.forget(); }
