// PFC watchdog: the interface table and its queue, the watchdog thread with its 100 ms poll, and the drops of a
// port from every node (their push into the NPU statistics object is in qosea_pfcwd_table.cpp).
#include "qosea_pfcwd.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/evm/evm.h"
#include "hostos/evm/evm_loop.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "hostos/thread/thread.h"
#include "portcodes/portcodes.h"
#include "qosea.h"
#include "qosea_core.h"
#include "qosea_policy.h"
#include "qosea_tp.h"

extern "C" {
// These arrays and counts live and die with the interface table: alloc_table creates the two
// arrays, free_table frees them, nulls the pointers and zeroes the counts. Both pointers are null
// whenever no table exists.
dpa_qosea_distrib_pfc_drop_st *pfc_local_drop_stats = nullptr;
dpa_qosea_distrib_pfc_drop_st *pfc_remote_drop_stats = nullptr;
uint32_t pfc_local_intf_count = 0;
uint32_t pfc_remote_intf_count = 0;
// Static storage, so free_table leaves it alone and qosea_pfcwd_stop zeroes it instead. The second
// dimension is the bound that dpa_qosea_pfcwd_intf_add checks a port's pp_port against before it
// takes the port into the table.
uint32_t pfc_stat_entry[QOSEA_PFC_NPU_UNITS][QOSEA_PFC_PP_PORTS];
}

namespace {

// One allocation holds the node-drop records of all slots. Entries only point into it, so an
// entry's node_drops must never be freed on its own, and two slots must never share a block.
dpa_qosea_pfc_node_drop_st *g_node_blocks = nullptr;  // QOSEA_PFCWD_MAX_INTFS x QOSEA_PFCWD_MAX_NODES
// Holds the table lock for a scope, so the many early returns in this source release it too.
// Copying is deleted because a second destructor would unlock the mutex twice.
struct table_guard {
  table_guard() { pthread_mutex_lock(qosea_pfcwd_table_lock()); }
  ~table_guard() { pthread_mutex_unlock(qosea_pfcwd_table_lock()); }
  table_guard(const table_guard &) = delete;
  table_guard &operator=(const table_guard &) = delete;
};

// Call with the table lock held. The table is missing when PFC is unsupported, with HQoS, outside
// 8p mode, and after a stop, so the senders and handlers test this and quietly do nothing.
bool have_table() { return oper_ctx.pfcwd_info != nullptr && oper_ctx.pfc_intf_arr != nullptr; }

// Works on a half-built table as well, since free accepts null, and a second call finds only
// nulls. The timer and queue hang off pfcwd_info, so release_attachments has to run first if
// attach has made them; afterwards nothing points to them.
void free_table() {
  free(oper_ctx.pfcwd_info);
  free(oper_ctx.pfc_intf_arr);
  free(pfc_local_drop_stats);
  free(pfc_remote_drop_stats);
  free(g_node_blocks);
  oper_ctx.pfcwd_info = nullptr;
  oper_ctx.pfc_intf_arr = nullptr;
  pfc_local_drop_stats = nullptr;
  pfc_remote_drop_stats = nullptr;
  g_node_blocks = nullptr;
  pfc_local_intf_count = 0;
  pfc_remote_intf_count = 0;
}

dpa_qosea_pfc_node_drop_st *slot_block(uint32_t i) {
  // Slot i owns the records from i * QOSEA_PFCWD_MAX_NODES up to the start of slot i + 1. The
  // product is computed in size_t, not in 32 bits.
  return g_node_blocks + static_cast<size_t>(i) * QOSEA_PFCWD_MAX_NODES;
}

// A slot starts empty with its own block of node-drop records.
void clear_slot(uint32_t i) {
  pfc_intf_entry &e = oper_ctx.pfc_intf_arr[i];
  // This wipes the node_drops pointer along with the rest, so the pointer must be set again before
  // the block behind it is cleared.
  memset(&e, 0, sizeof e);
  e.node_drops = slot_block(i);
  memset(e.node_drops, 0, sizeof(dpa_qosea_pfc_node_drop_st) * QOSEA_PFCWD_MAX_NODES);
}

// On failure this returns with the earlier allocations still in place; the caller runs free_table
// to drop them. The table lock must be held across both.
uint32_t alloc_table() {
  oper_ctx.pfcwd_info = static_cast<pfcwd_info *>(calloc(1, sizeof(pfcwd_info)));
  if (oper_ctx.pfcwd_info == nullptr) {
    QOSEA_DBG(ERR, 2076, "PFCWD info memory alloc failed");
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_alloc_info);
    return CERR_POSIX_ENOMEM;
  }
  oper_ctx.pfc_intf_arr = static_cast<pfc_intf_entry *>(calloc(QOSEA_PFCWD_MAX_INTFS, sizeof(pfc_intf_entry)));
  if (oper_ctx.pfc_intf_arr == nullptr) {
    QOSEA_DBG(ERR, 2084, "PFC WD DB intf array alloc failed");
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_alloc_table);
    return CERR_POSIX_ENOMEM;
  }
  pfc_local_drop_stats = static_cast<dpa_qosea_distrib_pfc_drop_st *>(
      calloc(QOSEA_PFC_LOCAL_DROPS_MAX, sizeof(dpa_qosea_distrib_pfc_drop_st)));
  if (pfc_local_drop_stats == nullptr) {
    QOSEA_DBG(ERR, 2093, "PFC local drop stats mem alloc failed");
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_alloc_local);
    return CERR_POSIX_ENOMEM;
  }
  pfc_remote_drop_stats = static_cast<dpa_qosea_distrib_pfc_drop_st *>(
      calloc(QOSEA_PFC_REMOTE_DROPS_MAX, sizeof(dpa_qosea_distrib_pfc_drop_st)));
  if (pfc_remote_drop_stats == nullptr) {
    QOSEA_DBG(ERR, 2102, "PFC remote drop stats mem alloc failed");
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_alloc_remote);
    return CERR_POSIX_ENOMEM;
  }
  g_node_blocks = static_cast<dpa_qosea_pfc_node_drop_st *>(
      calloc(static_cast<size_t>(QOSEA_PFCWD_MAX_INTFS) * QOSEA_PFCWD_MAX_NODES, sizeof(dpa_qosea_pfc_node_drop_st)));
  if (g_node_blocks == nullptr) {
    QOSEA_DBG(ERR, 2112, " Mem alloc failed for voq drops in oper ctx");
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_alloc_nodes);
    return CERR_POSIX_ENOMEM;
  }
  // Both arrays come zeroed: a slot only needs its block, which the add clears again when it takes the slot.
  for (uint32_t i = 0; i < QOSEA_PFCWD_MAX_INTFS; ++i) oper_ctx.pfc_intf_arr[i].node_drops = slot_block(i);
  return 0;
}

uint32_t create_global_object() {
  const ofa::object<dpa_pfc_watchdog> wd_owner;
  dpa_pfc_watchdog *wd = wd_owner.get();
  if (wd == nullptr) return CERR_POSIX_ENOMEM;
  dpa_pfc_watchdog_set_key(wd, 0);
  dpa_pfc_watchdog_set_flags(wd, 0);
  uint32_t rc = static_cast<uint32_t>(dpa_pfc_watchdog_create(wd));
  // An object that is already there counts as success, so a start that finds the global watchdog
  // (key 0) goes on as if it had created it.
  if (rc == DPA_RC_EXISTS) rc = 0;
  if (rc != 0) {
    QOSEA_DBG(ERR, 1860, "dpa_pfc_watchdog_create failed rc %d", rc);
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_wd_create, rc, 0);
    QOSEA_DBG(ERR, 2033, "dpa_qosea_pfc_create_wd_table_entry failed rc %d", rc);
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_table_entry, rc);
  }
  return rc;
}

