// What the three library frames (QSFP, SFP, QSA) share: the lock announced to the mutex monitor, the port list
// behind the library lock, the port-lock guard and the wait for a running timer expiry on delete.
#pragma once

#include <pthread.h>

#include <cerrno>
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
