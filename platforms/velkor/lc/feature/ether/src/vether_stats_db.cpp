// The phy-IDB tree (one record per main interface, in process memory, under stats_lock) and the lock primitive
// both context locks use.
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include "portstats_blocks.h"

namespace {

// The tree hands out the address of a record's ifh field, not of its node or start, so the field's
// offset is subtracted. With ifh at offset 24, payload 0x1018 belongs to the record at 0x1000.
// Moving ifh away from where the tree expects its payload breaks every lookup.
eth_phy_idb_type *record_of(const void *payload) {
  return reinterpret_cast<eth_phy_idb_type *>(static_cast<char *>(const_cast<void *>(payload)) -
                                              offsetof(eth_phy_idb_type, ifh));
}

void *zalloc(size_t size) { return calloc(1, size); }

// Carries the callback and its user pointer through the tree walk's single argument. It lives on
// the stack of eth_db_walk_phy_idbs and is valid only during that walk.
struct walk_arg {
  eth_db_phy_idb_walk_fn cb;
  void *user;
};

}  // namespace

// A replaceable hook. Whatever is put here must return memory that free() accepts, since
// eth_db_phy_idb_delete releases the block that way.
void *(*portstats::ext_stats_alloc)(size_t size) = zalloc;

void portstats::assert_failed(const char *text) {
  fprintf(stderr, "platforms/velkor/lc/feature/ether/src/vether_stats_db: assertion \"%s\" failed\n", text);
  abort();
}

int eth_db_phy_idb_compare(const void *a, const void *b) {
  const uint32_t x = record_of(a)->ifh, y = record_of(b)->ifh;
  // Compared rather than subtracted: handles are unsigned, and 1 - 0xFFFFFFFF would wrap to 2 and
  // order the pair the wrong way round.
  return x < y ? AVL_CMP_LESS : x == y ? AVL_CMP_EQUAL : AVL_CMP_GREATER;
}

eth_phy_idb_type *eth_db_idb_lookup(eth_stats_ctx_t *ctx, uint32_t ifh, uint32_t want_phy) {
  if (ifh == 0 || ctx == nullptr) return nullptr;
  // A whole record serves as the key because the comparison steps back from &key.ifh to the
  // enclosing record; a lone integer would have no record around it.
  eth_phy_idb_type key{};
  key.ifh = ifh;
  void *found = nullptr;
  if (avl_search(ctx->phy_idb_tree, &key.ifh, eth_db_phy_idb_compare, &found) != 0) {
    PS_DEBUG(idb_not_found, ifh, static_cast<int>(want_phy));
    return nullptr;
  }
  eth_phy_idb_type *idb = record_of(found);
  // want_phy of 0 accepts a record of any type; otherwise a record of another type counts as not
  // found, with its own trace.
  if (want_phy != 0 && idb->idb_type != ETH_IDB_TYPE_PHY) {
    PS_DEBUG(idb_type_mismatch, ifh,
             static_cast<int>(want_phy), static_cast<int>(idb->idb_type));
    return nullptr;
  }
  return idb;
}

int eth_db_walk_phy_idbs_cb(void *rec, void *arg) {
  auto *w = static_cast<walk_arg *>(arg);
  eth_phy_idb_type *idb = record_of(rec);
  if (idb->idb_type == ETH_IDB_TYPE_PHY) (void)w->cb(idb, w->user);
  return 0;  // the tree's walk stops on non-zero: every record is visited
}