// Runs before the 8p test in qosea_pfcwd_setup, so the configuration and action handlers are
// registered even where no interface table is made. The first failure ends the set-up.
uint32_t register_services(void *evm) {
  int rc = ethernet_gl_pfc_cfg_init(evm, dpa_qosea_pfc_watchdog_global_cfg_change_handler);
  if (rc != 0) {
    QOSEA_DBG(ERR, 2045, "ethernet_gl_pfc_cfg_init failed, rc %d", rc);
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_cfg_init, rc);
    return static_cast<uint32_t>(rc);
  }
  rc = ethernet_gl_pfc_edm_action_init(evm, dpa_qosea_pfc_watchdog_reset_queue, dpa_qosea_pfc_clear_if_stats,
                                       dpa_qosea_pfc_clear_wd_stats);
  if (rc != 0) {
    QOSEA_DBG(ERR, 2061, "ethernet_gl_pfc_edm_action_init failed, rc %d", rc);
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_action_init, rc);
    return static_cast<uint32_t>(rc);
  }
  return 0;
}

// ---- the message handlers (watchdog thread) ----

// A port's NPU unit, PP port and core; a sub-interface answers for its parent port, a non-physical interface
// with zeros.
uint32_t port_location(uint32_t ifh, uint8_t *unit, uint16_t *pp_port, uint8_t *core) {
  *unit = 0;
  *pp_port = 0;
  *core = 0;
  uint32_t physical = 0;
  uint32_t rc = dpa_qosea_ifh_is_physical(ifh, &physical);
  if (rc != 0) {
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_is_physical, ifh, rc, physical);
    return rc;
  }
  if (!physical) return 0;
  // From here on the lookups use port, not ifh: the interface itself, or its parent once the
  // sub-interface test has replaced it.
  uint32_t port = ifh;
  uint32_t subif = 0;
  rc = dpa_qosea_ifh_is_subintf(ifh, &subif);
  if (rc != 0) {
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_is_subintf, ifh, rc, subif);
    return rc;
  }
  if (subif) {
    rc = dpa_qosea_get_parent_ifh(ifh, &port);
    if (rc != 0) {
      QOSEA_TRC_ERR(qosea::tp::pfcwd_err_parent, ifh, rc, port);
      return rc;
    }
  }
  int frc = dpa_fwdlib_get_unit_pp_port_id_from_ifh(port, unit, pp_port);
  if (frc != 0) {
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_unit_pp_port, port, frc, *unit);
    return static_cast<uint32_t>(frc);
  }
  frc = dpa_fwdlib_get_core_from_ifh(port, core);
  if (frc != 0) {
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_core, port, frc, *core);
    return static_cast<uint32_t>(frc);
  }
  return 0;
}

// Outside names become configuration paths: only names that cannot change which item is named pass.
bool safe_intf_name(const char *name) {
  // Reading at most 65 characters keeps an unterminated name from being read further and still
  // tells a full 64-character name, which passes, from a longer one, which is refused. A '/' is
  // not in the accepted set, so the name stays a single path element.
  const size_t n = strnlen(name, 65);
  if (n == 0 || n > 64) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = name[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.';
    if (!ok) return false;
  }
  return true;
}

// The two notifications of an entry, keyed by its interface (an entry may move to another slot).
uint32_t register_notifications(pfc_intf_entry &e, const char *name) {
  char path[160];
  // The interface handle itself travels as the pointer value. The notification handler gets a
  // number back, not an address it could dereference.
  const auto ctx = reinterpret_cast<void *>(static_cast<uintptr_t>(e.ifh));
  if (!safe_intf_name(name)) {
    QOSEA_DBG(ERR, 932, "sysdb_register_notification failed for pfc rc 0x%x ifh 0x%x", EINVAL, e.ifh);
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_reg_pfc, EINVAL, e.ifh);
    return CERR_POSIX_EINVAL;
  }
  auto *conn = static_cast<sysdb_binding_t *>(oper_ctx.sysdb_conn_pfc);
  // The path is relative to the binding opened at /cfg/if/act/. The longest one has 64 + 1 + 10 +
  // 6 = 81 characters, which fits the buffer. A name Hu0_0_0_1 gives Hu0_0_0_1/ether/pfc/pfc here
  // and the same with pfc-wd below.
  snprintf(path, sizeof path, "%s/%s%s", name, "ether/pfc/", "pfc");
  int rc = _sysdb_register_notification(conn, path, 7, 1, dpa_qosea_pfc_sysdb_notif_hdlr, oper_ctx.qos_ea_evm, 0, ctx,
                                        0, &e.sysdb_pfc_handle);
  if (rc != 0) {
    QOSEA_DBG(ERR, 932, "sysdb_register_notification failed for pfc rc 0x%x ifh 0x%x", rc, e.ifh);
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_reg_pfc, rc, e.ifh);
    return static_cast<uint32_t>(rc);
  }
  snprintf(path, sizeof path, "%s/%s%s", name, "ether/pfc/", "pfc-wd");
  // If this second registration fails, the first one stays, with its handle kept in the entry, and
  // dpa_qosea_pfcwd_intf_del unregisters it later. A handle left at zero is skipped there.
  rc = _sysdb_register_notification(conn, path, 7, 1, dpa_qosea_pfcwd_sysdb_notif_hdlr, oper_ctx.qos_ea_evm, 0, ctx, 0,
                                    &e.sysdb_pfcwd_handle);
  if (rc != 0) {
    QOSEA_DBG(ERR, 957, "sysdb_register_notification failed for pfcwd rc 0x%x ifh 0x%x", rc, e.ifh);
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_reg_pfcwd, rc, e.ifh);
    return static_cast<uint32_t>(rc);
  }
  return 0;
}

// The port's last-cleared drops as the NPU kept them, packed into the entry's first records (caller holds the
// table lock).
void restore_last_cleared(pfc_intf_entry &e) {
  const ofa::object<dpa_qospfcstats> st_owner;
  dpa_qospfcstats *st = st_owner.get();
  if (st == nullptr) return;
  // The NPU unit goes in the upper 32 bits and the interface in the lower: unit 1 with interface
  // 0x2000 gives 0x100002000. The cast comes before the shift, since shifting a narrower value by
  // 32 would not work.
  dpa_qospfcstats_set_key(st, (static_cast<uint64_t>(e.npu) << 32) | e.ifh);
  const int rc = dpa_qospfcstats_get(st);
  if (rc != 0) {
    QOSEA_DBG(ERR, 1133, "dpa_qospfcstats_get failed while restoring last cleared pfc voq drop stats rc 0x%x", rc);
    return;
  }
  dpa_qosea_distrib_pfc_drop_st recs[QOSEA_PFCWD_MAX_NODES];
  // Zeroed so that records the object does not fill have node 0 and are skipped by the loop below.
  memset(recs, 0, sizeof recs);
  dpa_qospfcstats_get_last_cleared_pfc_rx_drops(st, reinterpret_cast<uint8_t *>(recs), sizeof recs);
  e.node_drop_count = 0;
  for (const dpa_qosea_distrib_pfc_drop_st &r : recs) {
    if (r.ifh == 0) continue;  // the record's first word is the node here
    // Packing closes the gaps: nodes 5, 0, 7 become records 0 and 1 with a count of 2. The count
    // cannot pass QOSEA_PFCWD_MAX_NODES because recs has no more records than that.
    dpa_qosea_pfc_node_drop_st &d = e.node_drops[e.node_drop_count++];
    d.node = r.ifh;
    // Only the last-cleared counters come back here. The current drops stay zero, as clear_slot
    // left them, until that node's next statistics message.
    memcpy(d.last_cleared, r.taildrop, sizeof d.last_cleared);
  }
}

