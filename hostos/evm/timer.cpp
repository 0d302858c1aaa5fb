// Managed timer trees, event timers and the POSIX-timer bridge, all on the one clock. Due leaves are expired by
// whichever thread notices first (a dispatcher, or the thread that moved the virtual clock); the expiry only
// queues a pulse, so the handlers run on the owning managers' threads.
#include <errno.h>

#include <algorithm>
#include <memory>

#include "hostos/clock/clock.h"
#include "hostos/common/c_entry.h"
#include "hostos/evm/evm.h"
#include "hostos/evm/evm_ctl.h"
#include "hostos/evm/evm_internal.h"

namespace hostos_evm {

std::unordered_set<Tree *> &g_trees = *new std::unordered_set<Tree *>;
std::unordered_set<Leaf *> &g_leaves = *new std::unordered_set<Leaf *>;
// The armed leaves of all trees share one map, so its first entry is the next to expire. A leaf is
// here only while Armed; once Expired it sits in its tree's own map, under the same key.
std::map<Key, Leaf *> &g_armed = *new std::map<Key, Leaf *>;

namespace {

constexpr uint64_t kNsPerSec = 1000000000ull;
// Second half of every Key. It grows with each arming, so keys are unique even when due times are
// equal.
uint64_t g_seq = 0;
std::unordered_map<int, Tree *> &g_etimers = *new std::unordered_map<int, Tree *>;
int g_next_etimer = 1;
std::unordered_map<uintptr_t, Tree *> &g_ptimers = *new std::unordered_map<uintptr_t, Tree *>;
uintptr_t g_next_ptimer = 1;

// Clamps instead of wrapping: a wrapped sum would put a very long delay in the past and expire it
// at once.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The largest count of seconds that fits is 18446744073; anything above gives UINT64_MAX. 2 s and
// 5 ns give 2000000005.
uint64_t sat_ns(uint64_t sec, uint64_t nsec) {
  if (sec > UINT64_MAX / kNsPerSec) return UINT64_MAX;
  return sat_add(sec * kNsPerSec, nsec);
}

using Leaves = std::map<Key, Leaf *>;

// Out of memory the leaf stays as it was (its new place is made before the old one is left).
void arm(Leaf *l, uint64_t delay_ns) {
  // With the clock at 5000, a delay of 200 and g_seq at 7 the key is {5200, 8}. g_seq moves on
  // only after the node exists, so a failed allocation uses up no number.
  const Key key{sat_add(hostos_clock_mono_ns(), delay_ns), g_seq + 1};
  auto entry = hostos::c_entry_node<Leaves>(key, l);
  disarm(l);
  ++g_seq;
  l->key = key;
  l->state = LeafState::Armed;
  g_armed.insert(std::move(entry));
  if (Manager *m = tree_owner(l->tree)) wake(m);  // its wait deadline may now be earlier
}

Leaf *valid_leaf(void *p) {
  auto *l = static_cast<Leaf *>(p);
  if (!p || !g_leaves.count(l)) {
    errno = EINVAL;
    return nullptr;
  }
  return l;
}

Tree *valid_tree(void *p) {
  auto *t = static_cast<Tree *>(p);
  if (!p || !g_trees.count(t)) {
    errno = EINVAL;
    return nullptr;
  }
  return t;
}

// Out of memory nothing is made: the leaf and its two index entries are built before either is listed.
Leaf *new_leaf(Tree *t, int type, void *ctx) {
  using Set = std::unordered_set<Leaf *>;
  auto l = std::make_unique<Leaf>();
  l->tree = t;
  l->type = type;
  l->ctx = ctx;
  auto in_tree = hostos::c_entry_node<Set>(l.get());
  auto in_all = hostos::c_entry_node<Set>(l.get());
  // Inserting a ready node allocates no node, but the set may still grow its buckets. Reserving
  // room in both sets first means neither insert has to, so the leaf cannot end up in only one.
  t->leaves.reserve(t->leaves.size() + 1);
  g_leaves.reserve(g_leaves.size() + 1);
  t->leaves.insert(std::move(in_tree));
  g_leaves.insert(std::move(in_all));
  return l.release();
}

void free_leaf(Leaf *l) {
  disarm(l);
  l->tree->leaves.erase(l);
  g_leaves.erase(l);
  delete l;
}

// Works from any state: arm drops an armed or expired leaf from its map before placing it again,
// which is why start and update are the same. A pulse already queued is not recalled, so its
// handler may find nothing expired.
int start(void *leaf, mgd_timer_interval_t iv) {
  return hostos::c_entry_errno(-1, [&] {
    std::lock_guard<std::mutex> lk(g_mu);
    Leaf *l = valid_leaf(leaf);
    if (!l || l->tree->kind == TreeKind::Posix) {
      errno = EINVAL;
      return -1;
    }
    arm(l, sat_ns(iv.sec, iv.nsec));
    return 0;
  });
}

bool ts_ok(const struct timespec &ts) { return ts.tv_sec >= 0 && ts.tv_nsec >= 0 && ts.tv_nsec < (long)kNsPerSec; }

uint64_t ts_ns(const struct timespec &ts) { return sat_ns((uint64_t)ts.tv_sec, (uint64_t)ts.tv_nsec); }

struct timespec ns_ts(uint64_t ns) {
  struct timespec ts;
  ts.tv_sec = (time_t)(ns / kNsPerSec);
  ts.tv_nsec = (long)(ns % kNsPerSec);
  return ts;
}

Tree *valid_ptimer(timer_t id) {
  auto it = g_ptimers.find((uintptr_t)id);
  if (it == g_ptimers.end()) {
    errno = EINVAL;
    return nullptr;
  }
  return it->second;
}

}  // namespace

// Pulse and POSIX trees store only a code, so their manager is whoever holds that code's
// registration at the moment of the call, and null when there is none. The other attached kinds
// store the manager itself.
Manager *tree_owner(const Tree *t) {
  switch (t->kind) {
    case TreeKind::Pulse:
    case TreeKind::Posix: {
      auto r = g_regs.find(t->code);
      return r == g_regs.end() ? nullptr : r->second.m;
    }
    case TreeKind::Levm:
    case TreeKind::EventTimer:
      return t->owner;
    case TreeKind::Unattached:
      break;
  }
  return nullptr;
}

void queue_tree_pulse(Tree *t) {
  // At most one expiry is outstanding for a tree, however many leaves expire, so a handler must go
  // through every expired leaf, not just one.
  if (t->pending) return;
  Manager *m = tree_owner(t);
  if (!m) return;  // nobody to tell yet; levm_attach_tree_timer pulses for leaves that expired meanwhile
  Item it;
  it.kind = (t->kind == TreeKind::Pulse || t->kind == TreeKind::Posix) ? ItemKind::Pulse : ItemKind::TreePulse;
  it.code = t->code;
  it.src = t;
  enqueue(m, it);  // pending only once queued
  t->pending = true;
}

// The state says which map holds the key, so it must match where the leaf is. An idle leaf is in
// neither map and is left alone.
void disarm(Leaf *l) {
  if (l->state == LeafState::Armed) g_armed.erase(l->key);
  if (l->state == LeafState::Expired) l->tree->expired.erase(l->key);
  l->state = LeafState::Idle;
}

// Out of memory (thrown) the leaf at hand stays armed and due: each leaf's next place and its pulse are made
// before it leaves the armed ones.
void expire_due() {
  uint64_t now = hostos_clock_mono_ns();
  while (!g_armed.empty() && g_armed.begin()->first.first <= now) {
    Leaf *l = g_armed.begin()->second;
    Tree *t = l->tree;
    if (t->kind == TreeKind::Posix) {
      // Periods missed during one clock jump collapse into one pulse (the pulse is pending until dispatched).
      Leaves::node_type next;
      if (t->interval_ns) {
        uint64_t due = l->key.first;
        // The next due time keeps the original phase and lies after now. Due 100, interval 30, now
        // 175: 75 / 30 + 1 = 3 periods, a step of 90, next due 190. With now at exactly 100 it is
        // one period, so 130.
        uint64_t periods = (now - due) / t->interval_ns + 1;
        uint64_t step = periods > UINT64_MAX / t->interval_ns ? UINT64_MAX : periods * t->interval_ns;
        next = hostos::c_entry_node<Leaves>(Key{sat_add(due, step), g_seq + 1}, l);
      }
      if (t->notify) queue_tree_pulse(t);
      g_armed.erase(g_armed.begin());
      l->state = LeafState::Idle;
      // A one-shot timer made no node and stays Idle. A POSIX leaf never becomes Expired: its
      // pulse is the whole report.
      if (next) {
        ++g_seq;
        l->key = next.key();
        l->state = LeafState::Armed;
        g_armed.insert(std::move(next));
      }
      continue;
    }
    auto expired = hostos::c_entry_node<Leaves>(l->key, l);
    queue_tree_pulse(t);
    g_armed.erase(g_armed.begin());
    l->state = LeafState::Expired;
    t->expired.insert(std::move(expired));
  }
}

uint64_t next_due(const Manager *m) {
  // The walk starts at the earliest leaf, so the first one that belongs to m is its deadline.
  // Leaves of other managers ahead of it are stepped over one by one.
  for (auto &e : g_armed)
    if (tree_owner(e.second->tree) == m) return e.first.first;
  return UINT64_MAX;
}

// The tree with its leaves, and its expiry if one is queued.
static void release_tree(Tree *t) {
  // free_leaf erases from t->leaves, so the loop runs over a copy.
  for (Leaf *l : std::vector<Leaf *>(t->leaves.begin(), t->leaves.end())) free_leaf(l);
  purge_source(t);
  g_trees.erase(t);
  delete t;
}

void free_trees_of(const Manager *m) {
  std::vector<Tree *> gone;
  for (Tree *t : g_trees)
    if (t->kind != TreeKind::Posix && tree_owner(t) == m) gone.push_back(t);  // a POSIX timer goes by its id
  for (Tree *t : gone) release_tree(t);
}

}  // namespace hostos_evm

