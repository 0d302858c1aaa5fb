// The one AVL engine: heights kept in a header before each node, the tree header in the caller's memory.
#include "hostos/avl/avl.h"

#include <algorithm>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hostos/common/c_entry.h"

namespace {

constexpr uint64_t kTreeMagic = 0x41564c5452454531ull;  // "AVLTREE1"
constexpr uint32_t kNodeMagic = 0x41564c4eu;            // "AVLN"

// The public link record is the engine's node header, so the façade's nodes and the trees' nodes are one kind.
// magic: kNodeMagic while allocated through a tree (or linked by the façade); height 0: not linked.
using node_hdr = avl_node;
// The payload starts right after the header, so a header of a multiple of 16 bytes passes the
// block's own alignment on to it: with a 32-byte header, a block at 0x1000 gives a payload at
// 0x1020.
static_assert(sizeof(node_hdr) % 16 == 0, "nodes stay 16-byte aligned");

// Already an int, so that a lambda returning it beside 0 or a callback's answer has one return
// type to deduce.
constexpr int kCorrupt = static_cast<int>(CERR_AVL_CORRUPT);

// A body that may allocate: out of memory it answers the family's no-memory code.
template <class F>
int guarded(F &&body) {
  return hostos::c_entry_or<int>(static_cast<int>(CERR_AVL_NO_MEMORY), hostos::c_entry_failed, std::forward<F>(body));
}

// alloc and release stay null for process-local trees and for the façade over caller-owned nodes;
// they are used only when the tree's shm is set.
struct callbacks {
  avl_compare_fn compare = nullptr;
  avl_alloc_fn alloc = nullptr;
  avl_release_fn release = nullptr;
};

}  // namespace

// Lives on the heap (process-local) or in the window (shared); the callback slots of a shared tree are written
// for the record but never called.
struct avl_tree {
  uint64_t magic;
  // Decides both where the callbacks come from (fns or the registry) and which allocator nodes go
  // through, so it must not change once the tree exists.
  uint32_t shm;
  uint32_t updating;  // set while links change: a tree left with it set was torn by a dying process
  // Also the bound that in_order gets: a count that is too low makes walk and shutdown answer
  // corrupt.
  uint64_t count;
  node_hdr *root;
  callbacks fns;
  void *context;
};

