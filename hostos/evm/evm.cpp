// Event managers: one epoll set and one eventfd per manager, a queue of ready events, dispatch on the bound thread.
#include "hostos/evm/evm.h"

#include <errno.h>
#include <limits.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "hostos/clock/clock.h"
#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm_ctl.h"
#include "hostos/evm/evm_internal.h"

namespace hostos_evm {

std::mutex g_mu;
std::unordered_map<int, Reg> &g_regs = *new std::unordered_map<int, Reg>;
std::vector<Manager *> &g_mgrs = *new std::vector<Manager *>;

namespace {

constexpr int kSigevMagic = 0x45564d31;  // marks sigevents that carry one of our pulse codes
int g_next_code = 1;
bool g_last_virtual = false;

hostos::ctl::control &g_ctl = *new hostos::ctl::control{HOSTOS_EVM_OP_COUNT};

uint64_t real_mono_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

// Clock moves (virtual advances, mode switches) expire due leaves and wake their managers on the mover's thread;
// the handlers still run on the owners' threads.
void on_clock_move(void *) {
  std::lock_guard<std::mutex> lk(g_mu);
  bool v = hostos_clock_is_virtual() != 0;
  if (v != g_last_virtual) {
    g_last_virtual = v;
    for (Manager *m : g_mgrs) wake(m);  // their wait deadlines change with the clock
  }
  // Out of memory a due leaf stays armed; the next look at the clock expires it.
  hostos::c_entry([] { expire_due(); });
}

void listen_clock_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    {
      std::lock_guard<std::mutex> lk(g_mu);
      g_last_virtual = hostos_clock_is_virtual() != 0;
    }
    hostos_clock_listen(on_clock_move, nullptr);
  });
}

void free_manager(Manager *m) {
  if (m->epfd >= 0) close(m->epfd);
  if (m->wakefd >= 0) close(m->wakefd);
  delete m;
}

void unref(Manager *m) {
  if (--m->refs == 0) free_manager(m);
}

// NULL with errno on failure (ENOMEM out of memory); the manager is listed last, once whole.
Manager *create(const char *name, bool levm_only, uint32_t flags = 0) {
  return hostos::c_entry_errno<Manager *>(nullptr, [&]() -> Manager * {
    listen_clock_once();
    if (auto err = g_ctl.enter(HOSTOS_EVM_OP_CREATE, hostos_ctl_key_name(name))) {
      errno = *err;
      return nullptr;
    }
    std::unique_ptr<Manager, void (*)(Manager *)> m(new Manager, free_manager);
    m->levm_only = levm_only;
    m->create_flags = flags;
    if (name) {
      m->name = name;
      m->named = true;
    }
    m->epfd = epoll_create1(EPOLL_CLOEXEC);
    m->wakefd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.fd = m->wakefd;
    if (m->epfd < 0 || m->wakefd < 0 || epoll_ctl(m->epfd, EPOLL_CTL_ADD, m->wakefd, &ev) != 0) {
      int err = errno;
      m.reset();
      errno = err;
      return nullptr;
    }
    std::lock_guard<std::mutex> lk(g_mu);
    g_mgrs.push_back(m.get());
    return m.release();
  });
}

void destroy_locked(Manager *m) {
  if (m->dead) return;
  m->dead = true;
  g_mgrs.erase(std::remove(g_mgrs.begin(), g_mgrs.end(), m), g_mgrs.end());
  for (auto it = g_regs.begin(); it != g_regs.end();) it = it->second.m == m ? g_regs.erase(it) : std::next(it);
  for (Tree *t : g_trees)
    if (t->owner == m) t->owner = nullptr;
  detach_citcs(m);
  for (Item &it : m->queue)
    if (it.src) it.src->pending = false;
  m->queue.clear();
  wake(m);  // a thread blocked on it returns ESHUTDOWN
  unref(m);
}