using namespace hostos_evm;

namespace {

// The manager a tree's trigger pulses, as the injection key of its creation (0 for none).
uint64_t tree_trigger_key(const void *trigger) {
  std::lock_guard<std::mutex> lk(g_mu);
  int code = 0;
  // An odd pointer is an event handle carrying its code above the low bit, 43 for code 21; a
  // sigevent is aligned, so its address is even.
  if (trigger && ((uintptr_t)trigger & 1u))
    code = (int)((uintptr_t)trigger >> 1);
  else if (trigger)
    code = sigevent_code(static_cast<const struct sigevent *>(trigger));
  auto r = g_regs.find(code);
  return r == g_regs.end() ? 0 : reinterpret_cast<uintptr_t>(r->second.m);
}

}  // namespace

extern "C" {

// Every call that makes or arms something fails whole out of memory: NULL or -1 with errno ENOMEM, nothing made,
// the timer as it was.
void *mgd_timer_tree_new(const void *trigger, int) {
  return hostos::c_entry_errno<void *>(nullptr, [&]() -> void * {
    if (const int err = ctl_enter(HOSTOS_EVM_OP_TIMER_TREE, tree_trigger_key(trigger))) {
      // Any nonzero answer fails the call; a negative one is the failure that leaves errno at 0.
      errno = err > 0 ? err : 0;
      return nullptr;
    }
    std::lock_guard<std::mutex> lk(g_mu);
    auto t = std::make_unique<Tree>();
    if (trigger && ((uintptr_t)trigger & 1u)) {
      // an event handle from event_async_attach_event
      t->code = (int)((uintptr_t)trigger >> 1);
      t->kind = TreeKind::Pulse;
      // An event handle must name a live registration. A sigevent only has to decode to a code, so
      // its tree may be made while no manager is registered for it.
      if (!g_regs.count(t->code)) t->code = 0;
    } else if (trigger) {
      t->code = sigevent_code(static_cast<const struct sigevent *>(trigger));
      t->kind = TreeKind::Pulse;
    }
    if (t->kind == TreeKind::Pulse && t->code == 0) {
      errno = EINVAL;
      return nullptr;
    }
    g_trees.insert(t.get());
    return t.release();
  });
}

void *mgd_timer_leaf_new(void *tree, int, int type, void *context) {
  return hostos::c_entry_errno<void *>(nullptr, [&]() -> void * {
    std::lock_guard<std::mutex> lk(g_mu);
    Tree *t = valid_tree(tree);
    if (!t || t->kind == TreeKind::Posix) {
      errno = EINVAL;
      return nullptr;
    }
    return new_leaf(t, type, context);
  });
}

int mgd_timer_leaf_start(void *leaf, mgd_timer_interval_t interval) { return start(leaf, interval); }

int mgd_timer_leaf_update(void *leaf, mgd_timer_interval_t interval) { return start(leaf, interval); }

int mgd_timer_leaf_stop(void *leaf) {
  std::lock_guard<std::mutex> lk(g_mu);
  Leaf *l = valid_leaf(leaf);
  if (!l) return -1;
  disarm(l);
  return 0;
}

int mgd_timer_leaf_free(void *leaf) {
  std::lock_guard<std::mutex> lk(g_mu);
  Leaf *l = valid_leaf(leaf);
  // The leaf of a POSIX timer is refused because the hostos_timer_ calls read *leaves.begin()
  // unchecked and rely on there being exactly one.
  if (!l || l->tree->kind == TreeKind::Posix) {
    errno = EINVAL;
    return -1;
  }
  free_leaf(l);
  return 0;
}

int mgd_timer_tree_free(void *tree) {
  std::lock_guard<std::mutex> lk(g_mu);
  Tree *t = valid_tree(tree);
  if (!t || t->kind == TreeKind::Posix) {
    errno = EINVAL;
    return -1;
  }
  release_tree(t);
  return 0;
}

int mgd_timer_leaf_running(void *leaf) {
  std::lock_guard<std::mutex> lk(g_mu);
  Leaf *l = valid_leaf(leaf);
  return l && l->state != LeafState::Idle ? 1 : 0;
}

void *mgd_timer_leaf_get_context(void *leaf) {
  std::lock_guard<std::mutex> lk(g_mu);
  Leaf *l = valid_leaf(leaf);
  return l ? l->ctx : nullptr;
}

int mgd_timer_leaf_set_context(void *leaf, void *context) {
  std::lock_guard<std::mutex> lk(g_mu);
  Leaf *l = valid_leaf(leaf);
  if (!l) return -1;
  l->ctx = context;
  return 0;
}

int mgd_timer_leaf_get_type(void *leaf) {
  std::lock_guard<std::mutex> lk(g_mu);
  Leaf *l = valid_leaf(leaf);
  return l ? l->type : -1;
}

void *mgd_timer_tree_first_expired(void *tree) {
  std::lock_guard<std::mutex> lk(g_mu);
  Tree *t = valid_tree(tree);
  if (!t || t->expired.empty()) return nullptr;
  // Only looks: the same leaf comes back until it is stopped, started again or freed, so a
  // handler's loop must do one of these on each turn.
  return t->expired.begin()->second;
}

int mgd_timer_tree_expired(void *tree) {
  std::lock_guard<std::mutex> lk(g_mu);
  Tree *t = valid_tree(tree);
  return t && !t->expired.empty() ? 1 : 0;
}

int levm_attach_tree_timer(void *levm, void *tree, levm_tree_handler_t handler, void *ctx, int, int, void *) {
  return hostos::c_entry_errno(-1, [&] {
    std::lock_guard<std::mutex> lk(g_mu);
    Manager *m = lookup(levm);
    Tree *t = valid_tree(tree);
    // A tree can be attached when it is new or when its former manager is gone, which shows as
    // kind Levm without an owner. A valid tree in any other state gives EBUSY, other bad arguments
    // EINVAL.
    bool free_tree = t && (t->kind == TreeKind::Unattached || (t->kind == TreeKind::Levm && !t->owner));
    if (!m || !free_tree || !handler) {
      errno = t && !free_tree ? EBUSY : EINVAL;
      return -1;
    }
    // Leaves that expired meanwhile: their pulse is queued before the tree is attached.
    if (!t->expired.empty() && !t->pending) {
      // Built by hand since queue_tree_pulse asks tree_owner, which finds none until the fields
      // below are set.
      Item it;
      it.kind = ItemKind::TreePulse;
      it.src = t;
      enqueue(m, it);
      t->pending = true;
    }
    t->kind = TreeKind::Levm;
    t->owner = m;
    t->lfn = handler;
    t->lctx = ctx;
    // Leaves may have been armed while the tree had no manager, so m has to work out its wait
    // anew.
    if (!t->leaves.empty()) wake(m);
    return 0;
  });
}

int event_timer_attach(void *evm, int, event_timer_handler_t handler, void *ctx) {
  return hostos::c_entry_errno(-1, [&] {
    if (const int err = ctl_enter(HOSTOS_EVM_OP_TIMER_ATTACH, reinterpret_cast<uintptr_t>(evm))) {
      errno = err > 0 ? err : 0;
      return -1;
    }
    std::lock_guard<std::mutex> lk(g_mu);
    Manager *m = lookup(evm);
    if (!m || !handler) {
      errno = EINVAL;
      return -1;
    }
    auto t = std::make_unique<Tree>();
    t->kind = TreeKind::EventTimer;
    t->owner = m;
    t->efn = handler;
    t->ectx = ctx;
    const int id = g_next_etimer;
    auto in_trees = hostos::c_entry_node<std::unordered_set<Tree *>>(t.get());
    auto by_id = hostos::c_entry_node<std::unordered_map<int, Tree *>>(id, t.get());
    g_trees.reserve(g_trees.size() + 1);
    g_etimers.reserve(g_etimers.size() + 1);
    // From here nothing allocates: both nodes and the room for them exist, so the tree gets into
    // both indexes or neither, and the id is used up only on success.
    g_trees.insert(std::move(in_trees));
    g_etimers.insert(std::move(by_id));
    g_next_etimer++;
    t.release();
    return id;
  });
}

void *event_timer_leaf_new(void *evm, int id, void *context) {
  return hostos::c_entry_errno<void *>(nullptr, [&]() -> void * {
    std::lock_guard<std::mutex> lk(g_mu);
    Manager *m = lookup(evm);
    auto it = g_etimers.find(id);
    if (!m || it == g_etimers.end() || it->second->owner != m) {
      errno = EINVAL;
      return nullptr;
    }
    return new_leaf(it->second, 0, context);
  });
}

/* ---- POSIX-timer bridge (declared in clock.h) ---- */

int hostos_timer_create(clockid_t clock, const struct sigevent *sev, timer_t *id) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (!id || !sev || (clock != CLOCK_REALTIME && clock != CLOCK_MONOTONIC)) {
    errno = EINVAL;
    return -1;
  }
  int code = sigevent_code(sev);
  // A SIGEV_NONE timer with no code and no signal number is accepted: it runs and can be read with
  // hostos_timer_gettime but sends nothing.
  bool plain_none = sev->sigev_notify == SIGEV_NONE && code == 0 && sev->sigev_signo == 0;
  if (code == 0 && !plain_none) {
    errno = EINVAL;  // only our own pulses are deliverable; kernel signals are never involved
    return -1;
  }
  return hostos::c_entry_errno(-1, [&] {
    auto t = std::make_unique<Tree>();
    t->kind = TreeKind::Posix;
    t->code = code;
    t->notify = code != 0;
    t->clock = clock;
    const uintptr_t n = g_next_ptimer;
    auto in_trees = hostos::c_entry_node<std::unordered_set<Tree *>>(t.get());
    auto by_id = hostos::c_entry_node<std::unordered_map<uintptr_t, Tree *>>(n, t.get());
    g_trees.reserve(g_trees.size() + 1);
    g_ptimers.reserve(g_ptimers.size() + 1);
    new_leaf(t.get(), 0, nullptr);  // the last step that allocates
    g_trees.insert(std::move(in_trees));
    g_ptimers.insert(std::move(by_id));
    g_next_ptimer++;
    *id = (timer_t)n;
    t.release();
    return 0;
  });
}