bool stats_msg_ok(uint64_t length, uint32_t node) {
  // The length must be a whole number of records and fit the remote drop table. A length of 0
  // passes and simply means no records. The sender and the handler both apply this test.
  return length % sizeof(dpa_qosea_distrib_pfc_drop_st) == 0 &&
         length / sizeof(dpa_qosea_distrib_pfc_drop_st) <= QOSEA_PFC_REMOTE_DROPS_MAX && node <= 0xFFFF;
}

}  // namespace

// ---- shared between the watchdog's sources ----

uint32_t qosea_pfcwd_map_setting(uint32_t value) {
  // A setting that was never configured counts as on, so both the interface and the global
  // watchdog are active unless configured to something else.
  return value == ETHER_PFC_WD_NOT_CFG || value == ETHER_PFC_WD_ON ? 1 : 0;
}

// ---- start ----

uint32_t qosea_pfcwd_setup(dpa_qosea_oper_ctx *octx, void *evm, bool *table) {
  *table = false;
  // Leaving here is a success with no table: *table stays false, and dpa_qosea_pfc_watchdog_init
  // then returns 0 without starting the thread.
  if (!syspro_config_get_is_pfc_supported() || dpa_is_hqos_enabled()) return 0;
  octx->qos_ea_evm = evm;
  // On a restart the global object is not created again.
  if (!octx->is_restart) {
    const uint32_t rc = create_global_object();
    if (rc != 0) return rc;
  }
  if (const uint32_t rc = register_services(evm); rc != 0) return rc;
  if (!dpa_qosea_is_8p_mode()) return 0;
  // The lock is held from the first allocation until the binding is stored, so other threads see
  // either no table or a complete one. Both failure paths below free the table before the lock
  // goes.
  table_guard g;
  if (alloc_table() != 0) {
    free_table();
    return CERR_POSIX_ENOMEM;
  }
  sysdb_binding_t *conn = nullptr;
  const int brc = _sysdb_bind(&conn, "/cfg/if/act/", 0);
  if (brc != 0) {
    QOSEA_DBG(ERR, 2122, "sysdb_bind failed rc 0x%x", brc);
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_sysdb_bind, brc);
    free_table();
    return static_cast<uint32_t>(brc);
  }
  octx->sysdb_conn_pfc = conn;
  *table = true;
  return 0;
}

namespace {

void *g_loop_buffer = nullptr;  // the thread's, set up and freed on it

// Runs on the new thread before its loop: attaches the timer and the queue to the manager, then
// lends the loop a buffer that wd_teardown frees. A failed attach has logged its own cause and is
// reported here as EIO, whatever the code was.
int wd_setup(void *arg, void *evm, event_context_t &loop) {
  if (qosea_pfcwd_attach(evm, static_cast<dpa_qosea_oper_ctx *>(arg)) != 0) return CERR_POSIX_EIO;
  g_loop_buffer = malloc(8192);
  if (g_loop_buffer == nullptr) {
    qosea_syslog_init_error("Unable to allocate buffer space for pfc event manager", QOSEA_NO_MEMORY);
    return CERR_POSIX_ENOMEM;
  }
  loop.buffer = g_loop_buffer;
  loop.size = 8192;
  return 0;
}

void wd_loop_ended(void *, int err) {
  // ESHUTDOWN is the ordinary end of the loop when the thread is stopped, so it is not logged as
  // an error.
  if (err != ESHUTDOWN) qosea_syslog_init_error("Failed to enter PFC event loop", static_cast<uint32_t>(err));
}

// What attach made on the manager: the timer tree with its leaf, and the queue with any message no dispatch took
// (the sender allocated it; a statistics message owns its records).
void release_attachments(pfcwd_info &info) {
  // Freed and reset, and the queue pointer nulled at the end, so a second call finds nothing to
  // do. That matters because both wd_teardown and qosea_pfcwd_stop come through here.
  if (info.timer.tree != nullptr) mgd_timer_tree_free(info.timer.tree);
  info.timer = dpa_qosea_timer{};
  if (info.pfcwd_queue == nullptr) return;
  // An empty queue answers 0 with a null message, which ends the drain just as an error does. The
  // drain must come before the destroy, or the messages still queued would leak.
  for (void *raw = nullptr; event_queue_dequeue(info.pfcwd_queue, &raw) == 0 && raw != nullptr;) {
    uint32_t q_oper = 0;
    // Both message types keep q_oper at byte 8, so the kind can be read before the type is known.
    // Moving that field in either structure breaks this read and the one in
    // dpa_pfcwd_queue_handler.
    memcpy(&q_oper, static_cast<uint8_t *>(raw) + 8, sizeof q_oper);
    if (q_oper == PFCWD_Q_DROP_STATS) free(static_cast<pfcwd_stats_qmsg *>(raw)->records);
    free(raw);
  }
  event_queue_destroy(info.pfcwd_queue);
  info.pfcwd_queue = nullptr;
}

// What attach made goes before the manager that runs it.
void wd_teardown(void *, void *) {
  free(g_loop_buffer);
  g_loop_buffer = nullptr;
  // Senders look up the queue pointer under this lock, so it is taken before the queue is
  // destroyed and the pointer nulled.
  table_guard g;
  if (oper_ctx.pfcwd_info != nullptr) release_attachments(*oper_ctx.pfcwd_info);
}

void wd_no_manager(void *, int err) {
  qosea_syslog_init_error("Failed to create the PFC watchdog Event Manager", static_cast<uint32_t>(err));
}

// Stopped by the test hook, and by the record's end when the library goes (the thread runs the library's code).
hostos::agent_thread g_thread({"pfc_watchdog", 0, "/dev/dnx_qosea_pfcwd", 0x38000004,
                               {wd_setup, wd_loop_ended, wd_teardown, wd_no_manager}});

int start_thread(dpa_qosea_oper_ctx *octx) {
  // The oper context given here becomes the thread's argument: pfc_watchdog_thread passes it to
  // g_thread.run, and wd_setup receives it as arg.
  return g_thread.start_by(
      [octx](pthread_t *id) { return hostos_thread_create_masked(id, nullptr, pfc_watchdog_thread, octx); }, octx,
      &octx->pfc_watchdog_ctx);
}

}  // namespace

