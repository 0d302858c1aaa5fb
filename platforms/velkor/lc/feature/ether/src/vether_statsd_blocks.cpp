// The statistics blocks and the collector's three handlers: the periodic answer built once and reused, the
// on-demand answer written into the collector's requests, the push of what an answer does not return, and the hand
// over (counters zeroed once the collector has them). stats_lock is held from a successful handler call to its
// free call, so the records an answer points at cannot change or go meanwhile.
#include <stdlib.h>
#include <string.h>

#include <iterator>

#include "hostos/cerr/cerr.h"
#include "portstats_blocks.h"

namespace {

// Gathers interface counters into blocks: lists of entries for the collector, plus the interfaces
// whose counters must be read. A handler builds or reuses a block, reads hardware and NetIO
// counters into the interface records, and hands out entries that point at those records. The free
// call then zeroes what was handed out and releases the lock. Building runs the same add functions
// twice, and bits in each phy-IDB keep a kind from being listed twice in one block. At termination
// the same path pushes everything instead of returning it.
void *zalloc(size_t size) { return calloc(1, size); }

// One kind of entry a phy-IDB contributes.
struct kind_row {
  uint32_t bit;  // IDB_HAS_*
  bool netio;    // its entry also puts the record on the NetIO list
};
// The helpers below tell these rows apart by address, so pass the constants themselves by
// reference; a copy would be treated as kExt.
constexpr kind_row kGeneric{IDB_HAS_GENERIC, true}, kDetailed{IDB_HAS_DETAILED, false}, kExt{IDB_HAS_EXT, false};

// The detailed number is the one the collector registered and is 0 until then, which makes
// add_entry leave that kind out.
uint32_t type_of(const eth_stats_ctx_t *ctx, const kind_row &k) {
  return &k == &kGeneric ? 2u : &k == &kDetailed ? ctx->detailed_type_id : 4u;
}

// Null when the interface has no ext_stats; add_entry then adds nothing for that kind.
stats_block_td *descriptor_of(eth_phy_idb_type *idb, const kind_row &k) {
  if (&k == &kGeneric) return &idb->generic_desc;
  if (&k == &kDetailed) return &idb->detailed_desc;
  // The stats-type-4 object opens with the same kind, count and data words.
  return reinterpret_cast<stats_block_td *>(idb->ext_stats);
}

// The next index of a list: counted in both passes, written only in the filling one.
uint32_t take(uint32_t &count, uint32_t cap, uint32_t fill) {
  const uint32_t at = count++;
  PS_ASSERT(fill == 0 || at < cap, "index < counted");
  return at;
}

void put_entry(stats_type_td &e, uint32_t type, uint32_t id_type, uint32_t ifh, uint32_t attached,
               stats_block_td *desc) {
  e.stats_type = type;
  e.id_type = id_type;
  e.id = ifh;
  e.nblocks = attached;
  e.word16 = 100;
  e.blocks = desc;
}

// Adds one kind of one interface to the returned or the pushed list. The result is 0 when the kind
// cannot be reported (not a phy-IDB, no type number, no descriptor) and 1 otherwise, including
// when nothing was added because the kind is already listed or the block is cached.
uint32_t add_entry(eth_stats_block *b, eth_phy_idb_type *idb, const kind_row &k, uint32_t fill, uint32_t set) {
  if (idb->idb_type != ETH_IDB_TYPE_PHY) return 0;
  const uint32_t type = type_of(b->ctx, k);
  stats_block_td *desc = descriptor_of(idb, k);
  if (type == 0 || desc == nullptr) return 0;
  // Must come before the flag test and leave the bit unset: in a full pass the detailed kind is
  // first offered as a push, and claiming the bit here would keep it out of the returned list
  // later.
  if (set == ESB_SET_PUSH && (b->flags & ESB_CACHED)) return 1;  // a cached block pushes nothing
  if (idb->flags & k.bit) return 1;
  // Whichever list claims the kind first keeps it for the rest of the pass.
  idb->flags |= k.bit;
  // ESB_PUSH_ALL turns returned entries into pushed ones, so such a block ends with an empty
  // returned list.
  const bool push = set == ESB_SET_PUSH || (b->flags & ESB_PUSH_ALL);
  uint32_t &count = push ? b->push_count : b->ret_count;
  const uint32_t at = take(count, push ? b->push_cap : b->ret_cap, fill);
  if (fill) {
    put_entry((push ? b->push_entries : b->ret_entries)[at], type, 1, idb->ifh, 1, desc);
    (push ? b->push_idbs : b->ret_idbs)[at] = idb;
  }
  // One hardware read serves all three kinds, so the interface joins this list once however many
  // of its kinds are listed.
  if (!(idb->flags & IDB_IN_HW_LIST)) {
    idb->flags |= IDB_IN_HW_LIST;
    const uint32_t hw = take(b->hw_count, b->hw_cap, fill);
    if (fill) b->hw_idbs[hw] = idb;
  }
  if (k.netio) {
    const uint32_t sw = take(b->sw_count, b->sw_cap, fill);
    if (fill) b->sw_idbs[sw] = idb;
  }
  return 1;
}

void clear_all_flags(eth_stats_ctx_t *ctx) {
  eth_db_idb_iter it;
  for (eth_phy_idb_type *idb = eth_db_idb_get_first(ctx, nullptr, &it); idb != nullptr; idb = eth_db_idb_get_next(&it))
    vether_statsd_clear_idb_flags(idb);
}

// What a block is built over: every phy-IDB with all three kinds, or the collector's requests with the phy-IDB
// looked up for each (null for none, or for an invalid request).
struct build_input {
  stats_type_td *requests;
  eth_phy_idb_type **idbs;
  uint32_t n;
};

// The test for a non-zero detailed id matters before registration, when a request of type 0 would
// otherwise equal it.
bool valid_request(const eth_stats_ctx_t *ctx, const stats_type_td &r) {
  return r.id_type == 1 &&
         (r.stats_type == 2 || r.stats_type == 4 || (ctx->detailed_type_id != 0 && r.stats_type == ctx->detailed_type_id));
}

// A null input walks the whole database; otherwise the requests are taken in order. A request adds
// at most one returned entry, so the write position never passes the request being read and the
// answer can share the requests' array.
void add_pass(eth_stats_block *b, const build_input *in, uint32_t fill) {
  if (in == nullptr) {
    eth_db_idb_iter it;
    for (eth_phy_idb_type *idb = eth_db_idb_get_first(b->ctx, nullptr, &it); idb != nullptr;
         idb = eth_db_idb_get_next(&it))
      (void)vether_statsd_add_idb(b, idb, 1, 0, fill, nullptr);
    return;
  }
  for (uint32_t i = 0; i < in->n; i++) {
    // Read before the filling pass writes its answer, which may land in this very slot.
    const stats_type_td request = in->requests[i];
    const uint32_t type = valid_request(b->ctx, request) ? request.stats_type : 0;
    (void)vether_statsd_add_idb(b, in->idbs[i], 0, type, fill, &request);
  }
}

// Two passes with the same inputs: the first counts, the arrays are allocated at exactly those counts, the second
// fills them.
cerrno build(eth_stats_block *b, const build_input *in) {
  clear_all_flags(b->ctx);
  add_pass(b, in, 0);
  // Without this second clearing the filling pass would find every bit already set and write
  // nothing. The database must also stay the same between the passes; callers hold stats_lock.
  clear_all_flags(b->ctx);
  if (const cerrno rc = vether_statsd_alloc_block(b)) return rc;
  add_pass(b, in, 1);
  return 0;
}

void *alloc_or_report(size_t size) {
  void *p = portstats::block_alloc(size);
  if (p == nullptr) PS_DEBUG(esb_alloc_failed, size);
  return p;
}

// A heap block of the given flags.
eth_stats_block *new_block(eth_stats_ctx_t *ctx, uint32_t flags) {
  auto *b = static_cast<eth_stats_block *>(alloc_or_report(sizeof(eth_stats_block)));
  if (b != nullptr) {
    b->ctx = ctx;
    b->flags = flags;
  }
  return b;
}

uint32_t count_idbs(eth_stats_ctx_t *ctx) {
  uint32_t n = 0;
  eth_db_idb_iter it;
  for (eth_phy_idb_type *idb = eth_db_idb_get_first(ctx, nullptr, &it); idb != nullptr; idb = eth_db_idb_get_next(&it))
    n++;
  return n;
}

bool outputs_ok(uint32_t *count, void **data, scol_free_fn *free_fn, void **free_ctx) {
  return count != nullptr && data != nullptr && free_fn != nullptr && free_ctx != nullptr;
}

}  // namespace