// Binds the manager to the calling thread on first dispatch and keeps it alive for the call.
Manager *acquire(const void *p) {
  std::lock_guard<std::mutex> lk(g_mu);
  Manager *m = lookup(p);
  if (!m) {
    errno = EINVAL;
    return nullptr;
  }
  pthread_t self = pthread_self();
  if (m->bound && !pthread_equal(m->thread, self)) {
    errno = EPERM;
    return nullptr;
  }
  m->bound = true;
  m->thread = self;
  ++m->refs;
  return m;
}

void release(Manager *m) {
  int err = errno;
  std::lock_guard<std::mutex> lk(g_mu);
  unref(m);
  errno = err;
}

// A dispatch call's hold on its manager, let go however the call ends.
struct Held {
  explicit Held(Manager *held) : m(held) {}
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
  ~Held() {
    if (m) release(m);
  }
  Manager *m;
};

// Waits until an event is queued: 1, 0 on timeout, -1 with errno (ESHUTDOWN once stopped or destroyed).
int wait_ready(Manager *m, int timeout_ms) {
  uint64_t start = real_mono_ms();
  for (;;) {
    int wait;
    {
      std::lock_guard<std::mutex> lk(g_mu);
      if (m->dead || m->stopped) {
        m->told_stopped = m->stopped;
        errno = ESHUTDOWN;
        return -1;
      }
      expire_due();
      if (!m->queue.empty()) {
        wait = 0;  // still look at the descriptors, so a stream of posts cannot starve them
      } else {
        uint64_t elapsed = real_mono_ms() - start;
        wait = timeout_ms < 0 ? -1 : (elapsed >= (uint64_t)timeout_ms ? 0 : (int)((uint64_t)timeout_ms - elapsed));
        if (!hostos_clock_is_virtual()) {
          uint64_t due = next_due(m);
          if (due != UINT64_MAX) {
            uint64_t now = hostos_clock_mono_ns();
            uint64_t ms = due > now ? (due - now + 999999u) / 1000000u : 0;
            if (ms > INT_MAX) ms = INT_MAX;
            if (wait < 0 || (uint64_t)wait > ms) wait = (int)ms;
          }
        }
      }
    }
    struct epoll_event evs[16];
    int n = epoll_wait(m->epfd, evs, 16, wait);
    if (n < 0 && errno != EINTR) return -1;
    std::lock_guard<std::mutex> lk(g_mu);
    for (int i = 0; i < n; ++i) {
      int fd = evs[i].data.fd;
      if (fd == m->wakefd) {
        uint64_t v;
        while (read(m->wakefd, &v, sizeof v) > 0) {
        }
        continue;
      }
      auto w = m->watches.find(fd);
      if (w == m->watches.end() || w->second.queued) continue;
      Item it;
      it.kind = ItemKind::Fd;
      it.fd = fd;
      it.gen = w->second.gen;
      it.revents = evs[i].events;
      m->queue.push_back(it);  // out of memory the watch stays unqueued: level-triggered, it fires again
      w->second.queued = true;
    }
    expire_due();
    if (!m->queue.empty()) return 1;
    if (timeout_ms >= 0 && real_mono_ms() - start >= (uint64_t)timeout_ms) return 0;
  }
}

uint32_t file_mask(uint32_t revents) {
  uint32_t mask = 0;
  if (revents & EPOLLIN) mask |= EVENT_FILE_READ;
  if (revents & EPOLLOUT) mask |= EVENT_FILE_WRITE;
  if (revents & (EPOLLERR | EPOLLHUP | EPOLLPRI | EPOLLRDHUP)) mask |= EVENT_FILE_EXCEPT;
  return mask;
}

