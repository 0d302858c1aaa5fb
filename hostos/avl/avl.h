/* AVL trees of the platform: one engine behind a process-local and a shared-memory variant.
 *
 * A tree orders nodes the caller allocates through the tree (avl_tree_allocate_object) and fills; the engine keeps
 * its links in a header just before each node, so a node is only ever freed through the tree. Compare callbacks
 * answer 0 when the first node sorts before the second, 1 when they are equal, 2 when it sorts after; the engine
 * never hands them a null node (a null node in a compare is an internal invariant broken, and aborts).
 *
 * Shared-memory trees keep their header and nodes in memory of the caller's allocator (a window mapped at the same
 * address in every process) with absolute pointers. The callbacks stored in such a tree are stale in any process
 * but the one that made them: the engine never calls them. It calls the callbacks this process registered for the
 * tree, by avl_tree_init_shm or, for a tree found in a window after a restart, avl_tree_init_fns_shm; until then
 * every call on that tree answers CERR_AVL_NO_CALLBACKS.
 *
 * Results: 0 or a code of the AVL family (hostos/cerr/cerr.h). Not thread-safe: the callers hold their own locks. */
#ifndef HOSTOS_AVL_H
#define HOSTOS_AVL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/cerr/cerr.h"
#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

typedef struct avl_tree avl_tree;

#define AVL_CMP_LESS 0
#define AVL_CMP_EQUAL 1
#define AVL_CMP_GREATER 2
/* Search mode: the node equal to the key. */
#define AVL_SEARCH_EXACT 1u

typedef int (*avl_compare_fn)(const void *node1, const void *node2);
/* Allocator of a shared-memory tree: a block of size bytes (NULL when none), and its release. */
typedef void *(*avl_alloc_fn)(size_t size);
typedef void (*avl_release_fn)(void *block);
/* Called on every node in key order; a non-zero answer ends the walk and is the walk's result. The callback must
 * not insert or delete. */
typedef int (*avl_walk_fn)(void *node, void *data);

/* A process-local tree (its nodes on the heap) into *tree. context is kept with the tree. */
HOSTOS_API int avl_tree_init(avl_compare_fn compare, void *context, avl_tree **tree);
/* A shared-memory tree: its header and nodes come from alloc. flags: 0. */
HOSTOS_API int avl_tree_init_shm(avl_compare_fn compare, avl_alloc_fn alloc, avl_release_fn release, uint32_t flags,
                                 avl_tree **tree);
/* Registers this process's callbacks for a shared-memory tree found in a window (after a restart). flags and
 * reserved: 0. CERR_AVL_CORRUPT when tree is not a shared-memory tree header. */
HOSTOS_API int avl_tree_init_fns_shm(avl_compare_fn compare, avl_alloc_fn alloc, avl_release_fn release,
                                     uint32_t flags, void *reserved, avl_tree *tree);
/* 0 when the tree is whole: no update was cut short, every node is live, in order, balanced and counted.
 * CERR_AVL_CORRUPT otherwise (nothing is changed). */
HOSTOS_API int avl_tree_check_shm_sanity(avl_tree *tree);

/* A zeroed node of size bytes for this tree into *node; CERR_AVL_NO_MEMORY when the allocator has none. */
HOSTOS_API int avl_tree_allocate_object(avl_tree *tree, void **node, size_t size);
/* Frees a node that is not in the tree (one that is in it: CERR_AVL_INVALID_ARG, nothing freed). */
HOSTOS_API int avl_tree_free_object(avl_tree *tree, void *node);
/* Links node in; CERR_AVL_EXISTS when an equal node is there (the node stays the caller's). flags: 0. */
HOSTOS_API int avl_tree_insert(avl_tree *tree, void *node, uint32_t flags);
/* The node equal to key (a node-shaped key: the compare reads it as a node) into *node; CERR_AVL_NOT_FOUND and a
 * null *node when there is none. mode: AVL_SEARCH_EXACT; cookie is not used. */
HOSTOS_API int avl_tree_search(avl_tree *tree, uint32_t mode, const void *key, void **node, void *cookie);
/* Unlinks and frees the node equal to key; CERR_AVL_NOT_FOUND when there is none. flags: 0. */
HOSTOS_API int avl_tree_delete(avl_tree *tree, const void *key, uint32_t flags);
/* Calls fn on every node in key order (see avl_walk_fn). cookie is not used. */
HOSTOS_API int avl_tree_walk(avl_tree *tree, avl_walk_fn fn, void *data, void *cookie);
/* 1 or 0 into *empty. */
HOSTOS_API int avl_tree_is_empty(avl_tree *tree, int *empty);
/* Nodes in the tree into *count. */
HOSTOS_API int avl_tree_count(avl_tree *tree, uint64_t *count);
/* Frees every node and the tree itself. */
HOSTOS_API int avl_tree_shutdown(avl_tree *tree);