// Replaceable allocator for blocks and their arrays. A replacement must return zeroed memory that
// free accepts: new blocks rely on zero counts and null lists.
void *(*portstats::block_alloc)(size_t size) = zalloc;

uint32_t vether_statsd_add_generic(eth_stats_block *b, eth_phy_idb_type *idb, uint32_t fill, uint32_t set) {
  return add_entry(b, idb, kGeneric, fill, set);
}
uint32_t vether_statsd_add_detailed(eth_stats_block *b, eth_phy_idb_type *idb, uint32_t fill, uint32_t set) {
  return add_entry(b, idb, kDetailed, fill, set);
}
uint32_t vether_statsd_add_ext(eth_stats_block *b, eth_phy_idb_type *idb, uint32_t fill, uint32_t set) {
  return add_entry(b, idb, kExt, fill, set);
}

// A request returns its own kind and pushes the other two, since the counters were read for all of
// them. The first request for an interface decides the split, and later ones for it add nothing.
// For example, A generic, A detailed and an unknown interface give two returned entries, A generic
// and the echoed request, with A's detailed and ext kinds pushed, if A has all three.
uint32_t vether_statsd_add_idb(eth_stats_block *b, eth_phy_idb_type *idb, uint32_t all, uint32_t type, uint32_t fill,
                               const stats_type_td *request) {
  if (idb == nullptr) {
    // The slot answers its own request, with no data behind it.
    const uint32_t at = take(b->ret_count, b->ret_cap, fill);
    if (fill) {
      const stats_type_td r = request != nullptr ? *request : stats_type_td{};
      put_entry(b->ret_entries[at], r.stats_type, r.id_type, r.id, 0, nullptr);
      b->ret_idbs[at] = nullptr;
    }
    b->ignored++;
    return 0;
  }
  bool matched = false;
  if (all || type == 2) {
    matched = true;
    vether_statsd_add_generic(b, idb, fill, ESB_SET_RETURNED);
    vether_statsd_add_detailed(b, idb, fill, ESB_SET_PUSH);
    vether_statsd_add_ext(b, idb, fill, ESB_SET_PUSH);
  }
  // Type 0 marks an invalid request and must not match a detailed id that is still 0.
  if (all || (type != 0 && type == b->ctx->detailed_type_id)) {
    matched = true;
    vether_statsd_add_detailed(b, idb, fill, ESB_SET_RETURNED);
    vether_statsd_add_generic(b, idb, fill, ESB_SET_PUSH);
    vether_statsd_add_ext(b, idb, fill, ESB_SET_PUSH);
  }
  if (all || type == 4) {
    matched = true;
    vether_statsd_add_ext(b, idb, fill, ESB_SET_RETURNED);
    vether_statsd_add_detailed(b, idb, fill, ESB_SET_PUSH);
    vether_statsd_add_generic(b, idb, fill, ESB_SET_PUSH);
  }
  if (idb->idb_type != ETH_IDB_TYPE_PHY || !matched) b->ignored++;
  return matched ? 1 : 0;
}

