// Platform services of the QSFP library (see qsfp_os.h).
//
// Trace lines are kept in a bounded in-process ring per buffer. The timer tree keeps its leaves with deadlines on
// the one clock; the event manager's thread (or a test) runs the tree handler, which takes the expired leaves.
#include "qsfp_os.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>

#include "hostos/clock/clock.h"

namespace qsfp::os {

namespace {

constexpr size_t kTraceKeep = 512;

struct TraceRing {
  std::mutex mu;
  std::deque<std::string> lines;
};

TraceRing g_rings[kBufCount];

struct Tree;

struct Leaf {
  Tree *tree;
  int type;
  void *context;
  bool running = false;
  uint64_t deadline_ns = 0;
};

struct Tree {
  std::mutex mu;
  std::vector<Leaf *> leaves;
  void (*handler)(void *) = nullptr;
};

}  // namespace

void *trace_open(TraceBuf which) { return which < kBufCount ? &g_rings[which] : nullptr; }

int trace_enable(void *handle, void * /*evm*/) { return handle ? 0 : -1; }

void vtrace(void *handle, const char *fmt, va_list ap) {
  if (!handle) return;
  char line[512];
  std::vsnprintf(line, sizeof line, fmt, ap);
  auto *r = static_cast<TraceRing *>(handle);
  std::lock_guard<std::mutex> g(r->mu);
  if (r->lines.size() >= kTraceKeep) r->lines.pop_front();
  r->lines.emplace_back(line);
}

std::vector<std::string> trace_lines(TraceBuf which) {
  if (which >= kBufCount) return {};
  std::lock_guard<std::mutex> g(g_rings[which].mu);
  return {g_rings[which].lines.begin(), g_rings[which].lines.end()};
}

void trace_clear() {
  for (auto &r : g_rings) {
    std::lock_guard<std::mutex> g(r.mu);
    r.lines.clear();
  }
}

void *timer_tree_new() { return new (std::nothrow) Tree; }

int timer_tree_attach(void * /*evm*/, void *tree, void (*handler)(void *)) {
  if (!tree) return -1;
  auto *t = static_cast<Tree *>(tree);
  std::lock_guard<std::mutex> g(t->mu);
  t->handler = handler;
  return 0;
}

void *timer_leaf_new(void *tree, int type, void *context) {
  if (!tree) return nullptr;
  auto *t = static_cast<Tree *>(tree);
  auto *l = new (std::nothrow) Leaf{t, type, context};
  if (!l) return nullptr;
  std::lock_guard<std::mutex> g(t->mu);
  t->leaves.push_back(l);
  return l;
}

void timer_leaf_start(void *leaf, uint64_t sec, uint64_t nsec) {
  if (!leaf) return;
  auto *l = static_cast<Leaf *>(leaf);
  std::lock_guard<std::mutex> g(l->tree->mu);
  l->running = true;
  l->deadline_ns = hostos_clock_mono_ns() + sec * 1000000000ull + nsec;
}

void timer_leaf_stop(void *leaf) {
  if (!leaf) return;
  auto *l = static_cast<Leaf *>(leaf);
  std::lock_guard<std::mutex> g(l->tree->mu);
  l->running = false;
}

bool timer_leaf_running(void *leaf) {
  if (!leaf) return false;
  auto *l = static_cast<Leaf *>(leaf);
  std::lock_guard<std::mutex> g(l->tree->mu);
  return l->running;
}

void timer_leaf_free(void *leaf) {
  if (!leaf) return;
  auto *l = static_cast<Leaf *>(leaf);
  {
    std::lock_guard<std::mutex> g(l->tree->mu);
    std::erase(l->tree->leaves, l);
  }
  delete l;
}

void *timer_first_expired(void *tree) {
  if (!tree) return nullptr;
  auto *t = static_cast<Tree *>(tree);
  uint64_t now = hostos_clock_mono_ns();
  std::lock_guard<std::mutex> g(t->mu);
  Leaf *best = nullptr;
  for (Leaf *l : t->leaves)
    if (l->running && l->deadline_ns <= now && (!best || l->deadline_ns < best->deadline_ns)) best = l;
  return best;
}

void *timer_leaf_context(void *leaf) { return leaf ? static_cast<Leaf *>(leaf)->context : nullptr; }
int timer_leaf_type(void *leaf) { return leaf ? static_cast<Leaf *>(leaf)->type : 0; }

void mutex_block(pthread_mutex_t *, const char *, int) {}
void mutex_unblock(pthread_mutex_t *) {}

}  // namespace qsfp::os