int hostos_timer_gettime(timer_t id, struct itimerspec *value) {
  std::lock_guard<std::mutex> lk(g_mu);
  Tree *t = valid_ptimer(id);
  if (!t || !value) {
    errno = EINVAL;
    return -1;
  }
  Leaf *l = *t->leaves.begin();
  uint64_t now = hostos_clock_mono_ns();
  // The leaf's key is monotonic whichever clock the timer was made on. Due at 5000 with now at
  // 3000 leaves 2000; a disarmed timer gives 0.
  uint64_t left = l->state == LeafState::Armed && l->key.first > now ? l->key.first - now : 0;
  if (l->state == LeafState::Armed && left == 0) left = 1;  // due but not yet expired: still armed
  value->it_value = ns_ts(left);
  value->it_interval = ns_ts(t->interval_ns);
  return 0;
}

int hostos_timer_settime(timer_t id, int flags, const struct itimerspec *value, struct itimerspec *old) {
  // Done before the lock below is taken, since hostos_timer_gettime locks g_mu itself.
  if (old && hostos_timer_gettime(id, old) != 0) return -1;
  std::lock_guard<std::mutex> lk(g_mu);
  Tree *t = valid_ptimer(id);
  if (!t || !value || !ts_ok(value->it_value) || !ts_ok(value->it_interval)) {
    errno = EINVAL;
    return -1;
  }
  Leaf *l = *t->leaves.begin();
  uint64_t first = ts_ns(value->it_value);
  if (first == 0) {  // a zero expiry disarms
    disarm(l);
    t->interval_ns = 0;
    return 0;
  }
  if (flags & TIMER_ABSTIME) {
    // Leaves are keyed on monotonic time, so an absolute time becomes a delay from the timer's own
    // clock: 1500 with now at 1000 gives 500. A time already past gives 0, which is due at the
    // next expire_due; only a zero it_value disarms.
    uint64_t now = t->clock == CLOCK_REALTIME ? hostos_clock_wall_ns() : hostos_clock_mono_ns();
    first = first > now ? first - now : 0;
  }
  // Out of memory (ENOMEM) the timer keeps its setting.
  if (hostos::c_entry_errno(-1, [&] {
        arm(l, first);
        return 0;
      }) != 0)
    return -1;
  // Set only after arm succeeded, so a failed call keeps the old interval with the old due time.
  // Zero makes the timer one-shot.
  t->interval_ns = ts_ns(value->it_interval);
  return 0;
}

