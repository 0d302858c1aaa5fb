// Statistics-collection trees (one per NPU, one for bundles, in the window) and the agent's pull-model side of
// the statistics collector: the periodic and on-demand polls and the free function (the binding that hands them
// to the collector is qosea_scol_bind.cpp).
#include "qosea_scol.h"
#include "qosea_statsd_db.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "hostos/avl/avl.h"
#include "hostos/cerr/cerr.h"
#include "hostos/im/im.h"
#include "qosea_core.h"
#include "qosea_tp.h"

namespace {

// The two masks share no bit: 0xC3 is bits 0, 1, 6 and 7, and 0x30C is bits 2, 3, 8 and 9.
// Functions differ on a type in neither set: add and clear log it and return 0, while remove and
// update treat it as per-NPU.
constexpr uint32_t kPerNpuTypes = 0xC3;     // L3MainIf, L3SubIf, L2MainIf, L2SubIf
constexpr uint32_t kAggregateTypes = 0x30C; // BundleIf, BundleSubIf, L2BundleSubIf, L2BundleIf

// Test hooks (qosea_scol.h).
int g_alloc_fail = 0;
// While the count is above 0, tree_lock fails for this one tree with the given code and uses up
// one count per attempt. Other trees lock as usual.
const dpa_qosea_scol_tree *g_lock_fail_tree = nullptr;
uint32_t g_lock_fail_code = 0;
int g_lock_fail_count = 0;
// Run by update_begin once the in-progress flag is set and before the tree is touched, so a test
// can look at the state in the middle of an update.
void (*g_update_hook)(void) = nullptr;

bool per_npu(uint32_t type) { return dnx_qosea_type_in(type, kPerNpuTypes) != 0; }
bool aggregate(uint32_t type) { return dnx_qosea_type_in(type, kAggregateTypes) != 0; }

// Null without a window header. Callers either turn that into QOSEA_SHMWIN_NOT_OPEN or pass it on
// to tree_lock, which refuses it.
dpa_qosea_scol_tree *aggr_tree() {
  dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  return h != nullptr ? &h->agg_scol_tree : nullptr;
}

// Any nonzero result means the mutex is not held, so the caller must not unlock. The null check is
// part of the contract: cleanup_spent and the clear of all trees pass the aggregate tree without
// testing it.
uint32_t tree_lock(dpa_qosea_scol_tree *tree) {
  if (tree == nullptr) return QOSEA_NULL_POINTER;
  if (g_lock_fail_count > 0 && tree == g_lock_fail_tree) {
    g_lock_fail_count--;
    return g_lock_fail_code;
  }
  return static_cast<uint32_t>(dpa_qosea_pthread_mutex_lock(&tree->mutex.m));
}
void tree_unlock(dpa_qosea_scol_tree *tree) { dpa_qosea_pthread_mutex_unlock(&tree->mutex.m); }

// The NPU's tree, through its context.
uint32_t npu_tree(uint8_t npu_id, dpa_qosea_scol_tree **tree) {
  npu_ctx *ctx = nullptr;
  const uint32_t err = dpa_qosea_npu_context_get(npu_id, &ctx);
  // On failure *tree keeps its old value, so callers must look at the code before they use it.
  if (err != 0) return err;
  *tree = &ctx->scol_tree;
  return 0;
}

// Brackets the AVL insert and delete only. Changes to a node's counters or flags do not alter the
// tree's shape and are made without it. The flag sits in the shared window next to the tree, so it
// outlives a process that stops halfway.
void update_begin(dpa_qosea_scol_tree *tree) {
  tree->tree_update_in_progress = 1;
  if (g_update_hook != nullptr) g_update_hook();
}
void update_end(dpa_qosea_scol_tree *tree) { tree->tree_update_in_progress = 0; }

// Direction is 1 for egress and 0 for ingress.
uint32_t policy_flag(uint32_t direction) { return direction == 1 ? SCOL_HAS_EGRESS_POLICY : SCOL_HAS_INGRESS_POLICY; }

// Needs the tree's mutex, since the lookup writes the shared search node. There are three
// outcomes: a pending node is revived, a live node gains the direction's flag, or a new node is
// inserted. Repeating an add is harmless because the flag is only ORed in. The type is stored for
// a new node only.
uint32_t interface_add_internal(uint32_t ifh, uint32_t direction, uint32_t ea_intf_type, dpa_qosea_scol_tree *tree) {
  scol_data *node = nullptr;
  uint32_t err = dpa_qosea_scol_interface_lookup(ifh, tree, &node);
  if (err != 0) return err;
  if (node != nullptr && (node->flags & SCOL_CLEANUP_PENDING) != 0) {
    // Revived before a poll deleted it: its unreported drops stay to be reported.
    node->flags &= ~SCOL_CLEANUP_PENDING;
    // Current and last go to 0 together, so the new policy counts from zero. Drops that
    // dpa_qosea_scol_update_stats added after the removal are discarded here; those saved at
    // removal are in the unreported deltas, which are left alone.
    node->in_current_cum_drop = node->out_current_cum_drop = 0;
    node->in_last_cum_drop = node->out_last_cum_drop = 0;
    node->flags |= policy_flag(direction);
    QOSEA_DBG(SCOL, __LINE__, "Resetting cleanup_pending flag for ifh 0x%x", ifh);
    QOSEA_TRC_EVT(qosea::tp::scol_add_revive, ifh);
    return 0;
  }
  // A live node that gets its second direction, or the same one again. Its counters run on
  // untouched.
  if (node != nullptr) {
    node->flags |= policy_flag(direction);
    return 0;
  }
  void *obj = nullptr;
  err = avl_tree_allocate_object(tree->tree, &obj, sizeof(scol_data));
  // Success without an object is turned into an error, so a return of 0 always means that the
  // interface has a node.
  if (err != 0 || obj == nullptr) {
    if (err == 0) err = CERR_AVL_NO_MEMORY;
    QOSEA_DBG(ERR, __LINE__, "ifh 0x%x: failed avl_tree_allocate_object.  err=%s", ifh, cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::scol_err_alloc, ifh, err);
    return err;
  }
  node = static_cast<scol_data *>(obj);
  // The unreported deltas and both counter pairs must start at 0, or the first poll would report
  // drops that never happened.
  memset(node, 0, sizeof *node);
  node->ifh = ifh;
  node->ea_intf_type = ea_intf_type;
  node->flags = policy_flag(direction);
  update_begin(tree);
  err = avl_tree_insert(tree->tree, node, 0);
  update_end(tree);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "Failed to add to scol avl tree %p - err=%s", (void *)tree, cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::scol_err_add_insert, ifh, tree, err);
    // The insert failed, so the tree does not hold the object and it has to be given back here.
    avl_tree_free_object(tree->tree, node);
    return err;
  }
  // Raised only after a successful insert. The search node comes from the same allocator but is
  // never inserted, so it is not counted.
  tree->tree_size++;
  QOSEA_TRC_EVT(qosea::tp::scol_add_inserted, ifh, tree->tree_size);
  return 0;
}

