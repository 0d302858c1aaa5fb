// The agent's shared-memory window: open or re-attach at the fixed address, build the databases once, check and
// recover them after a restart, and stop the process when the stored state cannot be trusted.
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
#include "hostos/syspro/syspro.h"
#include "qosea_bank.h"
#include "qosea_bndl.h"
#include "qosea_bw.h"
#include "qosea_ctx.h"
#include "qosea_hash.h"
#include "qosea_ifqos.h"
#include "qosea_iftree.h"
#include "qosea_nb_policy.h"
#include "qosea_lock.h"
#include "qosea_log.h"
#include "qosea_tp.h"
#include "qosea_spi.h"

extern "C" {
// Mapped header of the open window, or null while no window is open. window_open() sets it
// together with g_shmwin_id and window_close() clears both, so an address read through it must not
// be kept across a close.
dpa_qosea_shmwin_hdr *shmwin_ctx;
}

namespace {

constexpr uint32_t kShmwinHeaderSize = sizeof(dpa_qosea_shmwin_hdr);
// Serves both as the starting poll period and as the amount dpa_qosea_get_stats_poll_info() adds
// per call, so with the starting values each call finds both reads due.
constexpr uint32_t kPollPeriod = 30;
uint32_t g_shmwin_id;

// The first reason this start found why the stored window cannot be re-attached, with the record that says so.
struct window_fault {
  bool set;
  dnx_qosea_fault_en kind;
  char text[256];
};
// Kept in process memory, not in the window, so window_attach() can still hand the kind and text
// to set_aside() after window_close() has dropped the mapping.
window_fault g_fault;

// Records only the first fault, so a follow-up failure cannot hide the cause; text beyond 255
// characters is cut. It always returns QOSEA_SHMWIN_DAMAGED, which lets a check report and leave
// in one return statement.
template <typename... A>
uint32_t damaged(dnx_qosea_fault_en kind, const char *fmt, A... args) {
  if (!g_fault.set) {
    g_fault.set = true;
    g_fault.kind = kind;
    snprintf(g_fault.text, sizeof g_fault.text, fmt, args...);
  }
  return QOSEA_SHMWIN_DAMAGED;
}

// The field is a plain uint32_t so the window's layout stays simple. While threads share it,
// accesses have to go through an atomic_ref; a plain read or write alongside would be a data race.
std::atomic_ref<uint32_t> main_waiting_ref(npu_ctx *ctx) { return std::atomic_ref<uint32_t>(ctx->main_waiting); }

// Fills one element of npu_ctx_array. It stops at the first error and leaves earlier allocations
// in place; the error travels up through databases_build() and ends the start.
uint32_t npu_ctx_build(npu_ctx *ctx, uint8_t npu_id) {
  main_waiting_ref(ctx).store(0, std::memory_order_relaxed);
  ctx->npu_id = npu_id;
  dpa_qosea_stats_ll_init(ctx);
  // Asks for twice the board's layer 3 interface limit, so a limit of 1000 gives 2000.
  // table_rebuild_from_list() creates its replacement with the same figure, so change both
  // together.
  uint32_t err = dpa_qosea_if_qos_hash_table_create(2 * oper_ctx.board.max_layer3_intfs_per_npu, &ctx->if_qos_hash_table);
  if (err != 0) return err;
  oper_npu_ctx *octx = nullptr;
  err = dpa_qosea_oper_npu_context_get(npu_id, &octx);
  if (err != 0) return err;
  // The cast widens the first factor, so the product is computed in size_t. The port count here is
  // this NPU's own, while the parent/child table below uses the one in oper_ctx.
  const size_t qids = (size_t)octx->max_phy_ports_cnt * QOSEA_DEFAULT_QIDS_SIZE;
  err = dpa_qosea_shmwin_alloc(&ctx->intf_default_qids, qids);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "Unable to allocate dpa_qosea_intf_default_qids (size 0x%lx) for npu_id %d Err=%s",
              (unsigned long)qids, npu_id, cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::int_err_npu_ctx_build_4, qids, npu_id, err);
    return err;
  }
  // The length is stored beside the array because a later re-attach needs it: npu_ctx_fault()
  // checks the block's size against it and refuses a par_child_info_count above it.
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
  err = dpa_qosea_pthread_mutex_init(&ctx->mutex.m);
  if (err == 0) err = dpa_qosea_pthread_mutex_init(&ctx->scol_tree.mutex.m);
  if (err == 0) err = dpa_qosea_scol_tree_init(&ctx->scol_tree);
  return err;
}

