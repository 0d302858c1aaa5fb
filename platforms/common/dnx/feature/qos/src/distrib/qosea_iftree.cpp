// The remote-interface tree in the shared-memory window: nodes and class slots from the window's allocator, the
// control block in the window header, one recursive process-local mutex; and the stale marks of a node's entries.
#include "qosea_iftree.h"

#include <assert.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "hostos/avl/avl.h"
#include "hostos/cerr/cerr.h"
#include "qosea_core.h"
#include "qosea_distrib.h"
#include "qosea_tp.h"

namespace {

// Keeps one ordered tree of interface records in shared memory, so that the entries outlive the
// process that wrote them. Public calls take the mutex, find a record by its pair of handles and
// then change, visit or remove it through the control block. Each insert or delete is bracketed by
// an in-progress mark, which the region check reads on a re-attach to detect a change cut short. A
// restore installs this process's callbacks, checks the tree and marks its entries stale.
// Statistics calls are made outside the mutex, through a table subscribed at run time.
std::atomic<const dpa_qosea_if_tree_stats_ops *> g_stats_ops{nullptr};

// The AVL library keeps these two function addresses with the tree. They belong to the current
// process, which is why a re-attach has to install them again before using a stored tree.
void *alloc_cb(size_t size) { return dpa_qosea_if_tree_node_alloc(size); }
void release_cb(void *block) { dpa_qosea_if_tree_node_free(block); }

// The statsd pair of a node: the bundle handle when the node is a per-member record.
void statsd_pair(const if_info *n, uint32_t *main_ifh, uint32_t *sub_ifh) {
  *main_ifh = n->bndl_ifh != 0 ? n->bndl_ifh : n->ifh;
  *sub_ifh = n->bndl_ifh != 0 ? n->ifh : 0;
}

// Carries the caller's typed callback and its argument through the library's single untyped data
// pointer. It lives on the walking function's stack, so it must not be kept after the walk.
struct walk_adapter {
  dpa_qosea_if_tree_cb cb;
  void *data;
};
int walk_cb(void *node, void *data) {
  auto *w = static_cast<walk_adapter *>(data);
  return static_cast<int>(w->cb(static_cast<if_info *>(node), w->data));
}

// The caller must hold the tree's mutex: the search key is one shared scratch record in the
// window, and the size and in-progress mark are changed without further locking. A key that is not
// in the tree returns 0, so removing twice does no harm.
uint32_t remove_internal(dpa_qosea_if_tree_rec *ctl, uint32_t ifh, uint32_t aggr_ifh) {
  auto *key = static_cast<if_info *>(ctl->search_node);
  if (key == nullptr || ctl->if_tree == nullptr) return QOSEA_INVALID_INPUT;
  key->ifh = ifh;
  key->aggr_ifh = aggr_ifh;
  void *found = nullptr;
  if (avl_tree_search(ctl->if_tree, AVL_SEARCH_EXACT, key, &found, nullptr) != 0 || found == nullptr) return 0;
  auto *node = static_cast<if_info *>(found);
  // Set before the class slots are freed, so that a process dying anywhere between here and the
  // end of the delete leaves the mark at 1 for the region check to find.
  ctl->update_in_progress = 1;
  if (ctl->tree_type == QOSEA_IF_TREE_REMOTE && node->u.remote_info.rclass_array != nullptr) {
    dpa_qosea_shmwin_free(node->u.remote_info.rclass_array);
    // Cleared so that a node still in the tree after a failed delete does not point at freed
    // slots; readers treat a null array as no classes.
    node->u.remote_info.rclass_array = nullptr;
  }
  const int rc = avl_tree_delete(ctl->if_tree, key, 0);
  ctl->update_in_progress = 0;
  if (rc != 0) {
    QOSEA_DBG(IF_TREE, __LINE__, "ifh 0x%x: interface tree_size %u tree_type %u failed avl_tree_delete.  err=%s", ifh,
              ctl->tree_size, ctl->tree_type, cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::iftree_err_delete, ifh, ctl->tree_size, ctl->tree_type, rc);
    return static_cast<uint32_t>(rc);
  }
  // The count is unsigned, so decrementing it at 0 would wrap to 4294967295. The mismatch is
  // reported instead, and the removal still counts as done.
  if (ctl->tree_size == 0) {
    QOSEA_DBG(IF_TREE, __LINE__, "ifh 0x%x : cannot decrement interface tree_type %u , tree_size is already 0 ", ifh,
              ctl->tree_type);
    QOSEA_TRC_ERR(qosea::tp::iftree_err_size_zero, ifh, ctl->tree_type);
  } else {
    --ctl->tree_size;
    QOSEA_TRC_EVT(qosea::tp::iftree_deleted, ifh, ctl->tree_type, ctl->tree_size);
  }
  return 0;
}

}  // namespace