// Sets up the objects, services and table first, and only then starts the thread, because attach
// on that thread needs pfcwd_info to exist. Returns 0 without a thread where no table is wanted.
uint32_t dpa_qosea_pfc_watchdog_init(dpa_qosea_oper_ctx *octx, void *evm) {
  bool table = false;
  if (const uint32_t rc = qosea_pfcwd_setup(octx, evm, &table); rc != 0 || !table) return rc;
  const int trc = start_thread(octx);
  // No thread means attach never ran, so there is no timer or queue to release: closing the
  // binding and freeing the table undoes the rest.
  if (trc != 0) {
    table_guard g;
    _sysdb_unbind(static_cast<sysdb_binding_t *>(octx->sysdb_conn_pfc));
    octx->sysdb_conn_pfc = nullptr;
    free_table();
    return static_cast<uint32_t>(trc);
  }
  return 0;
}

// Null while there is no table. The pointer goes stale once the table is freed, so it should not
// be kept across a stop.
dpa_qosea_distrib_pfc_drop_st *dpa_qosea_pfc_local_drop_st_get(void) { return pfc_local_drop_stats; }
dpa_qosea_distrib_pfc_drop_st *dpa_qosea_pfc_remote_drop_st_get(void) { return pfc_remote_drop_stats; }

namespace {
std::mutex &pfc_local_mutex() {
  // Built on first use, which C++ makes thread-safe, so it does not depend on the order in which
  // static objects are set up.
  static std::mutex m;
  return m;
}
}  // namespace
// A different lock from the table's. std::mutex is not recursive, so a thread must not lock it
// twice, and the thread that locked it has to unlock it.
void dpa_qosea_pfc_local_lock(void) { pfc_local_mutex().lock(); }
void dpa_qosea_pfc_local_unlock(void) { pfc_local_mutex().unlock(); }

uint32_t dpa_qosea_get_pfc_mode_for_ifh(uint32_t ifh) {
  table_guard g;
  const pfc_intf_entry *e = qosea_pfcwd_find(ifh, nullptr);
  // 0 can mean either PFC off or an interface that is not in the table; the caller cannot tell the
  // two apart.
  return e != nullptr ? e->pfc : 0;
}

// ---- queueing ----

namespace {

// Takes over msg: freed here on failure, by the watchdog thread after success. That thread may
// free it at once, so the interface and kind come as separate arguments and the final trace never
// reads msg.
void enqueue(void *msg, uint32_t ifh, uint32_t q_oper) {
  void *queue = nullptr;
  {
    table_guard g;
    // The queue appears only when qosea_pfcwd_attach has run. A message sent after the table is
    // made but before that takes the ENXIO path and is dropped.
    if (have_table()) queue = oper_ctx.pfcwd_info->pfcwd_queue;
  }
  if (queue == nullptr || event_queue_enqueue(queue, msg) != 0) {
    const int err = queue == nullptr ? ENXIO : errno;
    QOSEA_DBG(ERR, 744, "dpa_qosea_pfcwd_send_msg:failed 2 enqueue for IFH(0x%x) q:0x%x Error: %s", ifh,
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(queue)), strerror(err));
    QOSEA_STRC_ERR(qosea::tp::pfcwd_err_enqueue, ifh, reinterpret_cast<uintptr_t>(queue), strerror(err));
    free(msg);
    return;
  }
  QOSEA_TRC_EVT(qosea::tp::pfcwd_msg_queued, ifh, q_oper);
}

// The interface's watchdog and the global watchdog, as the NPU's objects hold them (mapped).
bool read_watchdog(uint32_t ifh, uint32_t resync, pfcwd_intf_qmsg *msg) {
  const ofa::object<dpa_pfc_watchdog> wd_owner;
  dpa_pfc_watchdog *wd = wd_owner.get();
  if (wd == nullptr) return false;
  dpa_pfc_watchdog_set_key(wd, ifh);
  dpa_pfc_watchdog_set_getopt(wd, 8);
  if (dpa_pfc_watchdog_get(wd) != 0) {
    return false;
  }
  pfc_watchdog_intf_cfg intf_cfg{};
  dpa_pfc_watchdog_get_intf_cfg(wd, &intf_cfg);
  msg->pfc_wd = qosea_pfcwd_map_setting(intf_cfg.state);
  if (resync) {
    // A resync runs the global configuration resync first, if it has not been done yet, so that it
    // comes before the global object is read below. The flag is read under the table lock, but the
    // resync itself is called without it.
    bool ran = false;
    {
      table_guard g;
      ran = qosea_pfcwd_global_resync_done();
    }
    if (!ran) dpa_qosea_global_pfcwd_cfg_resync();
  }
  pfcwd_global_cfg gl{};
  const ofa::object<dpa_pfc_watchdog> glo_owner;
  dpa_pfc_watchdog *glo = glo_owner.get();
  if (glo != nullptr) {
    dpa_pfc_watchdog_set_key(glo, 0);
    dpa_pfc_watchdog_set_getopt(glo, 8);
    if (dpa_pfc_watchdog_get(glo) == 0) dpa_pfc_watchdog_get_global_cfg(glo, &gl);
  }
  msg->pfc_wd_gl = qosea_pfcwd_map_setting(gl.state);
  return true;
}

}  // namespace

// Runs on the caller's thread and reads the port name, PFC mode and watchdog settings into the
// message, so the add handler does not fetch them again. A delete carries just the interface and
// kind; calloc leaves the rest zero.
void dpa_qosea_pfcwd_send_msg(uint32_t ifh, uint32_t aggr_ifh, uint32_t add, uint32_t resync) {
  {
    table_guard g;
    if (!have_table()) return;
  }
  auto *msg = static_cast<pfcwd_intf_qmsg *>(calloc(1, sizeof(pfcwd_intf_qmsg)));
  if (msg == nullptr) {
    QOSEA_DBG(ERR, 642, "dpa_qosea_pfcwd_send_msg: calloc failed for IFH(0x%x)", ifh);
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_msg_alloc, ifh);
    return;
  }
  msg->ifh = ifh;
  if (!add) {
    msg->q_oper = PFCWD_Q_INTF_DEL;
  } else {
    QOSEA_TRC_EVT(qosea::tp::pfcwd_add_8p, ifh);
    const ofa::object<dpa_l1port> port_owner;
    dpa_l1port *port = port_owner.get();
    // The comma sets the key and then yields the result of the get, so a single test covers a
    // missing object and a failed read.
    if (port == nullptr || (dpa_l1port_set_key(port, ifh), dpa_l1port_get(port)) != 0) {
      QOSEA_DBG(ERR, 659, "dpa_qosea_pfcwd_send_msg: dpa_l1port_get failed for IFH(0x%x)", ifh);
      QOSEA_TRC_ERR(qosea::tp::pfcwd_err_msg_l1port, ifh);
      free(msg);
      return;
    }
    msg->q_oper = PFCWD_Q_INTF_ADD;
    dpa_l1port_get_intf_name(port, reinterpret_cast<uint8_t *>(msg->name), sizeof msg->name);
    msg->name[sizeof msg->name - 1] = '\0';
    uint8_t pfc = 0;
    dpa_l1port_get_pfc(port, &pfc);
    msg->pfc = pfc;
    msg->aggr_ifh = aggr_ifh;
    if (!read_watchdog(ifh, resync, msg)) {
      QOSEA_DBG(ERR, 681, "dpa_qosea_pfcwd_send_msg: dpa_pfc_watchdog_get failed for IFH(0x%x)", ifh);
      QOSEA_TRC_ERR(qosea::tp::pfcwd_err_msg_wd_get, ifh);
      free(msg);
      return;
    }
  }
  // Carried along for the add handler, which on a resync also restores the last-cleared drops and
  // tells the other nodes the port's PFC mode.
  msg->resync = resync;
  QOSEA_TRC_EVT(qosea::tp::pfcwd_msg, ifh, msg->q_oper, msg->pfc, msg->pfc_wd_gl, msg->pfc_wd);
  enqueue(msg, ifh, msg->q_oper);
}