// Fills an emptied window from the top down: header, NPU contexts, bundle arrays, then trees and
// the instance manager. The first error ends the build before the built mark is written.
// is_restart only goes to the trace.
uint32_t databases_build(uint32_t is_restart) {
  dpa_qosea_shmwin_hdr *h = shmwin_ctx;
  QOSEA_TRC_EVT(qosea::tp::int_databases_build_13, is_restart);
  h->magic_head = QOSEA_SHMWIN_MAGIC_HEAD;
  h->magic_tail = QOSEA_SHMWIN_MAGIC_TAIL;
  h->version = QOSEA_SHMWIN_VERSION;
  // Has to be set before the first allocation below, because dpa_qosea_shmwin_alloc() takes the
  // window id from the header and not from g_shmwin_id.
  h->id = g_shmwin_id;
  h->reserved = 0;
  // These addresses are cleared before anything is allocated, so a build that stops halfway leaves
  // null here rather than whatever the memory held.
  h->npu_ctx_array = nullptr;
  h->max_bundles = 0;
  h->bundle_array = nullptr;
  h->bundle_array1 = nullptr;
  h->bundle_active_cnt = 0;
  h->bundle_active_cnt1 = 0;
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
    // The loop bound is read from the window, so it is held against the process's own count before
    // a context is built.
    if (i >= oper_ctx.num_oper_npu_ctx) return QOSEA_NULL_POINTER;
    err = npu_ctx_build(&h->npu_ctx_array[i], static_cast<uint8_t>(i));
    if (err != 0) return err;
  }

  h->max_bundles = oper_ctx.max_bundles_per_lc;
  // Both bundle arrays get this size. stored_header_check() computes the same product on a
  // re-attach, so the record size and this formula must stay in step with it.
  const size_t bsize = (size_t)h->max_bundles * QOSEA_BUNDLE_REC_SIZE;
  err = dpa_qosea_shmwin_alloc(&h->bundle_array, bsize);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "Unable to allocate bundle_array (size %zd). (Err=%s)", bsize, cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::int_err_databases_build_7, bsize, err);
    return err;
  }
  err = dpa_qosea_shmwin_alloc(&h->bundle_array1, bsize);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "Unable to allocate bundle_array1 (size %zd). (Err=%s)", bsize, cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::int_err_databases_build_7, bsize, err);
    return err;
  }
  err = dpa_qosea_bndl_db_init(h, 0, &oper_ctx);
  if (err == 0) err = dpa_qosea_bndl_db_init(h, 1, &oper_ctx);
  if (err != 0) return err;
  QOSEA_TRC_EVT(qosea::tp::int_databases_build_14);

  err = dpa_qosea_pthread_mutex_init(&h->agg_scol_tree.mutex.m);
  if (err != 0) return err;
  QOSEA_TRC_EVT(qosea::tp::int_databases_build_15);
  err = dpa_qosea_scol_tree_init(&h->agg_scol_tree);
  if (err != 0) return err;
  QOSEA_TRC_EVT(qosea::tp::int_databases_build_16);
  err = dpa_qosea_if_tree_init(1);
  if (err != 0) return err;
  QOSEA_TRC_EVT(qosea::tp::int_databases_build_30);
  err = qos_ea_instance_manager_init();
  if (err != 0) {
    qosea_syslog_init_error("qos_ea_instance_manager_init() failed", err);
    return err;
  }
  QOSEA_TRC_EVT(qosea::tp::int_databases_build_33);
  // Written last, once all parts exist. window_attach() takes a non-zero word as a window to
  // re-attach, stored_header_check() accepts only 1, and dpa_qosea_npu_context_get() hands out no
  // context while it is 0.
  h->initialized = 1;
  return 0;
}

// Unlocks and closes the window; the owner lock stays with the start that goes on.
void window_close(void) {
  int rc = shmwin_unlock(g_shmwin_id);
  if (rc != 0) QOSEA_DBG(ERR, __LINE__, "Unable to unlock shmwin (id=%u). Err=%s", g_shmwin_id, cerr_strerror(rc));
  rc = shmwin_close(g_shmwin_id, 0);
  if (rc != 0) QOSEA_DBG(ERR, __LINE__, "Unable to close shmwin (id=%u). Err=%s", g_shmwin_id, cerr_strerror(rc));
  shmwin_ctx = nullptr;
  g_shmwin_id = 0;
}

// Undoes a start in reverse order: the window first, then the ownership, so another instance
// cannot own the window while this one still has it open. The error is passed through for the
// caller to return.
uint32_t fail_exit(uint32_t err) {
  window_close();
  shmwin_disown(QOSEA_SHMWIN_NAME);
  return err;
}

