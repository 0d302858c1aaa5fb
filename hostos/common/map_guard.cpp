// The SIGBUS guard of shared file mappings (map_guard_internal.h). The handler only walks a list that is never
// shortened, swaps a mapping and writes to standard error: all of it is async-signal-safe.
#include "hostos/common/map_guard_internal.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>

namespace hostos::map_guard {
namespace {

std::atomic<range *> g_head{nullptr};
struct sigaction g_before;  // the action our handler replaced; written once, before the handler can run

void say(const std::string &m) {
  const char *p = m.data();
  size_t left = m.size();
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// The fault is not ours: what was in place before runs. A default or ignored action becomes the default again, and
// the fault (raised anew once this handler returns, or pending for a sent signal) ends the process as it would have.
void pass_on(int sig, siginfo_t *si, void *uc) {
  if ((g_before.sa_flags & SA_SIGINFO) != 0 && g_before.sa_sigaction != nullptr) {
    g_before.sa_sigaction(sig, si, uc);
    return;
  }
  if (g_before.sa_handler != SIG_DFL && g_before.sa_handler != SIG_IGN && g_before.sa_handler != nullptr) {
    g_before.sa_handler(sig);
    return;
  }
  signal(sig, SIG_DFL);
  if (si == nullptr || si->si_code <= 0) raise(sig);
}

void on_bus(int sig, siginfo_t *si, void *uc) {
  // Only a fault the kernel raised names an address; a SIGBUS sent by someone is never ours.
  if (si != nullptr && si->si_code > 0) {
    const auto at = reinterpret_cast<uintptr_t>(si->si_addr);
    for (range *r = g_head.load(std::memory_order_acquire); r != nullptr; r = r->next) {
      const auto base = reinterpret_cast<uintptr_t>(r->base);
      if (at < base || at - base >= r->len || !r->armed.load(std::memory_order_acquire)) continue;
      if (r->exit_code >= 0) {
        say(r->message);
        _exit(r->exit_code);
      }
      // Another thread may be swapping this very range: the access faults again until it is done.
      if (r->cut.exchange(true, std::memory_order_acq_rel)) return;
      if (mmap(r->base, r->len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
        say(r->message);
        return;
      }
      r->cut.store(false, std::memory_order_release);
      break;
    }
  }
  pass_on(sig, si, uc);
}

void install() {
  struct sigaction sa {};
  sa.sa_sigaction = on_bus;
  sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGBUS, &sa, &g_before);
}

}  // namespace

void watch(range *r) {
  static std::once_flag installed;
  static std::mutex mu;
  std::call_once(installed, install);
  std::lock_guard<std::mutex> l(mu);
  r->next = g_head.load(std::memory_order_relaxed);
  g_head.store(r, std::memory_order_release);
}

}  // namespace hostos::map_guard
