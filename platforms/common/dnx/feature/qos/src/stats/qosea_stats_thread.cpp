// The statistics thread: counter reads never hold up the host's event thread, on which every policy change runs.
#include "qosea_stats_thread.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "hostos/cerr/cerr.h"
#include "hostos/evm/evm.h"
#include "hostos/evm/evm_loop.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "hostos/thread/thread.h"
#include "qosea_core.h"
#include "qosea_datarate.h"
#include "qosea_pfcwd.h"
#include "qosea_remote_stats.h"
#include "qosea_scol.h"
#include "qosea_statsd_db.h"
#include "qosea_tp.h"

namespace {

constexpr uint32_t kBundleMember = 4;

// The timer pair oper_ctx.stats_timer points to (process memory: its handles belong to this process's manager).
dpa_qosea_timer g_timer;

// INIT_ERROR with the code's text from the C library (failures of the set-up's system calls).
void init_error_errno(const char *reason, uint32_t code) {
  QOSEA_SYSLOG(init_error, reason, code, strerror(static_cast<int>(code)));
}

// The selection of a record, in the order its rows are tested; the first row that matches decides.
struct pick {
  bool egress, marking, member, rm_in_sdk, ingress_due, egress_due, cem, ecn;
};
struct selection_row {
  bool (*test)(const pick &);
  bool read;
};
constexpr selection_row kSelection[] = {
    {[](const pick &p) { return p.egress && p.marking && !p.rm_in_sdk; }, false},
    {[](const pick &p) { return !p.egress && p.member; }, false},
    {[](const pick &p) { return p.rm_in_sdk && p.egress && p.marking && p.member; }, false},
    {[](const pick &p) { return !p.egress && p.ingress_due && !p.cem; }, true},
    {[](const pick &p) { return p.egress && p.egress_due; }, true},
    // An interface not due this tick is still read when its policy counts ECN marks and the platform does.
    {[](const pick &p) { return p.ecn && dpa_is_ecn_marking_stats_enabled() != 0; }, true},
};

// Test hook: the next start of the thread finds no memory for its loop buffer.
std::atomic<bool> g_fail_buffer{false};

void *loop_buffer() {
  if (g_fail_buffer.exchange(false)) return nullptr;
  return malloc(QOSEA_STATS_BUFFER_SIZE);
}

// What a test watches of the pass: each record just before the pass hands it to the data-rate update.
std::atomic<void (*)(if_qos *, void *)> g_observer{nullptr};
std::atomic<void *> g_observer_arg{nullptr};

// Gives the NPU mutex to the thread that announced its wait, and takes it back once that thread had it.
void yield_to_main(npu_ctx *ctx, uint8_t npu) {
  QOSEA_DBG(STATS, __LINE__, "NPU %u unlock npu mutex to make MAIN thread happy", npu);
  QOSEA_TRC_EVT(qosea::tp::stats_unlock_for_main, npu);
  if (dpa_qosea_pthread_mutex_unlock(&ctx->mutex.m) != 0) return;
  dpa_qosea_mutex_handoff_wait(ctx->npu_id, &ctx->main_waiting, QOSEA_STATS_HANDOFF_BOUND_MS);
  dpa_qosea_pthread_mutex_lock(&ctx->mutex.m);
  QOSEA_DBG(STATS, __LINE__, "NPU %u Re-lock npu mutex", npu);
  QOSEA_TRC_EVT(qosea::tp::stats_relock, npu);
}

// The walk of one NPU's records under its mutex. The cursor moves on before a record is worked on, and removing
// a record moves it past that record, so the walk stays on live records while the mutex is given up.
void walk_npu(npu_ctx *ctx, uint8_t npu, uint32_t ingress_due, uint32_t egress_due, uint32_t cleared) {
  if (dpa_qosea_pthread_mutex_lock(&ctx->mutex.m) != 0) return;
  ctx->stats_ll_cursor = dpa_qosea_first_if_qos_get_by_npu_id(npu);
  while (ctx->stats_ll_cursor != nullptr) {
    if_qos *rec = ctx->stats_ll_cursor;
    ctx->stats_ll_cursor = rec->ll_next;
    if (dpa_qosea_stats_record_selected(rec, ingress_due, egress_due)) {
      if (auto fn = g_observer.load()) fn(rec, g_observer_arg.load());
      dpa_qosea_update_data_rate(rec, ctx, cleared);
    }
    // While a poll's answer holds the mutex too, giving it up frees nothing: the waiter waits for the release.
    if (dpa_qosea_npu_ctx_main_waiting(ctx) != 0 && !dpa_qosea_stats_answer_held()) yield_to_main(ctx, npu);
  }
  dpa_qosea_pthread_mutex_unlock(&ctx->mutex.m);
}

// This card's node as the node-to-node group numbers nodes (bits 8-23 of the platform's node id): the watchdog
// keeps one drop record per node, local and remote alike.
uint32_t this_node(const dpa_qosea_oper_ctx *octx) { return (octx->node_id >> 8) & 0xFFFFu; }

// The local PFC drops gathered by the pass go to the watchdog, and the table starts empty for the next pass.
// false when the copy cannot be made (the table keeps its records).
bool send_local_pfc_drops(dpa_qosea_oper_ctx *octx) {
  dpa_qosea_pfc_local_lock();
  dpa_qosea_distrib_pfc_drop_st *table = dpa_qosea_pfc_local_drop_st_get();
  const uint32_t count = pfc_local_intf_count;
  QOSEA_DBG(STATS, __LINE__, "Local LC: PFC enabled intf count %d", static_cast<int>(count));
  if (table == nullptr || count == 0) {
    dpa_qosea_pfc_local_unlock();
    return true;
  }
  const size_t len = sizeof(dpa_qosea_distrib_pfc_drop_st) * count;
  void *copy = calloc(count, sizeof(dpa_qosea_distrib_pfc_drop_st));
  if (copy == nullptr) {
    dpa_qosea_pfc_local_unlock();
    QOSEA_DBG(ERR, __LINE__, "Calloc failed for local PFC drop stats");
    return false;
  }
  memcpy(copy, table, len);
  memset(table, 0, len);
  pfc_local_intf_count = 0;
  dpa_qosea_pfc_local_unlock();
  // Sent outside the table's lock: the watchdog takes its own.
  dnx_qosea_pfcwd_send_stats_msg(copy, static_cast<uint32_t>(len), this_node(octx), PFCWD_Q_DROP_STATS);
  free(copy);
  return true;
}

}  // namespace

