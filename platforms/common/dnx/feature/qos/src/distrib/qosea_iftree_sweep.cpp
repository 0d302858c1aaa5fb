// Keeping the remote-interface tree in step with the other nodes: sweeps of a node's entries, the
// programming of a recorded interface once its TM interface exists, and the 25 ms retry of sub-interfaces whose
// L3 interface did not exist yet.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/evm/evm.h"
#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "qosea_core.h"
#include "qosea_hw.h"
#include "qosea_distrib.h"
#include "qosea_iftree.h"
#include "qosea_tp.h"

namespace {

// Parallel arrays filled during one tree walk: index i in ifh, aggr_ifh, spi_id and spi_ifh
// describes the same node. count is both the next free index and the number of valid entries, and
// must not pass size, the capacity of each array. A nonzero only_marked narrows the sweep to nodes
// carrying QOSEA_RIF_STALE.
struct sweep_ctx {
  uint32_t node_id;
  uint32_t only_marked;
  uint32_t size;
  uint32_t count;
  uint32_t *ifh;
  uint32_t *aggr_ifh;
  uint64_t *spi_id;
  uint32_t *spi_ifh;
};

// main, sub and aggregate of a node: a per-member record of a bundle names the bundle as main.
struct node_keys {
  uint32_t main_ifh, sub_ifh, target, aggregate, spi_ifh;
};
// Both programming paths build their keys here, so they address the same queues for the same node.
// A node with ifh 0x20 and bndl_ifh 0x80 gives main 0x80, sub 0x20 and target 0x20; with bndl_ifh
// 0 it gives main 0x20, sub 0 and target 0x20.
node_keys keys_of(const if_info *n) {
  node_keys k{};
  k.main_ifh = n->bndl_ifh != 0 ? n->bndl_ifh : n->ifh;
  k.sub_ifh = n->bndl_ifh != 0 ? n->ifh : 0;
  k.target = n->ifh;
  // Derived from the main and sub pair, so both must be settled first.
  k.aggregate = dpa_qosea_tm_get_aggr_intf(k.main_ifh, k.sub_ifh);
  k.spi_ifh = dpa_qosea_get_spi_ifh_from_voq_create_req(&n->u.remote_info.port_info);
  return k;
}

// Fields not copied here stay zero. The copy length comes from the destination, so hw_wred_curves
// must hold at least as many bytes as wred_array.
intf_rate_profile profile_of(const dpa_qosea_rclass &slot) {
  intf_rate_profile p{};
  p.max_byte = slot.queue_limit;
  p.min_byte = slot.queue_limit_low;
  memcpy(p.wred_array, slot.hw_wred_curves, sizeof p.wred_array);
  p.ecn = static_cast<uint8_t>(slot.ecn);
  return p;
}

// The delayed timer: process-wide, created once by start-up.
struct delayed_timer {
  void *leaf = nullptr;
  // True from arming until the handler runs; the start function relies on it to avoid arming
  // twice.
  bool running = false;
  mgd_timer_interval_t value{0, 0};
};
delayed_timer g_timer;

void timer_arm() {
  // Zero seconds plus 25,000,000 nanoseconds, which is the 25 ms retry period.
  g_timer.value = {0, 25000000};
  if (g_timer.leaf != nullptr) mgd_timer_leaf_start(g_timer.leaf, g_timer.value);
  g_timer.running = true;
}

}  // namespace

// Only collects; the caller does the releasing afterwards. It returns 1 for a missing context or
// full arrays, and 0 both for a node it stored and for one it skipped. Checking ifh alone is
// enough because the caller allocates all four arrays before it walks.
uint32_t dpa_qosea_distrib_nodeid_walk_fn(if_info *node, void *arg) {
  auto *s = static_cast<sweep_ctx *>(arg);
  if (s == nullptr || s->ifh == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::distrib_err_sweep_input, s);
    return 1;
  }
  if (node->nodeid != s->node_id) return 0;
  if (s->only_marked != 0 && (node->u.remote_info.status_flags & QOSEA_RIF_STALE) == 0) return 0;
  // Tested before the write: with size 4 and count 4, index 4 would lie past the end. The count is
  // left as it is, so the entries already stored stay valid for the caller.
  if (s->count >= s->size) {
    QOSEA_DBG(DISTRIB, __LINE__, "nodeid 0x%x ifh_cnt+1 (%u+1) is bigger than array size (%u)", s->node_id, s->count,
              s->size);
    QOSEA_TRC_ERR(qosea::tp::distrib_err_sweep_full, s->node_id, s->count, s->size);
    return 1;
  }
  // Values are copied instead of keeping the node pointer, so the later release does not depend on
  // the node still being there.
  s->ifh[s->count] = node->ifh;
  s->aggr_ifh[s->count] = node->aggr_ifh;
  s->spi_id[s->count] = node->spi_id;
  s->spi_ifh[s->count] = dpa_qosea_get_spi_ifh_from_voq_create_req(&node->u.remote_info.port_info);
  ++s->count;
  return 0;
}