// The table is rebuilt from the list; the list holds the same records.
uint32_t table_rebuild_from_list(npu_ctx *ctx) {
  QOSEA_DBG(INT, __LINE__,
            "npu_id %u: if_qos hash table is dirty.  Rebuilding if_qos hash table from Stats linked list",
            ctx->npu_id);
  QOSEA_TRC_EVT(qosea::tp::int_table_rebuild_from_list_26, ctx->npu_id);
  if (ctx->if_qos_hash_table != nullptr) dpa_qosea_shmwin_free(ctx->if_qos_hash_table);
  // Cleared at once so that a failed create leaves null and not the address of a freed block;
  // dpa_qosea_npu_ctx_recover() tests for that null.
  ctx->if_qos_hash_table = nullptr;
  uint32_t err =
      dpa_qosea_if_qos_hash_table_create(2 * oper_ctx.board.max_layer3_intfs_per_npu, &ctx->if_qos_hash_table);
  // ll_next is read after the insert, so dpa_qosea_if_qos_insert_to_db() must leave a record's
  // list link as it is. The first failing insert ends the loop.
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

// Fits the list append to the callback shape of dpa_qosea_hash_walk(); `user` is the NPU context
// whose list is being refilled.
int append_to_list_cb(void *data, void *user) {
  return (int) dpa_qosea_insert_if_qos_to_list_by_npu_ctx(static_cast<if_qos *>(data), static_cast<npu_ctx *>(user));
}

int mark_cb(void *data, void *) { return (int)dpa_qosea_mark_if_qos_out_of_sync(static_cast<if_qos *>(data)); }

// An address the re-attach finds stored: a live block of the window with room for `need` bytes, or null where the
// re-attach makes the part again.
bool stored_block(const void *p, size_t need, bool nullable) {
  if (p == nullptr) return nullable;
  size_t have = 0;
  return shmwin_block_size(p, &have) == 0 && have >= need;
}

// Works in two steps because the table's length is inside the table. The first test covers the
// fixed part with no buckets, which makes t->size readable; the second covers the block with all
// t->size buckets. A null table passes, a table of size 0 does not.
bool stored_table(const dpa_qosea_htable *t) {
  return t == nullptr || (stored_block(t, dpa_qosea_htable_bytes(0), false) && t->size != 0 &&
                          stored_block(t, dpa_qosea_htable_bytes(t->size), false));
}

// The NPU's list of records: every link a record of the window, the count and the tail as stored.
bool stats_list_sound(const npu_ctx *ctx) {
  uint32_t n = 0;
  const if_qos *last = nullptr;
  for (const if_qos *r = ctx->stats_ll_head; r != nullptr; last = r, r = r->ll_next)
    if (++n > ctx->stats_ll_count || !stored_block(r, sizeof(if_qos), false)) return false;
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
      // The cast relies on the link being at the very start of dpa_qosea_hash_entry, so that the
      // address of the link is the address of the entry.
      const auto *e = reinterpret_cast<const dpa_qosea_hash_entry *>(l);
      // The order of the tests matters: the entry's fixed part is checked before key_len is read,
      // and only then the length including the key. If the fixed part were 40 bytes and key_len
      // 16, the block would need 56.
      if (++n > b.count || ++total > t->num_entries || !stored_block(e, sizeof *e, false) ||
          !stored_block(e, sizeof *e + e->key_len, false) || !stored_block(e->data, sizeof(if_qos), false))
        return false;
    }
    if (n != b.count || last != b.tail) return false;
  }
  // Too many entries already failed inside the loop; this catches too few, such as 9 found where
  // num_entries says 10.
  return total == t->num_entries;
}

// Every address of an NPU context that the re-attach follows.
const char *npu_ctx_fault(const npu_ctx *c) {
  if (!stored_table(c->if_qos_hash_table) || !stored_table(c->stats_hash_table)) return "hash table";
  // A need of 1 tests only that the address belongs to a live block; null passes too.
  if (!stored_block(c->intf_default_qids, 1, true)) return "default queue ids";
  // The count is checked against the length first, then the block against that length. A null
  // array is accepted only when the length is 0.
  if (c->par_child_info_count > c->pcinfo_len ||
      !stored_block(c->par_child_info_array, (size_t)c->pcinfo_len * sizeof(par_child_info), c->pcinfo_len == 0))
    return "parent/child table";
  if (!stored_block(c->scol_tree.tree, 1, true)) return "statistics collection tree";
  return nullptr;
}