namespace {

// This process's callbacks of shared trees, by the tree's address.
std::mutex registry_mu;
// Keyed by address, which works because a shared tree is mapped at the same place everywhere. Read
// or change it only with registry_mu held.
std::unordered_map<const avl_tree *, callbacks> &registry() {
  static std::unordered_map<const avl_tree *, callbacks> r;
  return r;
}

void *payload(node_hdr *h) { return h + 1; }
// Steps back over the header, so node must be a payload that has a node_hdr in front of it;
// anything else reads foreign memory.
node_hdr *header(const void *node) { return static_cast<node_hdr *>(const_cast<void *>(node)) - 1; }

bool tree_ok(const avl_tree *t) { return t != nullptr && t->magic == kTreeMagic; }

// The callbacks to use for t, or nothing for a shared tree this process has not registered.
bool fns_of(const avl_tree *t, callbacks &out) {
  if (!t->shm) {
    out = t->fns;
    return true;
  }
  // The callbacks are copied out under the lock, so the engine runs them without holding
  // registry_mu.
  std::lock_guard lock(registry_mu);
  auto it = registry().find(t);
  if (it == registry().end()) return false;
  out = it->second;
  return true;
}

// Every call starts here: a usable tree and its callbacks, or the code to answer.
int enter(const avl_tree *t, callbacks &fns) {
  if (!tree_ok(t)) return CERR_AVL_INVALID_ARG;
  if (!fns_of(t, fns)) return CERR_AVL_NO_CALLBACKS;
  return 0;
}

int cmp(const callbacks &fns, const void *a, const void *b) {
  if (a == nullptr || b == nullptr) std::abort();  // the engine never compares a missing node
  return fns.compare(a, b);
}

int height(const node_hdr *n) { return n ? n->height : 0; }
// Trusts the heights stored in the children, so those must be right first: callers work from the
// bottom up.
void fix(node_hdr *n) { n->height = 1 + std::max(height(n->left), height(n->right)); }

node_hdr *rotate_right(node_hdr *n) {
  node_hdr *l = n->left;
  n->left = l->right;
  l->right = n;
  // n now hangs below l, so its height has to be settled before fix(l) reads it.
  fix(n);
  fix(l);
  return l;
}

node_hdr *rotate_left(node_hdr *n) {
  node_hdr *r = n->right;
  n->right = r->left;
  r->left = n;
  fix(n);
  fix(r);
  return r;
}

// Restores height and balance at n and returns the subtree's new top, which the caller must store
// in place of n. The children must already be balanced and differ in height by at most 2, which
// holds after one insert or one removal below n.
node_hdr *balance(node_hdr *n) {
  fix(n);
  const int bf = height(n->left) - height(n->right);
  if (bf > 1) {
    // The inner grandchild is the taller one, so a single rotation would only move the excess
    // across. With 30 over 10 over 20, the heights under 10 are 0 and 1: rotating left at 10 puts
    // 20 above it, then rotating right at 30 leaves 20 over 10 and 30. On a tie, which a removal
    // can leave, the single rotation is enough.
    if (height(n->left->left) < height(n->left->right)) n->left = rotate_left(n->left);
    return rotate_right(n);
  }
  if (bf < -1) {
    if (height(n->right->right) < height(n->right->left)) n->right = rotate_right(n->right);
    return rotate_left(n);
  }
  return n;
}

// Descends to the empty link where n belongs and rebalances on the way back up. n must come with
// null children and height 1, because it is returned as it is for the new leaf.
node_hdr *insert_at(const callbacks &fns, node_hdr *at, node_hdr *n, bool &exists) {
  if (at == nullptr) return n;
  const int c = cmp(fns, payload(n), payload(at));
  if (c == AVL_CMP_EQUAL) {
    exists = true;
    return at;
  }
  if (c == AVL_CMP_LESS)
    at->left = insert_at(fns, at->left, n, exists);
  else
    at->right = insert_at(fns, at->right, n, exists);
  // With an equal node found, nothing below has changed: each level stores back the link it
  // already had, and no heights are touched.
  return exists ? at : balance(at);
}

// Takes the leftmost node out of a non-empty subtree, hands it over in min and returns the
// rebalanced rest. The smallest node has no left child, so its right child can take its place. min
// keeps its old links and height until the caller resets them.
node_hdr *unlink_min(node_hdr *at, node_hdr *&min) {
  if (at->left == nullptr) {
    min = at;
    return at->right;
  }
  at->left = unlink_min(at->left, min);
  return balance(at);
}

// Returns the subtree without the node equal to key and reports that node in gone, which must be
// null on entry. The node is only unlinked; freeing it or clearing its header is up to the caller.
node_hdr *delete_at(const callbacks &fns, node_hdr *at, const void *key, node_hdr *&gone) {
  if (at == nullptr) return nullptr;
  const int c = cmp(fns, key, payload(at));
  if (c == AVL_CMP_LESS) {
    at->left = delete_at(fns, at->left, key, gone);
  } else if (c == AVL_CMP_GREATER) {
    at->right = delete_at(fns, at->right, key, gone);
  } else {
    gone = at;
    // With one child or none, the child (or null) moves up. It is already balanced, and the levels
    // above correct their heights as the recursion returns.
    if (at->left == nullptr || at->right == nullptr) return at->left ? at->left : at->right;
    node_hdr *min = nullptr;
    // With two children the next larger node takes the place. Deleting 20 with 10 on its left and
    // 30 on its right, where 30 has 25 on its left: 25 comes out, 30 stays as the right side, and
    // 25 ends up over 10 and 30. Nodes are relinked, not copied, so pointers to the remaining
    // payloads stay valid.
    node_hdr *right = unlink_min(at->right, min);
    min->left = at->left;
    min->right = right;
    return balance(min);
  }
  // gone stays null on a miss, and the path is then returned untouched.
  return gone ? balance(at) : at;
}

node_hdr *find(const callbacks &fns, node_hdr *at, const void *key) {
  while (at != nullptr) {
    const int c = cmp(fns, key, payload(at));
    if (c == AVL_CMP_EQUAL) return at;
    at = c == AVL_CMP_LESS ? at->left : at->right;
  }
  return nullptr;
}

void release_node(const avl_tree *t, const callbacks &fns, node_hdr *h) {
  // Cleared while the block is still ours; after the next step it must not be touched.
  h->magic = 0;
  if (t->shm)
    fns.release(h);
  else
    std::free(h);
}

// In-order nodes; false when the links do not make a tree of at most `limit` nodes (a cycle or a torn link).
bool in_order(node_hdr *root, uint64_t limit, std::vector<node_hdr *> &out) {
  std::vector<node_hdr *> stack;
  for (node_hdr *n = root; n != nullptr || !stack.empty();) {
    while (n != nullptr) {
      // A loop along left links grows the stack until this limit stops it; a healthy AVL tree
      // never gets near 128 levels.
      if (n->magic != kNodeMagic || stack.size() > 128) return false;
      stack.push_back(n);
      n = n->left;
    }
    n = stack.back();
    stack.pop_back();
    // A loop through right links pops and pushes without growing the stack, so the output is
    // bounded instead. With a limit of 3 and a root whose right link is itself, the fourth visit
    // fails here.
    if (out.size() >= limit) return false;
    out.push_back(n);
    n = n->right;
  }
  return true;
}

// The checked height of a subtree, or -1 when a height or a balance is wrong.
int checked_height(const node_hdr *n) {
  if (n == nullptr) return 0;
  // Recurses without a bound, so in_order must have accepted the links first.
  const int l = checked_height(n->left), r = checked_height(n->right);
  if (l < 0 || r < 0 || std::abs(l - r) > 1 || n->height != 1 + std::max(l, r)) return -1;
  return n->height;
}

int make_tree(avl_tree *t, bool shm, avl_compare_fn compare, avl_alloc_fn alloc, avl_release_fn release,
              void *context) {
  // The allocator's block may hold anything; this zeroes every field, giving an empty tree with
  // count 0 and no update under way.
  new (t) avl_tree{};
  t->shm = shm ? 1 : 0;
  t->fns = callbacks{compare, alloc, release};
  t->context = context;
  // Set after the other fields, since tree_ok takes a header with this value for a finished tree.
  t->magic = kTreeMagic;
  return 0;
}

}  // namespace

