// The porting layer: the one way the chip layer reaches its host. The host glue fills the table (glue/host.cpp);
// core/ and diag/ call only these entries and the print macros below, never the glue itself.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "core/build.h"
#include "vega/zerud_host.h"

namespace VEGA_NS {

// Every entry is set; the register entries answer as the exported accessors document them (0 and nothing read
// when the host registered no callback).
struct HostOps {
  int (*reg_read)(uint32_t die, uint32_t addr, uint16_t *val);
  int (*reg_write)(uint32_t die, uint32_t addr, uint16_t val);
  // The host's own read-merge-write, when it has one: true when it did the access.
  bool (*reg_rmw)(uint32_t die, uint32_t addr, uint32_t value, uint32_t mask);
  int (*die_lock)(uint32_t die);
  int (*die_unlock)(uint32_t die);
  void (*delay_us)(uint64_t us);
  // Stream, else buffer; true when one of them took the text (the log route is the caller's then).
  bool (*print)(const char *name, const char *fmt, va_list ap);
  // The log callback of the registered context, or NULL.
  zerud_log_fn (*log)();
};

// The table in force; until the glue installs its own, one that reaches nothing.
const HostOps &host_ops();
// Replaces the table as a whole; the glue calls it once, before the library is used.
void install_host_ops(const HostOps *ops);

bool print_to_sink(const char *name, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
inline zerud_log_fn context_log_cb() { return host_ops().log(); }
// Lets the compiler check a format and its arguments; never called.
inline void check_format(const char *, ...) __attribute__((format(printf, 1, 2)));
inline void check_format(const char *, ...) {}

}  // namespace VEGA_NS

// Tables, dumps, progress lines and argument errors: plain text to the stream or the buffer, else the log
// callback with the name in front. Formats are literals: the log route needs the prefixed form "%s: " fmt, built
// at compile time.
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
