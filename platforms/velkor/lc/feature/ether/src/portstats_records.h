// The records libportstats stores in its window or hands across: layouts are contracts, pinned below.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hostos/avl/avl.h"
#include "hostos/evm/evm.h"
#include "hostos/msg/msg.h"
#include "hostos/stats/stats.h"
#include "hostos/thread/thread.h"

extern "C" {

// ---- The "ether_stats" window ----

#define ETH_STATS_SHM_INIT_MARKER 0xAAAAu
#define ETH_STATS_SHM_BOOT_MARK 0xDEADBEEFull

typedef struct eth_stats_shm_root_type {
  uint64_t boot_mark;  // written on a first start, never read
  avl_tree *tree;
} eth_stats_shm_root_type;

typedef struct eth_stats_shm_hdr_type {
  uint64_t size;  // the root block's size, rewritten at every init
  eth_stats_shm_root_type *root;
  uint32_t init_marker;
  uint32_t unused;
} eth_stats_shm_hdr_type;

// pending_reg_type: what the collector still has to hear of the interface.
enum { ETH_STATS_REG_NONE = 0, ETH_STATS_REG_PENDING = 1, ETH_STATS_UNREG_PENDING = 2 };

typedef struct eth_stats_shm_info_type {
  uint32_t ifh;
  uint32_t pending_reg_type;
} eth_stats_shm_info_type;

typedef int (*eth_stats_shm_walk_fn)(eth_stats_shm_info_type *rec, void *user);
typedef struct eth_stats_shm_walk_arg {
  eth_stats_shm_walk_fn cb;
  void *user;
} eth_stats_shm_walk_arg;

static_assert(sizeof(eth_stats_shm_hdr_type) == 24 && offsetof(eth_stats_shm_hdr_type, size) == 0 &&
                  offsetof(eth_stats_shm_hdr_type, root) == 8 && offsetof(eth_stats_shm_hdr_type, init_marker) == 16 &&
                  offsetof(eth_stats_shm_hdr_type, unused) == 20,
              "window header");
static_assert(sizeof(eth_stats_shm_root_type) == 16 && offsetof(eth_stats_shm_root_type, boot_mark) == 0 &&
                  offsetof(eth_stats_shm_root_type, tree) == 8,
              "root block");
static_assert(sizeof(eth_stats_shm_info_type) == 8 && offsetof(eth_stats_shm_info_type, ifh) == 0 &&
                  offsetof(eth_stats_shm_info_type, pending_reg_type) == 4,
              "interface record");

// ---- Counters handed to the collector ----

// A data descriptor is the collector's block record: kind 2 (64-bit counters) or 3 (generic records), count, data.
typedef stats_block_td eth_stats_data_desc;
static_assert(sizeof(eth_stats_data_desc) == 16 && offsetof(eth_stats_data_desc, count) == 4 &&
                  offsetof(eth_stats_data_desc, data) == 8,
              "data descriptor");

#define ETH_STATS_EXT_COUNTERS 114u
#define ETH_STATS_DETAILED_COUNTERS 27u

typedef struct eth_phy_idb_ext_stats {
  uint32_t kind;   // 2
  uint32_t count;  // 114
  uint64_t *data;  // &counters[0]
  uint64_t counters[ETH_STATS_EXT_COUNTERS];
} eth_phy_idb_ext_stats;
static_assert(sizeof(eth_phy_idb_ext_stats) == 928 && offsetof(eth_phy_idb_ext_stats, count) == 4 &&
                  offsetof(eth_phy_idb_ext_stats, data) == 8 && offsetof(eth_phy_idb_ext_stats, counters) == 16,
              "stats-type-4 object");

// The hardware counter record the mapping fills; the front writes only the carrier transitions.
#define ETH_HW_STATS_SIZE 1304u
#define ETH_HW_STATS_CARRIER_OFFSET 148u
static_assert(ETH_HW_STATS_CARRIER_OFFSET + 4 <= ETH_HW_STATS_SIZE, "carrier word inside the record");

// The collector's records this library fills, at the offsets it relies on.
static_assert(sizeof(stats_ifstats_generic) == 176 && offsetof(stats_ifstats_generic, out_drops) == 64 &&
                  offsetof(stats_ifstats_generic, in_drops) == 72,
              "generic counter record");
// An entry of an answer or a push: type, key kind, handle, data attached, 100, a word not written, the descriptor.
static_assert(sizeof(stats_type_td) == 32 && offsetof(stats_type_td, stats_type) == 0 &&
                  offsetof(stats_type_td, id_type) == 4 && offsetof(stats_type_td, id) == 8 &&
                  offsetof(stats_type_td, nblocks) == 12 && offsetof(stats_type_td, word16) == 16 &&
                  offsetof(stats_type_td, pad) == 20 && offsetof(stats_type_td, blocks) == 24,
              "collector entry");
static_assert(sizeof(scol_stats_type) == 72 && offsetof(scol_stats_type, type) == 32 &&
                  offsetof(scol_stats_type, word64) == 64 && offsetof(scol_stats_type, id) == 68,
              "stats-type record");

// ---- The phy-IDB ----

enum { ETH_IDB_TYPE_PHY = 1 };

typedef struct eth_phy_idb_type {
  avl_node node;
  uint32_t ifh;
  uint32_t idb_type;
  uint32_t flags;
  eth_stats_data_desc generic_desc;
  eth_phy_idb_ext_stats *ext_stats;
  stats_ifstats_generic generic;
  eth_stats_data_desc detailed_desc;
  uint64_t detailed[ETH_STATS_DETAILED_COUNTERS];
} eth_phy_idb_type;
// The tree hands its callbacks the record from ifh on.
static_assert(offsetof(eth_phy_idb_type, ifh) == sizeof(avl_node), "ifh right after the tree's links");

typedef struct eth_db_idb_iter {
  eth_phy_idb_type *cur;
  struct eth_stats_ctx *ctx;
} eth_db_idb_iter;

typedef int (*eth_db_phy_idb_walk_fn)(eth_phy_idb_type *idb, void *user);

// ---- The statistics context ----

typedef struct eth_stats_evm_attr {
  uint64_t zero;
  void *buffer;
  uint64_t size;
} eth_stats_evm_attr;

typedef struct eth_stats_ctx {
  scol_handle *scol_hdl;
  scol_cb_handle *scol_cb_hdl;
  void *bulk_esb;
  uint32_t detailed_type_id;
  event_conn_t *netio_conn;
  netio_handle *netio_hdl;
  avl_node *phy_idb_tree;
  uint32_t esb_rebuild;
  void *evm;
  event_context_t evm_dispatch;
  eth_stats_evm_attr evm_attr;
  uint32_t stats_type_id;
  uint32_t match_count;
  uint32_t stats_init_done;
  uint32_t stats_reg_unreg_pending;
  osag_mutex_type reg_lock;
  osag_mutex_type stats_lock;
  uint8_t board_type_rev[8];
} eth_stats_ctx_t;

typedef uint32_t ifhtype;
typedef uint64_t vether_stat_handle_t;
typedef uint32_t cerrno;

}  // extern "C"