// What the re-attach reads before it follows any stored address: identity, the configuration the databases were
// built for, and every address of the header and the NPU contexts.
uint32_t stored_header_check(const dpa_qosea_shmwin_hdr *h, uint32_t id) {
  if (h->magic_head != QOSEA_SHMWIN_MAGIC_HEAD || h->magic_tail != QOSEA_SHMWIN_MAGIC_TAIL)
    return damaged(DNX_QOSEA_FAULT_CRITICAL,
                   "shmwin (id=%u) is corrupted. magic_head 0x%x expected 0x%x magic_tail 0x%x expected 0x%x", id,
                   h->magic_head, QOSEA_SHMWIN_MAGIC_HEAD, h->magic_tail, QOSEA_SHMWIN_MAGIC_TAIL);
  // The header keeps the id it was built with, and allocations use that stored id; a window opened
  // under another id would send them elsewhere.
  if (h->id != id)
    return damaged(DNX_QOSEA_FAULT_ERROR,
                   "shmwin after restart (id=%u) is not matching the id before the restart (id=%u)", id, h->id);
  // Built is 1; any other word there is a header no start wrote.
  if (h->initialized != 1)
    return damaged(DNX_QOSEA_FAULT_ERROR, "shmwin (id=%u) is corrupted. Its built mark is 0x%x", id, h->initialized);
  if (h->version != QOSEA_SHMWIN_VERSION)
    return damaged(DNX_QOSEA_FAULT_ERROR, "shmwin (id=%u) version 0x%x unsupported, expected version 0x%x ", id,
                   h->version, QOSEA_SHMWIN_VERSION);
  if (h->npu_count != oper_ctx.num_oper_npu_ctx || h->npu_ctx_array == nullptr)
    return damaged(DNX_QOSEA_FAULT_ERROR,
                   "shmwin (id=%u) is corrupted. Shared memory NPU context count is %u.  Operational NPU context "
                   "count is %u. ",
                   id, h->npu_count, oper_ctx.num_oper_npu_ctx);
  if (h->max_bundles != oper_ctx.max_bundles_per_lc)
    return damaged(DNX_QOSEA_FAULT_CRITICAL,
                   "Unable to allocate/set-up shared memory window. Stored bundle database of %u bundles, %u "
                   "configured",
                   h->max_bundles, oper_ctx.max_bundles_per_lc);
  const size_t bundles = (size_t)h->max_bundles * QOSEA_BUNDLE_REC_SIZE;
  const char *what = nullptr;
  // This has to pass before the loop below reads a context. The else-if chain keeps the first
  // failing part, and a part already found bad also keeps the loop from starting.
  if (!stored_block(h->npu_ctx_array, (size_t)h->npu_count * sizeof(npu_ctx), false)) what = "NPU context array";
  else if (!stored_block(h->bundle_array, bundles, true) || !stored_block(h->bundle_array1, bundles, true))
    what = "bundle array";
  else if (!stored_block(h->res_bank, 1, true)) what = "resource bank";
  else if (!stored_table(static_cast<const dpa_qosea_htable *>(h->spi_table1)) ||
           !stored_table(static_cast<const dpa_qosea_htable *>(h->spi_table2)) ||
           !stored_block(h->spi_id_list, 1, true))
    what = "shared policy instances";
  else if (!stored_block(h->if_tree.if_tree, 1, true) || !stored_block(h->agg_scol_tree.tree, 1, true))
    what = "interface trees";
  for (uint32_t i = 0; what == nullptr && i < h->npu_count; ++i) {
    // Every key of the context's tables carries its NPU id: another id would miss every record kept.
    if (h->npu_ctx_array[i].npu_id != i)
      return damaged(DNX_QOSEA_FAULT_DB_CORRUPTED, "shmwin (id=%u): NPU context %u is stored as NPU %u", id, i,
                     h->npu_ctx_array[i].npu_id);
    what = npu_ctx_fault(&h->npu_ctx_array[i]);
  }
  if (what != nullptr)
    return damaged(DNX_QOSEA_FAULT_DB_CORRUPTED, "shmwin (id=%u): stored %s address is not a block of the window", id,
                   what);
  return 0;
}

// Goes through damaged(), so a more specific fault recorded earlier in the same attach is the one
// that gets reported.
uint32_t npu_db_lost(const npu_ctx *ctx) {
  return damaged(DNX_QOSEA_FAULT_CRITICAL, "Data base for NPU %u is corrupted.", ctx->npu_id);
}