// Drops of the direction not yet handed over move into its unreported delta.
void keep_unreported(uint64_t last, uint64_t current, uint32_t *unreported) {
  // With last 100, current 130 and 5 already unreported, the delta becomes 35. If current was
  // zeroed and stands below last, nothing is added; the unsigned difference would otherwise wrap
  // to a huge number.
  if (last < current) *unreported += static_cast<uint32_t>(current - last);
}

// Takes one direction's policy off the node but never deletes the node itself. Drops not yet
// handed over are saved first, and the node stays until an on-demand poll has reported them or the
// periodic poll finds nothing left. Needs the tree's mutex.
uint32_t interface_remove_internal(uint32_t ifh, uint32_t direction, dpa_qosea_scol_tree *tree) {
  scol_data *node = nullptr;
  uint32_t err = dpa_qosea_scol_interface_lookup(ifh, tree, &node);
  if (err != 0) return err;
  if (node == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "ifh 0x%x : scol_data is NULL", ifh);
    QOSEA_TRC_ERR(qosea::tp::scol_err_no_node, __LINE__, ifh);
    return QOSEA_SCOL_NO_NODE;
  }
  node->flags &= ~policy_flag(direction);
  const bool egress = direction == 1;
  // References to the direction's own fields, so the code below serves both directions and writes
  // straight into the node.
  uint64_t &cur = egress ? node->out_current_cum_drop : node->in_current_cum_drop;
  uint64_t &last = egress ? node->out_last_cum_drop : node->in_last_cum_drop;
  uint32_t &unreported = egress ? node->out_unreported_delta : node->in_unreported_delta;
  if (last < cur)
    QOSEA_DBG(STATS, __LINE__,
              "Unreported drop_stats(%u) found while releasing scol_index for ifh 0x%x in %s direction.",
              static_cast<uint32_t>(cur - last), ifh, egress ? "egress" : "ingress");
  // Must come before current and last are zeroed below, as the difference between them is the only
  // record of these drops.
  keep_unreported(last, cur, &unreported);
  // Traced before the reset so that the event shows the final counts. Each 64-bit value goes out
  // as a high and a low 32-bit half.
  if (egress)
    QOSEA_TRC_EVT(qosea::tp::scol_remove_out, ifh, cur >> 32, cur & 0xffffffffu, last >> 32, last & 0xffffffffu,
                  unreported);
  else
    QOSEA_TRC_EVT(qosea::tp::scol_remove_in, ifh, cur >> 32, cur & 0xffffffffu, last >> 32, last & 0xffffffffu,
                  unreported);
  cur = 0;
  last = 0;
  const uint32_t other = egress ? SCOL_HAS_INGRESS_POLICY : SCOL_HAS_EGRESS_POLICY;
  // The node is marked only when neither direction has a policy left. With both applied, removing
  // ingress leaves it live, and removing egress then sets the flag.
  if ((node->flags & other) == 0) {
    node->flags |= SCOL_CLEANUP_PENDING;
    QOSEA_DBG(STATS, __LINE__, "cleanup_pending flag set for ifh 0x%x as there is no policy on %s", ifh,
              egress ? "ingress" : "egress");
  }
  return 0;
}

// Deletes by key through the shared search node, so the tree's mutex must be held. Whoever still
// needs values from the node has to read them before this call.
uint32_t interface_cleanup(uint32_t ifh, dpa_qosea_scol_tree *tree) {
  tree->search_node->ifh = ifh;
  update_begin(tree);
  const uint32_t err = avl_tree_delete(tree->tree, tree->search_node, 0);
  update_end(tree);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "tree_size %u failed avl_tree_delete.  err=%s", tree->tree_size, cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::scol_err_cleanup_delete, ifh, tree->tree_size, err);
    return err;
  }
  // tree_size is unsigned, so a decrement at 0 would wrap round to a huge count.
  if (tree->tree_size == 0) {
    QOSEA_DBG(ERR, __LINE__, "cannot decrement, tree_size is already 0 ");
    QOSEA_TRC_ERR(qosea::tp::scol_err_cleanup_size, ifh);
  } else {
    tree->tree_size--;
  }
  return 0;
}

// The reportable delta of one direction; the last value moves up only when the count did not go backwards.
uint32_t calc_delta(uint32_t ifh, uint64_t current, uint64_t *last, uint32_t unreported, bool egress) {
  // The count can be below last after a clear of the current drops, before the statistics have
  // been added up again. Subtracting then would wrap. Last is kept, so drops already handed over
  // are not reported again once the count is back.
  if (current < *last) {
    QOSEA_DBG(ERR, __LINE__,
              "Latest cumulative drop(0x%lx) is lesser than previous cumulative drop count(0x%lx) in %s direction. "
              "Hence the latest delta is not reported, only the unreported delta(drop count of previously applied "
              "policy on this interface) is reported. %s_unreported_delta 0x%x",
              (unsigned long)current, (unsigned long)*last, egress ? "egress" : "ingress", egress ? "out" : "in",
              unreported);
    if (egress)
      QOSEA_TRC_ERR(qosea::tp::scol_err_calc_delta_out, ifh, current >> 32, current & 0xffffffffu, *last >> 32,
                    *last & 0xffffffffu, unreported);
    return unreported;
  }
  // With last 500, current 620 and 30 unreported from an earlier policy, the result is 150 and
  // last becomes 620. A second call with no new drops then returns just the unreported part, which
  // the caller has to zero.
  const uint32_t delta = unreported + static_cast<uint32_t>(current - *last);
  *last = current;
  return delta;
}

