// Packet-path host stand-in, the host: its interface table and lookup, aligned blocks, the node table and the
// per-thread runtimes, messages and dispatch rounds, and the plug-in harness.
#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hostos/common/ctl_kit.h"
#include "hostos/sim/ethea/plugin_loader.h"
#include "hostos/sim/spp/spp_ctl.h"
#include "hostos/sim/spp/spp_internal.h"
#include "hostos/thread/thread.h"

using hostos::sim::spp_ctl;

// The host's data a plug-in finds by name.
static spp_main g_spp_mains[SPP_THREADS_MAX];
// Handed to the plug-in by address, as spp_main_thread_id_key; make_key must have run before
// anything reads or sets it.
static pthread_key_t g_spp_thread_key;
static spp_trace_ctl g_spp_trace;

namespace {

// A name's position here is also the index of its stub and of its call counter.
constexpr const char *kHostNames[] = {SPP_HOST_API_NAMES};
constexpr size_t kHostNameCount = sizeof kHostNames / sizeof kHostNames[0];
static_assert(kHostNameCount == 155, "the host's interface table has 155 names");

// The contexts belong to the host once they are here; spp_host_reset frees them.
struct sink_rec {
  std::vector<spp_ctx *> got;
};

struct host_state {
  std::mutex mu;  // the harness's records; nodes and runtimes belong to the packet threads
  std::set<std::string> missing;
  std::vector<std::string> asked;
  std::atomic<uint64_t> stub_calls[kHostNameCount] = {};
  // A caller given a zero handle has nothing to free, so the raw pointers wait here for the reset.
  std::vector<void *> zero_handle_blocks;
  std::atomic<size_t> vectors_live{0};
  std::atomic<uint64_t> ctxs_freed{0};

  // A node's place in this table equals its index field, and entries below n_nodes are filled. The
  // same index selects counter_names, sinks, requested and each runtime's frame.
  spp_node *nodes[SPP_NODES_MAX] = {};
  uint32_t n_nodes = 0;
  std::vector<std::vector<std::string>> counter_names;  // per node
  sink_rec sinks[SPP_NODES_MAX];
  // Atomic because deliver reads a handler without holding mu.
  std::atomic<spp_msg_handler_fn> handlers[64] = {};
  spp_node_main runtimes[SPP_THREADS_MAX] = {};
  std::atomic<uint8_t> requested[SPP_NODES_MAX] = {};  // made runnable from outside a packet thread
  // Frames handed to a node on a given packet thread (hostos_spp_frame_in), kept under mu until its round takes
  // them; the round's copy goes through the thread's scratch vector.
  std::vector<spp_ctx *> inbound[SPP_THREADS_MAX][SPP_NODES_MAX];
  // Spares a round the scan of all nodes when nothing new was handed in.
  bool inbound_any[SPP_THREADS_MAX] = {};
  spp_ctx *scratch[SPP_THREADS_MAX][SPP_FRAME_MAX] = {};

  std::condition_variable cv;
  bool ring_left[SPP_THREADS_MAX] = {};  // a packet thread's ring still holds nodes (kept under mu by the thread)
  // running stays true until the threads are joined; while it is set, delivery and rounds on the
  // caller's thread do nothing.
  bool running = false, stopping = false;
  uint32_t busy = 0;  // threads inside a delivery or a round
  std::atomic<uint64_t> wakes{0};
  std::vector<pthread_t> threads;

  void *lib = nullptr;
  spp_register_fn reg = nullptr;
  spp_deregister_fn dereg = nullptr;
  std::string error;
};

// Each packet thread's main record carries its own port-mapper handle (any non-NULL value will do).
void fresh_mains() {
  for (uint32_t i = 0; i < SPP_THREADS_MAX; i++) g_spp_mains[i] = spp_main{i, 0, &g_spp_mains[i]};
}

host_state &hs() {
  static host_state *s = [] {
    fresh_mains();
    return new host_state;
  }();  // never destroyed: packet threads may outlive static destruction
  return *s;
}

std::once_flag g_key_once;
void make_key() { pthread_key_create(&g_spp_thread_key, nullptr); }

// The packet thread the caller is (1-based in the key), or -1.
int packet_thread() {
  std::call_once(g_key_once, make_key);
  const auto v = reinterpret_cast<uintptr_t>(pthread_getspecific(g_spp_thread_key));
  return v == 0 ? -1 : static_cast<int>(v - 1);
}

// ---- The fifteen entries ----

void *host_malloc_aligned(size_t size, size_t align, uint64_t *handle) {
  if (auto err = spp_ctl().enter(HOSTOS_SPP_OP_MALLOC_ALIGNED)) return nullptr;
  // Power-of-two test: 64 & 63 is 0 and passes, 48 & 47 is 32 and fails. The size limit keeps size
  // + align below from wrapping, even for the largest power of two.
  if (handle == nullptr || align == 0 || (align & (align - 1)) != 0 || size > (SIZE_MAX >> 1)) return nullptr;
  // The extra align bytes leave room to round up. With align 64, a raw address of 0x1010 becomes
  // 0x1040. The handle carries the raw address, since that is the one free() accepts.
  auto *raw = static_cast<uint8_t *>(std::malloc(size + align));
  if (raw == nullptr) return nullptr;
  const uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + align - 1) & ~(uintptr_t{align} - 1);
  host_state &s = hs();
  std::lock_guard l(s.mu);
  if (spp_ctl().enter(HOSTOS_SPP_OP_ALIGNED_HANDLE)) {
    s.zero_handle_blocks.push_back(raw);
    *handle = 0;
  } else {
    *handle = reinterpret_cast<uint64_t>(raw);
  }
  return reinterpret_cast<void *>(at);
}

