// What the three library frames (QSFP, SFP, QSA) share: the lock announced to the mutex monitor, the port list
// behind the library lock, the port-lock guard, the wait for a running timer expiry on delete, the create
// arguments every port keeps and the port's trace buffer and prefix.
#pragma once

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <map>

#include "hostos/thread/thread.h"

namespace xcvr {

// Takes m; while another thread holds it the mutex monitor hears who waits (name, number). The lock's result.
inline int lock_announced(pthread_mutex_t *m, const char *name, int number) {
  int rc = pthread_mutex_trylock(m);
  if (rc == EBUSY) {
    ptd_set_mutex_block(m, name, number);
    rc = pthread_mutex_lock(m);
    ptd_unset_mutex_block();
  }
  return rc;
}

// The ports of one library: a list linked through `next`, guarded by the library lock.
template <class Port>
Port *find_port(Port *head, const void *handle) {
  for (Port *p = head; p; p = p->next)
    if (p == handle) return p;
  return nullptr;
}

// The port created earlier for `opaque`; `passed(port)` hears each other port looked at on the way.
template <class Port, class Passed>
Port *find_opaque(Port *head, const void *opaque, Passed passed) {
  for (Port *p = head; p; p = p->next) {
    if (p->opaque == opaque) return p;
    passed(p);
  }
  return nullptr;
}

// A zeroed port for `opaque` linked at the head of the list; nullptr when out of memory.
template <class Port>
Port *link_new_port(Port **head, void *opaque) {
  auto *p = static_cast<Port *>(std::calloc(1, sizeof(Port)));
  if (!p) return nullptr;
  p->opaque = opaque;
  p->next = *head;
  *head = p;
  return p;
}

// The create arguments every port keeps: its numbers, its register callbacks, and the library's trace buffers
// for its lines.
template <class Port, class Args>
void take_create_args(Port *p, const Args &a, void *trc_err, void *trc_evt) {
  p->controller = a.controller;
  p->port = a.port;
  p->read_fn = a.read_fn;
  p->write_fn = a.write_fn;
  p->trc_err = trc_err;
  p->trc_evt = trc_evt;
}

// A trace line's buffer: the port's own, or the library's before there is a port (or while it has none).
template <class Port>
void *trace_buf_of(const Port *p, void *Port::*buf, void *library) {
  return p && p->*buf ? p->*buf : library;
}

// The values of a port trace line's "Controller %d Port %d: " prefix.
#define XCVR_CP(p) static_cast<int>((p)->controller), static_cast<int>((p)->port)

template <class Port>
bool unlink_port(Port **head, const Port *port) {
  for (Port **pp = head; *pp; pp = &(*pp)->next)
    if (*pp == port) {
      *pp = port->next;
      return true;
    }
  return false;
}

// Releases a port mutex taken by a library's check-and-lock at the end of a scope.
class port_mutex_guard {
 public:
  explicit port_mutex_guard(pthread_mutex_t *m = nullptr) : m_(m) {}
  ~port_mutex_guard() {
    if (m_) pthread_mutex_unlock(m_);
  }
  port_mutex_guard(const port_mutex_guard &) = delete;
  port_mutex_guard &operator=(const port_mutex_guard &) = delete;
  void hold(pthread_mutex_t *m) { m_ = m; }

 private:
  pthread_mutex_t *m_;
};

// Timer expiries running on a port, counted under the library lock; delete waits until none runs.
class expiry_tracker {
 public:
  void enter(const void *port) { ++busy_[port]; }
  void leave(const void *port) {
    auto it = busy_.find(port);
    if (it != busy_.end() && --it->second <= 0) busy_.erase(it);
    pthread_cond_broadcast(&cv_);
  }
  // Called with `library_lock` held; returns with it held again.
  void wait_idle(const void *port, pthread_mutex_t *library_lock) {
    while (busy_.count(port)) pthread_cond_wait(&cv_, library_lock);
  }

 private:
  pthread_cond_t cv_ = PTHREAD_COND_INITIALIZER;
  std::map<const void *, int> busy_;
};

}  // namespace xcvr