// Whether the interface reports basic (L2) records.
uint32_t is_l2_interface(uint32_t ifh, int *is_l2) {
  // Either sign is enough: the L2 transport attribute, or the interface having been created as L2.
  // If one of the two queries fails, its code is returned and *is_l2 is not written.
  uint32_t attr = 0;
  int rc = dnx_qosea_get_l2trans_attr(ifh, &attr);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "dnx_qosea_get_l2trans_attr() failed for ifh 0x%x Err:%s", ifh, cerr_strerror(rc));
    return static_cast<uint32_t>(rc);
  }
  uint8_t created = 0;
  rc = imc_ifhandle_created_as_l2(ifh, &created);
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "imc_ifhandle_created_as_l2() failed for ifh 0x%x Err:%s", ifh, cerr_strerror(rc));
    return static_cast<uint32_t>(rc);
  }
  *is_l2 = attr != 0 || created != 0 ? 1 : 0;
  return 0;
}

int clear_current_one_node(void *node, void *) {
  auto *n = static_cast<scol_data *>(node);
  if (n == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "input scol_data is NULL");
    QOSEA_TRC_ERR(qosea::tp::scol_err_clear_one_null);
    return static_cast<int>(QOSEA_INVALID_INPUT);
  }
  // Only the current counts are zeroed. The last values stay, so a count added up afresh is
  // compared with what was already handed over: with last 100 and new updates of 70 and 60, the
  // next delta is 30.
  n->in_current_cum_drop = 0;
  n->out_current_cum_drop = 0;
  return 0;
}

// Restarts one direction from zero without losing drops for the collector: what it has not
// received yet moves to the unreported delta. Unlike the clear of the current drops, this also
// zeroes last, so later drops count in full from the first one.
uint32_t clear_stats_internal(uint32_t ifh, uint32_t direction, dpa_qosea_scol_tree *tree) {
  scol_data *node = nullptr;
  const uint32_t err = dpa_qosea_scol_interface_lookup(ifh, tree, &node);
  if (err != 0) return err;
  // Without a node there is nothing to clear, so this counts as success. The update of drops
  // treats the same case as an error.
  if (node == nullptr) {
    QOSEA_DBG(STATS, __LINE__, "No Drop Data");
    return 0;
  }
  if (direction == 1) {
    keep_unreported(node->out_last_cum_drop, node->out_current_cum_drop, &node->out_unreported_delta);
    node->out_current_cum_drop = node->out_last_cum_drop = 0;
  } else {
    keep_unreported(node->in_last_cum_drop, node->in_current_cum_drop, &node->in_unreported_delta);
    node->in_current_cum_drop = node->in_last_cum_drop = 0;
  }
  return 0;
}

// Pending nodes that have nothing left to report (both unreported deltas 0), collected by the periodic walk.
int collect_spent(void *node, void *data) {
  auto *n = static_cast<scol_data *>(node);
  // A pending node with an unreported delta is left for an on-demand poll to report and delete.
  if ((n->flags & SCOL_CLEANUP_PENDING) != 0 && n->in_unreported_delta == 0 && n->out_unreported_delta == 0)
    static_cast<std::vector<uint32_t> *>(data)->push_back(n->ifh);
  return 0;
}

// Deletes the spent pending nodes of one tree, under its mutex.
uint32_t cleanup_spent(dpa_qosea_scol_tree *tree, const char *what) {
  const uint32_t err = tree_lock(tree);
  if (err != 0) return err;
  // Handles are gathered first and deleted afterwards, because a delete during the walk would
  // change the tree under the walker. The mutex is held across both steps, so no node can be
  // revived in between.
  std::vector<uint32_t> spent;
  avl_tree_walk(tree->tree, collect_spent, &spent, nullptr);
  for (uint32_t ifh : spent) {
    QOSEA_DBG(STATS, __LINE__, "Cleanup pending flag is set, %s ifh 0x%x ", what, ifh);
    // The result is passed over: a failed delete is logged inside, and the remaining handles are
    // still processed.
    interface_cleanup(ifh, tree);
  }
  tree_unlock(tree);
  return 0;
}

uint32_t build_periodic_info() {
  const uint32_t npus = dpa_qosea_oper_context_get()->num_oper_npu_ctx;
  // NPU ids stop at 63, which matches the 64-bit NPU masks used elsewhere in this code.
  for (uint32_t npu = 0; npu < npus && npu < 64; ++npu) {
    dpa_qosea_scol_tree *tree = nullptr;
    // An NPU without a context is skipped, and a failed lock inside the cleanup is passed over as
    // well. One bad NPU does not hold up the others.
    if (npu_tree(static_cast<uint8_t>(npu), &tree) != 0) continue;
    cleanup_spent(tree, "removing");
  }
  // Only the aggregate tree's result is returned. Without a window header it is
  // QOSEA_NULL_POINTER, from tree_lock.
  const uint32_t err = cleanup_spent(aggr_tree(), "clearing contents in shared memory for");
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "returns with err=%s", cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::scol_err_periodic_info, err);
  }
  return err;
}

void free_ctx_release(dpa_qosea_scol_free_ctx *f) {
  // Also takes a half-built context: it comes from calloc, so arrays not yet allocated are null,
  // and free ignores null.
  if (f == nullptr) return;
  free(f->stats_type_td_arr);
  free(f->stats_block_td_arr);
  free(f->ifstats_generic_ptr);
  free(f->ifstats_basic_ptr);
  free(f->pending_ifh_array);
  free(f);
}

}  // namespace

// ---- Trees ----

int dpa_qosea_scol_avl_node_compare(const void *a, const void *b) {
  const uint32_t x = static_cast<const scol_data *>(a)->ifh, y = static_cast<const scol_data *>(b)->ifh;
  // Compared rather than subtracted: handles use all 32 bits, and the difference of two of them
  // need not fit a signed int, which would upset the order.
  return x == y ? AVL_CMP_EQUAL : x > y ? AVL_CMP_GREATER : AVL_CMP_LESS;
}