bool dpa_qosea_stats_record_selected(const if_qos *rec, uint32_t ingress_due, uint32_t egress_due) {
  if (rec == nullptr) return false;
  const pick p{rec->direction == kEgress,
               rec->marking != 0,
               rec->ea_intf_type == kBundleMember,
               syspro_qosea_get_is_rm_in_sdk() != 0,
               ingress_due != 0,
               egress_due != 0,
               rec->is_cem != 0,
               rec->policy_type != 0};
  for (const selection_row &row : kSelection)
    if (row.test(p)) return row.read;
  return false;
}

void dpa_qosea_datarate_timer_hdlr(dpa_qosea_oper_ctx *octx) {
  if (octx == nullptr) return;
  const uint32_t cleared = dpa_qosea_scol_clear_all_current_cum_drop() == 0 ? 1 : 0;
  uint32_t ingress_due = 0, egress_due = 0;
  dpa_qosea_get_stats_poll_info(&ingress_due, &egress_due);
  for (uint32_t i = 0; i < octx->num_oper_npu_ctx && i <= UINT8_MAX; ++i) {
    const uint8_t npu = static_cast<uint8_t>(i);
    npu_ctx *ctx = nullptr;
    // Later NPUs, the PFC drops and the remote interfaces wait for the next tick.
    if (dpa_qosea_npu_context_get(npu, &ctx) != 0 || ctx == nullptr) return;
    walk_npu(ctx, npu, ingress_due, egress_due, cleared);
  }
  if (!send_local_pfc_drops(octx)) return;
  if (egress_due != 0) dpa_qosea_remote_stats_walk();
}

int dpa_qosea_stats_timer_hdlr(void *, void *ctx, int, int) {
  QOSEA_DBG(STATS, __LINE__, "Handling Stats timer ========================= ");
  auto *octx = static_cast<dpa_qosea_oper_ctx *>(ctx);
  if (octx == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Input oper_ctx is NULL");
    QOSEA_TRC_ERR(qosea::tp::stats_err_timer_no_ctx);
    return 0;
  }
  auto *timer = static_cast<dpa_qosea_timer *>(octx->stats_timer);
  void *tree = timer != nullptr ? timer->tree : nullptr;
  if (tree == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "timer_tree is null for timer %p", static_cast<void *>(timer));
    QOSEA_TRC_ERR(qosea::tp::stats_err_timer_no_tree, timer);
    return 0;
  }
  int type = -1;
  const hostos::timer_tick tick = hostos::timer_tick_check(tree, timer->leaf, QOSEA_STATS_LEAF_TYPE, &type);
  if (tick == hostos::timer_tick::not_expired) {
    QOSEA_DBG(ERR, __LINE__, "timer_tree %p not yet expired, returning...", tree);
    QOSEA_TRC_ERR(qosea::tp::stats_err_timer_not_expired, tree);
  } else if (tick == hostos::timer_tick::foreign) {
    QOSEA_DBG(ERR, __LINE__, "Unexpected leaf_type %u", static_cast<unsigned>(type));
    QOSEA_TRC_ERR(qosea::tp::stats_err_timer_leaf_type, static_cast<uint32_t>(type));
  }
  const bool run = tick == hostos::timer_tick::due;
  if (run) {
    if (dpa_qosea_main_stop_stats_polling() != 0)
      QOSEA_DBG(STATS, __LINE__, "----- Stats polling is OFF -----");
    else
      dpa_qosea_datarate_timer_hdlr(octx);
  }
  // A failed check must not end collection for good: the leaf is re-armed whenever it exists.
  if (timer->leaf != nullptr) mgd_timer_leaf_update(timer->leaf, mgd_timer_interval_t{QOSEA_STATS_PERIOD_S, 0});
  return 0;
}