// Brings one stored context back into use: judge list and table, repair one from the other, then
// mark the records, renew what a dead process may have left behind, and check the tree. The list
// and table may only be walked after the repair step.
uint32_t npu_ctx_check(npu_ctx *ctx) {
  // A list that leads outside the window's records is rebuilt from the table, as one a killed append left; a table
  // whose entries do is rebuilt from the list, as one a killed insert left.
  if (ctx->stats_ll_dirty != 1 && !stats_list_sound(ctx)) ctx->stats_ll_dirty = 1;
  // A missing or already dirty table is going to be rebuilt anyway, so its entries are not walked.
  if (ctx->if_qos_hash_table != nullptr && ctx->if_qos_hash_table->dirty != 1 &&
      !table_entries_sound(ctx->if_qos_hash_table))
    ctx->if_qos_hash_table->dirty = 1;
  // If the list and the table are both unusable here, neither can serve as the source for the
  // other, and the recovery reports the NPU's database as lost.
  if (ctx->if_qos_hash_table == nullptr || ctx->if_qos_hash_table->dirty == 1 || ctx->stats_ll_dirty == 1 ||
      ctx->scol_tree.tree_update_in_progress == 1) {
    uint32_t err = dpa_qosea_npu_ctx_recover(ctx);
    if (err != 0) return err;
  }
  QOSEA_TRC_EVT(qosea::tp::int_npu_ctx_check_1b, ctx->npu_id);
  // Records are marked through the list here and through the table further down. Marking only sets
  // a bit, so a record reached both ways ends up the same.
  for (if_qos *r = ctx->stats_ll_head; r != nullptr; r = r->ll_next) dpa_qosea_mark_if_qos_out_of_sync(r);
  uint32_t err = dpa_qosea_if_qos_hash_table_reinit(ctx->if_qos_hash_table);
  if (err != 0) return err;
  // A process that stopped while waiting for the mutex leaves this word at 1, and the statistics
  // pass would then give way to a waiter that no longer exists.
  main_waiting_ref(ctx).store(0, std::memory_order_relaxed);
  // The mutex lies in the window and so outlives the process that used it; one held when that
  // process died would otherwise block the first lock of this one.
  err = dpa_qosea_pthread_mutex_init(&ctx->mutex.m);
  if (err != 0) return err;
  err = dpa_qosea_hash_walk(ctx->if_qos_hash_table, mark_cb, nullptr);
  if (err != 0) return err;
  QOSEA_TRC_EVT(qosea::tp::int_npu_ctx_check_1d);
  err = dpa_qosea_scol_tree_reinit(&ctx->scol_tree);
  if (err != 0) return err;
  QOSEA_TRC_EVT(qosea::tp::int_npu_ctx_check_1e);
  err = dpa_qosea_scol_tree_sanity_check(&ctx->scol_tree);
  if (err != 0) return err;
  err = dpa_qosea_pthread_mutex_init(&ctx->scol_tree.mutex.m);
  if (err != 0) return err;
  QOSEA_TRC_EVT(qosea::tp::int_npu_ctx_check_1f);
  return 0;
}

void report_not_owner(void) {
  char text[320];
  snprintf(text, sizeof text, "%s: %s; this instance does not start", QOSEA_SHMWIN_NAME, shmwin_last_refusal());
  fprintf(stderr, "dpa_qosea: shared memory window %s\n", text);
  QOSEA_SYSLOG(shmwin_error, text);
}

// A window that cannot be used goes aside, loudly, for the next open to make a fresh one. 0 or why it could not.
uint32_t set_aside(dnx_qosea_fault_en kind, const char *why) {
  char moved[1024] = "";
  const int rc = shmwin_move_aside(QOSEA_SHMWIN_NAME, moved, sizeof moved);
  char text[1536];
  // ENOENT counts as success: there is no file in the way, so the next open can make one. `moved`
  // may then still be empty, which the message below words as "nowhere (removed)".
  if (rc != 0 && rc != ENOENT) {
    snprintf(text, sizeof text, "%s cannot be used (%s) and cannot be moved aside: %s", QOSEA_SHMWIN_NAME, why,
             shmwin_last_refusal());
    fprintf(stderr, "dpa_qosea: shared memory window %s\n", text);
    qosea_fault_record(kind, text);
    return static_cast<uint32_t>(rc);
  }
  snprintf(text, sizeof text, "%s cannot be used (%s); moved aside to %s, starting on a fresh window",
           QOSEA_SHMWIN_NAME, why, moved[0] != '\0' ? moved : "nowhere (removed)");
  fprintf(stderr, "dpa_qosea: shared memory window %s\n", text);
  qosea_fault_record(kind, text);
  return 0;
}