void dpa_qosea_if_tree_stats_subscribe(const dpa_qosea_if_tree_stats_ops *ops) {
  // Only the pointer is stored, so the table must live as long as it may be called. The release
  // pairs with the acquire in the getter: whoever sees the pointer also sees the table filled in.
  g_stats_ops.store(ops, std::memory_order_release);
}

const dpa_qosea_if_tree_stats_ops *dpa_qosea_if_tree_stats(void) {
  return oper_ctx.qos_stats_model == 1 ? g_stats_ops.load(std::memory_order_acquire) : nullptr;
}

int dpa_qosea_if_tree_avl_node_compare_ifh(const void *n1, const void *n2) {
  if (n1 == nullptr || n2 == nullptr) {
    fprintf(stderr, "assertion failed: n1 != NULL && n2 != NULL\n");
    abort();
  }
  const auto *a = static_cast<const if_info *>(n1);
  const auto *b = static_cast<const if_info *>(n2);
  // Orders by ifh first and by aggr_ifh only on a tie, so (0x10, 0) comes before (0x10, 5), and
  // both before (0x20, 0). Changing either field of a node while it is in the tree would break
  // this order and make the node unfindable.
  if (a->ifh != b->ifh) return a->ifh < b->ifh ? AVL_CMP_LESS : AVL_CMP_GREATER;
  if (a->aggr_ifh != b->aggr_ifh) return a->aggr_ifh < b->aggr_ifh ? AVL_CMP_LESS : AVL_CMP_GREATER;
  return AVL_CMP_EQUAL;
}

void *dpa_qosea_if_tree_node_alloc(size_t size) {
  void *p = nullptr;
  return dpa_qosea_shmwin_alloc(&p, size) == 0 ? p : nullptr;
}

void dpa_qosea_if_tree_node_free(void *block) {
  if (block != nullptr) dpa_qosea_shmwin_free(block);
}

uint32_t dpa_qosea_if_tree_init(uint32_t type) {
  dpa_qosea_if_tree_rec *ctl = dpa_qosea_if_tree_ctl();
  if (ctl == nullptr) return QOSEA_SHMWIN_NOT_OPEN;
  // Drops whatever pointers the control block held without freeing what they point to, so this is
  // for a new window; a tree worth keeping goes through the reinit instead.
  memset(ctl, 0, sizeof *ctl);
  int rc = avl_tree_init_shm(dpa_qosea_if_tree_avl_node_compare_ifh, alloc_cb, release_cb, 0, &ctl->if_tree);
  if (rc != 0) {
    QOSEA_DBG(IF_TREE, __LINE__, "Failed tree init/reinit: err=%s", cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::iftree_err_tree_init, rc);
    return static_cast<uint32_t>(rc);
  }
  // Allocates the scratch search key once, from the tree's own allocator, so that it lives in the
  // window beside the nodes. Without it removals return QOSEA_INVALID_INPUT.
  rc = avl_tree_allocate_object(ctl->if_tree, &ctl->search_node, sizeof(if_info));
  if (rc != 0) return static_cast<uint32_t>(rc);
  ctl->tree_size = 0;
  ctl->tree_type = type;
  ctl->update_in_progress = 0;
  QOSEA_TRC_EVT(qosea::tp::iftree_init_ok, type);
  return 0;
}