// Callers hold s.mu, as they do for add_node.
uint32_t find_node(host_state &s, const char *name) {
  for (uint32_t i = 0; i < s.n_nodes; i++)
    if (std::strcmp(s.nodes[i]->name, name) == 0) return i;
  return SPP_NODE_INVALID;
}

// A node record with its name; a sink until a function is given.
uint32_t add_node(host_state &s, const char *name) {
  if (s.n_nodes == SPP_NODES_MAX) return SPP_NODE_INVALID;
  auto *n = static_cast<spp_node *>(std::calloc(1, sizeof(spp_node)));
  char *copy = strdup(name);
  if (n == nullptr || copy == nullptr) {
    std::free(n);
    std::free(copy);
    return SPP_NODE_INVALID;
  }
  // Not NULL: dispatch_round and the reset compare with this marker, and would take a NULL for a
  // real vector.
  n->pending = SPP_VECTOR_EMPTY;
  n->index = s.n_nodes;
  n->name = copy;
  // Added for sinks too, so that counter_names keeps one entry per node at the node's own index.
  s.counter_names.emplace_back();
  // Every thread has its own frame for every node, so two threads can send to one node without
  // sharing a frame. Node 3 gets the handle 0xF003.
  for (spp_node_main &rt : s.runtimes) {
    spp_frame &f = rt.frames[n->index];
    f.node = n->index;
    f.active = 1;
    f.handle = 0xF000u + n->index;
  }
  s.nodes[s.n_nodes] = n;
  return s.n_nodes++;
}

uint32_t host_create_node(const char *name, spp_node_fn fn, uint32_t, const char *const *next_names,
                          const char *const *counter_names) {
  if (spp_ctl().enter(HOSTOS_SPP_OP_CREATE_NODE, hostos_ctl_key_name(name))) return SPP_NODE_INVALID;
  if (name == nullptr || fn == nullptr) return SPP_NODE_INVALID;
  host_state &s = hs();
  std::lock_guard l(s.mu);
  // A name first seen as another node's next already has a record as a sink. It is completed in
  // place and keeps its index, so next arrays that refer to it stay right.
  uint32_t idx = find_node(s, name);
  if (idx != SPP_NODE_INVALID && s.nodes[idx]->fn != nullptr) return SPP_NODE_INVALID;  // a name is one node
  if (idx == SPP_NODE_INVALID) idx = add_node(s, name);
  if (idx == SPP_NODE_INVALID) return SPP_NODE_INVALID;
  spp_node *n = s.nodes[idx];
  uint32_t nn = 0;
  for (; next_names != nullptr && next_names[nn] != nullptr; nn++) {
    // Reached only when one more name follows, so exactly SPP_NEXT_MAX names are accepted.
    if (nn == SPP_NEXT_MAX) return SPP_NODE_INVALID;
    uint32_t t = find_node(s, next_names[nn]);
    if (t == SPP_NODE_INVALID) t = add_node(s, next_names[nn]);
    if (t == SPP_NODE_INVALID) return SPP_NODE_INVALID;
    n->next[nn] = t;
  }
  std::vector<std::string> &names = s.counter_names[idx];
  for (size_t i = 0; counter_names != nullptr && counter_names[i] != nullptr; i++) names.emplace_back(counter_names[i]);
  // Exactly one per name: a write past the last is a write past the block.
  n->counters = static_cast<uint64_t *>(std::calloc(names.empty() ? 1 : names.size(), sizeof(uint64_t)));
  if (n->counters == nullptr) return SPP_NODE_INVALID;
  n->n_counters = static_cast<uint32_t>(names.size());
  n->n_next = static_cast<uint16_t>(nn);
  // Set last: a failure above leaves fn NULL, so dispatch still treats the record as a sink and
  // never calls a half-built node.
  n->fn = fn;
  return idx;
}

spp_node **host_get_nodes() { return hs().nodes; }

// A caller that is not a packet thread gets the runtime of thread 0.
spp_node_main *host_node_main() {
  const int t = packet_thread();
  return &hs().runtimes[t < 0 ? 0 : t];
}

