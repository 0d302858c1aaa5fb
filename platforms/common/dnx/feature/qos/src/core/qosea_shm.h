// The agent's shared-memory window "dpa_qosea_shm": its header and per-NPU contexts (stored formats, native byte
// order, raw pointers: the window maps at the same address in every process), the allocator every region of the
// window uses, and the window's own region. The open, build and re-attach are the window kit's (shmkit/window.h),
// walking start-up's table of regions.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "qosea_lock.h"
#include "qosea_scol_tree.h"
#include "qosea_syslog.h"
#include "qosea_types.h"

struct if_qos;
struct par_child_info;
typedef struct shm_htable dpa_qosea_htable;
namespace shmkit {
struct region;
}

// The statistics-collection tree record (dpa_qosea_scol_tree) is in qosea_scol_tree.h, the mutex slot in qosea_lock.h.

// The remote-interface tree's control block (32 bytes; its code is qosea_iftree.cpp).
struct avl_tree;
struct dpa_qosea_if_tree_rec {
  uint32_t update_in_progress;  // 0: 1 while a node is linked or unlinked
  uint32_t pad;
  avl_tree *if_tree;            // 8
  void *search_node;            // 16: the search and delete key
  uint32_t tree_size;           // 24
  uint32_t tree_type;           // 28
};

struct npu_ctx {
  uint8_t npu_id;                              // 0
  uint8_t pad1[7];
  qosea_mutex_slot mutex;                      // 8: guards if_qos_hash_table and stats_ll
  uint32_t main_waiting;                       // 144: event thread waiting for the mutex (atomic access)
  uint32_t pad2;
  dpa_qosea_htable *if_qos_hash_table;        // 152
  dpa_qosea_htable *stats_hash_table;         // 160
  uint32_t stats_ll_dirty;                     // 168
  uint32_t pad3;
  if_qos *stats_ll_head;                       // 176
  if_qos *stats_ll_tail;                       // 184
  if_qos *stats_ll_cursor;                     // 192
  uint32_t stats_ll_count;                     // 200
  uint32_t pad4;
  dpa_qosea_scol_tree scol_tree;               // 208
  uint32_t pcinfo_len;                         // 376
  uint32_t pad5;
  par_child_info *par_child_info_array;        // 384
  uint32_t par_child_info_count;               // 392
  uint32_t pad6;
  void *intf_default_qids;                     // 400: 64 bytes per physical port
};

struct dpa_qosea_shmwin_hdr {
  uint32_t magic_head;                         // 0
  uint32_t version;                            // 4
  uint32_t initialized;                        // 8
  uint32_t id;                                 // 12
  uint32_t reserved;                           // 16
  uint32_t npu_count;                          // 20
  npu_ctx *npu_ctx_array;                      // 24
  uint32_t max_bundles;                        // 32
  uint32_t pad1;
  void *bundle_array;                          // 40
  void *bundle_array1;                         // 48
  uint32_t bundle_active_cnt;                   // 56
  uint32_t bundle_active_cnt1;                  // 60
  dpa_qosea_scol_tree agg_scol_tree;           // 64
  void *res_bank;                              // 232
  dpa_qosea_if_tree_rec if_tree;               // 240
  uint32_t stop_stats_polling;                 // 272
  uint32_t stats_poll_period_2;                // 276
  uint32_t stats_poll_period_1;                // 280
  uint32_t stats_poll_elapsed_2;               // 284
  uint32_t stats_poll_elapsed_1;               // 288
  uint32_t pad2;
  void *spi_table1;                            // 296
  void *spi_table2;                            // 304
  void *spi_id_list;                           // 312
  uint32_t magic_tail;                         // 320
  uint32_t pad3;
};

static_assert(sizeof(dpa_qosea_scol_tree) == 168 && offsetof(dpa_qosea_scol_tree, mutex) == 8, "scol tree record");
static_assert(sizeof(dpa_qosea_if_tree_rec) == 32 && offsetof(dpa_qosea_if_tree_rec, if_tree) == 8 &&
                  offsetof(dpa_qosea_if_tree_rec, search_node) == 16 && offsetof(dpa_qosea_if_tree_rec, tree_size) == 24 &&
                  offsetof(dpa_qosea_if_tree_rec, tree_type) == 28,
              "remote tree control block");
