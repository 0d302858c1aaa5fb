// What the snooping suites share: the library's names resolved as the core loads it, a bounded wait for the work of
// its trace thread, and the threads of this process by name.
#pragma once

#include <dirent.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "l2fib/l2fib_snoop.h"

namespace l2snoop_test {

namespace l2 = hostos::l2fib;
namespace sn = l2fib::snoop;

// A failed check in a child: said on standard error, the child's exit status is the line.
#define SNOOP_CHECK(cond)                                                               \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);    \
      return __LINE__;                                                                  \
    }                                                                                   \
  } while (0)

template <class T>
T sym(const char *name) {
  return reinterpret_cast<T>(l2::driver_symbol(name));
}

// Other threads' work is awaited by yielding, never by sleeping; a few seconds bound it.
template <class Pred>
bool wait_for(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    sched_yield();
  }
  return true;
}

// Threads of this process with this name.
inline int threads_named(const char *name) {
  int n = 0;
  DIR *d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string comm;
    if (std::getline(in, comm) && comm == name) n++;
  }
  closedir(d);
  return n;
}

// The records of one of the library's buffers ("errors", "events", ...), oldest first.
struct trace_rec {
  uint64_t id;
  std::vector<uint64_t> words;
};
inline std::vector<trace_rec> snoop_records(const char *kind) {
  std::vector<trace_rec> out;
  const std::string name = std::string("dnx-l2fib/l2mc-snoop/") + kind;
  ltrace_ctl_records(
      name.c_str(),
      [](const ltrace_show_record *r, void *ctx) {
        static_cast<std::vector<trace_rec> *>(ctx)->push_back({r->id, {r->words, r->words + r->nwords}});
        return 0;
      },
      &out);
  return out;
}

inline bool load_core() {
  std::string why;
  if (l2::driver_load(L2FIB_LIB_DIR, &why) == 0) return true;
  std::fprintf(stderr, "driver: %s\n", why.c_str());
  return false;
}

inline bool start_core() {
  std::string why;
  l2::init_results r;
  if (l2::driver_start(L2FIB_LIB_DIR, &r, &why) != 0) {
    std::fprintf(stderr, "driver: %s\n", why.c_str());
    return false;
  }
  if (r.snoop != 0) std::fprintf(stderr, "snoop init: 0x%x\n", r.snoop);
  return r.snoop == 0;
}

}  // namespace l2snoop_test