// Replaces only the comparison and allocator callbacks. The nodes, the size, the type and the
// search key stay as the previous process left them.
uint32_t dpa_qosea_if_tree_reinit(uint32_t type) {
  dpa_qosea_if_tree_rec *ctl = dpa_qosea_if_tree_ctl();
  if (ctl == nullptr) return QOSEA_SHMWIN_NOT_OPEN;
  const int rc = avl_tree_init_fns_shm(dpa_qosea_if_tree_avl_node_compare_ifh, alloc_cb, release_cb, 0, nullptr,
                                       ctl->if_tree);
  if (rc != 0) {
    QOSEA_DBG(IF_TREE, __LINE__, "Failed if_tree reinit: err=%s", cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::iftree_err_tree_init, rc);
  } else {
    QOSEA_TRC_EVT(qosea::tp::iftree_reinit_ok, type);
  }
  return static_cast<uint32_t>(rc);
}

uint32_t dpa_qosea_if_tree_sanity_check(uint32_t type) {
  dpa_qosea_if_tree_rec *ctl = dpa_qosea_if_tree_ctl();
  if (ctl == nullptr) return QOSEA_SHMWIN_NOT_OPEN;
  const int rc = avl_tree_check_shm_sanity(ctl->if_tree);
  if (rc == 0) {
    QOSEA_DBG(IF_TREE, __LINE__, "Interface tree type %u passed the sanity check!", type);
    QOSEA_TRC_EVT(qosea::tp::iftree_sanity_ok, type);
  } else {
    QOSEA_DBG(IF_TREE, __LINE__, "Interface tree type %u failed avl_tree_check_shm_sanity() test. ERR=%s.", type,
              cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::iftree_err_sanity, type, rc);
  }
  return static_cast<uint32_t>(rc);
}

// Copies a record's contents but never its rclass_array pointer. Each node owns its own slots, and
// sharing them would make two removals free the same block.
void dpa_qosea_if_tree_info_copy(uint32_t type, if_info *dst, const if_info *src) {
  dst->ifh = src->ifh;
  dst->bndl_ifh = src->bndl_ifh;
  dst->aggr_ifh = src->aggr_ifh;
  dst->spi_id = src->spi_id;
  dst->nodeid = src->nodeid;
  dst->is_etm_enabled = src->is_etm_enabled;
  // The union holds remote_info only for the remote type; other types carry a single word there.
  if (type != QOSEA_IF_TREE_REMOTE) {
    dst->u.word = src->u.word;
    return;
  }
  dpa_qosea_remote_info &d = dst->u.remote_info;
  const dpa_qosea_remote_info &s = src->u.remote_info;
  snprintf(d.policy_name, sizeof d.policy_name, "%.63s", s.policy_name);
  d.voq_base = s.voq_base;
  d.num_voqs = s.num_voqs;
  d.pfc = s.pfc;
  d.num_classes = s.num_classes;
  d.max_levels = s.max_levels;
  // Overwrites the whole flag word, so refreshing an entry from a source without QOSEA_RIF_STALE
  // clears its stale mark.
  d.status_flags = s.status_flags;
  d.port_info = s.port_info;
  d.conn_map = s.conn_map;
  // Slots 1 to num_classes are copied and slot 0 is left alone: 4 classes copy indices 1 to 4 of a
  // five-slot array. The destination must already have that many slots. The last test keeps memcpy
  // from being given the same block twice.
  if (d.rclass_array != nullptr && s.rclass_array != nullptr && d.rclass_array != s.rclass_array)
    memcpy(&d.rclass_array[1], &s.rclass_array[1], sizeof(dpa_qosea_rclass) * s.num_classes);
}

