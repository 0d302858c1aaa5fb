// Platform services of the QSFP library (see qsfp_os.h): format-carrying trace buffers, the event manager's
// managed timers and the mutex monitor.
#include "qsfp_os.h"

#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>

#include "hostos/common/trace_text.h"
#include "hostos/ctrace/ctrace.h"
#include "hostos/evm/evm.h"
#include "hostos/thread/thread.h"

namespace qsfp::os {

namespace {

constexpr size_t kBufSize = 0x20000;
constexpr const char *kTraceDir = "qsfp_ctrace_dir";
// This build's trace-format identifier.
constexpr const char *kFormatId = "51534650445256010000000000000001";
const char *const kNames[kBufCount] = {"qsfp_err", "qsfp_evt", "qsfp_periodic", "qsfp_alpm", "qsfp_port_periodic"};

// One queue of copied lines per trace buffer, indexed by TraceBuf. mu guards all the queues;
// vtrace, trace_lines and trace_clear take it.
struct Mirror {
  std::mutex mu;
  std::deque<std::string> lines[kBufCount];
};
Mirror g_mirror;
// Checked on each trace call without taking the mirror's mutex. Relaxed order is enough because
// the flag publishes no data; the queues have their own lock.
std::atomic<bool> g_mirror_on{false};
// Filled by trace_open so that vtrace can turn a handle back into its buffer index.
ctrace_handle_t g_handles[kBufCount];

constexpr size_t kMirrorKeep = 1024;

// One handler serves the whole process, so a second timer_tree_attach replaces it for every tree
// attached before.
void (*g_tree_handler)(void *) = nullptr;

// Fits the one-argument handler to the two-argument callback that levm_attach_tree_timer takes.
void tree_adapter(void *tree, void *) {
  if (g_tree_handler) g_tree_handler(tree);
}

}  // namespace

void *trace_open(TraceBuf which) {
  // kBufCount is itself a TraceBuf value and would index one past kNames and g_handles.
  if (which >= kBufCount) return nullptr;
  ctrace_handle_t h = nullptr;
  if (ctrace_open_internal(&h, kNames[which], kBufSize, O_WRONLY | O_CREAT | O_TRUNC, kTraceDir, kFormatId, 0) != 0)
    return nullptr;
  g_handles[which] = h;
  return h;
}

int trace_enable(void *handle, void *evm) {
  return ctrace_enable_configuration(static_cast<ctrace_handle_t>(handle), event_manager_levm_get(evm));
}

void vtrace(void *handle, const char *fmt, va_list ap) {
  if (!handle) return;
  if (g_mirror_on.load(std::memory_order_relaxed)) {
    for (int i = 0; i < kBufCount; ++i)
      if (g_handles[i] == handle) {
        // A longer line is cut to 511 characters in the mirror; the real trace gets the format and
        // arguments untouched.
        char line[512];
        va_list copy;
        // Formatting uses up a va_list, and ap is still needed for vtrace_text below, so the
        // mirror works on a copy.
        va_copy(copy, ap);
        std::vsnprintf(line, sizeof line, fmt, copy);
        va_end(copy);
        std::lock_guard<std::mutex> g(g_mirror.mu);
        auto &q = g_mirror.lines[i];
        if (q.size() >= kMirrorKeep) q.pop_front();
        q.emplace_back(line);
      }
  }
  hostos::vtrace_text(handle, 0, fmt, ap);
}

void trace_mirror(bool on) { g_mirror_on = on; }

std::vector<std::string> trace_lines(TraceBuf which) {
  if (which >= kBufCount) return {};
  std::lock_guard<std::mutex> g(g_mirror.mu);
  return {g_mirror.lines[which].begin(), g_mirror.lines[which].end()};
}

void trace_clear() {
  std::lock_guard<std::mutex> g(g_mirror.mu);
  for (auto &q : g_mirror.lines) q.clear();
}

void *timer_tree_new() { return mgd_timer_tree_new(nullptr, 0); }

int timer_tree_attach(void *evm, void *tree, void (*handler)(void *)) {
  // Stored before the attach so that the first expiry already finds its handler.
  g_tree_handler = handler;
  return levm_attach_tree_timer(event_manager_levm_get(evm), tree, tree_adapter, nullptr, 0, 0, nullptr);
}

void *timer_leaf_new(void *tree, int type, void *context) {
  return tree ? mgd_timer_leaf_new(tree, 0, type, context) : nullptr;
}

void timer_leaf_start(void *leaf, uint64_t sec, uint64_t nsec) {
  if (leaf) mgd_timer_leaf_start(leaf, mgd_timer_interval_t{sec, nsec});
}

void timer_leaf_stop(void *leaf) {
  if (leaf) mgd_timer_leaf_stop(leaf);
}

// Any answer other than 1 counts as not running, as does a null leaf.
bool timer_leaf_running(void *leaf) { return leaf && mgd_timer_leaf_running(leaf) == 1; }

void timer_leaf_free(void *leaf) {
  if (leaf) mgd_timer_leaf_free(leaf);
}

void *timer_first_expired(void *tree) { return tree ? mgd_timer_tree_first_expired(tree) : nullptr; }
void *timer_leaf_context(void *leaf) { return leaf ? mgd_timer_leaf_get_context(leaf) : nullptr; }
int timer_leaf_type(void *leaf) { return leaf ? mgd_timer_leaf_get_type(leaf) : 0; }

void mutex_block(pthread_mutex_t *m, const char *name, int number) { ptd_set_mutex_block(m, name, number); }
void mutex_unblock(pthread_mutex_t *) { ptd_unset_mutex_block(); }

}  // namespace qsfp::os