extern "C" {

cerrno eth_db_phy_idb_create(eth_stats_ctx_t *ctx, uint32_t ifh, eth_phy_idb_type **out) {
  if (ctx == nullptr || out == nullptr) return CERR_POSIX_EINVAL;
  auto *idb = static_cast<eth_phy_idb_type *>(calloc(1, sizeof(eth_phy_idb_type)));
  if (idb == nullptr) {
    PS_DEBUG(idb_alloc_failed, sizeof(eth_phy_idb_type));
    return CERR_POSIX_ENOMEM;
  }
  idb->ifh = ifh;
  idb->idb_type = ETH_IDB_TYPE_PHY;
  // A second record for the same handle is refused by the tree. The new one was never linked, so a
  // plain free is enough, and the existing record stays as it was.
  if (avl_insert(&ctx->phy_idb_tree, &idb->node, eth_db_phy_idb_compare) != 0) {
    PS_DEBUG(idb_insert_failed, ifh, ETH_IDB_TYPE_PHY);
    free(idb);
    return CERR_POSIX_EEXIST;
  }
  // Both descriptors point into this same record, so it must stay at its address; a bytewise copy
  // would still point at the original's counters.
  idb->generic_desc = eth_stats_data_desc{STATS_BLOCK_GENERIC, 1, &idb->generic};
  idb->detailed_desc = eth_stats_data_desc{2, ETH_STATS_DETAILED_COUNTERS, idb->detailed};
  ctx->esb_rebuild = 1;
  auto *ext = static_cast<eth_phy_idb_ext_stats *>(portstats::ext_stats_alloc(sizeof(eth_phy_idb_ext_stats)));
  if (ext == nullptr) {
    PS_DEBUG(idb_ext_alloc_failed, sizeof(eth_phy_idb_ext_stats));
    // The record is already in the tree, so it has to be undone through the delete, which unlinks
    // it first. ext_stats is still null from calloc, and freeing null does nothing.
    eth_db_phy_idb_delete(ctx, idb);
    return CERR_POSIX_ENOMEM;
  }
  *ext = eth_phy_idb_ext_stats{2, ETH_STATS_EXT_COUNTERS, ext->counters, {}};
  idb->ext_stats = ext;
  *out = idb;
  return 0;
}

cerrno eth_db_phy_idb_add(eth_stats_ctx_t *ctx, uint32_t ifh, eth_phy_idb_type **out) {
  eth_phy_idb_type *idb = nullptr;
  const cerrno rc = eth_db_phy_idb_create(ctx, ifh, &idb);
  if (rc != 0) {
    if (out != nullptr) *out = nullptr;
    PS_DEBUG(idb_add_failed, ifh, rc);
    return rc;
  }
  if (out != nullptr) *out = idb;
  return 0;
}

void eth_db_phy_idb_delete(eth_stats_ctx_t *ctx, eth_phy_idb_type *idb) {
  if (ctx == nullptr || idb == nullptr) return;
  // The removal itself runs inside the assertion, so PS_ASSERT must evaluate its expression in
  // every build. It comes before the frees, or the tree would keep a link to released memory.
  PS_ASSERT(avl_delete(&ctx->phy_idb_tree, &idb->node, eth_db_phy_idb_compare) == 0, "delnode != NULL");
  ctx->esb_rebuild = 1;
  // A failed rebuild must not fall back to a block naming this record.
  portstats::drop_cached_block(ctx);
  free(idb->ext_stats);
  free(idb);
}

// The two lookups differ only in the type check: this one returns any record, eth_db_phy_idb_find
// only one of type ETH_IDB_TYPE_PHY.
eth_phy_idb_type *eth_db_idb_find(eth_stats_ctx_t *ctx, uint32_t ifh) { return eth_db_idb_lookup(ctx, ifh, 0); }

eth_phy_idb_type *eth_db_phy_idb_find(eth_stats_ctx_t *ctx, uint32_t ifh) { return eth_db_idb_lookup(ctx, ifh, 1); }

int eth_db_walk_phy_idbs(eth_stats_ctx_t *ctx, eth_db_phy_idb_walk_fn cb, void *user) {
  if (ctx == nullptr || cb == nullptr) return CERR_POSIX_EINVAL;
  walk_arg w{cb, user};
  // The callback must not remove records during this walk; eth_db_delete_walk_phy_idbs is the one
  // made for that.
  return avl_walk(ctx->phy_idb_tree, eth_db_walk_phy_idbs_cb, &w);
}

void eth_db_delete_walk_phy_idbs(eth_stats_ctx_t *ctx, eth_db_phy_idb_walk_fn cb, void *user) {
  if (ctx == nullptr || cb == nullptr) return;
  void *cur = avl_get_first(ctx->phy_idb_tree);
  while (cur != nullptr) {
    // The follower is fetched first: the callback may delete the current record.
    void *next = avl_get_next(ctx->phy_idb_tree, cur, eth_db_phy_idb_compare);
    eth_phy_idb_type *idb = record_of(cur);
    if (idb->idb_type == ETH_IDB_TYPE_PHY) (void)cb(idb, user);
    // Only the current record may be deleted by the callback. Removing the follower as well would
    // leave next pointing at freed memory.
    cur = next;
  }
}

eth_phy_idb_type *eth_db_idb_get_first(eth_stats_ctx_t *ctx, eth_phy_idb_type *start, eth_db_idb_iter *it) {
  if (it == nullptr) return nullptr;
  *it = eth_db_idb_iter{nullptr, ctx};
  // A given start record is itself the first result, and eth_db_idb_get_next continues with the
  // one after it. Without it the walk begins at the tree's first record, or returns null if the
  // tree is empty.
  if (start != nullptr) {
    it->cur = start;
    return start;
  }
  if (ctx == nullptr) return nullptr;
  void *first = avl_get_first(ctx->phy_idb_tree);
  if (first != nullptr) it->cur = record_of(first);
  return it->cur;
}

eth_phy_idb_type *eth_db_idb_get_next(eth_db_idb_iter *it) {
  if (it == nullptr || it->cur == nullptr || it->ctx == nullptr) return nullptr;
  // The next record is found from the current one's handle, so the current record must still be
  // allocated at this point. Once cur becomes null, further calls keep returning null.
  void *next = avl_get_next(it->ctx->phy_idb_tree, &it->cur->ifh, eth_db_phy_idb_compare);
  it->cur = next != nullptr ? record_of(next) : nullptr;
  return it->cur;
}

// ---- The lock ----

int vether_stats_lock_init(osag_mutex_type *lock) {
  if (lock == nullptr) return CERR_POSIX_EINVAL;
  return osag_mutex_init(lock);
}

int vether_stats_lock(osag_mutex_type *lock) {
  if (lock == nullptr) return CERR_POSIX_EINVAL;
  for (int budget = 10;;) {
    // The uncontended case takes the lock without blocking; only when another thread holds it is
    // the wait announced around the blocking call. Either call can report a dead owner, so the
    // codes are examined after both.
    int rc = pthread_mutex_trylock(&lock->mutex);
    if (rc == EBUSY) {
      ptd_set_mutex_block(&lock->mutex, "vether_stats_lock", 454);
      rc = pthread_mutex_lock(&lock->mutex);
      ptd_unset_mutex_block();
    }
    if (rc == EOWNERDEAD) {
      // The holder died: its state is repaired here and the mutex made consistent, so it never turns unrecoverable.
      PS_DEBUG(lock_owner_died, static_cast<void *>(lock));
      PS_ASSERT(pthread_mutex_consistent(&lock->mutex) == 0, "rc == EOK");
      rc = 0;
    } else if (rc == ENOTRECOVERABLE) {
      // Others may wait on this mutex: it is never destroyed under them; the caller's request fails.
      PS_DEBUG(lock_unrecoverable, static_cast<void *>(lock));
      return ENOTRECOVERABLE;
    } else if (rc == EINVAL) {
      PS_DEBUG(lock_reinit, static_cast<void *>(lock));
      vether_stats_lock_init(lock);
      // Makes the loop go round once more, so that the lock is really taken after the
      // initialisation.
      rc = EAGAIN;
    }
    // The budget is reduced before the test, so nine passes can complete and the tenth ends in the
    // assertion. This keeps a mutex that answers EAGAIN again and again from spinning forever.
    PS_ASSERT(--budget > 0, "loop_count < 10");
    if (rc == 0) return 0;
    PS_ASSERT(rc == EAGAIN, "rc == EOK");
  }
}

void vether_stats_unlock(osag_mutex_type *lock) {
  // The unlock runs inside the assertion and is skipped for a null pointer, which fails it just as
  // a refused unlock does.
  PS_ASSERT(lock != nullptr && pthread_mutex_unlock(&lock->mutex) == 0, "rc == EOK");
}

}  // extern "C"
