// The "ether_stats" window: one record per interface with the registration the collector still has to hear,
// kept across restarts. The header and tree hold raw pointers: the window maps at its table address in every life.
#include <stdlib.h>
#include <string.h>

#include <iterator>

#include "hostos/procmgr/procmgr.h"
#include "hostos/shm/shm.h"
#include "shmkit/window.h"
#include "portstats.h"

extern "C" {
eth_stats_shm_hdr_type *velkor_eth_stats_shm_ctx = nullptr;
// 1 stands for a first start. velkor_eth_stats_db_init overwrites it when the count can be read,
// and otherwise the value stays.
int32_t respawn_count = 1;
}

namespace {

constexpr const char *kWindow = "ether_stats";
constexpr uint32_t kHeaderSize = sizeof(eth_stats_shm_hdr_type);

// The id that allocations in the window are made with. It is set together with
// velkor_eth_stats_shm_ctx, by bind_header in the owner and by the client open elsewhere.
uint32_t win_id = 0;
// Must be filled by velkor_eth_stats_shm_avl_fn_init before the window starts, because both
// building and checking the tree use it.
shm_avl_fns tree_fns{};
void *key_object = nullptr;  // the lookups' key, kept for the life of the process (callers hold reg_lock)

eth_stats_shm_root_type *root() {
  // Null before an attach, so the functions that test tree() refuse their work instead of
  // following a missing header.
  return velkor_eth_stats_shm_ctx != nullptr ? velkor_eth_stats_shm_ctx->root : nullptr;
}

avl_tree *tree() {
  eth_stats_shm_root_type *r = root();
  return r != nullptr ? r->tree : nullptr;
}

void register_tree_fns() {
  // Function addresses hold only in the process that registers them, while the tree outlives it.
  // Each attach to an existing tree therefore registers its own; without a tree nothing happens.
  if (avl_tree *t = tree()) (void)avl_tree_init_fns_shm(tree_fns.compare, tree_fns.alloc, tree_fns.release, 0, nullptr, t);
}

// ---- The window on the agents' window kit: one region, the root block and its tree ----

bool is_built(const void *hdr) {
  return static_cast<const eth_stats_shm_hdr_type *>(hdr)->init_marker == ETH_STATS_SHM_INIT_MARKER;
}
void mark_built(void *hdr) { static_cast<eth_stats_shm_hdr_type *>(hdr)->init_marker = ETH_STATS_SHM_INIT_MARKER; }
// Declared ahead because of a circle: kWindowSpec names this function, and its body uses window,
// which is constructed from kWindowSpec.
void bind_header(void *hdr);
void window_step(shmkit::window_step s, uint64_t a, uint64_t b) {
  switch (s) {
    case shmkit::window_step::platform_info_failed: PS_DEBUG(shm_info_failed, static_cast<unsigned>(a)); break;
    case shmkit::window_step::open_failed: PS_DEBUG(shm_open_failed, static_cast<unsigned>(a)); break;
    case shmkit::window_step::lock_failed:
    case shmkit::window_step::reset_failed:
    case shmkit::window_step::unlock_failed:
    case shmkit::window_step::close_failed:
      PS_DEBUG(shm_window_step_failed, static_cast<int>(s), static_cast<unsigned long long>(a),
               static_cast<unsigned long long>(b));
      break;
    default: break;  // a failing build row has said why; the other steps are the window's ordinary life
  }
}
void window_record(int, const char *text) { PS_DEBUG(shm_window_set_aside, text); }
void window_not_owner(const char *text) { PS_DEBUG(shm_not_owner, text); }

const shmkit::window_spec kWindowSpec{kWindow,      "libportstats", kHeaderSize,        is_built,
                                      mark_built,   bind_header,    window_step,        window_record,
                                      window_not_owner, 0,          CERR_POSIX_EINVAL};
shmkit::window window(kWindowSpec);

void bind_header(void *hdr) {
  velkor_eth_stats_shm_ctx = static_cast<eth_stats_shm_hdr_type *>(hdr);
  // A null header unbinds: the context and the id are cleared together, so no allocation goes on
  // using the id of a window that is gone.
  win_id = hdr != nullptr ? window.id() : 0;
}

// A fresh window: the root block, then its tree; the kit marks the window built once both exist.
uint32_t tree_build() {
  void *block = nullptr;
  // Allocating uses win_id, and the lines below write through the context, so bind_header must
  // have run before this is called.
  if (const cerrno rc = velkor_eth_stats_shmem_malloc(&block, sizeof(eth_stats_shm_root_type))) {
    PS_DEBUG(shm_root_alloc_failed, rc);
    return rc;
  }
  memset(block, 0, sizeof(eth_stats_shm_root_type));
  // The root is zeroed before it is linked into the header, and linked before the tree is
  // initialised, because the initialisation stores the tree's address inside the root.
  velkor_eth_stats_shm_ctx->root = static_cast<eth_stats_shm_root_type *>(block);
  if (const int rc = shm_avl_tree_init(&tree_fns, &velkor_eth_stats_shm_ctx->root->tree, 0, 0)) {
    PS_DEBUG(shm_tree_init_failed, rc);
    return static_cast<cerrno>(rc);
  }
  return 0;
}

// A built window found at start: the root a live block of the window, its tree one and whole.
uint32_t tree_check() {
  eth_stats_shm_root_type *r = root();
  // Each stored pointer is checked before it is followed: the root first, then the tree header
  // read from it, then the nodes. Reordering these steps could dereference a damaged address.
  if (!shmkit::window::stored_block(r, sizeof *r, false))
    return window.damaged(CERR_POSIX_EINVAL, 0, "shm root block damaged: %p", static_cast<void *>(r));
  if (!shmkit::window::stored_block(r->tree, 1, false))
    return window.damaged(CERR_POSIX_EINVAL, 0, "shm tree header damaged: %p", static_cast<void *>(r->tree));
  // Has to precede the sanity check, which works on a tree whose registered functions date from an
  // earlier process.
  register_tree_fns();
  if (const int rc = avl_tree_check_shm_sanity(r->tree))
    return window.damaged(static_cast<uint32_t>(rc), 0, "shm tree damaged, rc: %#x", rc);
  return 0;
}

constexpr shmkit::region kRegions[] = {{"root block and tree", tree_build, tree_check, nullptr, nullptr}};

}  // namespace

