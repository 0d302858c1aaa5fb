// The statistics collection service: the context, the thread "eth stats thd" on "/dev/chan/ether_stat", the NetIO
// connection, the collector binding and its stats-type answer.
#include <errno.h>
#include <pthread.h>
#include <safe_str_lib.h>
#include <stdlib.h>
#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/evm/evm_loop.h"
#include "hostos/ltrace/ltrace.h"
#include "hostos/platform/platform.h"
#include "hostos/procmgr/procmgr.h"
#include "portstats_blocks.h"

extern "C" {
// Keeps the service in one heap context, reached through this pointer because the NetIO callbacks
// and the type registration handler ignore the pointers passed to them. Init creates the event
// manager first, attaches the NetIO connection and the collector binding to it, and last starts
// the thread that dispatches its events. The NetIO callbacks bind and drop the handle that counter
// reads use. The registration handler learns the collector's number for the detailed type and asks
// for a new cached answer when it changes. Termination pushes the remaining counters, then
// unbinds.
eth_stats_ctx_t *velkor_eth_stat_ctx = nullptr;
}

namespace {

constexpr size_t kRxSize = 65536;
// Handed to both the event manager's attributes and the dispatch context, so it has static storage
// and outlives the loop that uses it.
unsigned char rx_buffer[kRxSize];
pthread_t stats_thread;
// True only between a successful thread creation and stop_stats_thread, so a simulated platform or
// a failed init leaves nothing to join.
bool stats_thread_started = false;

constexpr const char *kEther = "Ether";
constexpr const char *kDetailed = "Detailed";

// Each comparison is bounded by the field size, so a field without a terminator is not read past
// its end. The terminator takes part in the match: "Ethernet" does not pass for "Ether".
bool is_ether_detailed(const scol_stats_type &t) {
  return strncmp(t.daemon, kEther, sizeof t.daemon) == 0 && strncmp(t.type, kDetailed, sizeof t.type) == 0;
}

// The collector binding; on failure the service runs unbound.
void bind_collector(eth_stats_ctx_t *ctx) {
  const scol_bind_info bind{1, 0, ctx->evm};
  int rc = scol_bind(&bind, 0, &ctx->scol_hdl);
  if (rc == 0) {
    const scol_callback_info cb{eth_stats_bulk_handler, 0, nullptr, eth_stats_handler, 0, nullptr, 30, 0};
    rc = scol_specify_callback(ctx->scol_hdl, &cb, 52, &ctx->scol_cb_hdl);
    if (rc == 0) {
      scol_stats_type type{};
      // The length is capped at one below the field size, which leaves room for the terminator.
      strncpy_s(type.daemon, sizeof type.daemon, kEther, strnlen_s(kEther, sizeof type.daemon - 1));
      strncpy_s(type.type, sizeof type.type, kDetailed, strnlen_s(kDetailed, sizeof type.type - 1));
      rc = scol_register_stats_type(ctx->scol_hdl, 1, &type, vether_stats_type_register_handler, nullptr, 0);
    }
    // Reached only after scol_bind succeeded, so a failure in either later step gives the binding
    // back before the handles are set to null.
    if (rc != 0) (void)scol_unbind(ctx->scol_hdl, 0);
  }
  if (rc != 0) {
    ctx->scol_hdl = nullptr;
    ctx->scol_cb_hdl = nullptr;
    PS_DEBUG(scol_init_failed, rc);
    return;
  }
  PS_DEBUG(scol_initialized);
}

cerrno init_failed(cerrno rc) {
  PS_DEBUG(ctx_init_failed, rc);
  return rc;
}

}  // namespace

// The loop is stopped before the join because the thread returns only once its dispatch ends. The
// flag drops before the join too, so a second call returns 0 instead of joining the same thread
// again.
int portstats::stop_stats_thread() {
  if (!stats_thread_started) return 0;
  eth_stats_ctx_t *ctx = velkor_eth_stat_ctx;
  if (ctx != nullptr && ctx->evm != nullptr) hostos_evm_stop(ctx->evm);
  stats_thread_started = false;
  return pthread_join(stats_thread, nullptr);
}