// Works in three stages: look up the key, update or replace the node under the mutex, then
// register statistics after releasing it. The source is only read and stays the caller's.
uint32_t dpa_qosea_if_tree_interface_add(uint32_t type, const if_info *src, uint32_t replace) {
  if (src == nullptr) return QOSEA_INVALID_INPUT;
  uint32_t err = dpa_qosea_if_tree_mutex_lock();
  if (err != 0) return err;
  dpa_qosea_if_tree_rec *ctl = dpa_qosea_if_tree_ctl();
  if_info *q = nullptr;
  err = dpa_qosea_if_tree_interface_lookup_internal_by_ifh(src->ifh, src->aggr_ifh, ctl, &q);
  if (err != 0) {
    dpa_qosea_if_tree_mutex_unlock();
    return err;
  }
  const dpa_qosea_remote_info &s = src->u.remote_info;
  if (q != nullptr) {
    if (replace == 0) {
      dpa_qosea_if_tree_mutex_unlock();
      return QOSEA_IF_TREE_EXISTS;
    }
    const dpa_qosea_remote_info &o = q->u.remote_info;
    // Equal counts mean the existing slots fit the new data, so the node can be overwritten where
    // it is. Going from 4 to 8 classes needs a bigger array and takes the path of removal and
    // fresh insert.
    if (o.num_voqs == s.num_voqs && o.num_classes == s.num_classes && o.max_levels == s.max_levels) {
      dpa_qosea_if_tree_info_copy(ctl->tree_type, q, src);
      dpa_qosea_if_tree_mutex_unlock();
      QOSEA_TRC_EVT(qosea::tp::iftree_updated_in_place, src->ifh, src->aggr_ifh);
      return 0;
    }
    // The old entry is gone from here on: if an allocation or the insert below fails, the key has
    // no entry at all.
    err = remove_internal(ctl, src->ifh, src->aggr_ifh);
    if (err != 0) {
      dpa_qosea_if_tree_mutex_unlock();
      return err;
    }
  }
  void *mem = nullptr;
  int rc = avl_tree_allocate_object(ctl->if_tree, &mem, sizeof(if_info));
  if (rc != 0 || mem == nullptr) {
    QOSEA_DBG(IF_TREE, __LINE__, "ifh 0x%x: interface tree_type %u avl_tree_allocate_object() failed. rc = %s",
              src->ifh, ctl->tree_type, cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::iftree_err_alloc, src->ifh, ctl->tree_type, rc);
    dpa_qosea_if_tree_mutex_unlock();
    return rc != 0 ? static_cast<uint32_t>(rc) : QOSEA_SHMWIN_ALLOC_FAILED;
  }
  auto *node = static_cast<if_info *>(mem);
  // Zeroing gives the node a null slot pointer and clean fields before the copy fills it in.
  memset(node, 0, sizeof *node);
  void *slots = nullptr;
  // One slot more than the class count, because classes are stored from index 1. The cast to
  // size_t comes before the addition, so the sum cannot wrap in 32 bits.
  if (dpa_qosea_shmwin_alloc(&slots, sizeof(dpa_qosea_rclass) * (static_cast<size_t>(s.num_classes) + 1)) != 0) {
    avl_tree_free_object(ctl->if_tree, node);
    dpa_qosea_if_tree_mutex_unlock();
    return QOSEA_SHMWIN_ALLOC_FAILED;
  }
  // Must be set before the copy, which skips the class slots when the destination array is null.
  node->u.remote_info.rclass_array = static_cast<dpa_qosea_rclass *>(slots);
  dpa_qosea_if_tree_info_copy(ctl->tree_type, node, src);
  // Only the insert itself is marked. Until then the node is not linked in, so an interruption
  // while it is being prepared cannot damage the tree.
  ctl->update_in_progress = 1;
  rc = avl_tree_insert(ctl->if_tree, node, 0);
  ctl->update_in_progress = 0;
  if (rc != 0) {
    QOSEA_DBG(IF_TREE, __LINE__, "ifh 0x%x : Failed to add to interface tree_type %u, ERR=%s", src->ifh,
              ctl->tree_type, cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::iftree_err_insert, src->ifh, ctl->tree_type, rc);
    // The node never entered the tree, so its slots and memory are still owned here and are both
    // given back.
    dpa_qosea_shmwin_free(slots);
    avl_tree_free_object(ctl->if_tree, node);
    dpa_qosea_if_tree_mutex_unlock();
    return static_cast<uint32_t>(rc);
  }
  ++ctl->tree_size;
  QOSEA_DBG(IF_TREE, __LINE__, "ifh 0x%x : after inserting to interface tree_type %u, new tree size is %u", src->ifh,
            ctl->tree_type, ctl->tree_size);
  QOSEA_TRC_EVT(qosea::tp::iftree_inserted, src->ifh, ctl->tree_type, ctl->tree_size);
  // Released before registering with statistics, as the unregister paths also do, so that the
  // tree's mutex is not held while the statistics code takes its own locks.
  dpa_qosea_if_tree_mutex_unlock();
  (void)type;
  const dpa_qosea_if_tree_stats_ops *stats = dpa_qosea_if_tree_stats();
  if (stats == nullptr) return 0;
  uint32_t main_ifh = 0, sub_ifh = 0;
  statsd_pair(src, &main_ifh, &sub_ifh);
  // A result of 0 leads to a registration here, 0x10 counts as success without one, and any other
  // code is returned. That error does not undo the insert: the node stays in the tree.
  const uint32_t r = stats->register_after_restart(main_ifh, sub_ifh, nullptr, const_cast<if_info *>(src));
  if (r == 0) {
    QOSEA_DBG(IF_TREE, __LINE__, "REMOTE Go register with statsd ifh 0x%x ul_ifh 0x%x", main_ifh, sub_ifh);
    QOSEA_TRC_EVT(qosea::tp::iftree_statsd_register, main_ifh, sub_ifh);
    stats->register_ifh(main_ifh, sub_ifh, nullptr, const_cast<if_info *>(src));
    return 0;
  }
  if (r == 0x10) return 0;
  QOSEA_DBG(IF_TREE, __LINE__, "Statsd registration failed ifh 0x%x ul_ifh 0x%x. Err:%s", main_ifh, sub_ifh,
            cerr_strerror(r));
  QOSEA_TRC_ERR(qosea::tp::iftree_err_statsd_register, main_ifh, sub_ifh, r);
  return r;
}

