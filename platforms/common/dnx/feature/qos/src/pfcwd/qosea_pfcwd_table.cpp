// PFC watchdog: the interface table's lock and look-up, its trace, and what configuration and the watchdog
// thread both do to a port (the poll switch and the push of its drops into its NPU statistics object).
#include "qosea_pfcwd.h"

#include <pthread.h>
#include <stdint.h>
#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "qosea.h"
#include "qosea_core.h"
#include "qosea_tp.h"

namespace {

// Keeps the shared pieces of the PFC watchdog's interface table: the mutex, the search by ifh, the
// trace dump, and two calls that act on one port. The send path takes a table index, turns that
// row's per-node drop counters into two fixed-size records, and creates or updates the port's
// statistics object from them. Rows live in oper_ctx, while pfc_stat_entry remembers which ports
// already have an object. The mutex is only handed out here; no function in these lines takes it,
// so locking around table access is left to the callers.
pthread_mutex_t g_table_lock = PTHREAD_MUTEX_INITIALIZER;

void trace_entry(uint32_t i, uint32_t count, const pfc_intf_entry &e) {
  QOSEA_DBG(INT, 788,
            "oper_ctx->pfc_intf_arr[%d/%d] =>ifh:0x%x pp_port:%d NPU:%d core:%d valid: %d pfc %d pfc_wd %d pfc_wd_gl "
            "%d sysdb_pfc_handle 0x%x sysdb_pfcwd_handle 0x%x aggr_ifh 0x%x",
            i, count, e.ifh, e.pp_port, e.npu, e.core, e.valid, e.pfc, e.pfc_wd, e.pfc_wd_gl, e.sysdb_pfc_handle,
            e.sysdb_pfcwd_handle, e.aggr_ifh);
  QOSEA_TRC_EVT(qosea::tp::pfcwd_table_row, i, count, e.ifh, e.pp_port, e.npu, e.core, e.valid);
  QOSEA_TRC_EVT(qosea::tp::pfcwd_table_row2, e.pfc, e.pfc_wd, e.pfc_wd_gl, e.sysdb_pfc_handle, e.sysdb_pfcwd_handle,
                e.aggr_ifh);
}

}  // namespace

pthread_mutex_t *qosea_pfcwd_table_lock(void) { return &g_table_lock; }

// Scans from the start, so with duplicate ifh values the lowest index wins. The result points into
// the table itself, not at a copy, and index is written only on a hit.
pfc_intf_entry *qosea_pfcwd_find(uint32_t ifh, uint32_t *index) {
  if (oper_ctx.pfcwd_info == nullptr || oper_ctx.pfc_intf_arr == nullptr) return nullptr;
  for (uint32_t i = 0; i < oper_ctx.pfcwd_info->count; ++i)
    if (oper_ctx.pfc_intf_arr[i].ifh == ifh) {
      if (index != nullptr) *index = i;
      return &oper_ctx.pfc_intf_arr[i];
    }
  return nullptr;
}

void dpa_qosea_pfcwd_table_display(dpa_qosea_oper_ctx *octx) {
  if (octx == nullptr || octx->pfcwd_info == nullptr || octx->pfc_intf_arr == nullptr) return;
  for (uint32_t i = 0; i < octx->pfcwd_info->count; ++i) trace_entry(i, octx->pfcwd_info->count, octx->pfc_intf_arr[i]);
}

// There is no return value: a failed allocation ends the call silently and a failed update is only
// logged, so a caller cannot tell whether the switch took effect.
void dpa_qosea_pfcwd_poll_enable_disable(uint32_t ifh, uint32_t enable) {
  const ofa::object<dpa_l1port> port_owner;
  dpa_l1port *port = port_owner.get();
  if (port == nullptr) return;
  dpa_l1port_set_key(port, ifh);
  dpa_l1port_set_flags(port, 0);
  // Only the low byte of enable reaches the port: 1 stays 1, but 0x100 would arrive as 0.
  dpa_l1port_set_wd_poll_enable(port, static_cast<uint8_t>(enable & 0xFF));
  const int rc = dpa_l1port_update(port);
  // Traced before rc is looked at, so this event records the request and not its success.
  QOSEA_TRC_EVT(qosea::tp::pfcwd_poll_set, ifh, enable);
  if (rc != 0) {
    QOSEA_DBG(ERR, 268, "dpa_l1port_update failed rc %d", rc);
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_l1port_update, rc);
  }
}

