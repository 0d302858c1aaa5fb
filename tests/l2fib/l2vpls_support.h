// What the bridging handlers' suites share: the core started with the bridging service, a PD block by object,
// and the debug prints captured.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "hostos/debug/debug_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/l2fib/l2fib_ctl.h"
#include "l2fib_child.h"

namespace l2vpls {

// Loads the four libraries and runs the service inits; the bridging init must succeed.
inline bool start() { return l2test::start_driver(); }

// The object's PD block (made on the first read), or null.
template <class T>
T *pd(uint32_t type, void *obj) {
  return l2test::pd_of<T>(type, obj);
}

// The debug prints captured since `from` that contain `text`.
inline size_t prints_with(const std::string &text, size_t from = 0) {
  size_t n = 0;
  char buf[1024];
  for (size_t i = from; i < debug_ctl_output_count(); i++)
    if (debug_ctl_output(i, buf, sizeof buf) >= 0 && std::strstr(buf, text.c_str()) != nullptr) n++;
  return n;
}

// Sets a field of the NPU's global object (the BVI pass modes the engine library reads once per process).
inline uint32_t put_global(const char *field, uint32_t v) {
  const uint32_t key = 0;
  return static_cast<uint32_t>(
      hostos_npuobj_ctl_put(hostos_npuobj_ctl_table_id("global"), &key, sizeof key, field, 0, &v, sizeof v));
}

}  // namespace l2vpls