// Works in two phases: the walk copies the identifiers of matching nodes, then each one is reset.
// The tree size is read once and fixes the capacity for the whole sweep, so a tree that grows in
// between ends in the walk function's full case and not in an overrun.
uint32_t dpa_qosea_distrib_consumer_remove_entries(uint32_t type, uint32_t node_id, uint32_t only_marked) {
  const uint32_t size = dpa_qosea_if_tree_size_get();
  if (size == 0) {
    QOSEA_DBG(DISTRIB, __LINE__, "input nodeid 0x%x: remote tree size is 0.  No further action needed", node_id);
    QOSEA_TRC_EVT(qosea::tp::distrib_remove_empty_tree, node_id);
    return 0;
  }
  sweep_ctx s{node_id, only_marked, size, 0, nullptr, nullptr, nullptr, nullptr};
  s.ifh = static_cast<uint32_t *>(calloc(size, sizeof(uint32_t)));
  if (s.ifh == nullptr) {
    QOSEA_DBG(DISTRIB, __LINE__, "input nodeid 0x%x: unable to allocate memory", node_id);
    QOSEA_TRC_ERR(qosea::tp::distrib_err_sweep_no_memory, node_id);
    return QOSEA_NO_MEMORY;
  }
  s.aggr_ifh = static_cast<uint32_t *>(calloc(size, sizeof(uint32_t)));
  s.spi_id = static_cast<uint64_t *>(calloc(size, sizeof(uint64_t)));
  s.spi_ifh = static_cast<uint32_t *>(calloc(size, sizeof(uint32_t)));
  // One test covers three allocations. The unsuccessful ones are null, which free accepts, so the
  // same four calls fit every combination.
  if (s.aggr_ifh == nullptr || s.spi_id == nullptr || s.spi_ifh == nullptr) {
    QOSEA_DBG(DISTRIB, __LINE__, "input nodeid 0x%x: unable to allocate memory for aifh", node_id);
    QOSEA_TRC_ERR(qosea::tp::distrib_err_sweep_no_memory, node_id);
    free(s.ifh);
    free(s.aggr_ifh);
    free(s.spi_id);
    free(s.spi_ifh);
    return QOSEA_NO_MEMORY;
  }
  // A nonzero result does not skip the release below: whatever was collected is still reset, and
  // the result is returned at the end.
  const uint32_t walk = dpa_qosea_if_tree_walk(type, dpa_qosea_distrib_nodeid_walk_fn, &s);
  // Released after the walk: nothing is removed while the walk holds the tree.
  static const sub_ifhs_data empty{};
  for (uint32_t i = 0; i < s.count; ++i) {
    // Needs both a recorded aggregate and HQoS: aggr_ifh 0x30 with HQoS disabled still gives 0.
    const uint32_t is_subif = s.aggr_ifh[i] != 0 && dpa_is_hqos_enabled() != 0;
    dpa_qosea_distrib_consumer_intf_voq_reset_msg(s.ifh[i], s.aggr_ifh[i], s.spi_id[i], s.spi_ifh[i], 1, is_subif, 0,
                                                  &empty);
  }
  QOSEA_TRC_EVT(qosea::tp::distrib_entries_released, node_id, only_marked, s.count);
  free(s.ifh);
  free(s.aggr_ifh);
  free(s.spi_id);
  free(s.spi_ifh);
  return walk;
}