extern "C" {

cerrno ethernet_statsd_init(void) {
  auto *ctx = static_cast<eth_stats_ctx_t *>(calloc(1, sizeof(eth_stats_ctx_t)));
  if (ctx == nullptr) return init_failed(CERR_POSIX_ENOMEM);
  // Published before the remaining steps because eth_netio_conn_open_cb takes the context from
  // here, and the connection is opened further down in this function.
  velkor_eth_stat_ctx = ctx;
  ctx->phy_idb_tree = nullptr;
  ctx->esb_rebuild = 0;
  ctx->evm_attr = eth_stats_evm_attr{0, rx_buffer, kRxSize};

  // Cleared so that the number tested after a failed create cannot be a leftover from an earlier
  // call.
  errno = 0;
  ctx->evm = event_manager_create(0, "/dev/chan/ether_stat", 0x1008, &ctx->evm_attr);
  if (ctx->evm == nullptr) {
    // A failure that left no error number still ends the init with one.
    const cerrno rc = static_cast<cerrno>(errno != 0 ? errno : CERR_POSIX_ENOMEM);
    PS_DEBUG(evm_create_failed);
    return init_failed(rc);
  }
  // Filled only now because it carries the event manager pointer; the thread dispatches from this
  // stored context.
  ctx->evm_dispatch = event_context_t{ctx->evm, 0, rx_buffer, kRxSize, 0, 0, 0};

  if (const cerrno rc = eth_netio_init(ctx)) return init_failed(rc);
  int count = 0;
  if (const int rc = sysmgr_get_respawn_count(&count)) return init_failed(static_cast<cerrno>(rc));
  if (const int rc = vether_stats_lock_init(&ctx->reg_lock)) return init_failed(static_cast<cerrno>(rc));
  if (const int rc = vether_stats_lock_init(&ctx->stats_lock)) return init_failed(static_cast<cerrno>(rc));
  uint32_t type_rev[2] = {};
  if (const int rc = platform_get_hw_board_type_revision(&type_rev[0], &type_rev[1], nullptr, nullptr)) {
    PS_DEBUG(board_type_failed, rc);
    return static_cast<cerrno>(rc);
  }
  // The length comes from the destination, so board_type_rev must not grow beyond the two 32-bit
  // words of type_rev.
  memcpy(ctx->board_type_rev, type_rev, sizeof ctx->board_type_rev);

  // Must follow both lock initialisations: the registration handler takes reg_lock and the two
  // statistics handlers take stats_lock. A failed binding does not fail the init.
  bind_collector(ctx);
  // A simulated platform reports success with no thread, so nothing here dispatches the event
  // manager.
  if (platform_is_sim_platform()) return 0;

  // The host's thread keeps its own signal mask; the statistics thread runs with the platform's two blocked.
  if (hostos_thread_create_masked(&stats_thread, nullptr, eth_stats_thread_main, ctx) != 0) {
    PS_DEBUG(thread_create_failed);
    return CERR_POSIX_EINVAL;
  }
  stats_thread_started = true;
  return 0;
}

void *eth_stats_thread_main(void *arg) {
  auto *ctx = static_cast<eth_stats_ctx_t *>(arg);
  set_thread_name(pthread_self(), "eth stats thd");
  const int rc = hostos::evm_dispatch(ctx->evm_dispatch);
  PS_DEBUG(thread_loop_ended, rc);
  return nullptr;
}

// Can be called again: an existing connection is kept and 0 is returned. A failed setup leaves
// netio_conn null, so the next call starts from the beginning.
cerrno eth_netio_init(eth_stats_ctx_t *ctx) {
  if (ctx == nullptr) return CERR_POSIX_EINVAL;
  if (ctx->netio_conn != nullptr) return 0;
  int rc = event_conn_create(&ctx->netio_conn, ctx->evm, eth_netio_conn_open_cb, nullptr, 2);
  if (rc != 0) {
    PS_DEBUG(netio_conn_create_failed, cerr_strerror(static_cast<uint32_t>(rc)));
  } else if ((rc = event_conn_notify(ctx->netio_conn, 0x6000, eth_netio_conn_notify_cb)) != 0) {
    PS_DEBUG(netio_notify_failed, rc);
  } else {
    rc = event_conn_open(ctx->netio_conn);
    // A pending open is not an error, so it is turned into 0 before the common failure path below
    // would destroy the connection.
    if (static_cast<uint32_t>(rc) == EVENT_CONN_OPEN_PENDING) {
      PS_DEBUG(netio_open_pending);
      rc = 0;
    } else if (rc != 0) {
      PS_DEBUG(netio_open_failed, cerr_strerror(static_cast<uint32_t>(rc)));
    }
  }
  if (rc != 0) {
    PS_DEBUG(netio_setup_failed, rc);
    if (ctx->netio_conn != nullptr) (void)event_conn_destroy(ctx->netio_conn);
    ctx->netio_conn = nullptr;
  }
  return static_cast<cerrno>(rc);
}

}  // extern "C"