uint32_t dpa_qosea_pfcwd_qospfcstats_send(uint32_t index, uint32_t flags, uint32_t node) {
  if (oper_ctx.pfcwd_info == nullptr) {
    QOSEA_DBG(ERR, 138, "dpa_qosea_pfcwd_qospfcstats_send oper ctx NULL");
    return CERR_POSIX_ENOMEM;
  }
  // A missing array and an index past the last row share one message and one return code.
  if (oper_ctx.pfc_intf_arr == nullptr || index >= oper_ctx.pfcwd_info->count) {
    QOSEA_DBG(ERR, 144, "dpa_qosea_pfcwd_qospfcstats_send failed pfc intf array is NULL");
    return CERR_POSIX_ENOMEM;
  }
  pfc_intf_entry &e = oper_ctx.pfc_intf_arr[index];
  // Both values index pfc_stat_entry further down, so a bad row has to be turned away before that.
  if (e.npu >= QOSEA_PFC_NPU_UNITS || e.pp_port >= QOSEA_PFC_PP_PORTS) {
    QOSEA_DBG(ERR, __LINE__, "NPU unit %u / PP port %u of ifh 0x%x out of range", e.npu, e.pp_port, e.ifh);
    return QOSEA_INVALID_INPUT;
  }
  dpa_qosea_distrib_pfc_drop_st frames[QOSEA_PFCWD_MAX_NODES], cleared[QOSEA_PFCWD_MAX_NODES];
  // Both arrays are sent whole, so unused node slots and classes without drops must read as zero
  // and not as stack contents.
  memset(frames, 0, sizeof frames);
  memset(cleared, 0, sizeof cleared);
  for (uint32_t i = 0; i < e.node_drop_count && i < QOSEA_PFCWD_MAX_NODES; ++i) {
    dpa_qosea_pfc_node_drop_st &d = e.node_drops[i];
    frames[i].ifh = d.node;  // the record's first word is the node here
    cleared[i].ifh = d.node;
    for (uint32_t c = 0; c < QOSEA_PFC_TCS; ++c) {
      // A zero reading is skipped before the comparison below: both records keep 0 and
      // last_cleared stays as it was.
      if (d.drops[c] == 0) continue;
      // A counter below its baseline would make the subtraction underflow, so the baseline moves
      // down to the reading. With drops 40 and last_cleared 100, the baseline becomes 40 and 0 is
      // reported; a later reading of 55 reports 15.
      if (d.drops[c] < d.last_cleared[c]) {
        QOSEA_DBG(ERR, 191,
                  "PFC voq SDK drop stats are less than last cleared stats for ifh 0x%x tc %d nodeid %d sdk stats %llu "
                  "last_cleared %llu",
                  e.ifh, c, d.node, static_cast<unsigned long long>(d.drops[c]),
                  static_cast<unsigned long long>(d.last_cleared[c]));
        QOSEA_TRC_ERR(qosea::tp::pfcwd_err_drops_below, e.ifh, c, d.node, d.drops[c], d.last_cleared[c]);
        d.last_cleared[c] = d.drops[c];
      }
      // Reports what was added since the last clear: drops 100 and last_cleared 30 give 70 here
      // and 30 in the cleared record.
      frames[i].taildrop[c] = d.drops[c] - d.last_cleared[c];
      cleared[i].taildrop[c] = d.last_cleared[c];
    }
  }
  const ofa::object<dpa_qospfcstats> st_owner;
  dpa_qospfcstats *st = st_owner.get();
  if (st == nullptr) return QOSEA_NO_MEMORY;
  // The NPU fills the upper 32 bits and the ifh the lower: NPU 1 with ifh 0x20 gives 0x100000020.
  dpa_qospfcstats_set_key(st, (static_cast<uint64_t>(e.npu) << 32) | e.ifh);
  dpa_qospfcstats_set_pp_port(st, e.pp_port);
  dpa_qospfcstats_set_core(st, e.core);
  dpa_qospfcstats_set_npu_mask(st, 1ull << e.npu);
  dpa_qospfcstats_set_polling_interval(st, 256);
  dpa_qospfcstats_set_flags(st, flags);
  if (flags & QOSEA_PFCWD_PUSH_NODE_DOWN) dpa_qospfcstats_set_node_down(st, node);
  dpa_qospfcstats_set_kq_pfc_rx_drop_data_frames(st, reinterpret_cast<const uint8_t *>(frames), sizeof frames);
  dpa_qospfcstats_set_last_cleared_pfc_rx_drops(st, reinterpret_cast<const uint8_t *>(cleared), sizeof cleared);
  uint32_t rc = 0;
  // A reference into the table, so marking it below persists across calls. A failed create leaves
  // it 0 and the next push tries to create again; a failed update leaves it set.
  uint32_t &created = pfc_stat_entry[e.npu][e.pp_port];
  if (created == 0) {
    if (dpa_qospfcstats_create(st) == 0) {
      created = QOSEA_PFC_STAT_CREATED;
    } else {
      QOSEA_DBG(ERR, 220, "dpa_qospfcstats_create failed for ifh:0x%x", e.ifh);
      QOSEA_TRC_ERR(qosea::tp::pfcwd_err_stats_create, e.ifh);
      rc = QOSEA_NO_MEMORY;
    }
  } else if (dpa_qospfcstats_update(st) != 0) {
    QOSEA_DBG(ERR, 232, "dpa_qospfcstats_update failed for ifh:0x%x", e.ifh);
    QOSEA_TRC_ERR(qosea::tp::pfcwd_err_stats_update, e.ifh);
    rc = QOSEA_NO_MEMORY;
  }
  return rc;
}

