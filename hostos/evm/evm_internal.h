// Shared state of the event-manager service. One lock (g_mu) guards every structure here; no callback ever
// runs with it held, so a handler may call any evm function, including destroying its own manager.
#pragma once

#include <pthread.h>
#include <time.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "hostos/evm/evm.h"

namespace hostos_evm {

struct Manager;

// Anything that keeps at most one pulse outstanding: trees, event queues, POSIX timers.
struct Source {
  bool pending = false;
};

enum class ItemKind { Post, Pulse, TreePulse, Fd, Citc };

struct Item {
  ItemKind kind = ItemKind::Post;
  hostos_evm_fn fn = nullptr;
  void *ctx = nullptr;
  int code = 0;  // Pulse
  Source *src = nullptr;
  int fd = -1;  // Fd
  uint64_t gen = 0;
  uint32_t revents = 0;
};

struct Reg {
  Manager *m;
  event_async_handler_t fn;
  void *ctx;
};

// Expiry key: due time on the one clock, then arming order (so equal due times keep their order).
using Key = std::pair<uint64_t, uint64_t>;

enum class TreeKind { Unattached, Pulse, Levm, EventTimer, Posix };
enum class LeafState { Idle, Armed, Expired };

struct Leaf;

struct Tree : Source {
  TreeKind kind = TreeKind::Unattached;
  int code = 0;              // Pulse, Posix: the pulse it sends
  Manager *owner = nullptr;  // Levm, EventTimer
  levm_tree_handler_t lfn = nullptr;
  void *lctx = nullptr;
  event_timer_handler_t efn = nullptr;
  void *ectx = nullptr;
  std::map<Key, Leaf *> expired;
  std::unordered_set<Leaf *> leaves;
  // POSIX timers
  bool notify = false;
  uint64_t interval_ns = 0;
  clockid_t clock = CLOCK_MONOTONIC;
};

struct Leaf {
  Tree *tree = nullptr;
  int type = 0;
  void *ctx = nullptr;
  LeafState state = LeafState::Idle;
  Key key{};
};

struct Watch {
  uint64_t gen = 0;
  bool file = false;
  bool queued = false;
  uint32_t mode = 0;
  hostos_evm_fd_fn fn = nullptr;
  void *ctx = nullptr;
  event_file_handler_t ffn = nullptr;
  void *cookie = nullptr;
};

struct Manager {
  uint64_t evm_face = 0;  // the manager's own address is the evm face
  uint64_t levm_face = 0; // this member's address is the lightweight face
  std::string name;
  bool named = false;
  int epfd = -1;
  int wakefd = -1;
  std::deque<Item> queue;
  std::unordered_map<int, Watch> watches;
  uint64_t watch_gen = 0;
  int refs = 1;  // the creator's, plus one per dispatch call in progress
  bool dead = false;
  bool stopped = false;
  bool told_stopped = false;  // a dispatch call has answered ESHUTDOWN since the stop
  bool levm_only = false;
  bool bound = false;
  pthread_t thread{};
  uint32_t create_flags = 0;  // as given to the creating call, kept for the tests
};

struct Citc : Source {
  size_t depth = 0;
  std::deque<void *> msgs;
  Manager *m = nullptr;
  levm_citc_handler_t fn = nullptr;
  void *ctx = nullptr;
};

struct EvQueue : Source {
  int code = 0;
  size_t depth = 0;
  std::deque<void *> msgs;
};

extern std::mutex g_mu;
// Process-lived (never destroyed): handles stay valid up to the last exit handler.
extern std::unordered_map<int, Reg> &g_regs;
extern std::unordered_set<Tree *> &g_trees;
extern std::unordered_set<Leaf *> &g_leaves;
extern std::map<Key, Leaf *> &g_armed;
extern std::vector<Manager *> &g_mgrs;

// All below: g_mu held.
Manager *lookup(const void *evm_or_levm);
void wake(Manager *m);
void enqueue(Manager *m, const Item &it);
Manager *tree_owner(const Tree *t);
void queue_tree_pulse(Tree *t);
void expire_due();
uint64_t next_due(const Manager *m);  // UINT64_MAX when none
void disarm(Leaf *l);
void purge_source(Source *s);
void detach_citcs(Manager *m);
// Free the timer trees (with their leaves) and event queues that deliver to the manager.
void free_trees_of(const Manager *m);
void free_queues_of(const Manager *m);
// Decodes a sigevent made by event_init_sigevent: its code, or 0.
int sigevent_code(const struct sigevent *sev);
// The control kit's entry for an operation of hostos_evm_op: the injected error to fail with, or 0 to go on.
int ctl_enter(int op, uint64_t key);

}  // namespace hostos_evm