uint32_t dpa_qosea_if_tree_interface_remove(uint32_t type, uint32_t ifh, uint32_t aggr_ifh) {
  uint32_t err = dpa_qosea_if_tree_mutex_lock();
  if (err != 0) return err;
  dpa_qosea_if_tree_rec *ctl = dpa_qosea_if_tree_ctl();
  err = ctl != nullptr ? remove_internal(ctl, ifh, aggr_ifh) : QOSEA_SHMWIN_NOT_OPEN;
  dpa_qosea_if_tree_mutex_unlock();
  if (err == 0) {
    QOSEA_DBG(IF_TREE, __LINE__, "ifh 0x%x : interface removed from interface tree type %u", ifh, type);
    QOSEA_TRC_EVT(qosea::tp::iftree_removed, __LINE__, ifh, type);
  }
  return err;
}

uint32_t dpa_qosea_if_tree_interface_lookup_n_remove(uint32_t type, uint32_t ifh, uint32_t aggr_ifh) {
  void *found = nullptr;
  uint32_t err = dpa_qosea_if_tree_interface_lookup(ifh, aggr_ifh, type, &found);
  if (err != 0 || found == nullptr) return err;
  // Outside the tree's mutex: the unregistration takes the statistics tables' NPU mutexes, which a poll holds while
  // it reads the tree.
  if (const dpa_qosea_if_tree_stats_ops *stats = dpa_qosea_if_tree_stats()) {
    QOSEA_DBG(IF_TREE, __LINE__, "REMOTE Go unregister with statsd ifh 0x%x ul_ifh NULLIFHNDL", ifh);
    stats->unregister_ifh(ifh, 0, nullptr, nullptr);
  }
  err = dpa_qosea_if_tree_mutex_lock();
  if (err != 0) return err;
  dpa_qosea_if_tree_rec *ctl = dpa_qosea_if_tree_ctl();
  if_info *node = nullptr;
  // Searches again because the mutex was not held since the first lookup and the node may have
  // gone meanwhile. In that case the function returns 0 and frees no policy.
  err = dpa_qosea_if_tree_interface_lookup_internal_by_ifh(ifh, aggr_ifh, ctl, &node);
  if (err != 0 || node == nullptr) {
    dpa_qosea_if_tree_mutex_unlock();
    return err;
  }
  qos_client_target tgt = dpa_qosea_distrib_egress_target(ifh);
  // The policy name is stored in the node, so the policy has to be given back before the node is
  // removed.
  dpa_qosea_distrib_consumer_free_policy(node->u.remote_info.policy_name, &tgt);
  err = remove_internal(ctl, ifh, aggr_ifh);
  dpa_qosea_if_tree_mutex_unlock();
  if (err == 0) {
    QOSEA_DBG(IF_TREE, __LINE__, "ifh 0x%x : interface removed from interface tree type %u", ifh, type);
    QOSEA_TRC_EVT(qosea::tp::iftree_removed, __LINE__, ifh, type);
  }
  return err;
}

