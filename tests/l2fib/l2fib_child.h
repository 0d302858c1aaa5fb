// What the L2 suites' child scenarios share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "hostos/syslog/syslog_ctl.h"

// A failed check in a child: said on standard error, the child's exit status is the line.
#define CHILD_CHECK(cond)                                                      \
  do {                                                                         \
    if (!(cond)) {                                                             \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      return __LINE__;                                                         \
    }                                                                          \
  } while (0)

namespace l2test {

// A function of the loaded L2 libraries, by name and type.
template <class F>
F sym(const char *name) {
  return reinterpret_cast<F>(hostos::l2fib::driver_symbol(name));
}

// Threads of this process that carry the name.
inline int threads_named(const std::string &name) {
  int n = 0;
  for (const auto &t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(t.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) n++;
  }
  return n;
}

// One trace record as read back from a buffer.
struct rec {
  uint64_t id;
  std::vector<uint64_t> words;
};
inline std::vector<rec> trace_of(const char *buffer) {
  std::vector<rec> out;
  ltrace_ctl_records(
      buffer,
      [](const ltrace_show_record *r, void *ctx) {
        static_cast<std::vector<rec> *>(ctx)->push_back({r->id, std::vector<uint64_t>(r->words, r->words + r->nwords)});
        return 0;
      },
      &out);
  return out;
}
// The records of one point (id without its word count).
inline std::vector<rec> points(const char *buffer, uint32_t point) {
  std::vector<rec> out;
  for (const rec &r : trace_of(buffer))
    if (static_cast<uint32_t>(r.id) == point) out.push_back(r);
  return out;
}

// Syslog messages recorded with this mnemonic.
inline size_t syslogs(const char *mnemonic) {
  size_t n = 0;
  for (size_t i = 0; i < syslog_ctl_count(); i++) {
    syslog_ctl_msg m{};
    if (syslog_ctl_get(i, &m) == 0 && std::strcmp(m.mnemonic, mnemonic) == 0) n++;
  }
  return n;
}

// Starts the core driver with the four libraries; false (said on standard error) unless the bridging init is 0.
inline bool start_driver() {
  std::string why;
  hostos::l2fib::init_results r;
  if (hostos::l2fib::driver_start(L2FIB_LIB_DIR, &r, &why) != 0 || r.vpls != 0) {
    std::fprintf(stderr, "driver: %s (vpls init 0x%x)\n", why.c_str(), r.vpls);
    return false;
  }
  return true;
}

// An object's platform context (field 0), null when it has none.
template <class T>
T *pd_of(uint32_t type, void *obj) {
  T *p = nullptr;
  return l2fib_access_field(type, obj, 0, &p) == 0 ? p : nullptr;
}

}  // namespace l2test