// Queues one node's drop records, or the news that a node is down, for the watchdog thread. The
// records are copied, so the caller keeps its own buffer; for a node that is down they are
// ignored. Any other kind is dropped without a trace.
void dnx_qosea_pfcwd_send_stats_msg(const void *records, uint32_t length, uint32_t node, uint32_t q_oper) {
  {
    table_guard g;
    if (!have_table()) return;
  }
  if (q_oper != PFCWD_Q_DROP_STATS && q_oper != PFCWD_Q_NODE_DOWN) return;
  if (q_oper == PFCWD_Q_DROP_STATS && (records == nullptr || !stats_msg_ok(length, node))) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_pfcwd_send_stats_msg: drop statistics of %u bytes from node %u dropped",
              length, node);
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_drops_refused, length, node);
    return;
  }
  dpa_qosea_distrib_pfc_drop_st *copy = nullptr;
  if (q_oper == PFCWD_Q_DROP_STATS && length != 0) {
    copy = static_cast<dpa_qosea_distrib_pfc_drop_st *>(malloc(length));
    if (copy == nullptr) {
      QOSEA_DBG(ERR, 583, "dpa_qosea_pfcwd_send_stats_msg: pfc_drop_stats calloc failed");
      return;
    }
    memcpy(copy, records, length);
  }
  auto *msg = static_cast<pfcwd_stats_qmsg *>(calloc(1, sizeof(pfcwd_stats_qmsg)));
  if (msg == nullptr) {
    QOSEA_DBG(ERR, 592, "dpa_qosea_pfcwd_send_stats_msg: pfcwd_stats_qmsg calloc failed");
    free(copy);
    return;
  }
  msg->q_oper = q_oper;
  msg->node = node;
  msg->records = copy;
  // Length and records always agree: no copy means length 0. The handler refuses a message that
  // has a length but no records.
  msg->length = copy != nullptr ? length : 0;
  void *queue = nullptr;
  {
    table_guard g;
    if (have_table()) queue = oper_ctx.pfcwd_info->pfcwd_queue;
  }
  // On failure both the record copy and the message are freed here, which is why the plain enqueue
  // helper does not fit. After success both belong to the watchdog thread.
  if (queue == nullptr || event_queue_enqueue(queue, msg) != 0) {
    const int err = queue == nullptr ? ENXIO : errno;
    QOSEA_DBG(ERR, 608, "dpa_qosea_pfcwd_send_stats_msg: failed to enqueuerc 0x%x Error: %s", err, strerror(err));
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_stats_enqueue, err);
    free(copy);
    free(msg);
  }
}

void dpa_qosea_resync_pfcwd_db(void) {
  if (!dpa_qosea_is_8p_mode()) {
    QOSEA_DBG(INT, 90, "Not in 8p mode, no PFCWD db re-sync reqd");
    QOSEA_TRC_EVT(qosea::tp::pfcwd_resync_not_8p);
    return;
  }
  struct pending {
    uint32_t ifh, ul_ifh;
  };
  // The interfaces are gathered under each NPU's lock and sent after it is released, so the port
  // reads, the table lock and the queueing in dpa_qosea_pfcwd_send_msg do not happen while an NPU
  // lock is held.
  std::vector<pending> list;
  for (uint32_t i = 0; i < oper_ctx.num_oper_npu_ctx; ++i) {
    npu_ctx *ctx = nullptr;
    if (dpa_qosea_npu_context_get(oper_ctx.oper_npu_ctx_array[i].npu_id, &ctx) != 0) continue;
    qosea_npu_lock lock(ctx);
    for (if_qos *r = dpa_qosea_first_if_qos_get_by_npu_ctx(ctx); r != nullptr; r = r->ll_next) {
      // Only direction 1 records with queueing count, and interface types 2, 3, 8 and 9 are left
      // out.
      if (r->direction != 1 || !r->queueing || r->ea_intf_type == 2 || r->ea_intf_type == 3 ||
          r->ea_intf_type == 8 || r->ea_intf_type == 9)
        continue;
      list.push_back({r->ifh, r->ul_ifh});
    }
  }
  for (const pending &p : list) {
    // The underlying interface wins when there is one: ifh 0x100 with ul_ifh 0x20 sends 0x20, with
    // ul_ifh 0 it sends 0x100. Several records may name the same one; the add handler ignores the
    // repeats.
    const uint32_t target = p.ul_ifh != 0 ? p.ul_ifh : p.ifh;
    const uint32_t aggr = dpa_qosea_tm_get_aggr_intf(p.ifh, p.ul_ifh);
    QOSEA_TRC_EVT(qosea::tp::pfcwd_resync_intf, p.ifh, p.ul_ifh, aggr);
    dpa_qosea_pfcwd_send_msg(target, aggr, 1, 1);
  }
}

// ---- the handlers ----

