// The older build's register-dump mirror: buffered prints appended to a platform file.
#pragma once

#include <stdarg.h>

#include "core/internal.h"

namespace VEGA_NS {

// Appends the formatted text, whole, to the dump file when the platform setting asks for it (off by default).
// The file goes through the platform's path rules (no links, owned by this user, 0600) and never grows past
// dump_log_cap; a refused open is reported once per process under name and the print goes on.
void mirror_print(const char *name, const char *fmt, va_list ap);

inline constexpr char dump_log_setting[] = "tarvo.eqo.kq.platform.zerud.register_dump_log";
inline constexpr char dump_log_path[] = "/tmp/register_dump.log";
inline constexpr uint64_t dump_log_cap = uint64_t{16} << 20;  // 16 MiB

}  // namespace VEGA_NS
