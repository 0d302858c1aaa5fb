// Thread start, mutex monitor, thread names, loader hooks, descriptor wrappers, platform mutex.
#include "hostos/thread/thread.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "hostos/common/c_entry.h"
#include "hostos/thread/thread_ctl.h"
#include "hostos/thread/thread_internal.h"

namespace hostos_thread {

hostos::ctl::control &ctl() {
  // Never destroyed: threads may still start or use queues while the process exits.
  static auto *c = new hostos::ctl::control{HOSTOS_THREAD_OP_COUNT};
  return *c;
}

namespace {
// Made when the library loads, so that asking it inside a call never allocates.
[[maybe_unused]] const hostos::ctl::control &g_ctl_made = ctl();
}  // namespace

}  // namespace hostos_thread

namespace {

// ---- signals ----

int sigmask_call(int how, const sigset_t *set, sigset_t *old) {
  if (auto e = hostos_thread::ctl().enter(HOSTOS_THREAD_OP_SIGMASK)) return *e;
  return pthread_sigmask(how, set, old);
}

// The starters' invariant: a thread may not start without both signals blocked.
[[noreturn]] void assert_failed(const char *fn) {
  fprintf(stderr, "%s: Assertion `rc == 0' failed.\n", fn);
  fflush(stderr);
  abort();
}

// ---- mutex monitor ----

struct PtdThread {
  const void *mutex = nullptr;
  bool mutex_set = false;
  const void *syscall = nullptr;
  bool syscall_set = false;
};
thread_local PtdThread t_ptd;

struct PtdState {
  std::mutex mu;
  std::deque<hostos_ptd_record> log;
  int open = 0;
  int unbalanced = 0;
};
PtdState &ptd() {
  static PtdState *s = new PtdState;  // never destroyed: threads may still record while the process exits
  return *s;
}

void ptd_record(int kind, const void *object, const char *fn, int line, int syscall_kind, int open_delta,
                bool unbalanced) {
  hostos_ptd_record r{};
  r.kind = kind;
  r.line = line;
  r.syscall_kind = syscall_kind;
  r.tid = gettid();
  r.object = object;
  snprintf(r.fn, sizeof r.fn, "%s", fn ? fn : "");
  PtdState &st = ptd();
  std::lock_guard<std::mutex> lock(st.mu);
  st.log.push_back(r);  // the one step that allocates: out of memory nothing is recorded
  if (st.log.size() > HOSTOS_PTD_LOG_MAX) st.log.pop_front();
  st.open += open_delta;
  if (unbalanced) ++st.unbalanced;
}

// ---- names ----

struct NameState {
  std::mutex mu;
  std::map<pthread_t, std::string> names;
};
NameState &names() {
  static NameState *s = new NameState;  // never destroyed: a thread may name itself while the process exits
  return *s;
}

// ---- loader ----

std::atomic<int> g_in_dlclose{0};
std::atomic<unsigned> g_init_calls{0};
std::atomic<unsigned> g_dlopen_calls{0};
std::atomic<unsigned> g_in_dlclose_calls{0};

}  // namespace

extern "C" {

void hostos_thread_block_rt_signals(sigset_t *old) {
  sigset_t set;
  int rc = sigemptyset(&set);
  if (rc == 0) rc = sigaddset(&set, SIGRTMIN + 6);
  if (rc == 0) rc = sigaddset(&set, SIGRTMIN + 10);
  if (rc == 0) rc = sigmask_call(SIG_BLOCK, &set, old);
  if (rc != 0) assert_failed("osag_pthread_create");
}

int hostos_thread_start_fault(void) { return hostos_thread::ctl().enter(HOSTOS_THREAD_OP_CREATE).value_or(0); }

int hostos_thread_create_masked(pthread_t *handle, const pthread_attr_t *attr, void *(*start)(void *), void *arg) {
  sigset_t old;
  hostos_thread_block_rt_signals(&old);
  pthread_t tid;
  int rc = hostos_thread_start_fault();
  if (rc == 0) rc = pthread_create(&tid, attr, start, arg);
  if (sigmask_call(SIG_SETMASK, &old, nullptr) != 0) assert_failed("hostos_thread_create_masked");
  if (rc == 0) {
    if (handle)
      *handle = tid;
    else
      pthread_detach(tid);
  }
  return rc;
}

int hostos_thread_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  // Only the descriptor writes have a key.
  if (key != HOSTOS_CTL_ANY && op != HOSTOS_THREAD_OP_KQ_WRITE && op != HOSTOS_THREAD_OP_KQ_WRITE_SHORT) return EINVAL;
  return hostos_thread::ctl().faults.arm(op, key, err, skip, count);
}

uint64_t hostos_thread_ctl_calls(int op) { return hostos_thread::ctl().calls.calls(op); }

void hostos_thread_ctl_reset(void) {
  hostos_thread::mq_reset();
  hostos_thread::ctl().reset();
  hostos_ptd_log_clear();
}

// Each announcement is recorded first and changes the thread's state after: out of memory (its record cannot be
// kept) it is dropped whole, and the recorder's counts still match the thread.
void ptd_set_mutex_block(pthread_mutex_t *mutex, const char *fn, int line) {
  hostos::c_entry([&] {
    bool again = t_ptd.mutex_set;
    ptd_record(HOSTOS_PTD_MUTEX_SET, mutex, fn, line, 0, again ? 0 : 1, again);
    t_ptd.mutex = mutex;
    t_ptd.mutex_set = true;
  });
}