extern "C" {

int avl_tree_init(avl_compare_fn compare, void *context, avl_tree **tree) {
  if (compare == nullptr || tree == nullptr) return CERR_AVL_INVALID_ARG;
  auto *t = static_cast<avl_tree *>(std::malloc(sizeof(avl_tree)));
  if (t == nullptr) return CERR_AVL_NO_MEMORY;
  make_tree(t, false, compare, nullptr, nullptr, context);
  *tree = t;
  return 0;
}

int avl_tree_init_shm(avl_compare_fn compare, avl_alloc_fn alloc, avl_release_fn release, uint32_t,
                      avl_tree **tree) {
  if (compare == nullptr || alloc == nullptr || release == nullptr || tree == nullptr) return CERR_AVL_INVALID_ARG;
  auto *t = static_cast<avl_tree *>(alloc(sizeof(avl_tree)));
  if (t == nullptr) return CERR_AVL_NO_MEMORY;
  make_tree(t, true, compare, alloc, release, nullptr);
  return guarded([&] {
    std::lock_guard lock(registry_mu);
    registry()[t] = t->fns;
    *tree = t;
    return 0;
  });
}

int avl_tree_init_fns_shm(avl_compare_fn compare, avl_alloc_fn alloc, avl_release_fn release, uint32_t, void *,
                          avl_tree *tree) {
  if (compare == nullptr || alloc == nullptr || release == nullptr) return CERR_AVL_INVALID_ARG;
  // The header must already carry the magic and be a shared one: this call registers callbacks for
  // an existing tree and never creates one.
  if (!tree_ok(tree) || !tree->shm) return CERR_AVL_CORRUPT;
  return guarded([&] {
    std::lock_guard lock(registry_mu);
    tree->fns = callbacks{compare, alloc, release};  // this process's, for the record
    registry()[tree] = tree->fns;
    return 0;
  });
}

int avl_tree_check_shm_sanity(avl_tree *tree) {
  callbacks fns;
  // A null pointer or a wrong magic means there is no tree here at all, which for this check is
  // corruption and not a caller's mistake. Missing callbacks are still reported as such, so the
  // caller can register and ask again.
  if (const int rc = enter(tree, fns)) return rc == CERR_AVL_INVALID_ARG ? CERR_AVL_CORRUPT : rc;
  if (tree->updating) return CERR_AVL_CORRUPT;
  return guarded([&] {
    std::vector<node_hdr *> nodes;
    // in_order only refuses too many nodes; the size comparison catches too few, such as a subtree
    // that was lost.
    if (!in_order(tree->root, tree->count, nodes) || nodes.size() != tree->count) return kCorrupt;
    if (checked_height(tree->root) < 0) return kCorrupt;
    // Comparing neighbours is enough: if each node sorts strictly before the next, the whole
    // sequence is in order and has no duplicates.
    for (size_t i = 1; i < nodes.size(); i++)
      if (cmp(fns, payload(nodes[i - 1]), payload(nodes[i])) != AVL_CMP_LESS) return kCorrupt;
    return 0;
  });
}

int avl_tree_allocate_object(avl_tree *tree, void **node, size_t size) {
  callbacks fns;
  if (const int rc = enter(tree, fns)) return rc;
  // The upper limit keeps the sum with the header size below from wrapping round to a small block.
  if (node == nullptr || size == 0 || size > (SIZE_MAX >> 1)) return CERR_AVL_INVALID_ARG;
  const size_t total = sizeof(node_hdr) + size;
  auto *h = static_cast<node_hdr *>(tree->shm ? fns.alloc(total) : std::malloc(total));
  if (h == nullptr) return CERR_AVL_NO_MEMORY;
  // Zeroing also sets height to 0, which marks the node as not linked; insert and free_object both
  // require that.
  std::memset(h, 0, total);
  h->magic = kNodeMagic;
  h->size = size;
  *node = payload(h);
  return 0;
}

int avl_tree_free_object(avl_tree *tree, void *node) {
  callbacks fns;
  if (const int rc = enter(tree, fns)) return rc;
  if (node == nullptr) return CERR_AVL_INVALID_ARG;
  node_hdr *h = header(node);
  if (h->magic != kNodeMagic || h->height != 0) return CERR_AVL_INVALID_ARG;  // not ours, or still linked
  release_node(tree, fns, h);
  return 0;
}

int avl_tree_insert(avl_tree *tree, void *node, uint32_t) {
  callbacks fns;
  if (const int rc = enter(tree, fns)) return rc;
  if (node == nullptr) return CERR_AVL_INVALID_ARG;
  node_hdr *h = header(node);
  if (h->magic != kNodeMagic || h->height != 0) return CERR_AVL_INVALID_ARG;
  h->left = h->right = nullptr;
  // A height other than 0 marks the node as linked from here on, so a second insert or a
  // free_object of it is refused.
  h->height = 1;
  bool exists = false;
  // Raised before the first link changes and lowered after the root is stored, so a process that
  // dies in between leaves it set for the sanity check to find.
  tree->updating = 1;
  tree->root = insert_at(fns, tree->root, h, exists);
  tree->updating = 0;
  if (exists) {
    // The node never got in, so it goes back to unlinked and the caller can free it or change its
    // key and insert it again.
    h->height = 0;
    return CERR_AVL_EXISTS;
  }
  tree->count++;
  return 0;
}

int avl_tree_search(avl_tree *tree, uint32_t mode, const void *key, void **node, void *) {
  callbacks fns;
  if (const int rc = enter(tree, fns)) return rc;
  if (key == nullptr || node == nullptr || mode != AVL_SEARCH_EXACT) return CERR_AVL_INVALID_ARG;
  node_hdr *h = find(fns, tree->root, key);
  *node = h ? payload(h) : nullptr;
  return h ? 0 : CERR_AVL_NOT_FOUND;
}

int avl_tree_delete(avl_tree *tree, const void *key, uint32_t) {
  callbacks fns;
  if (const int rc = enter(tree, fns)) return rc;
  if (key == nullptr) return CERR_AVL_INVALID_ARG;
  node_hdr *gone = nullptr;
  tree->updating = 1;
  tree->root = delete_at(fns, tree->root, key, gone);
  tree->updating = 0;
  // On a miss no link has moved and the count still holds.
  if (gone == nullptr) return CERR_AVL_NOT_FOUND;
  tree->count--;
  // key may point into the node being deleted; it is last read in delete_at, before the block is
  // given back.
  release_node(tree, fns, gone);
  return 0;
}

int avl_tree_walk(avl_tree *tree, avl_walk_fn fn, void *data, void *) {
  callbacks fns;
  if (const int rc = enter(tree, fns)) return rc;
  if (fn == nullptr) return CERR_AVL_INVALID_ARG;
  // The nodes are collected before fn sees the first one, so bad links or a lack of memory are
  // reported without any callback having run.
  return guarded([&] {
    std::vector<node_hdr *> nodes;
    if (!in_order(tree->root, tree->count, nodes)) return kCorrupt;
    for (node_hdr *h : nodes)
      if (const int rc = fn(payload(h), data)) return rc;
    return 0;
  });
}

int avl_tree_is_empty(avl_tree *tree, int *empty) {
  callbacks fns;
  if (const int rc = enter(tree, fns)) return rc;
  if (empty == nullptr) return CERR_AVL_INVALID_ARG;
  *empty = tree->root == nullptr ? 1 : 0;
  return 0;
}

int avl_tree_count(avl_tree *tree, uint64_t *count) {
  callbacks fns;
  if (const int rc = enter(tree, fns)) return rc;
  if (count == nullptr) return CERR_AVL_INVALID_ARG;
  *count = tree->count;
  return 0;
}

int avl_tree_shutdown(avl_tree *tree) {
  callbacks fns;
  if (const int rc = enter(tree, fns)) return rc;
  return guarded([&] {
    std::vector<node_hdr *> nodes;
    if (!in_order(tree->root, tree->count, nodes)) return kCorrupt;  // freeing a torn tree could free twice
    // Only linked nodes are reached; one that was allocated but never inserted has to go through
    // avl_tree_free_object before this.
    for (node_hdr *h : nodes) release_node(tree, fns, h);
    tree->magic = 0;
    if (tree->shm) {
      {
        // The entry goes before the block does: once released, the address may be handed out for a
        // new tree, whose registration must not be erased. fns is a copy and still works
        // afterwards.
        std::lock_guard lock(registry_mu);
        registry().erase(tree);
      }
      fns.release(tree);
    } else {
      std::free(tree);
    }
    return 0;
  });
}

}  // extern "C"

