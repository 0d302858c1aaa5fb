// The AVL engine: a model check against std::map, the codes, shared-memory trees found again by a second process,
// and torn or damaged trees caught by the sanity check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "hostos/avl/avl.h"
#include "hostos/shm/shm.h"
#include "hostos_test.h"

namespace {

// Tests one AVL engine in three settings: trees that allocate their own nodes, trees in a
// shared-memory window, and a façade over nodes the caller owns. Random operations run side by
// side with a std::map, and return codes, order and contents have to agree. In the shared-memory
// tests a child process builds the tree and leaves its address in the window's header; the parent
// then opens the window, reads the address and supplies its own callbacks before it uses the tree.
// The payload is always an item, ordered by key, with value showing which insert is stored.
struct item {
  uint32_t key;
  uint32_t value;
};

// Compares instead of subtracting, since an unsigned difference would misorder keys such as 1 and
// 0xffffffff. value takes no part, so a probe needs only its key.
int by_key(const void *a, const void *b) {
  const uint32_t x = static_cast<const item *>(a)->key, y = static_cast<const item *>(b)->key;
  return x < y ? AVL_CMP_LESS : x == y ? AVL_CMP_EQUAL : AVL_CMP_GREATER;
}

// Walk callback that appends each key to the vector passed as data. Returning 0 keeps the walk
// going.
int collect(void *node, void *data) {
  static_cast<std::vector<uint32_t> *>(data)->push_back(static_cast<item *>(node)->key);
  return 0;
}

// The object comes from the tree's allocator but belongs to the caller until it is linked. When
// the insert is refused, for a duplicate for instance, it is given back here, and the insert's own
// code is returned.
int insert(avl_tree *t, uint32_t key, uint32_t value) {
  void *n = nullptr;
  if (const int rc = avl_tree_allocate_object(t, &n, sizeof(item))) return rc;
  *static_cast<item *>(n) = item{key, value};
  const int rc = avl_tree_insert(t, n, 0);
  if (rc != 0) avl_tree_free_object(t, n);
  return rc;
}

class Avl : public lctest::HostosTest {};

// Random inserts, deletes and searches against std::map, one row per seed; the tree stays sane throughout.
TEST_F(Avl, AgreesWithAMapOverRandomSequences) {
  // Fixed seeds make a failing sequence repeatable, and the trace names the seed.
  for (uint32_t seed : {1u, 7u, 42u, 1234u, 99991u}) {
    SCOPED_TRACE(seed);
    avl_tree *t = nullptr;
    ASSERT_EQ(0, avl_tree_init(by_key, nullptr, &t));
    std::map<uint32_t, uint32_t> model;
    std::mt19937 rng(seed);
    for (int step = 0; step < 3000; step++) {
      // With 400 possible keys over 3000 steps, inserts meet existing keys and deletes and
      // searches both hit and miss.
      const uint32_t key = rng() % 400, op = rng() % 3;
      item probe{key, 0};
      if (op == 0) {
        // emplace leaves an existing value alone, just as the tree refuses a duplicate, so both
        // keep the step of the first insert.
        const bool fresh = model.emplace(key, step).second;
        EXPECT_EQ(fresh ? 0u : CERR_AVL_EXISTS, static_cast<uint32_t>(insert(t, key, step)));
      } else if (op == 1) {
        const bool had = model.erase(key) == 1;
        EXPECT_EQ(had ? 0u : CERR_AVL_NOT_FOUND, static_cast<uint32_t>(avl_tree_delete(t, &probe, 0)));
      } else {
        // Starts as a non-null dummy, so the null expected after a miss must have been written by
        // the search.
        void *found = reinterpret_cast<void *>(1);
        const int rc = avl_tree_search(t, AVL_SEARCH_EXACT, &probe, &found, nullptr);
        auto it = model.find(key);
        if (it == model.end()) {
          EXPECT_EQ(CERR_AVL_NOT_FOUND, static_cast<uint32_t>(rc));
          EXPECT_EQ(nullptr, found);
        } else {
          ASSERT_EQ(0, rc);
          EXPECT_EQ(it->second, static_cast<item *>(found)->value);
        }
      }
      // Runs at steps 0, 500 and so on up to 2500, and once more after the loop, which narrows any
      // damage down to a stretch of 500 steps.
      if (step % 500 == 0) {
        ASSERT_EQ(0, avl_tree_check_shm_sanity(t));
      }
    }
    std::vector<uint32_t> keys, want;
    // The map iterates in ascending order, so equal vectors prove the order of the walk as well as
    // its contents.
    for (const auto &[k, v] : model) want.push_back(k);
    ASSERT_EQ(0, avl_tree_walk(t, collect, &keys, nullptr));
    EXPECT_EQ(want, keys);
    uint64_t count = 0;
    ASSERT_EQ(0, avl_tree_count(t, &count));
    EXPECT_EQ(model.size(), count);
    EXPECT_EQ(0, avl_tree_check_shm_sanity(t));
    EXPECT_EQ(0, avl_tree_shutdown(t));
  }
}

TEST_F(Avl, CodesAndTheWalksStop) {
  avl_tree *t = nullptr;
  EXPECT_EQ(CERR_AVL_INVALID_ARG, static_cast<uint32_t>(avl_tree_init(nullptr, nullptr, &t)));
  ASSERT_EQ(0, avl_tree_init(by_key, nullptr, &t));
  int empty = -1;
  ASSERT_EQ(0, avl_tree_is_empty(t, &empty));
  EXPECT_EQ(1, empty);
  for (uint32_t k : {5u, 1u, 9u}) ASSERT_EQ(0, insert(t, k, k * 10));
  ASSERT_EQ(0, avl_tree_is_empty(t, &empty));
  EXPECT_EQ(0, empty);
  // A walk ends on the first non-zero answer and gives it back.
  int seen = 0;
  // The callback answers 77 at the second of three nodes. A count of 2 shows that the third was
  // not visited.
  const int stop = avl_tree_walk(
      t, [](void *, void *d) { return ++*static_cast<int *>(d) == 2 ? 77 : 0; }, &seen, nullptr);
  EXPECT_EQ(77, stop);
  EXPECT_EQ(2, seen);
  item probe{9, 0};
  void *found = nullptr;
  // 2 is not an accepted search mode.
  EXPECT_EQ(CERR_AVL_INVALID_ARG, static_cast<uint32_t>(avl_tree_search(t, 2, &probe, &found, nullptr)));
  EXPECT_EQ(CERR_AVL_INVALID_ARG, static_cast<uint32_t>(avl_tree_search(t, AVL_SEARCH_EXACT, nullptr, &found,
                                                                        nullptr)));
  // Fetches a node that is linked, which the next two checks need: it may be neither freed nor
  // inserted again.
  ASSERT_EQ(0, avl_tree_search(t, AVL_SEARCH_EXACT, &probe, &found, nullptr));
  EXPECT_EQ(CERR_AVL_INVALID_ARG, static_cast<uint32_t>(avl_tree_free_object(t, found))) << "still in the tree";
  EXPECT_EQ(CERR_AVL_INVALID_ARG, static_cast<uint32_t>(avl_tree_insert(t, found, 0))) << "already linked";
  EXPECT_EQ(CERR_AVL_INVALID_ARG, static_cast<uint32_t>(avl_tree_insert(nullptr, found, 0)));
  EXPECT_EQ(0, avl_tree_shutdown(t));
}

// ---- Shared-memory trees ----

uint32_t win_id = 0;

// Sets win_id, which win_alloc uses, so each process has to call it before it builds or changes a
// tree in the window. The header is just large enough for one tree pointer. The window is opened
// at the base that the platform reports, and raw pointers stored in it rely on that base being the
// same in both processes.
int open_window() {
  void *base = nullptr;
  if (shmwin_platform_info("hostos_test_a", &base, nullptr) != 0) return -1;
  void *header = nullptr;
  return shmwin_open_win("hostos_test_a", SHMWIN_OPT_SHARED, base, 0, sizeof(avl_tree *), &header, &win_id) == 0
             ? 0
             : -1;
}

// Opens the window once more to get at its header and returns the place where the tree's address
// is kept. The id goes into a local, so win_id stays as open_window left it.
avl_tree **tree_slot() {
  void *base = nullptr, *header = nullptr;
  shmwin_platform_info("hostos_test_a", &base, nullptr);
  uint32_t id = 0;
  shmwin_open_win("hostos_test_a", SHMWIN_OPT_SHARED, base, 0, sizeof(avl_tree *), &header, &id);
  return static_cast<avl_tree **>(header);
}

// Turns the window's status code into the plain allocator form, with null for failure.
void *win_alloc(size_t size) {
  void *p = nullptr;
  return shmwin_malloc(win_id, size, &p) == 0 ? p : nullptr;
}
void win_release(void *p) { shmwin_free(p); }

int compares_left = -1;  // the child dies at this compare (-1: never)
// The count is tested before it drops: with 3, three compares go through and the fourth ends the
// process. At -1 the first test fails and the count stays put. _exit skips destructors and exit
// handlers, so the tree stays exactly as it was at that moment.
int dying_by_key(const void *a, const void *b) {
  if (compares_left >= 0 && compares_left-- == 0) _exit(3);
  return by_key(a, b);
}

// First life: a tree of 1..100 in the window, its address in the window's header; "torn" then dies inside an
// insert that has to rebalance.
LC_CHILD(avl_first_life) {
  // Each step has its own exit code from 10 up, apart from the 3 of a process that died in a
  // compare.
  if (open_window() != 0) return 10;
  avl_tree *t = nullptr;
  if (avl_tree_init_shm(dying_by_key, win_alloc, win_release, 0, &t) != 0) return 11;
  *tree_slot() = t;
  for (uint32_t k = 1; k <= 100; k++)
    if (insert(t, k, k + 1000) != 0) return 12;
  if (!args.empty() && args[0] == "torn") {
    // Armed only after all 100 inserts, so the process dies in the insert of 101 and not while the
    // tree is being built.
    compares_left = 3;
    insert(t, 101, 0);
    return 13;  // not reached: the compare ended the process
  }
  return 0;
}

TEST_F(Avl, ASharedTreeIsFoundAgainByTheNextProcess) {
  ASSERT_EQ(0, lctest::run_child("avl_first_life"));
  ASSERT_EQ(0, open_window());
  avl_tree *t = *tree_slot();
  ASSERT_NE(nullptr, t);
  item probe{42, 0};
  void *found = nullptr;
  // The callbacks in the window are the first life's: nothing is called before this process gives its own.
  EXPECT_EQ(CERR_AVL_NO_CALLBACKS, static_cast<uint32_t>(avl_tree_search(t, AVL_SEARCH_EXACT, &probe, &found,
                                                                         nullptr)));
  // Puts this process's functions in place of the first life's, whose addresses mean nothing here.
  // Everything below depends on it.
  ASSERT_EQ(0, avl_tree_init_fns_shm(by_key, win_alloc, win_release, 0, nullptr, t));
  ASSERT_EQ(0, avl_tree_check_shm_sanity(t));
  ASSERT_EQ(0, avl_tree_search(t, AVL_SEARCH_EXACT, &probe, &found, nullptr));
  // The child stored each key plus 1000 as its value, so key 42 holds 1042.
  EXPECT_EQ(1042u, static_cast<item *>(found)->value);
  ASSERT_EQ(0, avl_tree_delete(t, &probe, 0));
  EXPECT_EQ(0, insert(t, 500, 1));
  uint64_t count = 0;
  ASSERT_EQ(0, avl_tree_count(t, &count));
  // 100 nodes, less key 42, plus key 500.
  EXPECT_EQ(100u, count);

  // A node whose key was overwritten out of order is caught, and nothing is changed by the check.
  probe.key = 50;
  ASSERT_EQ(0, avl_tree_search(t, AVL_SEARCH_EXACT, &probe, &found, nullptr));
  // 5000 is larger than the keys that follow 50, which breaks the order. The right key is put back
  // below, as later operations find their way by comparing keys.
  static_cast<item *>(found)->key = 5000;
  EXPECT_EQ(CERR_AVL_CORRUPT, static_cast<uint32_t>(avl_tree_check_shm_sanity(t)));
  static_cast<item *>(found)->key = 50;
  EXPECT_EQ(0, avl_tree_check_shm_sanity(t));
  // The address of a local item is no tree, and attaching to it is refused as corrupt.
  EXPECT_EQ(CERR_AVL_CORRUPT, static_cast<uint32_t>(avl_tree_init_fns_shm(by_key, win_alloc, win_release, 0,
                                                                          nullptr, reinterpret_cast<avl_tree *>(
                                                                                       &probe))));
  EXPECT_EQ(0, avl_tree_shutdown(t));
}

TEST_F(Avl, ATreeTornByADyingProcessIsCaught) {
  // Status 3 shows that the child died in a compare; 13 would mean that the insert had run to its
  // end.
  EXPECT_EQ(3, lctest::run_child("avl_first_life", {"torn"}));
  ASSERT_EQ(0, open_window());
  avl_tree *t = *tree_slot();
  // Attaching to a torn tree succeeds. Only the sanity check below tells that it is damaged, so a
  // process taking over a tree has to run it before relying on the contents.
  ASSERT_EQ(0, avl_tree_init_fns_shm(by_key, win_alloc, win_release, 0, nullptr, t));
  EXPECT_EQ(CERR_AVL_CORRUPT, static_cast<uint32_t>(avl_tree_check_shm_sanity(t)));
}

}  // namespace