// Never smaller than SPP_FRAME_MAX entries, whatever count asks for; the entries start as NULL.
void *host_sf_alloc(uint32_t count = SPP_FRAME_MAX) {
  void *v = std::calloc(count < SPP_FRAME_MAX ? SPP_FRAME_MAX : count, sizeof(spp_ctx *));
  if (v != nullptr) hs().vectors_live.fetch_add(1, std::memory_order_relaxed);
  return v;
}

// Frees the array alone. Contexts still in it must be freed first, with host_ctx_free_chain, or
// have moved elsewhere. NULL and the empty marker are no vectors and leave the live count as it
// is.
void host_sf_free(void *vector) {
  if (vector == nullptr || vector == SPP_VECTOR_EMPTY) return;
  hs().vectors_live.fetch_sub(1, std::memory_order_relaxed);
  std::free(vector);
}

// Clears each slot but keeps the vector, which its owner still has to free.
void host_ctx_free_chain(spp_ctx **vector, uint32_t count) {
  if (vector == nullptr) return;
  for (uint32_t i = 0; i < count; i++) {
    hostos_spp_ctx_free(vector[i]);
    vector[i] = nullptr;
  }
  hs().ctxs_freed.fetch_add(count, std::memory_order_relaxed);
}

// A NULL fn removes the handler, after which deliver frees messages for that id. The release store
// pairs with the acquire load in deliver.
int host_set_handler(uint32_t id, spp_msg_handler_fn fn) {
  host_state &s = hs();
  if (id >= std::size(s.handlers)) return EINVAL;
  s.handlers[id].store(fn, std::memory_order_release);
  return 0;
}

void ring_add(spp_node_main &rt, uint32_t idx) {
  // One bit per node, so a node sits in the ring at most once: index 70 is bit 6 of word 1.
  // Without the bit, repeated requests would overrun the ring.
  uint64_t &word = rt.runnable[idx / 64];
  const uint64_t bit = uint64_t{1} << (idx % 64);
  if ((word & bit) != 0) return;
  word |= bit;
  rt.ring[rt.ring_tail] = idx;
  rt.ring_tail = (rt.ring_tail + 1) % SPP_NODES_MAX;
}

void host_make_runnable(spp_node *node) {
  if (node == nullptr || node->index >= SPP_NODES_MAX) return;
  const int t = packet_thread();
  // A packet thread owns its ring and may add to it without a lock. Other threads only set a flag,
  // which the next round of thread 0 moves into its ring.
  if (t >= 0) {
    ring_add(hs().runtimes[t], node->index);
    return;
  }
  // The release store lets the round that takes the flag see what the caller wrote before, such as
  // the pending vector. The flag wakes nobody; host_dispatch does that.
  hs().requested[node->index].store(1, std::memory_order_release);
}

size_t dispatch_round(int t);

void host_dispatch() {
  const int t = packet_thread();
  // On a packet thread the round runs at once, inside the caller; elsewhere the call only wakes
  // the threads.
  if (t >= 0) {
    dispatch_round(t);
    return;
  }
  host_state &s = hs();
  // Taking mu before notifying closes the gap in which a packet thread has found no work but is
  // not yet asleep and would miss the wake-up.
  std::lock_guard l(s.mu);
  s.wakes.fetch_add(1, std::memory_order_relaxed);
  s.cv.notify_all();
}

// ---- Dispatch ----

void sink_take(host_state &s, spp_node_main &rt, uint32_t idx) {
  spp_frame &f = rt.frames[idx];
  std::lock_guard l(s.mu);
  for (uint32_t i = 0; i < f.count; i++) s.sinks[idx].got.push_back(f.ctx[i]);
  // The sink owns the contexts now; with the count left standing, the reset would free them a
  // second time.
  f.count = 0;
  f.pending = 0;
}

// Nodes with frames handed in for thread t join its ring.
void take_inbound(host_state &s, spp_node_main &rt, int t) {
  std::lock_guard l(s.mu);
  if (!s.inbound_any[t]) return;
  // The flag stands for new arrivals only. Contexts a node leaves behind come back through the
  // ring, when dispatch_round adds the node again.
  s.inbound_any[t] = false;
  for (uint32_t i = 0; i < SPP_NODES_MAX; i++)
    if (!s.inbound[t][i].empty()) ring_add(rt, i);
}