// ---- Façade over caller-owned nodes ----

namespace {

// Walks on a fixed stack and allocates nothing, so it needs no out-of-memory answer. Unlike
// avl_tree_walk it calls fn as it goes, so callbacks may already have run when it answers corrupt.
int walk_nodes(node_hdr *root, avl_walk_fn fn, void *data) {
  node_hdr *stack[128];  // an AVL tree of 2^64 nodes is under 93 high
  size_t depth = 0;
  for (node_hdr *n = root; n != nullptr || depth != 0;) {
    while (n != nullptr) {
      if (n->magic != kNodeMagic || depth == std::size(stack)) return kCorrupt;
      stack[depth++] = n;
      n = n->left;
    }
    n = stack[--depth];
    // n->right is read after the callback, so fn must leave the node's links and memory alone.
    if (const int rc = fn(payload(n), data); rc != 0) return rc;
    n = n->right;
  }
  return 0;
}

}  // namespace

extern "C" {

int avl_insert(avl_node **root, avl_node *node, avl_compare_fn compare) {
  if (root == nullptr || node == nullptr || compare == nullptr) return CERR_AVL_INVALID_ARG;
  // The whole header is set here, so the caller need not prepare it. For the same reason the node
  // must not be linked in any tree: its links would be lost.
  node->magic = kNodeMagic;
  node->height = 1;
  node->left = node->right = nullptr;
  node->size = 0;
  bool exists = false;
  node_hdr *top = insert_at(callbacks{compare, nullptr, nullptr}, *root, node, exists);
  if (exists) {
    node->height = 0;
    return CERR_AVL_EXISTS;
  }
  *root = top;
  return 0;
}

int avl_search(avl_node *root, const void *key, avl_compare_fn compare, void **out) {
  // Cleared before the checks, so the caller finds null after every answer but 0.
  if (out != nullptr) *out = nullptr;
  if (key == nullptr || compare == nullptr || out == nullptr) return CERR_AVL_INVALID_ARG;
  node_hdr *n = find(callbacks{compare, nullptr, nullptr}, root, key);
  if (n == nullptr) return CERR_AVL_NOT_FOUND;
  *out = payload(n);
  return 0;
}

int avl_walk(avl_node *root, avl_walk_fn fn, void *data) {
  if (fn == nullptr) return CERR_AVL_INVALID_ARG;
  return walk_nodes(root, fn, data);
}

}  // extern "C"

