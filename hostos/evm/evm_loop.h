/* The agent thread loop, over the event-manager and thread contracts: a thread with an event manager of its own,
 * its events dispatched until the manager is stopped, the stop that ends and joins it, and the check a periodic
 * managed timer's handler makes on each pulse. C++ only; compiled into each deliverable that includes it.
 *
 *   hostos::agent_thread worker({"worker", 0, "/dev/worker", 0, {setup, loop_ended, teardown, no_manager}});
 *   worker.start(ctx);   // the hooks run on the new thread, around its loop
 *   worker.stop();       // from any other thread: the loop ends and the thread is joined */
#ifndef HOSTOS_EVM_LOOP_H
#define HOSTOS_EVM_LOOP_H

#ifdef __cplusplus

#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "hostos/evm/evm.h"
#include "hostos/thread/thread.h"

namespace hostos {

struct never_stop {
  constexpr bool operator()() const noexcept { return false; }
};

// Blocks on the loop record's manager and runs each event on the calling thread, until a block fails with anything
// but EINTR (an interrupted block is retried) or stop() answers true before a block. Answers the errno that ended
// it (ESHUTDOWN: the manager was stopped or destroyed), or 0 when stop() did.
template <class Stop = never_stop>
int evm_dispatch(event_context_t &loop, Stop &&stop = Stop{}) {
  for (;;) {
    if (stop()) return 0;
    if (event_block(&loop) == 0) {
      (void)kq_event_dispatch(&loop, 0);
      continue;
    }
    const int err = errno;
    if (err == EINTR) continue;
    return err != 0 ? err : EIO;  // a failure is never taken for a requested stop
  }
}

// One thread with its own event manager: made on the thread, dispatched there until stopped, destroyed there.
class agent_thread {
 public:
  // What the thread does around its loop, each on the thread and each optional; arg is what start() or run() got.
  struct hooks {
    // Once the manager exists (also when a stop came first: the loop then ends at once). May set the loop record's
    // buffer and size. 0 runs the loop; anything else skips it.
    int (*setup)(void *arg, void *evm, event_context_t &loop);
    // After the loop, with what ended it (ESHUTDOWN: stopped; else the failed block's errno).
    void (*loop_ended)(void *arg, int err);
    // Last, while the manager still exists, whenever setup ran (whatever it answered).
    void (*teardown)(void *arg, void *evm);
    // The manager could not be made (the create's errno; ENOMEM when it gave none): the thread ends.
    void (*no_manager)(void *arg, int err);
  };
  struct spec {
    const char *thread_name;  // null: the thread keeps the name it was given
    intptr_t evm_kind;
    const char *evm_name;
    uint32_t evm_flags;
    hooks on;
  };

  constexpr explicit agent_thread(const spec &s) : spec_(s) {}
  agent_thread(const agent_thread &) = delete;
  agent_thread &operator=(const agent_thread &) = delete;
  // No thread outlives its record.
  ~agent_thread() { stop(); }

  // Starts the thread with the platform's signals blocked (the caller's mask is kept), running run(arg). 0, EBUSY
  // while an earlier thread of this record is not stopped, or the thread start's code.
  int start(void *arg = nullptr, pthread_t *id = nullptr) {
    return start_by([this](pthread_t *t) { return hostos_thread_create_masked(t, nullptr, &agent_thread::main, this); },
                    arg, id);
  }

  // The same through the caller's own thread starter: starter(pthread_t *) starts a thread whose entry calls
  // run(arg) and answers 0 or its code.
  template <class Starter>
  int start_by(Starter &&starter, void *arg = nullptr, pthread_t *id = nullptr) {
    std::lock_guard<std::mutex> lock(mu_);
    if (started_) return EBUSY;
    stop_ = false;
    arg_ = arg;
    pthread_t t{};
    if (const int rc = starter(&t); rc != 0) return rc;
    // Named from here too: a thread starts with its creator's name, and until it names itself it would pass for it.
    if (spec_.thread_name != nullptr) (void)set_thread_name(t, spec_.thread_name);
    id_ = t;
    started_ = true;
    if (id != nullptr) *id = t;
    return 0;
  }

  // The thread's body on the calling thread (start() runs it on the new one); ends when the loop does. A caller
  // that runs it on a thread of its own ends it with stop() once evm() is set.
  void *run(void *arg = nullptr) {
    const hooks &on = spec_.on;
    if (spec_.thread_name != nullptr) (void)set_thread_name(pthread_self(), spec_.thread_name);
    void *evm = event_manager_create(spec_.evm_kind, spec_.evm_name, spec_.evm_flags, nullptr);
    if (evm == nullptr) {
      const int err = errno != 0 ? errno : ENOMEM;
      if (on.no_manager != nullptr) on.no_manager(arg, err);
      return nullptr;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      evm_ = evm;
      if (stop_) (void)hostos_evm_stop(evm);
    }
    event_context_t loop{evm, 0, nullptr, 0, 0, 0, 0};
    if (on.setup == nullptr || on.setup(arg, evm, loop) == 0) {
      const int err = evm_dispatch(loop);
      if (on.loop_ended != nullptr) on.loop_ended(arg, err);
    }
    if (on.teardown != nullptr) on.teardown(arg, evm);
    {
      std::lock_guard<std::mutex> lock(mu_);
      evm_ = nullptr;
    }
    (void)event_manager_destroy(evm);
    return nullptr;
  }

  // Ends the loop (a thread still setting up sees the stop as soon as its manager exists) and joins the thread.
  // From any thread but its own; does nothing when no thread runs.
  void stop() {
    pthread_t id{};
    bool join = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
      if (evm_ != nullptr) (void)hostos_evm_stop(evm_);
      join = started_;
      id = id_;
      started_ = false;  // one stopper joins
    }
    if (join) (void)pthread_join(id, nullptr);
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_) stop_ = false;  // unless a new thread started meanwhile: its own stop_ is its own
  }

  // The manager while the thread holds it, else null.
  void *evm() const {
    std::lock_guard<std::mutex> lock(mu_);
    return evm_;
  }

 private:
  static void *main(void *self) {
    auto *t = static_cast<agent_thread *>(self);
    return t->run(t->arg_);
  }

  const spec spec_;
  mutable std::mutex mu_;
  pthread_t id_{};
  void *arg_ = nullptr;
  void *evm_ = nullptr;
  bool started_ = false;
  bool stop_ = false;
};

// What a periodic timer's handler finds on the pulse that woke it.
enum class timer_tick {
  due,          // its own leaf expired: run the tick
  not_expired,  // nothing expired on the tree
  no_leaf,      // the tree said expired but gave no leaf
  foreign,      // the first expired leaf is of another type; it was stopped
};

// The check of a periodic timer's handler over its tree, whose own leaf `own` has type `type`. A foreign expired
// leaf is stopped: left expired it would stay the first one and hide the own leaf from every later pulse. *found
// gets the type of the leaf taken (when one was).
inline timer_tick timer_tick_check(void *tree, void *own, int type, int *found = nullptr) {
  if (mgd_timer_tree_expired(tree) == 0) return timer_tick::not_expired;
  void *leaf = mgd_timer_tree_first_expired(tree);
  if (leaf == nullptr) return timer_tick::no_leaf;
  const int t = mgd_timer_leaf_get_type(leaf);
  if (found != nullptr) *found = t;
  if (t == type) return timer_tick::due;
  if (leaf != own) (void)mgd_timer_leaf_stop(leaf);
  return timer_tick::foreign;
}

}  // namespace hostos

#endif  // __cplusplus

#endif
