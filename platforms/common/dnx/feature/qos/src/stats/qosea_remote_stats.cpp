// Statistics of the remote interfaces: the periodic walk of the statistics thread, the PFC drop message to the
// other nodes, and the gather and clear of one remote interface for the statistics requests.
#include "qosea_remote_stats.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "hostos/cerr/cerr.h"
#include "hostos/platform/platform.h"
#include "hostos/policy/policy.h"
#include "hostos/procmgr/procmgr.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/stats/stats.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_hw.h"
#include "qosea_pfcwd.h"
#include "qosea_tp.h"

namespace {

// Keeps counters and rates for the classes of remote interfaces and answers requests from them.
// The periodic walk empties the PFC drop records, visits the remote nodes to update their classes
// from the queue counters, and then sends the gathered drops in one message. g_pfc and
// pfc_remote_intf_count carry the drop records from visit to visit, so they must be set up before
// the walk. For a request, the manage function locks the interface tree and runs a callback on one
// interface or on the members of a bundle, handing over each member's node through the gather
// context.
constexpr uint32_t kRatePeriod = 30;
constexpr uint32_t kPolicerAction = 0x20;
constexpr uint32_t kTcs = 8;
constexpr int kRoleNoSend = 2;

// The node's interface (the bundle for a member link) and member link (0 otherwise).
void node_handles(const if_info *node, uint32_t *ifh, uint32_t *ul_ifh) {
  if (node->bndl_ifh != 0) {
    *ifh = node->bndl_ifh;
    *ul_ifh = node->ifh;
  } else {
    *ifh = node->ifh;
    *ul_ifh = 0;
  }
}

uint32_t spi_ifh_of(if_info *node) {
  return dpa_qosea_get_spi_ifh_from_voq_create_req(&node->u.remote_info.port_info);
}

// a - b, or 0 when the counter went back.
uint64_t minus(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// Gives 0 when there is no new stamp or it is not later than the kept one: 700 after 500 gives
// 200, while 0 or 400 after 500 gives 0.
uint64_t remote_elapsed(uint64_t now, uint64_t kept) { return now == 0 ? 0 : minus(now, kept); }

uint32_t remote_rate(uint32_t ifh, uint32_t ul_ifh, uint64_t now, uint64_t last, uint32_t last_rate,
                     uint64_t elapsed_ns) {
  // A counter that went back gives no traffic, never a wrapped difference.
  return dpa_qosea_common_compute_rate(ifh, ul_ifh, 0, now, std::min(now, last), last_rate, kRatePeriod, elapsed_ns);
}

// Takes both policer shares off the total: 1000 dropped with 300 and 200 by policers leaves 500
// for the queue. If the shares exceed the total, the result is 0.
uint64_t queue_drop_bytes(const class_info_stats &b) {
  return minus(b.total_drop_bytes, b.police_drop_bytes + b.parent_police_drop_bytes);
}

// The rates of one block after its counters moved from `old` to `b`.
void remote_block_rates(uint32_t ifh, uint32_t ul_ifh, const class_info_stats &old, class_info_stats &b,
                 uint64_t &qdrop_last, bool leaf, bool policed) {
  // Policer and queue counters carry their own time stamps, so each rate must be divided by the
  // time of its own source.
  const uint64_t pol_elapsed = remote_elapsed(b.policer_ts, old.policer_ts);
  const uint64_t q_elapsed = remote_elapsed(b.queue_ts, old.queue_ts);
  if (policed) {
    b.conform_rate = remote_rate(ifh, ul_ifh, b.conform_bytes, old.conform_bytes, old.conform_rate, pol_elapsed);
    b.exceed_rate = remote_rate(ifh, ul_ifh, b.exceed_bytes, old.exceed_bytes, old.exceed_rate, pol_elapsed);
    b.violate_rate = remote_rate(ifh, ul_ifh, b.violate_bytes, old.violate_bytes, old.violate_rate, pol_elapsed);
  }
  // A parent stops here: its transmit and drop rates are summed from its leaves by add_rates, not
  // worked out from its own byte counters.
  if (!leaf) return;
  b.tx_rate = remote_rate(ifh, ul_ifh, b.tx_bytes, old.tx_bytes, old.tx_rate, q_elapsed);
  if (policed) {
    b.police_drop_rate = remote_rate(ifh, ul_ifh, b.police_drop_bytes + b.parent_police_drop_bytes,
                              old.police_drop_bytes + old.parent_police_drop_bytes, old.police_drop_rate, pol_elapsed);
  } else {
    // Queue drops are a derived figure, so the last one is kept beside the block and has to move
    // on with each pass, or the same drops would count again. After a clear the kept figure can be
    // larger than the new one; remote_rate then sees no difference for that pass.
    const uint64_t now = queue_drop_bytes(b);
    b.tail_drop_rate = remote_rate(ifh, ul_ifh, now, qdrop_last, old.tail_drop_rate, q_elapsed);
    qdrop_last = now;
  }
}

// The leaf's transmit and drop rates into the parent's accumulators.
void add_rates(const dpa_qosea_rclass_stats &s, bool policed, class_info_stats *sc_acc, class_info_stats *cum_acc) {
  // Call this after the leaf's rates are computed. The policed test is the one remote_block_rates
  // uses, so only the kind of drop rate that was refreshed for this leaf is added.
  sc_acc->tx_rate += s.since_clear.tx_rate;
  cum_acc->tx_rate += s.cumulative.tx_rate;
  if (policed) {
    sc_acc->police_drop_rate += s.since_clear.police_drop_rate;
    cum_acc->police_drop_rate += s.cumulative.police_drop_rate;
  } else {
    sc_acc->tail_drop_rate += s.since_clear.tail_drop_rate;
    cum_acc->tail_drop_rate += s.cumulative.tail_drop_rate;
  }
}

bool has_policer(const dpa_qosea_rclass &c) { return (c.mqc_action & kPolicerAction) != 0; }

// The PFC drops of one node into the next record of the remote drop array. The array holds what one message can
// carry: a node past its end is left out and reported once per pass.
struct pfc_gather {
  dpa_qosea_distrib_pfc_drop_st *drops = nullptr;
  bool full_reported = false;
};
// State of the running pass. The walk callback gets no user argument and reads it from here; a
// null drops pointer means that no drops are gathered.
pfc_gather g_pfc;

void gather_pfc_drops(if_info *node) {
  dpa_qosea_remote_info &r = node->u.remote_info;
  if (g_pfc.drops == nullptr || r.pfc == 0) return;
  // The count is both the next free index and the number of records sent, so this test must come
  // before the array is indexed.
  if (pfc_remote_intf_count >= QOSEA_PFC_REMOTE_DROPS_MAX) {
    if (!g_pfc.full_reported) {
      g_pfc.full_reported = true;
      QOSEA_DBG(ERR, __LINE__, "ifh 0x%x: remote PFC drop records full (%u), node left out", node->ifh,
                pfc_remote_intf_count);
      QOSEA_TRC_ERR(qosea::tp::stats_err_remote_pfc_full, node->ifh, pfc_remote_intf_count);
    }
    return;
  }
  dpa_qosea_distrib_pfc_drop_st &rec = g_pfc.drops[pfc_remote_intf_count];
  memset(&rec, 0, sizeof rec);
  rec.ifh = node->ifh;
  // Classes sit in slots 1 to num_classes; slot 0 is not visited. A node without a class array
  // still gets a record, with all drops at 0.
  for (uint32_t c = 1; r.rclass_array != nullptr && c <= r.num_classes; ++c) {
    dpa_qosea_rclass &cls = r.rclass_array[c];
    if (cls.cosq >= kTcs) continue;  // parent classes carry no traffic class of their own
    // The cumulative set is used because a clear zeroes only the since-clear set, so the reported
    // drops do not fall back.
    rec.taildrop[cls.cosq] = dpa_qosea_rclass_stats_of(&cls)->cumulative.tail_drop_pkts;
  }
  pfc_remote_intf_count++;
}

// The counters and rates of one node's classes from one VOQ read.
void node_counters(if_info *node, uint32_t ifh, uint32_t ul_ifh) {
  dpa_qosea_remote_info &r = node->u.remote_info;
  if (r.rclass_array == nullptr || r.num_classes == 0) return;
  // One set per queue, indexed by cosq below; each later way out of the function has to free the
  // array.
  auto *sets = static_cast<dpa_qosea_voq_raw_stats *>(calloc(kTcs, sizeof(dpa_qosea_voq_raw_stats)));
  if (sets == nullptr) {
    QOSEA_DBG(ERR, 437, "ifh 0x%x ul_ifh 0x%x: Unable to alloc memory for cntr_array", ifh, ul_ifh);
    QOSEA_TRC_ERR(qosea::tp::stats_err_cntr_array_alloc, 437, ifh, ul_ifh);
    return;
  }
  uint32_t voq_base = 0;
  uint64_t ts = 0;
  // A base of 0 counts as not found. On a failure here the classes keep their old counters and
  // rates, as nothing has been changed yet.
  if (dpa_qosea_voq_stats_key_get(ifh, ul_ifh, node->spi_id, spi_ifh_of(node), &voq_base) != 0 || voq_base == 0 ||
      dpa_qosea_common_voq_stats_read(ul_ifh != 0 ? ul_ifh : ifh, ul_ifh, voq_base, sets, kTcs, &ts) != 0) {
    free(sets);
    return;
  }
  dpa_qosea_rclass *cls = r.rclass_array;
  // A slot 1 that is not valid marks a hierarchy: it is the parent, and the leaves add into the
  // accumulators. With a flat policy the accumulator pointers stay null.
  const bool parent = cls[1].valid == 0;
  class_info_stats sc_acc{}, cum_acc{};
  class_info_stats *sc_p = parent ? &sc_acc : nullptr, *cum_p = parent ? &cum_acc : nullptr;
  uint32_t last = r.num_classes;
  if (syspro_qosea_get_is_rm_in_sdk() == 0) {
    bool tc_range = false;
    for (uint32_t c = 1; c <= r.num_classes; ++c) tc_range = tc_range || cls[c].ts_tc != 0;
    if (tc_range) {
      QOSEA_DBG(STATS, __LINE__, "ifh 0x%x ul_ifh 0x%x: class_id %u matches a TC range, not updated", ifh, ul_ifh,
                r.num_classes);
      // Only the last slot is left out: with 5 classes, slots 4 down to 1 are updated. With a
      // single class this gives 0 and the loop below does not run.
      last = r.num_classes - 1;
    }
  }
  const bool centralized = syspro_config_get_is_platform_centralized() != 0;
  dpa_qosea_rclass *tc0 = nullptr;
  for (uint32_t c = last; c >= 1; --c) {
    dpa_qosea_rclass &k = cls[c];
    // Passes over the parent slot and also keeps cosq inside the 8 sets that were read.
    if (k.valid == 0 || k.cosq >= kTcs) continue;
    if (centralized) {
      if (k.cosq == 0) {
        QOSEA_DBG(STATS, __LINE__, "Skipping datarate calculation for ifh 0x%x class_id %u ", ifh, k.class_id);
        // Queue 0 has to wait until the other queues are taken off the total in set 0.
        tc0 = &k;
        continue;
      }
      // Set 0 holds the port's total: what is left after every other queue is queue 0's.
      uint64_t *total = &sets[0].tx_bytes;
      const uint64_t *own = &sets[k.cosq].tx_bytes;
      // Treats the four counters from tx_bytes on as one run of 64-bit values, so it depends on
      // their layout in the set. With a total of 1000 and queues of 300 and 200, queue 0 is left
      // with 500. Traffic of a queue that has no class visited here stays in queue 0's share.
      for (int i = 0; i < 4; ++i) total[i] = minus(total[i], own[i]);
    }
    dpa_qosea_calculate_remote_datarates(ifh, ul_ifh, &k, &sets[k.cosq], ts, sc_p, cum_p, 1);
    if (parent) add_rates(*dpa_qosea_rclass_stats_of(&k), has_policer(k), &sc_acc, &cum_acc);
  }
  if (tc0 != nullptr) {
    dpa_qosea_calculate_remote_datarates(ifh, ul_ifh, tc0, &sets[0], ts, sc_p, cum_p, 1);
    if (parent) add_rates(*dpa_qosea_rclass_stats_of(tc0), has_policer(*tc0), &sc_acc, &cum_acc);
  }
  // The parent comes last, when the accumulators hold all its leaves. It has no queue of its own,
  // hence the null set.
  if (parent) dpa_qosea_calculate_remote_datarates(ifh, ul_ifh, &cls[1], nullptr, ts, &sc_acc, &cum_acc, 0);
  free(sets);
}

// PFC drops go to the other nodes, except from a route processor that is also a data path unless its role says
// it may speak for the card.
bool may_send_pfc_drops(void) {
  // A node that is not both route processor and data path sends without asking for its role.
  if (platform_am_i_rp_plus_datapath() == 0) return true;
  int role = 0;
  // An unknown role is treated like a forbidden one: nothing is sent.
  const int rc = sysmgr_get_node_role(&role);
  if (rc != 0) {
    QOSEA_DBG(DISTRIB, __LINE__, "sysmgr_get_node_role failed. Err=%s", cerr_strerror(static_cast<uint32_t>(rc)));
    QOSEA_TRC_ERR(qosea::tp::distrib_err_node_role, rc);
    return false;
  }
  if (role == kRoleNoSend) {
    QOSEA_TRC_EVT(qosea::tp::distrib_role2_not_handled, VOQ_PFC_DROPSTATS, pfc_remote_intf_count);
    return false;
  }
  return true;
}

// 0, or 12 when the message cannot be allocated (the records stay for the next pass).
uint32_t send_pfc_drops(dpa_qosea_distrib_pfc_drop_st *drops) {
  // Having nothing to send, or not being allowed to, counts as success.
  if (drops == nullptr || pfc_remote_intf_count == 0 || !may_send_pfc_drops()) return 0;
  // Only the filled records travel, so the length follows the count: 3 records give the header
  // plus three record sizes.
  const size_t len = QOSEA_PFC_DROPS_MSG_HDR + sizeof(dpa_qosea_distrib_pfc_drop_st) * pfc_remote_intf_count;
  auto *msg = static_cast<uint8_t *>(calloc(1, len));
  if (msg == nullptr) {
    QOSEA_DBG(ERR, 902, "Calloc failed for remote stats dmsg");
    return CERR_POSIX_ENOMEM;
  }
  // The operation code takes the first four bytes of the header; what remains of the header is
  // zero from calloc.
  const uint32_t oper = VOQ_PFC_DROPSTATS;
  memcpy(msg, &oper, sizeof oper);
  memcpy(msg + QOSEA_PFC_DROPS_MSG_HDR, drops, len - QOSEA_PFC_DROPS_MSG_HDR);
  // A failed send is logged but not returned, and the records are dropped just as after a good
  // one.
  if (dpa_qosea_distrib_send(QOSEA_DISTRIB_ALL_NODES, static_cast<uint32_t>(len), msg) != 0) {
    QOSEA_DBG(ERR, 917, "dpa_qosea_distrib_send failed for PFC dropstats msg");
    QOSEA_TRC_ERR(qosea::tp::distrib_err_pfc_drops_send);
  }
  // The records must be zeroed before the count, because the count gives the size to zero.
  memset(drops, 0, sizeof(dpa_qosea_distrib_pfc_drop_st) * pfc_remote_intf_count);
  pfc_remote_intf_count = 0;
  free(msg);
  return 0;
}

// The node of a gather or clear: the one the bundle walk set, else a lookup.
uint32_t find_node(uint32_t target, uint32_t aggr, gather_ctx *gctx, if_info **out) {
  *out = nullptr;
  // In a bundle walk the node is already in hand, so no second lookup is made. Otherwise the
  // lookup may leave a null node, which callers test for.
  if (gctx != nullptr && gctx->remote_node != nullptr) {
    *out = gctx->remote_node;
    return 0;
  }
  void *n = nullptr;
  const uint32_t rc = dpa_qosea_if_tree_interface_lookup(target, aggr, 0, &n);
  *out = static_cast<if_info *>(n);
  return rc;
}

// A member link is asked for only through its bundle, as (bundle, member).
bool node_matches(const if_info *node, uint32_t ifh, uint32_t ul_ifh) {
  // A node that is no member link passes as found. A member 0x22 of bundle 0x10 matches the pair
  // (0x10, 0x22), but not (0x22, 0).
  if (node->bndl_ifh == 0) return true;
  return node->bndl_ifh == ifh && node->ifh == ul_ifh;
}

uint32_t clear_node_voqs(uint32_t npu_ifh, uint32_t voq_base) {
  uint8_t npu = 0, core = 0;
  // Both ways of clearing address the queues by NPU and core, so these are derived from the base
  // queue first.
  dpa_qosea_voq_to_npu_core(npu_ifh, voq_base, &npu, &core);
  if (syspro_qosea_get_is_rm_in_sdk() != 0)
    return dpa_qosea_ofa_voq_stats_read(voq_base, npu, core, nullptr, 1, 1, nullptr);
  return static_cast<uint32_t>(srm_dpa_dpc_voq_stats_clear(voq_base, npu, core, 0));
}

// Leaves the cumulative set alone, so cumulative rates and the PFC drop report go on over a clear.
void zero_since_clear(if_info *node) {
  dpa_qosea_remote_info &r = node->u.remote_info;
  for (uint32_t c = 1; r.rclass_array != nullptr && c <= r.num_classes; ++c)
    memset(&dpa_qosea_rclass_stats_of(&r.rclass_array[c])->since_clear, 0, sizeof(class_info_stats));
}

// Carries the request's arguments through the tree walk, whose callback takes a single pointer. It
// lives on the stack of the manage function and is valid only during that walk.
struct bndl_walk {
  uint32_t bndl_ifh;
  uint32_t direction;
  gather_ctx *gctx;
  intf_func fn;
  const char *policy_name;
};

}  // namespace

// Gives a typed view of the slot's stats without a copy, so callers update the class itself
// through the pointer. The slot must not be null.
dpa_qosea_rclass_stats *dpa_qosea_rclass_stats_of(dpa_qosea_rclass *slot) {
  return reinterpret_cast<dpa_qosea_rclass_stats *>(slot->stats);
}

// Moves one class's two counter sets forward and then derives the rates from the difference to the
// values before. A leaf takes its counters from a queue set and adds them to the accumulators if
// given; a parent takes them from the accumulators and needs both. If the input it needs is null,
// nothing changes.
void dpa_qosea_calculate_remote_datarates(uint32_t ifh, uint32_t ul_ifh, dpa_qosea_rclass *cls,
                                          const dpa_qosea_voq_raw_stats *set, uint64_t ts,
                                          class_info_stats *since_clear_acc, class_info_stats *cumulative_acc,
                                          uint32_t leaf) {
  if (cls == nullptr) return;
  dpa_qosea_rclass_stats &s = *dpa_qosea_rclass_stats_of(cls);
  // These have to be copies taken before the counters move; references would compare the new
  // values with themselves and show no traffic.
  const class_info_stats old_sc = s.since_clear, old_cum = s.cumulative;
  const bool policed = has_policer(*cls);
  if (leaf != 0) {
    if (set == nullptr) return;
    if (policed) {
      // The queue's first four counters are the policer's conform and drop pairs.
      dpa_qosea_policer_raw_stats raw{set->tx_bytes, set->tx_pkts, set->drop_bytes, set->drop_pkts};
      dpa_qosea_common_copy_egress_police_stats(&s.since_clear, &s.cumulative, 0, &raw, ts);
    } else {
      dpa_qosea_common_copy_voq_stats(&s.since_clear, &s.cumulative, set, ts);
    }
    dpa_qosea_common_aggregate_non_hier_class_stats(ifh, ul_ifh, cls->class_id, &s.since_clear, &s.cumulative,
                                                    since_clear_acc, cumulative_acc);
  } else {
    if (since_clear_acc == nullptr || cumulative_acc == nullptr) return;
    dpa_qosea_common_aggregate_hier_class_stats(ifh, ul_ifh, cls->class_id, &s.since_clear, &s.cumulative,
                                                since_clear_acc, cumulative_acc);
  }
  // Each set is compared with its own old values, since a clear resets one and not the other.
  remote_block_rates(ifh, ul_ifh, old_sc, s.since_clear, s.since_clear_qdrop_last, leaf != 0, policed);
  remote_block_rates(ifh, ul_ifh, old_cum, s.cumulative, s.cumulative_qdrop_last, leaf != 0, policed);
}

uint32_t dpa_qosea_remote_stats_walk_fn(if_info *node, void *) {
  if (node == nullptr) return 0;
  uint32_t ifh = 0, ul_ifh = 0;
  node_handles(node, &ifh, &ul_ifh);
  // A node whose statistics are off still reports its PFC drops.
  if (node->is_etm_enabled == 0) node_counters(node, ifh, ul_ifh);
  // Runs after the counters, so that the record carries the tail drops of this very pass.
  gather_pfc_drops(node);
  return 0;
}

uint32_t dpa_qosea_remote_stats_walk(void) {
  dpa_qosea_distrib_pfc_drop_st *drops = dpa_qosea_pfc_remote_drop_st_get();
  // The drops are cumulative tail drops: a set that was not sent is simply gathered again.
  g_pfc = pfc_gather{drops, false};
  if (drops != nullptr) memset(drops, 0, sizeof(dpa_qosea_distrib_pfc_drop_st) * QOSEA_PFC_REMOTE_DROPS_MAX);
  pfc_remote_intf_count = 0;
  uint32_t rc = dpa_qosea_if_tree_walk(QOSEA_IF_TREE_REMOTE, dpa_qosea_remote_stats_walk_fn, nullptr);
  if (rc != 0) {
    QOSEA_DBG(ERR, 865, "dpa_qosea_if_tree_walk() failed.  Err=%s", cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::stats_err_remote_walk, rc);
  }
  // Runs even when the walk failed, so records gathered up to then still go out.
  const uint32_t send_rc = send_pfc_drops(drops);
  // A send error replaces the walk's code.
  if (send_rc != 0) rc = send_rc;
  // With the array pointer null again, a later visit outside a pass records no drops.
  g_pfc = pfc_gather{};
  QOSEA_DBG(STATS, 934, "Finished walking the remote interface tree rc 0x%x", rc);
  return rc;
}

uint32_t dpa_qosea_remote_stats_clear_fn(if_info *node, void *) {
  if (node == nullptr) return 0;
  uint32_t ifh = 0, ul_ifh = 0;
  node_handles(node, &ifh, &ul_ifh);
  uint32_t voq_base = 0;
  dpa_qosea_get_voq_base(ul_ifh != 0 ? ul_ifh : ifh, dpa_qosea_tm_get_aggr_intf(ifh, ul_ifh), node->spi_id,
                         spi_ifh_of(node), &voq_base);
  if (voq_base == 0) {
    QOSEA_DBG(STATS, __LINE__, "ifh 0x%x ul_ifh 0x%x spi_id: 0x%lx: Couldn't find tgt_if voq_base", ifh, ul_ifh,
              static_cast<unsigned long>(node->spi_id));
    return 0;
  }
  // The result of the queue clear is not looked at here; the kept since-clear counters are zeroed
  // in either case.
  clear_node_voqs(ifh, voq_base);
  zero_since_clear(node);
  return 0;
}

uint32_t dpa_qosea_remote_stats_clear_all(void) {
  dpa_qosea_if_tree_walk(QOSEA_IF_TREE_REMOTE, dpa_qosea_remote_stats_clear_fn, nullptr);
  // Reports success whatever the walk returned.
  return 0;
}

uint32_t dpa_qosea_manage_remote_bndl_mbrs_stats_walk_fn(if_info *node, void *walk) {
  auto *w = static_cast<bndl_walk *>(walk);
  if (node == nullptr || w == nullptr || node->bndl_ifh == 0 || node->bndl_ifh != w->bndl_ifh) return 0;
  // find_node takes the node from here. It is taken back after the callback so that a later use of
  // the same context does not find a stale node.
  if (w->gctx != nullptr) w->gctx->remote_node = node;
  const uint32_t rc = w->fn(w->bndl_ifh, node->ifh, nullptr, w->direction, w->policy_name, w->gctx, 0);
  if (rc != 0)
    QOSEA_DBG(ERR, 1397, "Failed CB on this if_info->bndl_ifh 0x%x if_info->ifh 0x%x: Err=%s", node->bndl_ifh,
              node->ifh, cerr_strerror(rc));
  if (w->gctx != nullptr) w->gctx->remote_node = nullptr;
  // A member's failure is only logged, so one bad link does not show up in the result of the
  // bundle.
  return 0;
}

uint32_t dpa_qosea_remote_stats_intf_manage(uint32_t ifh, uint32_t ul_ifh, uint32_t direction, intf_func fn,
                                            const char *policy_name, gather_ctx *gctx) {
  if (fn == nullptr) {
    QOSEA_DBG(ERR, 1473, "Invalid input: ifh 0x%x ul_ifh 0x%x. intf_func is NULL ", ifh, ul_ifh);
    QOSEA_TRC_ERR(qosea::tp::stats_err_remote_no_intf_func, ifh, ul_ifh);
    return QOSEA_NULL_POINTER;
  }
  // The lock is held over the callbacks because they work directly on tree nodes. If it cannot be
  // taken, no callback runs.
  uint32_t rc = dpa_qosea_if_tree_mutex_lock();
  if (rc != 0) return rc;
  if (gctx != nullptr && gctx->is_bundle != 0) {
    bndl_walk w{ifh, direction, gctx, fn, policy_name};
    rc = dpa_qosea_if_tree_walk(QOSEA_IF_TREE_REMOTE, dpa_qosea_manage_remote_bndl_mbrs_stats_walk_fn, &w);
    if (rc != 0) {
      QOSEA_DBG(ERR, 1433, "bndl_ifh 0x%x: if_tree_walk() failed. Err=%s", ifh, cerr_strerror(rc));
      QOSEA_TRC_ERR(qosea::tp::stats_err_remote_bndl_walk, ifh, rc);
    }
  } else {
    // A request without a context also comes this way: the clear can work without one, while the
    // gather answers QOSEA_NO_MBR_IF_QOS.
    rc = fn(ifh, ul_ifh, nullptr, direction, policy_name, gctx, 0);
    if (rc != 0)
      QOSEA_DBG(ERR, 1525, "callback on this ifh 0x%x ul_ifh 0x%x failed reason: %s", ifh, ul_ifh, cerr_strerror(rc));
  }
  dpa_qosea_if_tree_mutex_unlock();
  return rc;
}

// Adds one remote interface's kept class counters to the request's entries. It finds the node,
// checks the policy name, fills in policy data and class count if the request has none yet, and
// then copies class by class. The counters come from the last periodic update, not from a fresh
// queue read.
uint32_t dpa_qosea_copy_stats_from_remote_interface(uint32_t ifh, uint32_t ul_ifh, npu_ctx *, uint32_t direction,
                                                    const char *policy_name, gather_ctx *gctx, uint32_t) {
  const uint32_t aggr = dpa_qosea_tm_get_aggr_intf(ifh, ul_ifh);
  const uint32_t target = ul_ifh != 0 ? ul_ifh : ifh;
  if (gctx == nullptr) return QOSEA_NO_MBR_IF_QOS;
  if_info *node = nullptr;
  uint32_t rc = find_node(target, aggr, gctx, &node);
  if (rc != 0) return rc;
  if (node == nullptr || !node_matches(node, ifh, ul_ifh)) {
    QOSEA_DBG(ERR, 1218, "ifh 0x%x ul_ifh 0x%x dir %s: Couldn't find entry in remote intf AVL tree", ifh, ul_ifh,
              egress_or_ingress(direction));
    QOSEA_TRC_ERR(qosea::tp::stats_err_remote_not_found, ifh, ul_ifh, direction);
    return QOSEA_NO_MBR_IF_QOS;
  }
  dpa_qosea_remote_info &r = node->u.remote_info;
  const bool named = policy_name != nullptr && policy_name[0] != '\0';
  const bool differs = named && strncmp(r.policy_name, policy_name, sizeof r.policy_name) != 0;
  if (syspro_qosea_get_is_rm_in_sdk() != 0 && policy_name != nullptr && differs) {
    QOSEA_DBG(ERR, 1231, "ifh 0x%x ul_ifh 0x%x policy_name %.64s not as expected %s ", ifh, ul_ifh, r.policy_name,
              policy_name);
    return QOSEA_NO_POLICY;
  }
  // On egress a wrong name is refused for the since-clear set only. An absent or empty name
  // matches any policy.
  if (direction == kEgress && gctx->counter_set == 0 && differs) return QOSEA_NO_POLICY;
  // A count of 0 means that nobody has filled the request yet. Later members of a bundle find it
  // set and keep the first one's policy data.
  if (gctx->num_classes == 0) {
    char pname[sizeof r.policy_name + 1] = {};
    memcpy(pname, r.policy_name, sizeof r.policy_name);
    char err_str[256] = {};
    void *pmap = nullptr;
    const int prc = qos_client_get_policy_map_hd(pname, err_str, &pmap);
    if (prc != 0) {
      QOSEA_DBG(ERR, 1269,
                "ifh 0x%x ul_ifh 0x%x policy_name %s: qos_client_get_policy_map_hd failed. err_str = %s : err=%s", ifh,
                ul_ifh, pname, err_str, cerr_strerror(static_cast<uint32_t>(prc)));
      QOSEA_STRC_ERR(qosea::tp::stats_err_remote_pmap_hd, ifh, ul_ifh, pname, err_str, prc);
      return static_cast<uint32_t>(prc);
    }
    gctx->policy_data = qos_client_get_policy_data(pmap);
    // One more than the classes, because the entries are indexed by class id: 4 classes give 5
    // entries, for ids 0 to 4.
    gctx->num_classes = r.num_classes + 1;
  }
  uint32_t voq_base = 0;
  dpa_qosea_get_voq_base(target, aggr, node->spi_id, spi_ifh_of(node), &voq_base);
  if (voq_base == 0) {
    QOSEA_DBG(ERR, 1290, "target_ifh 0x%x, spi_id: 0x%lx: dpa_qosea_get_voq_base() returned 0. voq_base = 0", target,
              static_cast<unsigned long>(node->spi_id));
    QOSEA_TRC_ERR(qosea::tp::stats_err_remote_voq_base, target);
    return QOSEA_INVALID_INPUT;
  }
  platform_stats_entry *ps = gctx->platform_stats;
  // Without an entry array the call still succeeds, having set the policy data and class count,
  // which a caller can use to size the array.
  if (ps == nullptr || r.rclass_array == nullptr) return 0;
  // Only the entries the request sized can be written: class ids at or above its class count are left out.
  const uint32_t limit = gctx->num_classes;
  // Keeps the index inside the entries: max_levels 5 with 4 entries gives 3.
  const uint32_t ts_index = std::min(r.max_levels, limit != 0 ? limit - 1 : 0);
  // The stamps must be read before the loop, which may overwrite them with this member's.
  const uint64_t kept_qts = ps[ts_index].stats.queue_ts, kept_pts = ps[ts_index].stats.policer_ts;
  const bool no_voq = ul_ifh != 0 && gctx->use_ul_ifh == 0;
  const uint32_t owner = node->bndl_ifh != 0 ? node->bndl_ifh : node->ifh;
  const uint32_t member = node->bndl_ifh != 0 ? node->ifh : 0;
  for (uint32_t c = 1; c <= r.num_classes; ++c) {
    dpa_qosea_rclass &k = r.rclass_array[c];
    if (k.class_id >= limit) continue;
    dpa_qosea_rclass_stats &s = *dpa_qosea_rclass_stats_of(&k);
    // Only a counter_set of 1 selects the cumulative counters; other values give those since the
    // last clear.
    class_info_stats *src = gctx->counter_set == 1 ? &s.cumulative : &s.since_clear;
    platform_stats_entry &e = ps[k.class_id];
    dpa_qosea_common_copy_add_stats(owner, member, node->spi_id, spi_ifh_of(node), direction, r.ea_intf_type,
                                    k.class_id, static_cast<int32_t>(k.cosq), src, &e.stats, 0);
    e.class_word = 0;
    // The queue number is the base plus the offset of the class's queue. Ingress, classes with a
    // cosq of 8 or more, and member links asked for without use_ul_ifh get -1.
    e.voq = direction == kEgress && !no_voq && k.cosq < kTcs
                ? static_cast<int32_t>(voq_base + dpa_qosea_get_queues_offset(k.cosq))
                : -1;
  }
  // Over several members the earliest stamp wins: 500 kept and 800 new gives 500. A kept 0 means
  // there was no stamp before, so the new one stays.
  if (ul_ifh != 0 && syspro_qosea_get_is_timestamp_supported() != 0) {
    class_info_stats &now = ps[ts_index].stats;
    if (kept_qts != 0 && kept_qts < now.queue_ts) now.queue_ts = kept_qts;
    if (kept_pts != 0 && kept_pts < now.policer_ts) now.policer_ts = kept_pts;
  }
  return 0;
}

// Clears the queues of one remote interface and the node's since-clear counters. Direction only
// serves the log, the policy name is not checked, and a null context is accepted because find_node
// then does a lookup.
uint32_t dpa_qosea_remote_clear_stats_interface(uint32_t ifh, uint32_t ul_ifh, npu_ctx *, uint32_t direction,
                                                const char *, gather_ctx *gctx, uint32_t) {
  const uint32_t aggr = dpa_qosea_tm_get_aggr_intf(ifh, ul_ifh);
  const uint32_t target = ul_ifh != 0 ? ul_ifh : ifh;
  if_info *node = nullptr;
  const uint32_t rc = find_node(target, aggr, gctx, &node);
  if (rc != 0) return rc;
  if (node == nullptr || !node_matches(node, ifh, ul_ifh)) {
    QOSEA_DBG(STATS, 1081, "ifh 0x%x ul_ifh 0x%x dir %s: Couldn't find entry in remote intf AVL tree", ifh, ul_ifh,
              egress_or_ingress(direction));
    return QOSEA_NO_MBR_IF_QOS;
  }
  uint32_t voq_base = 0;
  dpa_qosea_get_voq_base(target, aggr, node->spi_id, spi_ifh_of(node), &voq_base);
  if (voq_base == 0) {
    QOSEA_DBG(STATS, 1095, "ifh 0x%x ul_ifh 0x%x tgt_ifh 0x%x spi_id: 0x%lx: Couldn't find tgt_if voq_base", ifh,
              ul_ifh, target, static_cast<unsigned long>(node->spi_id));
    return QOSEA_INVALID_INPUT;
  }
  const uint32_t crc = clear_node_voqs(ifh, voq_base);
  // The kept counters are zeroed whatever the queue clear returned; its code still goes back to
  // the caller.
  zero_since_clear(node);
  return crc;
}