static_assert(sizeof(npu_ctx) == 408, "npu_ctx size");
static_assert(offsetof(npu_ctx, mutex) == 8 && offsetof(npu_ctx, main_waiting) == 144 &&
                  offsetof(npu_ctx, if_qos_hash_table) == 152 && offsetof(npu_ctx, stats_hash_table) == 160 &&
                  offsetof(npu_ctx, stats_ll_dirty) == 168 && offsetof(npu_ctx, stats_ll_head) == 176 &&
                  offsetof(npu_ctx, stats_ll_tail) == 184 && offsetof(npu_ctx, stats_ll_cursor) == 192 &&
                  offsetof(npu_ctx, stats_ll_count) == 200 && offsetof(npu_ctx, scol_tree) == 208 &&
                  offsetof(npu_ctx, pcinfo_len) == 376 && offsetof(npu_ctx, par_child_info_array) == 384 &&
                  offsetof(npu_ctx, par_child_info_count) == 392 && offsetof(npu_ctx, intf_default_qids) == 400,
              "npu_ctx offsets");
static_assert(sizeof(dpa_qosea_shmwin_hdr) == 328, "window header size");
static_assert(offsetof(dpa_qosea_shmwin_hdr, version) == 4 && offsetof(dpa_qosea_shmwin_hdr, initialized) == 8 &&
                  offsetof(dpa_qosea_shmwin_hdr, id) == 12 && offsetof(dpa_qosea_shmwin_hdr, npu_count) == 20 &&
                  offsetof(dpa_qosea_shmwin_hdr, npu_ctx_array) == 24 &&
                  offsetof(dpa_qosea_shmwin_hdr, max_bundles) == 32 &&
                  offsetof(dpa_qosea_shmwin_hdr, bundle_array) == 40 &&
                  offsetof(dpa_qosea_shmwin_hdr, bundle_array1) == 48 &&
                  offsetof(dpa_qosea_shmwin_hdr, bundle_active_cnt) == 56 &&
                  offsetof(dpa_qosea_shmwin_hdr, bundle_active_cnt1) == 60,
              "window header: identity and bundles");
static_assert(offsetof(dpa_qosea_shmwin_hdr, agg_scol_tree) == 64 &&
                  offsetof(dpa_qosea_shmwin_hdr, agg_scol_tree.mutex) == 72 &&
                  offsetof(dpa_qosea_shmwin_hdr, res_bank) == 232 && offsetof(dpa_qosea_shmwin_hdr, if_tree) == 240 &&
                  offsetof(dpa_qosea_shmwin_hdr, stop_stats_polling) == 272 &&
                  offsetof(dpa_qosea_shmwin_hdr, stats_poll_period_2) == 276 &&
                  offsetof(dpa_qosea_shmwin_hdr, stats_poll_period_1) == 280 &&
                  offsetof(dpa_qosea_shmwin_hdr, stats_poll_elapsed_2) == 284 &&
                  offsetof(dpa_qosea_shmwin_hdr, stats_poll_elapsed_1) == 288 &&
                  offsetof(dpa_qosea_shmwin_hdr, spi_table1) == 296 &&
                  offsetof(dpa_qosea_shmwin_hdr, spi_table2) == 304 &&
                  offsetof(dpa_qosea_shmwin_hdr, spi_id_list) == 312 &&
                  offsetof(dpa_qosea_shmwin_hdr, magic_tail) == 320,
              "window header: trees, polling, instances, tail");

constexpr uint32_t QOSEA_SHMWIN_MAGIC_HEAD = 0xace00fdbu;
constexpr uint32_t QOSEA_SHMWIN_MAGIC_TAIL = 0x13578642u;
constexpr uint32_t QOSEA_SHMWIN_VERSION = 1;
constexpr const char *QOSEA_SHMWIN_NAME = "dpa_qosea_shm";
constexpr size_t QOSEA_BUNDLE_REC_SIZE = 96;
constexpr size_t QOSEA_DEFAULT_QIDS_SIZE = 64;