namespace {

// The payload has to follow the link directly: the façade is handed the link, while callbacks and
// searches deal in pointers to the item behind it.
struct facade_node {
  avl_node link;
  item it;
};

// Stops before collecting 20, so that key does not appear in the vector.
int stop_at_20(void *node, void *data) {
  if (static_cast<item *>(node)->key == 20) return 77;
  return collect(node, data);
}

// The façade over nodes the caller owns (one array here): random inserts agree with std::map in key order, a
// duplicate stays out, searches hit and miss, a walk stops at a non-zero answer, and bad arguments are refused.
TEST_F(Avl, FacadeOverCallerOwnedNodesAgreesWithAMap) {
  std::mt19937 rng(7);
  // Sized once and not grown afterwards, because the tree links point into this array. 2000 nodes
  // with fewer than 1500 possible keys make duplicates certain.
  std::vector<facade_node> nodes(2000);
  std::map<uint32_t, uint32_t> model;
  avl_node *root = nullptr;
  for (uint32_t i = 0; i < nodes.size(); i++) {
    const uint32_t key = rng() % 1500;
    nodes[i].it = item{key, i};
    const int rc = avl_insert(&root, &nodes[i].link, by_key);
    // The model is asked before the emplace below; the other way round every key would look like a
    // duplicate.
    EXPECT_EQ(model.count(key) ? static_cast<int>(CERR_AVL_EXISTS) : 0, rc) << key;
    model.emplace(key, i);
  }
  std::vector<uint32_t> walked, want;
  ASSERT_EQ(0, avl_walk(root, collect, &walked));
  for (const auto &[k, v] : model) want.push_back(k);
  EXPECT_EQ(want, walked);
  // 1500 and 0xffffffff lie outside the range of the inserted keys and must miss. For the others
  // the model decides which answer is right.
  for (uint32_t key : {0u, 3u, 777u, 1499u, 1500u, 0xffffffffu}) {
    item probe{key, 0};
    void *found = reinterpret_cast<void *>(1);
    const int rc = avl_search(root, &probe, by_key, &found);
    if (model.count(key)) {
      ASSERT_EQ(0, rc) << key;
      EXPECT_EQ(model[key], static_cast<item *>(found)->value) << "the first insert of a key is the one kept";
    } else {
      EXPECT_EQ(static_cast<int>(CERR_AVL_NOT_FOUND), rc) << key;
      EXPECT_EQ(nullptr, found);
    }
  }

  facade_node few[3];
  avl_node *small = nullptr;
  // Inserted as 30, 10, 20, these keys form the left-right case: 20 ends up below 10 on its right
  // and needs a double rotation to become the root.
  const uint32_t keys[] = {30, 10, 20};
  for (int i = 0; i < 3; i++) {
    few[i].it = item{keys[i], 0};
    ASSERT_EQ(0, avl_insert(&small, &few[i].link, by_key));
  }
  std::vector<uint32_t> before_stop;
  EXPECT_EQ(77, avl_walk(small, stop_at_20, &before_stop));
  // The walk goes 10, 20, 30 and stops at 20, so only 10 was collected.
  EXPECT_EQ(std::vector<uint32_t>{10}, before_stop);
  EXPECT_EQ(0, avl_walk(nullptr, collect, &before_stop)) << "an empty tree";

  void *out = nullptr;
  item probe{1, 0};
  // Each of these calls has a single null argument that matters, so each refusal can be put down
  // to that one.
  EXPECT_EQ(static_cast<int>(CERR_AVL_INVALID_ARG), avl_insert(nullptr, &few[0].link, by_key));
  EXPECT_EQ(static_cast<int>(CERR_AVL_INVALID_ARG), avl_insert(&small, nullptr, by_key));
  EXPECT_EQ(static_cast<int>(CERR_AVL_INVALID_ARG), avl_insert(&small, &few[0].link, nullptr));
  EXPECT_EQ(static_cast<int>(CERR_AVL_INVALID_ARG), avl_search(small, &probe, nullptr, &out));
  EXPECT_EQ(static_cast<int>(CERR_AVL_INVALID_ARG), avl_walk(small, nullptr, nullptr));
}

}  // namespace