// Allocator callback of the trees. Nodes must come from the shared window, not the heap, because
// the trees are picked up again from the window by the restore.
void *dpa_qosea_scol_avl_alloc(size_t size) {
  if (g_alloc_fail != 0) return nullptr;
  void *p = nullptr;
  return dpa_qosea_shmwin_alloc(&p, size) == 0 ? p : nullptr;
}

void dpa_qosea_scol_avl_free(void *block) { dpa_qosea_shmwin_free(block); }

// Fills in the tree's fields only when both the AVL tree and its search node exist; on failure
// they keep their old values. The mutex is not set up here, so the caller must do that.
uint32_t dpa_qosea_scol_tree_init(dpa_qosea_scol_tree *tree) {
  if (tree == nullptr) return QOSEA_INVALID_INPUT;
  avl_tree *t = nullptr;
  uint32_t err = avl_tree_init_shm(dpa_qosea_scol_avl_node_compare, dpa_qosea_scol_avl_alloc, dpa_qosea_scol_avl_free,
                                   0, &t);
  void *search = nullptr;
  // One spare object that only carries the key for searches and deletes. Every lookup on the tree
  // shares it, which is why even a plain lookup needs the mutex.
  if (err == 0) err = avl_tree_allocate_object(t, &search, sizeof(scol_data));
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "Failed tree init/reinit: err=%s", cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::scol_err_tree_init, __LINE__, err);
    // The tree is null if its own creation failed. It is set when only the search node could not
    // be allocated, and then has to be shut down.
    if (t != nullptr) avl_tree_shutdown(t);
    return err;
  }
  tree->tree = t;
  tree->search_node = static_cast<scol_data *>(search);
  tree->tree_size = 0;
  tree->tree_update_in_progress = 0;
  return 0;
}

// Sets the compare, allocate and free callbacks again on a tree already in the window. They are
// function addresses of the running process, so those stored by an earlier process cannot be
// relied on. Nodes, size and search node are kept.
uint32_t dpa_qosea_scol_tree_reinit(dpa_qosea_scol_tree *tree) {
  if (tree == nullptr) return QOSEA_INVALID_INPUT;
  const uint32_t err = avl_tree_init_fns_shm(dpa_qosea_scol_avl_node_compare, dpa_qosea_scol_avl_alloc,
                                             dpa_qosea_scol_avl_free, 0, nullptr, tree->tree);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "Failed tree init/reinit: err=%s", cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::scol_err_tree_init, __LINE__, err);
  }
  return err;
}

uint32_t dpa_qosea_scol_tree_sanity_check(dpa_qosea_scol_tree *tree) {
  if (tree == nullptr) return QOSEA_INVALID_INPUT;
  const uint32_t err = avl_tree_check_shm_sanity(tree->tree);
  if (err == 0)
    QOSEA_DBG(SCOL, __LINE__, "SCOL avl tree passed the sanity check!");
  else
    QOSEA_DBG(ERR, __LINE__, "avl_tree_check_shm_sanity() failed. err=%s", cerr_strerror(err));
  return err;
}

// Absence is not an error: the result is 0 with *found null, so callers must test both the code
// and the pointer. Needs the tree's mutex, because the key is written into the shared search node.
// Handle 0 is refused.
uint32_t dpa_qosea_scol_interface_lookup(uint32_t ifh, dpa_qosea_scol_tree *tree, scol_data **found) {
  if (ifh == 0 || found == nullptr || tree == nullptr || tree->search_node == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "Invalid inpu : ifh 0x%x found %p", ifh, (void *)found);
    return QOSEA_INVALID_INPUT;
  }
  *found = nullptr;
  tree->search_node->ifh = ifh;
  void *node = nullptr;
  const uint32_t err = avl_tree_search(tree->tree, AVL_SEARCH_EXACT, tree->search_node, &node, nullptr);
  if (err == CERR_AVL_NOT_FOUND) {
    QOSEA_DBG(STATS, __LINE__, "ifh 0x%x not found in scol avl tree", ifh);
    return 0;
  }
  // A search that succeeds without giving a node also returns 0, with *found still null, and so
  // looks like absence to the caller.
  if (err != 0 || node == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "ifh 0x%x: tree %p failed avl_tree_search.  err=%s", ifh, (void *)tree,
              cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::scol_err_lookup, ifh, tree, err);
    return err;
  }
  *found = static_cast<scol_data *>(node);
  return 0;
}

// ---- Membership ----

uint32_t dpa_qosea_scol_interface_add_npu(uint32_t ifh, uint8_t npu_id, uint32_t direction, uint32_t ea_intf_type) {
  return dpa_qosea_scol_interface_add_npu_view(dpa_qosea_intf_view_bare(ifh), npu_id, direction, ea_intf_type);
}

uint32_t dpa_qosea_scol_interface_add_npu_view(const dpa_qosea_intf_view &view, uint8_t npu_id, uint32_t direction,
                                               uint32_t ea_intf_type) {
  // The handle is the only part of the view that is read, which is why a bare view is enough for
  // callers that have just a handle.
  const uint32_t ifh = view.ifh;
  dpa_qosea_scol_tree *tree = nullptr;
  uint32_t err = 0;
  // The type picks the tree. For bundle types npu_id plays no part in the choice, because one tree
  // serves them on all NPUs.
  if (per_npu(ea_intf_type)) {
    err = npu_tree(npu_id, &tree);
  } else if (aggregate(ea_intf_type)) {
    tree = aggr_tree();
    if (tree == nullptr) err = QOSEA_SHMWIN_NOT_OPEN;
  } else {
    QOSEA_DBG(ERR, __LINE__, "ifh 0x%x npu_id %u ea_intf_type %s: unexpected intf type returning EOK anyway", ifh,
              npu_id, dpa_qosea_ea_intf_type_str(ea_intf_type));
    QOSEA_TRC_ERR(qosea::tp::scol_err_type_eok, __LINE__, ifh, npu_id, ea_intf_type);
    return 0;
  }
  if (err == 0) err = tree_lock(tree);
  if (err != 0) return err;
  err = interface_add_internal(ifh, direction, ea_intf_type, tree);
  tree_unlock(tree);
  if (err == 0 && per_npu(ea_intf_type)) {
    QOSEA_DBG(SCOL, __LINE__, "ifh 0x%x ea_intf_type %s : interface added to SCOL tree", ifh,
              dpa_qosea_ea_intf_type_str(ea_intf_type));
    QOSEA_TRC_EVT(qosea::tp::scol_intf_added, ifh, ea_intf_type);
  }
  return err;
}