/* ---- Process-local façade over nodes the caller owns ----
 * The caller's node starts with an avl_node (the links the engine keeps) and its payload follows; the compare and
 * walk callbacks get payloads (the address just after the avl_node), a search takes a payload-shaped key. The root
 * is the caller's (NULL: empty) and the nodes stay the caller's memory: a tree whose nodes lie in one array is
 * dropped by forgetting its root and freeing the array. */
typedef struct avl_node {
  uint32_t magic;
  int32_t height;
  struct avl_node *left;
  struct avl_node *right;
  uint64_t size;
} avl_node;
/* Links node in: 0, CERR_AVL_EXISTS when an equal node is there (node stays out), CERR_AVL_INVALID_ARG for a null
 * argument. */
HOSTOS_API int avl_insert(avl_node **root, avl_node *node, avl_compare_fn compare);
/* The payload of the node equal to key into *payload: 0, or CERR_AVL_NOT_FOUND and a null *payload. */
HOSTOS_API int avl_search(avl_node *root, const void *key, avl_compare_fn compare, void **payload);
/* Calls fn on every payload in key order (see avl_walk_fn); 0, the callback's non-zero answer, or
 * CERR_AVL_CORRUPT when the links do not make a tree. */
HOSTOS_API int avl_walk(avl_node *root, avl_walk_fn fn, void *data);
/* Unlinks node (it must be the tree's node equal to itself): 0, CERR_AVL_NOT_FOUND when it is not in the tree
 * (nothing changes), CERR_AVL_INVALID_ARG for a null argument. The node stays the caller's memory. */
HOSTOS_API int avl_delete(avl_node **root, avl_node *node, avl_compare_fn compare);
/* The payload of the smallest node, or NULL for an empty tree. */
HOSTOS_API void *avl_get_first(avl_node *root);
/* The payload of the node that follows payload `after` in key order (payload-shaped: it need not be in the tree),
 * or NULL at the end or for a null argument. */
HOSTOS_API void *avl_get_next(avl_node *root, const void *after, avl_compare_fn compare);

/* ---- Shared-memory façade: a callback record on every call ----
 * The caller keeps one shm_avl_fns in its own process memory and passes it to every call; nothing of it is stored
 * in the window, so a restarted process that finds the tree passes its own record and the first call registers it
 * (as avl_tree_init_fns_shm). Nodes come only from the record's allocator. Results as the engine's calls. */
typedef struct shm_avl_fns {
  avl_alloc_fn alloc;
  avl_release_fn release;
  void *unused1;
  void *unused2;
  avl_compare_fn compare;
} shm_avl_fns;

/* A shared-memory tree into *tree (typically a word inside the window). a, b: 0. */
HOSTOS_API int shm_avl_tree_init(const shm_avl_fns *fns, avl_tree **tree, uint32_t a, uint32_t b);
/* A zeroed object of size bytes from the tree's allocator into *out. */
HOSTOS_API int shm_avl_tree_allocate_object(const shm_avl_fns *fns, avl_tree *tree, void **out, uint32_t size);
/* Links object in; CERR_AVL_EXISTS when an equal one is there (the object stays the caller's). flags: 0. */
HOSTOS_API int shm_avl_tree_insert(const shm_avl_fns *fns, avl_tree *tree, void *object, uint32_t flags);
/* Frees an object that is not in the tree. */
HOSTOS_API int shm_avl_tree_free_object(const shm_avl_fns *fns, avl_tree *tree, void *object);
/* The object equal to key into *out (status 0 into *status); CERR_AVL_NOT_FOUND for a miss, *out and *status
 * left as they were. mode: AVL_SEARCH_EXACT. status may be NULL. */
HOSTOS_API int shm_avl_tree_search(const shm_avl_fns *fns, avl_tree *tree, uint32_t mode, const void *key,
                                   void **out, uint32_t *status);
/* Unlinks and frees the object equal to object. flags: 0. */
HOSTOS_API int shm_avl_tree_delete(const shm_avl_fns *fns, avl_tree *tree, const void *object, uint32_t flags);
/* Bytes an object of record_size takes (the engine's link header and the record). */
HOSTOS_API size_t avl_tree_object_size(size_t record_size);
/* Makes object (object_size bytes, from avl_tree_object_size) a zeroed search key and gives the address of its
 * record part in *key; the key is never linked. CERR_AVL_INVALID_ARG for a null argument or a size too small. */
HOSTOS_API int avl_tree_init_object(avl_tree *tree, void *object, void **key, size_t object_size);

HOSTOS_END_DECLS

#endif
