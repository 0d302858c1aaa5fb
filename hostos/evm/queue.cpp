// CITC handles and event queues: producers on any thread, the consumer's handler on its manager's thread.
#include <errno.h>

#include <memory>

#include "hostos/common/c_entry.h"

#include "hostos/evm/evm.h"
#include "hostos/evm/evm_internal.h"

namespace hostos_evm {
namespace {

constexpr size_t kCitcDepth = 640;
constexpr size_t kQueueDepth = 4096;

// Membership here is what makes a handle valid: a pointer is looked up without being read through,
// so an unknown address is refused and not dereferenced. Both sets are guarded by g_mu.
std::unordered_set<Citc *> &g_citcs = *new std::unordered_set<Citc *>;
std::unordered_set<EvQueue *> &g_queues = *new std::unordered_set<EvQueue *>;

Citc *valid_citc(void *p) {
  auto *c = static_cast<Citc *>(p);
  return p && g_citcs.count(c) ? c : nullptr;
}

EvQueue *valid_queue(void *p) {
  auto *q = static_cast<EvQueue *>(p);
  return p && g_queues.count(q) ? q : nullptr;
}

// Each message gets an event of its own, so two puts give two events. Unlike event_queue_enqueue,
// this neither tests nor sets the source's pending flag.
void queue_citc_event(Citc *c, Manager *m) {
  Item it;
  it.kind = ItemKind::Citc;
  it.src = c;
  enqueue(m, it);
}

}  // namespace

// Queued items point at the queue through src, so they are purged before the delete. Messages
// still held are not freed with it.
static void release_queue(EvQueue *q) {
  purge_source(q);
  g_queues.erase(q);
  delete q;
}

// A queue records only its pulse code, so its manager is found through the registration that code
// has now. Matches are collected first because release_queue erases from the set being walked.
void free_queues_of(const Manager *m) {
  std::vector<EvQueue *> gone;
  for (EvQueue *q : g_queues) {
    auto r = g_regs.find(q->code);
    if (r != g_regs.end() && r->second.m == m) gone.push_back(q);
  }
  for (EvQueue *q : gone) release_queue(q);
}

// Messages stay in the handle. With m null again, citc_put stores without queuing events, and a
// later attach is accepted and queues one event for each message still held.
void detach_citcs(Manager *m) {
  for (Citc *c : g_citcs)
    if (c->m == m) {
      c->m = nullptr;
      c->fn = nullptr;
    }
}

}  // namespace hostos_evm

using namespace hostos_evm;