uint32_t dpa_qosea_scol_interface_remove_npu(uint32_t ifh, uint8_t npu_id, uint32_t direction,
                                             uint32_t ea_intf_type) {
  dpa_qosea_scol_tree *tree = nullptr;
  uint32_t err = 0;
  // Tested the other way round from add: anything that is not a bundle type goes to the NPU's
  // tree, including types that add would have ignored.
  if (aggregate(ea_intf_type)) {
    tree = aggr_tree();
    if (tree == nullptr) err = QOSEA_SHMWIN_NOT_OPEN;
  } else {
    err = npu_tree(npu_id, &tree);
  }
  if (err == 0) err = tree_lock(tree);
  if (err != 0) return err;
  err = interface_remove_internal(ifh, direction, tree);
  tree_unlock(tree);
  if (err == 0 && !aggregate(ea_intf_type)) {
    QOSEA_DBG(SCOL, __LINE__, "ifh 0x%x : interface removed from SCOL tree", ifh);
    QOSEA_TRC_EVT(qosea::tp::scol_intf_removed, ifh);
  }
  return err;
}

namespace {
template <class F>
uint32_t over_npu_mask(uint32_t ifh, F &&one) {
  // Bit n of the mask stands for NPU n, so 0x5 calls the function for NPUs 0 and 2. An empty mask
  // calls nothing and gives 0. The first error ends the loop, and NPUs already handled are not
  // rolled back.
  uint64_t mask = 0;
  uint32_t err = dpa_qosea_ifh_2_npu_mask(ifh, &mask);
  if (err != 0) return err;
  for (uint8_t npu = 0; npu < 64; ++npu)
    if ((mask & (1ull << npu)) != 0 && (err = one(npu)) != 0) return err;
  return 0;
}
}  // namespace

uint32_t dpa_qosea_scol_interface_add(uint32_t ifh, uint32_t direction, uint32_t ea_intf_type) {
  // A bundle present on several NPUs reaches the same aggregate tree once per NPU. That does no
  // harm, as the later adds only set a flag that is already set.
  return over_npu_mask(ifh, [&](uint8_t npu) {
    return dpa_qosea_scol_interface_add_npu(ifh, npu, direction, ea_intf_type);
  });
}

uint32_t dpa_qosea_scol_interface_remove(uint32_t ifh, uint32_t direction, uint32_t ea_intf_type) {
  // For a bundle on several NPUs the later rounds find the node still there, marked pending and
  // with its counters at 0, so no drops are saved twice.
  return over_npu_mask(ifh, [&](uint8_t npu) {
    return dpa_qosea_scol_interface_remove_npu(ifh, npu, direction, ea_intf_type);
  });
}

// ---- Counters ----

uint32_t dpa_qosea_scol_update_stats(if_qos *rec, uint64_t drops) {
  if (rec == nullptr) return QOSEA_INVALID_INPUT;
  dpa_qosea_scol_tree *tree = nullptr;
  uint32_t err = 0;
  if (aggregate(rec->ea_intf_type)) {
    tree = aggr_tree();
    if (tree == nullptr) err = QOSEA_SHMWIN_NOT_OPEN;
  } else {
    uint8_t npu = 0;
    npu_ctx *ctx = nullptr;
    err = dpa_qosea_ifh_2_npu_id_and_npu_ctx(rec->ifh, &npu, &ctx);
    // An NPU lookup that succeeds without a context means the tables disagree. It becomes an error
    // here because the tree's address is taken from the context next.
    if (err == 0 && ctx == nullptr) err = QOSEA_INCONSISTENT_DB;
    if (err == 0) tree = &ctx->scol_tree;
  }
  if (err == 0) err = tree_lock(tree);
  if (err != 0) return err;
  scol_data *node = nullptr;
  err = dpa_qosea_scol_interface_lookup(rec->ifh, tree, &node);
  // Drops are counted only for interfaces that were added before, so a missing node is an error.
  if (err == 0 && node == nullptr) {
    QOSEA_DBG(ERR, __LINE__, "ifh 0x%x : scol_data is NULL", rec->ifh);
    QOSEA_TRC_ERR(qosea::tp::scol_err_no_node, __LINE__, rec->ifh);
    err = QOSEA_SCOL_NO_NODE;
  }
  if (err == 0) {
    // Drops are added, not assigned, so several calls sum up until the current counts are cleared.
    // The last values are not touched here; they move when a poll reports.
    if (rec->direction == 0)
      node->in_current_cum_drop += drops;
    else
      node->out_current_cum_drop += drops;
  }
  tree_unlock(tree);
  return err;
}

uint32_t dpa_qosea_scol_clear_stats(uint32_t ifh, uint32_t direction, uint32_t ea_intf_type) {
  auto clear_on = [&](dpa_qosea_scol_tree *tree) {
    // Lock, clear and unlock for one tree. The mutex is released before the next NPU's is taken,
    // so no two tree mutexes are held at once.
    uint32_t e = tree_lock(tree);
    if (e != 0) return e;
    e = clear_stats_internal(ifh, direction, tree);
    tree_unlock(tree);
    return e;
  };
  uint32_t err = 0;
  if (per_npu(ea_intf_type)) {
    // The first NPU that fails ends the clear, and the NPUs before it stay cleared.
    err = over_npu_mask(ifh, [&](uint8_t npu) {
      dpa_qosea_scol_tree *tree = nullptr;
      const uint32_t e = npu_tree(npu, &tree);
      return e != 0 ? e : clear_on(tree);
    });
  } else if (aggregate(ea_intf_type)) {
    dpa_qosea_scol_tree *tree = aggr_tree();
    err = tree != nullptr ? clear_on(tree) : QOSEA_SHMWIN_NOT_OPEN;
  } else {
    QOSEA_DBG(ERR, __LINE__, "ifh 0x%x ea_intf_type %s: unexpected ea intf type returning EOK anyway", ifh,
              dpa_qosea_ea_intf_type_str(ea_intf_type));
    return 0;
  }
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "ifh: 0x%x - Failed to clear stats. err=%s ", ifh, cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::scol_err_clear_stats, ifh, err);
    return err;
  }
  QOSEA_DBG(STATS, __LINE__, "scol stats cleared OK");
  return 0;
}