// Turns the counts of the first pass into capacities and resets them so that the filling pass
// starts at index 0. A list with a zero count keeps its null pointer. Without ESB_OWN_RET,
// ret_entries is left pointing at the collector's requests. On failure the arrays allocated so far
// are freed and nulled, so vether_statsd_free_block can still follow.
cerrno vether_statsd_alloc_block(eth_stats_block *b) {
  struct array {
    void **at;
    uint32_t count;
    size_t each;
  } arrays[] = {
      {reinterpret_cast<void **>(&b->ret_idbs), b->ret_count, sizeof(eth_phy_idb_type *)},
      {reinterpret_cast<void **>(&b->ret_entries), (b->flags & ESB_OWN_RET) ? b->ret_count : 0, sizeof(stats_type_td)},
      {reinterpret_cast<void **>(&b->hw_idbs), b->hw_count, sizeof(eth_phy_idb_type *)},
      {reinterpret_cast<void **>(&b->sw_idbs), b->sw_count, sizeof(eth_phy_idb_type *)},
      {reinterpret_cast<void **>(&b->push_idbs), b->push_count, sizeof(eth_phy_idb_type *)},
      {reinterpret_cast<void **>(&b->push_entries), b->push_count, sizeof(stats_type_td)},
  };
  for (size_t i = 0; i < std::size(arrays); i++) {
    if (arrays[i].count == 0) continue;
    *arrays[i].at = alloc_or_report(arrays[i].each * arrays[i].count);
    if (*arrays[i].at == nullptr) {
      for (size_t j = 0; j < i; j++) {
        if (arrays[j].count == 0) continue;  // not ours: the collector's requests stay its own
        free(*arrays[j].at);
        *arrays[j].at = nullptr;
      }
      return CERR_POSIX_ENOMEM;
    }
  }
  b->ret_cap = b->ret_count;
  b->push_cap = b->push_count;
  b->hw_cap = b->hw_count;
  b->sw_cap = b->sw_count;
  // ignored is reset as well because the filling pass counts the same interfaces again.
  b->ret_count = b->push_count = b->hw_count = b->sw_count = b->ignored = b->pushed = 0;
  return 0;
}

