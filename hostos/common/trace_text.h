/* The one printf-style trace helper of the components: one rendered text line on a format-carrying trace buffer
 * (hostos/ctrace). A component keeps at most a shorthand macro that picks its buffer and its leading arguments;
 * the rendering, the trace-point number and the handling of a buffer that never opened are here. Binary trace
 * points are not written this way: they are declared in the component's trace catalogue. */
#ifndef HOSTOS_COMMON_TRACE_TEXT_H
#define HOSTOS_COMMON_TRACE_TEXT_H

#ifdef __cplusplus

#include <cstdarg>
#include <cstdint>

#include "hostos/ctrace/ctrace.h"

namespace hostos {

// Writes fmt rendered with its arguments as trace `point` of `buffer`; a null buffer drops the line.
inline void vtrace_text(void *buffer, uint32_t point, const char *fmt, va_list ap) {
  if (buffer != nullptr) ctrace_vinternal(static_cast<ctrace_handle_t>(buffer), point, fmt, ap);
}

__attribute__((format(printf, 3, 4))) inline void trace_text(void *buffer, uint32_t point, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vtrace_text(buffer, point, fmt, ap);
  va_end(ap);
}

}  // namespace hostos

#endif

#endif
