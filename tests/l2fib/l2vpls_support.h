// What the bridging handlers' suites share: the core started with the bridging service, a PD block by object,
// and the debug prints captured.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "hostos/debug/debug_ctl.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"

namespace l2vpls {

// Loads the four libraries and runs the service inits; the bridging init must succeed.
inline bool start() {
  std::string why;
  hostos::l2fib::init_results r;
  if (hostos::l2fib::driver_start(L2FIB_LIB_DIR, &r, &why) != 0 || r.vpls != 0) {
    std::fprintf(stderr, "driver: %s (vpls init 0x%x)\n", why.c_str(), r.vpls);
    return false;
  }
  return true;
}

// The object's PD block (made on the first read), or null.
template <class T>
T *pd(uint32_t type, void *obj) {
  T *p = nullptr;
  return l2fib_access_field(type, obj, 0, &p) == 0 ? p : nullptr;
}

// The debug prints captured since `from` that contain `text`.
inline size_t prints_with(const std::string &text, size_t from = 0) {
  size_t n = 0;
  char buf[1024];
  for (size_t i = from; i < debug_ctl_output_count(); i++)
    if (debug_ctl_output(i, buf, sizeof buf) >= 0 && std::strstr(buf, text.c_str()) != nullptr) n++;
  return n;
}

}  // namespace l2vpls