uint32_t dpa_qosea_scol_clear_all_current_cum_drop(void) {
  const uint32_t npus = dpa_qosea_oper_context_get()->num_oper_npu_ctx;
  for (uint32_t npu = 0; npu < npus && npu < 64; ++npu) {
    dpa_qosea_scol_tree *tree = nullptr;
    // The lock is tried only when the tree was found, and neither failure leaves a mutex held, so
    // skipping to the next NPU is correct.
    if (npu_tree(static_cast<uint8_t>(npu), &tree) != 0 || tree_lock(tree) != 0) continue;
    const uint32_t err = static_cast<uint32_t>(avl_tree_walk(tree->tree, clear_current_one_node, nullptr, nullptr));
    if (err != 0) {
      QOSEA_DBG(ERR, __LINE__, "npu_id %u avl_tree_walk failed. err=%s", npu, cerr_strerror(err));
      QOSEA_TRC_ERR(qosea::tp::scol_err_clear_all_npu, npu, err);
    }
    tree_unlock(tree);
  }
  dpa_qosea_scol_tree *tree = aggr_tree();
  // NPU failures are logged or skipped above and do not reach the caller. The return value speaks
  // for the aggregate tree alone.
  uint32_t err = tree_lock(tree);
  if (err != 0) return err;
  err = static_cast<uint32_t>(avl_tree_walk(tree->tree, clear_current_one_node, nullptr, nullptr));
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "aggregate tree avl_tree_walk failed. err=%s", cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::scol_err_clear_all_aggr, err);
  }
  tree_unlock(tree);
  return err;
}

// Zeroes the current counts of both directions, whatever the record's own direction is, and keeps
// the last values. The NPU comes from the record itself, not from a lookup by handle.
extern "C" uint32_t dpa_qosea_scol_clear_current_cum_drop(if_qos *rec) {
  if (rec == nullptr) return QOSEA_INVALID_INPUT;
  dpa_qosea_scol_tree *tree = nullptr;
  uint32_t err = 0;
  if (per_npu(rec->ea_intf_type)) {
    err = npu_tree(rec->npu_id, &tree);
  } else if (aggregate(rec->ea_intf_type)) {
    tree = aggr_tree();
    if (tree == nullptr) err = QOSEA_SHMWIN_NOT_OPEN;
  } else {
    QOSEA_DBG(ERR, __LINE__, "ifh 0x%x ea_intf_type %s: unexpected intf type returning EOK anyway", rec->ifh,
              dpa_qosea_ea_intf_type_str(rec->ea_intf_type));
    return 0;
  }
  if (err == 0) err = tree_lock(tree);
  if (err != 0) return err;
  scol_data *node = nullptr;
  err = dpa_qosea_scol_interface_lookup(rec->ifh, tree, &node);
  if (err == 0 && node == nullptr) err = QOSEA_SCOL_NO_NODE;
  if (err == 0) err = static_cast<uint32_t>(clear_current_one_node(node, nullptr));
  tree_unlock(tree);
  if (err != 0) {
    QOSEA_DBG(ERR, __LINE__, "ifh 0x%x: Failed to clear current cum drops. Err=%s", rec->ifh, cerr_strerror(err));
    QOSEA_TRC_ERR(qosea::tp::scol_err_clear_current, rec->ifh, err);
  }
  return err;
}

// ---- Fill ----

void dpa_qosea_scol_fill_data(scol_data *node, stats_type_td *entry, stats_block_td *block,
                              stats_ifstats_generic *generic, stats_ifstats_basic *basic, int is_l2) {
  // The deltas are computed once and kept, because calc_delta moves the last values up. Filling a
  // second record from the same node would not show these drops again.
  const uint32_t in =
      calc_delta(node->ifh, node->in_current_cum_drop, &node->in_last_cum_drop, node->in_unreported_delta, false);
  const uint32_t out =
      calc_delta(node->ifh, node->out_current_cum_drop, &node->out_last_cum_drop, node->out_unreported_delta, true);
  entry->id_type = QOSEA_SCOL_ID_IFH;
  entry->id = node->ifh;
  entry->nblocks = 1;
  entry->word16 = 100;
  entry->blocks = block;
  block->count = 1;
  // The kind of record follows the interface, not the request: stats_type is overwritten, and only
  // the matching one of the two data records is written and linked.
  if (is_l2 != 0) {
    entry->stats_type = QOSEA_SCOL_STATS_BASIC;
    block->block_type = STATS_BLOCK_BASIC;
    block->data = basic;
    basic->in_drops = in;
    basic->out_drops = out;
    QOSEA_DBG(STATS, __LINE__, "l2 drops: ifh 0x%x, in_delta %d, out_delta %d", node->ifh, (int)in, (int)out);
  } else {
    entry->stats_type = QOSEA_SCOL_STATS_GENERIC;
    block->block_type = STATS_BLOCK_GENERIC;
    block->data = generic;
    generic->out_drops = out;
    generic->in_drops = in;
    QOSEA_DBG(STATS, __LINE__, "l3 drops: ifh 0x%x, in_delta %d, out_delta %d", node->ifh, (int)in, (int)out);
  }
  // The unreported drops have just gone into the record and must not be reported twice. A pending
  // node keeps its deltas, since the on-demand handler deletes it right after this call.
  if ((node->flags & SCOL_CLEANUP_PENDING) == 0) {
    node->in_unreported_delta = 0;
    node->out_unreported_delta = 0;
  }
}

// ---- Collector side ----