uint32_t dpa_qosea_if_tree_interface_process(uint32_t type, uint32_t ifh, uint32_t aggr_ifh, dpa_qosea_if_tree_cb cb,
                                             void *data) {
  if (cb == nullptr) return QOSEA_INVALID_INPUT;
  uint32_t err = dpa_qosea_if_tree_mutex_lock();
  if (err != 0) return err;
  if_info *node = nullptr;
  err = dpa_qosea_if_tree_interface_lookup_internal_by_ifh(ifh, aggr_ifh, dpa_qosea_if_tree_ctl(), &node);
  if (err == 0 && node == nullptr) {
    QOSEA_DBG(IF_TREE, __LINE__, "ifh 0x%x: not found in interface tree type %u", ifh, type);
    QOSEA_TRC_EVT(qosea::tp::iftree_process_not_found, ifh, type);
  } else if (err == 0) {
    // Called with the mutex held, so the node cannot be removed by another thread while cb uses
    // it; the pointer must not be kept afterwards. The callback's own code becomes the result.
    err = cb(node, data);
    if (err == 0) {
      QOSEA_DBG(IF_TREE, __LINE__, "ifh 0x%x : Completed processing interface on tree type %u", ifh, type);
      QOSEA_TRC_EVT(qosea::tp::iftree_processed, ifh, type);
    }
  }
  dpa_qosea_if_tree_mutex_unlock();
  return err;
}

uint32_t dpa_qosea_if_tree_walk(uint32_t type, dpa_qosea_if_tree_cb cb, void *data) {
  if (cb == nullptr) return QOSEA_INVALID_INPUT;
  uint32_t err = dpa_qosea_if_tree_mutex_lock();
  if (err != 0) return err;
  dpa_qosea_if_tree_rec *ctl = dpa_qosea_if_tree_ctl();
  if (ctl == nullptr || ctl->if_tree == nullptr) {
    dpa_qosea_if_tree_mutex_unlock();
    return QOSEA_INVALID_INPUT;
  }
  walk_adapter w{cb, data};
  // The mutex is held for the whole walk, so a slow callback delays every other user of the tree
  // that needs it.
  const int rc = avl_tree_walk(ctl->if_tree, walk_cb, &w, nullptr);
  dpa_qosea_if_tree_mutex_unlock();
  if (rc != 0) {
    QOSEA_DBG(IF_TREE, __LINE__, "avl_tree_walk failed for tree type %u. ERR=%s", type, cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::iftree_err_walk, type, rc);
  }
  return static_cast<uint32_t>(rc);
}