extern "C" {

void velkor_eth_stats_shm_avl_fn_init(void) {
  tree_fns = shm_avl_fns{velkor_eth_stats_shmem_malloc_avl_fn, velkor_eth_stats_shmem_free, nullptr, nullptr,
                         velkor_eth_stats_compare};
}

cerrno velkor_eth_stats_shm_init(void) {
  velkor_eth_stats_shm_avl_fn_init();
  bool reattached = false;
  return window.start(kRegions, std::size(kRegions), &reattached);
}

cerrno velkor_eth_stats_db_init(void) {
  int count = 0;
  if (sysmgr_get_respawn_count(&count) == 0)
    respawn_count = count;
  else
    PS_DEBUG(shm_respawn_count_failed);
  if (const cerrno rc = velkor_eth_stats_shm_init()) {
    PS_DEBUG(shm_init_failed);
    return rc;
  }
  velkor_eth_stats_shm_ctx->size = sizeof(eth_stats_shm_root_type);
  // Written only when the respawn count is 1; a restarted process finds the mark as it was left.
  // If the count could not be read in a fresh process, the default of 1 also leads here.
  if (respawn_count == 1 && root() != nullptr) root()->boot_mark = ETH_STATS_SHM_BOOT_MARK;
  return 0;
}

// Another process's attach: it neither owns, checks nor builds the window.
cerrno velkor_eth_stats_client_shm_open(void) {
  velkor_eth_stats_shm_avl_fn_init();
  void *base = nullptr;
  size_t size = 0;
  if (const int rc = shmwin_platform_info(kWindow, &base, &size)) {
    PS_DEBUG(shm_client_info_failed, rc);
    return static_cast<cerrno>(rc);
  }
  void *hdr = nullptr;
  uint32_t id = 0;
  if (const int rc = shmwin_open_persist(kWindow, 0, base, size, kHeaderSize, &hdr, &id)) {
    PS_DEBUG(shm_client_open_failed, rc);
    return static_cast<cerrno>(rc);
  }
  // The client does not go through the window object, so bind_header never runs for it and both
  // globals are set by hand. A failure above leaves them unchanged.
  velkor_eth_stats_shm_ctx = static_cast<eth_stats_shm_hdr_type *>(hdr);
  win_id = id;
  register_tree_fns();  // before anything walks the tree
  return 0;
}

cerrno velkor_eth_stats_shmem_malloc(void **out, uint32_t size) {
  if (out == nullptr) return CERR_POSIX_EINVAL;
  const int rc = shmwin_malloc(win_id, size, out);
  if (rc != 0) PS_DEBUG(shm_alloc_failed);
  return static_cast<cerrno>(rc);
}

void *velkor_eth_stats_shmem_malloc_avl_fn(size_t size) {
  void *p = nullptr;
  // The tree asks with a size_t but the window allocator takes 32 bits. Without the range check a
  // request of 0x100000010 bytes would be cut to 0x10 and the tree would write past the block.
  if (size > UINT32_MAX || velkor_eth_stats_shmem_malloc(&p, static_cast<uint32_t>(size)) != 0) {
    PS_DEBUG(shm_tree_alloc_failed);
    return nullptr;
  }
  return p;
}

void velkor_eth_stats_shmem_free(void *addr) {
  if (shmwin_free(addr) != 0) PS_DEBUG(shm_free_failed);
}

int velkor_eth_stats_compare(const void *a, const void *b) {
  // The arguments are whole records here, unlike in eth_db_phy_idb_compare, which is given the
  // address of the handle field. The two comparisons cannot be exchanged.
  const uint32_t x = static_cast<const eth_stats_shm_info_type *>(a)->ifh;
  const uint32_t y = static_cast<const eth_stats_shm_info_type *>(b)->ifh;
  return x < y ? AVL_CMP_LESS : x == y ? AVL_CMP_EQUAL : AVL_CMP_GREATER;
}

cerrno velkor_eth_stats_insert_info(const eth_stats_shm_info_type *data, eth_stats_shm_info_type **out) {
  if (data == nullptr) {
    PS_DEBUG(shm_insert_null);
    return CERR_POSIX_EINVAL;
  }
  if (tree() == nullptr) {
    PS_DEBUG(shm_insert_uninit);
    return CERR_POSIX_EINVAL;
  }
  void *obj = nullptr;
  // The tree provides the object and the caller's data is copied into it, so data may be a local.
  // On success out points at the live record in the window, and changes through it are changes to
  // the stored state.
  if (const int rc = shm_avl_tree_allocate_object(&tree_fns, tree(), &obj, sizeof *data)) {
    PS_DEBUG(shm_object_alloc_failed, data->ifh);
    return static_cast<cerrno>(rc);
  }
  memset(obj, 0, sizeof *data);
  memcpy(obj, data, sizeof *data);
  const int rc = shm_avl_tree_insert(&tree_fns, tree(), obj, 0);
  if (rc == 0) {
    if (out != nullptr) *out = static_cast<eth_stats_shm_info_type *>(obj);
    return 0;
  }
  // The object was allocated but is in no tree, so it is handed back or the window would lose that
  // space for good. If handing it back fails too, that code is returned in place of the insert's.
  if (const int frc = shm_avl_tree_free_object(&tree_fns, tree(), obj)) {
    PS_DEBUG(shm_object_free_failed, data->ifh);
    return static_cast<cerrno>(frc);
  }
  return static_cast<cerrno>(rc);
}

cerrno velkor_eth_stats_get_info_data(uint32_t ifh, eth_stats_shm_info_type **out) {
  if (tree() == nullptr || out == nullptr) {
    PS_DEBUG(shm_lookup_uninit);
    return CERR_POSIX_EINVAL;
  }
  // The size covers the record plus what the tree keeps with it, and avl_tree_init_object then
  // sets key to the record part. The buffer is allocated on first use and reused, so a failed
  // allocation is simply tried again on the next lookup.
  const size_t size = avl_tree_object_size(sizeof(eth_stats_shm_info_type));
  if (key_object == nullptr && (key_object = malloc(size)) == nullptr) return CERR_POSIX_ENOMEM;
  void *key = nullptr;
  if (const int rc = avl_tree_init_object(tree(), key_object, &key, size)) return static_cast<cerrno>(rc);
  static_cast<eth_stats_shm_info_type *>(key)->ifh = ifh;
  void *found = nullptr;
  uint32_t status = 0;
  if (const int rc = shm_avl_tree_search(&tree_fns, tree(), AVL_SEARCH_EXACT, key, &found, &status)) {
    PS_DEBUG(shm_search_failed);
    return static_cast<cerrno>(rc);
  }
  *out = static_cast<eth_stats_shm_info_type *>(found);
  return 0;
}

cerrno velkor_eth_stats_entry_delete(eth_stats_shm_info_type *rec) {
  if (rec == nullptr || tree() == nullptr) {
    PS_DEBUG(shm_delete_null);
    return CERR_POSIX_EINVAL;
  }
  // Deletes by the object itself, so rec must be the pointer a lookup or insert returned, not a
  // copy. The caller must not use it after success.
  if (const int rc = shm_avl_tree_delete(&tree_fns, tree(), rec, 0)) {
    PS_DEBUG(shm_delete_failed);
    return static_cast<cerrno>(rc);
  }
  return 0;
}

int velkor_eth_stats_shm_db_walker(void *node, void *arg) {
  auto *walk = static_cast<eth_stats_shm_walk_arg *>(arg);
  // A missing callback is tolerated and turns the walk into a plain pass over the records.
  if (walk != nullptr && walk->cb != nullptr) (void)walk->cb(static_cast<eth_stats_shm_info_type *>(node), walk->user);
  return 0;  // the callback's answer never stops the walk
}

cerrno velkor_eth_stats_walk_shm_db(eth_stats_shm_walk_arg *arg) {
  if (tree() == nullptr || arg == nullptr) {
    PS_DEBUG(shm_walk_uninit);
    return CERR_POSIX_EINVAL;
  }
  uint32_t status = 0;
  // The result tells only whether the walk itself worked; a callback that needs to report failures
  // has to collect them through its user pointer.
  return static_cast<cerrno>(avl_tree_walk(tree(), velkor_eth_stats_shm_db_walker, arg, &status));
}

// ---- Self-test (not called by the system) ----

namespace {
constexpr uint32_t kTestHandles[] = {0xFFFF1111u, 0xFFFF1112u, 0xFFFF1113u, 0xFFFF1114u, 0xFFFF1115u};
}

int velkor_eth_stats_test_db_read(void) {
  for (uint32_t ifh : kTestHandles) {
    eth_stats_shm_info_type *rec = nullptr;
    if (velkor_eth_stats_get_info_data(ifh, &rec) == 0)
      PS_DEBUG(shm_test_read, static_cast<void *>(rec), rec->ifh);
  }
  return 0;
}

int velkor_eth_stats_test_insert_n_read(void) {
  cerrno rc = 0;
  for (uint32_t ifh : kTestHandles) {
    const eth_stats_shm_info_type rec{ifh, ETH_STATS_REG_NONE};
    eth_stats_shm_info_type *out = nullptr;
    rc = velkor_eth_stats_insert_info(&rec, &out);
  }
  if (rc != 0) return 0;
  velkor_eth_stats_test_db_read();
  eth_stats_shm_info_type *gone = nullptr;
  // Index 3 is 0xFFFF1114, so the second read is expected to find the other four. Those four stay
  // in the window afterwards.
  if (velkor_eth_stats_get_info_data(kTestHandles[3], &gone) == 0) velkor_eth_stats_entry_delete(gone);
  velkor_eth_stats_test_db_read();
  return 0;
}

}  // extern "C"

void portstats::reset_window_for_tests() {
  // The window object lets go first, then the globals that mirrored it are cleared, so tree()
  // answers null until the next start.
  window.forget();
  velkor_eth_stats_shm_ctx = nullptr;
  respawn_count = 1;
  win_id = 0;
  free(key_object);
  // Cleared after the free so that the next lookup allocates a new key instead of using released
  // memory.
  key_object = nullptr;
}