void dpa_qosea_scol_free_fn(void *free_ctx, uint32_t, void *) {
  free_ctx_release(static_cast<dpa_qosea_scol_free_ctx *>(free_ctx));
}

int dpa_qosea_scol_periodic_hdlr(void *ctx, void *, uint32_t *out_options, uint32_t *count, void **data,
                                 scol_free_fn *free_fn, void **free_fn_ctx) {
  QOSEA_DBG(STATS, __LINE__, "Received scol periodic poll");
  if (ctx == nullptr || out_options == nullptr || count == nullptr || data == nullptr || free_fn == nullptr ||
      free_fn_ctx == nullptr) {
    QOSEA_DBG(ERR, __LINE__,
              "Invalid input: ctx %p out_options %p count %p data_array %p free_fn %p free_fn_ctx %p", ctx,
              (void *)out_options, (void *)count, (void *)data, (void *)free_fn, (void *)free_fn_ctx);
    QOSEA_TRC_ERR(qosea::tp::scol_err_periodic_input, ctx, out_options, count, data, free_fn, free_fn_ctx);
    return static_cast<int>(QOSEA_INVALID_INPUT);
  }
  // A context is handed out although there is no data, so that the collector's free function gets
  // a real object to release.
  auto *fctx = static_cast<dpa_qosea_scol_free_ctx *>(calloc(1, sizeof(dpa_qosea_scol_free_ctx)));
  if (fctx == nullptr) return static_cast<int>(QOSEA_NO_MEMORY);
  // The drops go out through on-demand polls; the periodic one only deletes pending nodes with nothing left.
  const uint32_t err = build_periodic_info();
  // The outputs are written on success only, so here the context is still owned by this function
  // and must be released.
  if (err != 0) {
    free_ctx_release(fctx);
    return static_cast<int>(err);
  }
  QOSEA_DBG(STATS, __LINE__, "Processed a total of %u interfaces ", 0u);
  *count = 0;
  *data = nullptr;
  *out_options = 0;
  *free_fn = dpa_qosea_scol_free_fn;
  *free_fn_ctx = fctx;
  return 0;
}

int dpa_qosea_scol_ondemand_hdlr(void *ctx, void *, uint32_t *out_options, uint32_t *count, void **data,
                                 scol_free_fn *free_fn, void **free_fn_ctx) {
  QOSEA_DBG(STATS, __LINE__, "Received scol ondemand poll");
  // Unlike the periodic poll, *count and *data are inputs too: they hold the request array, whose
  // entries are filled in place.
  if (ctx == nullptr || out_options == nullptr || count == nullptr || *count == 0 || data == nullptr ||
      *data == nullptr || free_fn == nullptr || free_fn_ctx == nullptr) {
    QOSEA_DBG(ERR, __LINE__,
              "Invalid input: ctx %p out_options %p count %p data_array %p free_fn %p free_fn_ctx %p", ctx,
              (void *)out_options, (void *)count, (void *)data, (void *)free_fn, (void *)free_fn_ctx);
    QOSEA_TRC_ERR(qosea::tp::scol_err_ondemand_input, ctx, out_options, count, data, free_fn, free_fn_ctx);
    return static_cast<int>(QOSEA_INVALID_INPUT);
  }
  const uint32_t n = *count;
  auto *req = static_cast<stats_type_td *>(*data);
  auto *fctx = static_cast<dpa_qosea_scol_free_ctx *>(calloc(1, sizeof(dpa_qosea_scol_free_ctx)));
  if (fctx == nullptr) return static_cast<int>(QOSEA_NO_MEMORY);
  fctx->count = n;
  const struct {
    void **arr;
    size_t size;
    const char *name;
  } arrays[] = {
      {reinterpret_cast<void **>(&fctx->stats_block_td_arr), sizeof(stats_block_td), "stats_block_td_arr"},
      {reinterpret_cast<void **>(&fctx->ifstats_generic_ptr), sizeof(stats_ifstats_generic), "ifstats_generic_ptr"},
      {reinterpret_cast<void **>(&fctx->ifstats_basic_ptr), sizeof(stats_ifstats_basic), "ifstats_basic_ptr"},
  };
  // Each array has room for all n entries, because a request may be entirely L2 or entirely L3.
  // None of the three positions can therefore run past its end.
  for (const auto &a : arrays) {
    *a.arr = calloc(n, a.size);
    if (*a.arr == nullptr) {
      QOSEA_DBG(ERR, __LINE__, "calloc failed while allocating memory for %s", a.name);
      free_ctx_release(fctx);
      return static_cast<int>(QOSEA_NO_MEMORY);
    }
  }
  // The block position moves with every filled entry, the generic and basic ones only with their
  // own kind. For L3, L2, L3 the blocks are 0, 1, 2, the generic records 0 and 1, and the basic
  // record 0.
  uint32_t filled = 0, b = 0, g = 0, k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    stats_type_td &e = req[i];
    if (e.id_type != QOSEA_SCOL_ID_IFH || (e.stats_type != QOSEA_SCOL_STATS_GENERIC && e.stats_type != QOSEA_SCOL_STATS_BASIC)) {
      QOSEA_DBG(ERR, __LINE__,
                "Received an invalid id_type(%d) or stats_type(%d) from statsd during on-demand polling for ifh 0x%x",
                (int)e.id_type, (int)e.stats_type, e.id);
      QOSEA_TRC_ERR(qosea::tp::scol_err_ondemand_type, e.id_type, e.stats_type, e.id);
      // A skipped entry stays in the array as it was received, and *count is not lowered. The same
      // holds for the other skips in this loop.
      continue;
    }
    const uint32_t ifh = e.id;
    uint32_t local = 0, type = 0;
    if (dpa_qosea_ifh_is_local_interface(ifh, &local) != 0 || local == 0) continue;
    if (dpa_qosea_ifh_2_ea_intf_type(ifh, &type) != 0) continue;
    if (!per_npu(type) && !aggregate(type)) {
      QOSEA_DBG(ERR, __LINE__, "ifh 0x%x ea_intf_type %s: unexpected ea intf type", ifh,
                dpa_qosea_ea_intf_type_str(type));
      QOSEA_TRC_ERR(qosea::tp::scol_err_type, __LINE__, ifh, type);
      continue;
    }
    int l2 = 0;
    const uint32_t err = is_l2_interface(ifh, &l2);
    if (err != 0) {
      // Nothing is handed out: the arrays are ours to release.
      free_ctx_release(fctx);
      return static_cast<int>(err);
    }
    dpa_qosea_scol_tree *tree = nullptr;
    if (aggregate(type)) {
      tree = aggr_tree();
    } else {
      uint8_t npu = 0;
      npu_ctx *nctx = nullptr;
      if (dpa_qosea_ifh_2_npu_id_and_npu_ctx(ifh, &npu, &nctx) == 0 && nctx != nullptr) tree = &nctx->scol_tree;
    }
    // Covers both a missing aggregate tree and an NPU without a context. No mutex is held at this
    // point, so the entry can simply be passed over.
    if (tree == nullptr || tree_lock(tree) != 0) continue;
    scol_data *node = nullptr;
    if (dpa_qosea_scol_interface_lookup(ifh, tree, &node) != 0 || node == nullptr) {
      tree_unlock(tree);
      continue;
    }
    // Runs under the tree's mutex, so the counts cannot change between the delta and the update of
    // the last value.
    dpa_qosea_scol_fill_data(node, &e, &fctx->stats_block_td_arr[b], &fctx->ifstats_generic_ptr[g],
                             &fctx->ifstats_basic_ptr[k], l2);
    // This was the final report of an interface without a policy. The delete follows the fill,
    // which reads the node, and happens under the same lock, so an add cannot revive the node in
    // between.
    if ((node->flags & SCOL_CLEANUP_PENDING) != 0) interface_cleanup(ifh, tree);
    tree_unlock(tree);
    filled++;
    b++;
    if (l2 != 0)
      k++;
    else
      g++;
  }
  QOSEA_DBG(STATS, __LINE__, "in count %zd ok_count %u", (ssize_t)n, filled);
  *out_options = 0;
  *free_fn = dpa_qosea_scol_free_fn;
  *free_fn_ctx = fctx;
  return 0;
}