// Runs a node over the frame handed in for it on thread t (at most a frame's worth): what it leaves (the runtime's
// deferred count grows by it) goes back in front. True when some remain.
bool run_inbound(host_state &s, spp_node_main &rt, int t, spp_node *n) {
  std::vector<spp_ctx *> &in = s.inbound[t][n->index];
  spp_ctx **v = s.scratch[t];
  uint32_t count;
  {
    std::lock_guard l(s.mu);
    // Contexts move to the scratch vector so that the node function runs without mu;
    // hostos_spp_frame_in can add more meanwhile.
    count = static_cast<uint32_t>(std::min<size_t>(in.size(), SPP_FRAME_MAX));
    std::copy(in.begin(), in.begin() + count, v);
    in.erase(in.begin(), in.begin() + count);
  }
  if (count == 0) return false;
  // deferred is a running total, so only its growth over the call counts. With 10 contexts and a
  // total going from 4 to 7, three were left.
  const uint64_t before = rt.deferred;
  const int rc = n->fn(n, v, count, &rt);
  // -1 (no room) and a failure (another non-zero answer) leave the whole frame for a later round.
  const uint64_t left = rc != 0 && rc != 1 ? count : std::min<uint64_t>(rt.deferred - before, count);
  std::lock_guard l(s.mu);
  // Takes the first left entries of v, so a node that defers must have moved those contexts to the
  // front. They go ahead of newer arrivals, which keeps packets in order.
  in.insert(in.begin(), v, v + left);
  return !in.empty();
}

// Every node runnable at the start runs once, in ring order; nodes made runnable meanwhile join the same round.
size_t dispatch_round(int t) {
  host_state &s = hs();
  spp_node_main &rt = s.runtimes[t];
  take_inbound(s, rt, t);
  // Nodes are bound to the first packet thread: a node never runs on two threads at once.
  for (uint32_t i = 0; t == 0 && i < SPP_NODES_MAX; i++)
    if (s.requested[i].exchange(0, std::memory_order_acq_rel) != 0) ring_add(rt, i);
  size_t calls = 0;
  // Nodes with work left are put aside until the loop is over. Added to the ring directly, a node
  // that can make no progress would keep this loop running forever.
  std::vector<uint32_t> again;
  while (rt.ring_head != rt.ring_tail) {
    const uint32_t idx = rt.ring[rt.ring_head];
    rt.ring_head = (rt.ring_head + 1) % SPP_NODES_MAX;
    // Cleared before the node runs, so that a request made during the run, even by the node for
    // itself, enters the ring again instead of being lost.
    rt.runnable[idx / 64] &= ~(uint64_t{1} << (idx % 64));
    spp_node *n = idx < s.n_nodes ? s.nodes[idx] : nullptr;
    if (n == nullptr) continue;
    // Counts one visit, although the node function may run twice in it: over the frames handed in,
    // then over the pending vector.
    calls++;
    if (n->fn == nullptr) {
      sink_take(s, rt, idx);
      continue;
    }
    // With handed-in frames still waiting, the pending vector is not looked at in this visit.
    if (run_inbound(s, rt, t, n)) {
      again.push_back(idx);
      continue;
    }
    // The acquire load makes the vector's contents visible if another thread published it. The
    // node function itself is expected to take it off n->pending; nothing here does.
    void *v = __atomic_load_n(&n->pending, __ATOMIC_ACQUIRE);
    if (v == SPP_VECTOR_EMPTY) continue;
    // Here every non-zero answer brings the node back next round, 1 included, whereas run_inbound
    // treats 1 like 0.
    if (n->fn(n, static_cast<spp_ctx **>(v), n->pending_count, &rt) != 0) again.push_back(idx);
  }
  for (uint32_t idx : again) ring_add(rt, idx);
  return calls;
}

// ---- Threads ----

void deliver(spp_msg *m, uint32_t id) {
  spp_msg_handler_fn fn = id < std::size(hs().handlers) ? hs().handlers[id].load(std::memory_order_acquire) : nullptr;
  if (fn != nullptr) {
    // The handler takes over the vector and its contexts, but not the message: m is freed below,
    // so a handler must not keep the pointer.
    fn(m);
  } else {
    host_ctx_free_chain(m->vector, m->count);
    host_sf_free(m->vector);
  }
  std::free(m);
}

struct queued {
  spp_msg *msg;
  uint32_t id;
};
// Guarded by the host's mu. Like the host state it is never destroyed, so a thread still running
// at exit can use it.
std::deque<queued> &queue() {
  static auto *q = new std::deque<queued>;
  return *q;
}

void *message_thread(void *) {
  host_state &s = hs();
  std::unique_lock l(s.mu);
  while (true) {
    s.cv.wait(l, [&] { return s.stopping || !queue().empty(); });
    // A stop request alone does not end the thread: it wakes with the queue still filled and goes
    // on delivering until the queue is empty.
    if (queue().empty()) break;
    queued q = queue().front();
    queue().pop_front();
    // Raised before the lock is dropped, or hostos_spp_threads_stop could see an empty queue and
    // busy at 0 while a handler still runs.
    s.busy++;
    l.unlock();
    deliver(q.msg, q.id);
    l.lock();
    s.busy--;
    s.cv.notify_all();
  }
  return nullptr;
}

bool requested_any(host_state &s) {
  for (auto &r : s.requested)
    if (r.load(std::memory_order_acquire) != 0) return true;
  return false;
}

