// PFC watchdog of the card's 8-priority ports: the interface table, its queue and thread, the 100 ms poll that
// pushes every node's PFC drops into the port's NPU statistics object, and the configuration and operator actions
// that turn a port's watchdog polling on and off.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "hostos/ethpfc/ethpfc.h"
#include "hostos/sysdb/sysdb.h"
#include "qosea_core.h"

constexpr uint32_t QOSEA_PFCWD_MAX_INTFS = 256;
constexpr uint32_t QOSEA_PFCWD_MAX_NODES = 16;    // drop records one entry keeps
constexpr uint32_t QOSEA_PFC_LOCAL_DROPS_MAX = 256;
constexpr uint32_t QOSEA_PFC_REMOTE_DROPS_MAX = 3840;
constexpr uint32_t QOSEA_PFC_TCS = 8;
constexpr uint32_t QOSEA_PFC_NPU_UNITS = 8;
constexpr uint32_t QOSEA_PFC_PP_PORTS = 256;
constexpr uint32_t QOSEA_PFC_STAT_CREATED = 66100;  // pfc_stat_entry: the port's NPU statistics object exists
constexpr uint32_t QOSEA_PFC_TC_ALL = 255;
constexpr uint64_t QOSEA_PFCWD_POLL_NS = 100000000;
constexpr uint32_t QOSEA_PFCWD_FIRST_POLL_S = 30;
constexpr int QOSEA_PFCWD_LEAF_TYPE = 1;

// Push flags of the NPU statistics object.
constexpr uint32_t QOSEA_PFCWD_PUSH_DROPS = 1;
constexpr uint32_t QOSEA_PFCWD_PUSH_POLL = 2;
constexpr uint32_t QOSEA_PFCWD_PUSH_NODE_DOWN = 4;

// Update flags of the NPU watchdog object and of the L1 port.
constexpr uint32_t QOSEA_PFCWD_UPD_STATE = 0x8000;
constexpr uint32_t QOSEA_PFCWD_UPD_INTERVAL = 0x10000;
constexpr uint32_t QOSEA_PFCWD_UPD_SHUT_MULT = 0x20000;
constexpr uint32_t QOSEA_PFCWD_UPD_AUTO_MULT = 0x40000;
constexpr uint32_t QOSEA_PFCWD_UPD_FIXED_MULT = 0x80000;
constexpr uint32_t QOSEA_PFCWD_UPD_CLEAR_STATS = 0x100000;
constexpr uint32_t QOSEA_PFCWD_UPD_RESET_QUEUE = 0x200000;

// Queue operations.
enum pfcwd_q_oper : uint32_t {
  PFCWD_Q_INTF_ADD = 0,
  PFCWD_Q_INTF_DEL = 1,
  PFCWD_Q_DROP_STATS = 2,
  PFCWD_Q_NODE_DOWN = 3,
};

// Tail-drop counters of one remote interface, as operation 6 of the node-to-node messages carries them (72 bytes).
// Operation 5: a PFC mode change (12 bytes; the receiver acts on the first entry).
struct dpa_qosea_distrib_pfc_data_st {
  uint32_t tgt_ifh;
  uint32_t aggr_ifh;
  uint8_t pfc;
  uint8_t rsvd9[3];
};
static_assert(sizeof(dpa_qosea_distrib_pfc_data_st) == 12 && offsetof(dpa_qosea_distrib_pfc_data_st, pfc) == 8,
              "PFC entry");
// Sends a port's PFC mode to the other nodes (operation 5), unless this node sends nothing.
void dpa_qosea_pfc_distrib_enable_disable(uint32_t tgt_ifh, uint32_t aggr_ifh, uint8_t pfc);

struct dpa_qosea_distrib_pfc_drop_st {
  uint32_t ifh;
  uint8_t rsvd4[4];
  uint64_t taildrop[8];
};
static_assert(sizeof(dpa_qosea_distrib_pfc_drop_st) == 72 && offsetof(dpa_qosea_distrib_pfc_drop_st, taildrop) == 8,
              "PFC drop entry");