extern "C" {

int avl_delete(avl_node **root, avl_node *node, avl_compare_fn compare) {
  if (root == nullptr || node == nullptr || compare == nullptr) return CERR_AVL_INVALID_ARG;
  const callbacks fns{compare, nullptr, nullptr};
  // Only the node itself goes: another node with an equal key is not the caller's.
  if (find(fns, *root, payload(node)) != node) return CERR_AVL_NOT_FOUND;
  node_hdr *gone = nullptr;
  *root = delete_at(fns, *root, payload(node), gone);
  // Clears what delete_at left in the header; the node's memory and payload stay as they are for
  // the caller.
  node->height = 0;
  node->left = node->right = nullptr;
  return 0;
}

void *avl_get_first(avl_node *root) {
  if (root == nullptr) return nullptr;
  while (root->left != nullptr) root = root->left;
  return payload(root);
}

void *avl_get_next(avl_node *root, const void *after, avl_compare_fn compare) {
  if (after == nullptr || compare == nullptr) return nullptr;
  // Remembers the last node larger than after while looking for a smaller such one on its left; an
  // equal node sends the search right, so it is never returned. With 20 over 10 and 30, after 20
  // gives 30, after 15 gives 20 and after 30 gives null.
  node_hdr *next = nullptr;
  for (node_hdr *n = root; n != nullptr;) {
    if (compare(after, payload(n)) == AVL_CMP_LESS) {
      next = n;
      n = n->left;
    } else {
      n = n->right;
    }
  }
  return next ? payload(next) : nullptr;
}

}  // extern "C"