// Pops one queued event and runs its handler with the lock released. 1 if an event was taken.
int dispatch_one(Manager *m) {
  std::unique_lock<std::mutex> lk(g_mu);
  if (m->queue.empty() || m->dead) return 0;
  Item it = m->queue.front();
  m->queue.pop_front();
  switch (it.kind) {
    case ItemKind::Post:
      lk.unlock();
      it.fn(it.ctx);
      return 1;
    case ItemKind::Pulse: {
      if (it.src) it.src->pending = false;
      auto r = g_regs.find(it.code);
      if (r == g_regs.end() || r->second.m != m || !r->second.fn) return 1;
      Reg reg = r->second;
      lk.unlock();
      reg.fn(m, reg.ctx, it.code, 0);
      return 1;
    }
    case ItemKind::TreePulse: {
      auto *t = static_cast<Tree *>(it.src);
      t->pending = false;
      if (t->owner != m) return 1;
      if (t->kind == TreeKind::Levm) {
        levm_tree_handler_t fn = t->lfn;
        void *ctx = t->lctx;
        lk.unlock();
        fn(t, ctx);
        return 1;
      }
      // Event timers: one expired leaf per event, stopped before its handler runs.
      if (t->kind != TreeKind::EventTimer || t->expired.empty()) return 1;
      Leaf *l = t->expired.begin()->second;
      disarm(l);
      if (!t->expired.empty()) queue_tree_pulse(t);
      event_timer_handler_t fn = t->efn;
      void *ctx = t->ectx;
      lk.unlock();
      fn(l, ctx);
      return 1;
    }
    case ItemKind::Fd: {
      auto w = m->watches.find(it.fd);
      if (w == m->watches.end() || w->second.gen != it.gen) return 1;
      Watch wt = w->second;
      w->second.queued = false;
      if (!wt.file) {
        lk.unlock();
        wt.fn(wt.ctx, it.fd, it.revents);
        return 1;
      }
      event_file_event_t ev = {m, it.fd, file_mask(it.revents), wt.cookie};
      if (ev.mask & EVENT_FILE_EXCEPT) {
        // An exception ends the attachment; the handler decides whether to attach again.
        epoll_ctl(m->epfd, EPOLL_CTL_DEL, it.fd, nullptr);
        m->watches.erase(w);
      }
      lk.unlock();
      wt.ffn(&ev);
      return 1;
    }
    case ItemKind::Citc: {
      auto *c = static_cast<Citc *>(it.src);
      if (c->m != m || !c->fn) return 1;
      levm_citc_handler_t fn = c->fn;
      void *ctx = c->ctx;
      lk.unlock();
      fn(c, ctx);
      return 1;
    }
  }
  return 1;
}

int add_watch(void *evm, int fd, uint32_t events, const Watch &w) {
  return hostos::c_entry_errno(-1, [&] {
    std::lock_guard<std::mutex> lk(g_mu);
    Manager *m = lookup(evm);
    if (!m || fd < 0 || fd == m->wakefd || fd == m->epfd) {
      errno = EINVAL;
      return -1;
    }
    struct epoll_event ev = {};
    ev.events = events;
    ev.data.fd = fd;
    auto old = m->watches.find(fd);
    int op = old == m->watches.end() ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    // A new watch's entry and room for it are made before the descriptor joins the epoll set.
    using Watches = decltype(m->watches);
    Watches::node_type entry;
    if (op == EPOLL_CTL_ADD) {
      entry = hostos::c_entry_node<Watches>(fd, Watch{});
      m->watches.reserve(m->watches.size() + 1);
    }
    // A descriptor closed and reused since it was watched has left the epoll set: add it again.
    if (epoll_ctl(m->epfd, op, fd, &ev) != 0 &&
        !(op == EPOLL_CTL_MOD && errno == ENOENT && epoll_ctl(m->epfd, EPOLL_CTL_ADD, fd, &ev) == 0))
      return -1;
    Watch &slot = entry ? m->watches.insert(std::move(entry)).position->second : old->second;
    slot = w;
    slot.gen = ++m->watch_gen;  // drops an event queued for the watch it replaces
    return 0;
  });
}

int remove_watch(void *evm, int fd) {
  std::lock_guard<std::mutex> lk(g_mu);  // allocates nothing
  Manager *m = lookup(evm);
  if (!m) {
    errno = EINVAL;
    return -1;
  }
  auto w = m->watches.find(fd);
  if (w == m->watches.end()) {
    errno = ENOENT;
    return -1;
  }
  epoll_ctl(m->epfd, EPOLL_CTL_DEL, fd, nullptr);  // fails harmlessly when the fd is already closed
  m->watches.erase(w);
  return 0;
}

