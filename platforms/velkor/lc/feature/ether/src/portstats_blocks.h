// The statistics blocks: what one answer to the collector (or one push) hands over, built in two passes over the
// phy-IDBs, and the routines that fill, read, push, clear and free them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "portstats.h"

// Block flags.
enum : uint32_t {
  ESB_HEAP = 0x1,      // allocated; the free handler releases it
  ESB_CACHED = 0x2,    // the bulk handler's: no push set, kept by the free handler
  ESB_PUSH_ALL = 0x4,  // every entry goes to the push set
  ESB_OWN_RET = 0x8,   // the block allocates its returned entries
};

// A phy-IDB's bookkeeping bits while a block is built.
enum : uint32_t {
  IDB_IN_HW_LIST = 0x01,
  IDB_HAS_DETAILED = 0x02,
  IDB_HAS_GENERIC = 0x08,
  IDB_HAS_EXT = 0x10,
  IDB_BLOCK_BITS = 0x1f,
};

typedef struct eth_stats_block {
  eth_stats_ctx_t *ctx;
  uint32_t flags;
  uint32_t ret_count;
  stats_type_td *ret_entries;
  eth_phy_idb_type **ret_idbs;
  uint32_t push_count;
  stats_type_td *push_entries;
  eth_phy_idb_type **push_idbs;
  uint32_t hw_count;
  eth_phy_idb_type **hw_idbs;
  uint32_t sw_count;
  eth_phy_idb_type **sw_idbs;
  uint32_t ignored;
  uint32_t pushed;
  // The counting pass's counts: the filling pass never writes at or past them.
  uint32_t ret_cap, push_cap, hw_cap, sw_cap;
} eth_stats_block;

// Which set an entry joins.
enum : uint32_t { ESB_SET_RETURNED = 0, ESB_SET_PUSH = 1 };

uint32_t vether_statsd_add_idb(eth_stats_block *b, eth_phy_idb_type *idb, uint32_t all, uint32_t type, uint32_t fill,
                               const stats_type_td *request);
uint32_t vether_statsd_add_generic(eth_stats_block *b, eth_phy_idb_type *idb, uint32_t fill, uint32_t set);
uint32_t vether_statsd_add_detailed(eth_stats_block *b, eth_phy_idb_type *idb, uint32_t fill, uint32_t set);
uint32_t vether_statsd_add_ext(eth_stats_block *b, eth_phy_idb_type *idb, uint32_t fill, uint32_t set);
cerrno vether_statsd_alloc_block(eth_stats_block *b);
void vether_statsd_free_block(eth_stats_block *b);
void vether_statsd_clear_idb_flags(eth_phy_idb_type *idb);
void vether_statsd_read_stats(eth_stats_block *b, uint32_t read_mode);
void vether_statsd_push_stats(eth_stats_ctx_t *ctx, eth_stats_block *b);
void vether_statsd_clear_stats(eth_stats_ctx_t *ctx, uint32_t count, eth_phy_idb_type **idbs,
                               const stats_type_td *entries);

namespace portstats {

// Every allocation of a block and of its arrays, zeroed (tests replace it to fail one).
extern void *(*block_alloc)(size_t size);

// The termination push, run under stats_lock.
void push_all_at_term(eth_stats_ctx_t *ctx);
// The cached bulk block goes with any phy-IDB it may name (stats_lock held, so no answer is out).
void drop_cached_block(eth_stats_ctx_t *ctx);

// The counter maps: a 1304-byte hardware record (word n the u64 at byte 8n) and its timestamp into the three
// counter sets of a phy-IDB, and one 176-byte NetIO record into its generic record.
inline constexpr size_t kHwRecordWords = ETH_HW_STATS_SIZE / 8;
void accumulate_hw(eth_phy_idb_type *idb, const uint64_t *hw, uint64_t timestamp);
void accumulate_netio(eth_phy_idb_type *idb, const stats_ifstats_generic &rec);

}  // namespace portstats
