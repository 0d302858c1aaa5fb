// Event connections: the manager side of a connection to an outside service. Every open attempt and every event
// runs on the manager's thread (posted); a connection that is down is tried again after the retry delay, measured
// on the one clock (a timerfd in real time, the clock's wake-ups in virtual time).
#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

#include "hostos/clock/clock.h"
#include "hostos/common/c_entry.h"
#include "hostos/evm/evm.h"
#include "hostos/msg/msg.h"
#include "hostos/msg/msg_ctl.h"
#include "hostos/msg/msg_internal.h"

// The handle given to callers; the state lives in the table, found by handle without touching it.
struct event_conn {
  uint64_t id;
};

namespace hostos::msg {
namespace {

// Every field is guarded by g_conn_mu. Timers and posted tasks carry the id rather than a State
// pointer, so one that runs after the connection is destroyed finds nothing and stops.
struct State {
  uint64_t id = 0;
  event_conn_t *handle = nullptr;
  void *evm = nullptr;
  event_conn_open_fn open_cb = nullptr;
  void *ctx = nullptr;
  uint32_t flags = 0;
  uint32_t mask = 0;
  event_conn_notify_fn notify = nullptr;
  bool opened = false;
  bool up = false;
  int conn_id = -1;
  bool watch = false;
  // Set only while a hangup watch is registered. The watch is dropped here but the descriptor is
  // not closed.
  int watched_fd = -1;
  uint64_t retry_due_ns = 0;  // virtual time of the next attempt, 0 none
  int timer_fd = -1;          // real time: the pending attempt
  uint32_t attempts = 0, ups = 0;
  // Up, down and error in that order, counted only when the subscriber's mask lets the event
  // through.
  uint32_t events[3] = {0, 0, 0};
};

// Not recursive, so it is released around open_cb and the notify handler, which may then call
// event_conn functions themselves.
std::mutex g_conn_mu;
std::map<uint64_t, std::shared_ptr<State>> g_by_id;
std::map<event_conn_t *, uint64_t> g_by_handle;
// Never goes back, not even in conns_reset: a task left over from before a reset must not match a
// newer connection.
uint64_t g_next_id = 1;
uint64_t g_retry_ms = 1000;
bool g_listening = false;

void *id_ctx(uint64_t id) { return (void *)(uintptr_t)id; }
uint64_t ctx_id(void *ctx) { return (uint64_t)(uintptr_t)ctx; }

// Under g_conn_mu. The pointer is only compared as a key, so null or a handle that is not listed
// gives nullptr without being read.
std::shared_ptr<State> by_handle(event_conn_t *h) {
  auto it = g_by_handle.find(h);
  if (it == g_by_handle.end()) return nullptr;
  return g_by_id.at(it->second);
}

std::shared_ptr<State> by_id(uint64_t id) {
  auto it = g_by_id.find(id);
  return it == g_by_id.end() ? nullptr : it->second;
}

// Under g_conn_mu. An attempt_task already posted is not withdrawn; the checks in attempt_task
// deal with it.
void cancel_retry(State &s) {
  s.retry_due_ns = 0;
  if (s.timer_fd >= 0) {
    // Unwatched before it is closed, because the number may be reused as soon as it is closed.
    hostos_evm_unwatch_fd(s.evm, s.timer_fd);
    close(s.timer_fd);
    s.timer_fd = -1;
  }
}

void unwatch_conn_fd(State &s) {
  if (s.watched_fd >= 0) {
    hostos_evm_unwatch_fd(s.evm, s.watched_fd);
    s.watched_fd = -1;
  }
}

void attempt_task(void *ctx);
void schedule_retry(State &s);

void on_timer(void *ctx, int fd, uint32_t) {
  uint64_t v;
  while (read(fd, &v, sizeof v) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> lk(g_conn_mu);
    auto s = by_id(ctx_id(ctx));
    // After a cancel timer_fd is -1, so a late firing starts no attempt.
    if (!s || s->timer_fd != fd) return;
    cancel_retry(*s);
  }
  attempt_task(ctx);
}

void on_clock(void *) {
  if (!hostos_clock_is_virtual()) return;
  uint64_t now = hostos_clock_mono_ns();
  std::lock_guard<std::mutex> lk(g_conn_mu);
  for (auto &kv : g_by_id) {
    State &s = *kv.second;
    if (s.retry_due_ns && s.retry_due_ns <= now) {
      // Cleared before posting, so a further wake-up does not queue the same attempt again.
      s.retry_due_ns = 0;
      hostos_evm_post(s.evm, attempt_task, id_ctx(s.id));
    }
  }
}

// Under g_conn_mu. Cancelling first keeps at most one delayed attempt per connection.
void schedule_retry(State &s) {
  cancel_retry(s);
  // An all-zero it_value would disarm the timerfd and the retry would never come, so no delay
  // means posting directly.
  if (g_retry_ms == 0) {
    hostos_evm_post(s.evm, attempt_task, id_ctx(s.id));
    return;
  }
  if (hostos_clock_is_virtual()) {
    if (!g_listening) {
      hostos_clock_listen(on_clock, nullptr);
      g_listening = true;
    }
    // Milliseconds to nanoseconds: the default 1000 becomes 1000000000, one second after the
    // clock's present time.
    s.retry_due_ns = hostos_clock_mono_ns() + g_retry_ms * 1000000u;
    return;
  }
  int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  struct itimerspec its = {};
  // A delay of 1500 ms gives tv_sec 1 and tv_nsec 500000000. The interval stays zero, so the timer
  // fires once.
  its.it_value.tv_sec = (time_t)(g_retry_ms / 1000);
  its.it_value.tv_nsec = (long)(g_retry_ms % 1000) * 1000000;
  if (fd < 0 || timerfd_settime(fd, 0, &its, nullptr) != 0 ||
      hostos_evm_watch_fd(s.evm, fd, EPOLLIN, on_timer, id_ctx(s.id)) != 0) {
    if (fd >= 0) close(fd);
    // No timer to be had: try again at once rather than never.
    hostos_evm_post(s.evm, attempt_task, id_ctx(s.id));
    return;
  }
  s.timer_fd = fd;
}

int event_index(uint32_t ev) { return ev == EVENT_CONN_EV_UP ? 0 : ev == EVENT_CONN_EV_DOWN ? 1 : 2; }

// Hand one event to the subscriber, on the manager's thread.
void deliver(uint64_t id, uint32_t ev) {
  event_conn_notify_fn fn;
  event_conn_t *h;
  void *ctx;
  {
    std::lock_guard<std::mutex> lk(g_conn_mu);
    auto s = by_id(id);
    // The subscription is judged at delivery, not when the event was posted: a mask changed in
    // between decides.
    if (!s || !s->notify || !(s->mask & ev)) return;
    s->events[event_index(ev)]++;
    fn = s->notify;
    h = s->handle;
    ctx = s->ctx;
  }
  fn(h, ev, ctx);
}

void down_task(void *ctx) { deliver(ctx_id(ctx), EVENT_CONN_EV_DOWN); }
void error_task(void *ctx) { deliver(ctx_id(ctx), EVENT_CONN_EV_ERROR); }

// Take the connection down: the event first, then a new attempt (immediately or after the retry delay).
void go_down(State &s, uint32_t ev, bool at_once) {
  // Under g_conn_mu. With up cleared here, the attempt that follows gets past the check in
  // attempt_task.
  s.up = false;
  s.conn_id = -1;
  unwatch_conn_fd(s);
  // Posted rather than called, since deliver takes g_conn_mu, which the caller holds.
  hostos_evm_post(s.evm, ev == EVENT_CONN_EV_DOWN ? down_task : error_task, id_ctx(s.id));
  if (at_once) {
    cancel_retry(s);
    hostos_evm_post(s.evm, attempt_task, id_ctx(s.id));
  } else {
    schedule_retry(s);
  }
}

void on_conn_hup(void *ctx, int, uint32_t) {
  std::lock_guard<std::mutex> lk(g_conn_mu);
  auto s = by_id(ctx_id(ctx));
  // A hangup reported again after go_down finds up false and posts no second event.
  if (!s || !s->up) return;
  go_down(*s, EVENT_CONN_EV_DOWN, false);
}

void attempt_task(void *ctx) {
  uint64_t id = ctx_id(ctx);
  event_conn_open_fn fn;
  void *octx;
  {
    std::lock_guard<std::mutex> lk(g_conn_mu);
    auto s = by_id(id);
    // Several attempts may be queued at once; when one has succeeded, the others end here without
    // calling open_cb.
    if (!s || !s->opened || s->up) return;
    cancel_retry(*s);
    fn = s->open_cb;
    octx = s->ctx;
  }
  int r = fn(octx);
  {
    std::lock_guard<std::mutex> lk(g_conn_mu);
    auto s = by_id(id);
    // Looked up afresh, because the connection may have been destroyed while open_cb ran without
    // the lock.
    if (!s) return;
    s->attempts++;
    if (r < 0) {
      // A failed attempt sends the subscriber no event; it only counts and sets the next retry.
      schedule_retry(*s);
      return;
    }
    s->up = true;
    s->conn_id = r;
    s->ups++;
    // What open_cb returns need not be a descriptor, so F_GETFD tests it first. Only the peer's
    // hangup is watched, not incoming data.
    if (s->watch && fcntl(r, F_GETFD) >= 0 &&
        hostos_evm_watch_fd(s->evm, r, EPOLLRDHUP, on_conn_hup, id_ctx(id)) == 0)
      s->watched_fd = r;
  }
  deliver(id, EVENT_CONN_EV_UP);
}

}  // namespace

// Deletes the handles too, so callers must not use theirs afterwards.
void conns_reset() {
  std::lock_guard<std::mutex> lk(g_conn_mu);
  for (auto &kv : g_by_id) {
    cancel_retry(*kv.second);
    unwatch_conn_fd(*kv.second);
    delete kv.second->handle;
  }
  g_by_id.clear();
  g_by_handle.clear();
  g_retry_ms = 1000;
}

}  // namespace hostos::msg