// Returns the descriptor of a fresh NetIO binding, or -1 on failure. If the bind works but the
// descriptor query fails, the handle stays in the context and the next open unbinds it first.
int eth_netio_conn_open_cb(void *) {
  eth_stats_ctx_t *ctx = velkor_eth_stat_ctx;
  if (ctx == nullptr) return -1;
  if (ctx->netio_hdl != nullptr) {
    if (const int rc = netio_unbind(ctx->netio_hdl, 0))
      PS_DEBUG(netio_stale_unbind_failed, rc);
    ctx->netio_hdl = nullptr;
  }
  const netio_bind_info info{1, 0, "vether_stats", ctx->evm};
  int fd = -1;
  int rc = netio_bind(&info, 0, &ctx->netio_hdl);
  if (rc == 0) rc = netio_get_conn_fd(ctx->netio_hdl, &fd);
  if (rc != 0) {
    PS_DEBUG(netio_bind_failed, rc);
    return -1;
  }
  return fd;
}

// Drops the binding and nulls the handle, so the next open callback does not try to unbind it a
// second time.
int eth_netio_conn_notify_cb(event_conn_t *, uint32_t, void *) {
  eth_stats_ctx_t *ctx = velkor_eth_stat_ctx;
  if (ctx == nullptr) return 0;
  if (const int rc = netio_unbind(ctx->netio_hdl, 0))
    PS_DEBUG(netio_unbind_failed, rc);
  ctx->netio_hdl = nullptr;
  return 0;
}

extern "C" {

// Reads one interface straight into the caller's record: the list holds just &ifh and the count is
// 1. The record is not added to the interface's accumulated counters.
cerrno ethernet_get_netio_stats(uint32_t ifh, stats_ifstats_generic *rec) {
  eth_stats_ctx_t *ctx = velkor_eth_stat_ctx;
  if (rec == nullptr || ctx == nullptr) return CERR_POSIX_EINVAL;
  const netio_ifh_list ifhs{&ifh, 0};
  netio_results out{rec};
  const int rc = netio_api_get_generic_stats(ctx->netio_hdl, 1, &ifhs, STATS_BLOCK_GENERIC, &out);
  if (rc != 0) PS_DEBUG(netio_stats_failed, ifh, rc);
  return static_cast<cerrno>(rc);
}

// The push comes first because it needs the collector handles that the unbind ends. If stats_lock
// cannot be taken the push is skipped, but the unbind still happens. The two locks are held one
// after the other, never together.
void ethernet_statsd_term(void) {
  eth_stats_ctx_t *ctx = velkor_eth_stat_ctx;
  if (ctx == nullptr) return;
  if (vether_stats_lock(&ctx->stats_lock) == 0) {
    portstats::push_all_at_term(ctx);
    vether_stats_unlock(&ctx->stats_lock);
  }
  // The registrations read the binding under reg_lock on the statistics thread.
  const int locked = vether_stats_lock(&ctx->reg_lock);
  if (const int rc = scol_unbind(ctx->scol_hdl, 0))
    PS_DEBUG(scol_unbind_failed, rc);
  ctx->scol_hdl = nullptr;
  ctx->scol_cb_hdl = nullptr;
  if (locked == 0) vether_stats_unlock(&ctx->reg_lock);
}

}  // extern "C"