namespace {

// Deletes by node and in-order iteration of the caller-owned façade against std::map, one row per seed: a node that
// is not the tree's own (an equal key elsewhere, or one never linked) is refused and nothing changes.
TEST_F(Avl, FacadeDeleteAndIterationAgreeWithAMap) {
  for (uint32_t seed : {3u, 11u, 2024u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::vector<facade_node> nodes(600);
    std::map<uint32_t, facade_node *> model;
    avl_node *root = nullptr;
    for (int step = 0; step < 4000; step++) {
      facade_node &n = nodes[rng() % nodes.size()];
      // A height of 0 marks a node that is in no tree. The nodes start out zeroed, and the loop
      // relies on a refused insert leaving the height at 0 and on a delete setting it back.
      const bool linked = n.link.height != 0;
      if (!linked) {
        // The key is changed only while the node is unlinked; changing it in the tree would break
        // the order.
        n.it = item{static_cast<uint32_t>(rng() % 300), 0};
        const int rc = avl_insert(&root, &n.link, by_key);
        EXPECT_EQ(model.count(n.it.key) ? static_cast<int>(CERR_AVL_EXISTS) : 0, rc);
        if (rc == 0) model[n.it.key] = &n;
      } else {
        // A linked node must be the very one the model holds for its key, since duplicates were
        // refused.
        ASSERT_EQ(model[n.it.key], &n);
        ASSERT_EQ(0, avl_delete(&root, &n.link, by_key));
        model.erase(n.it.key);
        EXPECT_EQ(static_cast<int>(CERR_AVL_NOT_FOUND), avl_delete(&root, &n.link, by_key)) << "gone already";
      }
    }
    std::vector<uint32_t> iterated, want;
    // Iteration passes payload pointers, and the root and the comparison go along on each step to
    // find the next one.
    for (void *p = avl_get_first(root); p != nullptr; p = avl_get_next(root, p, by_key))
      iterated.push_back(static_cast<item *>(p)->key);
    for (const auto &[k, v] : model) want.push_back(k);
    EXPECT_EQ(want, iterated);
    // A key-shaped probe that sits between nodes finds its follower.
    if (!model.empty()) {
      // The probe carries the smallest key but is not a node itself, so the follower is found by
      // key alone. It must be the second key, or null when the tree holds just one.
      item probe{model.begin()->first, 0};
      void *next = avl_get_next(root, &probe, by_key);
      auto it = std::next(model.begin());
      EXPECT_EQ(it == model.end() ? nullptr : &it->second->it, next);
    }
    // Has a key that is in the tree if the tree is not empty, but the node itself was never
    // linked. Deletion goes by the node's identity, so it must be refused.
    facade_node stranger;
    stranger.it = item{model.empty() ? 1u : model.begin()->first, 0};
    stranger.link = avl_node{};
    EXPECT_EQ(static_cast<int>(CERR_AVL_NOT_FOUND), avl_delete(&root, &stranger.link, by_key))
        << "an equal key is not the same node";
  }
  EXPECT_EQ(nullptr, avl_get_first(nullptr));
  EXPECT_EQ(nullptr, avl_get_next(nullptr, nullptr, by_key));
}

// ---- The shared-memory façade with a callback record on every call ----

const shm_avl_fns kFns{win_alloc, win_release, nullptr, nullptr, by_key};

// Same ownership rule as insert above, but the callback record goes along on every call instead of
// being stored in the tree beforehand.
int facade_insert(avl_tree *t, uint32_t key, uint32_t value) {
  void *n = nullptr;
  if (const int rc = shm_avl_tree_allocate_object(&kFns, t, &n, sizeof(item))) return rc;
  *static_cast<item *>(n) = item{key, value};
  const int rc = shm_avl_tree_insert(&kFns, t, n, 0);
  if (rc != 0) shm_avl_tree_free_object(&kFns, t, n);
  return rc;
}

LC_CHILD(avl_facade_first_life) {
  if (open_window() != 0) return 10;
  // The slot in the window's header is handed straight to the init call, which leaves the tree's
  // address where the next process looks for it.
  avl_tree **slot = tree_slot();
  if (shm_avl_tree_init(&kFns, slot, 0, 0) != 0) return 11;
  for (uint32_t k : {7u, 3u, 9u})
    if (facade_insert(*slot, k, k * 100) != 0) return 12;
  return 0;
}

// A tree built through the façade in one process is used by the next one, which only passes its own record: a
// search, a miss (its code, the caller's record untouched), a duplicate refused and a delete.
TEST_F(Avl, ShmFacadeReattachesWithTheCallersRecord) {
  ASSERT_EQ(0, lctest::run_child("avl_facade_first_life"));
  ASSERT_EQ(0, open_window());
  avl_tree *t = *tree_slot();
  ASSERT_NE(nullptr, t);
  const size_t object = avl_tree_object_size(sizeof(item));
  // An object is the link followed by the payload, with nothing in between or added.
  EXPECT_EQ(sizeof(avl_node) + sizeof(item), object);
  std::vector<unsigned char> key_object(object, 0xee);
  void *key = nullptr;
  // Prepares a search key in the caller's own buffer: key points at the payload part inside
  // key_object, which therefore has to outlive the searches.
  ASSERT_EQ(0, avl_tree_init_object(t, key_object.data(), &key, object));
  // Only the key is set. The value is left alone, as by_key does not look at it.
  static_cast<item *>(key)->key = 9;
  void *found = nullptr;
  // Starts at 5 so that the 0 expected after the hit must have been written.
  uint32_t status = 5;
  ASSERT_EQ(0, shm_avl_tree_search(&kFns, t, AVL_SEARCH_EXACT, key, &found, &status));
  EXPECT_EQ(900u, static_cast<item *>(found)->value);
  EXPECT_EQ(0u, status);

  static_cast<item *>(key)->key = 8;
  void *untouched = reinterpret_cast<void *>(0x1234);
  // A miss leaves the result pointer alone here, whereas avl_tree_search and avl_search set it to
  // null. Callers must go by the code and not by the pointer.
  EXPECT_EQ(CERR_AVL_NOT_FOUND, static_cast<uint32_t>(shm_avl_tree_search(&kFns, t, AVL_SEARCH_EXACT, key,
                                                                          &untouched, &status)));
  EXPECT_EQ(reinterpret_cast<void *>(0x1234), untouched);

  EXPECT_EQ(CERR_AVL_EXISTS, static_cast<uint32_t>(facade_insert(t, 3, 1)));
  // found still holds the payload of key 9 from the first search, because the miss used a pointer
  // of its own. That leaves keys 3 and 7.
  ASSERT_EQ(0, shm_avl_tree_delete(&kFns, t, found, 0));
  std::vector<uint32_t> keys;
  ASSERT_EQ(0, avl_tree_walk(t, collect, &keys, nullptr));
  EXPECT_EQ((std::vector<uint32_t>{3, 7}), keys);
  EXPECT_EQ(0, avl_tree_check_shm_sanity(t));
  EXPECT_EQ(CERR_AVL_INVALID_ARG, static_cast<uint32_t>(shm_avl_tree_insert(nullptr, t, found, 0)));
  // 8 bytes are too few to hold a link and an item, so the size is refused although the buffer
  // itself is larger.
  EXPECT_EQ(CERR_AVL_INVALID_ARG, static_cast<uint32_t>(avl_tree_init_object(t, key_object.data(), &key, 8)));
}

}  // namespace