// The base address is passed on to the open because the window stores raw pointers, such as
// npu_ctx_array. Mapped at another base, they would point at the wrong memory.
int open_at_table_address(void **hdr, uint32_t *id) {
  void *base = nullptr;
  size_t max_size = 0;
  int rc = shmwin_platform_info(QOSEA_SHMWIN_NAME, &base, &max_size);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "shmwin_platform_info() failed with Err=%d", rc);
    QOSEA_TRC_ERR(qosea::tp::int_err_dpa_qosea_shmwin_context_alloc_f, rc);
    return rc;
  }
  QOSEA_TRC_EVT(qosea::tp::int_dpa_qosea_shmwin_context_alloc_22, base, max_size);
  return shmwin_open_win(QOSEA_SHMWIN_NAME, SHMWIN_OPT_SHARED, base, max_size, kShmwinHeaderSize, hdr, id);
}

// Opens and locks the window; a file the service refuses to map as a window (damaged, or not a private regular
// file of ours) is moved aside and a fresh window made.
uint32_t window_open(void) {
  void *hdr = nullptr;
  uint32_t id = 0;
  int rc = open_at_table_address(&hdr, &id);
  // Only these two results lead to moving the file; any other error is returned with the file left
  // in place. There is one retry, and a second refusal ends in the error return below.
  if (rc == EINVAL || rc == EPERM) {
    char why[256];
    // Copied before set_aside() runs, because that makes another shmwin call and may itself ask
    // shmwin_last_refusal() for a newer reason.
    snprintf(why, sizeof why, "%s", shmwin_last_refusal());
    if (uint32_t err = set_aside(DNX_QOSEA_FAULT_ERROR, why)) return err;
    rc = open_at_table_address(&hdr, &id);
  }
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "shmwin_open_win() failed with Err=%d", rc);
    QOSEA_TRC_ERR(qosea::tp::int_err_dpa_qosea_shmwin_context_alloc_10, rc);
    return static_cast<uint32_t>(rc);
  }
  if (hdr == nullptr) return QOSEA_SHMWIN_NO_HEADER;
  shmwin_ctx = static_cast<dpa_qosea_shmwin_hdr *>(hdr);
  g_shmwin_id = id;
  rc = shmwin_lock(id);
  // Closes by hand instead of through window_close(), which would first try to release a lock that
  // was not obtained.
  if (rc != 0) {
    QOSEA_TRC_ERR(qosea::tp::int_err_dpa_qosea_shmwin_context_alloc_12, rc);
    shmwin_close(id, 0);
    shmwin_ctx = nullptr;
    g_shmwin_id = 0;
    return static_cast<uint32_t>(rc);
  }
  return 0;
}

// A built window is checked and re-attached; one that fails is moved aside. An unbuilt or fresh window is emptied
// and built.
uint32_t window_attach(bool *reattached) {
  // Forgets a fault from an earlier start in this process; otherwise the first-fault rule would
  // report that old reason.
  g_fault = window_fault{};
  if (shmwin_ctx->initialized != 0) {
    uint32_t err = dpa_qosea_shmwin_integrity_check(g_shmwin_id);
    if (err == 0) {
      *reattached = true;
      return 0;
    }
    // Some checks return an error without recording a fault. This gives set_aside() a text in that
    // case as well.
    if (!g_fault.set) damaged(DNX_QOSEA_FAULT_ERROR, "re-attach failed: %s", cerr_strerror(err));
    window_close();
    // The order is close, move, open: the file is moved only once it is no longer mapped here. The
    // reopened window has a new header and id, and control falls through to the reset and build
    // below.
    if ((err = set_aside(g_fault.kind, g_fault.text)) != 0 || (err = window_open()) != 0) return err;
  }
  QOSEA_TRC_EVT(qosea::tp::int_dpa_qosea_shmwin_integrity_check_19);
  const int rc = shmwin_reset(g_shmwin_id);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "shmwin (id=%u): Unable to reset shmwin", g_shmwin_id);
    return static_cast<uint32_t>(rc);
  }
  const uint32_t err = databases_build(0);
  if (err != 0) qosea_syslog_init_error("Failed to allocate and initialize QoS EA database", err);
  return err;
}

}  // namespace

dpa_qosea_shmwin_hdr *dpa_qosea_shmwin_context_get(void) { return shmwin_ctx; }

// Hands out zeroed memory from the open window. A size of 0 is refused, so an array computed from
// a zero count is an error, not an empty block. On failure `*ptr_out` is left untouched.
int dpa_qosea_shmwin_alloc(void **ptr_out, size_t size) {
  if (ptr_out == nullptr || size == 0) {
    QOSEA_DBG(ERR, 83, "Invalid input: ptr %p size 0x%zx.", (void *)ptr_out, size);
    return static_cast<int>(QOSEA_INVALID_INPUT);
  }
  if (shmwin_ctx == nullptr) return static_cast<int>(QOSEA_SHMWIN_NOT_OPEN);
  void *p = nullptr;
  int rc = shmwin_malloc(shmwin_ctx->id, size, &p);
  if (rc != 0 || p == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "shmwin_malloc of 0x%zx bytes failed. Err=%s", size, cerr_strerror(rc));
    return static_cast<int>(QOSEA_SHMWIN_ALLOC_FAILED);
  }
  // Callers depend on the zeroes: npu_ctx_build() does not assign stats_hash_table itself, and
  // stored_table() accepts a null one on a later re-attach.
  memset(p, 0, size);
  *ptr_out = p;
  return 0;
}