// Called by packet thread t only.
bool has_work(host_state &s, int t) {
  const spp_node_main &rt = s.runtimes[t];
  // The ring changes without mu, so other threads must not read it. Its owner records the answer
  // here under mu, for hostos_spp_threads_stop to read.
  s.ring_left[t] = rt.ring_head != rt.ring_tail || s.inbound_any[t];
  return s.ring_left[t] || (t == 0 && requested_any(s));
}

void *packet_thread_main(void *arg) {
  const auto t = static_cast<int>(reinterpret_cast<uintptr_t>(arg));
  std::call_once(g_key_once, make_key);
  // Stored as t + 1 because an unset key reads as NULL: thread 0 stores 1, and packet_thread
  // subtracts it again.
  pthread_setspecific(g_spp_thread_key, reinterpret_cast<void *>(static_cast<uintptr_t>(t + 1)));
  host_state &s = hs();
  std::unique_lock l(s.mu);
  while (true) {
    s.cv.wait(l, [&] { return s.stopping || has_work(s, t); });
    // Checked again after the wait, so that a stopping thread first finishes the work it still
    // has.
    if (!has_work(s, t)) break;
    s.busy++;
    l.unlock();
    dispatch_round(t);
    l.lock();
    s.busy--;
    s.cv.notify_all();
  }
  return nullptr;
}

void stop_threads(host_state &s) {
  std::vector<pthread_t> threads;
  {
    std::unique_lock l(s.mu);
    if (!s.running) return;
    s.stopping = true;
    s.cv.notify_all();
    // The list is taken under mu but joined without it, since the threads need mu to leave their
    // loops.
    threads.swap(s.threads);
  }
  for (pthread_t th : threads) pthread_join(th, nullptr);
  std::lock_guard l(s.mu);
  s.running = false;
  s.stopping = false;
}

struct entry_row {
  const char *name;
  void *addr;
};

// Searched before the stubs, up to the row with a NULL name. All these names are also in
// kHostNames, so a row missing here would quietly fall back to a stub.
const entry_row *real_entries() {
  static const entry_row rows[] = {
      {"malloc_aligned", reinterpret_cast<void *>(&host_malloc_aligned)},
      {"spp_create_node", reinterpret_cast<void *>(&host_create_node)},
      {"spp_get_nodes", reinterpret_cast<void *>(&host_get_nodes)},
      {"spp_get_node_main_vectorized", reinterpret_cast<void *>(&host_node_main)},
      {"spp_mains", static_cast<void *>(g_spp_mains)},
      {"spp_main_thread_id_key", static_cast<void *>(&g_spp_thread_key)},
      {"spp_sf_free", reinterpret_cast<void *>(&host_sf_free)},
      {"spp_ctx_free_chain", reinterpret_cast<void *>(&host_ctx_free_chain)},
      {"spp_msg_api_set_handler", reinterpret_cast<void *>(&host_set_handler)},
      {"spp_dispatch_make_node_runnable", reinterpret_cast<void *>(&host_make_runnable)},
      {"spp_dispatch", reinterpret_cast<void *>(&host_dispatch)},
      {"spp_trace_data", static_cast<void *>(&g_spp_trace)},
      {"parser_add_top_level_cmd", hostos::sim::spp_parser_add_entry()},
      {"plugin_get_spp_ui_retval", hostos::sim::spp_ui_get_entry()},
      {"plugin_set_spp_ui_retval", hostos::sim::spp_ui_set_entry()},
      {nullptr, nullptr},
  };
  return rows;
}

// The other names: a stub per row that counts its call and answers an error of ours.
template <size_t I>
long host_stub() {
  hs().stub_calls[I].fetch_add(1, std::memory_order_relaxed);
  return -ENOSYS;
}
// Builds one function per index, so that stub i counts calls for kHostNames[i]; a single shared
// function could not tell which name was called.
template <size_t... I>
constexpr auto make_stubs(std::index_sequence<I...>) {
  return std::array<long (*)(), sizeof...(I)>{&host_stub<I>...};
}
const auto kStubs = make_stubs(std::make_index_sequence<kHostNameCount>{});

// Answers kHostNameCount for an unknown name, so callers compare with that before indexing.
size_t name_index(const char *name) {
  for (size_t i = 0; i < kHostNameCount; i++)
    if (std::strcmp(kHostNames[i], name) == 0) return i;
  return kHostNameCount;
}

}  // namespace

