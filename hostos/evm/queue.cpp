// CITC handles and event queues: producers on any thread, the consumer's handler on its manager's thread.
#include <errno.h>

#include "hostos/evm/evm.h"
#include "hostos/evm/evm_internal.h"

namespace hostos_evm {
namespace {

constexpr size_t kCitcDepth = 640;
constexpr size_t kQueueDepth = 4096;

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

void queue_citc_event(Citc *c) {
  Item it;
  it.kind = ItemKind::Citc;
  it.src = c;
  enqueue(c->m, it);
}

}  // namespace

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

int citc_handle_create(int depth, int, int, int, void **handle_out) {
  if (!handle_out) return EINVAL;
  std::lock_guard<std::mutex> lk(g_mu);
  auto *c = new Citc;
  c->depth = depth > 0 ? (size_t)depth : kCitcDepth;
  g_citcs.insert(c);
  *handle_out = c;
  return 0;
}

int citc_put(void *handle, void *msg) {
  std::lock_guard<std::mutex> lk(g_mu);
  Citc *c = valid_citc(handle);
  if (!c || !msg) return EINVAL;
  if (c->msgs.size() >= c->depth) return EAGAIN;
  c->msgs.push_back(msg);
  if (c->m) queue_citc_event(c);
  return 0;
}

int citc_get(void *handle, void **msg_out) {
  std::lock_guard<std::mutex> lk(g_mu);
  Citc *c = valid_citc(handle);
  if (!c || !msg_out) return EINVAL;
  *msg_out = nullptr;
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
  c->m = m;
  c->fn = handler;
  c->ctx = ctx;
  for (size_t i = 0; i < c->msgs.size(); ++i) queue_citc_event(c);  // messages put before the attach
  return 0;
}

void *event_queue_create(const struct sigevent *sev, unsigned depth) {
  std::lock_guard<std::mutex> lk(g_mu);
  int code = sigevent_code(sev);
  if (code == 0) {
    errno = EINVAL;
    return nullptr;
  }
  auto *q = new EvQueue;
  q->code = code;
  q->depth = depth ? depth : kQueueDepth;
  g_queues.insert(q);
  return q;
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
  q->msgs.push_back(msg);
  if (!q->pending) {
    q->pending = true;
    Item it;
    it.kind = ItemKind::Pulse;
    it.code = q->code;
    it.src = q;
    enqueue(r->second.m, it);
  }
  return 0;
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

}  // extern "C"