int attach_async(void *evm, event_async_handler_t fn, void *ctx) {
  return hostos::c_entry_errno(-1, [&] {
    std::lock_guard<std::mutex> lk(g_mu);
    Manager *m = lookup(evm);
    if (!m) {
      errno = EINVAL;
      return -1;
    }
    while (g_regs.count(g_next_code)) g_next_code = g_next_code == INT_MAX ? 1 : g_next_code + 1;
    const int code = g_next_code;
    auto entry = hostos::c_entry_node<std::unordered_map<int, Reg>>(code, Reg{m, fn, ctx});
    g_regs.reserve(g_regs.size() + 1);
    g_regs.insert(std::move(entry));
    g_next_code = g_next_code == INT_MAX ? 1 : g_next_code + 1;
    return code;
  });
}

}  // namespace

Manager *lookup(const void *p) {
  if (!p) return nullptr;
  for (Manager *m : g_mgrs) {
    if (p == &m->evm_face) return m;
    if (p == &m->levm_face && (m->levm_only || m->levm_face == 0)) return m;
  }
  return nullptr;
}

void wake(Manager *m) {
  uint64_t one = 1;
  ssize_t r = write(m->wakefd, &one, sizeof one);
  (void)r;  // a full counter is still a wake-up
}

void enqueue(Manager *m, const Item &it) {
  m->queue.push_back(it);
  wake(m);
}

void purge_source(Source *s) {
  for (Manager *m : g_mgrs)
    m->queue.erase(std::remove_if(m->queue.begin(), m->queue.end(), [s](const Item &it) { return it.src == s; }),
                   m->queue.end());
  s->pending = false;
}

int sigevent_code(const struct sigevent *sev) {
  if (!sev || sev->sigev_notify != SIGEV_NONE || sev->sigev_signo != kSigevMagic) return 0;
  int code = sev->sigev_value.sival_int;
  return g_regs.count(code) ? code : 0;
}

namespace {

// The manager goes; with_sources, the timer trees and event queues that deliver to it too. 0, or -1 with EINVAL.
int destroy(void *evm, bool with_sources) {
  std::lock_guard<std::mutex> lk(g_mu);
  Manager *m = lookup(evm);
  if (!m) {
    errno = EINVAL;
    return -1;
  }
  if (with_sources) {
    free_trees_of(m);
    free_queues_of(m);
  }
  destroy_locked(m);
  return 0;
}

}  // namespace

}  // namespace hostos_evm

using namespace hostos_evm;

extern "C" {

void *hostos_evm_new(const char *name) { return create(name, false); }

void *hostos_evm_of(void *p) {
  std::lock_guard<std::mutex> lk(g_mu);
  return lookup(p);
}

void *hostos_evm_find(const char *name) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> lk(g_mu);
  for (auto it = g_mgrs.rbegin(); it != g_mgrs.rend(); ++it)
    if ((*it)->named && (*it)->name == name) return *it;
  return nullptr;
}

const char *hostos_evm_name(void *evm) {
  std::lock_guard<std::mutex> lk(g_mu);
  Manager *m = lookup(evm);
  return (m && m->named) ? m->name.c_str() : nullptr;
}

int hostos_evm_post(void *evm, hostos_evm_fn fn, void *ctx) {
  return hostos::c_entry_errno(-1, [&] {
    std::lock_guard<std::mutex> lk(g_mu);
    Manager *m = lookup(evm);
    if (!m || !fn) {
      errno = EINVAL;
      return -1;
    }
    if (m->stopped) {
      errno = ESHUTDOWN;
      return -1;
    }
    Item it;
    it.kind = ItemKind::Post;
    it.fn = fn;
    it.ctx = ctx;
    enqueue(m, it);
    return 0;
  });
}

int hostos_evm_watch_fd(void *evm, int fd, uint32_t epoll_events, hostos_evm_fd_fn fn, void *ctx) {
  if (!fn) {
    errno = EINVAL;
    return -1;
  }
  Watch w;
  w.fn = fn;
  w.ctx = ctx;
  return add_watch(evm, fd, epoll_events, w);
}