namespace hostos::sim {

void spp_host_reset() {
  host_state &s = hs();
  // The threads must be gone first: what follows frees nodes and clears rings that they use
  // without mu.
  stop_threads(s);
  std::lock_guard l(s.mu);
  // Messages nobody delivered still own their vector and contexts.
  for (queued &q : queue()) {
    host_ctx_free_chain(q.msg->vector, q.msg->count);
    host_sf_free(q.msg->vector);
    std::free(q.msg);
  }
  queue().clear();
  for (uint32_t i = 0; i < s.n_nodes; i++) {
    spp_node *n = s.nodes[i];
    // Contexts can wait in four places per node: the pending vector, each thread's frame, the
    // frames handed in, and the sink's list. All are emptied before the record is freed.
    if (n->pending != SPP_VECTOR_EMPTY) {
      host_ctx_free_chain(static_cast<spp_ctx **>(n->pending), n->pending_count);
      host_sf_free(n->pending);
    }
    for (spp_node_main &rt : s.runtimes)
      for (uint32_t k = 0; k < rt.frames[i].count; k++) hostos_spp_ctx_free(rt.frames[i].ctx[k]);
    for (auto &per_thread : s.inbound) {
      for (spp_ctx *c : per_thread[i]) hostos_spp_ctx_free(c);
      per_thread[i].clear();
    }
    for (spp_ctx *c : s.sinks[i].got) hostos_spp_ctx_free(c);
    s.sinks[i].got.clear();
    std::free(n->counters);
    std::free(const_cast<char *>(n->name));
    std::free(n);
    s.nodes[i] = nullptr;
  }
  s.n_nodes = 0;
  s.counter_names.clear();
  // Also clears the rings and runnable bits, which would otherwise carry old indices over to new
  // nodes.
  for (spp_node_main &rt : s.runtimes) rt = spp_node_main{};
  for (auto &r : s.requested) r.store(0);
  for (auto &h : s.handlers) h.store(nullptr);
  for (auto &c : s.stub_calls) c.store(0);
  for (bool &left : s.ring_left) left = false;
  for (bool &any : s.inbound_any) any = false;
  for (void *raw : s.zero_handle_blocks) std::free(raw);
  s.zero_handle_blocks.clear();
  s.missing.clear();
  s.asked.clear();
  // Zeroed after the frees above, since those change both counts.
  s.vectors_live.store(0);
  s.ctxs_freed.store(0);
  g_spp_trace = spp_trace_ctl{};
  fresh_mains();
  // Takes the command side's lock while mu is held. Code holding that lock must therefore not call
  // anything that takes mu.
  spp_cli_reset();
}

}  // namespace hostos::sim