// Sets QOSEA_RIF_PROGRAMMED only after every valid class was accepted. The first failure returns
// its error with the flag still clear, so a later call starts again from class 1; classes already
// written are then written again.
uint32_t dpa_qosea_distrib_consumer_pending_intf_voq_prog(if_info *node, void *) {
  dpa_qosea_remote_info &r = node->u.remote_info;
  if ((r.status_flags & QOSEA_RIF_PROGRAMMED) != 0) {
    QOSEA_DBG(DISTRIB, __LINE__, "ifh 0x%x ul_ifh 0x%x voq already programmed - no need to do it again.",
              node->bndl_ifh, node->ifh);
    return 0;
  }
  // The slots were made for the count recorded with them; a policy that grew since must not read past them.
  // The node's count also sizes the block for later in-place updates, so it never grows past the block.
  const uint32_t slots = r.num_classes;
  uint32_t err = dpa_qosea_distrib_consumer_get_pmap_info(node->ifh, node);
  if (err != 0) return err;
  // With 4 slots recorded, a refreshed count of 6 is cut back to 4, while a refreshed count of 3
  // stays 3.
  if (r.num_classes > slots) r.num_classes = slots;
  const node_keys k = keys_of(node);
  // Slots are numbered from 1 to num_classes inclusive, so the array needs num_classes + 1
  // elements and slot 0 is not read here.
  for (uint32_t i = 1; r.rclass_array != nullptr && i <= r.num_classes; ++i) {
    const dpa_qosea_rclass &slot = r.rclass_array[i];
    // An invalid slot is a gap and not the end of the list; later slots are still programmed.
    if (slot.valid == 0) continue;
    err = dpa_qosea_intf_rate_profile_update_cosq(k.target, k.aggregate, node->spi_id, k.spi_ifh, slot.cosq, 0,
                                                  profile_of(slot));
    if (err != 0) {
      QOSEA_DBG(DISTRIB, __LINE__,
                "ifh 0x%x ul_ifh 0x%x spi_id 0x%lx spi_ifh 0x%x num_voqs %u rclass[%u] class_id %u cosq %u qlimit %u : "
                "dpa_qosea_intf_rate_profile_update_cosq() failed. err=%s",
                node->bndl_ifh, node->ifh, static_cast<unsigned long>(node->spi_id), k.spi_ifh, r.num_voqs, i,
                slot.class_id, slot.cosq, slot.queue_limit, cerr_strerror(err));
      QOSEA_TRC_EVT(qosea::tp::distrib_pending_prog_failed, node->bndl_ifh, node->ifh, node->spi_id, i, slot.class_id,
                    slot.cosq, err);
      QOSEA_SYSLOG(voq_prog_error, interface_name(k.target, 0), k.target, slot.cosq, cerr_strerror(err));
      return err;
    }
  }
  r.status_flags |= QOSEA_RIF_PROGRAMMED;
  QOSEA_DBG(DISTRIB, __LINE__, "ifh 0x%x ul_ifh 0x%x spi_id 0x%lx spi_ifh 0x%x new status_flags 0x%x", node->bndl_ifh,
            node->ifh, static_cast<unsigned long>(node->spi_id), k.spi_ifh, r.status_flags);
  QOSEA_TRC_EVT(qosea::tp::distrib_pending_prog_done, node->bndl_ifh, node->ifh, node->spi_id, k.spi_ifh,
                r.status_flags);
  return 0;
}

uint32_t dpa_qosea_distrib_consumer_delayed_l3if_timer_create(void *evm) {
  const int id = event_timer_attach(evm, 0, dpa_qosea_distrib_consumer_delayed_l3if_hdlr, nullptr);
  if (id == -1) {
    // Saved at once, because the debug and trace calls that follow may change errno before it is
    // returned.
    const int e = errno;
    QOSEA_DBG(ERR, __LINE__, "Failed to attach timer, rc = %d, %s", e, strerror(e));
    QOSEA_TRC_EVT(qosea::tp::distrib_timer_attach_failed, e);
    return static_cast<uint32_t>(e);
  }
  void *leaf = event_timer_leaf_new(evm, id, nullptr);
  if (leaf == nullptr) {
    const int e = errno;
    QOSEA_DBG(ERR, __LINE__, "Failed to create leaf timer, rc = %d, %s", e, strerror(e));
    QOSEA_TRC_EVT(qosea::tp::distrib_timer_leaf_failed, e);
    return static_cast<uint32_t>(e);
  }
  g_timer.leaf = leaf;
  // timer_arm sets this flag even without a leaf. Left set, it would make the next start return
  // without arming the new leaf.
  g_timer.running = false;
  return 0;
}

// Calling this while the timer is armed changes nothing, so repeated requests do not push the
// pending expiry back.
void dpa_qosea_distrib_consumer_delayed_l3if_timer_start(void) {
  if (g_timer.running) return;
  timer_arm();
  QOSEA_DBG(DISTRIB, __LINE__, "Delayed remote L3 create timer started");
  QOSEA_TRC_EVT(qosea::tp::distrib_l3if_timer_started);
}

// Each expiry makes one pass over the waiting nodes and arms the timer again only if some L3
// interface is still absent. With nothing left to wait for, it stays stopped until the next start
// call.
void dpa_qosea_distrib_consumer_delayed_l3if_hdlr(void *, void *) {
  if (g_timer.leaf != nullptr) mgd_timer_leaf_stop(g_timer.leaf);
  g_timer.running = false;
  uint32_t still_waiting = 0;
  dpa_qosea_distrib_consumer_process_pending_l3if_create(&still_waiting);
  if (still_waiting == 1)
    timer_arm();
  else {
    QOSEA_DBG(DISTRIB, __LINE__, "Delayed remote L3 create timer stopped");
    QOSEA_TRC_EVT(qosea::tp::distrib_l3if_timer_stopped);
  }
}