// The flags decide ownership: the entries are freed only with ESB_OWN_RET and the block itself
// only with ESB_HEAP, so a block on the stack loses just its arrays.
void vether_statsd_free_block(eth_stats_block *b) {
  if (b == nullptr) return;
  if (b->flags & ESB_OWN_RET) free(b->ret_entries);
  b->ret_entries = nullptr;
  for (eth_phy_idb_type ***list : {&b->ret_idbs, &b->hw_idbs, &b->sw_idbs, &b->push_idbs}) {
    free(*list);
    *list = nullptr;
  }
  free(b->push_entries);
  b->push_entries = nullptr;
  if (b->flags & ESB_HEAP) free(b);
}

void vether_statsd_clear_idb_flags(eth_phy_idb_type *idb) {
  if (idb != nullptr) idb->flags &= ~IDB_BLOCK_BITS;
}

// Adds fresh readings to the interface records that the entries point at. Hardware is read one
// interface at a time, NetIO in one batch. If the batch or its arrays fail, the hardware readings
// still stand and the caller is not told.
void vether_statsd_read_stats(eth_stats_block *b, uint32_t read_mode) {
  // Set only by the reads of this pass that succeed.
  uint64_t timestamp = 0;
  uint64_t hw[portstats::kHwRecordWords];
  for (uint32_t i = 0; i < b->hw_count; i++) {
    eth_phy_idb_type *idb = b->hw_idbs[i];
    // Zeroed for each interface so that a failed read cannot add the previous interface's
    // counters.
    memset(hw, 0, sizeof hw);
    (void)eth_get_hw_stats(idb->ifh, hw, read_mode, &timestamp);  // what a failed read left is added too
    portstats::accumulate_hw(idb, hw, timestamp);
  }
  if (b->sw_count == 0) return;
  eth_stats_ctx_t *ctx = b->ctx;
  const uint32_t n = b->sw_count;
  auto *ifhs = static_cast<uint32_t *>(alloc_or_report(sizeof(uint32_t) * n));
  auto *recs = ifhs != nullptr ? static_cast<stats_ifstats_generic *>(alloc_or_report(sizeof(stats_ifstats_generic) * n))
                               : nullptr;
  // Stays in place when either array could not be allocated, so the trace below reports lack of
  // memory.
  int rc = CERR_POSIX_ENOMEM;
  if (recs != nullptr) {
    // ifhs, recs and sw_idbs share one index, which is how each record finds its interface again.
    for (uint32_t i = 0; i < n; i++) ifhs[i] = b->sw_idbs[i]->ifh;
    const netio_ifh_list list{ifhs, 0};
    netio_results out{recs};
    rc = netio_api_get_generic_stats(ctx->netio_hdl, n, &list, STATS_BLOCK_GENERIC, &out);
    if (rc == 0) {
      for (uint32_t i = 0; i < n; i++)
        if (b->sw_idbs[i]->idb_type == ETH_IDB_TYPE_PHY) portstats::accumulate_netio(b->sw_idbs[i], recs[i]);
    } else {
      PS_DEBUG(sw_read_failed, n, rc);
    }
  }
  if (rc != 0) PS_DEBUG(sw_update_failed, static_cast<int>(n), rc);
  free(recs);
  free(ifhs);
}