void dpa_qosea_shmwin_free(void *ptr) {
  if (ptr == nullptr || shmwin_ctx == nullptr) return;
  int rc = shmwin_free(ptr);
  if (rc != 0) QOSEA_DBG(ERR, __LINE__, "shmwin_free(%p) failed. Err=%s", ptr, cerr_strerror(rc));
}

// Runs the whole start: own the window, open and lock it, re-attach or build, set the polling
// state, unlock. On success the window stays open and owned; every failure after the ownership
// step goes through fail_exit(), which gives both up.
uint32_t dpa_qosea_shmwin_context_alloc(void * /*evm*/, uint32_t is_restart) {
  // One instance per window: a second one stops here, before it reads or writes a byte of the first one's.
  int rc = shmwin_own(QOSEA_SHMWIN_NAME);
  if (rc != 0) {
    report_not_owner();
    return static_cast<uint32_t>(rc);
  }
  uint32_t err = window_open();
  if (err != 0) return fail_exit(err);
  // Whatever the respawn count says, the window found decides: a sound one is re-attached, any other rebuilt.
  bool reattached = false;
  err = window_attach(&reattached);
  if (err != 0) return fail_exit(err);
  if (reattached != (is_restart != 0))
    QOSEA_DBG(INT, __LINE__, "The respawn count says %s; the window found was %s", is_restart ? "restart" : "first start",
              reattached ? "re-attached" : "built afresh");
  // Replaces the caller's view with what was found. If is_restart is 1 but the window had to be
  // built afresh, this becomes 0, and readers of oper_ctx do not look for kept state.
  oper_ctx.is_restart = reattached ? 1 : 0;
  if (!syspro_qosea_get_is_rm_in_sdk()) {
    err = dpa_qosea_res_bank_init();
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "Unable to init res_bank. Err=%s", cerr_strerror(err));
      QOSEA_TRC_ERR(qosea::tp::int_err_dpa_qosea_shmwin_context_alloc_35, err);
      return fail_exit(err);
    }
  }
  // These fields are in the window, so a re-attached one still holds the previous run's stop
  // request, periods and elapsed counts. Setting them on every start keeps a stop from carrying
  // over.
  shmwin_ctx->stop_stats_polling = 0;
  shmwin_ctx->stats_poll_period_1 = kPollPeriod;
  shmwin_ctx->stats_poll_period_2 = kPollPeriod;
  shmwin_ctx->stats_poll_elapsed_1 = 0;
  shmwin_ctx->stats_poll_elapsed_2 = 0;
  const uint32_t id = g_shmwin_id;
  rc = shmwin_unlock(id);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "(1)Unable to unlock shmwin (id=%u). Err=%s", id, cerr_strerror(rc));
    return fail_exit(static_cast<uint32_t>(rc));
  }
  QOSEA_TRC_EVT(qosea::tp::int_dpa_qosea_shmwin_context_alloc_23, id);
  return 0;
}

// The id is checked against the configuration and then against the window's own count. The result
// points into the window, so it is valid only while the window stays open. On an error `*out` is
// not written.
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

// Only forgets the links; the records are neither freed nor changed. The recovery relies on this,
// as it empties the list and then appends the same records again from the table.
void dpa_qosea_stats_ll_init(npu_ctx *ctx) {
  if (ctx == nullptr) return;
  ctx->stats_ll_dirty = 0;
  ctx->stats_ll_head = nullptr;
  ctx->stats_ll_tail = nullptr;
  ctx->stats_ll_cursor = nullptr;
  ctx->stats_ll_count = 0;
}

// Returns 0 even for a null record, so a walk through mark_cb() meets no error from it.
uint32_t dpa_qosea_mark_if_qos_out_of_sync(if_qos *rec) {
  if (rec != nullptr) rec->misc_status_flags |= QOSEA_MISC_OUT_OF_SYNC;
  return 0;
}

// Each call adds 30 to both counters. A period of 60 is due on the second call; 45 is due on the
// third, as 30 and 60 are no multiples of it but 90 is. The outputs are only ever set to 1, so the
// caller must clear them first.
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