namespace {

// The thread's loop buffer, set up and freed on the thread.
void *g_loop_buffer = nullptr;

int stats_setup(void *arg, void *evm, event_context_t &loop) {
  auto *octx = static_cast<dpa_qosea_oper_ctx *>(arg);
  octx->stats_evm = evm;
  octx->stats_timer = &g_timer;
  const int trc = dpa_qosea_timer_init(evm, &g_timer, QOSEA_STATS_LEAF_TYPE, QOSEA_STATS_PERIOD_S,
                                       dpa_qosea_stats_timer_hdlr, octx);
  if (trc != 0) {
    init_error_errno("Failed to initialize the stats timer", static_cast<uint32_t>(trc));
    return trc;
  }
  g_loop_buffer = loop_buffer();
  if (g_loop_buffer == nullptr) {
    init_error_errno("Unable to allocate buffer space for stats event manager", QOSEA_NO_MEMORY);
    return CERR_POSIX_ENOMEM;
  }
  // The collector's callbacks run on this manager, between ticks.
  if (const uint32_t brc = dpa_qosea_scol_init(octx); brc != 0) {
    qosea_syslog_init_error("Failed to bind to Statsd", brc);
    return CERR_POSIX_EIO;
  }
  loop.buffer = g_loop_buffer;
  loop.size = QOSEA_STATS_BUFFER_SIZE;
  return 0;
}

void stats_loop_ended(void *, int err) {
  // ESHUTDOWN: the manager was asked to stop (the test hook), not a failure.
  if (err != ESHUTDOWN) qosea_syslog_init_error("Failed to enter Stats event loop", static_cast<uint32_t>(err));
}

// The manager goes with the thread: nothing keeps its handles.
void stats_teardown(void *arg, void *evm) {
  auto *octx = static_cast<dpa_qosea_oper_ctx *>(arg);
  free(g_loop_buffer);
  g_loop_buffer = nullptr;
  if (octx->stats_evm == evm) octx->stats_evm = nullptr;
  if (octx->stats_timer == &g_timer) octx->stats_timer = nullptr;
  g_timer = dpa_qosea_timer{};
}

void stats_no_manager(void *, int err) {
  init_error_errno("Failed to create the Stats Event Manager", static_cast<uint32_t>(err));
}

// The product stops the thread only when the library goes (the record's end joins it: the thread runs the
// library's code); the test hook stops it between cases.
hostos::agent_thread g_thread({nullptr, 0, QOSEA_STATS_EVM_NAME, QOSEA_STATS_EVM_FLAGS,
                               {stats_setup, stats_loop_ended, stats_teardown, stats_no_manager}});

}  // namespace

void *dpa_qosea_stats_datarate_thread(void *arg) {
  auto *octx = static_cast<dpa_qosea_oper_ctx *>(arg);
  if (octx == nullptr) {
    init_error_errno("DNX QoS EA operation context structure is NULL", QOSEA_NULL_POINTER);
    return nullptr;
  }
  set_thread_name(pthread_self(), octx->qos_stats_model == 1 ? "dpa_qosea_statsd_thread" : "dpa_qosea_stats_thread");
  return g_thread.run(octx);
}

uint32_t dpa_qosea_stats_thread_create(dpa_qosea_oper_ctx *octx) {
  const int rc = g_thread.start_by(
      [octx](pthread_t *id) { return hostos_thread_create_masked(id, nullptr, dpa_qosea_stats_datarate_thread, octx); },
      octx);
  if (rc != 0) {
    QOSEA_DBG(ERR, 3481, "dpa_qosea_stats_thread_create() failed with err = %s", strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::stats_err_thread_create, rc);
    return static_cast<uint32_t>(rc);
  }
  QOSEA_DBG(INT, 3486, "dpa_qosea_stats_thread_create() OK");
  QOSEA_TRC_EVT(qosea::tp::stats_thread_create_done);
  return 0;
}

void qosea_stats_thread_fail_buffer(void) { g_fail_buffer.store(true); }

void qosea_stats_pass_observe(void (*fn)(if_qos *rec, void *arg), void *arg) {
  g_observer_arg.store(arg);
  g_observer.store(fn);
}

void *qosea_stats_thread_evm(void) { return g_thread.evm(); }

void qosea_stats_thread_stop(void) { g_thread.stop(); }
