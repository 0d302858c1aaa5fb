// libportstats: what the library exports (the main-port agent's calls, the window, the service, the phy-IDB tree
// and its lock), and the names its parts share inside it.
#pragma once

#include <stdint.h>

#include "hostos/debug/debug.h"
#include "portstats_records.h"
#include "portstats_tp.h"

// Exported (libportstats.map); the library builds with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {

// ---- Front ----
cerrno vether_plat_stats_init(int unused);
cerrno vether_plat_intf_stats_create(int32_t num_intf, const ifhtype *ifhandles, uint32_t *unused1, uint32_t *unused2,
                                     vether_stat_handle_t *stat_handles, cerrno *unused3);
cerrno vether_plat_intf_stats_delete(int32_t num_intf, const ifhtype *ifhandles, const vether_stat_handle_t *unused);
cerrno vether_stats_reg_pending_intfs(void);
cerrno eth_get_hw_stats(uint32_t ifh, void *hw_stats, uint32_t read_mode, uint64_t *timestamp);
cerrno vether_stats_mark_all_idbs(void);
cerrno vether_stats_sweep_all_idbs(void);

// ---- The "ether_stats" window ----
extern eth_stats_shm_hdr_type *velkor_eth_stats_shm_ctx;
extern int32_t respawn_count;
cerrno velkor_eth_stats_db_init(void);
cerrno velkor_eth_stats_shm_init(void);
cerrno velkor_eth_stats_client_shm_open(void);
void velkor_eth_stats_shm_avl_fn_init(void);
cerrno velkor_eth_stats_insert_info(const eth_stats_shm_info_type *data, eth_stats_shm_info_type **out);
cerrno velkor_eth_stats_get_info_data(uint32_t ifh, eth_stats_shm_info_type **out);
cerrno velkor_eth_stats_entry_delete(eth_stats_shm_info_type *rec);
cerrno velkor_eth_stats_walk_shm_db(eth_stats_shm_walk_arg *arg);
int velkor_eth_stats_shm_db_walker(void *node, void *arg);
cerrno velkor_eth_stats_shmem_malloc(void **out, uint32_t size);
void *velkor_eth_stats_shmem_malloc_avl_fn(size_t size);
void velkor_eth_stats_shmem_free(void *addr);
int velkor_eth_stats_compare(const void *a, const void *b);
int velkor_eth_stats_test_insert_n_read(void);
int velkor_eth_stats_test_db_read(void);

// ---- Statistics collection service ----
extern eth_stats_ctx_t *velkor_eth_stat_ctx;
cerrno ethernet_statsd_init(void);
void ethernet_statsd_term(void);
void *eth_stats_thread_main(void *ctx);
cerrno eth_netio_init(eth_stats_ctx_t *ctx);
cerrno ethernet_get_netio_stats(uint32_t ifh, stats_ifstats_generic *rec);
// The collector's handlers: the periodic answer, the on-demand answer (written into the requests) and the release
// of either; stats_lock is held from a handler's successful answer to its release.
int eth_stats_bulk_handler(void *ctx, void *unused, uint32_t *out_options, uint32_t *count, void **data,
                           scol_free_fn *free_fn, void **free_ctx);
int eth_stats_handler(void *ctx, void *unused, uint32_t *out_options, uint32_t *count, void **data,
                      scol_free_fn *free_fn, void **free_ctx);
void eth_stats_handler_free(void *cookie, uint32_t count, void *entries);

// ---- Phy-IDB tree and lock ----
cerrno eth_db_phy_idb_create(eth_stats_ctx_t *ctx, uint32_t ifh, eth_phy_idb_type **out);
cerrno eth_db_phy_idb_add(eth_stats_ctx_t *ctx, uint32_t ifh, eth_phy_idb_type **out);
void eth_db_phy_idb_delete(eth_stats_ctx_t *ctx, eth_phy_idb_type *idb);
eth_phy_idb_type *eth_db_idb_find(eth_stats_ctx_t *ctx, uint32_t ifh);
eth_phy_idb_type *eth_db_phy_idb_find(eth_stats_ctx_t *ctx, uint32_t ifh);
int eth_db_walk_phy_idbs(eth_stats_ctx_t *ctx, eth_db_phy_idb_walk_fn cb, void *user);
void eth_db_delete_walk_phy_idbs(eth_stats_ctx_t *ctx, eth_db_phy_idb_walk_fn cb, void *user);
eth_phy_idb_type *eth_db_idb_get_first(eth_stats_ctx_t *ctx, eth_phy_idb_type *start, eth_db_idb_iter *it);
eth_phy_idb_type *eth_db_idb_get_next(eth_db_idb_iter *it);
int vether_stats_lock_init(osag_mutex_type *lock);
int vether_stats_lock(osag_mutex_type *lock);
void vether_stats_unlock(osag_mutex_type *lock);

}  // extern "C"
#pragma GCC visibility pop

// ---- Inside the library ----

eth_phy_idb_type *eth_db_idb_lookup(eth_stats_ctx_t *ctx, uint32_t ifh, uint32_t want_phy);
int eth_db_phy_idb_compare(const void *a, const void *b);
int eth_db_walk_phy_idbs_cb(void *rec, void *arg);
cerrno vether_stats_reg_unreg(uint32_t ifh, bool reg);
int vether_stats_reg_pending_intfs_cb(eth_stats_shm_info_type *rec, void *user);
void vether_stats_type_register_handler(void *reg_ctx, uint32_t count, scol_stats_type *types);
int eth_netio_conn_open_cb(void *unused);
int eth_netio_conn_notify_cb(event_conn_t *conn, uint32_t event, void *unused);

namespace portstats {

// The library's debug instance "libportstats_velkor" and its file numbers.
extern ed_instance debug;
enum file_no : uint32_t { kFront = 0, kShm = 1, kService = 2, kDb = 3 };

// A broken invariant of the library's own ends the process with the assertion's text.
[[noreturn]] void assert_failed(const char *text);

// The allocation the phy-IDB's stats-type-4 object comes from (tests replace it to fail).
extern void *(*ext_stats_alloc)(size_t size);

// Ends and joins the statistics thread (tests, before what it reads goes); 0 when none ran.
int stop_stats_thread();
// Tests: forget the context (its thread joined first), the window's handle and key, the debug buffers.
void reset_for_tests();
void reset_window_for_tests();

}  // namespace portstats

namespace portstats {

// One diagnostic point of the catalogue (portstats.tracepoints): its static control record (printed, traced
// always) made at its first use, its text the catalogue's format, its arguments as many as the catalogue's words.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <portstats_tp::tp P, class... A>
void point(uint32_t line, A... args) {
  constexpr const portstats_tp::trace_point_info &row = portstats_tp::tp_info(P);
  static_assert(sizeof...(A) == row.words, "a point takes the catalogue's argument words");
  static const ed_point control{1, 0, row.point, line, row.file};
  ed_print_debug(&debug, &control, row.text, args...);
}
#pragma GCC diagnostic pop

}  // namespace portstats

#define PS_DEBUG(pt, ...) \
  portstats::point<portstats_tp::tp::pt>(static_cast<uint32_t>(__LINE__) __VA_OPT__(, ) __VA_ARGS__)
#define PS_ASSERT(cond, text) \
  do {                        \
    if (!(cond)) portstats::assert_failed(text); \
  } while (0)