uint32_t dpa_qosea_if_tree_size_get(void) {
  // A failed lock also reads as 0, so 0 does not prove that the tree is empty.
  if (dpa_qosea_if_tree_mutex_lock() != 0) return 0;
  dpa_qosea_if_tree_rec *ctl = dpa_qosea_if_tree_ctl();
  const uint32_t n = ctl != nullptr ? ctl->tree_size : 0;
  dpa_qosea_if_tree_mutex_unlock();
  return n;
}

uint32_t dpa_qosea_if_tree_region_build(void) {
  const uint32_t err = dpa_qosea_if_tree_init(1);
  if (err != 0) return err;
  QOSEA_TRC_EVT(qosea::tp::int_databases_build_30);
  return 0;
}

uint32_t dpa_qosea_if_tree_region_check(void) {
  const dpa_qosea_shmwin_hdr *h = dpa_qosea_shmwin_context_get();
  // The stored address is checked before anything follows it, since the window's contents come
  // from an earlier process. The in-progress mark is looked at only after that.
  if (!dpa_qosea_shmwin_stored_block(h->if_tree.if_tree, 1, true))
    return dpa_qosea_shmwin_stored_fault("interface trees");
  if (h->if_tree.update_in_progress == 1)
    return dpa_qosea_shmwin_damaged(DNX_QOSEA_FAULT_DB_CORRUPTED, "The remote interface AVL tree is corrupted ");
  return 0;
}

uint32_t dpa_qosea_if_tree_region_restore(void) {
  // The order matters: callbacks first, then the check, and only then the walk that writes to
  // nodes, so that no mark is written through a tree that failed its check.
  uint32_t err = dpa_qosea_if_tree_reinit(1);
  if (err == 0) err = dpa_qosea_if_tree_sanity_check(1);
  // Nothing confirms yet that the inherited entries are still wanted, so all of them start stale;
  // an update from a source without the flag clears it.
  if (err == 0) err = dpa_qosea_distrib_consumer_mark_entries(1, 0xffff);
  if (err != 0) return err;
  QOSEA_TRC_EVT(qosea::tp::int_dpa_qosea_shmwin_integrity_check_21);
  return 0;
}

uint32_t dpa_qosea_distrib_consumer_mark_one_entry(if_info *node, void *arg) {
  const uint32_t node_id = *static_cast<const uint32_t *>(arg);
  // Marks when the ids match or when the id stands for all nodes. Only the flag is set: the entry,
  // its slots and its policy stay in place.
  if (node_id == QOSEA_DISTRIB_ALL_NODES || node->nodeid == node_id) {
    node->u.remote_info.status_flags |= QOSEA_RIF_STALE;
    QOSEA_DBG(DISTRIB, __LINE__, "input nodeid 0x%x: ifh 0x%x ul_ifh 0x%x : MARKED! ", node_id, node->bndl_ifh,
              node->ifh);
    QOSEA_TRC_EVT(qosea::tp::distrib_entry_marked, node_id, node->bndl_ifh, node->ifh);
  }
  return 0;
}

uint32_t dpa_qosea_distrib_consumer_mark_entries(uint32_t type, uint32_t node_id) {
  // The callback takes its argument by pointer, so the id needs an addressable variable that lasts
  // through the walk.
  uint32_t id = node_id;
  const uint32_t err = dpa_qosea_if_tree_walk(type, dpa_qosea_distrib_consumer_mark_one_entry, &id);
  if (err == 0) {
    QOSEA_TRC_EVT(qosea::tp::distrib_entries_marked, node_id);
    return 0;
  }
  QOSEA_DBG(DISTRIB, __LINE__, "input nodeid 0x%x: tree_walk failed. ERR=%s", node_id, cerr_strerror(err));
  if (node_id == QOSEA_DISTRIB_ALL_NODES)
    QOSEA_TRC_ERR(qosea::tp::distrib_err_mark_all, err);
  else
    QOSEA_TRC_ERR(qosea::tp::distrib_err_mark_walk, node_id, err);
  return err;
}
