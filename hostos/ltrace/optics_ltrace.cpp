// The optics client library's trace buffer sets.
#include "hostos/ltrace/optics_ltrace.h"

#include <cerrno>

optics_ltrace_buffers optics_lib_ltrace_buffers = {nullptr, nullptr};
optics_ltrace_buffers optics_im_ltrace_buffers = {nullptr, nullptr};

namespace {

// A set opens whole or not at all, each time on the files its names reach then (an open set opened again keeps its
// handles: the same files give the same handles).
template <size_t N>
int open_set(const hostos::trace_rows::buffer (&set)[N]) {
  hostos::trace_rows::close(set);
  const int rc = hostos::trace_rows::open(set, [](size_t, int) {});
  if (rc != 0) hostos::trace_rows::close(set);
  return rc;
}

}  // namespace

extern "C" int optics_ltrace_init(int set) {
  if (set == OPTICS_LTRACE_SET_LIB) return open_set(hostos::optics_ltrace::lib_set);
  if (set == OPTICS_LTRACE_SET_IM) return open_set(hostos::optics_ltrace::im_set);
  return EINVAL;
}
