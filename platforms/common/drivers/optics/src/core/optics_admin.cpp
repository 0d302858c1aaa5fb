// The hand-over of record changes to the main event thread, from the admin-state thread and the workers.
#include "optics_admin.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "hostos/evm/evm.h"
#include "optics_core.h"

namespace {

// The main event thread: the one that started the admin thread, or until then the process's first thread, on
// which start-up runs and then serves the main event manager.
std::atomic<bool> g_main_known{false};
std::atomic<pthread_t> g_main_thread{};

// One piece of work posted to the main event manager; lives on the waiting caller's stack. The post carries only
// its number: a post the main thread runs after its caller was let go (a stop) finds no work under it.
struct MainWork {
  optics_main_work_fn fn;
  void *arg;
  int rc = 0;
  bool done = false;
  std::condition_variable cv;
};

// The works callers wait for, by number, and whether the main thread stopped taking work.
struct MainWaits {
  std::mutex mu;
  std::map<uintptr_t, MainWork *> works;
  uintptr_t next = 1;
  bool stopped = false;
};
MainWaits g_waits;

void run_posted_work(void *p) {
  const auto id = reinterpret_cast<uintptr_t>(p);
  MainWork *w = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_waits.mu);
    auto it = g_waits.works.find(id);
    if (it == g_waits.works.end()) return;  // its caller was let go
    w = it->second;
  }
  // Its caller waits until done, so the work stays while it runs.
  const int rc = w->fn(w->arg);
  std::lock_guard<std::mutex> lock(g_waits.mu);
  w->rc = rc;
  w->done = true;
  w->cv.notify_one();
}

bool on_main_thread() {
  if (!g_main_known.load(std::memory_order_acquire)) return gettid() == getpid();
  return pthread_equal(pthread_self(), g_main_thread.load(std::memory_order_acquire)) != 0;
}

}  // namespace

extern "C" void optics_main_thread_is_this(void) {
  g_main_thread.store(pthread_self(), std::memory_order_release);
  g_main_known.store(true, std::memory_order_release);
}

extern "C" int optics_run_on_main_thread(optics_main_work_fn fn, void *arg) {
  if (fn == nullptr) return CERR_POSIX_EINVAL;
  if (on_main_thread()) return fn(arg);
  void *evm = optics_get_driver_ctx()->evh;
  MainWork w;
  w.fn = fn;
  w.arg = arg;
  uintptr_t id = 0;
  {
    std::lock_guard<std::mutex> lock(g_waits.mu);
    if (g_waits.stopped) {
      OPTICS_TRACE_ERROR("Main event thread stopped: work not handed over\n");
      return CERR_POSIX_ESHUTDOWN;
    }
    id = g_waits.next++;
    g_waits.works[id] = &w;
  }
  if (evm == nullptr || hostos_evm_post(evm, run_posted_work, reinterpret_cast<void *>(id)) != 0) {
    std::lock_guard<std::mutex> lock(g_waits.mu);
    g_waits.works.erase(id);
    OPTICS_TRACE_ERROR("Unable to hand admin work to the main event thread\n");
    return CERR_POSIX_EINVAL;
  }
  std::unique_lock<std::mutex> lock(g_waits.mu);
  w.cv.wait(lock, [&w] { return w.done || g_waits.stopped; });
  g_waits.works.erase(id);
  return w.done ? w.rc : CERR_POSIX_ESHUTDOWN;
}

extern "C" void optics_main_thread_stop(void) {
  std::lock_guard<std::mutex> lock(g_waits.mu);
  g_waits.stopped = true;
  // Work already running on the main thread (this thread) is done before the stop; the rest is let go unrun.
  for (auto &[id, w] : g_waits.works) w->cv.notify_one();
}

extern "C" void optics_main_thread_restart(void) {
  std::lock_guard<std::mutex> lock(g_waits.mu);
  g_waits.stopped = false;
}

