// The older build's register-dump mirror: buffered prints appended to a platform file.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include "core/internal.h"

namespace VEGA_NS {

// Appends the formatted text, whole, to the dump file when the platform setting asks for it (off by default).
// The file goes through the platform's path rules (no links, owned by this user, 0600) and never grows past
// dump_log_cap; a refused open is reported once per process under name and the print goes on. The file stays
// open while the setting is on (one write a text) and is closed when it goes off; a file removed or given a
// second name is found at the next check and the path opened afresh.
// text/text_len: the formatted text when the caller has it whole, else NULL and it is formatted from fmt and ap.
void mirror_print(const char *name, const char *text, size_t text_len, const char *fmt, va_list ap);
// The next mirrored text first checks that the open file is still the path's (the shell calls it per command).
void mirror_recheck();

inline constexpr char dump_log_setting[] = "tarvo.eqo.kq.platform.zerud.register_dump_log";
inline constexpr char dump_log_path[] = "/tmp/register_dump.log";
inline constexpr uint64_t dump_log_cap = uint64_t{16} << 20;  // 16 MiB

}  // namespace VEGA_NS