using namespace hostos::msg;

extern "C" {

int event_conn_create(event_conn_t **conn, void *evm, event_conn_open_fn open_cb, void *ctx, uint32_t flags) {
  int err;
  if (fault_take(HOSTOS_MSG_OP_CONN_CREATE, &err)) return err;
  void *m = evm ? hostos_evm_of(evm) : nullptr;
  if (!conn || !m || !open_cb) return EINVAL;
  // Out of memory (ENOMEM) nothing is made: the state, its handle and both index entries are made first.
  return hostos::c_entry([&]() -> int {
    auto s = std::make_shared<State>();
    s->evm = m;
    s->open_cb = open_cb;
    s->ctx = ctx;
    s->flags = flags;
    std::lock_guard<std::mutex> lk(g_conn_mu);
    // Read here but advanced only after both inserts, so a creation that fails uses up no id.
    s->id = g_next_id;
    auto handle = std::make_unique<event_conn>(event_conn{s->id});
    s->handle = handle.get();
    auto by_id_entry = hostos::c_entry_node<decltype(g_by_id)>(s->id, s);
    auto by_handle_entry = hostos::c_entry_node<decltype(g_by_handle)>(handle.get(), s->id);
    // Inserting a ready node allocates nothing, so the two maps cannot end up with one entry and
    // not the other.
    g_by_id.insert(std::move(by_id_entry));
    g_by_handle.insert(std::move(by_handle_entry));
    g_next_id++;
    *conn = handle.release();
    return 0;
  });
}

int event_conn_notify(event_conn_t *conn, uint32_t mask, event_conn_notify_fn handler) {
  int err;
  if (fault_take(HOSTOS_MSG_OP_CONN_NOTIFY, &err)) return err;
  return hostos::c_entry([&]() -> int {
    std::lock_guard<std::mutex> lk(g_conn_mu);
    auto s = by_handle(conn);
    // A zero mask needs no handler; that is how a subscriber turns its events off.
    if (!s || (mask && !handler)) return EINVAL;
    s->mask = mask;
    s->notify = handler;
    return 0;
  });
}

int event_conn_open(event_conn_t *conn) {
  int code = 0;
  bool injected = fault_take(HOSTOS_MSG_OP_CONN_OPEN, &code);
  return hostos::c_entry([&]() -> int {
    std::lock_guard<std::mutex> lk(g_conn_mu);
    auto s = by_handle(conn);
    if (!s) return EINVAL;
    if (s->opened) return EALREADY;
    // Checked after the handle and EALREADY, so those results win over an injected code.
    if (injected && (uint32_t)code != EVENT_CONN_OPEN_PENDING) return code;
    if (injected) {
      // Not reachable now: tried again after the retry delay.
      s->opened = true;
      schedule_retry(*s);
      return (int)EVENT_CONN_OPEN_PENDING;
    }
    // Out of memory the first attempt cannot be queued: ENOMEM, and the connection is not open.
    if (hostos_evm_post(s->evm, attempt_task, id_ctx(s->id)) != 0 && errno == ENOMEM) return ENOMEM;
    // Set after the post yet still under the lock: the attempt waits for g_conn_mu and so sees
    // opened as true.
    s->opened = true;
    return 0;
  });
}

int event_conn_error(event_conn_t *conn) {
  int err;
  if (fault_take(HOSTOS_MSG_OP_CONN_ERROR, &err)) return err;
  return hostos::c_entry([&]() -> int {
    std::lock_guard<std::mutex> lk(g_conn_mu);
    auto s = by_handle(conn);
    if (!s || !s->opened) return EINVAL;
    if (s->up) {
      go_down(*s, EVENT_CONN_EV_ERROR, true);
    } else {
      // Already down: no event is sent, the waiting retry is just replaced by an attempt now.
      cancel_retry(*s);
      hostos_evm_post(s->evm, attempt_task, id_ctx(s->id));
    }
    return (int)EVENT_CONN_OPEN_PENDING;
  });
}

int event_conn_destroy(event_conn_t *conn) {
  return hostos::c_entry([&]() -> int {
    std::lock_guard<std::mutex> lk(g_conn_mu);
    // This reference keeps the State alive past the erase from g_by_id, whose key is read from it.
    auto s = by_handle(conn);
    if (!s) return EINVAL;
    cancel_retry(*s);
    unwatch_conn_fd(*s);
    g_by_handle.erase(conn);
    g_by_id.erase(s->id);
    delete conn;
    return 0;
  });
}

/* ---- control ---- */

static int inject_down(event_conn_t *conn, uint32_t ev) {
  std::lock_guard<std::mutex> lk(g_conn_mu);
  auto s = by_handle(conn);
  if (!s) {
    errno = EINVAL;
    return -1;
  }
  if (!s->up) {
    errno = ENOTCONN;
    return -1;
  }
  // Unlike event_conn_error, the next attempt waits for the retry delay.
  go_down(*s, ev, false);
  return 0;
}

int hostos_event_conn_ctl_down(event_conn_t *conn) { return inject_down(conn, EVENT_CONN_EV_DOWN); }
int hostos_event_conn_ctl_error(event_conn_t *conn) { return inject_down(conn, EVENT_CONN_EV_ERROR); }

int hostos_event_conn_ctl_up(event_conn_t *conn) {
  std::lock_guard<std::mutex> lk(g_conn_mu);
  auto s = by_handle(conn);
  if (!s || !s->opened) {
    errno = EINVAL;
    return -1;
  }
  if (s->up) return 0;
  cancel_retry(*s);
  // Only queues the attempt; the connection is up once open_cb has succeeded on the manager's
  // thread.
  return hostos_evm_post(s->evm, attempt_task, id_ctx(s->id));
}

void hostos_event_conn_ctl_set_retry_ms(uint64_t ms) {
  std::lock_guard<std::mutex> lk(g_conn_mu);
  // Applies from the next schedule_retry; a retry already pending keeps its time.
  g_retry_ms = ms;
}

int hostos_event_conn_ctl_watch_fd(event_conn_t *conn, int on) {
  std::lock_guard<std::mutex> lk(g_conn_mu);
  auto s = by_handle(conn);
  if (!s) {
    errno = EINVAL;
    return -1;
  }
  // Turning it on does not watch a connection that is already up; the next successful attempt
  // does. Turning it off acts at once.
  s->watch = on != 0;
  if (!s->watch) unwatch_conn_fd(*s);
  return 0;
}

int hostos_event_conn_ctl_state(event_conn_t *conn, hostos_event_conn_state_t *out) {
  std::lock_guard<std::mutex> lk(g_conn_mu);
  auto s = by_handle(conn);
  if (!s || !out) {
    errno = EINVAL;
    return -1;
  }
  out->evm = s->evm;
  out->open_cb = s->open_cb;
  out->ctx = s->ctx;
  out->flags = s->flags;
  out->mask = s->mask;
  out->opened = s->opened;
  out->up = s->up;
  // The value open_cb returned, or -1 while down, not the table's id.
  out->id = s->conn_id;
  out->attempts = s->attempts;
  out->ups = s->ups;
  for (int i = 0; i < 3; i++) out->events[i] = s->events[i];
  return 0;
}

size_t hostos_event_conn_ctl_list(event_conn_t **out, size_t max) {
  std::lock_guard<std::mutex> lk(g_conn_mu);
  size_t i = 0;
  for (auto &kv : g_by_id) {
    if (out && i < max) out[i] = kv.second->handle;
    i++;
  }
  // The total, not the number written: with three connections and max 2, two handles are stored
  // and 3 is returned.
  return i;
}

}  // extern "C"