int hostos_evm_unwatch_fd(void *evm, int fd) { return remove_watch(evm, fd); }

// The dispatch calls below: out of memory while events are gathered (a due leaf, a ready descriptor), the call
// fails with ENOMEM and leaves the event where it was, to be gathered by the next call.
int hostos_evm_run_one(void *evm, int timeout_ms) {
  return hostos::c_entry_errno(-1, [&] {
    Held held(acquire(evm));
    if (!held.m) return -1;
    int r = wait_ready(held.m, timeout_ms);
    if (r == 1) r = dispatch_one(held.m);
    return r;
  });
}

int hostos_evm_run_until_idle(void *evm) {
  return hostos::c_entry_errno(-1, [&] {
    Held held(acquire(evm));
    if (!held.m) return -1;
    int count = 0;
    while (wait_ready(held.m, 0) == 1) count += dispatch_one(held.m);
    return count;
  });
}

int hostos_evm_stop(void *evm) {
  std::lock_guard<std::mutex> lk(g_mu);
  Manager *m = lookup(evm);
  if (!m) {
    errno = EINVAL;
    return -1;
  }
  m->stopped = true;
  wake(m);
  return 0;
}

void *event_manager_create(intptr_t, const char *name, uint32_t flags, void *) { return create(name, false, flags); }

void *event_create_manager(intptr_t, const char *name, uint32_t flags) { return create(name, false, flags); }

int event_manager_destroy(void *evm) { return destroy(evm, false); }

int hostos_evm_ctl_destroy_with_sources(void *evm) { return destroy(evm, true); }

void *event_manager_levm_get(void *evm) {
  std::lock_guard<std::mutex> lk(g_mu);
  Manager *m = lookup(evm);
  if (!m || m->levm_face != 0) {
    errno = EINVAL;
    return nullptr;
  }
  return &m->levm_face;
}

void *levm_create(const char *name) {
  Manager *m = create(name, true);
  return m ? &m->levm_face : nullptr;
}

int levm_block(void *levm) {
  return hostos::c_entry_errno(-1, [&] {
    Held held(acquire(levm));
    if (!held.m) return -1;
    for (;;) {
      if (wait_ready(held.m, -1) < 0) return errno == ESHUTDOWN ? 0 : -1;
      dispatch_one(held.m);
    }
  });
}

int levm_destroy(void *levm) {
  std::lock_guard<std::mutex> lk(g_mu);
  Manager *m = lookup(levm);
  if (!m || levm != &m->levm_face) {
    errno = EINVAL;
    return -1;
  }
  if (m->levm_only)
    destroy_locked(m);
  else
    m->levm_face = 1;  // the face is gone; the manager lives on until event_manager_destroy
  return 0;
}

int event_block(event_context_t *ctx) {
  if (!ctx) {
    errno = EINVAL;
    return -1;
  }
  return hostos::c_entry_errno(-1, [&] {
    Held held(acquire(ctx->evm));
    if (!held.m) return -1;
    if (auto err = g_ctl.enter(HOSTOS_EVM_OP_BLOCK, reinterpret_cast<uintptr_t>(ctx->evm))) {
      errno = *err;  // the hold's release keeps it
      return -1;
    }
    return wait_ready(held.m, -1) == 1 ? 0 : -1;
  });
}

int kq_event_dispatch(event_context_t *ctx, int) {
  if (!ctx) {
    errno = EINVAL;
    return -1;
  }
  return hostos::c_entry_errno(-1, [&] {
    Held held(acquire(ctx->evm));
    if (!held.m) return -1;
    int r = wait_ready(held.m, 0);
    if (r == 1) dispatch_one(held.m);
    return r < 0 ? -1 : 0;
  });
}

int event_async_attach(void *evm, int, event_async_handler_t handler, void *ctx) {
  return attach_async(evm, handler, ctx);
}

int event_async_attach_event(void *evm, int, event_async_handler_t handler, void *ctx, void **event_out) {
  if (!event_out) {
    errno = EINVAL;
    return -1;
  }
  int code = attach_async(evm, handler, ctx);
  // The event handle is the code, tagged so that it can never be taken for a sigevent's (aligned) address.
  *event_out = code < 0 ? nullptr : (void *)(((uintptr_t)code << 1) | 1u);
  return code;
}