// Needs an open window, as the header is read at once. It is more than a check: it repairs lists
// and tables, renews mutexes and marks records. stored_header_check() goes first because all later
// steps follow addresses it has examined.
uint32_t dpa_qosea_shmwin_integrity_check(uint32_t id) {
  dpa_qosea_shmwin_hdr *h = shmwin_ctx;
  QOSEA_TRC_EVT(qosea::tp::int_dpa_qosea_shmwin_integrity_check_18, h->initialized);
  uint32_t err = stored_header_check(h, id);
  if (err == 0) err = dpa_qosea_bndl_db_integrity_check(h, &oper_ctx);
  if (err != 0) return err;
  // An interrupted update of this tree is only logged; the tree still goes through the reinit and
  // sanity check further down, whose errors fail the attach.
  if (h->agg_scol_tree.tree_update_in_progress == 1) {
    QOSEA_DBG(INT, __LINE__, "Rebuilding the aggregate SCOL AVL tree -NOOP for now");
    QOSEA_TRC_EVT(qosea::tp::int_dpa_qosea_shmwin_integrity_check_1a);
  }
  // An interrupted update of the interface tree gets no repair here: the attach fails and
  // window_attach() moves the window aside.
  if (h->if_tree.update_in_progress == 1)
    return damaged(DNX_QOSEA_FAULT_DB_CORRUPTED, "The remote interface AVL tree is corrupted ");
  for (uint32_t i = 0; i < h->npu_count; ++i) {
    err = npu_ctx_check(&h->npu_ctx_array[i]);
    if (err != 0) return err;
  }
  err = dpa_qosea_pthread_mutex_init(&h->agg_scol_tree.mutex.m);
  if (err == 0) err = dpa_qosea_scol_tree_reinit(&h->agg_scol_tree);
  if (err != 0) return err;
  QOSEA_TRC_EVT(qosea::tp::int_dpa_qosea_shmwin_integrity_check_20);
  err = dpa_qosea_scol_tree_sanity_check(&h->agg_scol_tree);
  if (err == 0) err = dpa_qosea_if_tree_reinit(1);
  if (err == 0) err = dpa_qosea_if_tree_sanity_check(1);
  if (err == 0) err = dpa_qosea_distrib_consumer_mark_entries(1, 0xffff);
  if (err != 0) return err;
  QOSEA_TRC_EVT(qosea::tp::int_dpa_qosea_shmwin_integrity_check_21);
  return 0;
}

// Lets other modules record a reason under the same first-fault rule. The text is passed as an
// argument to "%s", so a percent sign in it is printed as it stands.
uint32_t dpa_qosea_shmwin_damaged(dnx_qosea_fault_en kind, const char *text) {
  return damaged(kind, "%s", text != nullptr ? text : "");
}

// The list and the table hold the same records, so either can be rebuilt while the other is good.
// With both good it does nothing and returns 0.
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
    // Empties the list and clears its dirty mark before the walk appends each record; without
    // this, records would be added behind the old, broken chain.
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

// A contended caller announces itself in main_waiting, which the statistics pass can read through
// dpa_qosea_npu_ctx_main_waiting(), then blocks. A non-zero return comes from the lock call or a
// null context, and the mutex must then not be taken as held.
uint32_t dpa_qosea_npu_ctx_lock(npu_ctx *ctx) {
  if (ctx == nullptr) return QOSEA_INVALID_INPUT;
  // Nothing to wait for, so nothing to announce (an announcement here would end another thread's).
  if (pthread_mutex_trylock(&ctx->mutex.m) == 0) return 0;
  // Relaxed order is enough because the word is only a request to give way; the mutex itself
  // orders access to the data.
  main_waiting_ref(ctx).store(1, std::memory_order_relaxed);
  uint32_t err = dpa_qosea_pthread_mutex_lock(&ctx->mutex.m);
  // Withdrawn before the handoff signal, so the pass does not wake to a request already met. Both
  // steps run even if the lock call failed, or the pass would go on waiting for its turn.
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
  // The const_cast is there because atomic_ref is formed on a non-const object; the word is only
  // loaded. There is no null test, so ctx must be valid.
  return std::atomic_ref<uint32_t>(const_cast<npu_ctx *>(ctx)->main_waiting).load(std::memory_order_relaxed);
}

// Puts the process back to having no window and no ownership, so dpa_qosea_shmwin_context_alloc()
// can run again in it. The ownership is given up even if no window was open.
void qosea_shm_reset_for_test(void) {
  if (shmwin_ctx != nullptr) shmwin_close(g_shmwin_id, 0);
  shmwin_disown(QOSEA_SHMWIN_NAME);
  shmwin_ctx = nullptr;
  g_shmwin_id = 0;
}