uint32_t dpa_qosea_pfcwd_intf_add(const pfcwd_intf_qmsg *msg) {
  // Adds in two locked steps with the port lookups between them, so the room in the table is
  // checked again in the second step. Runs on the watchdog thread, like the delete, which keeps
  // adds and deletes from interleaving.
  if (!syspro_config_get_is_pfc_supported()) return 0;
  uint8_t unit = 0, core = 0;
  uint16_t pp_port = 0;
  {
    table_guard g;
    if (!have_table()) return 0;
    if (oper_ctx.pfcwd_info->count >= QOSEA_PFCWD_MAX_INTFS) {
      QOSEA_DBG(ERR, 1189, "dpa_qosea_pfcwd_intf_add: No more space to hold PFC configuration for IFH(0x%x)",
                msg->ifh);
      QOSEA_TRC_ERR(qosea::tp::pfcwd_err_table_full, msg->ifh);
      return QOSEA_NULL_POINTER;
    }
    uint32_t at = 0;
    // A repeated add is a success that changes nothing: the entry keeps its settings, and those in
    // the message are not applied.
    if (const pfc_intf_entry *e = qosea_pfcwd_find(msg->ifh, &at)) {
      QOSEA_DBG(INT, __LINE__, "dpa_qosea_pfcwd_intf_add: IFH(0x%x) already present", msg->ifh);
      QOSEA_TRC_EVT(qosea::tp::pfcwd_add_present, msg->ifh, at, e->pfc, e->pfc_wd, e->pfc_wd_gl, e->valid);
      return 0;
    }
  }
  // The port lookups read the port mapper and the interface manager: never under the table lock.
  if (const uint32_t rc = port_location(msg->ifh, &unit, &pp_port, &core); rc != 0) return rc;
  if (pp_port >= QOSEA_PFC_PP_PORTS) {
    QOSEA_DBG(ERR, 1255, "dpa_qosea_pfcwd_intf_add:invalid pp_portid for ifh:0x%x ", msg->ifh);
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_pp_port, msg->ifh);
    return QOSEA_INVALID_INPUT;
  }
  // Copied out of the entry under the lock, because the two calls at the end run after it is
  // released and must not touch the slot.
  uint32_t valid = 0, pfc = 0, aggr = 0;
  {
    table_guard g;
    // Another add of the same interface cannot come between: adds run on this thread only.
    if (!have_table() || oper_ctx.pfcwd_info->count >= QOSEA_PFCWD_MAX_INTFS) return 0;
    // Entries are packed in slots 0 to count - 1, so the slot at count is the first free one.
    const uint32_t i = oper_ctx.pfcwd_info->count;
    clear_slot(i);
    pfc_intf_entry &e = oper_ctx.pfc_intf_arr[i];
    e.npu = unit;
    e.core = core;
    e.pp_port = pp_port;
    e.ifh = msg->ifh;
    memcpy(e.name, msg->name, sizeof e.name);
    e.name[sizeof e.name - 1] = '\0';
    e.pfc = msg->pfc;
    e.pfc_wd = msg->pfc_wd;
    e.pfc_wd_gl = msg->pfc_wd_gl;
    e.aggr_ifh = msg->aggr_ifh;
    // All three must be on: PFC 1, interface watchdog 1 and global watchdog 0 give 0. Such an
    // entry still goes into the table, where the poll retries it instead of pushing it.
    e.valid = e.pfc && e.pfc_wd && e.pfc_wd_gl ? 1 : 0;
    oper_ctx.pfcwd_info->count++;
    // A failed registration does not undo the add: the entry stays in the table, marked not valid,
    // and the function still returns 0.
    if (const uint32_t rc = register_notifications(e, e.name); rc != 0) {
      QOSEA_DBG(ERR, 1280, "dpa_qosea_pfc_register_sysdb_notif failed ifh 0x%x rc 0x%x", e.ifh, rc);
      QOSEA_TRC_ERR(qosea::tp::pfcwd_err_register, e.ifh, rc);
      e.valid = 0;
    }
    if (msg->resync) restore_last_cleared(e);
    valid = e.valid;
    pfc = e.pfc;
    aggr = e.aggr_ifh;
    QOSEA_DBG(INT, __LINE__, "dpa_qosea_pfcwd_intf_add: added IFH(0x%x) at %u, count %u", e.ifh, i,
              oper_ctx.pfcwd_info->count);
    QOSEA_TRC_EVT(qosea::tp::pfcwd_add_added, e.ifh, i, oper_ctx.pfcwd_info->count, e.pp_port, e.npu, e.valid);
    dpa_qosea_pfcwd_table_display(&oper_ctx);
  }
  if (msg->resync) dpa_qosea_pfc_distrib_enable_disable(msg->ifh, aggr, static_cast<uint8_t>(pfc));
  dpa_qosea_pfcwd_poll_enable_disable(msg->ifh, valid);
  return 0;
}

// Removes by moving the last entry into the freed slot, which keeps the table packed: deleting A
// from A, B, C leaves C, B and a count of 2. The order of entries is therefore not kept, and slot
// numbers must not be remembered across a delete.
uint32_t dpa_qosea_pfcwd_intf_del(const pfcwd_intf_qmsg *msg) {
  uint32_t pfc_handle = 0, pfcwd_handle = 0;
  {
    table_guard g;
    if (!have_table()) return 0;
    QOSEA_TRC_EVT(qosea::tp::pfcwd_del_removing, msg->ifh, oper_ctx.pfcwd_info->count);
    uint32_t at = 0;
    pfc_intf_entry *e = qosea_pfcwd_find(msg->ifh, &at);
    if (e == nullptr) {
      dpa_qosea_pfcwd_table_display(&oper_ctx);
      return 0;
    }
    // Saved now because the slot is about to be overwritten, while the unregistering happens only
    // after the table lock is released.
    pfc_handle = e->sysdb_pfc_handle;
    pfcwd_handle = e->sysdb_pfcwd_handle;
    const uint32_t last = oper_ctx.pfcwd_info->count - 1u;
    pfc_intf_entry &moved = oper_ctx.pfc_intf_arr[last];
    QOSEA_TRC_EVT(qosea::tp::pfcwd_del_found, msg->ifh, at, oper_ctx.pfcwd_info->count, moved.ifh, last, pfc_handle);
    if (at != last) {
      // The entry moves whole, its node-drop records with it, into the slot's own block.
      dpa_qosea_pfc_node_drop_st *block = e->node_drops;
      // The records are copied before the entry, because assigning the entry also copies the last
      // slot's node_drops pointer. Without restoring the own pointer afterwards, two slots would
      // share a block and clearing the last slot would wipe the moved records.
      memcpy(block, moved.node_drops, sizeof(dpa_qosea_pfc_node_drop_st) * QOSEA_PFCWD_MAX_NODES);
      *e = moved;
      e->node_drops = block;
    }
    clear_slot(last);
    oper_ctx.pfcwd_info->count--;
    dpa_qosea_pfcwd_table_display(&oper_ctx);
  }
  dpa_qosea_pfcwd_poll_enable_disable(msg->ifh, 0);
  auto *conn = static_cast<sysdb_binding_t *>(oper_ctx.sysdb_conn_pfc);
  // Zero means the registration never succeeded, so there is nothing to unregister.
  if (pfc_handle != 0) {
    if (const int rc = sysdb_notification_unregister(conn, pfc_handle); rc != 0) {
      QOSEA_DBG(ERR, 1384, "dpa_qosea_pfcwd_intf_del: failed to unregister pfc sysdb notifications rc 0x%x", rc);
      QOSEA_TRC_ERR(qosea::tp::pfcwd_err_unreg_pfc, rc);
      return static_cast<uint32_t>(rc);
    }
  }
  if (pfcwd_handle != 0) {
    if (const int rc = sysdb_notification_unregister(conn, pfcwd_handle); rc != 0) {
      QOSEA_DBG(ERR, 1395, "dpa_qosea_pfcwd_intf_del: failed to  unregister pfc wd sysdb notifications rc 0x%x", rc);
      QOSEA_TRC_ERR(qosea::tp::pfcwd_err_unreg_pfcwd, rc);
      return static_cast<uint32_t>(rc);
    }
  }
  return 0;
}

// Files one node's counters under each interface named in the records. The bounds are checked here
// as well as by the sender, so the loop stays within the records whoever calls.
uint32_t dpa_qosea_pfcwd_drop_stats(const pfcwd_stats_qmsg *msg) {
  if ((msg->records == nullptr && msg->length != 0) || !stats_msg_ok(msg->length, msg->node)) {
    QOSEA_DBG(ERR, __LINE__, "drop statistics of %lu bytes from node %u dropped",
              static_cast<unsigned long>(msg->length), msg->node);
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_drops_refused, msg->length, msg->node);
    return QOSEA_INVALID_INPUT;
  }
  uint32_t rc = 0;
  table_guard g;
  if (!have_table()) return 0;
  const size_t n = msg->length / sizeof(dpa_qosea_distrib_pfc_drop_st);
  for (size_t k = 0; k < n; ++k) {
    dpa_qosea_distrib_pfc_drop_st r;
    memcpy(&r, &msg->records[k], sizeof r);
    uint32_t at = 0;
    pfc_intf_entry *e = qosea_pfcwd_find(r.ifh, &at);
    // Records for interfaces that are not in this table are skipped and do not count as an error.
    if (e == nullptr) continue;
    dpa_qosea_pfc_node_drop_st *d = nullptr;
    for (uint32_t j = 0; j < e->node_drop_count; ++j)
      if (e->node_drops[j].node == msg->node) d = &e->node_drops[j];
    if (d == nullptr) {
      // A full record block turns away only nodes not seen before; nodes already listed still get
      // their counters updated.
      if (e->node_drop_count >= QOSEA_PFCWD_MAX_NODES) {
        QOSEA_DBG(ERR, __LINE__, "drops of node %u for ifh 0x%x ignored: %u nodes kept", msg->node, r.ifh,
                  QOSEA_PFCWD_MAX_NODES);
        QOSEA_TRC_ERR(qosea::tp::pfcwd_err_node_bound, r.ifh, msg->node);
        continue;
      }
      d = &e->node_drops[e->node_drop_count++];
      d->node = msg->node;
    }
    // The new counters replace the node's previous ones and are not added to them.
    memcpy(d->drops, r.taildrop, sizeof d->drops);
    // Valid entries are pushed by the next poll anyway. Ports with PFC on but not valid are not
    // pushed by the poll, so their drops are pushed from here.
    if (!e->valid && e->pfc == 1) {
      const uint32_t prc = dpa_qosea_pfcwd_qospfcstats_send(at, QOSEA_PFCWD_PUSH_DROPS, 0);
      // A failed push does not stop the loop; the last failing code is returned.
      if (prc != 0) rc = prc;
    }
  }
  return rc;
}

