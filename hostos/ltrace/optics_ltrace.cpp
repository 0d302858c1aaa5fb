// The optics client library's trace buffer sets.
#include "hostos/ltrace/optics_ltrace.h"

#include <cerrno>

optics_ltrace_buffers optics_lib_ltrace_buffers = {nullptr, nullptr};
optics_ltrace_buffers optics_im_ltrace_buffers = {nullptr, nullptr};

extern "C" int optics_ltrace_init(int set) {
  struct names {
    const char *events, *errors;
    optics_ltrace_buffers *out;
  };
  static const names k_sets[] = {
      {OPTICS_LTRACE_LIB_EVENTS, OPTICS_LTRACE_LIB_ERRORS, &optics_lib_ltrace_buffers},
      {OPTICS_LTRACE_IM_EVENTS, OPTICS_LTRACE_IM_ERRORS, &optics_im_ltrace_buffers},
  };
  if (set < 0 || set > 1) return EINVAL;
  const names &n = k_sets[set];
  ltrace_handle_t ev = nullptr, er = nullptr;
  if (const int rc = ltrace_init2(n.events, 0, 0, 0, 0, 0, &ev)) return rc;
  if (const int rc = ltrace_init2(n.errors, 0, 0, 0, 0, 0, &er)) {
    ltrace_close(ev);
    return rc;
  }
  n.out->events = ev;
  n.out->errors = er;
  return 0;
}
