// The print step and the log report of the library. Both pick their sink from the registered context on every
// call. Formats are literals: the log route needs the prefixed form "%s: " fmt, built at compile time.
#pragma once

#include "core/internal.h"

namespace VEGA_NS {

// Stream, else buffer; true when one of them took the text (the log route is the caller's then).
bool print_to_sink(const char *name, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The buffer sink of one debug command: attach sets buffer, size and a zero count and makes the calling thread
// the only one whose prints go into it (others reach the log callback); detach clears the buffer and returns the
// count. Both serialise with every print into a buffer. A text the attached buffer cannot take is not reported
// by itself: detach gives in *needed the size that would have held every text of the command (with the
// terminator), 0 when all fitted.
void print_attach(zerud_sdk_ctx *ctx, char *buf, uint32_t size);
uint32_t print_detach(zerud_sdk_ctx *ctx, uint64_t *needed = nullptr);
// The registered context's log callback, or NULL (also without a context).
zerud_log_fn context_log_cb();
// Lets the compiler check a format and its arguments; never called.
inline void check_format(const char *, ...) __attribute__((format(printf, 1, 2)));
inline void check_format(const char *, ...) {}

}  // namespace VEGA_NS

// Tables, dumps, progress lines and argument errors: plain text to the stream or the buffer, else the log
// callback with the name in front.
#define ZERUD_PRINTF(name, fmt, ...)                                                      \
  do {                                                                                    \
    if (false) ::VEGA_NS::check_format(fmt __VA_OPT__(, ) __VA_ARGS__);                   \
    if (!::VEGA_NS::print_to_sink(name, fmt __VA_OPT__(, ) __VA_ARGS__)) {                \
      zerud_log_fn lc_cb_ = ::VEGA_NS::context_log_cb();                                  \
      if (lc_cb_) lc_cb_("%s: " fmt, name __VA_OPT__(, ) __VA_ARGS__);                    \
    }                                                                                     \
  } while (0)

// "[CRITICAL]" and "[WARNING]" reports: the log callback only, whatever else is set. fmt begins "%s: ".
#define ZERUD_LOG(name, fmt, ...)                                                         \
  do {                                                                                    \
    if (false) ::VEGA_NS::check_format(fmt, name __VA_OPT__(, ) __VA_ARGS__);             \
    zerud_log_fn lc_cb_ = ::VEGA_NS::context_log_cb();                                    \
    if (lc_cb_) lc_cb_(fmt, name __VA_OPT__(, ) __VA_ARGS__);                             \
  } while (0)