// ---- Test hooks ----

void qosea_scol_alloc_fail(int fail) { g_alloc_fail = fail; }

// The count is the number of lock attempts on this tree that fail; 0 switches the hook off.
void qosea_scol_lock_fail(const dpa_qosea_scol_tree *tree, uint32_t code, int count) {
  g_lock_fail_tree = tree;
  g_lock_fail_code = code;
  g_lock_fail_count = count;
}

void qosea_scol_set_update_hook(void (*hook)(void)) { g_update_hook = hook; }

// Builds the trees in a fresh window, so the window header must exist. It stops at the first error
// and leaves the trees already built in place.
uint32_t dpa_qosea_scol_region_build(void) {
  dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  for (uint32_t i = 0; i < h->npu_count; ++i) {
    npu_ctx *ctx = &h->npu_ctx_array[i];
    uint32_t err = dpa_qosea_pthread_mutex_init(&ctx->scol_tree.mutex.m);
    if (err == 0) err = dpa_qosea_scol_tree_init(&ctx->scol_tree);
    if (err != 0) return err;
  }
  uint32_t err = dpa_qosea_pthread_mutex_init(&h->agg_scol_tree.mutex.m);
  if (err != 0) return err;
  QOSEA_TRC_EVT(qosea::tp::int_databases_build_15);
  err = dpa_qosea_scol_tree_init(&h->agg_scol_tree);
  if (err != 0) return err;
  QOSEA_TRC_EVT(qosea::tp::int_databases_build_16);
  return 0;
}

// Checks only the stored tree pointers; it changes nothing and takes no lock. The restore hands
// these same pointers to the AVL library, so the check is of use only before it.
uint32_t dpa_qosea_scol_region_check(void) {
  const dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  for (uint32_t i = 0; i < h->npu_count; ++i)
    if (!dpa_qosea_shmwin_stored_block(h->npu_ctx_array[i].scol_tree.tree, 1, true))
      return dpa_qosea_shmwin_stored_fault("statistics collection tree");
  if (!dpa_qosea_shmwin_stored_block(h->agg_scol_tree.tree, 1, true))
    return dpa_qosea_shmwin_stored_fault("interface trees");
  return 0;
}

uint32_t dpa_qosea_scol_region_restore(void) {
  dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  if (h->agg_scol_tree.tree_update_in_progress == 1) {
    QOSEA_DBG(INT, __LINE__, "Rebuilding the aggregate SCOL AVL tree -NOOP for now");
    QOSEA_TRC_EVT(qosea::tp::int_dpa_qosea_shmwin_integrity_check_1a);
  }
  for (uint32_t i = 0; i < h->npu_count; ++i) {
    npu_ctx *ctx = &h->npu_ctx_array[i];
    // The callbacks must be set before the tree is used for any search, insert or delete, since
    // those run through them. The sanity check comes next and goes over the tree as it was found.
    uint32_t err = dpa_qosea_scol_tree_reinit(&ctx->scol_tree);
    if (err != 0) return err;
    QOSEA_TRC_EVT(qosea::tp::int_npu_ctx_check_1e);
    err = dpa_qosea_scol_tree_sanity_check(&ctx->scol_tree);
    // The mutex is set up anew because its stored state may date from a process that ended while
    // holding it. For the same reason the restore must finish before anyone takes a tree lock.
    if (err == 0) err = dpa_qosea_pthread_mutex_init(&ctx->scol_tree.mutex.m);
    if (err != 0) return err;
    QOSEA_TRC_EVT(qosea::tp::int_npu_ctx_check_1f);
  }
  uint32_t err = dpa_qosea_pthread_mutex_init(&h->agg_scol_tree.mutex.m);
  if (err == 0) err = dpa_qosea_scol_tree_reinit(&h->agg_scol_tree);
  if (err != 0) return err;
  QOSEA_TRC_EVT(qosea::tp::int_dpa_qosea_shmwin_integrity_check_20);
  // The sanity result of the aggregate tree is the result of the whole restore; a failing NPU tree
  // has already returned earlier.
  return dpa_qosea_scol_tree_sanity_check(&h->agg_scol_tree);
}