void vether_stats_type_register_handler(void *, uint32_t count, scol_stats_type *types) {
  eth_stats_ctx_t *ctx = velkor_eth_stat_ctx;
  if (ctx == nullptr) return;
  // The ids are read on the host's thread under reg_lock and the rebuild flag under stats_lock: each is written under
  // its lock, one lock at a time.
  if (vether_stats_lock(&ctx->reg_lock) != 0) return;
  bool matched = false, rebuild = false;
  for (uint32_t i = 0; types != nullptr && i < count; i++) {
    const scol_stats_type &t = types[i];
    if (!is_ether_detailed(t)) {
      PS_DEBUG(stats_type_other, t.daemon, t.type, t.id);
      continue;
    }
    // Entries in the cached block carry the old number, so only a changed id asks for a rebuild.
    // From an initial 0, id 7 triggers one; a repeated 7 does not.
    if (t.id != ctx->detailed_type_id) {
      ctx->detailed_type_id = t.id;
      rebuild = true;
    }
    // Keeps the first match while detailed_type_id follows the last: ids 7 then 9 leave
    // stats_type_id 7 and detailed_type_id 9.
    if (!matched) ctx->stats_type_id = t.id;
    matched = true;
  }
  ctx->match_count = matched ? 1 : 0;
  if (ctx->stats_reg_unreg_pending) {
    // Runs with reg_lock held. The pending mark is cleared only on success, so a failure is tried
    // again at the next registration.
    const cerrno rc = vether_stats_reg_pending_intfs();
    if (rc == 0)
      ctx->stats_reg_unreg_pending = 0;
    else
      PS_DEBUG(reg_pending_failed, static_cast<int>(rc), cerr_strerror(rc));
  }
  // Set even when the list was null or held no matching type.
  ctx->stats_init_done = 1;
  vether_stats_unlock(&ctx->reg_lock);
  // Uses the local flag because reg_lock is already released here.
  if (rebuild && vether_stats_lock(&ctx->stats_lock) == 0) {
    ctx->esb_rebuild = 1;
    vether_stats_unlock(&ctx->stats_lock);
  }
}

// Process-wide state goes between tests of one program: the thread first, then what it read.
void portstats::reset_for_tests() {
  (void)stop_stats_thread();
  eth_stats_ctx_t *ctx = velkor_eth_stat_ctx;
  // Nulled before the teardown so that a callback running from here on finds no context and
  // returns.
  velkor_eth_stat_ctx = nullptr;
  if (ctx != nullptr) {
    eth_db_delete_walk_phy_idbs(
        ctx, [](eth_phy_idb_type *idb, void *c) { eth_db_phy_idb_delete(static_cast<eth_stats_ctx_t *>(c), idb); return 0; },
        ctx);
    // Works after the phy-IDBs are gone because freeing a block releases its lists without
    // following the pointers in them.
    drop_cached_block(ctx);
    // The connection was created on the event manager, so it goes first.
    if (ctx->netio_conn != nullptr) (void)event_conn_destroy(ctx->netio_conn);
    if (ctx->evm != nullptr) (void)event_manager_destroy(ctx->evm);
    free(ctx);
  }
  for (ed_trace_buf_desc &b : debug.buf) {
    ltrace_close(static_cast<ltrace_handle_t>(b.handle));
    b.handle = nullptr;
  }
  reset_window_for_tests();
}