// ---- Shared-memory façade ----

namespace {

// Runs an engine call; a tree this process has not registered yet gets the record's callbacks and the call again.
template <class F>
int with_fns(const shm_avl_fns *fns, avl_tree *tree, F &&call) {
  if (fns == nullptr) return CERR_AVL_INVALID_ARG;
  // The missing-callbacks answer comes from enter, before the call has changed anything, so making
  // the same call a second time is harmless.
  int rc = call();
  if (static_cast<uint32_t>(rc) == CERR_AVL_NO_CALLBACKS) {
    rc = avl_tree_init_fns_shm(fns->compare, fns->alloc, fns->release, 0, nullptr, tree);
    if (rc == 0) rc = call();
  }
  return rc;
}

}  // namespace

extern "C" {

int shm_avl_tree_init(const shm_avl_fns *fns, avl_tree **tree, uint32_t, uint32_t) {
  if (fns == nullptr) return CERR_AVL_INVALID_ARG;
  return avl_tree_init_shm(fns->compare, fns->alloc, fns->release, 0, tree);
}

int shm_avl_tree_allocate_object(const shm_avl_fns *fns, avl_tree *tree, void **out, uint32_t size) {
  return with_fns(fns, tree, [&] { return avl_tree_allocate_object(tree, out, size); });
}

int shm_avl_tree_insert(const shm_avl_fns *fns, avl_tree *tree, void *object, uint32_t flags) {
  return with_fns(fns, tree, [&] { return avl_tree_insert(tree, object, flags); });
}

int shm_avl_tree_free_object(const shm_avl_fns *fns, avl_tree *tree, void *object) {
  return with_fns(fns, tree, [&] { return avl_tree_free_object(tree, object); });
}

int shm_avl_tree_search(const shm_avl_fns *fns, avl_tree *tree, uint32_t mode, const void *key, void **out,
                        uint32_t *status) {
  if (out == nullptr) return CERR_AVL_INVALID_ARG;
  // A local result keeps *out as it was on a miss, since the engine's search writes null there.
  void *found = nullptr;
  const int rc = with_fns(fns, tree, [&] { return avl_tree_search(tree, mode, key, &found, nullptr); });
  if (rc != 0) return rc;
  *out = found;
  if (status != nullptr) *status = 0;
  return 0;
}

int shm_avl_tree_delete(const shm_avl_fns *fns, avl_tree *tree, const void *object, uint32_t flags) {
  return with_fns(fns, tree, [&] { return avl_tree_delete(tree, object, flags); });
}

size_t avl_tree_object_size(size_t record_size) { return sizeof(node_hdr) + record_size; }

int avl_tree_init_object(avl_tree *, void *object, void **key, size_t object_size) {
  // Equality is refused too, because it would leave no bytes for the record. With a 32-byte header
  // and 48 bytes given, *key is at offset 32 with 16 bytes behind it. The zeroed magic makes the
  // tree's insert refuse the key.
  if (object == nullptr || key == nullptr || object_size <= sizeof(node_hdr)) return CERR_AVL_INVALID_ARG;
  std::memset(object, 0, object_size);
  *key = payload(static_cast<node_hdr *>(object));
  return 0;
}

}  // extern "C"