extern "C" {
extern dpa_qosea_shmwin_hdr *shmwin_ctx;
}

// Owns, opens and checks the window over a table of regions, walked in order: every row's build on a fresh window;
// on a built one every row's check, then every row's restore; then every row's ready hook. Start-up's table and
// its entry: dpa_qosea_shmwin_context_alloc (qosea_init.h).
uint32_t dpa_qosea_shmwin_start(const shmkit::region *rows, size_t count, uint32_t is_restart);
// The window's own region, the first row: the header and the per-NPU contexts (tables, lists, default queue ids,
// parent/child tables, mutexes); ready resets the statistics polling words.
uint32_t dpa_qosea_shmwin_region_build(void);
uint32_t dpa_qosea_shmwin_region_check(void);
uint32_t dpa_qosea_shmwin_region_restore(void);
uint32_t dpa_qosea_shmwin_region_ready(void);
// For the regions' checks: an address found stored is a live block of the window with room for `need` bytes (or
// null where `nullable`); a stored table's block and buckets likewise; a stored address that is not, reported as
// the start's reason (DATABASE_CORRUPTED) naming `what`. Answers QOSEA_SHMWIN_DAMAGED.
bool dpa_qosea_shmwin_stored_block(const void *p, size_t need, bool nullable);
bool dpa_qosea_shmwin_stored_table(const dpa_qosea_htable *t);
uint32_t dpa_qosea_shmwin_stored_fault(const char *what);
// The window allocator (also the hash tables' allocate callback): 0 or a code of the agent's family.
int dpa_qosea_shmwin_alloc(void **ptr_out, size_t size);
void dpa_qosea_shmwin_free(void *ptr);
dpa_qosea_shmwin_hdr *dpa_qosea_shmwin_context_get(void);
// The window's id, as the kit gave it at this start (the header keeps it to tell a window of another start).
uint32_t dpa_qosea_shmwin_id(void);
uint32_t dpa_qosea_npu_context_get(uint8_t npu_id, npu_ctx **out);
void dpa_qosea_stats_ll_init(npu_ctx *ctx);
uint32_t dpa_qosea_mark_if_qos_out_of_sync(if_qos *rec);
void dpa_qosea_get_stats_poll_info(uint32_t *due_1, uint32_t *due_2);
int dpa_qosea_main_stop_stats_polling(void);
// A part of the stored window that the re-attach cannot use: keeps the first reason found at this start and the
// record that reports it, and answers QOSEA_SHMWIN_DAMAGED. The start moves the window aside and builds a fresh one.
uint32_t dpa_qosea_shmwin_damaged(dnx_qosea_fault_en kind, const char *text);
uint32_t dpa_qosea_npu_ctx_recover(npu_ctx *ctx);

// The NPU mutex as every thread but the statistics pass takes it: a free mutex (or one this thread holds already)
// is taken at once; a busy one is waited for with the wait announced (set, lock, clear), so that the pass lets go
// after the interface it is reading. Returns the lock's code.
uint32_t dpa_qosea_npu_ctx_lock(npu_ctx *ctx);
uint32_t dpa_qosea_npu_ctx_unlock(npu_ctx *ctx);
// The statistics thread's read of the flag.
uint32_t dpa_qosea_npu_ctx_main_waiting(const npu_ctx *ctx);

// Test hook: close the window in this process and forget it (the window itself stays).
void qosea_shm_reset_for_test(void);

// dpa_qosea_npu_ctx_lock for the length of a scope; held() tells whether the mutex was taken, result() its code.
class qosea_npu_lock {
 public:
  explicit qosea_npu_lock(npu_ctx *ctx) : ctx_(ctx), rc_(dpa_qosea_npu_ctx_lock(ctx)) {}
  ~qosea_npu_lock() {
    if (rc_ == 0) dpa_qosea_npu_ctx_unlock(ctx_);
  }
  qosea_npu_lock(const qosea_npu_lock &) = delete;
  qosea_npu_lock &operator=(const qosea_npu_lock &) = delete;
  bool held() const { return rc_ == 0; }
  uint32_t result() const { return rc_; }

 private:
  npu_ctx *ctx_;
  uint32_t rc_;
};