void ptd_unset_mutex_block(void) {
  hostos::c_entry([&] {
    bool was = t_ptd.mutex_set;
    ptd_record(HOSTOS_PTD_MUTEX_UNSET, t_ptd.mutex, nullptr, 0, 0, was ? -1 : 0, !was);
    t_ptd = {nullptr, false, t_ptd.syscall, t_ptd.syscall_set};
  });
}

void ptd_set_syscall_block_internal(int kind, const void *object, uintptr_t arg2, uintptr_t arg3) {
  (void)arg2;
  (void)arg3;
  hostos::c_entry([&] {
    bool again = t_ptd.syscall_set;
    ptd_record(HOSTOS_PTD_SYSCALL_SET, object, nullptr, 0, kind, again ? 0 : 1, again);
    t_ptd.syscall = object;
    t_ptd.syscall_set = true;
  });
}

void ptd_set_syscall_unblock(void) {
  hostos::c_entry([&] {
    bool was = t_ptd.syscall_set;
    ptd_record(HOSTOS_PTD_SYSCALL_UNSET, t_ptd.syscall, nullptr, 0, 0, was ? -1 : 0, !was);
    t_ptd.syscall = nullptr;
    t_ptd.syscall_set = false;
  });
}

size_t hostos_ptd_log(hostos_ptd_record *out, size_t max) {
  PtdState &st = ptd();
  std::lock_guard<std::mutex> lock(st.mu);
  for (size_t i = 0; out && i < max && i < st.log.size(); ++i) out[i] = st.log[i];
  return st.log.size();
}

void hostos_ptd_log_clear(void) {
  PtdState &st = ptd();
  std::lock_guard<std::mutex> lock(st.mu);
  st.log.clear();
  st.unbalanced = 0;
}

int hostos_ptd_open_blocks(void) {
  PtdState &st = ptd();
  std::lock_guard<std::mutex> lock(st.mu);
  return st.open;
}

int hostos_ptd_unbalanced(void) {
  PtdState &st = ptd();
  std::lock_guard<std::mutex> lock(st.mu);
  return st.unbalanced;
}

int set_thread_name(pthread_t thread, const char *name) {
  if (!name) return EINVAL;
  char shortname[HOSTOS_THREAD_NAME_MAX + 1];
  snprintf(shortname, sizeof shortname, "%s", name);
  // Out of memory ENOMEM and the thread keeps its names: the full name is copied before anything changes.
  return hostos::c_entry([&]() -> int {
    std::string full = name;
    {
      NameState &st = names();
      std::lock_guard<std::mutex> lock(st.mu);
      st.names[thread].swap(full);
    }
    return pthread_setname_np(thread, shortname);
  });
}

int hostos_thread_full_name(pthread_t thread, char *out, size_t len) {
  NameState &st = names();
  std::lock_guard<std::mutex> lock(st.mu);
  auto it = st.names.find(thread);
  if (it == st.names.end()) return ENOENT;
  // A handle is reused once its thread has ended: the entry holds only while the thread still bears the name.
  char os[HOSTOS_THREAD_NAME_MAX + 1];
  if (pthread_getname_np(thread, os, sizeof os) != 0 || it->second.compare(0, HOSTOS_THREAD_NAME_MAX, os) != 0 ||
      (it->second.size() < HOSTOS_THREAD_NAME_MAX && it->second.size() != strlen(os))) {
    st.names.erase(it);
    return ENOENT;
  }
  if (!out || it->second.size() >= len) return ERANGE;
  memcpy(out, it->second.c_str(), it->second.size() + 1);
  return 0;
}

void _init_libc_globals(void) { ++g_init_calls; }

int __in_dlclose(void) {
  ++g_in_dlclose_calls;
  return g_in_dlclose.load();
}

void *_dlopen(const char *name, int mode) {
  ++g_dlopen_calls;
  return dlopen(name, mode);
}

void hostos_loader_set_in_dlclose(int on) { g_in_dlclose = on ? 1 : 0; }
unsigned hostos_loader_init_count(void) { return g_init_calls.load(); }
unsigned hostos_loader_dlopen_count(void) { return g_dlopen_calls.load(); }
unsigned hostos_loader_in_dlclose_count(void) { return g_in_dlclose_calls.load(); }

ssize_t kq_read(int fd, void *buf, size_t len) { return read(fd, buf, len); }
ssize_t kq_write(int fd, const void *buf, size_t len) {
  const auto key = static_cast<uint64_t>(static_cast<uint32_t>(fd));
  if (auto e = hostos_thread::ctl().enter(HOSTOS_THREAD_OP_KQ_WRITE, key)) {
    errno = *e;
    return -1;
  }
  if (len > 1 && hostos_thread::ctl().enter(HOSTOS_THREAD_OP_KQ_WRITE_SHORT, key)) len /= 2;
  return write(fd, buf, len);
}
int kq_close(int fd) { return close(fd); }
int kq_ioctl(int fd, unsigned long request, void *arg) { return ioctl(fd, request, arg); }

int osag_mutex_init(osag_mutex_type *m) {
  if (!m) return EINVAL;
  pthread_mutexattr_t a;
  int rc = pthread_mutexattr_init(&a);
  if (rc) return rc;
  memset(m, 0, sizeof *m);
  if (!(rc = pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK)) &&
      !(rc = pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST)))
    rc = pthread_mutex_init(&m->mutex, &a);
  pthread_mutexattr_destroy(&a);
  return rc;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(thread, hostos_thread_ctl_reset)