// Sends the push list once and uses it up. Success zeroes the pushed counters, because keeping
// them would report the same traffic twice.
void vether_statsd_push_stats(eth_stats_ctx_t *ctx, eth_stats_block *b) {
  if (b->push_count == 0) return;
  const int rc = scol_update_stats(ctx->scol_hdl, ctx->scol_cb_hdl, 0, b->push_count, b->push_entries);
  if (rc == 0) {
    PS_DEBUG(pushed, b->push_count);
    // Saved before push_count is reset; push_all_at_term traces this number.
    b->pushed = b->push_count;
    vether_statsd_clear_stats(ctx, b->push_count, b->push_idbs, b->push_entries);
  } else {
    // The counters stay and go with the next answer or push that succeeds.
    PS_DEBUG(push_failed, b->push_count, rc);
    for (uint32_t i = 0; i < b->push_count; i++)
      if (eth_phy_idb_type *idb = b->push_idbs[i]; idb != nullptr && idb->idb_type == ETH_IDB_TYPE_PHY)
        vether_statsd_clear_idb_flags(idb);
  }
  // Count and pointers are reset here so that a second push does nothing and
  // vether_statsd_free_block does not free the arrays again.
  b->push_count = 0;
  free(b->push_idbs);
  free(b->push_entries);
  b->push_idbs = nullptr;
  b->push_entries = nullptr;
}

// entries[i] and idbs[i] describe the same item. An echoed request has a null interface and no
// data block, so it passes through without any counter being touched.
void vether_statsd_clear_stats(eth_stats_ctx_t *ctx, uint32_t count, eth_phy_idb_type **idbs,
                               const stats_type_td *entries) {
  if (idbs == nullptr || entries == nullptr) return;
  for (uint32_t i = 0; i < count; i++) {
    const stats_type_td &e = entries[i];
    eth_phy_idb_type *idb = idbs[i];
    const bool phy = idb != nullptr && idb->idb_type == ETH_IDB_TYPE_PHY;
    if (e.stats_type == 2) {
      if (!phy) continue;
      memset(&idb->generic, 0, sizeof idb->generic);
      vether_statsd_clear_idb_flags(idb);
    } else if (e.stats_type == ctx->detailed_type_id) {
      // Detailed counters are reached through the entry's descriptor, hence the checks on each
      // pointer on the way.
      if (e.nblocks != 0 && e.blocks != nullptr && e.blocks->data != nullptr)
        memset(e.blocks->data, 0, sizeof(uint64_t) * ETH_STATS_DETAILED_COUNTERS);
      vether_statsd_clear_idb_flags(idb);
    } else if (e.stats_type == 4) {
      if (phy && idb->ext_stats != nullptr) memset(idb->ext_stats->counters, 0, sizeof idb->ext_stats->counters);
    }
  }
}

// The caller holds stats_lock. The block lives on the stack without ESB_HEAP, so the final free
// releases only its arrays, also after a failed build.
void portstats::push_all_at_term(eth_stats_ctx_t *ctx) {
  eth_stats_block b{};
  b.ctx = ctx;
  b.flags = ESB_PUSH_ALL;
  const int idbs = static_cast<int>(count_idbs(ctx));
  if (const cerrno rc = build(&b, nullptr)) {
    PS_DEBUG(term_failed, idbs, rc);
  } else {
    vether_statsd_read_stats(&b, 1);
    vether_statsd_push_stats(ctx, &b);
    PS_DEBUG(term_pushed, idbs, b.pushed);
  }
  vether_statsd_free_block(&b);
}

void portstats::drop_cached_block(eth_stats_ctx_t *ctx) {
  if (ctx == nullptr || ctx->bulk_esb == nullptr) return;
  vether_statsd_free_block(static_cast<eth_stats_block *>(ctx->bulk_esb));
  ctx->bulk_esb = nullptr;
}