// One node's PFC drops of a port: the latest it reported and their values at the last clear.
struct dpa_qosea_pfc_node_drop_st {
  uint32_t node;
  uint8_t rsvd4[4];
  uint64_t drops[QOSEA_PFC_TCS];
  uint64_t last_cleared[QOSEA_PFC_TCS];
};
static_assert(sizeof(dpa_qosea_pfc_node_drop_st) == 136 && offsetof(dpa_qosea_pfc_node_drop_st, drops) == 8 &&
                  offsetof(dpa_qosea_pfc_node_drop_st, last_cleared) == 72,
              "node drop record");

// One port of the table (entries 0 .. count - 1 in use, the table dense).
struct pfc_intf_entry {
  uint8_t npu;
  uint8_t core;
  uint32_t ifh;
  char name[65];
  uint32_t pp_port;
  uint32_t valid;
  uint32_t pfc;
  uint32_t pfc_wd_gl;
  uint32_t pfc_wd;
  uint32_t sysdb_pfc_handle;
  uint32_t sysdb_pfcwd_handle;
  uint32_t aggr_ifh;
  dpa_qosea_pfc_node_drop_st *node_drops;  // QOSEA_PFCWD_MAX_NODES records, one block per slot
  uint8_t node_drop_count;
  uint16_t retry_ticks;
  uint8_t retry_attempts;
};
static_assert(sizeof(pfc_intf_entry) == 128 && offsetof(pfc_intf_entry, ifh) == 4 &&
                  offsetof(pfc_intf_entry, name) == 8 && offsetof(pfc_intf_entry, pp_port) == 76 &&
                  offsetof(pfc_intf_entry, valid) == 80 && offsetof(pfc_intf_entry, aggr_ifh) == 104 &&
                  offsetof(pfc_intf_entry, node_drops) == 112 && offsetof(pfc_intf_entry, node_drop_count) == 120 &&
                  offsetof(pfc_intf_entry, retry_ticks) == 122 && offsetof(pfc_intf_entry, retry_attempts) == 124,
              "PFC watchdog table entry");

struct pfcwd_info {
  uint16_t count;
  void *pfcwd_queue;
  dpa_qosea_timer timer;
};
static_assert(sizeof(pfcwd_info) == 32, "PFC watchdog info");

// Queue messages: 8 zero bytes, then the operation. The sender allocates, the queue handler frees.
struct pfcwd_intf_qmsg {
  uint8_t rsvd0[8];
  uint32_t q_oper;
  char name[65];
  uint32_t ifh;
  uint32_t aggr_ifh;
  uint32_t pfc;
  uint32_t pfc_wd;
  uint32_t pfc_wd_gl;
  uint32_t resync;
};
static_assert(sizeof(pfcwd_intf_qmsg) == 104 && offsetof(pfcwd_intf_qmsg, q_oper) == 8 &&
                  offsetof(pfcwd_intf_qmsg, ifh) == 80 && offsetof(pfcwd_intf_qmsg, resync) == 100,
              "interface message");

struct pfcwd_stats_qmsg {
  uint8_t rsvd0[8];
  uint32_t q_oper;
  uint32_t node;
  dpa_qosea_distrib_pfc_drop_st *records;
  uint64_t length;
};
static_assert(sizeof(pfcwd_stats_qmsg) == 32 && offsetof(pfcwd_stats_qmsg, q_oper) == 8 &&
                  offsetof(pfcwd_stats_qmsg, records) == 16 && offsetof(pfcwd_stats_qmsg, length) == 24,
              "statistics message");

struct dpa_qosea_oper_ctx;

extern "C" {
extern uint32_t pfc_local_intf_count;
}