int hostos_timer_delete(timer_t id) {
  std::lock_guard<std::mutex> lk(g_mu);
  Tree *t = valid_ptimer(id);
  if (!t) return -1;
  g_ptimers.erase((uintptr_t)id);
  // The leaf goes first because free_leaf reaches into its tree, and a queued pulse is purged
  // before the delete because its item points at the tree.
  free_leaf(*t->leaves.begin());
  purge_source(t);
  g_trees.erase(t);
  delete t;
  return 0;
}

/* ---- test control ---- */

int hostos_evm_ctl_pulse_tree(void *tree) {
  std::lock_guard<std::mutex> lk(g_mu);
  Tree *t = valid_tree(tree);
  if (!t || !tree_owner(t)) {
    errno = EINVAL;
    return -1;
  }
  queue_tree_pulse(t);
  return 0;
}

void *hostos_evm_ctl_inject_leaf(void *tree, int type, void *context) {
  std::lock_guard<std::mutex> lk(g_mu);
  Tree *t = valid_tree(tree);
  if (!t || t->kind == TreeKind::Posix) {
    errno = EINVAL;
    return nullptr;
  }
  Leaf *l = new_leaf(t, type, context);
  // The leaf skips g_armed and enters as expired with the current time and a fresh number, so it
  // sorts behind expired leaves that were due earlier, and these come out of
  // mgd_timer_tree_first_expired before it.
  l->key = Key{hostos_clock_mono_ns(), ++g_seq};
  l->state = LeafState::Expired;
  t->expired.emplace(l->key, l);
  queue_tree_pulse(t);
  return l;
}

int hostos_evm_ctl_leaves(void *evm, hostos_evm_leaf_info_t *out, int max) {
  std::lock_guard<std::mutex> lk(g_mu);
  Manager *m = lookup(evm);
  // A max of 0 with a null out is allowed and just counts; the answer is the full number even when
  // it exceeds max.
  if (!m || max < 0 || (max > 0 && !out)) {
    errno = EINVAL;
    return -1;
  }
  std::vector<Leaf *> found;
  for (Leaf *l : g_leaves)
    if (l->state != LeafState::Idle && tree_owner(l->tree) == m) found.push_back(l);
  std::sort(found.begin(), found.end(), [](const Leaf *a, const Leaf *b) { return a->key < b->key; });
  for (size_t i = 0; i < found.size() && i < (size_t)max; ++i) {
    Leaf *l = found[i];
    out[i] = hostos_evm_leaf_info_t{l, l->tree, l->type, l->state == LeafState::Expired ? 1 : 0, l->ctx,
                                    l->key.first};
  }
  return (int)found.size();
}

}  // extern "C"