extern "C" {

size_t hostos_spp_host_names(void) { return kHostNameCount; }
const char *hostos_spp_host_name(size_t i) { return i < kHostNameCount ? kHostNames[i] : nullptr; }

void *hostos_spp_lookup(const char *name) {
  host_state &s = hs();
  {
    std::lock_guard l(s.mu);
    // Recorded before the check for missing names, so refused names show up in the list as well;
    // NULL is recorded as an empty name.
    s.asked.emplace_back(name != nullptr ? name : "");
    if (name == nullptr || s.missing.count(name) != 0) return nullptr;
  }
  for (const entry_row *r = real_entries(); r->name != nullptr; r++)
    if (std::strcmp(r->name, name) == 0) return r->addr;
  // A name outside the table gets NULL, while a known one without a real entry gets its stub.
  const size_t i = name_index(name);
  return i < kHostNameCount ? reinterpret_cast<void *>(kStubs[i]) : nullptr;
}

void hostos_spp_set_missing(const char *name) {
  std::lock_guard l(hs().mu);
  if (name != nullptr) hs().missing.insert(name);
}
size_t hostos_spp_lookups(void) {
  std::lock_guard l(hs().mu);
  return hs().asked.size();
}
const char *hostos_spp_lookup_at(size_t i) {
  std::lock_guard l(hs().mu);
  // Points into the recorded list, so the text is good only until the next lookup or reset; copy
  // it to keep it.
  return i < hs().asked.size() ? hs().asked[i].c_str() : nullptr;
}
uint64_t hostos_spp_stub_calls(const char *name) {
  const size_t i = name != nullptr ? name_index(name) : kHostNameCount;
  return i < kHostNameCount ? hs().stub_calls[i].load() : 0;
}

int hostos_spp_load(const char *path) {
  host_state &s = hs();
  {
    std::lock_guard l(s.mu);
    if (s.lib != nullptr) return EBUSY;
  }
  std::string error;
  // Runs without mu, so that code started by the loading can itself call functions that take it.
  void *lib = hostos::sim::plugin_open(path, 0, error);
  std::lock_guard l(s.mu);
  if (lib == nullptr) {
    s.error = error;
    return ENOENT;
  }
  auto reg = reinterpret_cast<spp_register_fn>(dlsym(lib, "register_thyself"));
  auto dereg = reinterpret_cast<spp_deregister_fn>(dlsym(lib, "deregister_thyself"));
  if (reg == nullptr || dereg == nullptr) {
    s.error = "no register_thyself or deregister_thyself";
    hostos::sim::plugin_close(lib, 0, error);
    return ENOENT;
  }
  s.lib = lib;
  s.reg = reg;
  s.dereg = dereg;
  return 0;
}

int hostos_spp_unload(void) {
  host_state &s = hs();
  void *lib;
  {
    std::lock_guard l(s.mu);
    if (s.lib == nullptr) return ENOENT;
    // Cleared under mu before the reset, so a later register or deregister finds nothing to call.
    // The library stays closed off here even when plugin_close fails below.
    lib = std::exchange(s.lib, nullptr);
    s.reg = nullptr;
    s.dereg = nullptr;
  }
  // The plug-in's node functions and handlers go with it.
  hostos::sim::spp_host_reset();
  std::string error;
  if (hostos::sim::plugin_close(lib, 0, error) != 0) {
    std::lock_guard l(s.mu);
    s.error = error;
    return EIO;
  }
  return 0;
}

const char *hostos_spp_last_error(void) { return hs().error.c_str(); }
void *hostos_spp_sym(const char *name) {
  std::lock_guard l(hs().mu);
  return hs().lib != nullptr && name != nullptr ? dlsym(hs().lib, name) : nullptr;
}

int hostos_spp_register(void) {
  spp_register_fn reg;
  {
    std::lock_guard l(hs().mu);
    // Copied out so that mu is free during the call: register_thyself looks names up through
    // hostos_spp_lookup, which locks mu, and locking it twice on one thread would deadlock.
    reg = hs().reg;
  }
  return reg != nullptr ? reg(&hostos_spp_lookup) : ENOENT;
}

int hostos_spp_deregister(void) {
  spp_deregister_fn dereg;
  {
    std::lock_guard l(hs().mu);
    dereg = hs().dereg;
  }
  if (dereg == nullptr) return ENOENT;
  dereg();
  return 0;
}

spp_ctx **hostos_spp_vector_new(void) { return static_cast<spp_ctx **>(host_sf_alloc()); }
size_t hostos_spp_vectors_live(void) { return hs().vectors_live.load(); }
uint64_t hostos_spp_ctxs_freed(void) { return hs().ctxs_freed.load(); }

spp_node *hostos_spp_node(const char *name) {
  host_state &s = hs();
  std::lock_guard l(s.mu);
  const uint32_t i = name != nullptr ? find_node(s, name) : SPP_NODE_INVALID;
  // The host owns the record; the pointer ends with the next reset.
  return i == SPP_NODE_INVALID ? nullptr : s.nodes[i];
}

uint64_t hostos_spp_counter(const char *node, const char *counter) {
  host_state &s = hs();
  std::lock_guard l(s.mu);
  const uint32_t i = node != nullptr ? find_node(s, node) : SPP_NODE_INVALID;
  if (i == SPP_NODE_INVALID || counter == nullptr) return UINT64_MAX;
  // Position k in the names is position k in the node's counters. A sink has no names, so its NULL
  // counters are never read.
  const auto &names = s.counter_names[i];
  for (size_t k = 0; k < names.size(); k++)
    if (names[k] == counter) return __atomic_load_n(&s.nodes[i]->counters[k], __ATOMIC_RELAXED);
  return UINT64_MAX;
}

const char *hostos_spp_counter_name(const char *node, uint32_t k) {
  host_state &s = hs();
  std::lock_guard l(s.mu);
  const uint32_t i = node != nullptr ? find_node(s, node) : SPP_NODE_INVALID;
  if (i == SPP_NODE_INVALID || k >= s.counter_names[i].size()) return nullptr;
  return s.counter_names[i][k].c_str();
}

size_t hostos_spp_sink_count(const char *node) {
  host_state &s = hs();
  std::lock_guard l(s.mu);
  const uint32_t i = node != nullptr ? find_node(s, node) : SPP_NODE_INVALID;
  return i == SPP_NODE_INVALID ? 0 : s.sinks[i].got.size();
}

spp_ctx *hostos_spp_sink_ctx(const char *node, size_t k) {
  host_state &s = hs();
  std::lock_guard l(s.mu);
  const uint32_t i = node != nullptr ? find_node(s, node) : SPP_NODE_INVALID;
  return i == SPP_NODE_INVALID || k >= s.sinks[i].got.size() ? nullptr : s.sinks[i].got[k];
}

spp_msg_handler_fn hostos_spp_msg_handler(uint32_t id) {
  return id < std::size(hs().handlers) ? hs().handlers[id].load() : nullptr;
}
spp_trace_ctl *hostos_spp_trace(void) { return &g_spp_trace; }
spp_node_main *hostos_spp_runtime(uint32_t i) { return i < SPP_THREADS_MAX ? &hs().runtimes[i] : nullptr; }

int hostos_spp_ctx_chain(spp_ctx *ctx, uint32_t n, spp_resource *res) {
  // A context takes one chain only; a second call on it gets EINVAL once the first has linked a
  // buffer.
  if (ctx == nullptr || ctx->buf != nullptr) return EINVAL;
  // at is the link to fill next, first ctx->buf and then each buffer's next, so the chain keeps
  // its order and the first buffer needs no special case.
  spp_buf **at = &ctx->buf;
  for (uint32_t i = 0; i < n; i++) {
    auto *b = static_cast<spp_buf *>(std::calloc(1, sizeof(spp_buf)));
    // The buffers made so far stay linked to ctx and go when it is freed.
    if (b == nullptr) return ENOMEM;
    b->ref = res;
    b->pending = 1;
    if (res != nullptr) res->use_count++;
    *at = b;
    at = &b->next;
  }
  return 0;
}

int hostos_spp_post(uint32_t id, spp_ctx *const *ctxs, uint32_t count) {
  if (count > UINT16_MAX || (ctxs == nullptr && count != 0)) return EINVAL;
  auto *m = static_cast<spp_msg *>(std::calloc(1, sizeof(spp_msg)));
  auto *v = static_cast<spp_ctx **>(host_sf_alloc(count));
  if (m == nullptr || v == nullptr) {
    // Either allocation may have succeeded, and both calls accept NULL. The contexts still belong
    // to the caller in this case.
    std::free(m);
    host_sf_free(v);
    return ENOMEM;
  }
  for (uint32_t i = 0; i < count; i++) v[i] = ctxs[i];
  m->count = count;
  m->vector = v;
  host_state &s = hs();
  std::lock_guard l(s.mu);
  queue().push_back(queued{m, id});
  s.cv.notify_all();
  return 0;
}

size_t hostos_spp_deliver(void) {
  host_state &s = hs();
  size_t n = 0;
  while (true) {
    queued q;
    {
      std::lock_guard l(s.mu);
      // Checked before every message, because the host's own thread does the delivering while the
      // threads run.
      if (s.running || queue().empty()) return n;
      q = queue().front();
      queue().pop_front();
    }
    // Delivered without mu, so a handler can post again; this loop then delivers that message as
    // well.
    deliver(q.msg, q.id);
    n++;
  }
}

size_t hostos_spp_dispatch_round(void) { return hostos_spp_dispatch_round_on(0); }

size_t hostos_spp_dispatch_round_on(uint32_t t) {
  if (hs().running || t >= SPP_THREADS_MAX) return 0;
  std::call_once(g_key_once, make_key);
  // The caller poses as packet thread t for the round, so node functions reach the runtime and
  // ring of t. The old value comes back afterwards, which keeps a call from inside another round
  // correct.
  void *old = pthread_getspecific(g_spp_thread_key);
  pthread_setspecific(g_spp_thread_key, reinterpret_cast<void *>(uintptr_t{t} + 1));
  const size_t calls = dispatch_round(static_cast<int>(t));
  pthread_setspecific(g_spp_thread_key, old);
  return calls;
}

int hostos_spp_frame_in(uint32_t t, const char *node, spp_ctx *const *ctxs, uint32_t count) {
  if (t >= SPP_THREADS_MAX || node == nullptr || (ctxs == nullptr && count != 0)) return EINVAL;
  host_state &s = hs();
  std::lock_guard l(s.mu);
  const uint32_t i = find_node(s, node);
  // Sinks are refused because a sink only collects what arrives in its frame: nothing would ever
  // take contexts from its inbound list.
  if (i == SPP_NODE_INVALID || s.nodes[i]->fn == nullptr) return EINVAL;
  // Appended behind contexts already waiting for this node on this thread, so they are run in the
  // order handed in.
  s.inbound[t][i].insert(s.inbound[t][i].end(), ctxs, ctxs + count);
  s.inbound_any[t] = true;
  s.cv.notify_all();
  return 0;
}

int hostos_spp_threads_start(uint32_t n) {
  if (n == 0 || n > SPP_THREADS_MAX) return EINVAL;
  host_state &s = hs();
  std::lock_guard l(s.mu);
  if (s.running) return EBUSY;
  // Set while mu is held, so the new threads wait in their first lock until all of them have been
  // created.
  s.running = true;
  pthread_t th;
  int rc = hostos_thread_create_masked(&th, nullptr, &message_thread, nullptr);
  if (rc == 0) s.threads.push_back(th);
  for (uint32_t i = 0; rc == 0 && i < n; i++) {
    rc = hostos_thread_create_masked(&th, nullptr, &packet_thread_main, reinterpret_cast<void *>(uintptr_t{i}));
    if (rc == 0) s.threads.push_back(th);
  }
  // After a failed creation running stays true and the threads already started go on, so
  // hostos_spp_threads_stop is still needed to join them.
  return rc;
}

void hostos_spp_threads_stop(void) {
  host_state &s = hs();
  {
    // Everything posted is delivered and every packet thread is idle before the threads are told to end.
    std::unique_lock l(s.mu);
    s.cv.wait(l, [&] {
      // An empty queue is not enough: a handler or node counted in busy may still post messages or
      // make nodes runnable.
      if (!queue().empty() || s.busy != 0) return false;
      for (bool left : s.ring_left)
        if (left) return false;
      return !requested_any(s);
    });
  }
  stop_threads(s);
}

}  // extern "C"