uint32_t dpa_qosea_pfcwd_node_down(uint32_t node) {
  table_guard g;
  if (!have_table()) return 0;
  for (uint32_t i = 0; i < oper_ctx.pfcwd_info->count; ++i) {
    pfc_intf_entry &e = oper_ctx.pfc_intf_arr[i];
    for (uint32_t j = 0; j < e.node_drop_count; ++j) {
      if (e.node_drops[j].node != node) continue;
      const uint32_t last = e.node_drop_count - 1u;
      // The last record fills the gap and its old place is zeroed, so records stay packed but
      // change order. If the node's record is the last one, it is copied onto itself and then
      // cleared.
      e.node_drops[j] = e.node_drops[last];
      memset(&e.node_drops[last], 0, sizeof e.node_drops[last]);
      e.node_drop_count--;
      break;
    }
    // Pushed for an entry even if it held no record of this node. The first failed push ends the
    // pass and is returned.
    const uint32_t rc = dpa_qosea_pfcwd_qospfcstats_send(i, QOSEA_PFCWD_PUSH_NODE_DOWN, node);
    if (rc != 0) return rc;
  }
  return 0;
}

int dpa_pfcwd_queue_handler(void *, void *, int, int) {
  void *queue = nullptr;
  {
    table_guard g;
    if (have_table()) queue = oper_ctx.pfcwd_info->pfcwd_queue;
  }
  if (queue == nullptr) return 0;
  // Empties the queue on each wake-up, so several messages behind one event are all handled. It
  // stops at a null message, meaning the queue is empty, or at a dequeue error.
  for (;;) {
    void *raw = nullptr;
    if (event_queue_dequeue(queue, &raw) != 0) {
      const int err = errno;
      QOSEA_DBG(ERR, 1422, "dpa_pfcwd_queue_handler: event_q_dequeue failed rc:%s ", strerror(err));
      QOSEA_TRC_ERR(qosea::tp::pfcwd_err_dequeue, -1, err);
      return 0;
    }
    if (raw == nullptr) return 0;
    uint32_t q_oper = 0;
    memcpy(&q_oper, static_cast<uint8_t *>(raw) + 8, sizeof q_oper);
    uint32_t rc = 0;
    switch (q_oper) {
      case PFCWD_Q_INTF_ADD:
        rc = dpa_qosea_pfcwd_intf_add(static_cast<pfcwd_intf_qmsg *>(raw));
        break;
      case PFCWD_Q_INTF_DEL:
        rc = dpa_qosea_pfcwd_intf_del(static_cast<pfcwd_intf_qmsg *>(raw));
        break;
      case PFCWD_Q_DROP_STATS:
        rc = dpa_qosea_pfcwd_drop_stats(static_cast<pfcwd_stats_qmsg *>(raw));
        // The handler only reads the records. They are freed here whatever it returned, and the
        // message itself is freed at the end of the loop.
        free(static_cast<pfcwd_stats_qmsg *>(raw)->records);
        break;
      case PFCWD_Q_NODE_DOWN:
        rc = dpa_qosea_pfcwd_node_down(static_cast<pfcwd_stats_qmsg *>(raw)->node);
        break;
      default:
        QOSEA_DBG(ERR, 1450, "dpa_pfcwd_queue_handler:invalid msg rcvd");
        QOSEA_TRC_ERR(qosea::tp::pfcwd_err_bad_oper);
        break;
    }
    if (q_oper != PFCWD_Q_DROP_STATS || rc != 0) {
      QOSEA_DBG(INT, 1457, "dpa_pfcwd_queue_handler: q_oper %d rc %d", q_oper, rc);
      QOSEA_TRC_EVT(qosea::tp::pfcwd_msg_handled, q_oper, rc);
    }
    free(raw);
  }
}

// ---- thread, poll and push ----

uint32_t qosea_pfcwd_attach(void *evm, dpa_qosea_oper_ctx *octx) {
  // Builds in order: timer, event code, queue, and publishes the queue last, so senders cannot
  // find it before it is ready. What a later failure leaves of the timer stays in pfcwd_info for
  // release_attachments.
  if (const int rc = dpa_qosea_timer_init(evm, &octx->pfcwd_info->timer, QOSEA_PFCWD_LEAF_TYPE,
                                          QOSEA_PFCWD_FIRST_POLL_S, dpa_qosea_pfcwd_timer_hdlr, octx);
      rc != 0) {
    qosea_syslog_init_error("Failed to initialize the pfcwd timer", static_cast<uint32_t>(rc));
    return static_cast<uint32_t>(rc);
  }
  const int code = event_async_attach(evm, 128, dpa_pfcwd_queue_handler, octx);
  struct sigevent sev;
  memset(&sev, 0, sizeof sev);
  // The sigevent ties the queue to the event code, so putting a message on the queue wakes the
  // manager, which then calls dpa_pfcwd_queue_handler.
  if (code == -1 || event_init_sigevent(code, &sev) != 0) {
    const int err = errno;
    QOSEA_DBG(ERR, 1970, "pfc_watchdog_thread: Error attaching to queue event Err=%s ", strerror(err));
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_queue_attach, err);
    // errno may be 0 at this point; the fallback keeps a failure from being returned as success.
    return static_cast<uint32_t>(err != 0 ? err : EINVAL);
  }
  void *queue = event_queue_create(&sev, 0);
  if (queue == nullptr) {
    // Saved before the detach, which could change errno.
    const int err = errno;
    event_async_detach(evm, code);
    QOSEA_DBG(ERR, 1979, "pfc_watchdog_thread: Error creating the pwfc wd queue Err=%s ", strerror(err));
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_queue_create, err);
    return static_cast<uint32_t>(err != 0 ? err : ENOMEM);
  }
  {
    table_guard g;
    octx->pfcwd_info->pfcwd_queue = queue;
  }
  QOSEA_TRC_EVT(qosea::tp::pfcwd_queue_created, queue);
  return 0;
}

void *pfc_watchdog_thread(void *arg) {
  if (arg == nullptr) {
    qosea_syslog_init_error("Failed to start pfc_wd thread, oper context is NULL", QOSEA_NULL_POINTER);
    return nullptr;
  }
  return g_thread.run(arg);
}

