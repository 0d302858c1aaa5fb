// Trace points of the optics client library and its interface-manager layer: declared in
// optics_lib.tracepoints, from which the build generates optics_lib_tp.h (the points, their ids and the table
// the decoders read).
#pragma once

#include <cstdint>

#include "hostos/ltrace/optics_ltrace.h"
#include "optics_lib_tp.h"

namespace optics_lib {

inline void ev(const optics_ltrace_buffers &b, tp p, uint64_t a = 0, uint64_t c = 0, uint64_t d = 0) {
  _ltrace_3(b.events, tp_id(p), a, c, d);
}
inline void err(const optics_ltrace_buffers &b, tp p, uint64_t a = 0, uint64_t c = 0, uint64_t d = 0) {
  _ltrace_3(b.errors, tp_id(p), a, c, d);
}

}  // namespace optics_lib
