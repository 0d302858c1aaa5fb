// Replay after a restart of the host or of the object client, as mark and sweep: the start builds a tree of every
// interface the agent's records know, each marked; the roads clear the mark of what the host sends again; the end
// hands what is still marked, in handle order, to the sweep hook of its interface type. The object client's replay
// windows are opened and closed around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <type_traits>

#include "hostos/avl/avl.h"

namespace eakit {

// The replay window of one object table.
struct replay_window {
  int (*start)(void);
  int (*end)(void);
};
// Every window, in table order (their answers are the client's concern: a replay goes on whatever they say).
inline void open_windows(std::span<const replay_window> windows) {
  for (const replay_window &w : windows) (void)w.start();
}
inline void close_windows(std::span<const replay_window> windows) {
  for (const replay_window &w : windows) (void)w.end();
}

// A tree node: the avl façade's links, then the agent's record (which has a 32-bit `ifh` and an 8-bit `mark`).
template <class Rec>
struct replay_node {
  avl_node link;
  Rec rec;
};

// Orders records by handle: 0 less, 1 equal, 2 greater.
template <class Rec>
int replay_compare(const void *a, const void *b) {
  const uint32_t x = static_cast<const Rec *>(a)->ifh, y = static_cast<const Rec *>(b)->ifh;
  return x < y ? AVL_CMP_LESS : x == y ? AVL_CMP_EQUAL : AVL_CMP_GREATER;
}

enum class replay_build { built, no_memory, abandoned };

// The tree of one replay over storage the agent owns (its roads and tests read it): every node in one array of
// the listed count, linked into the agent's root; null root and array when there is no tree.
template <class Rec>
class replay_tree {
 public:
  using node = replay_node<Rec>;
  constexpr replay_tree(node *&nodes, avl_node *&root, uint32_t &count) : nodes_(nodes), root_(root), count_(count) {}

  // A tree of the n handles, each record filled by fill(rec) (its handle set, marked) and linked in. An insert
  // that fails asks insert_failed(ifh, rc): true skips that handle, false gives up the whole tree (abandoned).
  // no_memory: the node array could not be had (no tree).
  template <class Fill, class Failed>
  replay_build build(const uint32_t *ifhs, uint32_t n, Fill &&fill, Failed &&insert_failed) {
    release();
    nodes_ = new (std::nothrow) node[n == 0 ? 1 : n]();
    if (nodes_ == nullptr) return replay_build::no_memory;
    for (uint32_t i = 0; i < n; i++) {
      node &nd = nodes_[i];
      nd.rec.ifh = ifhs[i];
      nd.rec.mark = 1;
      fill(nd.rec);
      if (const int rc = avl_insert(&root_, &nd.link, replay_compare<Rec>); rc != 0) {
        if (insert_failed(ifhs[i], rc)) continue;
        release();
        return replay_build::abandoned;
      }
      count_++;
    }
    return replay_build::built;
  }

  Rec *find(uint32_t ifh) const {
    if (root_ == nullptr) return nullptr;
    Rec key{};
    key.ifh = ifh;
    void *found = nullptr;
    if (avl_search(root_, &key, replay_compare<Rec>, &found) != 0) return nullptr;
    return static_cast<Rec *>(found);
  }

  // The host sent these again: they are not stale.
  void clear_marks(uint32_t n, const uint32_t *ifhs) const {
    if (root_ == nullptr || ifhs == nullptr) return;
    for (uint32_t i = 0; i < n; i++)
      if (Rec *rec = find(ifhs[i]); rec != nullptr) rec->mark = 0;
  }

  // Each marked record in handle order, to f(const Rec &) until f answers non-zero.
  template <class F>
  void walk_marked(F &&f) const {
    using Fn = std::remove_reference_t<F>;
    if (root_ == nullptr) return;
    avl_walk(
        root_,
        [](void *payload, void *data) -> int {
          const auto *rec = static_cast<const Rec *>(payload);
          return rec->mark == 0 ? 0 : (*static_cast<Fn *>(data))(*rec);
        },
        &f);
  }

  bool exists() const { return root_ != nullptr; }
  uint32_t count() const { return count_; }

  void release() {
    delete[] nodes_;
    nodes_ = nullptr;
    root_ = nullptr;
    count_ = 0;
  }

 private:
  node *&nodes_;
  avl_node *&root_;
  uint32_t &count_;
};

// The sweep of a stale interface by its type: the row of its type, else `other`.
template <class Rec>
struct sweep_row {
  uint32_t type;
  void (*sweep)(const Rec &);
};
template <class Rec>
struct sweep_hooks {
  uint32_t (*type_of)(const Rec &);
  std::span<const sweep_row<Rec>> rows;
  void (*other)(const Rec &);
};
template <class Rec>
void sweep_by_type(const sweep_hooks<Rec> &hooks, const Rec &rec) {
  const uint32_t type = hooks.type_of(rec);
  for (const sweep_row<Rec> &r : hooks.rows)
    if (r.type == type) return r.sweep(rec);
  if (hooks.other != nullptr) hooks.other(rec);
}

}  // namespace eakit