extern "C" {

// Out of memory every call below fails whole (ENOMEM, or -1 with errno ENOMEM): nothing made, no message
// taken, no event queued.
int citc_handle_create(int depth, int, int, int, void **handle_out) {
  if (!handle_out) return EINVAL;
  return hostos::c_entry([&]() -> int {
    std::lock_guard<std::mutex> lk(g_mu);
    auto c = std::make_unique<Citc>();
    c->depth = depth > 0 ? (size_t)depth : kCitcDepth;
    g_citcs.insert(c.get());
    *handle_out = c.release();
    return 0;
  });
}

int citc_put(void *handle, void *msg) {
  return hostos::c_entry([&]() -> int {
    std::lock_guard<std::mutex> lk(g_mu);
    Citc *c = valid_citc(handle);
    if (!c || !msg) return EINVAL;
    if (c->msgs.size() >= c->depth) return EAGAIN;
    c->msgs.push_back(msg);
    // The message goes in first and is taken back if queuing its event throws, so a failed put
    // leaves nothing behind.
    hostos::c_entry_undo taken([c] { c->msgs.pop_back(); });
    if (c->m) queue_citc_event(c, c->m);
    taken.done();
    return 0;
  });
}

int citc_get(void *handle, void **msg_out) {
  std::lock_guard<std::mutex> lk(g_mu);
  Citc *c = valid_citc(handle);
  if (!c || !msg_out) return EINVAL;
  *msg_out = nullptr;
  // An empty handle also answers 0, with null in *msg_out; citc_put refuses null messages, so null
  // can only mean empty.
  if (c->msgs.empty()) return 0;
  *msg_out = c->msgs.front();
  c->msgs.pop_front();
  return 0;
}

int levm_attach_citc_handle(void *levm, void *handle, levm_citc_handler_t handler, int, void *ctx, int, void *) {
  std::lock_guard<std::mutex> lk(g_mu);
  Manager *m = lookup(levm);
  Citc *c = valid_citc(handle);
  if (!m || !c || !handler) {
    errno = EINVAL;
    return -1;
  }
  if (c->m) {
    errno = EBUSY;
    return -1;
  }
  return hostos::c_entry_errno(-1, [&] {
    // Messages put before the attach: one event each, all or none.
    size_t queued = 0;
    // g_mu is held throughout, so the newest events at the tail are this loop's. If the third of
    // five enqueues throws, queued is 2, the last two items are erased and the handle stays
    // unattached.
    hostos::c_entry_undo events([&] { m->queue.erase(m->queue.end() - (std::ptrdiff_t)queued, m->queue.end()); });
    for (; queued < c->msgs.size(); ++queued) queue_citc_event(c, m);
    events.done();
    c->m = m;
    c->fn = handler;
    c->ctx = ctx;
    return 0;
  });
}

void *event_queue_create(const struct sigevent *sev, unsigned depth) {
  std::lock_guard<std::mutex> lk(g_mu);
  int code = sigevent_code(sev);
  if (code == 0) {
    errno = EINVAL;
    return nullptr;
  }
  return hostos::c_entry_errno<void *>(nullptr, [&] {
    auto q = std::make_unique<EvQueue>();
    q->code = code;
    q->depth = depth ? depth : kQueueDepth;
    g_queues.insert(q.get());
    return static_cast<void *>(q.release());
  });
}

int event_queue_enqueue(void *queue, void *msg) {
  std::lock_guard<std::mutex> lk(g_mu);
  EvQueue *q = valid_queue(queue);
  if (!q || !msg) {
    errno = EINVAL;
    return -1;
  }
  auto r = g_regs.find(q->code);
  if (r == g_regs.end()) {
    errno = EPIPE;  // nobody would ever drain it
    return -1;
  }
  if (q->msgs.size() >= q->depth) {
    errno = EAGAIN;
    return -1;
  }
  return hostos::c_entry_errno(-1, [&] {
    q->msgs.push_back(msg);
    hostos::c_entry_undo taken([q] { q->msgs.pop_back(); });
    // One pulse covers all messages queued while it is pending: three enqueues before a dispatch
    // give one pulse, so the handler has to dequeue until it gets null. The flag is set only after
    // enqueue succeeds, else a failure would suppress later pulses.
    if (!q->pending) {
      Item it;
      it.kind = ItemKind::Pulse;
      it.code = q->code;
      it.src = q;
      enqueue(r->second.m, it);
      q->pending = true;
    }
    taken.done();
    return 0;
  });
}

int event_queue_dequeue(void *queue, void **msg_out) {
  std::lock_guard<std::mutex> lk(g_mu);
  EvQueue *q = valid_queue(queue);
  if (!q || !msg_out) {
    errno = EINVAL;
    return -1;
  }
  *msg_out = nullptr;
  if (q->msgs.empty()) return 0;
  *msg_out = q->msgs.front();
  q->msgs.pop_front();
  return 0;
}

int event_queue_destroy(void *queue) {
  std::lock_guard<std::mutex> lk(g_mu);
  EvQueue *q = valid_queue(queue);
  if (!q) {
    errno = EINVAL;
    return -1;
  }
  if (!q->msgs.empty()) {
    errno = EBUSY;  // the messages are the owner's to free: it drains first
    return -1;
  }
  release_queue(q);
  return 0;
}

}  // extern "C"