void dpa_qosea_distrib_consumer_process_pending_l3if_create(uint32_t *still_waiting) {
  *still_waiting = 0;
  const uint32_t rc = dpa_qosea_if_tree_walk(QOSEA_IF_TREE_REMOTE, dpa_qosea_distrib_pending_l3if_walk_fn,
                                             still_waiting);
  // An error is only reported. The flag keeps what the visited nodes set, and the handler decides
  // on that alone.
  if (rc != 0) {
    QOSEA_DBG(DISTRIB, __LINE__, "process pending l3if failed, rc = %d, %s", rc, cerr_strerror(rc));
    QOSEA_TRC_EVT(qosea::tp::distrib_pending_l3if_failed, rc);
  }
}

// Returns 0 on every path, so trouble with one node never shows in the walk's result.
uint32_t dpa_qosea_distrib_pending_l3if_walk_fn(if_info *node, void *arg) {
  auto *still_waiting = static_cast<uint32_t *>(arg);
  dpa_qosea_remote_info &r = node->u.remote_info;
  if ((r.status_flags & QOSEA_RIF_WAIT_L3) == 0) return 0;
  const node_keys k = keys_of(node);
  // For a bundle member the bundle's L3 interface is what counts. The flag is only ever raised
  // here, so one waiting node among many is enough to keep the timer going.
  if (!dpa_qosea_distrib_l3if_exists(k.main_ifh)) {
    *still_waiting = 1;
    return 0;
  }
  // Comes before the class loop because the rate profiles apply to queues of this TM interface.
  if (dpa_qosea_tm_remote_intf_create(&r.port_info, r.voq_base, r.conn_map, 0, 0) != 0) return 0;
  for (uint32_t i = 1; r.rclass_array != nullptr && i <= r.num_classes; ++i) {
    const dpa_qosea_rclass &slot = r.rclass_array[i];
    if (slot.valid == 0) continue;
    const uint32_t err = dpa_qosea_intf_rate_profile_update_cosq(k.target, k.aggregate, node->spi_id, k.spi_ifh,
                                                                 slot.cosq, 0, profile_of(slot));
    if (err != 0) {
      QOSEA_DBG(DISTRIB, __LINE__,
                "ifh 0x%x ul_ifh 0x%x spi_id 0x%x spi_ifh 0x%x num_voqs %u rclass[%u] class_id %u cosq %u qlimit %u : "
                "dpa_qosea_intf_rate_profile_update_cosq() failed. err=%s",
                node->bndl_ifh, node->ifh, static_cast<uint32_t>(node->spi_id), k.spi_ifh, r.num_voqs, i,
                slot.class_id, slot.cosq, slot.queue_limit, cerr_strerror(err));
      QOSEA_TRC_ERR(qosea::tp::distrib_err_l3if_retry_failed, node->bndl_ifh, node->ifh, node->spi_id, i,
                    slot.class_id, slot.cosq, err);
      QOSEA_SYSLOG(voq_prog_error, interface_name(k.target, 0), k.target, slot.cosq, cerr_strerror(err));
      // Takes the node out of the retry, so later expiries pass it by. QOSEA_RIF_PROGRAMMED is not
      // set on this path.
      r.status_flags &= ~QOSEA_RIF_WAIT_L3;
      return 0;
    }
  }
  // Swaps waiting for programmed and keeps the other status bits.
  r.status_flags = (r.status_flags & ~(QOSEA_RIF_WAIT_L3 | QOSEA_RIF_PROGRAMMED)) | QOSEA_RIF_PROGRAMMED;
  QOSEA_DBG(DISTRIB, __LINE__, "ifh 0x%x ul_ifh 0x%x spi_id 0x%x new status_flags 0x%x", node->bndl_ifh, node->ifh,
            static_cast<uint32_t>(node->spi_id), r.status_flags);
  QOSEA_TRC_EVT(qosea::tp::distrib_l3if_resumed_flags, node->bndl_ifh, node->ifh, node->spi_id, r.status_flags);
  QOSEA_TRC_EVT(qosea::tp::distrib_l3if_resumed, k.main_ifh, node->spi_id);
  return 0;
}

// A failed allocation or any lookup error reads as "not there", which makes the walk keep the node
// waiting and try again on the next expiry.
bool dpa_qosea_distrib_l3if_exists(uint32_t ifh) {
  const ofa::object<dpa_l3if> owner;
  dpa_l3if *o = owner.get();
  if (o == nullptr) return false;
  dpa_l3if_set_key(o, ifh);
  return dpa_l3if_get(o) == 0;
}

int dpa_qosea_distrib_delayed_l3if_timer_running(void) { return g_timer.running ? 1 : 0; }

// Forgets the leaf too, so the timer has to be created again before a start can arm anything.
void qosea_distrib_timer_reset_for_test(void) { g_timer = delayed_timer{}; }