extern "C" {

// Reuses the cached lists until esb_rebuild is set, so a normal collection only rereads counters.
// On success it returns with stats_lock held for eth_stats_handler_free to release; the error
// returns after the lock is taken must unlock it themselves.
int eth_stats_bulk_handler(void *, void *, uint32_t *, uint32_t *count, void **data, scol_free_fn *free_fn,
                           void **free_ctx) {
  eth_stats_ctx_t *ctx = velkor_eth_stat_ctx;
  if (ctx == nullptr || !outputs_ok(count, data, free_fn, free_ctx)) return CERR_POSIX_EINVAL;
  if (const int rc = vether_stats_lock(&ctx->stats_lock)) {
    PS_DEBUG(bulk_failed, rc);
    return rc;
  }
  auto *esb = static_cast<eth_stats_block *>(ctx->bulk_esb);
  if (esb == nullptr || ctx->esb_rebuild) {
    eth_stats_block *fresh = new_block(ctx, ESB_HEAP | ESB_CACHED | ESB_OWN_RET);
    cerrno rc = fresh != nullptr ? build(fresh, nullptr) : static_cast<cerrno>(CERR_POSIX_ENOMEM);
    if (rc == 0) {
      // The old block goes only once the new one is complete. If the build fails, the old block
      // answers again and esb_rebuild stays set, so the next collection retries.
      vether_statsd_free_block(esb);
      ctx->bulk_esb = esb = fresh;
      ctx->esb_rebuild = 0;
    } else {
      vether_statsd_free_block(fresh);
      PS_DEBUG(bulk_alloc_failed, rc);
      if (esb != nullptr) {
        PS_DEBUG(bulk_partial, rc);
      } else {
        PS_DEBUG(bulk_none, rc);
        PS_DEBUG(bulk_failed, rc);
        vether_stats_unlock(&ctx->stats_lock);
        return static_cast<int>(rc);
      }
    }
  }
  vether_statsd_read_stats(esb, 0);
  *count = esb->ret_count;
  *data = esb->ret_entries;
  *free_fn = eth_stats_handler_free;
  *free_ctx = esb;
  return 0;
}

// count and data carry the requests in, and the answer goes back through the same array. On
// success count becomes the number of returned entries, which can be smaller than the number of
// requests, and stats_lock stays held until the free call.
int eth_stats_handler(void *, void *, uint32_t *, uint32_t *count, void **data, scol_free_fn *free_fn,
                      void **free_ctx) {
  eth_stats_ctx_t *ctx = velkor_eth_stat_ctx;
  if (ctx == nullptr || !outputs_ok(count, data, free_fn, free_ctx)) return CERR_POSIX_EINVAL;
  const uint32_t n = *count;
  auto *requests = static_cast<stats_type_td *>(*data);
  *free_fn = nullptr;
  *free_ctx = nullptr;
  if (n != 0 && requests == nullptr) return CERR_POSIX_EINVAL;
  if (const int rc = vether_stats_lock(&ctx->stats_lock)) {
    PS_DEBUG(ondemand_failed, static_cast<size_t>(n), rc);
    return rc;
  }
  eth_stats_block *b = new_block(ctx, ESB_HEAP);
  // With no requests a null array is expected; the status below treats it as a failure only when n
  // is not 0.
  auto *idbs = b != nullptr && n != 0 ? static_cast<eth_phy_idb_type **>(alloc_or_report(sizeof(void *) * n))
                                      : nullptr;
  cerrno rc = b == nullptr || (n != 0 && idbs == nullptr) ? static_cast<cerrno>(CERR_POSIX_ENOMEM) : 0;
  if (rc == 0) {
    // Borrowed from the collector: without ESB_OWN_RET neither the build nor the free touches its
    // allocation.
    b->ret_entries = requests;
    for (uint32_t i = 0; i < n; i++)
      idbs[i] = valid_request(ctx, requests[i]) ? eth_db_idb_find(ctx, requests[i].id) : nullptr;
    const build_input in{requests, idbs, n};
    rc = build(b, &in);
  }
  // Only the build needs this lookup array; the block now has its own interface lists.
  free(idbs);
  if (rc != 0) {
    PS_DEBUG(ondemand_failed, static_cast<size_t>(n), rc);
    vether_statsd_free_block(b);
    vether_stats_unlock(&ctx->stats_lock);
    return static_cast<int>(rc);
  }
  // Read before the push so that the pushed kinds carry the current counters as well.
  vether_statsd_read_stats(b, 1);
  vether_statsd_push_stats(ctx, b);
  *count = b->ret_count;
  *free_fn = eth_stats_handler_free;
  *free_ctx = b;
  return 0;
}

// Ends a successful handler call: zeroes the returned counters, keeps a cached block but frees any
// other, then unlocks. The count passed in is only traced; the block's own ret_count is used. A
// null cookie leads to no context, so no lock is released.
void eth_stats_handler_free(void *cookie, uint32_t count, void *) {
  auto *b = static_cast<eth_stats_block *>(cookie);
  if (b == nullptr) {
    PS_DEBUG(free_null, static_cast<int>(count));
    return;
  }
  // Taken out first because the block may be freed before the unlock needs the context.
  eth_stats_ctx_t *ctx = b->ctx;
  vether_statsd_clear_stats(ctx, b->ret_count, b->ret_idbs, b->ret_entries);
  if (!(b->flags & ESB_CACHED)) vether_statsd_free_block(b);
  vether_stats_unlock(&ctx->stats_lock);
}

}  // extern "C"