// ---- the table, its messages and queue ----
uint32_t dpa_qosea_pfc_watchdog_init(dpa_qosea_oper_ctx *octx, void *evm);
void dpa_qosea_pfcwd_send_msg(uint32_t ifh, uint32_t aggr_ifh, uint32_t add, uint32_t resync);
void dnx_qosea_pfcwd_send_stats_msg(const void *records, uint32_t length, uint32_t node, uint32_t q_oper);
void dpa_qosea_resync_pfcwd_db(void);
uint32_t dpa_qosea_get_pfc_mode_for_ifh(uint32_t ifh);
dpa_qosea_distrib_pfc_drop_st *dpa_qosea_pfc_local_drop_st_get(void);
dpa_qosea_distrib_pfc_drop_st *dpa_qosea_pfc_remote_drop_st_get(void);
// The local drop table is appended to by the data-rate step of one interface, which may run on the main thread
// (de-programming), and emptied by the statistics pass. Lock order: NPU mutex, then this one.
void dpa_qosea_pfc_local_lock(void);
void dpa_qosea_pfc_local_unlock(void);
int dpa_pfcwd_queue_handler(void *evm, void *ctx, int code, int value);
void dpa_qosea_pfcwd_table_display(dpa_qosea_oper_ctx *octx);
uint32_t dpa_qosea_pfcwd_intf_add(const pfcwd_intf_qmsg *msg);
uint32_t dpa_qosea_pfcwd_intf_del(const pfcwd_intf_qmsg *msg);
uint32_t dpa_qosea_pfcwd_drop_stats(const pfcwd_stats_qmsg *msg);
uint32_t dpa_qosea_pfcwd_node_down(uint32_t node);

// ---- thread, poll and push ----
void *pfc_watchdog_thread(void *octx);
int dpa_qosea_pfcwd_timer_hdlr(void *evm, void *ctx, int code, int value);
void dpa_qosea_pfcwd_poll_enable_disable(uint32_t ifh, uint32_t enable);
uint32_t dpa_qosea_pfcwd_qospfcstats_send(uint32_t index, uint32_t flags, uint32_t node);

// ---- configuration and operator actions ----
void dpa_qosea_pfc_watchdog_global_cfg_change_handler(const ether_gl_pfc_cfg *cfg);
// The traffic class an operator action may name: 0-7, or 255 for all eight; the actions refuse any other.
bool qosea_pfcwd_action_tc_ok(uint32_t tc);
void dpa_qosea_pfc_watchdog_reset_queue(void *ctx, uint32_t ifh, uint32_t tc);
void dpa_qosea_pfc_clear_if_stats(void *ctx, uint32_t ifh, uint32_t tc);
void dpa_qosea_pfc_clear_wd_stats(void *ctx, uint32_t ifh, uint32_t tc);
void dpa_qosea_pfc_sysdb_notif_hdlr(const sysdb_notification_t *notification, void *ctx);
void dpa_qosea_pfcwd_sysdb_notif_hdlr(const sysdb_notification_t *notification, void *ctx);
void dpa_qosea_global_pfcwd_cfg_resync(void);

// ---- shared between the watchdog's sources ----
// The one lock of the table, its node-drop records, pfc_stat_entry and the global re-sync flag. An NPU mutex may
// be held when it is taken, never the reverse.
pthread_mutex_t *qosea_pfcwd_table_lock(void);
// The entry of ifh among those in use (caller holds the table lock), or null.
pfc_intf_entry *qosea_pfcwd_find(uint32_t ifh, uint32_t *index);
// Settings of the NPU watchdog object (0 not configured, 1 off, 2 on) as the table holds them: 1 on, 0 off.
uint32_t qosea_pfcwd_map_setting(uint32_t value);
// Whether the global re-sync ran in this process (caller holds the table lock), and marking it done.
bool qosea_pfcwd_global_resync_done(void);
// Start-up without the thread: everything dpa_qosea_pfc_watchdog_init does before it starts the thread; *table
// tells whether the table was made (8-priority mode).
uint32_t qosea_pfcwd_setup(dpa_qosea_oper_ctx *octx, void *evm, bool *table);
// The thread's set-up on its manager: the poll timer and the queue with its handler. 0 or the failing step's code.
uint32_t qosea_pfcwd_attach(void *evm, dpa_qosea_oper_ctx *octx);
// Test hooks: stop the watchdog thread and free the table (the thread is joined before anything is freed), and
// let the global re-sync run again.
void qosea_pfcwd_stop(void);
void qosea_pfcwd_forget_global_resync(void);
// Test hook: the watchdog thread's manager once its queue is made, else null.
void *qosea_pfcwd_thread_evm(void);