int event_async_detach(void *evm, int code) {
  std::lock_guard<std::mutex> lk(g_mu);
  Manager *m = lookup(evm);
  auto r = g_regs.find(code);
  if (!m || r == g_regs.end() || r->second.m != m) {
    errno = EINVAL;
    return -1;
  }
  g_regs.erase(r);
  return 0;
}

int event_init_sigevent(int code, struct sigevent *sev) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (!sev || !g_regs.count(code)) {
    errno = EINVAL;
    return -1;
  }
  *sev = {};
  sev->sigev_notify = SIGEV_NONE;
  sev->sigev_signo = kSigevMagic;
  sev->sigev_value.sival_int = code;
  return 0;
}

int event_file_attach(void *evm, int fd, uint32_t mode, event_file_handler_t handler, void *cookie) {
  uint32_t all = EVENT_FILE_READ | EVENT_FILE_WRITE | EVENT_FILE_EXCEPT;
  if (!handler || (mode & all) == 0 || (mode & ~all) != 0) {
    errno = EINVAL;
    return -1;
  }
  uint32_t events = 0;
  if (mode & EVENT_FILE_READ) events |= EPOLLIN;
  if (mode & EVENT_FILE_WRITE) events |= EPOLLOUT;
  if (mode & EVENT_FILE_EXCEPT) events |= EPOLLPRI | EPOLLRDHUP;
  Watch w;
  w.file = true;
  w.mode = mode;
  w.ffn = handler;
  w.cookie = cookie;
  return add_watch(evm, fd, events, w);
}

int event_file_detach(void *evm, int fd) { return remove_watch(evm, fd); }

/* ---- test control ---- */

int hostos_evm_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  if (op == HOSTOS_EVM_OP_BLOCK && key != HOSTOS_CTL_ANY) {
    std::lock_guard<std::mutex> lk(g_mu);
    if (!lookup(reinterpret_cast<void *>(static_cast<uintptr_t>(key)))) return EINVAL;
  }
  return g_ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_evm_ctl_calls(int op) { return g_ctl.calls.calls(op); }

void hostos_evm_ctl_reset(void) { g_ctl.reset(); }

int hostos_evm_ctl_release(void *evm) {
  std::lock_guard<std::mutex> lk(g_mu);
  Manager *m = lookup(evm);
  if (!m) {
    errno = EINVAL;
    return -1;
  }
  m->bound = false;
  return 0;
}

int hostos_evm_ctl_stop_and_wait(void *evm, int timeout_ms) {
  const uint64_t start = real_mono_ms();
  std::unique_lock<std::mutex> lk(g_mu);
  Manager *m = lookup(evm);
  if (!m || timeout_ms < 0) return EINVAL;
  m->stopped = true;
  wake(m);
  // The dispatcher holds no reference between its calls, so once told and out of its call it reads the manager no
  // more.
  while (!(m->told_stopped && m->refs == 1)) {
    if (real_mono_ms() - start >= (uint64_t)timeout_ms) return ETIMEDOUT;
    lk.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lk.lock();
    if (lookup(evm) != m) return EINVAL;  // destroyed meanwhile
  }
  return 0;
}

int hostos_evm_ctl_pending(void *evm) {
  std::lock_guard<std::mutex> lk(g_mu);
  Manager *m = lookup(evm);
  if (!m) {
    errno = EINVAL;
    return -1;
  }
  return (int)m->queue.size();
}

int hostos_evm_ctl_create_flags(void *evm, uint32_t *flags) {
  std::lock_guard<std::mutex> lk(g_mu);
  Manager *m = lookup(evm);
  if (!m || !flags) return EINVAL;
  *flags = m->create_flags;
  return 0;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(evm, hostos_evm_ctl_reset)

int hostos_evm::ctl_enter(int op, uint64_t key) {
  const auto err = g_ctl.enter(op, key);
  return err ? (*err != 0 ? *err : -1) : 0;
}