namespace {

bool retry_due(uint32_t t, uint32_t a) {
  // Due at multiples of 100 ticks for attempts below 7, of 200 below 16 and of 300 up to 20: tick
  // 100 is due with 3 attempts but not with 7. Tick 0 divides by all of them, so a new entry is
  // read on its first pass. From 21 attempts on nothing is due.
  return (t % 100 == 0 && a < 7) || (t % 200 == 0 && a < 16) || (t % 300 == 0 && a <= 20);
}

// Holds values rather than a pointer to the entry, because it is used after the table lock is
// released, when the entry may have moved.
struct announcement {
  uint32_t ifh, aggr_ifh, pfc;
};

// One entry that is not valid yet (caller holds the table lock): counts its ticks and reads the port when a retry
// is due. Returns whether the entry became valid.
bool poll_retry(pfc_intf_entry &e) {
  const uint32_t t = e.retry_ticks, a = e.retry_attempts;
  if (!retry_due(t, a)) {
    if (t % 300 != 0 && a <= 6) e.retry_ticks++;
    return false;
  }
  const ofa::object<dpa_l1port> port_owner;
  dpa_l1port *port = port_owner.get();
  // A failed read leaves ticks and attempts as they were, so the entry is still due and is tried
  // again on the next pass.
  if (port == nullptr || (dpa_l1port_set_key(port, e.ifh), dpa_l1port_get(port)) != 0) {
    QOSEA_DBG(ERR, 331, "dpa_qosea_pfc_wd_action_handler: dpa_l1port_get failed for IFH(0x%x)", e.ifh);
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_retry_l1port, e.ifh);
    return false;
  }
  uint8_t pfc = 0;
  dpa_l1port_get_pfc(port, &pfc);
  dpa_l1port_get_intf_name(port, reinterpret_cast<uint8_t *>(e.name), sizeof e.name);
  e.name[sizeof e.name - 1] = '\0';
  // The port's PFC mode as it is now: the table, the poll and what the other nodes are told agree, and a watchdog
  // configured off stays off.
  e.pfc = pfc;
  e.valid = e.pfc == 1 && e.pfc_wd == 1 && e.pfc_wd_gl == 1 ? 1 : 0;
  e.retry_attempts++;
  e.retry_ticks = 0;
  if (e.valid == 1) return true;
  // Starting from 1 rather than 0 matters because tick 0 would be due at once. The next read comes
  // when the count reaches 100, that is 100 passes later, about 10 seconds at the 100 ms poll.
  if (e.retry_attempts <= 6) e.retry_ticks = 1;
  return false;
}

// One tick over the table: valid entries pushed, the others retried. A failed push ends the pass.
void action_handler(std::vector<announcement> &announce) {
  table_guard g;
  if (!have_table()) return;
  for (uint32_t i = 0; i < oper_ctx.pfcwd_info->count; ++i) {
    pfc_intf_entry &e = oper_ctx.pfc_intf_arr[i];
    if (e.valid == 1) {
      if (dpa_qosea_pfcwd_qospfcstats_send(i, QOSEA_PFCWD_PUSH_POLL, 0) != 0) return;
      continue;
    }
    // An entry that has just become valid is enabled for polling, noted for the other nodes and
    // pushed in the same pass. If a push ends the pass early, the notes gathered so far still
    // reach the caller, which owns the list.
    if (!poll_retry(e)) continue;
    dpa_qosea_pfcwd_poll_enable_disable(e.ifh, 1);
    announce.push_back({e.ifh, e.aggr_ifh, e.pfc});
    if (dpa_qosea_pfcwd_qospfcstats_send(i, QOSEA_PFCWD_PUSH_POLL, 0) != 0) return;
  }
}

}  // namespace

int dpa_qosea_pfcwd_timer_hdlr(void *, void *ctx, int, int) {
  auto *octx = static_cast<dpa_qosea_oper_ctx *>(ctx);
  if (octx == nullptr) {
    QOSEA_DBG(ERR, 1490, "Input oper_ctx is NULL");
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_timer_no_ctx);
    return 0;
  }
  // Read without the table lock: qosea_pfcwd_stop joins this thread before it frees pfcwd_info.
  dpa_qosea_timer *timer = octx->pfcwd_info != nullptr ? &octx->pfcwd_info->timer : nullptr;
  void *tree = timer != nullptr ? timer->tree : nullptr;
  if (tree == nullptr) {
    QOSEA_DBG(ERR, 1498, "timer_tree is null for timer %p", static_cast<void *>(timer));
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_timer_no_tree, timer);
    return 0;
  }
  int type = -1;
  const hostos::timer_tick tick = hostos::timer_tick_check(tree, timer->leaf, QOSEA_PFCWD_LEAF_TYPE, &type);
  if (tick == hostos::timer_tick::not_expired) {
    QOSEA_DBG(ERR, 1508, "timer_tree %p not yet expired, returning...", tree);
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_timer_not_expired, tree);
  } else if (tick == hostos::timer_tick::foreign) {
    QOSEA_DBG(ERR, 1528, "Unexpected leaf_type %u for pfc wd", static_cast<unsigned>(type));
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_timer_leaf_type, type);
  }
  const bool run = tick == hostos::timer_tick::due;
  if (run) {
    // Filled under the table lock inside action_handler and sent after that lock is released, so
    // the other nodes are told without blocking the table.
    std::vector<announcement> announce;
    action_handler(announce);
    for (const announcement &a : announce)
      dpa_qosea_pfc_distrib_enable_disable(a.ifh, a.aggr_ifh, static_cast<uint8_t>(a.pfc));
  }
  // A spurious pulse must not stop the poll for good: the leaf is re-armed whenever the tree exists.
  if (timer->leaf != nullptr) mgd_timer_leaf_update(timer->leaf, mgd_timer_interval_t{0, QOSEA_PFCWD_POLL_NS});
  return 0;
}

void *qosea_pfcwd_thread_evm(void) {
  void *evm = g_thread.evm();
  table_guard g;
  // Null until attach has published the queue, and null again after teardown, so a manager is
  // returned only while there is a queue for it to serve.
  return oper_ctx.pfcwd_info != nullptr && oper_ctx.pfcwd_info->pfcwd_queue != nullptr ? evm : nullptr;
}


// Must not be called with the table lock held: the thread takes that lock in wd_teardown, and the
// join would wait for it forever. For the same reason the guard below comes after the join.
void qosea_pfcwd_stop(void) {
  // Joined before anything it reads is freed.
  g_thread.stop();
  table_guard g;
  // A set-up run on a manager of the caller's own (no thread) leaves what it attached to this stop.
  if (oper_ctx.pfcwd_info != nullptr) release_attachments(*oper_ctx.pfcwd_info);
  // The binding is closed before the table goes, and its pointer is nulled so that a second stop
  // skips it.
  if (oper_ctx.sysdb_conn_pfc != nullptr) _sysdb_unbind(static_cast<sysdb_binding_t *>(oper_ctx.sysdb_conn_pfc));
  oper_ctx.sysdb_conn_pfc = nullptr;
  free_table();
  // Cleared by hand because this array is not allocated with the table; otherwise its values would
  // carry over into the next start.
  memset(pfc_stat_entry, 0, sizeof pfc_stat_entry);
}
